/*
 * Starts the build's fotoloom-repository through a TLocalRepositoryServer, with the database
 * option placed before the caller's arguments. After a successful start it copies the port and
 * base URL, so they can still be read after a stop. RunRepositoryProgram instead runs the program
 * once to its end and collects its status and output.
 */
#include "support/repository_server_process.h"

#include <QProcess>

TRepositoryServerProcess::TRepositoryServerProcess() : m_server(Program(), TLocalRepositoryServer::TErrorOutput::Kept) {}

TRepositoryServerProcess::~TRepositoryServerProcess()
{
    Stop();
}

QString TRepositoryServerProcess::Program()
{
    // The macro is pasted in front of the program name as a literal, so it must carry its own
    // trailing separator.
    return QStringLiteral(FOTOLOOM_BIN_DIR "fotoloom-repository");
}

bool TRepositoryServerProcess::Start(const QString& database, const QStringList& arguments, QString* error)
{
    if (!m_server.Start(QStringList{QStringLiteral("--database"), database} + arguments, error))
        return false;
    m_port = m_server.Port();
    m_baseUrl = m_server.BaseUrl();
    return true;
}

bool TRepositoryServerProcess::Stop()
{
    // Waits up to 15 seconds for the server to end.
    return m_server.Stop(15000);
}

TProgramRun RunRepositoryProgram(const QStringList& arguments, int timeoutMs)
{
    TProgramRun run;
    QProcess process;
    process.start(TRepositoryServerProcess::Program(), arguments);
    // A failed start or an overrun leaves the TProgramRun defaults: status -1 and empty output.
    if (!process.waitForStarted(10000))
        return run;
    // An overrunning run is killed and reaped, and its output is dropped.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    // A crash also reports -1; a normal exit reports the program's own code.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

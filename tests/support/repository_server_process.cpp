#include "support/repository_server_process.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <csignal>
#include <sys/prctl.h>

TRepositoryServerProcess::~TRepositoryServerProcess()
{
    Stop();
}

QString TRepositoryServerProcess::Program()
{
    return QStringLiteral(FOTOLOOM_BIN_DIR "fotoloom-repository");
}

bool TRepositoryServerProcess::Start(const QString& database, const QStringList& arguments, QString* error)
{
    Stop();
    m_process = std::make_unique<QProcess>();
    m_stderr.clear();
    QStringList all = {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"), database};
    all += arguments;
    // the server ends with the test program, however that ends
    m_process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->start(Program(), all);
    auto fail = [&](const QString& message) {
        if (error)
            *error = message + QStringLiteral("; stderr: ") + QString::fromUtf8(m_stderr + m_process->readAllStandardError());
        m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
        return false;
    };
    if (!m_process->waitForStarted(10000))
        return fail(QStringLiteral("fotoloom-repository did not start"));
    // the server says where it listens on its first line
    static const QRegularExpression announced(QStringLiteral("listening on (http://127\\.0\\.0\\.1:(\\d+)(/\\S*))"));
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000) {
        if (!m_process->canReadLine() && !m_process->waitForReadyRead(200)) {
            if (m_process->state() == QProcess::NotRunning)
                return fail(QStringLiteral("fotoloom-repository ended at start"));
            continue;
        }
        out += m_process->readLine();
        const QRegularExpressionMatch match = announced.match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            m_port = static_cast<quint16>(match.captured(2).toUInt());
            m_baseUrl = match.captured(1);
            return true;
        }
    }
    return fail(QStringLiteral("fotoloom-repository did not say where it listens"));
}

bool TRepositoryServerProcess::Stop()
{
    if (!m_process)
        return false;
    bool clean = false;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(15000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        } else {
            clean = m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
        }
        if (!clean)
            m_stderr += QByteArray("[the server ended ")
                + (m_process->exitStatus() == QProcess::NormalExit ? "with status " + QByteArray::number(m_process->exitCode())
                                                                  : QByteArray("by a crash"))
                + "]\n";
    }
    m_stderr += m_process->readAllStandardError();
    m_process.reset();
    return clean;
}

bool TRepositoryServerProcess::IsRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

qint64 TRepositoryServerProcess::Pid() const
{
    return m_process ? m_process->processId() : 0;
}

QByteArray TRepositoryServerProcess::ErrorOutput()
{
    if (m_process) {
        // the pipe is read only while waiting: take what the server wrote by now
        m_process->setReadChannel(QProcess::StandardError);
        while (m_process->waitForReadyRead(100))
            m_stderr += m_process->readAllStandardError();
        m_stderr += m_process->readAllStandardError();
        m_process->setReadChannel(QProcess::StandardOutput);
    }
    return m_stderr;
}

TProgramRun RunRepositoryProgram(const QStringList& arguments, int timeoutMs)
{
    TProgramRun run;
    QProcess process;
    process.start(TRepositoryServerProcess::Program(), arguments);
    if (!process.waitForStarted(10000))
        return run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

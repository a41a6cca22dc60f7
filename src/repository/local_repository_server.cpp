#include "repository/local_repository_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

#include <sys/prctl.h>

TLocalRepositoryServer::TLocalRepositoryServer(QString program, TErrorOutput errors)
    : m_program(std::move(program)), m_errors(errors)
{
}

TLocalRepositoryServer::~TLocalRepositoryServer()
{
    Stop();
}

QString TLocalRepositoryServer::Beside(const QString& name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

bool TLocalRepositoryServer::Start(const QStringList& arguments, QString* error, int waitMs)
{
    // Stopping first lets a second Start replace the earlier child; m_stderr is cleared only
    // afterwards, so it holds this run's output alone.
    Stop();
    m_stderr.clear();
    m_process = std::make_unique<QProcess>();
    // its one line on stdout is read here
    if (m_errors == TErrorOutput::Forwarded)
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // the server ends with this program, however that ends
    m_process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // On failure the gathered stderr is added to the reason (kept mode only), then the child is
    // killed, reaped and dropped, so IsRunning is false and Pid gives 0.
    auto fail = [&](const QString& reason) {
        if (error) {
            *error = reason;
            if (m_errors == TErrorOutput::Kept)
                *error += QStringLiteral("; stderr: ") + QString::fromUtf8(m_stderr + m_process->readAllStandardError());
        }
        m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
        return false;
    };
    m_process->start(m_program, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + arguments);
    if (!m_process->waitForStarted(waitMs))
        return fail(QStringLiteral("%1 did not start: %2").arg(m_program, m_process->errorString()));
    static const QRegularExpression announced(QStringLiteral("listening on (http://127\\.0\\.0\\.1:(\\d+)(/\\S*))"));
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs) {
        // Waiting in 200 ms slices lets a child that has exited be noticed before waitMs runs out.
        if (!m_process->canReadLine() && !m_process->waitForReadyRead(200)) {
            if (m_process->state() == QProcess::NotRunning)
                return fail(QStringLiteral("%1 ended at its start").arg(m_program));
            continue;
        }
        // Every piece read is kept in out, so an announcement that arrives in several reads still
        // matches once it is whole.
        out += m_process->readLine();
        const QRegularExpressionMatch match = announced.match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            m_port = static_cast<quint16>(match.captured(2).toUInt());
            m_baseUrl = match.captured(1);
            if (!m_baseUrl.endsWith(QLatin1Char('/')))
                m_baseUrl += QLatin1Char('/');
            return true;
        }
    }
    return fail(QStringLiteral("%1 did not say where it listens").arg(m_program));
}

bool TLocalRepositoryServer::Stop(int waitMs)
{
    // The address is cleared even when no child exists; without a child the result is false.
    m_baseUrl.clear();
    m_port = 0;
    if (!m_process)
        return false;
    bool clean = false;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        // A child that does not end within waitMs of SIGTERM is killed and waited on for up to 5 s
        // more, and clean stays false.
        if (!m_process->waitForFinished(waitMs)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        } else {
            clean = m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
        }
        // The note goes into m_stderr in either output mode.
        if (!clean)
            m_stderr += QByteArray("[the server ended ")
                        + (m_process->exitStatus() == QProcess::NormalExit
                               ? "with status " + QByteArray::number(m_process->exitCode())
                               : QByteArray("by a crash"))
                        + "]\n";
    }
    if (m_errors == TErrorOutput::Kept)
        m_stderr += m_process->readAllStandardError();
    m_process.reset();
    return clean;
}

bool TLocalRepositoryServer::IsRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

qint64 TLocalRepositoryServer::Pid() const
{
    return m_process ? m_process->processId() : 0;
}

QByteArray TLocalRepositoryServer::ErrorOutput()
{
    if (m_process && m_errors == TErrorOutput::Kept) {
        // the pipe is read only while waiting: take what the server wrote by now
        m_process->setReadChannel(QProcess::StandardError);
        // The wait returns false once no data comes for 100 ms; the channel is switched back to
        // stdout afterwards.
        while (m_process->waitForReadyRead(100))
            m_stderr += m_process->readAllStandardError();
        m_stderr += m_process->readAllStandardError();
        m_process->setReadChannel(QProcess::StandardOutput);
    }
    return m_stderr;
}

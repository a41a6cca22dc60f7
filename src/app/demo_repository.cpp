#include "app/demo_repository.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

#include <sys/prctl.h>

namespace {

constexpr int kStartMs = 15000;
constexpr int kStopMs = 5000;

} // namespace

TDemoRepository::TDemoRepository() : m_folder(QDir::tempPath() + QStringLiteral("/fotoloom-demo-repository-XXXXXX")) {}

TDemoRepository::~TDemoRepository()
{
    Stop();
}

QString TDemoRepository::Program()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/fotoloom-repository");
}

bool TDemoRepository::Start(QString* error)
{
    Stop();
    auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        if (m_process) {
            m_process->kill();
            m_process->waitForFinished(kStopMs);
            m_process.reset();
        }
        return false;
    };
    if (!QFileInfo(Program()).isExecutable())
        return fail(QStringLiteral("%1 is not there").arg(Program()));
    if (!m_folder.isValid())
        return fail(QStringLiteral("no folder for its database: %1").arg(m_folder.errorString()));
    m_process = std::make_unique<QProcess>();
    // its complaints reach the terminal of the program; its one line on stdout is read here
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // the server ends with this program, however that ends
    m_process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->start(Program(), {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"),
                                 m_folder.filePath(QStringLiteral("repository.sqlite"))});
    if (!m_process->waitForStarted(kStartMs))
        return fail(QStringLiteral("%1 did not start: %2").arg(Program(), m_process->errorString()));
    static const QRegularExpression announced(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+/\\S*)"));
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kStartMs) {
        if (!m_process->canReadLine() && !m_process->waitForReadyRead(200)) {
            if (m_process->state() == QProcess::NotRunning)
                return fail(QStringLiteral("%1 ended at its start").arg(Program()));
            continue;
        }
        out += m_process->readLine();
        const QRegularExpressionMatch match = announced.match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            m_baseUrl = match.captured(1);
            if (!m_baseUrl.endsWith(QLatin1Char('/')))
                m_baseUrl += QLatin1Char('/');
            return true;
        }
    }
    return fail(QStringLiteral("%1 did not say where it listens").arg(Program()));
}

void TDemoRepository::Stop()
{
    m_baseUrl.clear();
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(kStopMs)) {
            m_process->kill();
            m_process->waitForFinished(kStopMs);
        }
    }
    m_process.reset();
}

bool TDemoRepository::IsRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

qint64 TDemoRepository::Pid() const
{
    return m_process ? m_process->processId() : 0;
}

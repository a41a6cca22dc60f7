/*
 * Runs a throwaway PostgreSQL server for tests. Start picks the newest installed server binaries,
 * makes a temporary folder and runs initdb. It then starts postgres on a probed local port and
 * polls pg_isready until the server answers. A shell watchdog reading stdin stops the server and
 * deletes the folder once that stdin closes. CreateDatabase, Execute and Address use the port
 * saved by Start, and Stop, called by the destructor and by Start itself, tears everything down.
 */
#include "support/postgres_cluster.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QThread>
#include <QVersionNumber>

#include <algorithm>
#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUser[] = "fotoloom";

// Binding port 0 lets the system choose a free port, and the probe releases it on return. The
// result is 0 if binding fails.
quint16 FreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return probe.serverPort();
}

QString ReadLog(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    // Only the last 2000 bytes are kept, so the error message stays short.
    return QString::fromUtf8(text.right(2000));
}

} // namespace

TPostgresCluster::~TPostgresCluster()
{
    Stop();
}

QString TPostgresCluster::BinFolder()
{
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Folder names are sorted as version numbers in descending order, so 16 comes before 9, where
    // a string sort would put 9 first.
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) {
        return QVersionNumber::fromString(a) > QVersionNumber::fromString(b);
    });
    for (const QString& version : versions) {
        const QString bin = root.filePath(version + QStringLiteral("/bin"));
        // The first version with both postgres and initdb executable wins. The path ends with a
        // slash, so callers append program names directly.
        if (QFileInfo(bin + QStringLiteral("/postgres")).isExecutable() && QFileInfo(bin + QStringLiteral("/initdb")).isExecutable())
            return bin + QLatin1Char('/');
    }
    return {};
}

QStringList TPostgresCluster::AsOwner(const QString& program, const QStringList& arguments) const
{
    // m_uid and m_gid are set by Start, and only when the process runs as root.
    if (!m_dropPrivileges)
        return QStringList{program} + arguments;
    // PostgreSQL refuses to run as root: the cluster belongs to "nobody"
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(m_uid),
                       QStringLiteral("--regid=%1").arg(m_gid), QStringLiteral("--clear-groups"), QStringLiteral("--"),
                       program} + arguments;
}

bool TPostgresCluster::Run(const QString& program, const QStringList& arguments, bool asOwner, QString* error,
                           int timeoutMs)
{
    // The process runs in the cluster folder, so m_dir must exist; it does only between Start
    // creating it and Stop.
    const QStringList command = asOwner ? AsOwner(program, arguments) : QStringList{program} + arguments;
    QProcess process;
    process.setWorkingDirectory(m_dir->path());
    // With merged channels, the failure text holds both stdout and stderr.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("cannot run %1").arg(program);
        return false;
    }
    // On timeout, the process is killed and waited for briefly before the failure is reported.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        *error = QStringLiteral("%1 did not end").arg(program);
        return false;
    }
    // A crash or any nonzero exit code counts as failure.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2").arg(program, QString::fromUtf8(process.readAll()));
        return false;
    }
    return true;
}

bool TPostgresCluster::Start(QString* error)
{
    // Calling Stop first means a second Start replaces the earlier cluster and its folder.
    Stop();
    const QString bin = BinFolder();
    if (bin.isEmpty()) {
        *error = QStringLiteral("PostgreSQL is not installed (scripts/install-deps.sh installs it)");
        return false;
    }
    // QTemporaryDir fills in XXXXXX with a unique suffix and removes the folder when m_dir is
    // reset.
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/fotoloom-pg-XXXXXX"));
    if (!m_dir->isValid()) {
        *error = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    // Only an effective uid of 0 switches to nobody. The folder is then given to nobody so that
    // initdb, run as owner, can create data inside it.
    m_dropPrivileges = geteuid() == 0;
    if (m_dropPrivileges) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) {
            *error = QStringLiteral("there is no user \"nobody\" to run PostgreSQL as");
            return false;
        }
        m_uid = nobody->pw_uid;
        m_gid = nobody->pw_gid;
        if (chown(QFile::encodeName(m_dir->path()).constData(), m_uid, m_gid) != 0) {
            *error = QStringLiteral("cannot give the temporary folder to nobody");
            return false;
        }
    }
    const QString data = m_dir->filePath(QStringLiteral("data"));
    const QString log = m_dir->filePath(QStringLiteral("postgres.log"));
    // With trust authentication and kUser as superuser, clients below connect without a password.
    // --no-sync skips flushing the new cluster to disk.
    if (!Run(bin + QStringLiteral("initdb"),
             {QStringLiteral("-D"), data, QStringLiteral("-U"), QLatin1String(kUser), QStringLiteral("--auth=trust"),
              QStringLiteral("--no-sync"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
              QStringLiteral("--no-instructions")},
             true, error))
        return false;

    // a port taken between the probe and the start makes the server end; one more try then
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt probes a new port.
        m_port = FreePort();
        const QStringList command = AsOwner(
            bin + QStringLiteral("postgres"),
            {QStringLiteral("-D"), data, QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-c"),
             QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"), QStringLiteral("unix_socket_directories="),
             QStringLiteral("-c"), QStringLiteral("fsync=off"), QStringLiteral("-c"), QStringLiteral("synchronous_commit=off"),
             QStringLiteral("-c"), QStringLiteral("full_page_writes=off"), QStringLiteral("-c"),
             QStringLiteral("max_connections=80"), QStringLiteral("-c"), QStringLiteral("shared_buffers=64MB")});
        m_server = std::make_unique<QProcess>();
        m_server->setWorkingDirectory(m_dir->path());
        // All attempts append to one log, and ReadLog reports its tail.
        m_server->setStandardOutputFile(log, QIODevice::Append);
        m_server->setStandardErrorFile(log, QIODevice::Append);
        m_server->start(command.first(), command.mid(1));
        if (!m_server->waitForStarted(10000)) {
            *error = QStringLiteral("cannot start postgres");
            return false;
        }
        // should this program die, the watchdog's stdin closes and it stops the cluster
        m_watchdog = std::make_unique<QProcess>();
        // The script blocks on read until stdin closes. It then sends SIGINT, checks the pid up to
        // 100 times at 0.1 s intervals, sends SIGKILL and deletes the folder. $0 is watchdog, $1
        // the server pid and $2 the folder.
        m_watchdog->start(QStringLiteral("sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("read _; kill -INT \"$1\" 2>/dev/null; i=0; "
                                          "while kill -0 \"$1\" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; "
                                          "kill -KILL \"$1\" 2>/dev/null; rm -rf \"$2\""),
                           QStringLiteral("watchdog"), QString::number(m_server->processId()), m_dir->path()});
        m_watchdog->waitForStarted(10000);

        QElapsedTimer clock;
        clock.start();
        // pg_isready is polled every 50 ms for up to 30 seconds, stopping early if the server
        // exits.
        while (clock.elapsed() < 30000 && m_server->state() == QProcess::Running) {
            QString notReady;
            if (Run(bin + QStringLiteral("pg_isready"),
                    {QStringLiteral("-q"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                     QString::number(m_port), QStringLiteral("-U"), QLatin1String(kUser)},
                    false, &notReady, 10000))
                return true;
            QThread::msleep(50);
        }
        // A server that exited is tried again on a new port. One still running but not ready after
        // 30 seconds fails at once.
        const bool ended = m_server->state() != QProcess::Running;
        *error = QStringLiteral("postgres did not become ready: %1").arg(ReadLog(log));
        m_server->kill();
        m_server->waitForFinished(5000);
        m_server.reset();
        // the cluster's folder stays for the next try
        m_watchdog->kill();
        m_watchdog->waitForFinished(5000);
        m_watchdog.reset();
        if (!ended)
            return false;
    }
    // After three exits, the last attempt's error message stands.
    return false;
}

void TPostgresCluster::Stop()
{
    if (m_server) {
        if (m_server->state() != QProcess::NotRunning) {
            // a fast shutdown: connections still open are ended
            ::kill(static_cast<pid_t>(m_server->processId()), SIGINT);
            if (!m_server->waitForFinished(30000)) {
                m_server->kill();
                m_server->waitForFinished(5000);
            }
        }
        m_server.reset();
    }
    if (m_watchdog) {
        // Closing stdin wakes the watchdog. With the server already gone, it only deletes the
        // folder.
        m_watchdog->closeWriteChannel();
        if (!m_watchdog->waitForFinished(15000))
            m_watchdog->kill();
        m_watchdog.reset();
    }
    // Resetting m_dir removes the folder if it still exists, and the port returns to 0.
    m_dir.reset();
    m_port = 0;
}

bool TPostgresCluster::IsRunning() const
{
    return m_server && m_server->state() == QProcess::Running;
}

bool TPostgresCluster::CreateDatabase(const QString& name, QString* error)
{
    // Client tools run as the current user (asOwner false) and connect over TCP as kUser, which
    // trust authentication admits.
    return Run(BinFolder() + QStringLiteral("createdb"),
               {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port),
                QStringLiteral("-U"), QLatin1String(kUser), name},
               false, error);
}

bool TPostgresCluster::Execute(const QString& database, const QString& sql, QString* error)
{
    // -X skips psqlrc. ON_ERROR_STOP=1 turns an SQL error into a nonzero exit, which Run reports
    // along with psql's output.
    return Run(BinFolder() + QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port),
                QStringLiteral("-U"), QLatin1String(kUser), QStringLiteral("-d"), database, QStringLiteral("-c"), sql},
               false, error);
}

QString TPostgresCluster::Address(const QString& database) const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(QLatin1String(kUser)).arg(m_port).arg(database);
}

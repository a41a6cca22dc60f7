// fotoloom-repository: the shared repository of Fotoloom project descriptions.

#include "repository_server.h"
#include "repository_store.h"
#include "server_log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

namespace {

// XDG_DATA_HOME is used only when it is an absolute path. Otherwise, with a home of /home/u, the
// result is /home/u/.local/share/fotoloom-repository/repository.sqlite.
QString DefaultDatabase()
{
    QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (xdg.isEmpty() || !QDir::isAbsolutePath(xdg))
        xdg = QDir::homePath() + QStringLiteral("/.local/share");
    return xdg + QStringLiteral("/fotoloom-repository/repository.sqlite");
}

// The split is at the last colon, so IPv6 hosts need no brackets. Both "[::1]:8642" and "::1:8642"
// give host "::1" and port 8642. ":8642" is refused for lacking a host, and "host:" is refused
// because an empty port does not convert. Port 0 is accepted.
bool ParseListen(const QString& text, TServerConfig& config)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    // Brackets are removed only when both are present. "[]" becomes an empty host, which is
    // refused below.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    if (!ok || port < 0 || port > 65535 || host.isEmpty())
        return false;
    config.host = host.toStdString();
    config.port = port;
    return true;
}

// The path is given a leading and a trailing slash first, so "plm/catalog" becomes
// "/plm/catalog/". An empty value becomes "/".
bool ParseBasePath(QString path, TServerConfig& config)
{
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    if (!path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    for (const QChar c : path)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && !QStringLiteral("/._-~").contains(c))
            return false;
    // These checks come after the slashes are added, so "/.." is caught as "/../".
    if (path.contains(QLatin1String("//")) || path.contains(QLatin1String("/../")) || path.contains(QLatin1String("/./")))
        return false;
    config.basePath = path.toStdString();
    return true;
}

// "http(s)://host[:port]/path/" from what --public-url was given; false when it is
// no plain http or https address.
bool ParsePublicUrl(const QString& text, const std::string& basePath, TServerConfig& config)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()
        || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    QString path = url.path(QUrl::FullyEncoded);
    if (path.isEmpty() || path == QLatin1String("/"))
        path = QString::fromStdString(basePath);
    if (!path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    // "%" is allowed here, unlike in the base path, because the path is taken fully
    // percent-encoded.
    for (const QChar c : path)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && !QStringLiteral("/._-~%").contains(c))
            return false;
    // The host is taken encoded, and an IPv6 host gets its brackets back so the port separator
    // stays unambiguous.
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const int port = url.port();
    config.publicUrl = (scheme + QStringLiteral("://") + host + (port >= 0 ? QStringLiteral(":%1").arg(port) : QString())
                        + path)
                           .toStdString();
    return true;
}

// Every connection is a file: the soft limit is raised as far as the hard one allows.
void RaiseFileLimit(int connections)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    // Room beyond the connections is left for the other files the process opens: 1024 connections
    // want 1088. The limit is only ever raised, never lowered. Any failure of getrlimit or
    // setrlimit leaves it as it was.
    const rlim_t wanted = static_cast<rlim_t>(connections) + 64;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int Usage(const QString& message)
{
    // Status 2 marks a command-line error; main returns 1 for failures once running.
    std::fprintf(stderr, "fotoloom-repository: %s\nTry 'fotoloom-repository --help'.\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // the signals of a stop are taken by one thread of our own; every other thread
    // made from here on inherits the block
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a connection the client closed fails with an error instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fotoloom-repository"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FOTOLOOM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The shared repository of Fotoloom project descriptions: contributions, ratings,\n"
        "the search page and the descriptions the program downloads."));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address and port to listen on (default 127.0.0.1:8642; port 0: any free port)."),
                                    QStringLiteral("ADDRESS:PORT"), QStringLiteral("127.0.0.1:8642"));
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("A SQLite file (default %1) or a PostgreSQL database, postgresql://user@host:port/database.")
            .arg(DefaultDatabase()),
        QStringLiteral("DATABASE"), DefaultDatabase());
    const QCommandLineOption basePath(QStringLiteral("base-path"),
                                      QStringLiteral("Path of the repository's pages (default /plm/catalog/)."),
                                      QStringLiteral("PATH"), QStringLiteral("/plm/catalog/"));
    const QCommandLineOption perMinute(
        QStringLiteral("max-per-minute"),
        QStringLiteral("Contributions and ratings taken from one client address in a minute (default 30; 0: no limit)."),
        QStringLiteral("N"), QStringLiteral("30"));
    const QCommandLineOption trustedProxy(
        QStringLiteral("trusted-proxy"),
        QStringLiteral("Address of a reverse proxy whose X-Forwarded-For header names the client."),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption threads(QStringLiteral("threads"),
                                     QStringLiteral("Requests served at once (default 8)."), QStringLiteral("N"),
                                     QStringLiteral("8"));
    const QCommandLineOption publicUrl(
        QStringLiteral("public-url"),
        QStringLiteral("The address users reach the repository at, for example https://repo.example/plm/catalog/\n"
                       "(behind a proxy); the search page's project links are made from it, plms: for https.\n"
                       "Default: the listening address and the base path."),
        QStringLiteral("URL"));
    const QCommandLineOption perDay(
        QStringLiteral("max-projects-per-day"),
        QStringLiteral("Contributions taken from one client address in a day (default 100; 0: no limit)."),
        QStringLiteral("N"), QStringLiteral("100"));
    const QCommandLineOption bytesPerDay(
        QStringLiteral("max-bytes-per-day"),
        QStringLiteral("Bytes of contributions stored for one client address in a day (default 4194304, 4 MiB; 0: no limit)."),
        QStringLiteral("BYTES"), QStringLiteral("4194304"));
    const QCommandLineOption maxConnections(
        QStringLiteral("max-connections"),
        QStringLiteral("Connections open at once (default 1024; each is a file: see LimitNOFILE)."),
        QStringLiteral("N"), QStringLiteral("1024"));
    const QCommandLineOption perAddress(QStringLiteral("max-per-address"),
                                        QStringLiteral("Connections open at once from one client address (default 16)."),
                                        QStringLiteral("N"), QStringLiteral("16"));
    const QCommandLineOption requestTimeout(
        QStringLiteral("request-timeout"),
        QStringLiteral("Seconds within which a whole request (line, headers and body) must arrive (default 10)."),
        QStringLiteral("SECONDS"), QStringLiteral("10"));
    const QCommandLineOption idleTimeout(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Seconds after which a silent connection is closed (default 5)."), QStringLiteral("SECONDS"),
        QStringLiteral("5"));
    parser.addOptions({listen, database, basePath, publicUrl, perMinute, perDay, bytesPerDay, trustedProxy, threads,
                       maxConnections, perAddress, requestTimeout, idleTimeout});
    parser.addHelpOption();
    parser.addVersionOption();
    // parse() rather than process() is used, so a bad option goes through Usage with status 2.
    // showHelp and showVersion end the process themselves.
    if (!parser.parse(QCoreApplication::arguments()))
        return Usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return Usage(QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));

    // Each option is checked in turn, and the first bad one ends the program through Usage before
    // anything is opened or bound.
    TServerConfig config;
    if (!ParseListen(parser.value(listen), config))
        return Usage(QStringLiteral("--listen takes ADDRESS:PORT, for example 127.0.0.1:8642"));
    if (!ParseBasePath(parser.value(basePath), config))
        return Usage(QStringLiteral("--base-path takes a path of letters, digits and /._-~"));
    bool ok = false;
    config.maxPerMinute = parser.value(perMinute).toInt(&ok);
    if (!ok || config.maxPerMinute < 0)
        return Usage(QStringLiteral("--max-per-minute takes a whole number, 0 or more"));
    config.threads = parser.value(threads).toInt(&ok);
    if (!ok || config.threads < 1 || config.threads > 256)
        return Usage(QStringLiteral("--threads takes a whole number from 1 to 256"));
    config.trustedProxy = parser.value(trustedProxy).toStdString();
    config.maxProjectsPerDay = parser.value(perDay).toInt(&ok);
    if (!ok || config.maxProjectsPerDay < 0)
        return Usage(QStringLiteral("--max-projects-per-day takes a whole number, 0 or more"));
    // This is read as a 64-bit number, since byte limits may pass the range of int.
    config.maxBytesPerDay = parser.value(bytesPerDay).toLongLong(&ok);
    if (!ok || config.maxBytesPerDay < 0)
        return Usage(QStringLiteral("--max-bytes-per-day takes a whole number, 0 or more"));
    config.maxConnections = parser.value(maxConnections).toInt(&ok);
    if (!ok || config.maxConnections < 1 || config.maxConnections > 100000)
        return Usage(QStringLiteral("--max-connections takes a whole number from 1 to 100000"));
    config.maxPerAddress = parser.value(perAddress).toInt(&ok);
    if (!ok || config.maxPerAddress < 1)
        return Usage(QStringLiteral("--max-per-address takes a whole number, 1 or more"));
    config.requestSeconds = parser.value(requestTimeout).toInt(&ok);
    if (!ok || config.requestSeconds < 1 || config.requestSeconds > 3600)
        return Usage(QStringLiteral("--request-timeout takes a whole number of seconds from 1 to 3600"));
    config.idleSeconds = parser.value(idleTimeout).toInt(&ok);
    if (!ok || config.idleSeconds < 1 || config.idleSeconds > 3600)
        return Usage(QStringLiteral("--idle-timeout takes a whole number of seconds from 1 to 3600"));
    // This runs after ParseBasePath, because ParsePublicUrl falls back to the normalised
    // config.basePath.
    if (parser.isSet(publicUrl) && !ParsePublicUrl(parser.value(publicUrl), config.basePath, config))
        return Usage(QStringLiteral("--public-url takes an http or https address, for example https://repo.example/plm/catalog/"));
    // The limit is raised before binding, once maxConnections is known.
    RaiseFileLimit(config.maxConnections);

    TDatabaseAddress address;
    QString error;
    // A malformed database address is a usage error with status 2, while a store that cannot be
    // opened is logged and gives status 1.
    if (!ParseDatabaseAddress(parser.value(database), address, &error))
        return Usage(error);
    std::unique_ptr<TRepositoryStore> store = TRepositoryStore::Open(address, &error);
    if (!store) {
        ServerLog(error);
        return 1;
    }

    int status = 0;
    {
        // The server is built on a reference to the store. The block ends the server's life before
        // store.reset() below.
        TRepositoryServer server(config, *store);
        if (!server.Bind()) {
            ServerLog(QStringLiteral("cannot listen on %1").arg(parser.value(listen)));
            // No stopper thread exists yet, so returning here needs no join.
            return 1;
        }
        std::atomic<bool> served{false};
        // sigwait takes one of the signals blocked at the start of main; they reach no other
        // thread, since all of them inherit the block.
        std::thread stopper([&server, &stopSignals, &served] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            // a stop that comes before serving has begun would be lost: repeated until serving ends
            while (!served.load()) {
                server.Stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const bool v6 = config.host.find(':') != std::string::npos;
        const std::string host = v6 ? "[" + config.host + "]" : config.host;
        // stdout is flushed at once so a process reading it sees the listening line without
        // waiting for a buffer to fill.
        std::printf("fotoloom-repository %s listening on http://%s:%d%s\n", FOTOLOOM_VERSION, host.c_str(),
                    server.Port(), config.basePath.c_str());
        std::fflush(stdout);
        if (!server.Serve()) {
            ServerLog(QStringLiteral("serving stopped: the listening socket failed"));
            status = 1;
        }
        // served is set before the wake-up. A stopper woken by SIGUSR1 then skips the loop and
        // calls Stop not at all. A stopper already looping on a real stop leaves the loop on its
        // next check.
        served = true;
        // wakes the stopper when serving ended by itself
        pthread_kill(stopper.native_handle(), SIGUSR1);
        stopper.join();
    }
    store.reset();
    return status;
}

/*
 * Runs the build's repository server on a fresh database and talks to it over HTTP. The database
 * is either a SQLite file or a database in one PostgreSQL cluster shared by the whole test
 * program. SharedCluster starts that cluster on first use, and a gtest environment drops it when
 * the tests end. MakeDatabase must come before Start, since Start hands the server the path or
 * address that MakeDatabase set. Get and Contribute turn httplib results into a TAnswer.
 */
#include "server/server_fixture.h"

#include <QProcess>

#include <atomic>
#include <regex>

namespace {

std::unique_ptr<TPostgresCluster> g_cluster;
QString g_clusterError;
// The cluster's start is tried once only: a failed start is not retried, and each later caller
// gets the same stored message.
bool g_clusterTried = false;

// Stops the shared cluster when the tests have run.
class TClusterEnvironment final : public ::testing::Environment {
public:
    void TearDown() override { g_cluster.reset(); }
};
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TClusterEnvironment);

} // namespace

TPostgresCluster* SharedCluster(QString* error)
{
    if (!g_clusterTried) {
        g_clusterTried = true;
        auto cluster = std::make_unique<TPostgresCluster>();
        if (cluster->Start(&g_clusterError))
            g_cluster = std::move(cluster);
    }
    // error is written only on failure, so it must point somewhere whenever the cluster may be
    // missing.
    if (!g_cluster)
        *error = g_clusterError;
    return g_cluster.get();
}

bool TServerOnDatabase::MakeDatabase(QString* error)
{
    if (m_kind == TDatabaseKind::SQLite) {
        // The SQLite file's path lies in this fixture's temporary directory, so each test has its
        // own file.
        m_database = m_dir.filePath(QStringLiteral("repository.sqlite"));
        return true;
    }
    TPostgresCluster* cluster = SharedCluster(error);
    if (!cluster)
        return false;
    // The counter is shared by every fixture, so each PostgreSQL test gets its own database in the
    // shared cluster: repository1, repository2, and so on.
    static std::atomic<int> serial{0};
    m_postgresName = QStringLiteral("repository%1").arg(++serial);
    if (!cluster->CreateDatabase(m_postgresName, error))
        return false;
    m_database = cluster->Address(m_postgresName);
    return true;
}

bool TServerOnDatabase::Start(const QStringList& arguments, QString* error)
{
    return m_server.Start(m_database, arguments, error);
}

bool TServerOnDatabase::Execute(const QString& sql, QString* error)
{
    if (m_kind == TDatabaseKind::PostgreSQL) {
        TPostgresCluster* cluster = SharedCluster(error);
        return cluster && cluster->Execute(m_postgresName, sql, error);
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), m_database, sql});
    // With -bail, sqlite3 stops at the first failing statement. A run over 20 seconds, a crash or
    // a nonzero exit counts as a failure, and the merged output goes into the message.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("sqlite3 failed: %1").arg(QString::fromUtf8(process.readAll()));
        return false;
    }
    return true;
}

std::string TAnswer::Header(const std::string& name) const
{
    const auto found = headers.find(name);
    // A header that is absent reads as an empty string.
    return found == headers.end() ? std::string() : found->second;
}

TAnswer ToAnswer(const httplib::Result& result)
{
    TAnswer answer;
    // A request that got no answer, such as a refused connection or a timeout, keeps status -1 and
    // an empty body.
    if (result) {
        answer.status = result->status;
        answer.body = result->body;
        answer.headers = result->headers;
    }
    return answer;
}

TAnswer TServerOnDatabase::Get(const std::string& pageAndQuery, const httplib::Headers& headers)
{
    httplib::Client client("127.0.0.1", m_server.Port());
    client.set_read_timeout(20);
    client.set_url_encode(false);  // the test writes its queries as they go out
    return ToAnswer(client.Get(Path(pageAndQuery), headers));
}

TAnswer TServerOnDatabase::Contribute(const std::string& body, const httplib::Headers& headers)
{
    httplib::Client client("127.0.0.1", m_server.Port());
    client.set_read_timeout(20);
    return ToAnswer(client.Post(Path("index.php"), headers, body, "application/x-www-form-urlencoded"));
}

void RepositoryServerTest::SetUp()
{
    repo = std::make_unique<TServerOnDatabase>(GetParam());
    QString error;
    ASSERT_TRUE(repo->MakeDatabase(&error)) << error.toStdString();
    // the limits have tests of their own
    ASSERT_TRUE(repo->Start({QStringLiteral("--max-per-minute"), QStringLiteral("0"), QStringLiteral("--max-projects-per-day"),
                             QStringLiteral("0")},
                            &error))
        << error.toStdString();
}

void RepositoryServerTest::Restart(const QStringList& arguments)
{
    // The running server must stop before the new one starts, and its error output explains a
    // failed stop. The database is kept.
    ASSERT_TRUE(repo->Process().Stop()) << repo->Process().ErrorOutput().toStdString();
    QString error;
    ASSERT_TRUE(repo->Start(arguments, &error)) << error.toStdString();
}

std::vector<std::string> ResultUins(const std::string& html)
{
    // Only result headings linking to project.php with a UIN of PRJ- followed by hex digits are
    // counted; group 1 holds that UIN.
    static const std::regex heading(R"re(<h2><a href="plm://[^"]*project\.php\?UIN=(PRJ-[0-9A-Fa-f]+)">)re");
    std::vector<std::string> uins;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), heading); it != std::sregex_iterator(); ++it)
        uins.push_back((*it)[1].str());
    return uins;
}

#include "repository_store.h"

#include "server_log.h"
#include "settings/text_convert.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <unordered_map>

namespace {

enum TStatement {
    kUpdateProject,
    kInsertProject,
    kRateProject,
    kSearchAll,
    kSearchText,
    kSearchCategory,
    kSearchTextCategory,
    kDescription,
    kThumbnail,
    kCount,
};

const char* const kSearchColumns =
    "SELECT uin, title, category, comments, url, pics_finished, rating, contributed_at FROM projects ";
const char* const kSearchOrder = " ORDER BY rating DESC, contributed_at DESC, uin LIMIT ? OFFSET ?";

QString StatementText(TStatement statement)
{
    switch (statement) {
    case kUpdateProject:
        return QStringLiteral(
            "UPDATE projects SET title = ?, category = ?, comments = ?, url = ?, pics_finished = ?, options = ?, "
            "thumbnail = ?, contributed_at = ?, search_text = ? WHERE uin = ? AND contributor = ?");
    case kInsertProject:
        return QStringLiteral(
            "INSERT INTO projects (title, category, comments, url, pics_finished, options, thumbnail, contributed_at, "
            "search_text, uin, contributor, rating) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0) "
            "ON CONFLICT (uin) DO NOTHING");
    case kRateProject:
        return QStringLiteral("UPDATE projects SET rating = CASE WHEN rating < ? THEN ? ELSE rating END WHERE uin = ?");
    case kSearchAll:
        return QLatin1String(kSearchColumns) + QLatin1String(kSearchOrder);
    case kSearchText:
        return QLatin1String(kSearchColumns) + QStringLiteral("WHERE search_text LIKE ? ESCAPE '!'")
            + QLatin1String(kSearchOrder);
    case kSearchCategory:
        return QLatin1String(kSearchColumns) + QStringLiteral("WHERE category = ?") + QLatin1String(kSearchOrder);
    case kSearchTextCategory:
        return QLatin1String(kSearchColumns) + QStringLiteral("WHERE category = ? AND search_text LIKE ? ESCAPE '!'")
            + QLatin1String(kSearchOrder);
    case kDescription:
        return QStringLiteral("SELECT options, thumbnail FROM projects WHERE uin = ?");
    case kThumbnail:
        return QStringLiteral("SELECT thumbnail FROM projects WHERE uin = ?");
    case kCount:
        return QStringLiteral("SELECT COUNT(*) FROM projects");
    }
    return {};
}

// The schema of each version, for each database.
QStringList SchemaStatements(bool postgres)
{
    const QString blob = postgres ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    return {
        QStringLiteral("CREATE TABLE projects ("
                       "uin TEXT PRIMARY KEY, "
                       "title TEXT NOT NULL, "
                       "category TEXT NOT NULL, "
                       "comments TEXT NOT NULL, "
                       "url TEXT NOT NULL, "
                       "pics_finished INTEGER NOT NULL, "
                       "rating INTEGER NOT NULL DEFAULT 0, "
                       "options TEXT NOT NULL, "
                       "thumbnail %1, "
                       "contributed_at BIGINT NOT NULL, "
                       "contributor TEXT NOT NULL, "
                       "search_text TEXT NOT NULL)")
            .arg(blob),
        QStringLiteral("CREATE INDEX projects_by_rating ON projects (rating DESC, contributed_at DESC, uin)"),
        QStringLiteral(
            "CREATE INDEX projects_by_category ON projects (category, rating DESC, contributed_at DESC, uin)"),
    };
}

QString SearchText(const TContribution& c)
{
    return (ToQString(c.title) + QLatin1Char('\n') + ToQString(c.comments) + QLatin1Char('\n') + ToQString(c.url))
        .toLower();
}

// A LIKE pattern that finds text anywhere, its own wildcards taken literally.
QString ContainsPattern(const std::string& text)
{
    QString escaped;
    for (const QChar c : ToQString(text).toLower()) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('!'))
            escaped += QLatin1Char('!');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

std::string Utf8(const QVariant& value)
{
    return ToStdString(value.toString());
}

} // namespace

bool ParseDatabaseAddress(const QString& text, TDatabaseAddress& address, QString* error)
{
    address = TDatabaseAddress();
    if (text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"))) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid()) {
            *error = QStringLiteral("not a PostgreSQL address: %1").arg(url.errorString());
            return false;
        }
        address.postgres = true;
        address.host = url.host();
        address.port = url.port(5432);
        address.user = url.userName();
        address.password = url.password();
        address.database = url.path().mid(1);
        QStringList options;
        for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
            if (key == QLatin1String("host"))
                address.host = value;  // a socket folder
            else
                options << key + QLatin1Char('=') + value;
        }
        if (!options.join(QLatin1Char(' ')).contains(QLatin1String("connect_timeout")))
            options << QStringLiteral("connect_timeout=10");
        address.options = options.join(QLatin1Char(';'));
        if (address.database.isEmpty() || address.database.contains(QLatin1Char('/'))) {
            *error = QStringLiteral("the PostgreSQL address names no database: %1").arg(text);
            return false;
        }
        return true;
    }
    QString file = text;
    if (file.startsWith(QLatin1String("sqlite:")))
        file = file.mid(7);
    if (file.isEmpty()) {
        *error = QStringLiteral("no database given");
        return false;
    }
    address.sqliteFile = QFileInfo(file).absoluteFilePath();
    return true;
}

struct TRepositoryStore::TConnection {
    QString name;
    QSqlDatabase db;
    std::unordered_map<int, std::unique_ptr<QSqlQuery>> statements;
    bool broken = false;

    ~TConnection()
    {
        statements.clear();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }

    QSqlQuery* Statement(TStatement which)
    {
        auto found = statements.find(which);
        if (found != statements.end())
            return found->second.get();
        auto query = std::make_unique<QSqlQuery>(db);
        query->setForwardOnly(true);
        if (!query->prepare(StatementText(which))) {
            Fail(*query);
            return nullptr;
        }
        return statements.emplace(which, std::move(query)).first->second.get();
    }

    // The reason goes to the log only; the next request opens a fresh connection.
    void Fail(const QSqlQuery& query)
    {
        ServerLog(QStringLiteral("database error: %1").arg(query.lastError().text()));
        broken = true;
    }
};

namespace {

// Each thread's connections, one per store; closed when the thread ends.
struct TThreadConnections {
    std::unordered_map<unsigned, std::unique_ptr<TRepositoryStore::TConnection>> byStore;
};
thread_local TThreadConnections t_connections;

std::atomic<unsigned> g_storeSerial{0};

} // namespace

TRepositoryStore::TRepositoryStore(const TDatabaseAddress& address) : m_address(address), m_id(++g_storeSerial) {}

TRepositoryStore::~TRepositoryStore()
{
    ReleaseThreadConnection();
}

void TRepositoryStore::ReleaseThreadConnection()
{
    t_connections.byStore.erase(m_id);
}

std::unique_ptr<TRepositoryStore> TRepositoryStore::Open(const TDatabaseAddress& address, QString* error)
{
    if (!address.postgres) {
        const QString folder = QFileInfo(address.sqliteFile).absolutePath();
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot make the folder %1").arg(folder);
            return nullptr;
        }
    }
    std::unique_ptr<TRepositoryStore> store(new TRepositoryStore(address));
    if (!store->CreateSchema(error))
        return nullptr;
    return store;
}

TRepositoryStore::TConnection* TRepositoryStore::Connection()
{
    auto& connections = t_connections.byStore;
    auto found = connections.find(m_id);
    if (found != connections.end()) {
        if (!found->second->broken)
            return found->second.get();
        connections.erase(found);
    }
    auto connection = std::make_unique<TConnection>();
    connection->name = QStringLiteral("fotoloom-repository-%1-%2").arg(m_id).arg(++m_connectionSerial);
    const TDatabaseAddress& a = m_address;
    connection->db = QSqlDatabase::addDatabase(a.postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                               connection->name);
    QSqlDatabase& db = connection->db;
    if (a.postgres) {
        if (!a.host.isEmpty())
            db.setHostName(a.host);
        db.setPort(a.port);
        db.setUserName(a.user);
        db.setPassword(a.password);
        db.setDatabaseName(a.database);
        db.setConnectOptions(a.options);
    } else {
        db.setDatabaseName(a.sqliteFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    }
    if (!db.open()) {
        ServerLog(QStringLiteral("cannot open the database: %1").arg(db.lastError().text()));
        return nullptr;
    }
    if (!a.postgres) {
        QSqlQuery pragma(db);
        pragma.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    }
    TConnection* raw = connection.get();
    connections[m_id] = std::move(connection);
    return raw;
}

bool TRepositoryStore::CreateSchema(QString* error)
{
    TConnection* c = Connection();
    if (!c) {
        *error = QStringLiteral("cannot open the database");
        return false;
    }
    QSqlDatabase& db = c->db;
    QSqlQuery q(db);
    auto failed = [&](const QSqlQuery& query) {
        *error = QStringLiteral("cannot prepare the database: %1").arg(query.lastError().text());
        db.rollback();
        return false;
    };
    // readers and one writer side by side; kept in the file
    if (!m_address.postgres && !q.exec(QStringLiteral("PRAGMA journal_mode = WAL")))
        return failed(q);
    if (m_address.postgres) {
        if (!db.transaction())
            return failed(q);
        // several servers may start on one database at once
        if (!q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7212001)")))
            return failed(q);
    } else if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return failed(q);
    }
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS fotoloom_schema (version INTEGER NOT NULL)")))
        return failed(q);
    if (!q.exec(QStringLiteral("SELECT version FROM fotoloom_schema")))
        return failed(q);
    int version = 0;
    if (q.next())
        version = q.value(0).toInt();
    q.finish();
    if (version > kSchemaVersion) {
        db.rollback();
        *error = QStringLiteral("the database was made by a newer fotoloom-repository (schema %1)").arg(version);
        return false;
    }
    if (version == 0) {
        for (const QString& statement : SchemaStatements(m_address.postgres))
            if (!q.exec(statement))
                return failed(q);
        if (!q.exec(QStringLiteral("INSERT INTO fotoloom_schema (version) VALUES (%1)").arg(kSchemaVersion)))
            return failed(q);
    }
    // later versions add their upgrade steps here, from the version found on
    const bool committed = m_address.postgres ? db.commit() : q.exec(QStringLiteral("COMMIT"));
    if (!committed)
        return failed(q);
    return true;
}

TStoreOutcome TRepositoryStore::Contribute(const TContribution& c, const std::string& contributor, qint64 nowMs)
{
    std::unique_lock lock(m_writeMutex, std::defer_lock);
    if (!m_address.postgres)
        lock.lock();
    TConnection* connection = Connection();
    if (!connection)
        return TStoreOutcome::Failed;
    const QString options = QString::fromLatin1(DescriptionOptionLines(c.options));
    const QString searchText = SearchText(c);
    auto bind = [&](QSqlQuery& q) {
        q.addBindValue(ToQString(c.title));
        q.addBindValue(ToQString(c.category));
        q.addBindValue(ToQString(c.comments));
        q.addBindValue(ToQString(c.url));
        q.addBindValue(c.picsFinished);
        q.addBindValue(options);
        q.addBindValue(c.thumbnail.isEmpty() ? QByteArray("") : c.thumbnail);
        q.addBindValue(nowMs);
        q.addBindValue(searchText);
        q.addBindValue(ToQString(c.uin));
        q.addBindValue(QString::fromStdString(contributor));
    };
    // a second round settles a race with another contribution of the same project
    for (int round = 0; round < 2; ++round) {
        QSqlQuery* update = connection->Statement(kUpdateProject);
        if (!update)
            return TStoreOutcome::Failed;
        bind(*update);
        if (!update->exec()) {
            connection->Fail(*update);
            return TStoreOutcome::Failed;
        }
        if (update->numRowsAffected() > 0)
            return TStoreOutcome::Replaced;
        QSqlQuery* insert = connection->Statement(kInsertProject);
        if (!insert)
            return TStoreOutcome::Failed;
        bind(*insert);
        if (!insert->exec()) {
            connection->Fail(*insert);
            return TStoreOutcome::Failed;
        }
        if (insert->numRowsAffected() > 0)
            return TStoreOutcome::Stored;
    }
    return TStoreOutcome::OtherContributor;
}

bool TRepositoryStore::ContributeMany(const std::vector<TContribution>& contributions, const std::string& contributor,
                                      qint64 nowMs)
{
    std::unique_lock lock(m_writeMutex, std::defer_lock);
    if (!m_address.postgres)
        lock.lock();
    TConnection* connection = Connection();
    if (!connection || !connection->db.transaction())
        return false;
    QSqlQuery* insert = connection->Statement(kInsertProject);
    if (!insert)
        return false;
    qint64 at = nowMs;
    for (const TContribution& c : contributions) {
        insert->addBindValue(ToQString(c.title));
        insert->addBindValue(ToQString(c.category));
        insert->addBindValue(ToQString(c.comments));
        insert->addBindValue(ToQString(c.url));
        insert->addBindValue(c.picsFinished);
        insert->addBindValue(QString::fromLatin1(DescriptionOptionLines(c.options)));
        insert->addBindValue(c.thumbnail.isEmpty() ? QByteArray("") : c.thumbnail);
        insert->addBindValue(at++);
        insert->addBindValue(SearchText(c));
        insert->addBindValue(ToQString(c.uin));
        insert->addBindValue(QString::fromStdString(contributor));
        if (!insert->exec()) {
            connection->Fail(*insert);
            connection->db.rollback();
            return false;
        }
    }
    return connection->db.commit();
}

TStoreOutcome TRepositoryStore::Rate(const std::string& uin, int rating)
{
    std::unique_lock lock(m_writeMutex, std::defer_lock);
    if (!m_address.postgres)
        lock.lock();
    TConnection* connection = Connection();
    QSqlQuery* q = connection ? connection->Statement(kRateProject) : nullptr;
    if (!q)
        return TStoreOutcome::Failed;
    q->addBindValue(rating);
    q->addBindValue(rating);
    q->addBindValue(ToQString(uin));
    if (!q->exec()) {
        connection->Fail(*q);
        return TStoreOutcome::Failed;
    }
    return q->numRowsAffected() > 0 ? TStoreOutcome::Recorded : TStoreOutcome::UnknownProject;
}

bool TRepositoryStore::Search(const TSearchQuery& query, std::vector<TSearchResult>& results, bool* more)
{
    results.clear();
    *more = false;
    TConnection* connection = Connection();
    if (!connection)
        return false;
    const bool byText = !query.text.empty();
    const bool byCategory = !query.category.empty();
    const TStatement which = byText ? (byCategory ? kSearchTextCategory : kSearchText)
                                    : (byCategory ? kSearchCategory : kSearchAll);
    QSqlQuery* q = connection->Statement(which);
    if (!q)
        return false;
    if (byCategory)
        q->addBindValue(ToQString(query.category));
    if (byText)
        q->addBindValue(ContainsPattern(query.text));
    q->addBindValue(query.limit + 1);
    q->addBindValue(query.offset);
    if (!q->exec()) {
        connection->Fail(*q);
        return false;
    }
    while (q->next()) {
        if (static_cast<int>(results.size()) == query.limit) {
            *more = true;
            break;
        }
        TSearchResult r;
        r.uin = Utf8(q->value(0));
        r.title = Utf8(q->value(1));
        r.category = Utf8(q->value(2));
        r.comments = Utf8(q->value(3));
        r.url = Utf8(q->value(4));
        r.picsFinished = q->value(5).toInt();
        r.rating = q->value(6).toInt();
        r.contributedMs = q->value(7).toLongLong();
        results.push_back(std::move(r));
    }
    // a statement left open would hold SQLite's log from being folded back
    q->finish();
    return true;
}

bool TRepositoryStore::Description(const std::string& uin, std::string& optionLines, QByteArray& thumbnail, bool* found)
{
    *found = false;
    TConnection* connection = Connection();
    QSqlQuery* q = connection ? connection->Statement(kDescription) : nullptr;
    if (!q)
        return false;
    q->addBindValue(ToQString(uin));
    if (!q->exec()) {
        connection->Fail(*q);
        return false;
    }
    if (q->next()) {
        *found = true;
        optionLines = q->value(0).toString().toLatin1().toStdString();
        thumbnail = q->value(1).toByteArray();
    }
    q->finish();
    return true;
}

bool TRepositoryStore::Thumbnail(const std::string& uin, QByteArray& thumbnail, bool* found)
{
    *found = false;
    TConnection* connection = Connection();
    QSqlQuery* q = connection ? connection->Statement(kThumbnail) : nullptr;
    if (!q)
        return false;
    q->addBindValue(ToQString(uin));
    if (!q->exec()) {
        connection->Fail(*q);
        return false;
    }
    if (q->next()) {
        *found = true;
        thumbnail = q->value(0).toByteArray();
    }
    q->finish();
    return true;
}

int TRepositoryStore::ProjectCount()
{
    TConnection* connection = Connection();
    QSqlQuery* q = connection ? connection->Statement(kCount) : nullptr;
    if (!q || !q->exec())
        return -1;
    const int count = q->next() ? q->value(0).toInt() : -1;
    q->finish();
    return count;
}

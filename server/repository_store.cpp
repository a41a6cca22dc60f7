#include "repository_store.h"

#include "server_log.h"
#include "base/text_convert.h"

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
    kSaveDescription,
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
            "UPDATE projects SET title = ?, category = ?, comments = ?, url = ?, pics_finished = ?, contributed_at = ?, "
            "search_text = ? WHERE uin = ? AND contributor = ?");
    case kInsertProject:
        return QStringLiteral(
            "INSERT INTO projects (title, category, comments, url, pics_finished, contributed_at, search_text, uin, "
            "contributor, rating) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (uin) DO NOTHING");
    case kSaveDescription:
        return QStringLiteral(
            "INSERT INTO descriptions (uin, options, thumbnail) VALUES (?, ?, ?) "
            "ON CONFLICT (uin) DO UPDATE SET options = excluded.options, thumbnail = excluded.thumbnail");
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
        return QStringLiteral("SELECT options, thumbnail FROM descriptions WHERE uin = ?");
    case kThumbnail:
        return QStringLiteral("SELECT thumbnail FROM descriptions WHERE uin = ?");
    case kCount:
        return QStringLiteral("SELECT COUNT(*) FROM projects");
    }
    return {};
}

// The schema of each version, for each database. What the search reads stands in
// a table of small rows; the options and the thumbnail, read one project at a
// time, stand apart, so that a search never pages through pictures.
QStringList SchemaStatements(bool postgres)
{
    QStringList statements = {
        QStringLiteral("CREATE TABLE projects ("
                       "uin TEXT PRIMARY KEY, "
                       "title TEXT NOT NULL, "
                       "category TEXT NOT NULL, "
                       "comments TEXT NOT NULL, "
                       "url TEXT NOT NULL, "
                       "pics_finished INTEGER NOT NULL, "
                       "rating INTEGER NOT NULL DEFAULT 0, "
                       "contributed_at BIGINT NOT NULL, "
                       "contributor TEXT NOT NULL, "
                       "search_text TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE descriptions ("
                       "uin TEXT PRIMARY KEY REFERENCES projects (uin), "
                       "options TEXT NOT NULL, "
                       "thumbnail %1 NOT NULL)")
            .arg(postgres ? QStringLiteral("BYTEA") : QStringLiteral("BLOB")),
    };
    if (postgres) {
        // the text is found through a trigram index (made at start when the database allows)
        statements << QStringLiteral("CREATE INDEX projects_by_rating ON projects (rating DESC, contributed_at DESC, uin)")
                   << QStringLiteral(
                          "CREATE INDEX projects_by_category ON projects (category, rating DESC, contributed_at DESC, uin)");
    } else {
        // SQLite tests the text on the index entries in the order of the results, and
        // reads a project's row only for a result
        statements << QStringLiteral(
                          "CREATE INDEX projects_by_rating ON projects (rating DESC, contributed_at DESC, uin, search_text)")
                   << QStringLiteral("CREATE INDEX projects_by_category ON projects "
                                     "(category, rating DESC, contributed_at DESC, uin, search_text)");
    }
    return statements;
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

    bool Begin();
    bool Commit();
    void Rollback();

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
    QSqlQuery setting(db);
    if (a.postgres)
        setting.exec(QStringLiteral("SET client_min_messages = warning"));  // no notices in the log
    else
        setting.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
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

    // PostgreSQL finds texts fast with the pg_trgm extension's index; without the
    // right to make it the search scans, and says so
    if (m_address.postgres) {
        q.exec(QStringLiteral("SAVEPOINT text_index"));
        if (q.exec(QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm"))
            && q.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS projects_text ON projects USING gin (search_text gin_trgm_ops)"))) {
            q.exec(QStringLiteral("RELEASE SAVEPOINT text_index"));
        } else {
            ServerLog(QStringLiteral("searching without a text index (%1)").arg(q.lastError().text()));
            if (!q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT text_index")))
                return failed(q);
        }
    }
    const bool committed = m_address.postgres ? db.commit() : q.exec(QStringLiteral("COMMIT"));
    if (!committed)
        return failed(q);
    return true;
}

bool TRepositoryStore::TConnection::Begin()
{
    return db.transaction();
}

bool TRepositoryStore::TConnection::Commit()
{
    if (db.commit())
        return true;
    ServerLog(QStringLiteral("database error: %1").arg(db.lastError().text()));
    broken = true;
    return false;
}

void TRepositoryStore::TConnection::Rollback()
{
    db.rollback();
}

namespace {

void BindProject(QSqlQuery& q, const TContribution& c, qint64 at)
{
    q.addBindValue(ToQString(c.title));
    q.addBindValue(ToQString(c.category));
    q.addBindValue(ToQString(c.comments));
    q.addBindValue(ToQString(c.url));
    q.addBindValue(c.picsFinished);
    q.addBindValue(at);
    q.addBindValue(SearchText(c));
}

} // namespace

bool TRepositoryStore::SaveDescription(TConnection& connection, const TContribution& c)
{
    QSqlQuery* save = connection.Statement(kSaveDescription);
    if (!save)
        return false;
    save->addBindValue(ToQString(c.uin));
    save->addBindValue(QString::fromLatin1(DescriptionOptionLines(c.options)));
    save->addBindValue(c.thumbnail.isEmpty() ? QByteArray("") : c.thumbnail);
    if (!save->exec()) {
        connection.Fail(*save);
        return false;
    }
    return true;
}

TStoreOutcome TRepositoryStore::Contribute(const TContribution& c, const std::string& contributor, qint64 nowMs)
{
    std::unique_lock lock(m_writeMutex, std::defer_lock);
    if (!m_address.postgres)
        lock.lock();
    TConnection* connection = Connection();
    if (!connection || !connection->Begin())
        return TStoreOutcome::Failed;
    auto failed = [connection] {
        connection->Rollback();
        return TStoreOutcome::Failed;
    };
    TStoreOutcome outcome = TStoreOutcome::OtherContributor;
    // a second round settles a race with another contribution of the same project
    for (int round = 0; round < 2 && outcome == TStoreOutcome::OtherContributor; ++round) {
        QSqlQuery* update = connection->Statement(kUpdateProject);
        if (!update)
            return failed();
        BindProject(*update, c, nowMs);
        update->addBindValue(ToQString(c.uin));
        update->addBindValue(QString::fromStdString(contributor));
        if (!update->exec()) {
            connection->Fail(*update);
            return failed();
        }
        if (update->numRowsAffected() > 0) {
            outcome = TStoreOutcome::Replaced;
            break;
        }
        QSqlQuery* insert = connection->Statement(kInsertProject);
        if (!insert)
            return failed();
        BindProject(*insert, c, nowMs);
        insert->addBindValue(ToQString(c.uin));
        insert->addBindValue(QString::fromStdString(contributor));
        insert->addBindValue(0);
        if (!insert->exec()) {
            connection->Fail(*insert);
            return failed();
        }
        if (insert->numRowsAffected() > 0)
            outcome = TStoreOutcome::Stored;
    }
    if (outcome == TStoreOutcome::OtherContributor) {
        connection->Rollback();
        return outcome;
    }
    if (!SaveDescription(*connection, c))
        return failed();
    return connection->Commit() ? outcome : TStoreOutcome::Failed;
}

bool TRepositoryStore::ContributeMany(const std::vector<TContribution>& contributions, const std::vector<int>& ratings,
                                      const std::string& contributor, qint64 nowMs)
{
    if (ratings.size() != contributions.size())
        return false;
    std::unique_lock lock(m_writeMutex, std::defer_lock);
    if (!m_address.postgres)
        lock.lock();
    TConnection* connection = Connection();
    if (!connection || !connection->Begin())
        return false;
    for (std::size_t i = 0; i < contributions.size(); ++i) {
        const TContribution& c = contributions[i];
        QSqlQuery* insert = connection->Statement(kInsertProject);
        if (!insert) {
            connection->Rollback();
            return false;
        }
        BindProject(*insert, c, nowMs + static_cast<qint64>(i));
        insert->addBindValue(ToQString(c.uin));
        insert->addBindValue(QString::fromStdString(contributor));
        insert->addBindValue(ratings[i]);
        if (!insert->exec()) {
            connection->Fail(*insert);
            connection->Rollback();
            return false;
        }
        if (!SaveDescription(*connection, c)) {
            connection->Rollback();
            return false;
        }
    }
    return connection->Commit();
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

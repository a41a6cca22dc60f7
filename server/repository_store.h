#pragma once

#include "contribution.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Where a store keeps its data: a SQLite file, or a PostgreSQL database named
// by an address of the form postgresql://user:password@host:port/database.
struct TDatabaseAddress {
    bool postgres = false;
    QString sqliteFile;
    QString host;
    int port = 5432;
    QString user;
    QString password;
    QString database;
    QString options;  // connection options of the driver, "name=value;..."
};
// False with a message when the text names neither kind of database.
bool ParseDatabaseAddress(const QString& text, TDatabaseAddress& address, QString* error);

struct TSearchQuery {
    std::string text;      // searched in titles, comments and addresses, letter case ignored
    std::string category;  // empty: every category
    int offset = 0;
    int limit = 10;
};

struct TSearchResult {
    std::string uin;
    std::string title;
    std::string category;
    std::string comments;
    std::string url;
    int picsFinished = 0;
    int rating = 0;
    qint64 contributedMs = 0;  // milliseconds since 1970, UTC
};

enum class TStoreOutcome {
    Stored,
    Replaced,
    Recorded,
    OtherContributor,  // the project was contributed from another address
    UnknownProject,
    Failed,            // the database failed; the reason went to the log
};

// The repository's database through Qt SQL: the projects with their options,
// thumbnails, ratings, times and contributors' addresses. Safe to use from many
// threads at once: each thread talks to the database over a connection of its
// own, with its statements prepared once. The schema is created or upgraded when
// the store opens.
class TRepositoryStore final {
public:
    static constexpr int kSchemaVersion = 1;

    // Opens the database and brings its schema up to date; null with a message
    // when that fails.
    static std::unique_ptr<TRepositoryStore> Open(const TDatabaseAddress& address, QString* error);
    ~TRepositoryStore();
    TRepositoryStore(const TRepositoryStore&) = delete;
    TRepositoryStore& operator=(const TRepositoryStore&) = delete;

    bool IsPostgres() const { return m_address.postgres; }

    // Stores a contribution, or replaces the one of its UIN when it came from the
    // same address; the rating of a replaced project is kept.
    TStoreOutcome Contribute(const TContribution& contribution, const std::string& contributor, qint64 nowMs);
    // Many new projects in one transaction, each with its rating (filling a
    // database in bulk); contribution i is dated nowMs + i.
    bool ContributeMany(const std::vector<TContribution>& contributions, const std::vector<int>& ratings,
                        const std::string& contributor, qint64 nowMs);
    // Raises the project's rating to rating when it was lower.
    TStoreOutcome Rate(const std::string& uin, int rating);
    // Results sorted by rating, then by date, newest first; more tells whether
    // another page follows.
    bool Search(const TSearchQuery& query, std::vector<TSearchResult>& results, bool* more);
    // The option lines and the thumbnail of a project; found is false for an
    // unknown one.
    bool Description(const std::string& uin, std::string& optionLines, QByteArray& thumbnail, bool* found);
    bool Thumbnail(const std::string& uin, QByteArray& thumbnail, bool* found);
    int ProjectCount();

    // Closes the calling thread's connection (threads that end close theirs).
    void ReleaseThreadConnection();

    // One thread's connection with its prepared statements.
    struct TConnection;

private:
    explicit TRepositoryStore(const TDatabaseAddress& address);
    TConnection* Connection();
    bool CreateSchema(QString* error);
    bool SaveDescription(TConnection& connection, const TContribution& contribution);

    TDatabaseAddress m_address;
    const unsigned m_id;
    std::atomic<unsigned> m_connectionSerial{0};
    std::mutex m_writeMutex;  // SQLite takes one writer at a time; waiting here beats its busy sleeps
};

#pragma once

#include "crawl/http_client.h"
#include "web/robots_rules.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <string>

// The hosts that asked the crawl to wait (429 or 503 with "Retry-After"), on the
// scheduler's tick clock. Kept in memory only: a new run asks the server again.
class THostWaits final {
public:
    // A host is held no longer than this, whatever it asked.
    static constexpr std::int64_t kMostSeconds = 600;

    void Hold(const QString& host, std::int64_t seconds, std::uint32_t now);
    // Milliseconds until the host may be asked again; 0 when it may be now.
    std::uint32_t Left(const QString& host, std::uint32_t now) const;
    void Clear() { m_held.clear(); }

private:
    struct THold {
        std::uint32_t since = 0;
        std::uint32_t ms = 0;
    };
    std::map<QString, THold> m_held;
};

// The host of an address as the crawl holds it: lower case, empty when none.
QString HostKey(const QString& address);

// The robots.txt of each scheme, host and port the crawl asks, read once, before
// the first request there, outside the project (no record, no row, no counter).
// An answer other than 200, a file over kMostBytes and one slower than the
// crawl's bounds allow everything.
class TRobotsCache final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRobotsCache)

public:
    enum class TVerdict { Allowed, Refused, Pending };

    static constexpr qint64 kMostBytes = 500 * 1024;
    static constexpr char kRobotName[] = "Fotoloom";

    explicit TRobotsCache(QObject* parent = nullptr);
    ~TRobotsCache() override;

    // The bounds a robots.txt answer is held to, and the time its whole fetch may take.
    void SetLimits(const THttpClient::TLimits& limits, int mostMs);
    // Whether the rules allow the address; Pending while its site's file is being
    // read (fetched now when it was not yet asked for). Addresses that are not of
    // the web are allowed: their fetch fails by itself.
    TVerdict Check(const QString& address);
    // Forgets every file read, and drops the fetches under way.
    void Clear();

signals:
    // A site's file has been read (or given up): addresses waiting for it may go.
    void Known();

private:
    void Fetch(const QString& origin);
    void Finish(const QString& origin, const TRobotsRules& rules);

    std::map<QString, TRobotsRules> m_known;
    std::map<QString, THttpClient*> m_fetching;  // children of the cache
    THttpClient::TLimits m_limits;
    int m_mostMs = 180000;
};

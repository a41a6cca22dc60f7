#include "crawl/polite_crawl.h"

#include "base/text_convert.h"
#include "base/tick_clock.h"

#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// "http://host:80": the site a robots.txt speaks for; empty for an address of no web site.
QString OriginOf(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

} // namespace

void THostWaits::Hold(const QString& host, std::int64_t seconds, std::uint32_t now)
{
    if (host.isEmpty() || seconds <= 0)
        return;
    const auto ms = static_cast<std::uint32_t>(std::min(seconds, kMostSeconds) * 1000);
    // a later answer that asks for less does not shorten a wait already asked for
    if (Left(host, now) < ms)
        m_held[host] = THold{now, ms};
}

std::uint32_t THostWaits::Left(const QString& host, std::uint32_t now) const
{
    const auto it = m_held.find(host);
    if (it == m_held.end())
        return 0;
    const std::uint32_t passed = TicksSince(it->second.since, now);
    return passed >= it->second.ms ? 0 : it->second.ms - passed;
}

QString HostKey(const QString& address)
{
    return QUrl(address, QUrl::TolerantMode).host().toLower();
}

TRobotsCache::TRobotsCache(QObject* parent) : QObject(parent) {}

TRobotsCache::~TRobotsCache()
{
    for (auto& [origin, client] : m_fetching)
        client->disconnect(this);
}

void TRobotsCache::SetLimits(const THttpClient::TLimits& limits, int mostMs)
{
    m_limits = limits;
    m_mostMs = mostMs;
}

void TRobotsCache::Clear()
{
    for (auto& [origin, client] : m_fetching) {
        client->disconnect(this);
        client->deleteLater();
    }
    m_fetching.clear();
    m_known.clear();
}

TRobotsCache::TVerdict TRobotsCache::Check(const QString& address)
{
    const QUrl url(address, QUrl::TolerantMode);
    const QString origin = OriginOf(url);
    if (origin.isEmpty())
        return TVerdict::Allowed;
    if (const auto it = m_known.find(origin); it != m_known.end()) {
        const std::string path = RobotsPathOf(ToStdString(url.toString(QUrl::FullyEncoded)));
        return it->second.Allows(path) ? TVerdict::Allowed : TVerdict::Refused;
    }
    if (!m_fetching.count(origin))
        Fetch(origin);
    return TVerdict::Pending;
}

void TRobotsCache::Fetch(const QString& origin)
{
    // a client of its own (and so a network access of its own): the file is no
    // part of the crawl's transfers, and its fetch ends whatever theirs do
    auto* client = new THttpClient(nullptr, this);
    m_fetching[origin] = client;
    client->SetLimits(m_limits);
    client->SetAddress(origin + QStringLiteral("/robots.txt"));
    const auto giveUp = [this, origin] { Finish(origin, TRobotsRules()); };
    connect(client, &THttpClient::HeaderInfo, this, [](const QString&, qint64 length, bool* go) {
        *go = length <= kMostBytes;
    });
    connect(client, &THttpClient::Progress, this, [client](const THttpClient::TProgress& progress, const QByteArray&) {
        if (progress.bytesRead > kMostBytes)
            client->Abort();
    });
    connect(client, &THttpClient::Done, this, [this, origin](const QString&, qint64, const QByteArray& body) {
        Finish(origin, TRobotsRules::Parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
                                           kRobotName));
    });
    for (auto signal : {&THttpClient::HostUnreachable, &THttpClient::ConnLost, &THttpClient::DoneInterrupted,
                        &THttpClient::Aborted})
        connect(client, signal, this, giveUp);
    connect(client, &THttpClient::HTTPError, this, giveUp);
    connect(client, &THttpClient::RedirectRefused, this, giveUp);
    connect(client, &THttpClient::AnswerRefused, this, giveUp);
    connect(client, &THttpClient::Stalled, this, giveUp);
    // the bounds hold each wait; this holds the whole of a file that trickles
    auto* limit = new QTimer(client);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, client, [client] { client->Abort(); });
    limit->start(m_mostMs);
    client->Start();
}

void TRobotsCache::Finish(const QString& origin, const TRobotsRules& rules)
{
    const auto it = m_fetching.find(origin);
    if (it == m_fetching.end())
        return;
    // this runs inside the client's report: it goes once the report is over
    THttpClient* client = it->second;
    client->disconnect(this);
    client->deleteLater();
    m_fetching.erase(it);
    m_known[origin] = rules;
    emit Known();
}

#include "crawl/http_client.h"

#include "crawl/tls_config.h"

#include <QDirIterator>
#include <QEventLoop>
#include <QMetaMethod>
#include <QHash>
#include <QSet>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

constexpr char kAgent[] = "Mozilla 3.0 compatible";
constexpr int kDirectBufferMost = 1024 * 1024;
constexpr char kAccept[] = "text/html, */*";

QNetworkRequest MakeRequest(const QUrl& url, const QString& referer, QNetworkRequest::RedirectPolicy policy)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", kAgent);
    request.setRawHeader("Accept", kAccept);
    if (!referer.isEmpty())
        request.setRawHeader("Referer", referer.toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy);
    request.setMaximumRedirectsAllowed(THttpClient::kMaxRedirects);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setSslConfiguration(RequestTlsConfiguration());
    // a body of an announced length up to this size is written by Qt's network thread
    // straight into one buffer, rather than handed over piece by piece
    request.setAttribute(QNetworkRequest::MaximumDownloadBufferSizeAttribute, kDirectBufferMost);
    return request;
}

// The value a header has in the last response of a transfer. After a redirect
// Qt 6.4 may keep the redirect's headers and join the final response's to them
// ("49, 4" for Content-Length), so the last of the joined values is the answer's.
QByteArray LastHeaderValue(const QNetworkReply& reply, const char* name, bool joinedByRedirect)
{
    const QByteArray value = reply.rawHeader(name);
    const qsizetype comma = joinedByRedirect ? value.lastIndexOf(", ") : -1;
    return comma < 0 ? value : value.mid(comma + 2);
}

bool IsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsWebScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

constexpr qint64 kCacheSize = 64LL << 20;
constexpr qint64 kReadAhead = 256 * 1024;
// room made at once for an announced body, which may not keep its word
constexpr qint64 kReserveMost = 4 * 1024 * 1024;

// The crawl's HTTP cache. It may answer for pages; picture bodies are not kept in
// it, since the project keeps in its own folder every picture it wants.
//
// It knows the addresses it holds (those on the disk when it opened, and those it
// took since), so that the look-up Qt makes before every request, nearly always for
// an address it never held, costs no look on the disk.
class TPageCache final : public QNetworkDiskCache {
public:
    using QNetworkDiskCache::QNetworkDiskCache;

    void Open(const QString& folder)
    {
        setCacheDirectory(folder);
        QDirIterator it(folder, {QStringLiteral("*.d")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            m_held.insert(fileMetaData(it.next()).url());
    }

    QNetworkCacheMetaData metaData(const QUrl& url) override
    {
        return m_held.contains(url) ? QNetworkDiskCache::metaData(url) : QNetworkCacheMetaData();
    }

    QIODevice* data(const QUrl& url) override { return m_held.contains(url) ? QNetworkDiskCache::data(url) : nullptr; }

    QIODevice* prepare(const QNetworkCacheMetaData& metaData) override
    {
        for (const auto& [name, value] : metaData.rawHeaders())
            if (name.compare("Content-Type", Qt::CaseInsensitive) == 0 && value.toLower().contains("image/jpeg"))
                return nullptr;
        QIODevice* device = QNetworkDiskCache::prepare(metaData);
        if (device)
            m_prepared.insert(device, metaData.url());
        return device;
    }

    void insert(QIODevice* device) override
    {
        if (const auto it = m_prepared.constFind(device); it != m_prepared.cend()) {
            m_held.insert(*it);
            m_prepared.erase(it);
        }
        QNetworkDiskCache::insert(device);
    }

    void updateMetaData(const QNetworkCacheMetaData& metaData) override
    {
        if (m_held.contains(metaData.url()))
            QNetworkDiskCache::updateMetaData(metaData);
    }

    // Qt drops the entry of every answer the cache does not take, a picture's too,
    // and cancels an entry being written this way
    bool remove(const QUrl& url) override
    {
        bool writing = false;
        for (auto it = m_prepared.begin(); it != m_prepared.end();) {
            if (*it == url) {
                it = m_prepared.erase(it);
                writing = true;
            } else {
                ++it;
            }
        }
        if (!m_held.remove(url) && !writing)
            return false;
        return QNetworkDiskCache::remove(url);
    }

    void clear() override
    {
        m_held.clear();
        QNetworkDiskCache::clear();
    }

private:
    QSet<QUrl> m_held;  // never fewer than the cache holds: an address missing here is not held
    QHash<QIODevice*, QUrl> m_prepared;
};

// One network's view of a cache that the networks of its thread share: the
// network owns the view, and the cache outlives every network that uses it.
class TSharedCacheView final : public QAbstractNetworkCache {
public:
    TSharedCacheView(QAbstractNetworkCache& cache, QObject* parent) : QAbstractNetworkCache(parent), m_cache(cache) {}

    QNetworkCacheMetaData metaData(const QUrl& url) override { return m_cache.metaData(url); }
    void updateMetaData(const QNetworkCacheMetaData& metaData) override { m_cache.updateMetaData(metaData); }
    QIODevice* data(const QUrl& url) override { return m_cache.data(url); }
    bool remove(const QUrl& url) override { return m_cache.remove(url); }
    qint64 cacheSize() const override { return m_cache.cacheSize(); }
    QIODevice* prepare(const QNetworkCacheMetaData& metaData) override { return m_cache.prepare(metaData); }
    void insert(QIODevice* device) override { m_cache.insert(device); }
    void clear() override { m_cache.clear(); }

private:
    QAbstractNetworkCache& m_cache;
};

// What an error answer's body may still cost once its status has been reported.
constexpr qint64 kErrorBodyCap = 64 * 1024;
constexpr int kErrorBodyMs = 250;

// An error answer is over for its slot as soon as its status is known. Its reply
// is given a moment to end by itself, so that a short body leaves its connection
// free for the next request (and Qt's own error report of that body comes before
// the reply is dropped); a body that goes on past its bytes or its time is cut and
// its connection closed. What arrives meanwhile is read and thrown away.
void EndErrorAnswer(QNetworkReply* reply)
{
    if (reply->isFinished()) {
        reply->deleteLater();
        return;
    }
    auto* guard = new QTimer(reply);  // the context of the handlers below, and the time limit
    guard->setSingleShot(true);
    auto read = std::make_shared<qint64>(0);
    const auto cut = [reply, guard] {
        delete guard;
        reply->abort();
        reply->deleteLater();
    };
    QObject::connect(guard, &QTimer::timeout, guard, cut);
    QObject::connect(reply, &QNetworkReply::readyRead, guard, [reply, read, cut] {
        *read += reply->readAll().size();
        if (*read > kErrorBodyCap)
            cut();
    });
    QObject::connect(reply, &QNetworkReply::finished, guard, [reply, guard] {
        delete guard;
        reply->deleteLater();
    });
    guard->start(kErrorBodyMs);
}

QString Seconds(int ms)
{
    return (ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'f', 1)) + QStringLiteral(" s");
}

} // namespace

std::unique_ptr<QNetworkAccessManager> THttpClient::MakeNetwork(const QString& cacheFolder)
{
    static const bool systemProxy = [] {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return true;
    }();
    Q_UNUSED(systemProxy);
    auto network = std::make_unique<QNetworkAccessManager>();
    if (!cacheFolder.isEmpty()) {
        auto* cache = new TPageCache(network.get());
        cache->setMaximumCacheSize(kCacheSize);
        cache->Open(cacheFolder);
        network->setCache(cache);
    }
    network->setCookieJar(nullptr);
    return network;
}

std::unique_ptr<QAbstractNetworkCache> THttpClient::MakeCache(const QString& cacheFolder)
{
    if (cacheFolder.isEmpty())
        return nullptr;
    auto cache = std::make_unique<TPageCache>();
    cache->setMaximumCacheSize(kCacheSize);
    cache->Open(cacheFolder);
    return cache;
}

std::unique_ptr<QNetworkAccessManager> THttpClient::MakeSlotNetwork(QAbstractNetworkCache* sharedCache)
{
    auto network = MakeNetwork(QString());
    // a cache works on the thread of the networks that use it, which is the caller's
    if (sharedCache)
        network->setCache(new TSharedCacheView(*sharedCache, network.get()));
    return network;
}

THttpClient::THttpClient(QNetworkAccessManager* network, QObject* parent) : QObject(parent), m_network(network)
{
    if (!m_network) {
        m_ownNetwork = MakeNetwork(QString());
        m_network = m_ownNetwork.get();
    }
    m_watch.setSingleShot(true);
    connect(&m_watch, &QTimer::timeout, this, &THttpClient::OnWatch);
}

THttpClient::~THttpClient()
{
    Drop();
}

void THttpClient::Status(const char* stage)
{
    // the text is made only for someone who reads it
    static const QMetaMethod statusChanged = QMetaMethod::fromSignal(&THttpClient::StatusChanged);
    if (!isSignalConnected(statusChanged))
        return;
    emit StatusChanged(QLatin1String(stage) + QStringLiteral("  ") + CurrentAddress());
}

void THttpClient::Drop()
{
    m_watch.stop();
    m_redirectHeld = false;
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    m_droppedUnanswered = m_droppedUnanswered || !m_headersSeen;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void THttpClient::SetNetwork(QNetworkAccessManager* network)
{
    Drop();
    m_ownNetwork = network ? nullptr : MakeNetwork(QString());
    m_network = network ? network : m_ownNetwork.get();
    m_droppedUnanswered = false;
}

void THttpClient::Start()
{
    Drop();
    m_current = QUrl(m_address, QUrl::TolerantMode);
    m_body.clear();
    m_contentType.clear();
    m_contentLength = 0;
    m_status = 0;
    m_redirects = 0;
    m_redirectPending = false;
    m_headersSeen = false;
    m_receiving = false;
    m_location.clear();
    m_retryAfter.clear();
    m_windowStart = -1;
    m_clock.start();
    if (!m_current.isValid() || !IsWebScheme(m_current) || m_current.host().isEmpty()) {
        // nothing can answer such an address; report it once the caller has returned
        m_reply = nullptr;
        QTimer::singleShot(0, this, [this, token = m_address] {
            if (m_address == token && !m_reply)
                emit HostUnreachable();
        });
        return;
    }
    m_certificateError.clear();
    Send(m_current);
    m_watch.start(m_limits.answerMs);
    Status("Sending Request");
}

void THttpClient::Send(const QUrl& url)
{
    // with a check, the client makes each redirected request itself, once the check agrees
    QNetworkRequest request = MakeRequest(url, m_referer,
                                          m_redirectCheck ? QNetworkRequest::ManualRedirectPolicy
                                                          : QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects - m_redirects);
    QNetworkReply* reply = m_network->get(request);
    // Qt's network thread reads no further ahead of us than this, so that a body
    // costs no more memory than that and an abort reaches the network thread at once
    reply->setReadBufferSize(kReadAhead);
    m_reply = reply;
    m_joinedByRedirect = false;
    connect(reply, &QNetworkReply::metaDataChanged, this, &THttpClient::OnMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &THttpClient::OnReadyRead);
    connect(reply, &QNetworkReply::finished, this, &THttpClient::OnFinished);
    connect(reply, &QNetworkReply::redirected, this, &THttpClient::OnRedirected);
    // a certificate that does not verify ends the handshake; its reason is kept for the report
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError>& errors) {
        if (reply == m_reply && m_certificateError.isEmpty())
            m_certificateError = CertificateErrorText(errors);
    });
}

// Qt follows no redirect from https to http: such a hop is followed here, as a
// new request that goes on counting the redirects. False when it cannot be.
void THttpClient::SendHop(const QUrl& target)
{
    ++m_redirects;
    m_redirectPending = false;
    m_current = target;
    Status("Status redirect");
    Send(target);
    // the answer's time runs on from the first request
    m_watch.start(static_cast<int>(std::max<qint64>(0, m_limits.answerMs - m_clock.elapsed())));
}

bool THttpClient::FollowToHttp()
{
    const QUrl target = m_current.resolved(QUrl(m_location, QUrl::TolerantMode));
    if (!target.isValid() || !IsWebScheme(target) || target.host().isEmpty() || m_redirects >= kMaxRedirects)
        return false;
    SendHop(target);
    return true;
}

void THttpClient::Abort()
{
    if (!m_reply)
        return;
    Drop();
    emit Aborted();
}

void THttpClient::OnRedirected(const QUrl& target)
{
    QNetworkReply* reply = m_reply;
    if (!reply || sender() != reply)
        return;
    // the client follows redirects itself, at most kMaxRedirects of them and
    // only to http or https addresses
    ++m_redirects;
    m_redirectPending = false;
    m_current = target;
    m_joinedByRedirect = true;
    Status("Status redirect");
}

void THttpClient::SetRedirectCheck(TRedirectCheck check, const QString& refusal)
{
    m_redirectCheck = std::move(check);
    m_redirectRefusal = refusal;
}

void THttpClient::RecheckRedirect()
{
    if (m_reply && m_redirectHeld && m_redirectCheck)
        CheckRedirect();
}

// The answer was a redirect and the check has its word on the target before the
// request for it is made; while it holds the redirect, the finished answer stays the
// transfer's, so that the transfer is busy and the answer's time runs on.
void THttpClient::CheckRedirect()
{
    const QUrl target = m_current.resolved(QUrl(m_location, QUrl::TolerantMode));
    TRedirectVerdict verdict = TRedirectVerdict::Refuse;
    if (target.isValid() && IsWebScheme(target) && !target.host().isEmpty() && m_redirects < kMaxRedirects)
        verdict = m_redirectCheck(target);
    if (verdict == TRedirectVerdict::Wait) {
        m_redirectHeld = true;
        m_watch.start(static_cast<int>(std::max<qint64>(0, m_limits.answerMs - m_clock.elapsed())));
        return;
    }
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    m_redirectHeld = false;
    reply->disconnect(this);
    reply->deleteLater();
    if (verdict == TRedirectVerdict::Follow) {
        SendHop(target);
    } else if (m_redirects >= kMaxRedirects) {
        emit RedirectRefused(QString());
    } else if (!target.isValid() || !IsWebScheme(target) || target.host().isEmpty()) {
        emit RedirectRefused(m_location);
    } else {
        emit AnswerRefused(m_redirectRefusal);
    }
}

void THttpClient::OnMetaData()
{
    QNetworkReply* reply = m_reply;
    if (!reply || sender() != reply || m_headersSeen)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    // a refused certificate ends the transfer: what Qt still reports is the redirect before it
    if (!m_certificateError.isEmpty())
        return;
    m_status = status.toInt();
    if (IsRedirect(m_status) && reply->hasRawHeader("Location")) {
        m_location = QString::fromLatin1(LastHeaderValue(*reply, "Location", m_joinedByRedirect));
        m_redirectPending = true;  // the client follows it, or refuses it and ends
        return;
    }
    m_headersSeen = true;
    Status("Response received");
    if (m_status != 200) {
        // the status is all an error answer tells: the transfer ends here
        m_reply = nullptr;
        m_watch.stop();
        m_retryAfter = LastHeaderValue(*reply, "Retry-After", m_joinedByRedirect).trimmed();
        reply->disconnect(this);
        EndErrorAnswer(reply);
        emit HTTPError(m_status);
        return;
    }
    if (HeaderTooLarge(*reply)) {
        Drop();
        emit AnswerRefused(QStringLiteral("Header too large"));
        return;
    }
    m_contentType = QString::fromLatin1(LastHeaderValue(*reply, "Content-Type", m_joinedByRedirect));
    bool lengthOk = false;
    const qint64 length = LastHeaderValue(*reply, "Content-Length", true).trimmed().toLongLong(&lengthOk);
    m_contentLength = lengthOk && length > 0 ? length : 0;
    if (m_contentLength > 0)
        m_body.reserve(std::min<qint64>(m_contentLength, kReserveMost));
    bool continueDownload = true;
    emit HeaderInfo(m_contentType, m_contentLength, &continueDownload);
    if (m_reply != reply)
        return;  // the handler ended the transfer itself
    if (!continueDownload) {
        Drop();
        emit DoneInterrupted();
    }
}

THttpClient::TProgress THttpClient::MakeProgress() const
{
    TProgress p;
    p.dataSize = m_contentLength;
    p.bytesRead = m_body.size();
    p.elapsedTime = static_cast<int>(m_clock.elapsed() / 1000);
    const double kb = p.bytesRead / 1024.0;
    p.transferRate = static_cast<float>(p.elapsedTime > 0 ? kb / p.elapsedTime : kb);
    if (p.dataSize > 0) {
        p.percentsDone = static_cast<int>(std::lround(p.bytesRead * 100.0 / p.dataSize));
        if (p.transferRate > 0)
            p.estimatedTimeLeft = static_cast<int>(std::max(0.0, (p.dataSize - p.bytesRead) / 1024.0 / p.transferRate));
    }
    return p;
}

void THttpClient::OnReadyRead()
{
    QNetworkReply* reply = m_reply;
    if (!reply || sender() != reply)
        return;
    if (!m_headersSeen)
        OnMetaData();
    if (m_reply != reply || m_status != 200)
        return;
    const QByteArray piece = reply->readAll();
    if (piece.isEmpty())
        return;
    if (!m_receiving) {
        m_receiving = true;
        Status("Receiving response");
    }
    if (m_windowStart < 0) {
        // the body has begun: from now on each window must bring enough of it
        m_windowStart = m_body.size();
        m_watch.start(m_limits.windowMs);
    }
    Deliver(reply, piece);
}

// The body reaches the handlers in blocks of at most 4 KiB, whatever the pieces the
// network hands over, so that a test on the first bytes sees them before the rest.
bool THttpClient::Deliver(QNetworkReply* reply, const QByteArray& piece)
{
    for (qsizetype at = 0; at < piece.size(); at += kBlockSize) {
        m_body.append(piece.constData() + at, std::min<qsizetype>(kBlockSize, piece.size() - at));
        emit Progress(MakeProgress(), m_body);
        if (m_reply != reply)
            return false;  // a handler ended the transfer
    }
    return true;
}

void THttpClient::OnFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply || sender() != reply)
        return;
    if (!m_headersSeen)
        OnMetaData();
    if (m_reply != reply)
        return;  // ended while its headers were handled
    const QNetworkReply::NetworkError error = reply->error();
    m_watch.stop();
    if (!m_headersSeen && m_redirectPending && m_redirectCheck && m_certificateError.isEmpty()) {
        CheckRedirect();
        return;
    }
    if (!m_headersSeen) {
        m_reply = nullptr;
        reply->disconnect(this);
        reply->deleteLater();
        if (error == QNetworkReply::InsecureRedirectError && FollowToHttp())
            return;
        if (error == QNetworkReply::SslHandshakeFailedError && m_certificateError.isEmpty())
            m_certificateError = CertificateErrorOfHandshake(reply->errorString());
        if (!m_certificateError.isEmpty())
            emit AnswerRefused(m_certificateError);
        else if (error == QNetworkReply::TooManyRedirectsError)
            emit RedirectRefused(QString());
        else if (m_redirectPending || error == QNetworkReply::InsecureRedirectError)
            emit RedirectRefused(m_location);
        else
            emit HostUnreachable();
        return;
    }
    const QByteArray rest = reply->readAll();
    if (!rest.isEmpty() && !Deliver(reply, rest))
        return;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    if (error != QNetworkReply::NoError || (m_contentLength > 0 && m_body.size() < m_contentLength)) {
        emit ConnLost();
        return;
    }
    Status("Request complete");
    emit Done(m_contentType, m_body.size(), m_body);
}

// The header block Qt handed over: none at all when Qt dropped one beyond its own
// bounds, which no answer that serves a page or a picture lacks.
bool THttpClient::HeaderTooLarge(const QNetworkReply& reply) const
{
    const QList<QNetworkReply::RawHeaderPair>& fields = reply.rawHeaderPairs();
    if (fields.isEmpty())
        return true;
    qint64 bytes = 0;
    for (const auto& [name, value] : fields)
        bytes += name.size() + value.size() + 4;  // ": " and the line's end
    return bytes > m_limits.maxHeaderBytes;
}

void THttpClient::EndStalled(const QString& reason)
{
    Drop();
    emit Stalled(reason);
}

void THttpClient::OnWatch()
{
    if (!m_reply)
        return;
    if (m_windowStart < 0) {
        EndStalled((m_headersSeen ? QStringLiteral("No data in ") : QStringLiteral("No answer in ")) +
                   Seconds(m_limits.answerMs));
        return;
    }
    const qint64 brought = m_body.size() - m_windowStart;
    if (brought < m_limits.minWindowBytes) {
        EndStalled(QStringLiteral("Too slow: %1 bytes in %2").arg(brought).arg(Seconds(m_limits.windowMs)));
        return;
    }
    m_windowStart = m_body.size();
    m_watch.start(m_limits.windowMs);
}

THttpClient::TResult THttpClient::Get(const QString& address, int timeoutMs)
{
    TResult result;
    QNetworkReply* reply = m_network->get(MakeRequest(QUrl(address, QUrl::TolerantMode), m_referer,
                                                      QNetworkRequest::NoLessSafeRedirectPolicy));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished()) {
        reply->abort();
        result.error = QStringLiteral("no answer within %1 s").arg(timeoutMs / 1000);
    } else {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        result.contentType = QString::fromLatin1(reply->rawHeader("Content-Type"));
        if (reply->error() != QNetworkReply::NoError)
            result.error = reply->errorString();
    }
    reply->deleteLater();
    return result;
}

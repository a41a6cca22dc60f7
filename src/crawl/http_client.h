#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class QAbstractNetworkCache;
class QNetworkAccessManager;
class QNetworkReply;

// One download slot's HTTP client: a GET of one address at a time over Qt's
// network stack, reported as events on the thread that owns the client (the GUI
// thread). Redirects are followed by the client, between http and https both ways; the user agent, the accepted
// types, the HTTP cache and the proxy are those of a browser of its time.
//
// Every transfer ends with exactly one terminal event: Done, HTTPError,
// HostUnreachable, ConnLost, DoneInterrupted, RedirectRefused, AnswerRefused,
// Stalled or Aborted.
//
// Besides the crawl's own time-out, an answer is held to bounds of its own, so that
// a server that never ends its header or trickles its body does not keep a slot:
// the header must be whole and the body begun within answerMs, the header block may
// not exceed maxHeaderBytes, and a body must bring minWindowBytes in every window of
// windowMs. (Qt itself drops a header block of more than about 100 lines, or with a
// line over 100 KiB, whole, but only once it has read it to its end; and while a
// header comes faster than Qt reads it, about 1 MB/s, Qt's network thread takes no
// abort, so such a header holds every transfer of its network until the server stops.)
class THttpClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THttpClient)

public:
    // network: the network access of the client's slot (its connections and its
    // view of the crawl's HTTP cache), which must outlive the client; none: the
    // client makes one of its own, without a cache.
    explicit THttpClient(QNetworkAccessManager* network = nullptr, QObject* parent = nullptr);
    ~THttpClient() override;

    // Network access as a browser of its time has it: the system's proxy, no
    // cookies, and, with a folder, an HTTP cache there that may answer for pages.
    static std::unique_ptr<QNetworkAccessManager> MakeNetwork(const QString& cacheFolder);
    // The HTTP cache of a folder, to be shared by the networks of one thread.
    static std::unique_ptr<QAbstractNetworkCache> MakeCache(const QString& cacheFolder);
    // A network of its own for one slot (Qt gives each network a thread of its own,
    // so that a server that holds one slot's transfer holds no other), answering
    // from and filling the cache given, when one is.
    static std::unique_ptr<QNetworkAccessManager> MakeSlotNetwork(QAbstractNetworkCache* sharedCache);

    static constexpr int kMaxRedirects = 20;
    static constexpr qsizetype kBlockSize = 4096;

    struct TLimits {
        int answerMs = 30000;               // from the request to the first byte of the body
        qint64 maxHeaderBytes = 64 * 1024;  // the header block: names, values and their line ends
        int windowMs = 30000;               // a body below minWindowBytes in one of these is too slow
        qint64 minWindowBytes = 15 * 1024;  // 512 bytes a second
    };
    void SetLimits(const TLimits& limits) { m_limits = limits; }
    const TLimits& Limits() const { return m_limits; }

    void SetAddress(const QString& address) { m_address = address; }
    const QString& Address() const { return m_address; }
    void SetReferer(const QString& referer) { m_referer = referer; }
    // The address of the transfer now, after the redirects followed so far; the
    // address as given while no redirect has been followed.
    QString CurrentAddress() const { return m_redirects == 0 ? m_address : m_current.toString(QUrl::FullyEncoded); }

    // The network of the transfers from now on (one that outlives the client); a
    // transfer still running is dropped first, without events.
    void SetNetwork(QNetworkAccessManager* network);
    // A transfer was dropped before its header was whole since the network was set:
    // a server may still hold the network's thread (see above), and with it every
    // later transfer of that network.
    bool DroppedUnanswered() const { return m_droppedUnanswered; }

    // Whether a transfer may go on to the target of a redirect, asked before the
    // redirected request is made; Wait holds the redirect until RecheckRedirect.
    enum class TRedirectVerdict { Follow, Refuse, Wait };
    using TRedirectCheck = std::function<TRedirectVerdict(const QUrl& target)>;
    // None: every redirect to http or https is followed. A refused redirect ends the
    // transfer with AnswerRefused(refusal).
    void SetRedirectCheck(TRedirectCheck check, const QString& refusal = QString());
    // A redirect the check held is asked about again.
    void RecheckRedirect();
    bool RedirectHeld() const { return m_reply && m_redirectHeld; }

    // Begins a GET of the address. A transfer still running is dropped first,
    // without events, so that the new one is a transfer of the new address.
    void Start();
    bool Busy() const { return m_reply != nullptr; }
    // The "Retry-After" of the error answer the last transfer ended with; empty when none.
    const QByteArray& RetryAfter() const { return m_retryAfter; }
    // Ends the running transfer: Aborted is reported before this returns, and
    // nothing of that transfer afterwards.
    void Abort();

    struct TProgress {
        qint64 dataSize = 0;    // the announced length, 0 without one
        qint64 bytesRead = 0;
        int elapsedTime = 0;    // whole seconds
        int estimatedTimeLeft = 0;
        int percentsDone = 0;
        float transferRate = 0;  // Kb per second
    };

    // Waits for a whole GET with the event loop running (repository requests).
    struct TResult {
        int status = 0;          // the HTTP status; 0 when no answer came
        QByteArray body;
        QString contentType;
        QString error;           // empty on success
    };
    TResult Get(const QString& address, int timeoutMs = 60000);

signals:
    void StatusChanged(const QString& statusText);
    // The response headers of a 200 answer; clear *continueDownload to refuse the body.
    void HeaderInfo(const QString& contentType, qint64 contentLength, bool* continueDownload);
    void Progress(const THttpClient::TProgress& progress, const QByteArray& received);
    void Done(const QString& contentType, qint64 fileSize, const QByteArray& body);
    void HTTPError(int statusCode);
    void HostUnreachable();
    void ConnLost();
    void DoneInterrupted();
    // A redirect not followed: target is its Location as received, empty when
    // there were too many redirects.
    void RedirectRefused(const QString& target);
    // An answer that breaks a bound no retry mends, or a certificate that does not
    // verify ("Certificate error: " and Qt's reason); reason is short, for the user.
    void AnswerRefused(const QString& reason);
    // No answer, or a body too slow, within its time; another attempt may do better.
    void Stalled(const QString& reason);
    void Aborted();

private:
    void OnMetaData();
    void OnReadyRead();
    void OnFinished();
    void OnRedirected(const QUrl& target);
    void Send(const QUrl& url);
    void CheckRedirect();
    // Makes the next request of a redirect chain by hand.
    void SendHop(const QUrl& target);
    bool FollowToHttp();
    void OnWatch();
    void EndStalled(const QString& reason);
    bool HeaderTooLarge(const QNetworkReply& reply) const;
    bool Deliver(QNetworkReply* reply, const QByteArray& piece);
    void Status(const char* stage);
    void Drop();
    TProgress MakeProgress() const;

    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_reply = nullptr;
    QString m_address;
    QString m_referer;
    QUrl m_current;
    QByteArray m_body;
    QString m_contentType;
    qint64 m_contentLength = 0;
    int m_status = 0;
    int m_redirects = 0;
    bool m_redirectPending = false;
    bool m_headersSeen = false;
    bool m_receiving = false;
    bool m_droppedUnanswered = false;
    bool m_redirectHeld = false;       // the check holds the redirect of the finished m_reply
    bool m_joinedByRedirect = false;   // Qt followed a redirect within m_reply: its headers are joined
    TRedirectCheck m_redirectCheck;
    QString m_redirectRefusal;
    QByteArray m_retryAfter;
    QString m_certificateError;   // "Certificate error: ..." of the transfer's handshake; "" none
    QString m_location;           // the Location of the redirect being followed or refused
    qint64 m_windowStart = -1;    // body bytes when the running window began; -1: no body yet
    TLimits m_limits;
    QTimer m_watch;               // the answer's time, then each window of its body
    QElapsedTimer m_clock;
};

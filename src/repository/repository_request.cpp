/*
 * Sends one GET or POST to the repository and waits for it in a local event loop, bounded by a
 * timeout and a size limit. Each request uses its own QNetworkAccessManager, with no stored
 * cookies, no cache, no HTTP/2 and at most five redirects. The body is taken as it arrives and the
 * transfer is aborted when the announced or received size passes the limit. RepositoryExchange
 * removes the reply file, sends the request and writes the file only from a completed transfer.
 */
#include "repository/repository_request.h"

#include "description/description.h"
#include "settings/app_settings.h"
#include "base/text_convert.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kDefaultTimeoutMs = 60000;
// Shared by every request; SetRepositoryTimeout sets it, and a value of 0 or below restores 60000.
int g_timeoutMs = kDefaultTimeoutMs;

} // namespace

void SetRepositoryTimeout(int ms)
{
    g_timeoutMs = ms > 0 ? ms : kDefaultTimeoutMs;
}

TRepositoryReply SendRepositoryRequest(TRepositoryMethod method, const QString& address, const QByteArray& body,
                                       qint64 maxReplyBytes)
{
    TRepositoryReply result;
    // the network stack would also read file: and data: addresses; a repository is on the web
    if (!IsWebAddress(ToStdString(address))) {
        result.error = QStringLiteral("not an http or https address");
        return result;
    }
    QNetworkAccessManager manager;
    manager.setCookieJar(nullptr);
    QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
    request.setRawHeader("User-Agent", "Fotoloom");
    // Redirects are followed except from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Cookies are neither sent from nor saved into any jar.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    QNetworkReply* reply = nullptr;
    if (method == TRepositoryMethod::Post) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = manager.post(request, body);
    } else {
        reply = manager.get(request);
    }

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool tooLong = false;
    bool timedOut = false;
    // The flag is set before the abort, because aborting ends the reply and quits the loop, and
    // the code after the loop must know why.
    auto overBound = [&] {
        tooLong = true;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        bool ok = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        // An announced length above the bound aborts before any body is read.
        if (ok && length > maxReplyBytes && !reply->isFinished())
            overBound();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (tooLong)
            return;
        // One byte more than fits is read, so an overlong body shows without reading all of it:
        // with a bound of 1000 and 990 held, up to 11 bytes are read, and 1001 aborts.
        const qint64 room = maxReplyBytes - result.body.size();
        result.body.append(reply->read(room + 1));
        if (result.body.size() > maxReplyBytes)
            overBound();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
        loop.quit();
    });
    timer.start(g_timeoutMs);
    // A reply already finished would not emit finished again, so the loop runs only for one still
    // pending.
    if (!reply->isFinished())
        loop.exec();
    timer.stop();

    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!tooLong && !timedOut) {
        // Data still buffered after the last readyRead is taken here, under the same bound.
        const qint64 room = maxReplyBytes - result.body.size();
        result.body.append(reply->read(room + 1));
        tooLong = result.body.size() > maxReplyBytes;
    }
    bool lengthOk = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthOk);
    // Timeout wins over size, size over network errors; a network error with a status other than
    // 200 reports that status when one came, such as "HTTP Error: 404".
    if (timedOut)
        result.error = QStringLiteral("no answer within %1 s").arg(g_timeoutMs / 1000.0);
    else if (tooLong)
        result.error = QStringLiteral("the answer is longer than %1 bytes").arg(maxReplyBytes);
    else if (reply->error() != QNetworkReply::NoError && result.status != 200)
        result.error = result.status > 0 ? QStringLiteral("HTTP Error: %1").arg(result.status) : reply->errorString();
    else if (reply->error() != QNetworkReply::NoError)
        result.error = reply->errorString();
    else if (result.status != 200)
        result.error = QStringLiteral("HTTP Error: %1").arg(result.status);
    else if (lengthOk && result.body.size() != length)
        result.error = QStringLiteral("the answer was cut off");  // Qt may call a short body complete
    result.completed = result.error.isEmpty();
    // A failed transfer returns no partial body.
    if (!result.completed)
        result.body.clear();
    // The handlers refer to this function's locals, so they are cut off before the reply is
    // deleted.
    reply->disconnect(&loop);
    delete reply;
    return result;
}

QString ReplyFilePath()
{
    return DataFolder() + QStringLiteral("httptest.dat");
}

void SaveReply(const QByteArray& body)
{
    QSaveFile file(ReplyFilePath());
    // Without commit the temporary file is discarded, so a short write leaves the reply file
    // absent after RepositoryExchange's removal.
    if (file.open(QIODevice::WriteOnly) && file.write(body) == body.size())
        file.commit();
}

TRepositoryReply RepositoryExchange(TRepositoryMethod method, const QString& address, const QByteArray& body)
{
    // Removed first, so a failed request leaves no earlier reply to be read.
    QFile::remove(ReplyFilePath());
    TRepositoryReply reply = SendRepositoryRequest(method, address, body, kMaxReplyBytes);
    if (reply.completed)
        SaveReply(reply.body);
    return reply;
}

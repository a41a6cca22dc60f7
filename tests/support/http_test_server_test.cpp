/*
 * Checks the scripted HTTP server at two levels: a blocking raw socket sees the exact bytes each
 * body shape puts on the wire, and Qt's QNetworkAccessManager shows what a real client makes of
 * them. TRawClient runs on the test's thread and blocks it, which works only because the server
 * serves from its own thread. Fetch instead runs the caller's event loop through
 * THttpTestServer::WaitUntil until the reply finishes. The remaining tests cover routing and the
 * request log, redirects, server-wide latency and throttle defaults, byte counts of aborted and
 * endless bodies, stalls ended by destroying the server, UnusedPort, restarting on a port, and
 * Stop.
 */
#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Twenty bytes. Many expected wires depend on that size: "Content-Length: 20", the 8+8+4 split of
// kChunked8, and the cut-offs at 7 and 10.
const QByteArray kBody = "0123456789abcdefghij";

// A plain socket, for what a client library would hide: framing, lengths, the exact
// bytes. It blocks the test's thread, which the server must not need.
class TRawClient final {
public:
    // Connects blocking for up to 5 s and only records the result, so the test itself can ASSERT
    // on Connected() and stop cleanly.
    explicit TRawClient(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_connected = m_socket.waitForConnected(5000);
    }

    bool Connected() const { return m_connected; }

    // Blocks until the bytes are handed to the system or 5 s pass. Each test starts its clock
    // before sending, so the measured time includes this.
    void Send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(5000);
    }

    // Reads until n bytes have come, the server closed, or the time ran out.
    QByteArray Read(qsizetype n, int timeoutMs = 5000)
    {
        // Bytes beyond n stay in m_buffer for the next Read. Reading a keep-alive or pipelined
        // stream in sized pieces therefore loses nothing: with 15 bytes in and Read(10), 5 remain
        // for the next call.
        QElapsedTimer clock;
        clock.start();
        while (m_buffer.size() < n && clock.elapsed() < timeoutMs) {
            m_buffer += m_socket.readAll();
            // The remaining time is clamped to at least 1 ms because Qt treats a negative
            // waitForReadyRead timeout as "wait forever" and 0 as "don't wait". A false return
            // (time-out or close) ends the loop.
            if (m_buffer.size() >= n ||
                !m_socket.waitForReadyRead(static_cast<int>(std::max<qint64>(timeoutMs - clock.elapsed(), 1))))
                break;
        }
        // Collects whatever came with the last wait or after the loop broke, so a close that
        // arrives together with the final bytes still yields them.
        m_buffer += m_socket.readAll();
        const QByteArray out = m_buffer.left(n);
        m_buffer.remove(0, out.size());
        return out;
    }

    // abort() drops the connection at once without flushing, as a client that simply goes away.
    // The server's tests then watch ConnectionsOpen fall to 0.
    void Close() { m_socket.abort(); }

    // Reads until the server closes; false when it did not within the time.
    bool ReadToClose(QByteArray& out, int timeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        // Bytes are left in the socket while waiting and taken in one readAll afterwards.
        // waitForReadyRead also returns when the peer closes, which moves the state out of
        // ConnectedState and ends the loop.
        while (m_socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs)
            m_socket.waitForReadyRead(static_cast<int>(std::max<qint64>(timeoutMs - clock.elapsed(), 1)));
        // Anything a previous Read left over in m_buffer comes first, keeping the stream in order.
        out = m_buffer + m_socket.readAll();
        m_buffer.clear();
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
    bool m_connected = false;
};

// A minimal HTTP/1.1 request. extra must be complete header lines, each ending in "\r\n". The
// final "\r\n" ends the header block.
QByteArray Get(const QByteArray& target, const QByteArray& extra = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// What one Fetch saw. finished is false when the time ran out, and status stays 0 when no HTTP
// status line ever arrived.
struct TFetched {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    qint64 contentLength = -1;  // as announced; -1 when none
    QUrl url;
    qint64 ms = 0;
    bool finished = false;
};

// One GET the way the product's client makes it, the event loop running until it ends.
TFetched Fetch(QNetworkAccessManager& nam, const QString& url, int timeoutMs = 10000,
               const std::function<void(QNetworkRequest&)>& setUp = {})
{
    // setUp may add headers or limits to the request before it is sent.
    QNetworkRequest request{QUrl(url)};
    if (setUp)
        setUp(request);
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    TFetched out;
    // Appending on each readyRead keeps the body even when the reply reports an error later. The
    // readAll after finishing collects what came with the last signal.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] { out.body += reply->readAll(); });
    // WaitUntil runs this thread's event loop, which the manager needs to make progress. Without
    // it the reply would never finish here.
    out.finished = THttpTestServer::WaitUntil([&] { return reply->isFinished(); }, timeoutMs);
    out.ms = clock.elapsed();
    out.body += reply->readAll();
    out.error = reply->error();
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An invalid variant means the answer announced no Content-Length, recorded as -1. The
    // CutShort checks compare this announced length with the bytes actually received.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    out.contentLength = length.isValid() ? length.toLongLong() : -1;
    out.url = reply->url();
    return out;
}

// kBody as text/plain in the given shape. Head() reproduces exactly the status line and headers
// this response is expected to produce.
THttpTestResponse Plain(THttpBodyShape shape = THttpBodyShape::Length)
{
    THttpTestResponse response = THttpTestResponse::Content("text/plain", kBody);
    response.shape = shape;
    return response;
}

// Takes the response by value, applies the change and returns it, so a table entry can adjust
// fields inside one expression.
THttpTestResponse With(THttpTestResponse response, const std::function<void(THttpTestResponse&)>& change)
{
    change(response);
    return response;
}

// The status line and headers of Plain() with the framing headers given.
QByteArray Head(const QByteArray& framing)
{
    // framing may hold several header lines joined by "\r\n", as in "Content-Length:
    // 20\r\nConnection: close". The result ends with the blank line, so the body follows directly.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + framing + "\r\n\r\n";
}

// Fills size bytes with lowercase letters computed from each index alone, so the same size always
// gives the same bytes. Tests can then rebuild the expected body by calling it again.
QByteArray Pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

// ---- what goes on the wire, seen through a plain socket ----

struct TWireCase {
    const char* name;
    THttpTestResponse response;
    QByteArray request;  // for /x
    QByteArray wire;     // exactly what the client receives for it
    qint64 bodyBytes;    // body bytes the server counts as written for it
    bool keepsAlive;     // the connection takes a second request; else the server closes it
    int minMs = 0;       // the exchange takes at least this long
};

// Lets gtest name a failing case by its name instead of dumping the whole struct.
void PrintTo(const TWireCase& c, std::ostream* os)
{
    *os << c.name;
}

class WireShapes : public ::testing::TestWithParam<TWireCase> {};

// One server and one raw connection per case. The byte counters are then checked against the exact
// number of rounds sent.
TEST_P(WireShapes, SendExactlyTheirBytesAndCountWhatWasWritten)
{
    const TWireCase& c = GetParam();
    THttpTestServer server;
    server.SetRoute("/x", c.response);
    TRawClient client(server.Port());
    ASSERT_TRUE(client.Connected());
    // A keep-alive case sends a second request on the same connection. ConnectionsAccepted staying
    // 1 then proves the connection was reused.
    const int rounds = c.keepsAlive ? 2 : 1;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        client.Send(c.request);
        if (c.keepsAlive) {
            // Read stops at exactly the wire size. Waiting for a close here would only run into
            // the time-out, since the server keeps the connection open.
            EXPECT_EQ(client.Read(c.wire.size()), c.wire) << "round " << round;
        } else {
            QByteArray got;
            EXPECT_TRUE(client.ReadToClose(got));
            EXPECT_EQ(got, c.wire);
        }
        EXPECT_GE(clock.elapsed(), c.minMs) << "round " << round;
    }
    // The server counts a write when its socket takes the bytes, on its own thread, so the counter
    // may trail what the client has already read. The test waits before comparing exactly.
    EXPECT_TRUE(THttpTestServer::WaitUntil([&] { return server.WireBytesWritten() >= rounds * c.wire.size(); }));
    EXPECT_EQ(server.WireBytesWritten(), rounds * c.wire.size());
    EXPECT_EQ(server.BodyBytesWritten("/x"), rounds * c.bodyBytes);
    EXPECT_EQ(server.BodyBytesWritten(), rounds * c.bodyBytes);
    EXPECT_EQ(server.RequestCount("/x"), rounds);
    EXPECT_EQ(server.ConnectionsAccepted(), 1);
}

// kBody in chunks of 8: two 8-byte chunks, one of 4 (sizes in hex), then the zero-size last chunk
// and the empty trailer line.
const QByteArray kChunked8 = "8\r\n01234567\r\n8\r\n89abcdef\r\n4\r\nghij\r\n0\r\n\r\n";

// Each wire is Head() with the shape's framing plus the body bytes that shape sends.
// LengthTooLarge and LengthTooSmall both send all 20 body bytes under a false length, CutOff
// counts only the 7 it sent, and Raw counts 0 body bytes because its bytes are wire bytes only.
// HTTP/1.0 closes unless it asks for Keep-Alive. Each minMs stays a little under the delay the
// case scripts, e.g. 190 for a latency of 200.
INSTANTIATE_TEST_SUITE_P(
    HttpTestServer, WireShapes,
    ::testing::Values(
        TWireCase{"Length", Plain(), Get("/x"), Head("Content-Length: 20") + kBody, 20, true},
        TWireCase{"StatusReasonAndHeaders",
                  With(Plain(),
                       [](auto& r) {
                           // The given reason replaces the usual phrase. X-Test appears before
                           // Content-Length because scripted headers go out ahead of the framing
                           // headers the shape adds.
                           r.status = 503;
                           r.reason = "Busy Now";
                           r.AddHeader("X-Test", "1");
                       }),
                  Get("/x"), "HTTP/1.1 503 Busy Now\r\nContent-Type: text/plain\r\nX-Test: 1\r\nContent-Length: 20\r\n\r\n" + kBody,
                  20, true},
        TWireCase{"Chunked", With(Plain(THttpBodyShape::Chunked), [](auto& r) { r.chunkSize = 8; }), Get("/x"),
                  Head("Transfer-Encoding: chunked") + kChunked8, 20, true},
        TWireCase{"ChunkedDripped",
                  With(Plain(THttpBodyShape::Chunked),
                       [](auto& r) {
                           // Dripping applies to body bytes, not to the chunk framing. 20 bytes at
                           // 3 per drip make 7 drips, the first at once and six more 10 ms apart:
                           // at least 60 ms.
                           r.chunkSize = 8;
                           r.dripBytes = 3;
                           r.dripIntervalMs = 10;
                       }),
                  Get("/x"), Head("Transfer-Encoding: chunked") + kChunked8, 20, true, 60},
        TWireCase{"Dripped",
                  With(Plain(),
                       [](auto& r) {
                           // 20 bytes at 6 per drip make 4 drips (6, 6, 6, 2), with three 40 ms
                           // intervals between them: at least 120 ms. The throttled case's 85-byte
                           // response at 400 bytes a second would take about 212 ms, checked as at
                           // least 150.
                           r.dripBytes = 6;
                           r.dripIntervalMs = 40;
                       }),
                  Get("/x"), Head("Content-Length: 20") + kBody, 20, true, 120},
        TWireCase{"Throttled", With(Plain(), [](auto& r) { r.throttleBytesPerSecond = 400; }), Get("/x"),
                  Head("Content-Length: 20") + kBody, 20, true, 150},
        TWireCase{"Delayed", With(Plain(), [](auto& r) { r.latencyMs = 200; }), Get("/x"),
                  Head("Content-Length: 20") + kBody, 20, true, 190},
        TWireCase{"Http10KeepAlive", Plain(), "GET /x HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
                  Head("Content-Length: 20") + kBody, 20, true},
        TWireCase{"NoLength", Plain(THttpBodyShape::NoLength), Get("/x"), Head("Connection: close") + kBody, 20, false},
        TWireCase{"Repeated", With(Plain(), [](auto& r) { r.repeat = 3; }), Get("/x"),
                  Head("Content-Length: 60") + kBody + kBody + kBody, 60, true},
        TWireCase{"NoLengthRepeated", With(Plain(THttpBodyShape::NoLength), [](auto& r) { r.repeat = 2; }), Get("/x"),
                  Head("Connection: close") + kBody + kBody, 40, false},
        TWireCase{"LengthTooLarge", With(Plain(THttpBodyShape::LengthTooLarge), [](auto& r) { r.claimedLength = 50; }),
                  Get("/x"), Head("Content-Length: 50") + kBody, 20, false},
        TWireCase{"LengthTooSmall", With(Plain(THttpBodyShape::LengthTooSmall), [](auto& r) { r.claimedLength = 5; }),
                  Get("/x"), Head("Content-Length: 5") + kBody, 20, false},
        TWireCase{"CutOff", With(Plain(THttpBodyShape::CutOff), [](auto& r) { r.sendBytes = 7; }), Get("/x"),
                  Head("Content-Length: 20") + "0123456", 7, false},
        TWireCase{"StallBeforeHeadersForAWhile",
                  With(Plain(THttpBodyShape::StallBeforeHeaders), [](auto& r) { r.stallMs = 300; }), Get("/x"), "", 0,
                  false, 290},
        TWireCase{"StallInBodyForAWhile",
                  With(Plain(THttpBodyShape::StallInBody),
                       [](auto& r) {
                           // Seven body bytes of the announced 20, then silence until the server
                           // closes the connection 300 ms later.
                           r.sendBytes = 7;
                           r.stallMs = 300;
                       }),
                  Get("/x"), Head("Content-Length: 20") + "0123456", 7, false, 290},
        TWireCase{"ServerCloses", With(Plain(), [](auto& r) { r.closeConnection = true; }), Get("/x"),
                  Head("Content-Length: 20\r\nConnection: close") + kBody, 20, false},
        TWireCase{"ClientAsksToClose", Plain(), Get("/x", "Connection: close\r\n"),
                  Head("Content-Length: 20\r\nConnection: close") + kBody, 20, false},
        TWireCase{"Http10", Plain(), "GET /x HTTP/1.0\r\n\r\n", Head("Content-Length: 20\r\nConnection: close") + kBody,
                  20, false},
        TWireCase{"Raw", With(Plain(THttpBodyShape::Raw), [](auto& r) { r.body = "HTTP/1.0 200 OK\r\n\r\nraw"; }),
                  Get("/x"), "HTTP/1.0 200 OK\r\n\r\nraw", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An endless raw answer given a time ends by itself: the server closes its connection
// then, whatever the client does.
TEST(HttpTestServer, AnEndlessRawAnswerWithATimeClosesWhenItIsUp)
{
    // With rawRepeat set, stallMs limits how long the answer runs. The server must close the
    // connection when that time is up, even though the client keeps reading.
    THttpTestServer server;
    THttpTestResponse endless;
    endless.shape = THttpBodyShape::Raw;
    endless.body = "HTTP/1.1 200 OK\r\nX-Endless: ";
    endless.rawRepeat = QByteArray(1000, 'e');
    endless.dripBytes = 1000;
    endless.dripIntervalMs = 10;
    endless.stallMs = 300;
    server.SetRoute("/x", endless);
    TRawClient client(server.Port());
    ASSERT_TRUE(client.Connected());
    QElapsedTimer clock;
    clock.start();
    client.Send(Get("/x"));
    QByteArray got;
    EXPECT_TRUE(client.ReadToClose(got));
    EXPECT_GE(clock.elapsed(), 290);
    // At 1000 bytes every 10 ms over 300 ms, at least two whole repeats arrive before the close.
    EXPECT_TRUE(got.startsWith(endless.body + endless.rawRepeat + endless.rawRepeat));
    // Every byte after the scripted prefix must be an 'e'. The count adds the prefix's own 'e's to
    // everything after the prefix, so it matches only if nothing else was sent.
    EXPECT_EQ(got.count('e'), got.size() - endless.body.size() + endless.body.count('e')) << "nothing but the line";
    EXPECT_TRUE(THttpTestServer::WaitUntil([&] { return server.ConnectionsOpen() == 0; }));
}

TEST(HttpTestServer, AnswersPipelinedRequestsInTheirOrderOnOneConnection)
{
    THttpTestServer server;
    // /slow is delayed by 150 ms, yet its answer must still come first. The later answers wait in
    // order behind it.
    server.SetRoute("/slow", With(THttpTestResponse::Content("text/plain", "first"), [](auto& r) { r.latencyMs = 150; }));
    server.SetRoute("/b", THttpTestResponse::Content("text/plain", "second"));
    server.SetRoute("/c", With(THttpTestResponse::Content("text/plain", "third"), [](auto& r) {
                        r.shape = THttpBodyShape::Chunked;
                        r.chunkSize = 2;
                    }));
    TRawClient client(server.Port());
    ASSERT_TRUE(client.Connected());
    // All four requests go out in one write. The last one asks to close, so ReadToClose can end on
    // the server's close.
    client.Send(Get("/slow") + Get("/b") + Get("/c") + Get("/b", "Connection: close\r\n"));
    QByteArray got;
    EXPECT_TRUE(client.ReadToClose(got));
    // "third" in chunks of 2 gives "th", "ir" and "d", followed by the last chunk.
    EXPECT_EQ(got, Head("Content-Length: 5") + "first" + Head("Content-Length: 6") + "second" +
                       Head("Transfer-Encoding: chunked") + "2\r\nth\r\n2\r\nir\r\n1\r\nd\r\n0\r\n\r\n" +
                       Head("Content-Length: 6\r\nConnection: close") + "second");
    const QList<THttpTestRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4);
    const char* const targets[] = {"/slow", "/b", "/c", "/b"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(requests[i].target, targets[i]);
        EXPECT_EQ(requests[i].connection, 1);
    }
    EXPECT_EQ(server.ConnectionsAccepted(), 1);
    EXPECT_TRUE(THttpTestServer::WaitUntil([&] { return server.ConnectionsOpen() == 0; }));
}

// ---- what the product's client makes of each shape ----

enum class TEnding {
    Complete,  // the body ends where the framing says
    Closed,    // the server closes the connection after a complete answer
    CutShort,  // the server closes before the announced end, or before any answer
};

// The expected outcome of one scripted shape as Qt's client reports it. status is 0 where no
// answer came at all, and ending decides how strictly error and request count are checked.
struct TClientCase {
    const char* name;
    THttpTestResponse response;
    QNetworkReply::NetworkError error;
    int status;
    QByteArray body;
    TEnding ending = TEnding::Complete;
    int minMs = 0;
};

void PrintTo(const TClientCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClientOutcomes : public ::testing::TestWithParam<TClientCase> {};

TEST_P(ClientOutcomes, AreWhatTheShapeMeans)
{
    const TClientCase& c = GetParam();
    THttpTestServer server;
    server.SetRoute("/x", c.response);
    QNetworkAccessManager nam;
    const TFetched got = Fetch(nam, server.Url("/x"));
    ASSERT_TRUE(got.finished);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body.size(), c.body.size());
    EXPECT_TRUE(got.body == c.body);
    EXPECT_GE(got.ms, c.minMs);
    // Only a complete answer allows an exact error and exactly one request.
    if (c.ending == TEnding::Complete) {
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(server.RequestCount("/x"), 1);
        return;
    }
    // Qt's client sometimes sends a request again when a connection closes, and sometimes
    // calls a body that stops short of its Content-Length complete: only the length tells.
    EXPECT_GE(server.RequestCount("/x"), 1);
    EXPECT_LE(server.RequestCount("/x"), 3);
    // A cut-short body after a status line may be reported as NoError. The announced
    // Content-Length being larger than the body received is what proves it stopped short.
    if (c.ending == TEnding::CutShort && c.status != 0) {
        EXPECT_TRUE(got.error == c.error || got.error == QNetworkReply::NoError) << got.error;
        EXPECT_GT(got.contentLength, got.body.size());
    } else {
        // Closed cases, and a stall before any header (status 0), must report exactly the scripted
        // error.
        EXPECT_EQ(got.error, c.error);
    }
}

// Well over the 64 KiB the server queues ahead of the socket, so the body has to go out in many
// refills of that queue.
const QByteArray kLarge = Pattern(3 * 1024 * 1024 + 17);
const QByteArray kHundred = Pattern(100);

// LengthTooSmall claims 5, so the client keeps only "01234" and the server then closes.
// LengthTooLarge keeps its default claim of body + 100 = 120, of which 20 arrive. Error statuses
// still deliver their bodies, and the matching error codes are checked.
INSTANTIATE_TEST_SUITE_P(
    HttpTestServer, ClientOutcomes,
    ::testing::Values(
        TClientCase{"Length", Plain(), QNetworkReply::NoError, 200, kBody},
        TClientCase{"LargeBody", THttpTestResponse::Content("image/jpeg", kLarge), QNetworkReply::NoError, 200, kLarge},
        TClientCase{"Chunked", With(Plain(THttpBodyShape::Chunked), [](auto& r) { r.chunkSize = 7; }),
                    QNetworkReply::NoError, 200, kBody},
        TClientCase{"LengthTooSmall", With(Plain(THttpBodyShape::LengthTooSmall), [](auto& r) { r.claimedLength = 5; }),
                    QNetworkReply::NoError, 200, "01234", TEnding::Closed},
        TClientCase{"NoLength", Plain(THttpBodyShape::NoLength), QNetworkReply::NoError, 200, kBody, TEnding::Closed},
        TClientCase{"LengthTooLarge", Plain(THttpBodyShape::LengthTooLarge), QNetworkReply::RemoteHostClosedError, 200,
                    kBody, TEnding::CutShort},
        TClientCase{"CutOff", With(Plain(THttpBodyShape::CutOff), [](auto& r) { r.sendBytes = 10; }),
                    QNetworkReply::RemoteHostClosedError, 200, "0123456789", TEnding::CutShort},
        TClientCase{"StallInBodyForAWhile",
                    With(Plain(THttpBodyShape::StallInBody),
                         [](auto& r) {
                             // Ten of the 20 body bytes, then nothing until the server closes the
                             // connection after 100 ms. The case is checked at 90 ms or more.
                             r.sendBytes = 10;
                             r.stallMs = 100;
                         }),
                    QNetworkReply::RemoteHostClosedError, 200, "0123456789", TEnding::CutShort, 90},
        TClientCase{"StallBeforeHeadersForAWhile",
                    With(Plain(THttpBodyShape::StallBeforeHeaders), [](auto& r) { r.stallMs = 100; }),
                    QNetworkReply::RemoteHostClosedError, 0, "", TEnding::CutShort, 90},
        TClientCase{"Dripped",
                    With(THttpTestResponse::Content("text/plain", kHundred),
                         [](auto& r) {
                             // 100 bytes at 10 per drip: ten drips, the first at once and nine 50
                             // ms apart, about 450 ms, checked as at least 400. The throttled
                             // case, 10000 bytes at 20000 bytes a second, takes at least 500 ms,
                             // checked as 450.
                             r.dripBytes = 10;
                             r.dripIntervalMs = 50;
                         }),
                    QNetworkReply::NoError, 200, kHundred, TEnding::Complete, 400},
        TClientCase{"Throttled",
                    With(THttpTestResponse::Content("image/jpeg", Pattern(10000)),
                         [](auto& r) { r.throttleBytesPerSecond = 20000; }),
                    QNetworkReply::NoError, 200, Pattern(10000), TEnding::Complete, 450},
        TClientCase{"ServerError", THttpTestResponse::Status(500, "oops"), QNetworkReply::InternalServerError, 500,
                    "oops"},
        TClientCase{"Unauthorised", THttpTestResponse::Status(401, "who"), QNetworkReply::AuthenticationRequiredError,
                    401, "who"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpTestServer, LogsRequestsAndRoutesByTargetThenPathThenFallback)
{
    THttpTestServer server;
    // The exact target "/page?id=7" wins over the path route. "/page?id=8" has no exact route and
    // falls back to "/page".
    server.SetRoute("/page?id=7", THttpTestResponse::Html("seven"));
    server.SetRoute("/page", THttpTestResponse::Html("page"));
    QNetworkAccessManager nam;
    // Distinct headers on the first request only, so the log can be checked for them with any
    // letter case, and for their absence on the second request.
    const auto asTheProductAsks = [](QNetworkRequest& request) {
        request.setHeader(QNetworkRequest::UserAgentHeader, "Mozilla 3.0 compatible");
        request.setRawHeader("Accept", "text/html, */*");
        request.setRawHeader("Referer", "http://example.org/from.html");
    };
    const qint64 before = server.ElapsedMs();
    EXPECT_EQ(Fetch(nam, server.Url("/page?id=7"), 10000, asTheProductAsks).body, "seven");
    EXPECT_EQ(Fetch(nam, server.Url("/page?id=8")).body, "page");
    const TFetched missing = Fetch(nam, server.Url("/none"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error, QNetworkReply::ContentNotFoundError);
    EXPECT_TRUE(missing.body.contains("Not Found"));
    // scripts change while the server runs
    server.RemoveRoute("/page");
    server.SetFallback(THttpTestResponse::Status(410, "gone"));
    const TFetched gone = Fetch(nam, server.Url("/page"));
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(gone.body, "gone");
    const qint64 after = server.ElapsedMs();

    const QList<THttpTestRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4);
    const THttpTestRequest& first = requests[0];
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.target, "/page?id=7");
    EXPECT_EQ(first.Path(), "/page");
    EXPECT_EQ(first.version, "HTTP/1.1");
    EXPECT_EQ(first.Header("user-agent"), "Mozilla 3.0 compatible");
    EXPECT_EQ(first.Header("Accept"), "text/html, */*");
    EXPECT_EQ(first.Header("REFERER"), "http://example.org/from.html");
    EXPECT_TRUE(first.Header("Host").startsWith("127.0.0.1:"));
    EXPECT_FALSE(requests[1].HasHeader("Referer"));
    for (qsizetype i = 0; i < requests.size(); ++i) {
        // arrivedMs must never decrease from one request to the next, and must lie between the
        // readings taken before the first Fetch and after the last.
        EXPECT_GE(requests[i].arrivedMs, i == 0 ? before : requests[i - 1].arrivedMs);
        EXPECT_LE(requests[i].arrivedMs, after);
        EXPECT_EQ(requests[i].connection, 1) << "one kept-alive connection for requests made one after another";
    }
    EXPECT_EQ(server.ConnectionsAccepted(), 1);
    EXPECT_EQ(server.RequestCount(), 4);
    // A path without "?" counts every query: id=7, id=8 and the bare "/page" make 3. "/page?id"
    // contains "?" and so matches only that exact target, which was never requested.
    EXPECT_EQ(server.RequestCount("/page"), 3);
    EXPECT_EQ(server.RequestCount("/page?id=7"), 1);
    EXPECT_EQ(server.RequestCount("/page?id"), 0);
    EXPECT_EQ(server.RequestCount("/none"), 1);
    // "seven" (5), "page" (4) for id=8, and "gone" (4) from the fallback answering "/page": 13
    // bytes.
    EXPECT_EQ(server.BodyBytesWritten("/page"), 5 + 4 + 4);
    EXPECT_EQ(server.BodyBytesWritten("/page?id=8"), 4);

    // Clearing resets requests and byte counts while the server keeps running.
    server.ClearObservations();
    EXPECT_EQ(server.RequestCount(), 0);
    EXPECT_EQ(server.BodyBytesWritten(), 0);
    EXPECT_EQ(server.WireBytesWritten(), 0);
}

TEST(HttpTestServer, RedirectsChainAndLoop)
{
    THttpTestServer server;
    // The relative "r2" resolves against "/dir/r1" to "/dir/r2". The next hop is absolute, and the
    // last is an absolute path with a query that reaches "/final" through its path route.
    server.SetRoute("/dir/r1", THttpTestResponse::Redirect(302, "r2"));
    server.SetRoute("/dir/r2", THttpTestResponse::Redirect(301, server.Url("/r3").toUtf8()));
    server.SetRoute("/r3", THttpTestResponse::Redirect(307, "/final?at=end"));
    server.SetRoute("/final", THttpTestResponse::Html("end"));
    server.SetRoute("/loop1", THttpTestResponse::Redirect(302, "/loop2"));
    server.SetRoute("/loop2", THttpTestResponse::Redirect(302, "/loop1"));
    QNetworkAccessManager nam;
    const TFetched chain = Fetch(nam, server.Url("/dir/r1"));
    EXPECT_EQ(chain.error, QNetworkReply::NoError);
    EXPECT_EQ(chain.body, "end");
    EXPECT_EQ(chain.url, QUrl(server.Url("/final?at=end")));
    // Qt's client sometimes sends a redirected request twice
    for (const char* path : {"/dir/r1", "/dir/r2", "/r3", "/final?at=end"}) {
        EXPECT_GE(server.RequestCount(path), 1) << path;
        EXPECT_LE(server.RequestCount(path), 2) << path;
    }
    EXPECT_EQ(server.Requests().front().target, "/dir/r1");
    EXPECT_EQ(server.Requests().back().target, "/final?at=end");

    // Five redirects allowed means six requests alternating between the two routes, so each loop
    // route is requested at least 3 times before the error.
    const TFetched loop = Fetch(nam, server.Url("/loop1"), 10000,
                                [](QNetworkRequest& request) { request.setMaximumRedirectsAllowed(5); });
    EXPECT_EQ(loop.error, QNetworkReply::TooManyRedirectsError);
    EXPECT_GE(server.RequestCount("/loop1"), 3);
    EXPECT_GE(server.RequestCount("/loop2"), 3);
}

TEST(HttpTestServer, ServerWideLatencyAndThrottleApplyWhereARouteSetsNone)
{
    THttpTestServer server;
    server.SetRoute("/default", THttpTestResponse::Content("image/jpeg", Pattern(2000)));
    server.SetRoute("/own", With(Plain(), [](auto& r) {
                        // 0 is the route's own value, meaning no delay and no limit. -1 would have
                        // taken the server's defaults instead.
                        r.latencyMs = 0;
                        r.throttleBytesPerSecond = 0;
                    }));
    server.SetLatency(200);
    // A 200 ms latency plus more than 200 ms of throttled sending gives at least 400 ms, checked
    // as 380.
    server.SetThrottle(10000);  // 2000 bytes and the headers take over 200 ms
    QNetworkAccessManager nam;
    const TFetched slow = Fetch(nam, server.Url("/default"));
    EXPECT_EQ(slow.body, Pattern(2000));
    EXPECT_GE(slow.ms, 380);

    // Defaults that would stall any route using them. /own finishing within 5 s shows its own
    // zeros override them.
    server.SetLatency(60000);
    server.SetThrottle(1);
    const TFetched own = Fetch(nam, server.Url("/own"), 5000);
    EXPECT_TRUE(own.finished);
    EXPECT_EQ(own.body, kBody);
}

TEST(HttpTestServer, AbortedDripCountsOnlyTheBytesWritten)
{
    THttpTestServer server;
    const QByteArray body = Pattern(1000);
    server.SetRoute("/drip", With(THttpTestResponse::Content("image/jpeg", body), [](auto& r) {
                        r.dripBytes = 10;
                        r.dripIntervalMs = 20;
                    }));
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(server.Url("/drip")))));
    qint64 received = 0;
    // The reply is aborted once 50 bytes have arrived, while the server is still dripping 10 bytes
    // every 20 ms.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] {
        received += reply->readAll().size();
        if (received >= 50)
            reply->abort();
    });
    ASSERT_TRUE(THttpTestServer::WaitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    ASSERT_TRUE(THttpTestServer::WaitUntil([&] { return server.ConnectionsOpen() == 0; }));
    const qint64 written = server.BodyBytesWritten("/drip");
    // The client cannot have received more than was written. At most a few 10-byte drips may have
    // left the server before it noticed the close.
    EXPECT_GE(written, received);
    EXPECT_LE(written, received + 50) << "a few drips may have been on their way, no more";
    EXPECT_EQ(server.BodyBytesWritten(), written);
}

TEST(HttpTestServer, EndlessBodyGoesOnUntilTheClientLeaves)
{
    THttpTestServer server;
    server.SetRoute("/endless", Plain(THttpBodyShape::Endless));
    TRawClient client(server.Port());
    ASSERT_TRUE(client.Connected());
    client.Send(Get("/endless"));
    const QByteArray head = Head("Connection: close");
    // 3 MiB, far more than the server queues ahead, so the endless body must keep being refilled.
    // The expected bytes are kBody repeated and cut at n.
    const qsizetype n = 3 * 1024 * 1024;
    const QByteArray got = client.Read(head.size() + n);
    ASSERT_EQ(got.size(), head.size() + n);
    EXPECT_EQ(got.left(head.size()), head);
    QByteArray expected;
    while (expected.size() < n)
        expected += kBody;
    expected.truncate(n);
    EXPECT_TRUE(got.mid(head.size()) == expected);
    // After the client aborts, the server must notice the closed connection and stop writing.
    client.Close();
    ASSERT_TRUE(THttpTestServer::WaitUntil([&] { return server.ConnectionsOpen() == 0; }));
    const qint64 written = server.BodyBytesWritten("/endless");
    EXPECT_GE(written, n);
    // A condition that never holds, used only to run the event loop for 100 ms before checking
    // that the count has stopped growing.
    THttpTestServer::WaitUntil([] { return false; }, 100);
    EXPECT_EQ(server.BodyBytesWritten("/endless"), written) << "nothing more once the client has gone";
}

class StalledResponse : public ::testing::TestWithParam<THttpBodyShape> {};

TEST_P(StalledResponse, EndsWhenTheServerGoes)
{
    auto server = std::make_unique<THttpTestServer>();
    // sendBytes matters only for StallInBody. stallMs stays 0, so the stall lasts until the server
    // stops.
    server->SetRoute("/stall", With(Plain(GetParam()), [](auto& r) { r.sendBytes = 10; }));
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(server->Url("/stall")))));
    QByteArray body;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] { body += reply->readAll(); });
    ASSERT_TRUE(server->WaitForRequests("/stall", 1));
    const qsizetype expected = GetParam() == THttpBodyShape::StallInBody ? 10 : 0;
    EXPECT_TRUE(THttpTestServer::WaitUntil([&] { return body.size() == expected; }));
    // Still unfinished after 300 ms shows the stall holds and the connection stays open.
    EXPECT_FALSE(THttpTestServer::WaitUntil([&] { return reply->isFinished(); }, 300));
    EXPECT_EQ(server->ConnectionsOpen(), 1);

    // Destroying the server has to end the stall, which the reply finishing then shows.
    server.reset();
    ASSERT_TRUE(THttpTestServer::WaitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(body.size(), expected);
    // With no header at all the client must report an error. With 10 of 20 body bytes it may call
    // the body complete, so the larger announced length is what tells.
    if (expected == 0)
        EXPECT_NE(reply->error(), QNetworkReply::NoError);
    else  // Qt's client sometimes calls a body cut short complete
        EXPECT_GT(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), expected);
}

INSTANTIATE_TEST_SUITE_P(HttpTestServer, StalledResponse,
                         ::testing::Values(THttpBodyShape::StallBeforeHeaders, THttpBodyShape::StallInBody),
                         [](const auto& info) {
                             return info.param == THttpBodyShape::StallInBody ? "InBody" : "BeforeHeaders";
                         });

TEST(HttpTestServer, UnusedPortRefusesConnectionsAndStaysFree)
{
    const quint16 port = THttpTestServer::UnusedPort();
    ASSERT_NE(port, 0);
    // Every call returns the same port, which stays bound without listening.
    EXPECT_EQ(THttpTestServer::UnusedPort(), port);
    QTcpServer taker;
    // The port is bound, so a listen on it fails.
    EXPECT_FALSE(taker.listen(QHostAddress::LocalHost, port)) << "nothing else may come to listen there";
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Nothing accepts on the port, so a connection attempt is refused rather than left waiting.
    EXPECT_FALSE(socket.waitForConnected(5000));
    EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError);

    QNetworkAccessManager nam;
    const TFetched got = Fetch(nam, QStringLiteral("http://127.0.0.1:%1/").arg(port));
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(got.error, QNetworkReply::ConnectionRefusedError);
}

TEST(HttpTestServer, StartsAgainOnTheSamePortWithItsAddresses)
{
    quint16 port = 0;
    {
        THttpTestServer first;
        port = first.Port();
        ASSERT_NE(port, 0);
    }
    // Constructed without starting, so a route can be set before Start is given the old port.
    THttpTestServer second(false);
    second.SetRoute("/x", Plain());
    ASSERT_TRUE(second.Start(port));
    EXPECT_EQ(second.Port(), port);
    QNetworkAccessManager nam;
    EXPECT_EQ(Fetch(nam, QStringLiteral("http://127.0.0.1:%1/x").arg(port)).body, kBody);
}

// Threads of this process that carry the server thread's name.
int ServerThreads()
{
    // Reads each thread's name from /proc, so it counts only where that file system exists. A
    // thread whose file cannot be opened (for example one that has just ended) is not counted.
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "HttpTestServer")
            ++count;
    }
    return count;
}

TEST(HttpTestServer, StopClosesEveryConnectionAndLeavesNoThread)
{
    THttpTestServer server(false);
    EXPECT_FALSE(server.IsRunning());
    server.SetRoute("/x", Plain());  // scripts may come before the start
    server.SetRoute("/stall", Plain(THttpBodyShape::StallBeforeHeaders));
    ASSERT_TRUE(server.Start());
    // Starting makes exactly one thread carrying the server thread's name.
    EXPECT_EQ(ServerThreads(), 1);
    const quint16 port = server.Port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(server.Url("/a?b"), QStringLiteral("http://127.0.0.1:%1/a?b").arg(port));

    // idle gets a complete answer and keeps its connection open, while stalled waits for an answer
    // that never comes. Stop has to close both.
    TRawClient idle(port);
    idle.Send(Get("/x"));
    EXPECT_EQ(idle.Read(Head("Content-Length: 20").size() + kBody.size()), Head("Content-Length: 20") + kBody);
    TRawClient stalled(port);
    stalled.Send(Get("/stall"));
    ASSERT_TRUE(server.WaitForRequests("/stall", 1));
    EXPECT_EQ(server.ConnectionsOpen(), 2);

    server.Stop();
    EXPECT_FALSE(server.IsRunning());
    // the system thread ends just after Qt reports it finished
    EXPECT_TRUE(THttpTestServer::WaitUntil([] { return ServerThreads() == 0; }, 2000));
    EXPECT_EQ(server.ConnectionsOpen(), 0);
    QByteArray rest;
    // Both clients see the close and no further bytes. idle's answer was already taken by the
    // earlier Read.
    EXPECT_TRUE(idle.ReadToClose(rest));
    EXPECT_TRUE(rest.isEmpty());
    EXPECT_TRUE(stalled.ReadToClose(rest));
    EXPECT_TRUE(rest.isEmpty());
    // After Stop nothing listens on the port. The refused attempt is not counted as accepted.
    EXPECT_FALSE(TRawClient(port).Connected());
    EXPECT_EQ(server.RequestCount(), 2) << "what was observed stays readable";

    // Start with no port takes a fresh one, so the port is read again rather than reused.
    ASSERT_TRUE(server.Start());
    TRawClient again(server.Port());
    again.Send(Get("/x", "Connection: close\r\n"));
    QByteArray answer;
    EXPECT_TRUE(again.ReadToClose(answer));
    EXPECT_TRUE(answer.endsWith(kBody));
    // Connection numbering and counts carry over a restart: the two earlier connections plus this
    // one make 3.
    EXPECT_EQ(server.ConnectionsAccepted(), 3);
}

}  // namespace

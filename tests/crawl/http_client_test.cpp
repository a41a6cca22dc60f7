/*
 * Tests THttpClient against a local THttpTestServer by watching the signals it emits. TEvents
 * connects to every signal, keeps the terminal ones in arrival order and checks the Progress
 * reports as they come. WaitForTheEnd and RunEventsFor drive the Qt event loop until a terminal
 * signal arrives and then a little longer, so a duplicate would also be recorded. RunAbuses holds
 * a client to TLimits for each hostile answer, checks the terminal signal, its reason prefix and
 * the time it took, and then reuses the same client for a healthy fetch. The cases cover body
 * shapes, redirects, oversized headers, stalls, Abort, refused bodies, error answers and the
 * blocking Get.
 */
#include "crawl/http_client.h"

#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <vector>

namespace {

// Everything a client reports, in order, as short words.
struct TEvents {
    // Names of terminal signals in arrival order; tests compare it with a one-element vector, so a
    // missing or second terminal signal fails the check.
    std::vector<QString> terminal;
    // Every StatusChanged text is kept in order, so tests can check the first, the last and any in
    // between.
    QStringList statuses;
    int headers = 0;
    int progress = 0;
    qint64 lastBytes = 0;
    // -1 until Done is seen; a Done case must then report a size above zero.
    qint64 doneSize = -1;
    int httpCode = 0;
    QString reason;  // of RedirectRefused, AnswerRefused or Stalled
    // When set, the HeaderInfo handler clears the client's go flag, so the body is not fetched and
    // the transfer ends with DoneInterrupted and no Progress.
    bool refuseBody = false;

    explicit TEvents(THttpClient& client)
    {
        QObject::connect(&client, &THttpClient::StatusChanged, [this](const QString& t) { statuses << t; });
        // HeaderInfo passes a bool the listener may set to false to decline the body; left
        // untouched, the transfer goes on.
        QObject::connect(&client, &THttpClient::HeaderInfo, [this](const QString&, qint64, bool* go) {
            ++headers;
            if (refuseBody)
                *go = false;
        });
        // lastBytes carries the previous count between calls: a report of 8192 after 4096 is a
        // step of 4096, which must not exceed kBlockSize, and bytesRead must equal the body handed
        // with the report.
        QObject::connect(&client, &THttpClient::Progress, [this](const THttpClient::TProgress& p, const QByteArray& body) {
            ++progress;
            // the body comes in blocks of at most 4 KiB, each report holding all so far
            EXPECT_LE(p.bytesRead - lastBytes, THttpClient::kBlockSize);
            lastBytes = p.bytesRead;
            EXPECT_EQ(p.bytesRead, body.size());
        });
        QObject::connect(&client, &THttpClient::Done, [this](const QString&, qint64 size, const QByteArray&) {
            doneSize = size;
            terminal.push_back("Done");
        });
        QObject::connect(&client, &THttpClient::HTTPError, [this](int code) {
            httpCode = code;
            terminal.push_back("HTTPError");
        });
        QObject::connect(&client, &THttpClient::HostUnreachable, [this] { terminal.push_back("HostUnreachable"); });
        QObject::connect(&client, &THttpClient::ConnLost, [this] { terminal.push_back("ConnLost"); });
        QObject::connect(&client, &THttpClient::DoneInterrupted, [this] { terminal.push_back("DoneInterrupted"); });
        QObject::connect(&client, &THttpClient::RedirectRefused, [this](const QString& target) {
            reason = target;
            terminal.push_back("RedirectRefused");
        });
        QObject::connect(&client, &THttpClient::AnswerRefused, [this](const QString& why) {
            reason = why;
            terminal.push_back("AnswerRefused");
        });
        QObject::connect(&client, &THttpClient::Stalled, [this](const QString& why) {
            reason = why;
            terminal.push_back("Stalled");
        });
        QObject::connect(&client, &THttpClient::Aborted, [this] { terminal.push_back("Aborted"); });
    }
};

// Polls processEvents in slices of up to 20 ms until ms have passed, so signals queued late are
// still delivered.
void RunEventsFor(int ms)
{
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Runs the event loop a little longer after the first terminal event, so that a
// second one would be seen.
void WaitForTheEnd(const TEvents& events)
{
    // Gives up after 15 s; the failed ASSERT returns only from this helper, and the caller's
    // checks then report the missing event.
    ASSERT_TRUE(THttpTestServer::WaitUntil([&] { return !events.terminal.empty(); }, 15000));
    RunEventsFor(150);
}

// One server answer, named for failure messages, with the single terminal signal it must produce.
struct TShapeCase {
    const char* name;
    THttpTestResponse response;
    const char* terminal;
};

// Each case uses a fresh client on the same route. A Content-Length that is too small still ends
// in Done, while one that is too large or a cut-off body ends in ConnLost. 204 and a 300 with no
// Location both count as HTTPError.
TEST(HttpClient, EveryTransferEndsWithExactlyOneTerminalEvent)
{
    THttpTestServer server;
    const QByteArray body(10000, 'b');
    auto shaped = [&](THttpBodyShape shape) {
        THttpTestResponse r = THttpTestResponse::Html(body);
        r.shape = shape;
        return r;
    };
    THttpTestResponse drip = THttpTestResponse::Html(body);
    drip.dripBytes = 2000;
    drip.dripIntervalMs = 10;
    const std::vector<TShapeCase> cases = {
        {"length", shaped(THttpBodyShape::Length), "Done"},
        {"no length", shaped(THttpBodyShape::NoLength), "Done"},
        {"chunked", shaped(THttpBodyShape::Chunked), "Done"},
        {"false small", shaped(THttpBodyShape::LengthTooSmall), "Done"},
        {"false large", shaped(THttpBodyShape::LengthTooLarge), "ConnLost"},
        {"cut off", shaped(THttpBodyShape::CutOff), "ConnLost"},
        {"drip", drip, "Done"},
        {"not found", THttpTestResponse::Status(404, "no"), "HTTPError"},
        {"no content", THttpTestResponse::Status(204), "HTTPError"},
        {"redirect without location", THttpTestResponse::Status(300, "choose"), "HTTPError"},
        {"server error", THttpTestResponse::Status(503, "later"), "HTTPError"},
        {"redirect to ftp", THttpTestResponse::Redirect(302, "ftp://127.0.0.1/x"), "RedirectRefused"},
    };
    for (const TShapeCase& c : cases) {
        server.SetRoute("/x", c.response);
        THttpClient client;
        TEvents events(client);
        client.SetAddress(server.Url("/x"));
        client.Start();
        WaitForTheEnd(events);
        EXPECT_EQ(events.terminal, std::vector<QString>{c.terminal}) << c.name;
        EXPECT_FALSE(client.Busy()) << c.name;
        // A successful transfer must report a nonzero size.
        if (QString(c.terminal) == "Done")
            EXPECT_GT(events.doneSize, 0) << c.name;
    }
    THttpClient nobody;
    TEvents events(nobody);
    // Nothing listens on this port, so the connection fails and only HostUnreachable may be
    // reported.
    nobody.SetAddress(QStringLiteral("http://127.0.0.1:%1/").arg(THttpTestServer::UnusedPort()));
    nobody.Start();
    WaitForTheEnd(events);
    EXPECT_EQ(events.terminal, std::vector<QString>{"HostUnreachable"});
}

// Follows the chain /a to /b to /c to /d through 302, 301 and 307. Each status text joins a stage
// name and an address with two spaces.
TEST(HttpClient, StatusTextsNameTheStageAndTheAddressAfterRedirects)
{
    THttpTestServer server;
    server.SetRoute("/a", THttpTestResponse::Redirect(302, "/b"));
    server.SetRoute("/b", THttpTestResponse::Redirect(301, "/c"));
    server.SetRoute("/c", THttpTestResponse::Redirect(307, "/d"));
    server.SetRoute("/d", THttpTestResponse::Html("here"));
    THttpClient client;
    TEvents events(client);
    client.SetAddress(server.Url("/a"));
    client.Start();
    WaitForTheEnd(events);
    ASSERT_EQ(events.terminal, std::vector<QString>{"Done"});
    const QString a = server.Url("/a");
    const QString d = server.Url("/d");
    // Only the first status names the starting address; after each redirect the text names that
    // redirect's target.
    EXPECT_EQ(events.statuses.first(), "Sending Request  " + a);
    EXPECT_TRUE(events.statuses.contains("Status redirect  " + server.Url("/b")));
    EXPECT_TRUE(events.statuses.contains("Status redirect  " + d));
    EXPECT_TRUE(events.statuses.contains("Response received  " + d));
    EXPECT_EQ(events.statuses.last(), "Request complete  " + d);
    // After redirects, CurrentAddress holds the final address, not the one given to SetAddress.
    EXPECT_EQ(client.CurrentAddress(), d);

    // a loop is followed only so far
    server.SetRoute("/loop1", THttpTestResponse::Redirect(302, "/loop2"));
    server.SetRoute("/loop2", THttpTestResponse::Redirect(302, "/loop1"));
    THttpClient looping;
    TEvents loopEvents(looping);
    looping.SetAddress(server.Url("/loop1"));
    looping.Start();
    WaitForTheEnd(loopEvents);
    EXPECT_EQ(loopEvents.terminal, std::vector<QString>{"RedirectRefused"});
    EXPECT_EQ(loopEvents.reason, "") << "too many redirects name no target";
    // A two-route loop ends in RedirectRefused with an empty reason, after at most kMaxRedirects
    // redirect statuses.
    EXPECT_LE(loopEvents.statuses.filter(QRegularExpression("^Status redirect")).size(), THttpClient::kMaxRedirects);
}

TEST(HttpClient, RedirectsOffTheWebAreRefusedWithTheirTarget)
{
    THttpTestServer server;
    // Three non-HTTP schemes and an unparsable IPv6 address. Each is tried directly and after one
    // hop through /hop, and the refusal must carry the target text exactly.
    const char* const targets[] = {"ftp://127.0.0.1/x", "file:///etc/passwd", "mailto:someone@example.com", "http://[::1"};
    for (const char* target : targets) {
        server.SetRoute("/x", THttpTestResponse::Redirect(302, target));
        server.SetRoute("/hop", THttpTestResponse::Redirect(301, "/x"));
        for (const char* path : {"/x", "/hop"}) {
            THttpClient client;
            TEvents events(client);
            client.SetAddress(server.Url(path));
            client.Start();
            WaitForTheEnd(events);
            EXPECT_EQ(events.terminal, std::vector<QString>{"RedirectRefused"}) << target << " from " << path;
            EXPECT_EQ(events.reason, target) << path;
        }
    }
}

// A raw answer: head sent once, then repeat over and over, each dripBytes every
// dripMs when set, until the client goes away.
THttpTestResponse Raw(QByteArray head, QByteArray repeat = {}, int dripBytes = 0, int dripMs = 0)
{
    THttpTestResponse r;
    // body is sent once as the whole head; rawRepeat is then sent again and again, in dripBytes
    // pieces when set.
    r.shape = THttpBodyShape::Raw;
    r.body = std::move(head);
    r.rawRepeat = std::move(repeat);
    r.dripBytes = dripBytes;
    r.dripIntervalMs = dripMs;
    return r;
}

// A hostile answer, its expected terminal signal, the start of its reason, and its time bound.
struct TAbuseCase {
    const char* name;
    THttpTestResponse response;
    const char* terminal;
    const char* reason;  // a prefix of it
    int boundMs;         // the time the client is given; the answer must end within it and a little
};

// Runs each case on a fresh client held to limits, then a healthy fetch on the same client.
void RunAbuses(THttpTestServer& server, const THttpClient::TLimits& limits, const std::vector<TAbuseCase>& cases)
{
    // The healthy route every case fetches afterwards, to show the client is usable again.
    server.SetRoute("/ok", THttpTestResponse::Html("next"));
    for (const TAbuseCase& c : cases) {
        server.SetRoute("/x", c.response);
        THttpClient client;
        client.SetLimits(limits);
        TEvents events(client);
        client.SetAddress(server.Url("/x"));
        QElapsedTimer clock;
        clock.start();
        client.Start();
        // The wait allows boundMs + 1500, but the later check allows only boundMs + 1000, so a
        // slow end is reported as too slow rather than as a timeout.
        ASSERT_TRUE(THttpTestServer::WaitUntil([&] { return !events.terminal.empty(); }, c.boundMs + 1500)) << c.name;
        const qint64 took = clock.elapsed();
        RunEventsFor(100);
        EXPECT_EQ(events.terminal, std::vector<QString>{c.terminal}) << c.name;
        // An empty reason skips the prefix check.
        EXPECT_TRUE(!*c.reason || events.reason.startsWith(QLatin1String(c.reason)))
            << c.name << ": " << events.reason.toStdString();
        EXPECT_LE(took, c.boundMs + 1000) << c.name;
        if (QString(c.terminal) == "Stalled")
            EXPECT_GE(took, std::min(limits.answerMs, limits.windowMs) - 50) << c.name << ": no bound is cut short";
        EXPECT_FALSE(client.Busy()) << c.name;
        // A refused answer must hand on no body at all.
        if (QString(c.terminal) == "AnswerRefused")
            EXPECT_EQ(events.progress, 0) << c.name << ": nothing of a refused answer is handed on";
        // the client is free for the next address at once
        events.terminal.clear();
        // Same client, same TEvents: only terminal is cleared.
        client.SetAddress(server.Url("/ok"));
        client.Start();
        WaitForTheEnd(events);
        EXPECT_EQ(events.terminal, std::vector<QString>{"Done"}) << c.name;
    }
}

// Has no blank line; kShortTail ends the head with Content-Length 5 and a blank line, then sends
// the 5-byte body "hello".
const QByteArray kOkHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
const QByteArray kShortTail = "Content-Length: 5\r\n\r\nhello";

TEST(HttpClient, OversizedHeadersAreRefusedOnceRead)
{
    THttpTestServer server;
    QByteArray manyLines = kOkHead;
    for (int i = 0; i < 100000; ++i)
        manyLines += "X-Line: " + QByteArray::number(i) + "\r\n";
    QByteArray someLines = kOkHead;
    for (int i = 0; i < 150; ++i)
        someLines += "X-Line-" + QByteArray::number(i) + ": 1\r\n";
    // One X-Pad header carrying size bytes of 'p', followed by a complete short answer.
    const auto padded = [](int size) { return Raw(kOkHead + "X-Pad: " + QByteArray(size, 'p') + "\r\n" + kShortTail); };
    // Qt drops a block of 150 lines, or with a 1 MB line, whole; 80 KB passes Qt and meets our bound;
    // 100,000 lines of one name come joined into one value
    RunAbuses(server, THttpClient::TLimits(),
              {
                  {"1 MB header", padded(1 << 20), "AnswerRefused", "Header too large", 4000},
                  {"header over our bound", padded(80000), "AnswerRefused", "Header too large", 4000},
                  {"100,000 header lines", Raw(manyLines + kShortTail), "AnswerRefused", "Header too large", 4000},
                  {"150 header lines", Raw(someLines + kShortTail), "AnswerRefused", "Header too large", 4000},
                  {"header within bounds", padded(60000), "Done", "", 4000},
              });
}

// Each case must end within its bound. Cases that arrive late or slowly but steadily must still
// end in Done.
TEST(HttpClient, AnswersThatNeverEndAreBoundedInTime)
{
    THttpTestServer server;
    THttpTestResponse silent = THttpTestResponse::Html("x");
    silent.shape = THttpBodyShape::StallBeforeHeaders;
    THttpTestResponse headOnly = THttpTestResponse::Html("never sent");
    headOnly.shape = THttpBodyShape::StallInBody;
    // Headers are sent, then no body bytes at all.
    headOnly.sendBytes = 0;
    // The head of a chunked answer with no chunks yet; the endless 1-byte chunks case appends
    // chunks to it.
    const QByteArray chunked = kOkHead + "Transfer-Encoding: chunked\r\n\r\n";
    THttpTestResponse lateButWhole = THttpTestResponse::Html("fine");
    // 250 ms of latency is well under answerMs, so it must not be cut.
    lateButWhole.latencyMs = 250;
    THttpTestResponse slowButSteady = THttpTestResponse::Html(QByteArray(8000, 's'));
    slowButSteady.dripBytes = 400;
    slowButSteady.dripIntervalMs = 50;
    THttpClient::TLimits limits;
    limits.answerMs = 1000;
    limits.windowMs = 500;
    // At least 1024 bytes per 500 ms window. 6-byte chunks every 20 ms give about 150 bytes a
    // window and are cut as too slow. 400 bytes every 50 ms give about 4000 a window, finishing
    // 8000 bytes in about 1 s within the 2000 ms bound.
    limits.minWindowBytes = 1024;
    RunAbuses(server, limits,
              {
                  // at 100 KB/s, well below the pace at which Qt parses a header even on a busy
                  // machine: sent faster than that, it keeps Qt's network thread reading without
                  // end, and no abort (nor any other transfer of that network) is taken
                  {"endless header line", Raw(kOkHead + "X-Endless: ", QByteArray(4096, 'e'), 4096, 40), "Stalled",
                   "No answer in 1 s", 1000},
                  {"endless 100 Continue", Raw({}, "HTTP/1.1 100 Continue\r\n\r\n"), "Stalled", "No answer in 1 s", 1000},
                  {"no answer", silent, "Stalled", "No answer in 1 s", 1000},
                  {"header without body", headOnly, "Stalled", "No data in 1 s", 1000},
                  {"endless 1-byte chunks", Raw(chunked, "1\r\nc\r\n", 6, 20), "Stalled", "Too slow: ", 1000 + 500},
                  {"late but whole", lateButWhole, "Done", "", 1000},
                  {"slow but steady", slowButSteady, "Done", "", 2000},
              });
}

// Abort must emit Aborted before it returns, since the check follows with no event processing.
// Afterwards no Progress or second terminal may arrive, and Abort on an idle client reports
// nothing.
TEST(HttpClient, AbortReportsBeforeItReturnsAndNothingAfter)
{
    THttpTestServer server;
    THttpTestResponse drip = THttpTestResponse::Html(QByteArray(100000, 'd'));
    drip.dripBytes = 100;
    drip.dripIntervalMs = 10;
    server.SetRoute("/drip", drip);
    THttpClient client;
    TEvents events(client);
    client.SetAddress(server.Url("/drip"));
    client.Start();
    // Waiting for more than two Progress reports makes the abort land mid-body.
    ASSERT_TRUE(THttpTestServer::WaitUntil([&] { return events.progress > 2; }));
    client.Abort();
    EXPECT_EQ(events.terminal, std::vector<QString>{"Aborted"});
    const int progress = events.progress;
    RunEventsFor(200);
    EXPECT_EQ(events.terminal, std::vector<QString>{"Aborted"});
    EXPECT_EQ(events.progress, progress);
    EXPECT_FALSE(client.Busy());
    client.Abort();  // nothing running: nothing reported
    EXPECT_EQ(events.terminal.size(), 1u);
}

TEST(HttpClient, RefusedBodiesEndAtTheHeadersAndTheNextStartIsANewTransfer)
{
    THttpTestServer server;
    // 200000 bytes at 100000 B/s take about 2 s, so an early DoneInterrupted shows the body was
    // not read.
    THttpTestResponse slow = THttpTestResponse::Content("image/jpeg", QByteArray(200000, 'j'));
    slow.throttleBytesPerSecond = 100000;
    server.SetRoute("/big.jpg", slow);
    server.SetRoute("/page.html", THttpTestResponse::Html("next"));
    THttpClient client;
    TEvents events(client);
    events.refuseBody = true;
    client.SetAddress(server.Url("/big.jpg"));
    client.Start();
    WaitForTheEnd(events);
    EXPECT_EQ(events.terminal, std::vector<QString>{"DoneInterrupted"});
    EXPECT_EQ(events.progress, 0) << "nothing of the body is handed on";

    // a start while a transfer runs drops it without a word and fetches the new address
    events.refuseBody = false;
    events.terminal.clear();
    client.SetAddress(server.Url("/big.jpg"));
    client.Start();
    // The second request for big.jpg has reached the server, so the next Start interrupts a
    // running transfer, which must then report nothing.
    ASSERT_TRUE(server.WaitForRequests("/big.jpg", 2));
    client.SetAddress(server.Url("/page.html"));
    client.Start();
    WaitForTheEnd(events);
    EXPECT_EQ(events.terminal, std::vector<QString>{"Done"});
    // "next" is 4 bytes, so the size belongs to page.html, not to the dropped image.
    EXPECT_EQ(events.doneSize, 4);
}

TEST(HttpClient, AnErrorAnswerEndsAtItsStatusAndKeepsNoConnectionLong)
{
    THttpTestServer server;
    server.SetRoute("/missing", THttpTestResponse::Status(404, "<p>not here</p>"));
    server.SetRoute("/next", THttpTestResponse::Html("next"));
    // An error status with a body that never ends; the drip case below sends 10 bytes every 50 ms.
    THttpTestResponse endless = THttpTestResponse::Status(500, QByteArray(1 << 16, 'e'));
    endless.shape = THttpBodyShape::Endless;
    server.SetRoute("/endless", endless);
    THttpTestResponse drip = THttpTestResponse::Status(503, QByteArray(1 << 16, 'd'));
    drip.dripBytes = 10;
    drip.dripIntervalMs = 50;
    server.SetRoute("/drip", drip);
    THttpClient client;
    TEvents events(client);
    for (const char* path : {"/endless", "/drip", "/missing"}) {
        events.terminal.clear();
        client.SetAddress(server.Url(path));
        client.Start();
        WaitForTheEnd(events);
        EXPECT_EQ(events.terminal, std::vector<QString>{"HTTPError"}) << path;
        EXPECT_EQ(events.progress, 0) << path;
        EXPECT_FALSE(client.Busy()) << path;
    }
    // a short body ended by itself and left its connection to the next request;
    // the endless and the dripping ones were cut and their connections closed
    RunEventsFor(400);
    // Both bodies must have been cut early: the drip sends only about 200 bytes a second, so
    // staying under 1000 bytes means it was closed within seconds.
    EXPECT_LT(server.BodyBytesWritten("/endless"), 20 << 20);
    EXPECT_LT(server.BodyBytesWritten("/drip"), 1000);
    // Only the /missing connection, whose short body ended by itself, stays open.
    EXPECT_EQ(server.ConnectionsOpen(), 1);
    events.terminal.clear();
    client.SetAddress(server.Url("/next"));
    client.Start();
    WaitForTheEnd(events);
    EXPECT_EQ(events.terminal, std::vector<QString>{"Done"});
    // Three connections in all: /endless and /drip each got one that was closed, and /next reused
    // the one from /missing.
    EXPECT_EQ(server.ConnectionsAccepted(), 3);
}

// Get blocks until the answer is complete and follows the redirect. A 404 keeps its status and
// sets error text. The 300 ms limit on a stalled answer yields status 0 with an error.
TEST(HttpClient, WaitingFormReturnsTheWholeAnswer)
{
    THttpTestServer server;
    server.SetRoute("/index.php", THttpTestResponse::Html("saved"));
    server.SetRoute("/moved.php", THttpTestResponse::Redirect(302, "/index.php"));
    THttpClient client;
    const THttpClient::TResult ok = client.Get(server.Url("/moved.php"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "saved");
    EXPECT_TRUE(ok.error.isEmpty());
    const THttpClient::TResult missing = client.Get(server.Url("/none.php"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(missing.error.isEmpty());
    THttpTestResponse stall = THttpTestResponse::Html("x");
    stall.shape = THttpBodyShape::StallBeforeHeaders;
    server.SetRoute("/stall.php", stall);
    const THttpClient::TResult late = client.Get(server.Url("/stall.php"), 300);
    EXPECT_EQ(late.status, 0);
    EXPECT_FALSE(late.error.isEmpty());
}

} // namespace

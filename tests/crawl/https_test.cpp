/*
 * Tests the HTTPS side of the crawl: THttpClient transfers against THttpTestServer instances, one
 * plain and one with TLS, across redirects between schemes, certificates that do not verify and a
 * handshake that never ends, then the CA-file helpers and whole crawls over https. Fetch builds a
 * fresh client per transfer and records every terminal signal into a TEnd. It then lets events
 * settle, so each expectation of a one-element event list also proves that no second terminal
 * signal followed. TTrustTestCa scopes trust in the tests' CA: tests that need a verifying chain
 * create one first, and its destructor clears the trusted file so later tests start with none.
 */
#include "crawl/http_client.h"
#include "crawl/tls_config.h"

#include "crawl_fixture.h"
#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <vector>

namespace {

// The tests' own CA is trusted while one of these lives.
class TTrustTestCa final {
public:
    // Expects TrustCaFile to take the tests' CA with an empty error string.
    TTrustTestCa() { EXPECT_EQ(TrustCaFile(THttpTestServer::TlsFile("ca.pem")), QString()); }
    // An empty path clears the trusted file; TheCaFileIsReadWholeOrRefused checks that
    // TrustedCaFile is empty once every instance is gone.
    ~TTrustTestCa() { TrustCaFile(QString()); }
    // Copying is deleted so each construction is undone by exactly one destructor.
    TTrustTestCa(const TTrustTestCa&) = delete;
    TTrustTestCa& operator=(const TTrustTestCa&) = delete;
};

// How one transfer of a client ended: its terminal events and the reason of the last.
struct TEnd {
    // Terminal signal names in arrival order; tests compare the whole list, so any extra signal
    // fails them.
    QStringList events;
    // The refused redirect target, or the text of a refusal or stall; empty when a redirect loop
    // ends the transfer.
    QString reason;
    QByteArray body;
    QString address;  // where it ended, after the redirects
};

// Runs one transfer with the given limits and redirect check and returns how it ended; the check's
// refusal text is fixed so tests can compare against it.
TEnd Fetch(const QString& address, const THttpClient::TLimits& limits = {},
           const THttpClient::TRedirectCheck& check = nullptr)
{
    THttpClient client;
    client.SetLimits(limits);
    client.SetRedirectCheck(check, "Refused by the check");
    TEnd end;
    // The lambdas capture end by reference; they cannot outlive it because client is destroyed on
    // return, and its connections with it.
    QObject::connect(&client, &THttpClient::Done, [&](const QString&, qint64, const QByteArray& body) {
        end.events << "Done";
        end.body = body;
    });
    QObject::connect(&client, &THttpClient::HTTPError, [&](int code) { end.events << QStringLiteral("HTTPError %1").arg(code); });
    QObject::connect(&client, &THttpClient::HostUnreachable, [&] { end.events << "HostUnreachable"; });
    QObject::connect(&client, &THttpClient::ConnLost, [&] { end.events << "ConnLost"; });
    QObject::connect(&client, &THttpClient::RedirectRefused, [&](const QString& target) {
        end.events << "RedirectRefused";
        end.reason = target;
    });
    QObject::connect(&client, &THttpClient::AnswerRefused, [&](const QString& why) {
        end.events << "AnswerRefused";
        end.reason = why;
    });
    QObject::connect(&client, &THttpClient::Stalled, [&](const QString& why) {
        end.events << "Stalled";
        end.reason = why;
    });
    client.SetAddress(address);
    client.Start();
    // Waits up to 20 s for the first terminal event and prints the address if none comes.
    EXPECT_TRUE(THttpTestServer::WaitUntil([&] { return !end.events.isEmpty(); }, 20000)) << address.toStdString();
    // Read while the client still exists, to get the address after any redirects.
    end.address = client.CurrentAddress();
    // a second terminal event would show here
    QElapsedTimer settle;
    // For 150 ms events keep being processed in 20 ms slices, so a late second terminal event is
    // still appended to end.events.
    settle.start();
    while (settle.elapsed() < 150)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return end;
}

} // namespace

// Each transfer must end Done with the landing page's body and address, whether the redirect goes
// http to https, https to http, or stays on one scheme with absolute or relative targets.
TEST(Https, RedirectsBetweenHttpAndHttpsAreFollowedBothWays)
{
    const TTrustTestCa trust;
    THttpTestServer plain;
    THttpTestServer tls(false);
    tls.UseTls(THttpTestServer::TlsFile("server.pem"));
    ASSERT_TRUE(tls.Start());
    // Guards the cases' assumption that the TLS server is reached on the loopback address over
    // https.
    ASSERT_TRUE(tls.Url().startsWith("https://127.0.0.1:"));
    plain.SetRoute("/up", THttpTestResponse::Redirect(301, tls.Url("/page").toUtf8()));
    plain.SetRoute("/plain", THttpTestResponse::Html("over http"));
    tls.SetRoute("/page", THttpTestResponse::Html("over https"));
    tls.SetRoute("/down", THttpTestResponse::Redirect(302, plain.Url("/plain").toUtf8()));
    // https -> http -> https on another host name of the same server
    tls.SetRoute("/round", THttpTestResponse::Redirect(302, plain.Url("/up").toUtf8()));

    struct TCase {
        QString from;
        QString landing;
        QByteArray body;
    } cases[] = {
        {plain.Url("/up"), tls.Url("/page"), "over https"},
        {tls.Url("/down"), plain.Url("/plain"), "over http"},
        {tls.Url("/round"), tls.Url("/page"), "over https"},
        // chains of one scheme
        {tls.Url("/t1"), tls.Url("/page"), "over https"},
        {plain.Url("/p1"), plain.Url("/plain"), "over http"},
    };
    // Routes are set after the cases array, which only holds URLs; /t1 and /p2 use relative
    // targets that resolve against the current page.
    tls.SetRoute("/t1", THttpTestResponse::Redirect(302, "/t2"));
    tls.SetRoute("/t2", THttpTestResponse::Redirect(307, tls.Url("/page").toUtf8()));
    plain.SetRoute("/p1", THttpTestResponse::Redirect(302, plain.Url("/p2").toUtf8()));
    plain.SetRoute("/p2", THttpTestResponse::Redirect(308, "/plain"));
    // a check on the redirects (the crawl's robots.txt) is asked at every hop and follows both ways too
    QStringList asked;
    // Records every target it is asked about and always lets the redirect go.
    const THttpClient::TRedirectCheck follow = [&asked](const QUrl& target) {
        asked << target.toString();
        return THttpClient::TRedirectVerdict::Follow;
    };
    tls.SetRoute("/ftp", THttpTestResponse::Redirect(302, "ftp://127.0.0.1/x"));
    tls.SetRoute("/loop", THttpTestResponse::Redirect(302, "/loop"));
    // Every case runs twice, first with no check and then with follow, so both paths are held to
    // the same landings.
    for (const bool checked : {false, true}) {
        for (const TCase& c : cases) {
            // Cleared per case so asked.last() belongs to this case's chain alone.
            asked.clear();
            const TEnd end = Fetch(c.from, {}, checked ? follow : nullptr);
            EXPECT_EQ(end.events, QStringList{"Done"}) << checked << " " << c.from.toStdString() << ": " << end.events.join(",").toStdString() << " " << end.reason.toStdString();
            EXPECT_EQ(end.body, c.body) << checked << " " << c.from.toStdString();
            EXPECT_EQ(end.address, c.landing) << checked << " " << c.from.toStdString();
            if (checked) {
                // For plain /up, for example, the only hop asked about is the https /page, so the
                // last target asked equals the landing.
                EXPECT_EQ(asked.last(), c.landing) << c.from.toStdString();
            }
        }
        // other schemes stay refused from an https page too, without asking the check
        asked.clear();
        const TEnd ftp = Fetch(tls.Url("/ftp"), {}, checked ? follow : nullptr);
        EXPECT_EQ(ftp.events, QStringList{"RedirectRefused"}) << checked;
        EXPECT_EQ(ftp.reason, "ftp://127.0.0.1/x") << checked;
        // Empty: the ftp target is refused before the check is consulted.
        EXPECT_EQ(asked, QStringList{});
        // a loop ends as too many redirects, checked or not
        const TEnd loop = Fetch(tls.Url("/loop"), {}, checked ? follow : nullptr);
        EXPECT_EQ(loop.events, QStringList{"RedirectRefused"}) << checked;
        // An empty reason tells the loop apart from the scheme refusal, whose reason is the
        // refused target.
        EXPECT_EQ(loop.reason, QString()) << checked;
    }

    // a refused hop ends the transfer before its request is made
    const int pageRequests = tls.RequestCount("/page");
    const TEnd refused = Fetch(plain.Url("/up"), {}, [](const QUrl&) { return THttpClient::TRedirectVerdict::Refuse; });
    // The Refuse verdict ends the transfer with AnswerRefused carrying the text Fetch gave to
    // SetRedirectCheck.
    EXPECT_EQ(refused.events, QStringList{"AnswerRefused"});
    EXPECT_EQ(refused.reason, "Refused by the check");
    // Compared with the count taken before this fetch, because the cases above already requested
    // /page many times; only a new request would change it.
    EXPECT_EQ(tls.RequestCount("/page"), pageRequests) << "the refused hop was asked for";
}

TEST(Https, CertificatesThatDoNotVerifyEndTheTransferWithQtsReason)
{
    // Each certificate must fail with Qt's reason containing the fragment, case-insensitively;
    // server.pem runs without trust, so even a chain that verifies under the CA fails on its
    // issuer.
    struct TCase {
        const char* certificate;
        bool trustTestCa;
        const char* reason;  // within the text after "Certificate error: "
    } cases[] = {
        {"expired.pem", true, "expired"},
        {"wronghost.pem", true, "host name"},
        {"unknownissuer.pem", true, "issuer"},
        // the tests' CA is nobody's but the file's
        {"server.pem", false, "issuer"},
    };
    for (const TCase& c : cases) {
        // Trust is held only for cases that need it; the pointer is destroyed at the end of each
        // iteration, after the servers declared below it.
        std::unique_ptr<TTrustTestCa> trust = c.trustTestCa ? std::make_unique<TTrustTestCa>() : nullptr;
        THttpTestServer tls(false);
        tls.UseTls(THttpTestServer::TlsFile(c.certificate));
        ASSERT_TRUE(tls.Start());
        tls.SetRoute("/", THttpTestResponse::Html("never read"));
        THttpTestServer plain;
        plain.SetRoute("/up", THttpTestResponse::Redirect(301, tls.Url("/").toUtf8()));
        // met at once, and at the end of a redirect from http
        for (const QString& address : {tls.Url("/"), plain.Url("/up")}) {
            // The direct https address and a 301 from the plain server must end alike, the
            // certificate error surfacing at the end of the redirect.
            const TEnd end = Fetch(address);
            EXPECT_EQ(end.events, QStringList{"AnswerRefused"}) << c.certificate << " " << address.toStdString() << " " << end.events.join(",").toStdString() << " " << end.reason.toStdString();
            EXPECT_TRUE(end.reason.startsWith("Certificate error: ")) << c.certificate << ": " << end.reason.toStdString();
            EXPECT_TRUE(end.reason.contains(c.reason, Qt::CaseInsensitive)) << c.certificate << ": " << end.reason.toStdString();
        }
        // Summed over both addresses: the handshake fails before any HTTP request reaches the TLS
        // server.
        EXPECT_EQ(tls.RequestCount(), 0) << c.certificate << ": no request goes over a refused handshake";
    }
}

TEST(Https, AHandshakeThatNeverEndsIsBoundedByTheAnswerTime)
{
    // a plain server reads the client's hello as the start of a request and never answers
    THttpTestServer silent;
    // The fallback answers every path by stalling before headers, so the client's TLS hello is
    // never answered.
    THttpTestResponse never = THttpTestResponse::Html("x");
    never.shape = THttpBodyShape::StallBeforeHeaders;
    silent.SetFallback(never);
    THttpClient::TLimits limits;
    limits.answerMs = 1000;
    QString address = silent.Url("/");
    // Only the scheme changes, so the client attempts a handshake against the plain server's port.
    address.replace("http://", "https://");
    QElapsedTimer clock;
    clock.start();
    const TEnd end = Fetch(address, limits);
    EXPECT_EQ(end.events, QStringList{"Stalled"});
    // The answerMs of 1000 is reported in whole seconds, giving "1 s".
    EXPECT_EQ(end.reason, "No answer in 1 s");
    // The 3000 ms bound leaves room for the 1000 ms limit plus Fetch's 150 ms settle.
    EXPECT_LT(clock.elapsed(), 3000);
    // At least one accepted connection shows the wait came after connecting, during the handshake.
    EXPECT_GE(silent.ConnectionsAccepted(), 1);
}

TEST(Https, TheCaFileIsReadWholeOrRefused)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.pem");
    // The temporary QFile is created and destroyed in this statement, leaving a zero-byte file.
    QFile(empty).open(QIODevice::WriteOnly);
    struct TCase {
        QString path;
        const char* message;  // "" when the file is taken
    } cases[] = {
        {THttpTestServer::TlsFile("ca.pem"), ""},
        {dir.filePath("missing.pem"), "cannot read the CA file "},
        {dir.path(), "cannot read the CA file "},
        {empty, "holds no PEM certificate"},
        {THttpTestServer::TlsFile("server.key"), "holds no PEM certificate"},
    };
    for (const TCase& c : cases) {
        QList<QSslCertificate> read;
        const QString error = ReadCaFile(c.path, &read);
        // An empty message marks the one readable file, which must yield exactly one certificate.
        if (!*c.message) {
            EXPECT_EQ(error, QString());
            EXPECT_EQ(read.size(), 1);
            continue;
        }
        EXPECT_TRUE(error.contains(c.message)) << error.toStdString();
        // Refusals name the path, so the error tells which file failed.
        EXPECT_TRUE(error.contains(c.path)) << error.toStdString();
        EXPECT_TRUE(read.isEmpty());
        // a refused file leaves what was trusted before
        const TTrustTestCa trust;
        EXPECT_EQ(TrustCaFile(c.path), error);
        EXPECT_EQ(TrustedCaFile(), THttpTestServer::TlsFile("ca.pem"));
    }
    // Every TTrustTestCa has been destroyed by now, so nothing remains trusted.
    EXPECT_EQ(TrustedCaFile(), QString());
}

TEST(Https, TheBrowserTakesARefusedChainOnlyWhenTheCaFileVouchesForIt)
{
    // Reads every certificate in the test file; the assertion below requires server.pem to hold
    // exactly one.
    auto chain = [](const char* name) { return QSslCertificate::fromPath(THttpTestServer::TlsFile(name)); };
    ASSERT_EQ(chain("server.pem").size(), 1);
    // Before any TTrustTestCa exists, only the system store is used, and it does not vouch for the
    // tests' CA.
    EXPECT_FALSE(VerifiesWithTrustedCa(chain("server.pem"), "127.0.0.1")) << "nothing trusted besides the system";
    const TTrustTestCa trust;
    EXPECT_TRUE(VerifiesWithTrustedCa(chain("server.pem"), "127.0.0.1"));
    EXPECT_TRUE(VerifiesWithTrustedCa(chain("server.pem"), "localhost"));
    EXPECT_FALSE(VerifiesWithTrustedCa(chain("server.pem"), "example.org"));
    // Even under the trusted CA, each of the other three certificates fails for 127.0.0.1.
    EXPECT_FALSE(VerifiesWithTrustedCa(chain("expired.pem"), "127.0.0.1"));
    EXPECT_FALSE(VerifiesWithTrustedCa(chain("wronghost.pem"), "127.0.0.1"));
    EXPECT_FALSE(VerifiesWithTrustedCa(chain("unknownissuer.pem"), "127.0.0.1"));
}

// ---- a crawl over https ----------------------------------------------------------

TEST(HttpsCrawl, AStartThatMovesToHttpsOnAnotherHostHarvestsTheSiteItLandsOn)
{
    // Trust must exist before the crawl so the https landing verifies.
    const TTrustTestCa trust;
    TCrawlFixture f;
    THttpTestServer tls(false);
    tls.UseTls(THttpTestServer::TlsFile("server.pem"));
    ASSERT_TRUE(tls.Start());
    const QString site = QStringLiteral("https://localhost:%1").arg(tls.Port());
    const QByteArray a = MakeJpeg(640, 480, 30000);
    const QByteArray b = MakeJpeg(800, 600, 30000);
    // The fixture's plain server answers the start with a 301 to the https start page; /old.html
    // later sends the crawl back to plain http.
    f.server.SetRoute("/", THttpTestResponse::Redirect(301, (site + "/start.html").toUtf8()));
    tls.SetRoute("/start.html", THttpTestResponse::Html("<a href=\"g/\">gallery</a> <a href=\"/old.html\">old</a>"));
    tls.SetRoute("/g/", THttpTestResponse::Html("<a href=\"a.jpg\">a</a>"));
    tls.SetRoute("/g/a.jpg", THttpTestResponse::Content("image/jpeg", a));
    // and back to http
    tls.SetRoute("/old.html", THttpTestResponse::Redirect(302, f.server.Url("/moved.html").toUtf8()));
    f.server.SetRoute("/moved.html", THttpTestResponse::Html("<a href=\"b.jpg\">b</a>"));
    f.server.SetRoute("/b.jpg", THttpTestResponse::Content("image/jpeg", b));
    f.MakeProject("/");
    ASSERT_TRUE(f.Crawl());

    EXPECT_EQ(GetString(f.project->Options(), Option::Domain), "127.0.0.1 localhost");
    const TFileRecord start = f.Doc("/");
    EXPECT_EQ(start.Status, "flsSucceed");
    // The start record keeps its path but its URL becomes the landing address.
    EXPECT_EQ(start.URL, (site + "/start.html").toStdString());
    const TFileRecord gallery = f.Find((site + "/g/").toStdString(), false);
    EXPECT_EQ(gallery.Status, "flsSucceed") << gallery.ResultText;
    const TFileRecord old = f.Find((site + "/old.html").toStdString(), false);
    EXPECT_EQ(old.Status, "flsSucceed") << old.ResultText;
    // The record found by its https address holds the plain http address it was redirected to.
    EXPECT_EQ(old.URL, f.server.Url("/moved.html").toStdString());
    const TFileRecord pa = f.Find((site + "/g/a.jpg").toStdString(), true);
    const TFileRecord pb = f.Pic("/b.jpg");
    for (const TFileRecord* p : {&pa, &pb}) {
        EXPECT_EQ(p->Status, "flsSucceed") << p->Link << ": " << p->ResultText;
        // One attempt each: neither picture needed a retry over either scheme.
        EXPECT_EQ(p->Attempts, 1) << p->Link;
    }
    EXPECT_EQ(ReadFileBytes(f.PictureFile(pa)), a);
    EXPECT_EQ(ReadFileBytes(f.PictureFile(pb)), b);
    // the lists show an https address from its path, as an http one
    f.ShowLists();
    // Captions are collected from every row that ShowLists put in docsView.
    QStringList captions;
    for (int row = 0; row < f.docsView.rowCount(); ++row)
        captions << f.docsView.Caption(row);
    // Captions show the path without scheme or host, so https and http pages appear alike.
    EXPECT_TRUE(captions.contains("/g/")) << captions.join(' ').toStdString();
    EXPECT_TRUE(captions.contains("/moved.html")) << captions.join(' ').toStdString();
}

TEST(HttpsCrawl, ARefusedCertificateFailsItsRecordAtTheFirstAttempt)
{
    // With trust in place, the expired certificate is refused for its date rather than its issuer.
    const TTrustTestCa trust;
    TCrawlFixture f;
    THttpTestServer tls(false);
    tls.UseTls(THttpTestServer::TlsFile("expired.pem"));
    ASSERT_TRUE(tls.Start());
    // Every path has content, so any request that got through would be counted.
    tls.SetFallback(THttpTestResponse::Html("never read"));
    f.server.SetRoute("/", THttpTestResponse::Html("<a href=\"" + tls.Url("/g/").toUtf8() + "\">g</a> <a href=\""
                                                   + tls.Url("/x.jpg").toUtf8() + "\">x</a>"));
    f.MakeProject("/");
    SetString(f.project->Options(), Option::Domain, "127.0.0.1");
    ASSERT_TRUE(f.Crawl());
    for (const QByteArray path : {"/g/", "/x.jpg"}) {
        const TFileRecord r = f.Find(tls.Url(path).toStdString(), false);
        EXPECT_EQ(r.Status, "flsFailed") << path.constData();
        // Exact text: the "Certificate error: " prefix followed by Qt's reason for an expired
        // certificate.
        EXPECT_EQ(r.ResultText, "Certificate error: The certificate has expired") << path.constData();
        // A certificate error fails the record without a second attempt.
        EXPECT_EQ(r.Attempts, 1) << path.constData() << ": never tried again";
    }
    EXPECT_EQ(tls.RequestCount(), 0);
    // No record lands in the picture list.
    EXPECT_EQ(f.project->Pictures()->Count(), 0);
}

TEST(Https, AHandshakeFailureIsACertificateErrorOnlyWhenQtsReasonIsOne)
{
    // A certificate reason after the "SSL handshake failed: " prefix is rewritten with the
    // "Certificate error: " prefix; any other text maps to an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"SSL handshake failed: The certificate has expired", "Certificate error: The certificate has expired"},
        {"SSL handshake failed: The host name did not match any of the valid hosts for this certificate",
         "Certificate error: The host name did not match any of the valid hosts for this certificate"},
        {"SSL handshake failed: error:0A00010B:SSL routines::wrong version number", ""},
        {"SSL handshake failed", ""},
        {"The certificate has expired", ""},  // a reason alone is no handshake's report
    };
    // The expected text is converted so that an empty one compares equal to an empty QString.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CertificateErrorOfHandshake(text), QString::fromUtf8(expected)) << text;
}

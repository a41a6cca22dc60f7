/*
 * Runs whole crawls through TCrawlFixture against THttpTestServer to check robots.txt handling and
 * Retry-After waits. Robots tests set a TRobotsPolicy on the scheduler and serve a rules file.
 * They then count requests per path to prove that refused addresses were never asked for, and that
 * the file was asked first and left no record. Retry-After tests answer 429 or 503 with a wait,
 * listen to the scheduler's RecordStored and SlotAddress signals for deferred texts and wait
 * labels, and often swap a route mid-crawl so the retry succeeds. Several suites run once per
 * value of the scheduler's eager flag, named Eager and Paced.
 */
#include "crawl/crawl_fixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <string>
#include <vector>

#include <sys/resource.h>

// Crawls that meet a site's robots.txt and its requests to wait, against the
// real test server.
namespace {

using TPolicy = TCrawlScheduler::TRobotsPolicy;

// Records queued straight into the lists, as a loaded project holds them.
void Queue(TCrawlFixture& f, const QByteArray& path, bool picture)
{
    // Stores the record and adds its link, so the crawl finds it already queued rather than
    // discovering it from a page.
    TFileRecord r;
    r.Link = f.server.Url(path).toStdString();
    r.IsPicture = picture;
    f.project->StoreRecord(r);
    f.project->Links()->AddIfAbsent(r.Link);
}

bool AnyRecordNamed(const TProject& project, const std::string& part)
{
    // Scans the stored text of every entry in both lists for part as a substring; used to show
    // that the robots.txt address never became a record.
    for (const TOptionsList* list : {project.Documents(), project.Pictures()})
        for (int i = 0; i < list->Count(); ++i)
            if (list->Get(i).find(part) != std::string::npos)
                return true;
    return false;
}

// A site with a page, a picture and a folder that robots.txt refuses to us.
void ServeSite(THttpTestServer& s, const QByteArray& picture)
{
    // The root links two allowed and two refused addresses; /private/queued.jpg is linked from
    // nowhere and reaches the crawl only through Queue.
    s.SetRoute("/", THttpTestResponse::Html("<a href=\"ok.html\">1</a> <a href=\"private/secret.html\">2</a>"
                                            "<a href=\"pic.jpg\">3</a> <a href=\"private/hidden.jpg\">4</a>"));
    s.SetRoute("/ok.html", THttpTestResponse::Html("<p>fine</p>"));
    // secret.html links /leak.html, so leak.html in the links list would show that the refused
    // page was fetched.
    s.SetRoute("/private/secret.html", THttpTestResponse::Html("<a href=\"/leak.html\">x</a>"));
    s.SetRoute("/pic.jpg", THttpTestResponse::Content("image/jpeg", picture));
    s.SetRoute("/private/hidden.jpg", THttpTestResponse::Content("image/jpeg", picture));
    s.SetRoute("/private/queued.jpg", THttpTestResponse::Content("image/jpeg", picture));
}

// The parameter goes to SetEager; the suite names show true as Eager and false as Paced.
class RobotsCrawl : public ::testing::TestWithParam<bool> {};

// Refused documents and pictures end failed without a request; the file is read
// once, first, and leaves no trace in the project; the rest is harvested.
TEST_P(RobotsCrawl, RefusedAddressesEndRefusedAndTheRestIsHarvested)
{
    TCrawlFixture f;
    const QByteArray picture = MakeJpeg(640, 480, 30000);
    ServeSite(f.server, picture);
    // The first group refuses everything; since /ok.html must succeed, the crawl applies the
    // second, named group, which refuses only /private/.
    f.server.SetRoute("/robots.txt", THttpTestResponse::Content(
                                         "text/plain", "User-agent: *\nDisallow: /\n\nUser-agent: Fotoloom\nDisallow: /private/\n"));
    f.scheduler.SetEager(GetParam());
    f.scheduler.SetRobotsPolicy(TPolicy::Obey);
    f.MakeProject("/");
    // A picture record placed before the crawl checks that queued records are refused too, not
    // only discovered links.
    Queue(f, "/private/queued.jpg", true);
    f.ShowLists();
    ASSERT_TRUE(f.Crawl());

    // hidden.jpg is looked up with Doc, as a discovered link, while the queued one is a picture
    // record; all three end with the same refusal text.
    for (const TFileRecord& r : {f.Doc("/private/secret.html"), f.Doc("/private/hidden.jpg"), f.Pic("/private/queued.jpg")}) {
        EXPECT_EQ(r.Status, "flsFailed") << r.Link;
        EXPECT_EQ(r.ResultText, "Refused by robots.txt") << r.Link;
    }
    // The sum must be zero: no refused address was requested even once.
    EXPECT_EQ(f.server.RequestCount("/private/secret.html") + f.server.RequestCount("/private/hidden.jpg")
                  + f.server.RequestCount("/private/queued.jpg"),
              0);
    EXPECT_EQ(f.Doc("/ok.html").Status, "flsSucceed");
    EXPECT_EQ(f.Pic("/pic.jpg").Status, "flsSucceed");
    EXPECT_EQ(ReadFileBytes(f.PictureFile(f.Pic("/pic.jpg"))), picture);
    EXPECT_FALSE(f.project->Links()->IndexOf(f.server.Url("/leak.html").toStdString()) >= 0);

    // Exactly one robots.txt request, and it is the first the server saw, before the root page.
    EXPECT_EQ(f.server.RequestCount("/robots.txt"), 1);
    ASSERT_FALSE(f.server.Requests().isEmpty());
    EXPECT_EQ(f.server.Requests().first().Path(), "/robots.txt");
    // The rules file was fetched, yet it is neither a stored record nor an entry in the links
    // list.
    EXPECT_FALSE(AnyRecordNamed(*f.project, f.server.Url("/robots.txt").toStdString()));
    EXPECT_LT(f.project->Links()->IndexOf(f.server.Url("/robots.txt").toStdString()), 0);
    // refused documents count as finished ones do; the picture that was saved is the one picture
    const TOptionsList& o = f.project->Options();
    // Every document, refused ones included, counts toward LinksFinished; only pic.jpg is saved,
    // so PicsFinished is 1.
    EXPECT_EQ(GetInteger(o, Option::LinksFinished), f.project->Documents()->Count());
    EXPECT_EQ(GetInteger(o, Option::PicsFinished), 1);
    // The shown list has one row per document record.
    EXPECT_EQ(f.docsView.rowCount(), f.project->Documents()->Count());
}

INSTANTIATE_TEST_SUITE_P(Slots, RobotsCrawl, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Eager" : "Paced"; });

class RedirectedRobots : public ::testing::TestWithParam<bool> {};

// A fetch redirected to another site meets that site's robots.txt, read once and
// before the redirected request is made: a refused target is never asked for.
TEST_P(RedirectedRobots, TheTargetSitesRulesAreObeyedBeforeItIsAsked)
{
    TCrawlFixture f;
    THttpTestServer other;
    const QByteArray picture = MakeJpeg(640, 480, 30000);
    other.SetRoute("/robots.txt", THttpTestResponse::Content("text/plain", "User-agent: *\nDisallow: /private/\n"));
    other.SetRoute("/private/page.html", THttpTestResponse::Html("<a href=\"/leak.html\">x</a>"));
    other.SetRoute("/private/hidden.jpg", THttpTestResponse::Content("image/jpeg", picture));
    other.SetRoute("/pics/shown.jpg", THttpTestResponse::Content("image/jpeg", picture));
    // the first site serves no robots.txt: everything of its own is allowed
    f.server.SetRoute("/", THttpTestResponse::Html("<a href=\"to-page.html\">1</a> <a href=\"to-hidden.jpg\">2</a>"
                                                   "<a href=\"to-shown.jpg\">3</a> <a href=\"to-own.html\">4</a>"));
    // Three redirects lead to the other server, to a refused page, a refused picture and an
    // allowed picture; /to-own.html stays on the first site.
    f.server.SetRoute("/to-page.html", THttpTestResponse::Redirect(302, other.Url("/private/page.html").toUtf8()));
    f.server.SetRoute("/to-hidden.jpg", THttpTestResponse::Redirect(301, other.Url("/private/hidden.jpg").toUtf8()));
    f.server.SetRoute("/to-shown.jpg", THttpTestResponse::Redirect(302, other.Url("/pics/shown.jpg").toUtf8()));
    f.server.SetRoute("/to-own.html", THttpTestResponse::Redirect(302, "/own.html"));
    f.server.SetRoute("/own.html", THttpTestResponse::Html("<p>fine</p>"));
    f.scheduler.SetEager(GetParam());
    f.scheduler.SetRobotsPolicy(TPolicy::Obey);
    f.MakeProject("/");
    ASSERT_TRUE(f.Crawl());

    // The records keep their addresses on the first site; the refusal comes from the site they
    // were redirected to.
    struct TExpected {
        TFileRecord record;
        const char* status;
        const char* text;
    } expected[] = {
        {f.Doc("/to-page.html"), "flsFailed", "Refused by robots.txt"},
        {f.Doc("/to-hidden.jpg"), "flsFailed", "Refused by robots.txt"},
        {f.Pic("/to-shown.jpg"), "flsSucceed", "OK"},
        {f.Doc("/to-own.html"), "flsSucceed", "OK"},
    };
    for (const TExpected& e : expected) {
        EXPECT_EQ(e.record.Status, e.status) << e.record.Link;
        EXPECT_EQ(e.record.ResultText, e.text) << e.record.Link;
    }
    // Refused targets were never requested: the other site's rules were applied before the
    // redirect was followed.
    EXPECT_EQ(other.RequestCount("/private/page.html") + other.RequestCount("/private/hidden.jpg"), 0);
    EXPECT_EQ(ReadFileBytes(f.PictureFile(f.Pic("/to-shown.jpg"))), picture);
    EXPECT_LT(f.project->Links()->IndexOf(other.Url("/leak.html").toStdString()), 0);
    // Several redirects to the other site still read its file only once, and before any other
    // request there.
    EXPECT_EQ(other.RequestCount("/robots.txt"), 1);
    ASSERT_FALSE(other.Requests().isEmpty());
    EXPECT_EQ(other.Requests().first().Path(), "/robots.txt");
    EXPECT_FALSE(AnyRecordNamed(*f.project, other.Url("/robots.txt").toStdString()));
}

INSTANTIATE_TEST_SUITE_P(Slots, RedirectedRobots, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Eager" : "Paced"; });

// Pairs a case name with the robots.txt answer the server gives.
struct TLenientCase {
    const char* name;
    THttpTestResponse robots;
};

class LenientRobots : public ::testing::TestWithParam<TLenientCase> {};

// A robots.txt that does not say anything readable, or cannot be had, allows
// everything, and the crawl goes on.
TEST_P(LenientRobots, AllowEverything)
{
    TCrawlFixture f;
    f.scheduler.SetEager(true);
    ServeSite(f.server, MakeJpeg(640, 480, 30000));
    f.server.SetRoute("/robots.txt", GetParam().robots);
    f.scheduler.SetRobotsPolicy(TPolicy::Obey);
    THttpClient::TLimits limits;
    // answerMs of 1500 ends the stalling case quickly; windowMs takes the same value.
    limits.answerMs = 1500;
    limits.windowMs = 1500;
    f.scheduler.SetHttpLimits(limits);
    f.MakeProject("/");
    ASSERT_TRUE(f.Crawl());
    // Both /private/ addresses succeed in every case, though several bodies refuse /private/ or
    // everything.
    EXPECT_EQ(f.Doc("/private/secret.html").Status, "flsSucceed") << GetParam().name;
    EXPECT_EQ(f.Pic("/private/hidden.jpg").Status, "flsSucceed") << GetParam().name;
    // Only a lower bound is asserted: the file must have been asked for at least once.
    EXPECT_GE(f.server.RequestCount("/robots.txt"), 1);
    EXPECT_FALSE(AnyRecordNamed(*f.project, f.server.Url("/robots.txt").toStdString()));
}

THttpTestResponse Garbage()
{
    // Twenty thousand bytes from (i * 7919) % 251 + 1, each between 1 and 251 so none is zero,
    // follow a prefix of broken directive lines.
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += static_cast<char>((i * 7919) % 251 + 1);
    return THttpTestResponse::Content("text/plain", "\x01\x02Disallow /private\n:::\n<html>" + bytes);
}

THttpTestResponse TenMegabytes()
{
    // the file refuses the folder at its start: too large a file is not read at all
    const QByteArray rules = "User-agent: *\nDisallow: /private/\n#";
    // rules.size() bytes, 1048576 - rules.size() - 1 '#' and a newline add up to exactly 1048576;
    // the trailing # of rules opens a comment that the padding continues.
    THttpTestResponse r = THttpTestResponse::Content("text/plain", rules + QByteArray(1024 * 1024 - rules.size() - 1, '#') + "\n");
    // Were the rules at its start applied, /private/ would be refused and AllowEverything would
    // fail.
    r.repeat = 10;
    return r;
}

THttpTestResponse TenMegabytesUnannounced()
{
    THttpTestResponse r = TenMegabytes();
    // The same rules and repeat, with the shape the case name calls without a length.
    r.shape = THttpBodyShape::NoLength;
    return r;
}

THttpTestResponse Stalling()
{
    // The rules would refuse /private/, but the server stalls before headers, so they never
    // arrive.
    THttpTestResponse r = THttpTestResponse::Content("text/plain", "User-agent: *\nDisallow: /private/\n");
    r.shape = THttpBodyShape::StallBeforeHeaders;
    return r;
}

THttpTestResponse ServerError()
{
    // A 500 whose body would refuse everything; the test expects everything allowed all the same.
    return THttpTestResponse::Status(500, "User-agent: *\nDisallow: /\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, LenientRobots,
    ::testing::Values(TLenientCase{"garbage", Garbage()}, TLenientCase{"ten megabytes", TenMegabytes()},
                      TLenientCase{"ten megabytes without a length", TenMegabytesUnannounced()},
                      TLenientCase{"no answer", Stalling()}, TLenientCase{"server error", ServerError()},
                      TLenientCase{"redirect to a missing file", THttpTestResponse::Redirect(302, "/elsewhere.txt")}),
    [](const auto& info) {
        // gtest parameter names allow only letters, digits and underscores, so spaces become
        // underscores.
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

// A redirect of robots.txt is followed to the file it names.
TEST(PoliteCrawl, RobotsRedirectIsFollowed)
{
    TCrawlFixture f;
    ServeSite(f.server, MakeJpeg(640, 480, 30000));
    f.server.SetRoute("/robots.txt", THttpTestResponse::Redirect(301, "/rules/robots.txt"));
    f.server.SetRoute("/rules/robots.txt", THttpTestResponse::Content("text/plain", "User-agent: *\nDisallow: /private/\n"));
    f.scheduler.SetRobotsPolicy(TPolicy::Obey);
    f.MakeProject("/");
    ASSERT_TRUE(f.Crawl());
    // The redirected file refuses /private/, so this refusal text shows the redirect was followed
    // and the file read.
    EXPECT_EQ(f.Doc("/private/secret.html").ResultText, "Refused by robots.txt");
    EXPECT_EQ(f.Doc("/ok.html").Status, "flsSucceed");
}

// Without the policy (a crawl told --no-robots, or with the setting off) the
// file is not asked for and nothing is refused.
TEST(PoliteCrawl, IgnoredRobotsAreNotAskedFor)
{
    // With the setting off, FollowSetting applies it; with the setting on, Ignore is chosen,
    // showing the policy overrides the setting.
    for (const bool settingOn : {false, true}) {
        TCrawlFixture f;
        ServeSite(f.server, MakeJpeg(640, 480, 30000));
        f.server.SetRoute("/robots.txt", THttpTestResponse::Content("text/plain", "User-agent: *\nDisallow: /\n"));
        SetBoolean(Settings(), Setting::ObeyRobots, settingOn);
        f.scheduler.SetRobotsPolicy(settingOn ? TPolicy::Ignore : TPolicy::FollowSetting);
        f.MakeProject("/");
        ASSERT_TRUE(f.Crawl());
        // Though the file refuses everything, it is never asked for and nothing is refused.
        EXPECT_EQ(f.server.RequestCount("/robots.txt"), 0) << settingOn;
        EXPECT_EQ(f.Doc("/private/secret.html").Status, "flsSucceed") << settingOn;
    }
}

// ---- Retry-After ----

// A picture answered 429 with "Retry-After: 2" is deferred with the wait, its host
// is left alone meanwhile (the slot shows the wait), and it is fetched once the
// wait is over.
TEST(PoliteCrawl, TooManyRequestsWaitsThenSucceeds)
{
    TCrawlFixture f;
    const QByteArray picture = MakeJpeg(640, 480, 30000);
    f.server.SetRoute("/", THttpTestResponse::Html("<p>no links</p>"));
    // A 429 with a two-second wait, served only until the first request arrives.
    f.server.SetRoute("/busy.jpg", THttpTestResponse::Status(429, "slow down").AddHeader("Retry-After", "2"));
    f.scheduler.SetEager(true);
    f.MakeProject("/");
    Queue(f, "/busy.jpg", true);
    f.ShowLists();
    std::vector<std::string> busyTexts;
    QStringList labels;
    // Collects each stored state of the busy picture, the first being its deferral.
    QObject::connect(&f.scheduler, &TCrawlScheduler::RecordStored, [&](const TFileRecord& r) {
        if (r.Link == f.server.Url("/busy.jpg").toStdString())
            busyTexts.push_back(r.Status + " " + r.ResultText);
    });
    // Keeps every slot label to check that the wait was shown.
    QObject::connect(&f.scheduler, &TCrawlScheduler::SlotAddress, [&](int, const QString& text) { labels.append(text); });
    ASSERT_TRUE(f.session.StartCrawl());
    ASSERT_TRUE(f.server.WaitForRequests("/busy.jpg", 1, 10000));
    // Swapping the route after the first request makes the second attempt succeed.
    f.server.SetRoute("/busy.jpg", THttpTestResponse::Content("image/jpeg", picture));
    ASSERT_TRUE(f.WaitForEnd(30000));

    const TFileRecord r = f.Pic("/busy.jpg");
    EXPECT_EQ(r.Status, "flsSucceed");
    // Two attempts: the 429 and the successful fetch.
    EXPECT_EQ(r.Attempts, 2);
    EXPECT_EQ(ReadFileBytes(f.PictureFile(r)), picture);
    ASSERT_GE(busyTexts.size(), 1u);
    EXPECT_EQ(busyTexts.front(), "flsDeferred Retry after 2 s");
    const QList<THttpTestRequest> requests = f.server.Requests();
    std::vector<qint64> arrivals;
    for (const THttpTestRequest& request : requests)
        if (request.Path() == "/busy.jpg")
            arrivals.push_back(request.arrivedMs);
    ASSERT_EQ(arrivals.size(), 2u);
    // The 2 s wait less 100 ms of tolerance: the second request came at least 1900 ms after the
    // first.
    EXPECT_GE(arrivals[1] - arrivals[0], 1900) << "the host was asked again before its wait was over";
    // Either 1 or 2 s is accepted as the wait shown for the loopback host.
    EXPECT_TRUE(labels.filter(QRegularExpression("^Waiting [12] s for 127\\.0\\.0\\.1$")).size() > 0)
        << labels.join(" | ").toStdString();
    // Two for the one picture attempted twice.
    EXPECT_EQ(GetInteger(f.project->Options(), Option::PicsFinished), 2) << "a deferred picture counts as it did";
}

// A server that always answers 503 with a wait cannot hold the crawl: after
// "MaxAttempts" the record ends as any other 503 does.
TEST(PoliteCrawl, AlwaysUnavailableEndsAfterMaxAttempts)
{
    TCrawlFixture f;
    // MaxAttempts of 2 still lets three requests through: two deferrals, then the third answer
    // fails the record.
    SetInteger(Settings(), Setting::MaxAttempts, 2);
    f.server.SetRoute("/", THttpTestResponse::Html("<a href=\"down.html\">1</a>"));
    f.server.SetRoute("/down.html", THttpTestResponse::Status(503, "down").AddHeader("Retry-After", "1"));
    f.scheduler.SetEager(true);
    f.MakeProject("/");
    std::vector<std::string> texts;
    QObject::connect(&f.scheduler, &TCrawlScheduler::RecordStored, [&](const TFileRecord& r) {
        if (r.Link == f.server.Url("/down.html").toStdString())
            texts.push_back(r.Status + " " + r.ResultText);
    });
    ASSERT_TRUE(f.Crawl(30000));
    // Each 503 with Retry-After: 1 defers with the wait's text; the final state has the plain 503
    // text.
    EXPECT_EQ(texts, (std::vector<std::string>{"flsDeferred Retry after 1 s", "flsDeferred Retry after 1 s",
                                               "flsFailed HTTP Error: 503"}));
    const TFileRecord r = f.Doc("/down.html");
    EXPECT_EQ(r.Attempts, 3);
    // The failed record keeps the status code of its last answer.
    EXPECT_EQ(r.HTTPCode, 503);
    EXPECT_EQ(f.server.RequestCount("/down.html"), 3);
}

// A Retry-After value and the text expected on the first deferral.
struct TRetryValueCase {
    const char* value;
    const char* deferredText;
};

class RetryAfterValues : public ::testing::TestWithParam<TRetryValueCase> {};

// A wait that does not read defers as a 503 always did; a wait beyond ten minutes
// is told as asked while the crawl goes on with the other hosts.
TEST_P(RetryAfterValues, DeferWithAClearText)
{
    TCrawlFixture f;
    THttpTestServer other;
    other.SetRoute("/a.html", THttpTestResponse::Html("<p>a</p>"));
    other.SetRoute("/b.html", THttpTestResponse::Html("<p>b</p>"));
    // The start address always answers 503 with the case's Retry-After value.
    f.server.SetRoute("/busy.html", THttpTestResponse::Status(503, "busy").AddHeader("Retry-After", GetParam().value));
    f.scheduler.SetEager(true);
    f.MakeProject("/busy.html");
    // another host: the same server's loopback by name
    for (const char* path : {"/a.html", "/b.html"}) {
        // Two pages on another host: localhost counts as a host apart from 127.0.0.1.
        TFileRecord r;
        r.Link = "http://localhost:" + std::to_string(other.Port()) + path;
        f.project->StoreRecord(r);
    }
    std::string first;
    QObject::connect(&f.scheduler, &TCrawlScheduler::RecordStored, [&](const TFileRecord& r) {
        // Only the first stored state of the busy page is kept.
        if (first.empty() && r.Link == f.server.Url("/busy.html").toStdString())
            first = r.Status + " " + r.ResultText;
    });
    ASSERT_TRUE(f.session.StartCrawl());
    // Waits for the deferral and both pages of the other host, showing that the crawl went on
    // elsewhere while the busy host waited.
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return !first.empty() && other.RequestCount() >= 2; }, 15000));
    // Unreadable, negative or empty values give the plain 503 text; a day is shown as asked; a
    // value beyond the int range is clamped to 2147483647.
    EXPECT_EQ(first, GetParam().deferredText);
    // Stopped rather than left to wait out a long deferral.
    f.session.StopCrawl();
    ASSERT_TRUE(f.WaitForEnd());
}

INSTANTIATE_TEST_SUITE_P(
    Values, RetryAfterValues,
    ::testing::Values(TRetryValueCase{"soon", "flsDeferred HTTP Error: 503"},
                      TRetryValueCase{"-30", "flsDeferred HTTP Error: 503"},
                      TRetryValueCase{"", "flsDeferred HTTP Error: 503"},
                      TRetryValueCase{"86400", "flsDeferred Retry after 86400 s"},
                      TRetryValueCase{"99999999999999999999", "flsDeferred Retry after 2147483647 s"}));

// Stop while a record waits in its slot keeps it for the next crawl as a stopped
// fetch is kept; the wait made no attempt, so none is taken back.
TEST(PoliteCrawl, StopWhileWaitingKeepsTheRecordAndItsAttempts)
{
    TCrawlFixture f;
    f.server.SetRoute("/", THttpTestResponse::Html("<p>no links</p>"));
    // A 300 s wait outlasts the test, so the stop comes while the record is still waiting.
    f.server.SetRoute("/later.jpg", THttpTestResponse::Status(503, "later").AddHeader("Retry-After", "300"));
    f.scheduler.SetEager(true);
    f.MakeProject("/");
    Queue(f, "/later.jpg", true);
    f.ShowLists();
    bool waitShown = false;
    // Set once the exact label for the 300 s wait appears.
    QObject::connect(&f.scheduler, &TCrawlScheduler::SlotAddress,
                     [&](int, const QString& text) { waitShown = waitShown || text == "Waiting 300 s for 127.0.0.1"; });
    ASSERT_TRUE(f.session.StartCrawl());
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return waitShown; }, 10000));
    // While waiting in its slot, the record shows as processing.
    EXPECT_EQ(f.Pic("/later.jpg").Status, "flsProcessing");
    f.session.StopCrawl();
    ASSERT_TRUE(f.WaitForEnd());
    EXPECT_TRUE(f.saved);
    // The project is reloaded from disk to read the record as it was saved.
    TProject saved;
    ASSERT_TRUE(saved.Load(f.project->GetDiskName()));
    TFileRecord r;
    // The picture is read from the saved list by its FileID.
    ASSERT_TRUE(r.FromText(GetString(*saved.Pictures(), f.Pic("/later.jpg").FileID)));
    EXPECT_EQ(r.Status, "flsDeferred");
    EXPECT_EQ(r.ResultText, "Stopped");
    // One attempt: the first request counts, and the interrupted wait adds none and takes none
    // back.
    EXPECT_EQ(r.Attempts, 1);
    EXPECT_EQ(f.server.RequestCount("/later.jpg"), 1);
}

double CpuSeconds()
{
    // Sums user and system time; for example, 1 s 500000 us user and 0 s 250000 us system give
    // 1.75 s.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// While every slot waits for its host the crawl neither ends nor spins: it idles
// until the wait is over, then fetches every picture.
TEST(PoliteCrawl, SlotsWaitingForAHostNeitherEndNorSpin)
{
    TCrawlFixture f;
    const QByteArray picture = MakeJpeg(640, 480, 30000);
    f.server.SetRoute("/", THttpTestResponse::Html("<p>no links</p>"));
    // All six pictures answer 429 with a 3 s wait, so every slot ends up waiting on the same host.
    for (int i = 0; i < 6; ++i) {
        const QByteArray path = "/p" + QByteArray::number(i) + ".jpg";
        f.server.SetRoute(path, THttpTestResponse::Status(429, "wait").AddHeader("Retry-After", "3"));
    }
    f.scheduler.SetEager(true);
    f.MakeProject("/");
    for (int i = 0; i < 6; ++i)
        Queue(f, "/p" + QByteArray::number(i) + ".jpg", true);
    f.ShowLists();
    ASSERT_TRUE(f.session.StartCrawl());
    ASSERT_TRUE(f.server.WaitForRequests("/p0.jpg", 1, 10000));
    // Routes are swapped once the first request arrives, so each retry after the wait succeeds.
    for (int i = 0; i < 6; ++i)
        f.server.SetRoute("/p" + QByteArray::number(i) + ".jpg", THttpTestResponse::Content("image/jpeg", picture));
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = CpuSeconds();
    // Watches for about two seconds, within the 3 s wait, or less if the crawl ends first.
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return f.finished || wall.elapsed() > 2000; }, 10000));
    EXPECT_FALSE(f.finished) << "the crawl ended while its slots waited";
    // CPU time under half the wall time; with 2000 ms elapsed, that is under 1.0 s of user plus
    // system time.
    EXPECT_LT(CpuSeconds() - cpuBefore, wall.elapsed() / 1000.0 / 2) << "the waiting slots kept the processor busy";
    ASSERT_TRUE(f.WaitForEnd(30000));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(f.Pic("/p" + QByteArray::number(i) + ".jpg").Status, "flsSucceed") << i;
}

} // namespace

#include "crawl/crawl_fixture.h"

#include "base/tick_clock.h"

#include <QDir>
#include <QRegularExpression>

#include <map>
#include <set>
#include <vector>

// Slot states print as numbers, not as the characters of their byte.
static void PrintTo(TSlotState state, std::ostream* out)
{
    *out << int(state);
}

namespace {

// Records queued straight into the lists, as a loaded project holds them.
void Queue(TCrawlFixture& f, const QByteArray& path, bool picture)
{
    TFileRecord r;
    r.Link = f.server.Url(path).toStdString();
    r.IsPicture = picture;
    f.project->StoreRecord(r);
    f.project->Links()->AddIfAbsent(r.Link);
}

// Ticks by hand: the timer is far too slow to fire during a test.
class TManualTicks : public ::testing::Test {
protected:
    TCrawlFixture f;
    TManualClock clock{1000};

    void SetUp() override
    {
        f.scheduler.SetTickInterval(1000000);
        f.scheduler.SetClock(&clock);
        THttpTestResponse stall = THttpTestResponse::Html("never");
        stall.shape = THttpBodyShape::StallBeforeHeaders;
        f.server.SetFallback(stall);
    }

    std::vector<TSlotState> States() const
    {
        std::vector<TSlotState> states;
        for (int i = 1; i <= TCrawlScheduler::kSlots; ++i)
            states.push_back(f.scheduler.Slot(i)->State);
        return states;
    }
};

TEST_F(TManualTicks, OnePictureAtATimeWithOneDocumentBesideIt)
{
    f.server.SetRoute("/pic.jpg", THttpTestResponse::Content("image/jpeg", MakeJpeg(640, 480, 30000)));
    f.MakeProject("/first.html");
    Queue(f, "/second.html", false);
    Queue(f, "/third.html", false);
    Queue(f, "/pic.jpg", true);
    f.ShowLists();
    ASSERT_TRUE(f.scheduler.StartCrawl());
    f.scheduler.Tick();
    // the picture is served at once, so it may have arrived already; the documents stall
    std::vector<TSlotState> first = States();
    EXPECT_TRUE(first[0] == slotBusy || first[0] == slotDone) << "slot 1: " << int(first[0]);
    first[0] = slotBusy;
    EXPECT_EQ(first, (std::vector<TSlotState>{slotBusy, slotBusy, slotIdle, slotIdle}));
    EXPECT_TRUE(f.scheduler.Slot(1)->SlotRecord.IsPicture);
    EXPECT_FALSE(f.scheduler.Slot(2)->SlotRecord.IsPicture);
    EXPECT_EQ(f.scheduler.Slot(2)->SlotRecord.Link, f.server.Url("/first.html").toStdString());
    // the picture arrives; with no picture waiting every idle slot takes a document
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return f.scheduler.Slot(1)->State == slotDone; }));
    f.scheduler.Tick();
    EXPECT_EQ(States(), (std::vector<TSlotState>{slotBusy, slotBusy, slotBusy, slotIdle}));
    EXPECT_EQ(f.Pic("/pic.jpg").Status, "flsSucceed");
    EXPECT_EQ(GetInteger(f.project->Options(), Option::PicsFinished), 1);
    EXPECT_EQ(f.Doc("/second.html").Status, "flsProcessing");
    f.scheduler.StopCrawl();
    f.scheduler.Tick();
    EXPECT_FALSE(f.scheduler.Active());
    EXPECT_TRUE(f.WaitForEnd());
}

TEST_F(TManualTicks, NothingToStartEndsTheCrawlOnTheSecondTick)
{
    f.MakeProject("/x.html");
    TFileRecord entry = f.Doc("/x.html");
    entry.Status = "flsSucceed";
    f.project->StoreRecord(entry);
    ASSERT_TRUE(f.scheduler.StartCrawl());
    f.scheduler.Tick();
    EXPECT_FALSE(f.finished);
    EXPECT_TRUE(f.scheduler.Active());
    f.scheduler.Tick();
    EXPECT_FALSE(f.scheduler.Active());
    EXPECT_TRUE(f.WaitForEnd());
    EXPECT_EQ(f.server.RequestCount(), 0);
}

struct TTimeOutCase {
    std::uint32_t start;  // the tick count when the fetch started
    int attempts;         // attempts before this one
    const char* status;
};

class TimeOuts : public TManualTicks, public ::testing::WithParamInterface<TTimeOutCase> {};

// The time-out is a difference of the unsigned 32-bit tick count, so the wrap of
// the count neither hides a time-out nor makes a spurious one.
TEST_P(TimeOuts, AbandonAFetchAfterMaxTimeOutByItsAttempts)
{
    SetInteger(Settings(), Setting::MaxTimeOut, 180000);
    const TTimeOutCase& c = GetParam();
    clock.Set(c.start);
    f.MakeProject("/stalls.html");
    TFileRecord entry = f.Doc("/stalls.html");
    entry.Attempts = c.attempts;
    f.project->StoreRecord(entry);
    ASSERT_TRUE(f.scheduler.StartCrawl());
    f.scheduler.Tick();
    ASSERT_EQ(f.scheduler.Slot(1)->State, slotBusy);
    ASSERT_TRUE(f.server.WaitForRequests("/stalls.html", 1));
    clock.Advance(180000);
    f.scheduler.Tick();
    EXPECT_EQ(f.scheduler.Slot(1)->State, slotBusy) << "not yet: exactly MaxTimeOut has passed";
    clock.Advance(1);
    f.scheduler.Tick();
    EXPECT_EQ(f.scheduler.Slot(1)->State, slotDone);
    TFileRecord r;
    QObject::connect(&f.scheduler, &TCrawlScheduler::RecordStored, [&](const TFileRecord& stored) { r = stored; });
    f.scheduler.Tick();  // writes the record back (and hands a deferred one out again)
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.ResultText, "Unknown");
    EXPECT_EQ(r.Attempts, c.attempts + 1);
    f.scheduler.StopCrawl();
    f.scheduler.Tick();
}

INSTANTIATE_TEST_SUITE_P(Clock, TimeOuts,
                         ::testing::Values(TTimeOutCase{1000, 2, "flsDeferred"}, TTimeOutCase{1000, 3, "flsFailed"},
                                           TTimeOutCase{0xFFFFFFF0u, 0, "flsDeferred"},
                                           TTimeOutCase{0xFFFD0000u, 3, "flsFailed"}));

TEST_F(TManualTicks, StopKeepsTheRunningFetchesForTheNextCrawl)
{
    f.MakeProject("/a.html");
    Queue(f, "/b.html", false);
    Queue(f, "/c.html", false);
    Queue(f, "/d.html", false);
    f.ShowLists();
    ASSERT_TRUE(f.scheduler.StartCrawl());
    f.scheduler.Tick();
    ASSERT_EQ(States(), (std::vector<TSlotState>(4, slotBusy)));
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return f.server.RequestCount() == 4; }));
    f.scheduler.StopCrawl();
    EXPECT_FALSE(f.finished);
    f.scheduler.Tick();
    EXPECT_FALSE(f.scheduler.Active());
    // saved as the program saves a crawl's end
    ASSERT_TRUE(f.WaitForEnd());
    EXPECT_TRUE(f.saved);
    TProject saved;
    ASSERT_TRUE(saved.Load(f.project->GetDiskName()));
    for (const char* path : {"/a.html", "/b.html", "/c.html", "/d.html"}) {
        TFileRecord r;
        ASSERT_TRUE(r.FromText(GetString(*saved.Documents(), f.Doc(path).FileID)));
        EXPECT_EQ(r.Status, "flsDeferred") << path;
        EXPECT_EQ(r.ResultText, "Stopped") << path;
        EXPECT_EQ(r.Attempts, 0) << path << ": the interrupted attempt does not count";
    }
    EXPECT_EQ(GetInteger(saved.Options(), Option::LinksFinished), 0);
}

// A slot that has finished but was not yet written back when Stop came is
// written back before the crawl ends: its record, counters and found links are
// kept, and a new start in the same process fetches nothing of it again.
TEST_F(TManualTicks, StopWritesBackTheSlotsThatHaveFinished)
{
    f.server.SetRoute("/a.html", THttpTestResponse::Html("<a href=\"a1.html\">1</a><a href=\"a2.html\">2</a>"));
    f.MakeProject("/a.html");
    Queue(f, "/b.html", false);
    Queue(f, "/c.html", false);
    Queue(f, "/d.html", false);
    f.ShowLists();
    ASSERT_TRUE(f.scheduler.StartCrawl());
    f.scheduler.Tick();
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return f.scheduler.Slot(1)->State == slotDone; }));
    ASSERT_EQ(States(), (std::vector<TSlotState>{slotDone, slotBusy, slotBusy, slotBusy}));
    f.scheduler.StopCrawl();
    f.scheduler.Tick();
    ASSERT_TRUE(f.WaitForEnd());
    EXPECT_TRUE(f.saved);

    TProject saved;
    ASSERT_TRUE(saved.Load(f.project->GetDiskName()));
    TFileRecord a;
    ASSERT_TRUE(a.FromText(GetString(*saved.Documents(), f.Doc("/a.html").FileID)));
    EXPECT_EQ(a.Status, "flsSucceed");
    EXPECT_EQ(a.ResultText, "OK");
    EXPECT_EQ(a.Attempts, 1);
    EXPECT_EQ(GetInteger(saved.Options(), Option::LinksFinished), 1);
    for (const char* path : {"/a1.html", "/a2.html"})
        EXPECT_GE(saved.Links()->IndexOf(f.server.Url(path).toStdString()), 0) << path;
    EXPECT_EQ(saved.Documents()->Count(), 6);
    for (const char* path : {"/b.html", "/c.html", "/d.html"}) {
        TFileRecord r;
        ASSERT_TRUE(r.FromText(GetString(*saved.Documents(), f.Doc(path).FileID)));
        EXPECT_EQ(r.ResultText, "Stopped") << path;
        EXPECT_EQ(r.Attempts, 0) << path;
    }

    // started again in the same process: what was finished is not fetched again
    for (const char* path : {"/b.html", "/c.html", "/d.html", "/a1.html", "/a2.html"})
        f.server.SetRoute(path, THttpTestResponse::Html("here"));
    f.scheduler.SetTickInterval(15);
    ASSERT_TRUE(f.Crawl());
    EXPECT_EQ(f.server.RequestCount("/a.html"), 1);
    for (const char* path : {"/a.html", "/b.html", "/c.html", "/d.html", "/a1.html", "/a2.html"}) {
        EXPECT_EQ(f.Doc(path).Status, "flsSucceed") << path;
        EXPECT_EQ(f.Doc(path).Attempts, 1) << path;
    }
    EXPECT_EQ(GetInteger(f.project->Options(), Option::LinksFinished), 6);
}

class TCountingContributor final : public TContributor {
public:
    int contributions = 0;
    int picsAtContribution = -1;
    std::vector<int> rated;
    void Contribute(TProject& project) override
    {
        ++contributions;
        picsAtContribution = GetInteger(project.Options(), Option::PicsFinished);
        EXPECT_TRUE(GetBoolean(project.Options(), Option::Contributed)) << "marked before the contribution";
    }
    void Rate(TProject&, int picsFinished) override { rated.push_back(picsFinished); }
};

TEST(CrawlContribution, OnceAtEightPicturesAndARatingOnEveryTick)
{
    for (const bool automatic : {false, true}) {
        TCrawlFixture f;
        SetBoolean(Settings(), Setting::AutoContribute, automatic);
        QByteArray page;
        for (int i = 0; i < 10; ++i) {
            const QByteArray path = "/p" + QByteArray::number(i) + ".jpg";
            f.server.SetRoute(path, THttpTestResponse::Content("image/jpeg", MakeJpeg(640, 480, 21000 + i)));
            page += "<a href=\"" + path + "\">p</a>";
        }
        f.server.SetRoute("/", THttpTestResponse::Html(page));
        TCountingContributor contributor;
        f.scheduler.SetContributor(&contributor);
        f.MakeProject("/");
        ASSERT_TRUE(f.Crawl());
        EXPECT_EQ(GetInteger(f.project->Options(), Option::PicsFinished), 10);
        if (!automatic) {
            EXPECT_EQ(contributor.contributions, 0);
            EXPECT_TRUE(contributor.rated.empty());
            continue;
        }
        EXPECT_EQ(contributor.contributions, 1);
        EXPECT_GE(contributor.picsAtContribution, 8);
        ASSERT_GE(contributor.rated.size(), 10u);
        EXPECT_TRUE(std::is_sorted(contributor.rated.begin(), contributor.rated.end()));
        // a rating comes before the tick's write-back: the last picture may be written after it
        EXPECT_GE(contributor.rated.back(), 9);
        // the contribution came on the first tick that saw more than seven pictures
        EXPECT_LE(*std::find_if(contributor.rated.begin(), contributor.rated.end(), [](int n) { return n > 7; }),
                  contributor.picsAtContribution);
    }
}

// With ticks a long way apart, an eager crawl still harvests everything: it starts
// at once, each slot is serviced as its fetch ends, pictures go in several slots at
// once, and the crawl ends as soon as nothing is left. The paced one makes its
// first fetch on the first tick only.
TEST(CrawlEager, StartsAtOnceServicesSlotsAtOnceAndEndsAtOnce)
{
    for (const bool eager : {false, true}) {
        TCrawlFixture f;
        f.scheduler.SetTickInterval(1000000);
        f.scheduler.SetEager(eager);
        QByteArray page;
        for (int i = 0; i < 8; ++i) {
            const QByteArray path = "/p" + QByteArray::number(i) + ".jpg";
            THttpTestResponse slow = THttpTestResponse::Content("image/jpeg", MakeJpeg(640, 480, 30000 + i));
            slow.latencyMs = 100;
            f.server.SetRoute(path, slow);
            page += "<a href=\"" + path + "\">p</a>";
        }
        f.server.SetRoute("/", THttpTestResponse::Html(page));
        f.MakeProject("/");
        int mostPicturesAtOnce = 0;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            int pictures = 0;
            for (int i = 1; i <= 4; ++i) {
                const TThreadHeader* slot = f.scheduler.Slot(i);
                pictures += slot && slot->State == slotBusy && slot->SlotRecord.Link.find(".jpg") != std::string::npos;
            }
            mostPicturesAtOnce = std::max(mostPicturesAtOnce, pictures);
        });
        probe.start(5);
        ASSERT_TRUE(f.scheduler.StartCrawl());
        if (!eager)
            f.scheduler.Tick();
        const bool finished = TCrawlFixture::WaitUntil([&] { return f.finished; }, eager ? 30000 : 1500);
        EXPECT_EQ(finished, eager);
        if (eager) {
            EXPECT_EQ(GetInteger(f.project->Options(), Option::PicsFinished), 8);
            EXPECT_GT(mostPicturesAtOnce, 1);
            EXPECT_EQ(QDir(f.project->Folder()).entryList({"*.jpg"}, QDir::Files).size(), 8);
        } else {
            EXPECT_EQ(f.server.RequestCount(), 1) << "without ticks only the first fetch happens";
            f.scheduler.StopCrawl();
            f.scheduler.Tick();
            EXPECT_TRUE(f.WaitForEnd());
        }
    }
    // a fresh settings file holds no eager setting: the paced slots are the default
    EXPECT_EQ(GetText(Settings(), Setting::EagerSlots), "");
}

// What a crawl leaves of one record: every field but the identifiers it was given.
std::string Essentials(const TFileRecord& r)
{
    return r.Link + " | " + r.URL + " | " + r.Referer + " | " + r.Status + " | " + std::to_string(r.Attempts) + " | "
        + std::to_string(r.ContentSize) + " | " + std::to_string(r.HTTPCode) + " | " + r.ResultText + " | "
        + (r.IsPicture ? "PIC" : "DOC") + " | " + std::to_string(r.PicWidth) + "x" + std::to_string(r.PicHeight) + " | "
        + (r.FileName.empty() ? "no file" : "file");
}

// The text with every occurrence of the site's address taken out, so that crawls of
// two sites compare.
std::string WithoutSite(std::string text, const std::string& site)
{
    for (std::size_t at = text.find(site); at != std::string::npos; at = text.find(site, at))
        text.erase(at, site.size());
    return text;
}

struct TCrawlResult {
    std::map<std::string, std::string> records;  // by list and Link
    std::map<std::string, std::string> rows;     // by view and caption
    std::multiset<QByteArray> files;
    int linksFinished = 0;
    int picsFinished = 0;
    std::map<QByteArray, int> requests;  // by path
};

// One transfer per picture: an eager crawl fetches a picture behind a document's
// link once, and leaves every record, row, counter and file as the paced crawl,
// which fetches it twice, does.
TEST(CrawlEager, OneTransferPerPictureLeavesWhatTwoTransfersLeave)
{
    const QByteArray plain = MakeJpeg(640, 480);
    struct TSiteFile {
        QByteArray path;
        THttpTestResponse response;
    };
    auto jpeg = [](const QByteArray& body, bool length) {
        THttpTestResponse r = THttpTestResponse::Content("image/jpeg", body);
        if (!length)
            r.shape = THttpBodyShape::NoLength;
        return r;
    };
    const std::vector<TSiteFile> site = {
        {"/a.jpg", jpeg(MakeJpeg(640, 480, 30000), true)},
        {"/b.jpg", jpeg(MakeJpeg(800, 600, 25000, false), false)},
        {"/late.jpg", jpeg(MakeJpeg(640, 480, plain.size() + 6144), true)},  // header after 6 KB
        {"/narrow.jpg", jpeg(MakeJpeg(300, 200, 30000), true)},              // below the minimum width
        {"/small.jpg", jpeg(MakeJpeg(640, 480, 8000, false), true)},         // refused from its length
        {"/tiny.jpg", jpeg(MakeJpeg(640, 480, 9000, false), false)},         // refused when complete
        {"/garbage.jpg", jpeg(QByteArray(30000, 'g'), true)},                  // no header at all
        {"/moved.jpg", THttpTestResponse::Redirect(302, "/real.jpg")},
        {"/real.jpg", jpeg(MakeJpeg(640, 480, 40000), true)},
        {"/page.html", THttpTestResponse::Html("<p>a page</p>")},
    };
    QByteArray start;
    for (const TSiteFile& file : site)
        if (file.path != "/real.jpg")
            start += "<a href=\"" + file.path + "\">x</a>";

    TCrawlResult results[2];
    for (const bool eager : {false, true}) {
        TCrawlFixture f;
        f.scheduler.SetEager(eager);
        for (const TSiteFile& file : site)
            f.server.SetRoute(file.path, file.response);
        f.server.SetRoute("/", THttpTestResponse::Html(start));
        f.MakeProject("/");
        SetInteger(f.project->Options(), Option::MinPicSize, 10000);
        ASSERT_TRUE(f.Crawl()) << eager;
        TCrawlResult& result = results[eager ? 1 : 0];
        const std::string siteAddress = f.server.Url("").toStdString();
        for (const bool pictures : {false, true}) {
            const TOptionsList& list = pictures ? *f.project->Pictures() : *f.project->Documents();
            for (int i = 0; i < list.Count(); ++i) {
                TFileRecord r;
                ASSERT_TRUE(r.FromText(list.Get(i)));
                result.records[(pictures ? "P " : "D ") + WithoutSite(r.Link, siteAddress)] =
                    WithoutSite(Essentials(r), siteAddress);
            }
            const TListRowModel& view = pictures ? f.picsView : f.docsView;
            for (int row = 0; row < view.Count(); ++row)
                result.rows[(pictures ? "P " : "D ") + view.Caption(row).toStdString()] =
                    WithoutSite(std::to_string(view.ImageIndex(row)) + " "
                                    + view.SubItems(row).join(" | ").remove(QRegularExpression("FILE-[0-9A-F]+")).toStdString(),
                                siteAddress);
        }
        for (const QString& name : QDir(f.project->Folder()).entryList({"*.jpg"}, QDir::Files))
            result.files.insert(ReadFileBytes(f.project->Folder() + name));
        result.linksFinished = GetInteger(f.project->Options(), Option::LinksFinished);
        result.picsFinished = GetInteger(f.project->Options(), Option::PicsFinished);
        for (const TSiteFile& file : site)
            result.requests[file.path] = f.server.RequestCount(file.path);
    }
    const TCrawlResult& paced = results[0];
    const TCrawlResult& eager = results[1];
    EXPECT_EQ(eager.records, paced.records);
    EXPECT_EQ(eager.rows, paced.rows);
    EXPECT_EQ(eager.files, paced.files);
    EXPECT_EQ(paced.files.size(), 4u);
    EXPECT_EQ(eager.linksFinished, paced.linksFinished);
    EXPECT_EQ(eager.picsFinished, paced.picsFinished);
    EXPECT_EQ(paced.picsFinished, 4);
    EXPECT_EQ(paced.records.size(), 17u);
    // a picture behind a link is fetched once eagerly, twice paced; what its
    // length refuses, once either way (Qt may send a request again when the server
    // closes the connection after a body without a length: those are not counted)
    for (const QByteArray path : {"/a.jpg", "/late.jpg", "/narrow.jpg", "/garbage.jpg"}) {
        EXPECT_EQ(eager.requests.at(path), 1) << path.constData();
        EXPECT_EQ(paced.requests.at(path), 2) << path.constData();
    }
    EXPECT_EQ(eager.requests.at("/small.jpg"), 1);
    EXPECT_EQ(paced.requests.at("/small.jpg"), 1);
    EXPECT_GE(eager.requests.at("/real.jpg"), 1);
}

} // namespace

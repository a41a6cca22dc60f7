#include "crawl/crawl_fixture.h"

#include "crawl/fetch_worker.h"

#include <QElapsedTimer>

#include <string>
#include <vector>

namespace {

// The status of the record whose Link is link; empty while there is none.
std::string StatusOf(const TProject& project, const std::string& link, bool picture)
{
    const TOptionsList* list = picture ? project.Pictures() : project.Documents();
    for (int i = 0; list && i < list->Count(); ++i) {
        TFileRecord r;
        if (r.FromText(list->Get(i)) && r.Link == link)
            return r.Status;
    }
    return {};
}

void RunEventsFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A server that sends one slot an endless header line faster than Qt reads it holds
// that slot's transfer; the other three slots go on fetching pages and pictures to
// the end of their work meanwhile, paced or eager.
TEST(CrawlSlots, AnEndlessHeaderHoldsOnlyItsOwnSlot)
{
    for (const bool eager : {false, true}) {
        SCOPED_TRACE(eager ? "eager" : "paced");
        TCrawlFixture f;
        f.scheduler.SetEager(eager);
        THttpTestResponse flood;
        flood.shape = THttpBodyShape::Raw;
        flood.body = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Endless: ";
        flood.rawRepeat = QByteArray(64 * 1024, 'e');  // as fast as the socket takes it
        flood.stallMs = 60000;                         // the server ends it by itself at last
        f.server.SetRoute("/flood.html", flood);
        // the flood is linked first, so it is under way before the healthy pages start
        QByteArray start = "<a href=\"flood.html\">f</a>";
        std::vector<std::pair<std::string, bool>> healthy;
        for (int i = 1; i <= 6; ++i) {
            const QByteArray n = QByteArray::number(i);
            start += "<a href=\"g" + n + ".html\">g</a>";
            f.server.SetRoute("/g" + n + ".html", THttpTestResponse::Html("<a href=\"p" + n + ".jpg\">p</a>"));
            f.server.SetRoute("/p" + n + ".jpg", THttpTestResponse::Content("image/jpeg", MakeJpeg(640, 480, 40000 + i)));
            healthy.emplace_back(f.server.Url("/g" + n + ".html").toStdString(), false);
            healthy.emplace_back(f.server.Url("/p" + n + ".jpg").toStdString(), true);
        }
        f.server.SetRoute("/", THttpTestResponse::Html(start));
        f.MakeProject("/");
        ASSERT_TRUE(f.session.StartCrawl());
        const bool healthyDone = TCrawlFixture::WaitUntil(
            [&] {
                for (const auto& [link, picture] : healthy)
                    if (StatusOf(*f.project, link, picture) != "flsSucceed")
                        return false;
                return true;
            },
            20000);
        for (const auto& [link, picture] : healthy)
            EXPECT_EQ(StatusOf(*f.project, link, picture), "flsSucceed") << link;
        ASSERT_TRUE(healthyDone);
        // ... while the flood still goes on, held in its slot
        const std::string flood_link = f.server.Url("/flood.html").toStdString();
        EXPECT_EQ(StatusOf(*f.project, flood_link, false), "flsProcessing");
        const qint64 sent = f.server.WireBytesWritten();
        RunEventsFor(500);
        EXPECT_GT(f.server.WireBytesWritten(), sent) << "the flood was still being read";
        EXPECT_EQ(f.server.RequestCount("/flood.html"), 1);
        EXPECT_FALSE(f.finished);

        f.scheduler.StopCrawl();
        ASSERT_TRUE(f.WaitForEnd());
        const TFileRecord held = f.Doc("/flood.html");
        EXPECT_EQ(held.Status, "flsDeferred");
        EXPECT_EQ(held.ResultText, "Stopped");
        f.server.Stop();
    }
}

// Once the flood's transfer has stalled, its slot goes on with a network of its own
// anew: the healthy pages it takes next end at their first attempt, the flood is
// tried as a time-out is until its attempts are spent, and the crawl ends.
TEST(CrawlSlots, AStalledFloodLeavesItsSlotFreeForTheNextFetches)
{
    for (const bool eager : {false, true}) {
        SCOPED_TRACE(eager ? "eager" : "paced");
        TCrawlFixture f;
        f.scheduler.SetEager(eager);
        THttpClient::TLimits limits;
        limits.answerMs = 1500;
        f.scheduler.SetHttpLimits(limits);
        THttpTestResponse flood;
        flood.shape = THttpBodyShape::Raw;
        flood.body = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Endless: ";
        flood.rawRepeat = QByteArray(64 * 1024, 'e');
        flood.stallMs = 3000;
        f.server.SetRoute("/flood.html", flood);
        // enough slow pages that the flood's slot takes some after its last attempt
        QByteArray start = "<a href=\"flood.html\">f</a>";
        std::vector<QByteArray> pages;
        for (int i = 1; i <= 24; ++i) {
            const QByteArray path = "/g" + QByteArray::number(i) + ".html";
            THttpTestResponse page = THttpTestResponse::Html("page");
            page.latencyMs = 1000;
            f.server.SetRoute(path, page);
            start += "<a href=\"" + path.mid(1) + "\">g</a>";
            pages.push_back(path);
        }
        f.server.SetRoute("/", THttpTestResponse::Html(start));
        f.MakeProject("/");
        ASSERT_TRUE(f.Crawl(90000));
        for (const QByteArray& path : pages) {
            const TFileRecord r = f.Doc(path);
            EXPECT_EQ(r.Status, "flsSucceed") << path.constData();
            EXPECT_EQ(r.Attempts, 1) << path.constData() << ": " << r.ResultText;
        }
        const TFileRecord held = f.Doc("/flood.html");
        EXPECT_EQ(held.Status, "flsFailed");
        EXPECT_EQ(held.ResultText, "No answer in 1.5 s");
        EXPECT_EQ(held.Attempts, 4);
        f.server.Stop();
    }
}

} // namespace

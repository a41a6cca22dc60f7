#include "crawl/crawl_fixture.h"

#include "crawl/fetch_worker.h"

#include <QMetaObject>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>

namespace {

// Eager slots: when the scheduler's tick writes a finished slot back before that
// slot's own service comes (the timer fired in between), a slot the tick passed over
// before the links were queued takes one of them at once, not a tick later.
TEST(CrawlEager, ATickThatWritesASlotBackLeavesNoSlotIdleWhileADocumentWaits)
{
    TCrawlFixture f;
    f.scheduler.SetEager(true);
    f.scheduler.SetTickInterval(1000000);  // no tick but those this test makes
    // "/" leads to a quick page without links and a slower one with four slow links:
    // the quick page's slot is idle, and first in the tick's order, when the links come
    f.server.SetRoute("/", THttpTestResponse::Html("<a href=\"quick.html\">q</a><a href=\"links.html\">l</a>"));
    f.server.SetRoute("/quick.html", THttpTestResponse::Html("nothing here"));
    THttpTestResponse links = THttpTestResponse::Html(
        "<a href=\"l1.html\">1</a><a href=\"l2.html\">2</a><a href=\"l3.html\">3</a><a href=\"l4.html\">4</a>");
    links.latencyMs = 300;
    f.server.SetRoute("/links.html", links);
    for (const char* path : {"/l1.html", "/l2.html", "/l3.html", "/l4.html"}) {
        THttpTestResponse slow = THttpTestResponse::Html("slow");
        slow.latencyMs = 1500;
        f.server.SetRoute(path, slow);
    }
    f.MakeProject("/");
    // the requests of the four links when the first of them was written back
    std::map<std::string, int> requestsAtFirstLink;
    const char* const slowLinks[] = {"/l1.html", "/l2.html", "/l3.html", "/l4.html"};
    QObject::connect(&f.scheduler, &TCrawlScheduler::RecordStored, [&](const TFileRecord& r) {
        const bool slowLink = std::any_of(std::begin(slowLinks), std::end(slowLinks),
                                          [&](const char* path) { return r.Link == f.server.Url(path).toStdString(); });
        if (slowLink && requestsAtFirstLink.empty())
            for (const char* path : slowLinks)
                requestsAtFirstLink[path] = f.server.RequestCount(path);
    });
    ASSERT_TRUE(f.session.StartCrawl());
    // every finished slot meets a tick before its own service
    for (int i = 1; i <= TCrawlScheduler::kSlots; ++i) {
        TThreadHeader* slot = f.scheduler.Slot(i);
        ASSERT_NE(slot, nullptr);
        slot->OnDone = [&f, own = slot->OnDone](TThreadHeader& h) {
            QMetaObject::invokeMethod(&f.scheduler, [&f] { f.scheduler.Tick(); }, Qt::QueuedConnection);
            own(h);
        };
    }
    ASSERT_TRUE(f.WaitForEnd(20000));
    for (const char* path : slowLinks) {
        EXPECT_EQ(requestsAtFirstLink[path], 1) << path << " waited for a slot that sat idle";
        EXPECT_EQ(f.Doc(path).Status, "flsSucceed") << path;
    }
    EXPECT_EQ(f.Doc("/quick.html").Status, "flsSucceed");
}

} // namespace

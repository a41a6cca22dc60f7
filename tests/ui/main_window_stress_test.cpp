#include "ui/dialogs/busy_dialog.h"
#include "ui/main/main_window.h"
#include "ui/viewer/viewer_window.h"

#include "support/project_consistency.h"
#include "ui/window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <random>

namespace {

// A user in a hurry: a few thousand selections, starts, stops, saves, opens and
// closes in quick random succession while crawls run. Each one is posted on a
// timer, so it arrives wherever the events run next: between ticks, in the
// middle of a tick's write-back, while the lists fill or a save shows its
// progress in the busy dialog. Whenever the window closes, the projects on disk
// must be whole and consistent, and a new window goes on.
TEST(MainWindowStress, RandomEventsDuringCrawlsLeaveConsistentProjectsOnDisk)
{
    constexpr int kEvents = 3000;
    TTempHome home;
    THttpTestServer server;
    TRecordedBoxes boxes;
    TdlgAppBusy busy;
    SetAppBusy(&busy);
    MakeGallerySite(server, 16, 10, 10);
    const std::string names[] = {MakeSavedProject(server, "Stress one"), MakeSavedProject(server, "Stress two")};
    std::mt19937 random(20261212);
    auto chance = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    int events = 0;
    int rounds = 0;
    int crawlsStarted = 0;
    int picturesShown = 0;
    while (events < kEvents) {
        ++rounds;
        auto window = std::make_unique<TfrmMain>();
        TfrmViewer viewer;
        window->SetViewer(&viewer);
        window->Session().Scheduler().SetTickInterval(20);
        window->Session().Scheduler().SetCacheFolder(home.Path() + "cache/");
        window->SetOpenCommand([&]() -> std::optional<std::string> { return names[chance(2)]; });
        QObject::connect(&window->Session(), &TProjectSession::CrawlStarted, [&] { ++crawlsStarted; });
        window->resize(1000, 700);
        window->show();
        bool closed = false;
        QObject::connect(window.get(), &TfrmMain::Closed, [&] { closed = true; });
        window->OpenProject(names[chance(2)]);

        auto* pics = window->findChild<QTableView*>("lvPics");
        auto* docs = window->findChild<QTableView*>("lvDocs");
        auto select = [&](QTableView* view) {
            const int rows = view->model()->rowCount();
            if (rows == 0)
                return;
            if (chance(8) == 0) {
                view->selectionModel()->clearSelection();
                return;
            }
            const int row = chance(rows);
            view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        };
        auto act = [&] {
            ++events;
            const int roll = chance(100);
            if (roll < 28) {
                select(pics);
            } else if (roll < 42) {
                select(docs);
            } else if (roll < 56) {
                window->findChild<QToolButton*>("btStart")->click();
            } else if (roll < 64) {
                window->findChild<QToolButton*>("btStop")->click();
            } else if (roll < 69) {
                window->findChild<QAction*>("actSaveProj")->trigger();
            } else if (roll < 74) {
                window->findChild<QAction*>("actOpenPic")->trigger();
                if (viewer.isVisible()) {
                    ++picturesShown;
                    if (chance(2) == 0)
                        viewer.close();
                }
            } else if (roll < 78) {
                auto* tabs = window->findChild<QTabWidget*>("pcLists");
                tabs->setCurrentIndex(1 - tabs->currentIndex());
            } else if (roll < 82) {
                window->findChild<QCheckBox*>(chance(2) ? "ckOpenNewPic" : "ckSelectNewPic")->click();
            } else if (roll < 88) {
                // the project manager's choice, through the action (off during a crawl)
                window->findChild<QAction*>("actOpenProj")->trigger();
            } else if (roll < 93) {
                // an open that arrives whatever the phase (a window made later, say)
                window->OpenProject(names[chance(2)], chance(2) == 0);
            } else if (roll < 98) {
                QTest::keyClick(pics, Qt::Key_Return);
            } else {
                window->close();
            }
        };
        // each event posts the next, after 0 to 12 ms
        std::function<void()> next = [&] {
            QTimer::singleShot(chance(13), window.get(), [&] {
                if (closed || events >= kEvents)
                    return;
                act();
                next();
            });
        };
        next();
        ASSERT_TRUE(THttpTestServer::WaitUntil([&] { return closed || events >= kEvents; }, 300000)) << "round " << rounds;
        // the round ends with the window's close, refused while a crawl ends
        if (!closed)
            window->close();
        ASSERT_TRUE(THttpTestServer::WaitUntil([&] { return closed; }, 60000)) << "the window never closed, round " << rounds;
        window->Session().WaitForSave();
        QCoreApplication::processEvents();
        window.reset();
        for (const std::string& name : names)
            ExpectConsistentProjectOnDisk(name);
        if (::testing::Test::HasFailure())
            break;
    }
    SetAppBusy(nullptr);
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join('\n').toStdString();
    EXPECT_GE(crawlsStarted, 5);
    EXPECT_GE(rounds, 2);
    EXPECT_FALSE(busy.isVisible());
    // what the crawls found reached the projects
    TProject first;
    ASSERT_TRUE(first.Load(names[0]));
    TProject second;
    ASSERT_TRUE(second.Load(names[1]));
    EXPECT_GT(first.Pictures()->Count() + second.Pictures()->Count(), 0);
    std::printf("%d events in %d windows, %d crawls, %d pictures opened, %d \"Process Finished\"\n", events, rounds,
                crawlsStarted, picturesShown, static_cast<int>(boxes.messages.size()));
}

} // namespace

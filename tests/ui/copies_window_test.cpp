// The main window's copies window (Find copies under the Images tab's toolbar and
// in the "&Project" menu) on a real resized copy, and the thumbnail and the
// viewer moving on to the copy kept when the picture they show is ended as a
// smaller copy.
#include "ui/main/main_window.h"

#include "project/copy_finder.h"
#include "settings/settings_keys.h"
#include "ui/dialogs/copies_dialog.h"
#include "ui/viewer/viewer_info.h"
#include "ui/viewer/viewer_window.h"
#include "ui/widgets/layered_view.h"

#include "support/photo_scenes.h"
#include "support/picture_fixture.h"
#include "ui/window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace {

class CopiesWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // the desktop's trash is the test's own
        m_dataHome = qgetenv("XDG_DATA_HOME");
        m_hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", trash.path().toLocal8Bit());
        window = std::make_unique<TfrmMain>();
        window->Session().Scheduler().SetTickInterval(20);
        window->Session().Scheduler().SetCacheFolder(home.Path() + QStringLiteral("cache/"));
        window->resize(1200, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        if (window)
            window->Session().WaitForSave();
        if (m_hadDataHome)
            qputenv("XDG_DATA_HOME", m_dataHome);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    static bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
    {
        return THttpTestServer::WaitUntil(condition, timeoutMs);
    }
    bool Idle() const
    {
        const TProjectSession::TState phase = window->Session().State();
        return (phase == TProjectSession::TState::Open || phase == TProjectSession::TState::NoProject)
               && !window->Session().Saving();
    }
    void Open(const std::string& name)
    {
        window->OpenProject(name);
        ASSERT_TRUE(WaitUntil([&] { return Idle() && window->CurrentProject(); }));
    }
    QAction* FindCopies() const { return window->findChild<QAction*>(QStringLiteral("actFindCopies")); }
    // Clicks Find copies on the Images tab's toolbar and runs steps in the copies
    // window once its search has ended; the window is closed after them.
    void InCopiesWindow(const std::function<void(TdlgCopies&)>& steps)
    {
        bool ran = false;
        QTimer::singleShot(0, window.get(), [&] {
            auto* dialog = qobject_cast<TdlgCopies*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Copies of photographs");
            EXPECT_TRUE(WaitUntil([&] { return !dialog->Working(); }));
            steps(*dialog);
            ran = true;
            dialog->findChild<QPushButton*>(QStringLiteral("btClose"))->click();
        });
        auto* tools = window->findChild<QToolBar*>(QStringLiteral("tbPics"));
        auto* button = qobject_cast<QToolButton*>(tools->widgetForAction(FindCopies()));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), "Find copies");
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(ran);
    }
    static QString Summary(const TdlgCopies& dialog)
    {
        return dialog.findChild<QLabel*>(QStringLiteral("lbSummary"))->text();
    }
    // "file | role | pixels" of every row, the smaller copies indented
    static QStringList Rows(const TdlgCopies& dialog)
    {
        QStringList rows;
        auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("tvCopies"));
        for (int g = 0; g < tree->topLevelItemCount(); ++g) {
            const QTreeWidgetItem* kept = tree->topLevelItem(g);
            rows << kept->text(0) + " | " + kept->text(1) + " | " + kept->text(2);
            for (int c = 0; c < kept->childCount(); ++c)
                rows << "  " + kept->child(c)->text(0) + " | " + kept->child(c)->text(1) + " | " + kept->child(c)->text(2);
        }
        return rows;
    }
    static TFileRecord RecordOf(const TProject& project, const std::string& fileID)
    {
        TFileRecord record;
        std::string_view line;
        EXPECT_TRUE(project.Pictures()->FindValue(TOptionName(fileID), &line));
        EXPECT_TRUE(record.FromText(line));
        return record;
    }

    QTemporaryDir trash;
    TTempHome home;
    THttpTestServer server;
    TRecordedBoxes boxes;
    std::unique_ptr<TfrmMain> window;

private:
    QByteArray m_dataHome;
    bool m_hadDataHome = false;
};

// A photograph saved at two sizes and the next frame of its burst: the window
// lists the smaller copy under the larger one and not the look-alike; No removes
// nothing, Yes moves the smaller file to the trash and ends its record, and the
// selection shown in the thumbnail moves on to the copy kept. Looking again finds
// no copies.
TEST_F(CopiesWindow, ListsARealResizedCopyAndRemovesItOnlyOnYes)
{
    const QImage scene = DrawScene(8, {1600, 1200});
    const QByteArray small = EncodeJpeg(scene.scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 70, true);
    const QByteArray large = EncodeJpeg(scene.scaled(960, 720, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 85);
    const QByteArray burst = EncodeJpeg(DrawScene(8, {640, 480}, {.changedRegion = true}), 85);
    TPictureProject pictures("Copies view");
    const TFileRecord smallRecord = pictures.Add(flsSucceed, small);
    const TFileRecord largeRecord = pictures.Add(flsSucceed, large);
    const TFileRecord burstRecord = pictures.Add(flsSucceed, burst);
    ASSERT_TRUE(pictures.Project().Save());
    const std::string name = pictures.Project().GetDiskName();
    Open(name);
    auto* list = window->findChild<QTableView*>(QStringLiteral("lvPics"));
    list->selectionModel()->setCurrentIndex(list->model()->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_EQ(window->SelectedPicture()->FileID, smallRecord.FileID);
    ASSERT_TRUE(FindCopies()->isEnabled());
    const QString smallPath = pictures.PathOf(smallRecord);
    const QString smallName = QString::fromStdString(smallRecord.FileName);
    const QString largeName = QString::fromStdString(largeRecord.FileName);

    InCopiesWindow([&](TdlgCopies& dialog) {
        EXPECT_EQ(Rows(dialog), (QStringList{largeName + " | kept | 960 \u00d7 720", "  " + smallName + " | smaller copy | 640 \u00d7 480"}))
            << "the burst's next frame is no copy";
        EXPECT_TRUE(Summary(dialog).startsWith("1 photograph is saved more than once: 1 smaller copy")) << Summary(dialog).toStdString();
        auto* remove = dialog.findChild<QPushButton*>(QStringLiteral("btRemove"));
        EXPECT_EQ(remove->text(), QStringLiteral("Remove 1 smaller copy\u2026"));

        boxes.answer = false;
        remove->click();
        EXPECT_EQ(boxes.questions,
                  QStringList{"Remove 1 smaller copy? Its file is moved to the trash; the largest copy of the photograph stays."});
        EXPECT_FALSE(dialog.Working());
        EXPECT_TRUE(QFile::exists(smallPath)) << "No removes nothing";
        EXPECT_EQ(RecordOf(*window->CurrentProject(), smallRecord.FileID).Status, flsSucceed);
        EXPECT_TRUE(QDir(trash.path() + "/Trash/files").isEmpty());

        boxes.answer = true;
        remove->click();
        ASSERT_TRUE(WaitUntil([&] { return !dialog.Working(); }));
        EXPECT_EQ(boxes.questions.size(), 2);
        EXPECT_EQ(dialog.Removed(), 1);
        EXPECT_FALSE(QFile::exists(smallPath));
        EXPECT_EQ(ReadFileBytes(trash.path() + "/Trash/files/" + smallName), small) << "in the desktop's trash, whole";
        const TFileRecord demoted = RecordOf(*window->CurrentProject(), smallRecord.FileID);
        EXPECT_EQ(demoted.Status, flsFailed);
        EXPECT_EQ(demoted.ResultText, "Smaller copy of " + largeRecord.FileName);
        EXPECT_EQ(demoted.FileName, "");
        EXPECT_EQ(RecordOf(*window->CurrentProject(), largeRecord.FileID).Status, flsSucceed);
        EXPECT_EQ(RecordOf(*window->CurrentProject(), burstRecord.FileID).Status, flsSucceed);
        EXPECT_EQ(Rows(dialog).at(1), "  " + smallName + " | in the trash | 640 \u00d7 480");
        EXPECT_EQ(Summary(dialog), "1 smaller copy was moved to the trash.");
        EXPECT_FALSE(remove->isEnabled());
    });
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join('\n').toStdString();
    // the thumbnail showed the copy that went: it shows the one kept
    ASSERT_TRUE(window->SelectedPicture());
    EXPECT_EQ(window->SelectedPicture()->FileID, largeRecord.FileID);
    ASSERT_TRUE(WaitUntil([&] { return !window->ThumbnailLoading(); }));
    EXPECT_NE(window->PictureLayer()->Bitmap().size(), window->NoPicture().size());

    // the project was saved with the record ended; its count of pictures stays
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    TProject saved;
    ASSERT_TRUE(saved.Load(name));
    EXPECT_EQ(RecordOf(saved, smallRecord.FileID).ResultText, "Smaller copy of " + largeRecord.FileName);

    InCopiesWindow([&](TdlgCopies& dialog) {
        EXPECT_TRUE(Rows(dialog).isEmpty());
        EXPECT_EQ(Summary(dialog), "No copies found among 2 saved pictures.");
        EXPECT_FALSE(dialog.findChild<QPushButton*>(QStringLiteral("btRemove"))->isEnabled());
    });
    EXPECT_EQ(boxes.questions.size(), 2);
}

// During a crawl that keeps the largest copy, the viewer and the thumbnail show
// each new picture; the smaller copy that comes last is ended when the crawl
// settles it, and both move on to the copy kept. The copies window is refused
// while the crawl runs.
TEST_F(CopiesWindow, TheViewerAndTheThumbnailMoveOnToTheCopyKept)
{
    SetBoolean(Settings(), Setting::KeepLargestCopy, true);
    SetBoolean(Settings(), Setting::OpenNewPic, true);
    SetBoolean(Settings(), Setting::SelectNewPic, true);
    const QImage scene = DrawScene(3, {1600, 1200});
    server.SetRoute("/", THttpTestResponse::Html("<a href=\"/large.jpg\">l</a> <a href=\"/small.jpg\">s</a>"));
    server.SetRoute("/large.jpg", THttpTestResponse::Content("image/jpeg", EncodeJpeg(scene.scaled(960, 720), 85)));
    THttpTestResponse small = THttpTestResponse::Content("image/jpeg", EncodeJpeg(scene.scaled(640, 480), 75));
    // the smaller copy comes after the larger one is shown
    small.latencyMs = 1500;
    server.SetRoute("/small.jpg", small);
    TProject made;
    SetString(made.Options(), Option::Title, "Keeper");
    SetString(made.Options(), Option::URL, server.Url("/").toStdString());
    SetString(made.Options(), Option::Domain, "127.0.0.1");
    SetInteger(made.Options(), Option::MinPicSize, 1000);
    made.AddEntryPoint();
    ASSERT_TRUE(made.Save());
    TfrmViewer viewer;
    window->SetViewer(&viewer);
    QStringList shown;
    QObject::connect(&window->Session().Scheduler(), &TCrawlScheduler::ShowInViewer, window.get(),
            [&](const TFileRecord& record) { shown << QString::fromStdString(record.Link).section('/', -1); });
    Open(made.GetDiskName());

    window->StartCrawl();
    ASSERT_EQ(window->Session().State(), TProjectSession::TState::Crawling);
    EXPECT_TRUE(FindCopies()->isEnabled()) << "it says why it cannot run";
    FindCopies()->trigger();
    EXPECT_EQ(boxes.errors, QStringList{"The copies cannot be looked for while the project's crawl runs. Stop it first."});
    ASSERT_TRUE(WaitUntil([&] { return Idle() && !boxes.messages.isEmpty(); }));
    EXPECT_EQ(boxes.messages, QStringList{"Process Finished"});
    EXPECT_EQ(shown, (QStringList{"large.jpg", "small.jpg"}));

    TProject& project = *window->CurrentProject();
    TFileRecord large;
    TFileRecord small2;
    for (int i = 0; i < project.Pictures()->Count(); ++i) {
        TFileRecord record;
        ASSERT_TRUE(record.FromText(project.Pictures()->Get(i)));
        (record.Link.ends_with("/large.jpg") ? large : small2) = record;
    }
    ASSERT_EQ(large.Status, flsSucceed);
    ASSERT_TRUE(IsSmallerCopy(small2)) << small2.ResultText;
    EXPECT_EQ(small2.ResultText, "Smaller copy of " + large.FileName);
    // the viewer moved on, its information with it
    ASSERT_TRUE(viewer.isVisible());
    EXPECT_EQ(viewer.CurrentRecord().FileID, large.FileID);
    EXPECT_EQ(viewer.CurrentRecord().Status, flsSucceed);
    EXPECT_EQ(window->ViewerInfo(), BuildViewerInfo(large, project));
    ASSERT_TRUE(WaitUntil([&] { return !viewer.PictureLoading(); }));
    EXPECT_EQ(viewer.LastInfoText(), window->ViewerInfo().join("\r\n"));
    // and so did the selection the thumbnail shows
    ASSERT_TRUE(window->SelectedPicture());
    EXPECT_EQ(window->SelectedPicture()->FileID, large.FileID);
    ASSERT_TRUE(WaitUntil([&] { return !window->ThumbnailLoading(); }));
    EXPECT_NE(window->PictureLayer()->Bitmap().size(), window->NoPicture().size());
    viewer.close();
}

} // namespace

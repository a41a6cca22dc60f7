// The main window's desktop conveniences: the "&Project" menu, the lists' context
// menu, the project's place on the disk, the title and the status bar.
#include "ui/main/main_window.h"

#include "base/options_list.h"
#include "base/text_convert.h"
#include "description/project_options.h"
#include "project/check_again.h"
#include "project/project.h"
#include "ui/dialogs/copies_dialog.h"
#include "ui/dialogs/project_properties.h"
#include "ui/main/main_actions.h"
#include "ui/viewer/picture_sequence.h"
#include "ui/viewer/viewer_window.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/shell_open.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

// Waiting documents: initial, deferred, or left processing by a cut crawl.
int DocumentsLeft(const TProject* project)
{
    // A null project, or one with no documents list, counts 0; otherwise each search resumes after
    // the last hit until FindTagged answers a negative index, counting every document that carries
    // any of the three tags.
    const TOptionsList* documents = project ? project->Documents() : nullptr;
    int left = 0;
    for (int i = documents ? documents->FindTagged(tagInitial | tagDeferred | tagProcessing, 0) : -1; i >= 0;
         i = documents->FindTagged(tagInitial | tagDeferred | tagProcessing, i + 1))
        ++left;
    return left;
}

QString Elapsed(qint64 ms)
{
    // Hours are neither padded nor capped, and minutes and seconds take two digits: 3725000 ms
    // gives 3725 s and "1:02:05". The milliseconds are cut, not rounded.
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Calls back when the watched widget changes its size.
class TResizeWatcher final : public QObject {
public:
    // Parented to the watched widget, so it is deleted along with that widget.
    TResizeWatcher(QWidget* watched, std::function<void()> resized) : QObject(watched), m_resized(std::move(resized))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            m_resized();
        // The event is passed on, so the widget still resizes as usual.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_resized;
};

} // namespace

void TfrmMain::BuildProjectMenu()
{
    actStart = NewAction("actStart", "&Start", "Start project", false);
    actStop = NewAction("actStop", "S&top", "Stop project", false);
    actOpenFolder = NewAction("actOpenFolder", "Open &folder", "Show the project's folder in the file manager", false);
    actShowFile = NewAction("actShowFile", "Show fi&le", "Show the picture's file in the file manager", false);
    actProjProps = NewAction("actProjProps", "Project p&roperties", "Title, category, comments and filters", false);
    actCheckNew = NewAction("actCheckNew", "&Check for new pictures",
                            "Fetch the project's starting page and galleries again for what is new", false);
    actFindCopies = NewAction("actFindCopies", "Find copies",
                              "Find the copies of each photograph among the saved pictures and keep the largest", false);
    // Sets the menu caption again, with its accelerator letter and an ellipsis because a dialog
    // opens.
    actFindCopies->setText(QStringLiteral("Find co&pies\u2026"));
    // the Images tab's toolbar shows its caption as it is, without the menu's letter
    actFindCopies->setIconText(QStringLiteral("Find copies"));
    actStart->setShortcut(Qt::Key_F5);
    // a disabled action takes no key: Esc stops only while a crawl runs
    actStop->setShortcut(Qt::Key_Escape);
    connect(actStart, &QAction::triggered, this, &TfrmMain::btStartClick);
    connect(actStop, &QAction::triggered, this, &TfrmMain::btStopClick);
    connect(actOpenFolder, &QAction::triggered, this, &TfrmMain::actOpenFolderExecute);
    connect(actShowFile, &QAction::triggered, this, &TfrmMain::actShowFileExecute);
    connect(actCheckNew, &QAction::triggered, this, &TfrmMain::actCheckNewExecute);
    connect(actProjProps, &QAction::triggered, this, &TfrmMain::actProjPropsExecute);
    connect(actFindCopies, &QAction::triggered, this, &TfrmMain::actFindCopiesExecute);

    QMenu* project = menuBar()->addMenu(QStringLiteral("&Project"));
    project->setObjectName(QStringLiteral("Project1"));
    project->addAction(actStart);
    project->addAction(actStop);
    project->addAction(actCheckNew);
    project->addSeparator();
    project->addAction(actOpenFolder);
    project->addAction(actShowFile);
    project->addSeparator();
    project->addAction(actFindCopies);
    project->addAction(actProjProps);
}

void TfrmMain::ShowListMenu(QTableView* view, const QPoint& at)
{
    // The menu is built anew on each request, so its enabled states follow the selection at that
    // moment.
    const bool pictures = view == lvPics;
    QMenu menu(this);
    menu.setObjectName(pictures ? QStringLiteral("pmPics") : QStringLiteral("pmDocs"));
    if (pictures) {
        QAction* viewItem = menu.addAction(QStringLiteral("&View"), this, &TfrmMain::actOpenPicExecute);
        // View opens only a saved picture, the same status that actShowFile checks before showing
        // the file.
        viewItem->setEnabled(m_selectedPicture && m_selectedPicture->Status == flsSucceed);
        menu.addAction(QStringLiteral("Open &URL"), this, &TfrmMain::actOpenPicURLExecute)
            ->setEnabled(actOpenPicURL->isEnabled());
        menu.addAction(QStringLiteral("Show &file"), this, &TfrmMain::actShowFileExecute)
            ->setEnabled(actShowFile->isEnabled());
    } else {
        // The documents' menu keeps the same entries as the pictures' menu, with View and Show
        // file always disabled.
        menu.addAction(QStringLiteral("&View"))->setEnabled(false);
        menu.addAction(QStringLiteral("Open &URL"), this, &TfrmMain::actOpenDocURLExecute)
            ->setEnabled(actOpenDocURL->isEnabled());
        menu.addAction(QStringLiteral("Show &file"))->setEnabled(false);
    }
    const bool selected = pictures ? m_selectedPicture.has_value() : m_selectedDocument.has_value();
    // Enabled for any selected row, whatever its status, since CopyAddress falls back to the
    // record's link when it has no fetched URL.
    menu.addAction(QStringLiteral("&Copy address"), this, [this, view] { CopyAddress(view); })->setEnabled(selected);
    // exec blocks until the menu closes, so the stack-held menu outlives the triggered action; at
    // is in the viewport's coordinates.
    menu.exec(view->viewport()->mapToGlobal(at));
}

void TfrmMain::CopyAddress(QTableView* view)
{
    const std::optional<TFileRecord>& record = view == lvPics ? m_selectedPicture : m_selectedDocument;
    if (!record)
        return;
    // the address the record was fetched from; a record never fetched has its link
    const std::string& address = record->URL.empty() ? record->Link : record->URL;
    QGuiApplication::clipboard()->setText(ToQString(address));
}

void TfrmMain::actOpenFolderExecute()
{
    if (TProject* project = m_session.Project())
        OpenFolder(project->Folder());
}

void TfrmMain::actShowFileExecute()
{
    TProject* project = m_session.Project();
    if (!project || !m_selectedPicture)
        return;
    const QString file = PictureFilePath(project, *m_selectedPicture);
    // a picture not (or no more) on the disk: its folder all the same
    if (file.isEmpty() || m_selectedPicture->Status != flsSucceed)
        OpenFolder(project->Folder());
    else
        ShowFileInFolder(file);
}

void TfrmMain::actCheckNewExecute()
{
    // The rule is checked again here, so any path that reaches this call runs only when Start may
    // run and nothing waits; checkNew does not depend on the selections, so false is passed for
    // both.
    if (!MainActionStates(m_session, false, false).checkNew)
        return;
    PrepareCheckAgain(*m_session.Project());
    StartCrawl();
}

void TfrmMain::actProjPropsExecute()
{
    TProject* project = m_session.Project();
    if (!project)
        return;
    // the crawl reads the filters while it runs: they change between crawls only
    if (!MainActionStates(m_session, false, false).properties) {
        ShowError(QStringLiteral("The project's properties cannot be changed while its crawl runs. Stop it first."), this);
        return;
    }
    TdlgProjProperties dialog(*project, this);
    if (!dialog.Execute())
        return;
    // Only after the dialog is accepted do the title, the info panel and the saved file follow the
    // new properties; a cancelled dialog changes nothing here.
    UpdateTitle();
    ShowProjectInfo(project->GetInfo());
    m_session.Save();
}

void TfrmMain::actFindCopiesExecute()
{
    TProject* project = m_session.Project();
    // copies holds for a readable project even while its crawl runs, so the CanOpen check below is
    // what turns a running crawl into a message.
    if (!project || !MainActionStates(m_session, false, false).copies)
        return;
    // the crawl writes pictures and ends copies of its own meanwhile
    if (!m_session.CanOpen()) {
        ShowError(QStringLiteral("The copies cannot be looked for while the project's crawl runs. Stop it first."), this);
        return;
    }
    TdlgCopies dialog(m_session, this);
    // Nothing more is refreshed when the dialog returns 0, or when the session's project is no
    // longer the one the dialog worked on.
    if (dialog.Execute() == 0 || m_session.Project() != project)
        return;
    // the lists, the thumbnail and the viewer followed each record as it changed;
    // the pictures' places among the saved ones have changed too
    ShowProjectInfo(project->GetInfo());
    // The viewer's info panel is rebuilt only while it shows a saved picture.
    if (m_viewer && m_viewer->isVisible() && m_viewer->CurrentRecord().Status == flsSucceed) {
        BuildViewerInfo(m_viewer->CurrentRecord());
        m_viewer->DrawInfoPanel(&m_viewerInfo, 0);
    }
}

void TfrmMain::UpdateTitle()
{
    const TProject* project = m_session.Project();
    // With no project, or a title of only spaces (which trims to empty), the window shows the
    // plain "Fotoloom".
    const QString title = project ? ToQString(GetString(project->Options(), Option::Title)).trimmed() : QString();
    setWindowTitle(title.isEmpty() ? QStringLiteral("Fotoloom") : QStringLiteral("Fotoloom \u2014 ") + title);
}

void TfrmMain::BuildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("sbCrawl"));
    bar->setSizeGripEnabled(false);
    lbCrawlState = new QLabel(bar);
    lbCrawlState->setObjectName(QStringLiteral("lbCrawlState"));
    lbCrawlState->setTextFormat(Qt::PlainText);
    // the actions' hints show on the bar's left; the crawl's line keeps its place
    bar->addPermanentWidget(lbCrawlState);
    // a narrow window cuts the line at its end, never its beginning
    new TResizeWatcher(bar, [this] { UpdateCrawlStatus(); });
    tmCrawlState = new QTimer(this);
    tmCrawlState->setObjectName(QStringLiteral("tmCrawlState"));
    // Ticks once a second between OnCrawlStatusStarted and OnCrawlStatusFinished, redrawing the
    // elapsed time and the counters.
    tmCrawlState->setInterval(1000);
    connect(tmCrawlState, &QTimer::timeout, this, &TfrmMain::UpdateCrawlStatus);
    connect(&m_session.Scheduler(), &TCrawlScheduler::RecordStored, this, &TfrmMain::OnRecordStored);
    connect(&m_session, &TProjectSession::ProjectClosed, this, [this] {
        // A zero start time makes CrawlStatusText fall back to its not-crawled or no-project line.
        m_crawlStartMs = 0;
        UpdateTitle();
        UpdateCrawlStatus();
    });
    UpdateCrawlStatus();
}

void TfrmMain::OnCrawlStatusStarted()
{
    // Each crawl counts from zero, and an end time of 0 marks the crawl as still running for
    // CrawlStatusText.
    m_crawlBytes = 0;
    m_crawlPictures = 0;
    m_crawlStartMs = QDateTime::currentMSecsSinceEpoch();
    m_crawlEndMs = 0;
    tmCrawlState->start();
    UpdateCrawlStatus();
}

void TfrmMain::OnCrawlStatusFinished()
{
    // The recorded end freezes the elapsed time at the crawl's length, and this last update adds
    // the ended mark.
    m_crawlEndMs = QDateTime::currentMSecsSinceEpoch();
    tmCrawlState->stop();
    UpdateCrawlStatus();
}

void TfrmMain::OnRecordStored(const TFileRecord& record)
{
    // Only succeeded records count: each adds its bytes, and only pictures raise the picture
    // count.
    if (record.Status != flsSucceed)
        return;
    m_crawlBytes += record.ContentSize;
    if (record.IsPicture)
        ++m_crawlPictures;
}

QString TfrmMain::CrawlStatusText() const
{
    const TProject* project = m_session.Project();
    if (!project)
        return QStringLiteral("No project open");
    const QString left = QStringLiteral("Documents left: %1").arg(DocumentsLeft(project));
    if (m_crawlStartMs == 0)
        return QStringLiteral("Not crawled since it was opened   ") + left;
    // While the crawl runs, elapsed time is measured to now; after it ends, to the recorded end.
    const qint64 end = m_crawlEndMs ? m_crawlEndMs : QDateTime::currentMSecsSinceEpoch();
    // The last arg call fills %3, %4 and %5 at once, giving for example "Pictures saved: 12
    // Documents left: 3   Received: 1.5 MB   Elapsed: 0:00:42", with "Crawl ended.   " in front
    // once the crawl has finished.
    return QStringLiteral("%1Pictures saved: %2   %3   Received: %4   Elapsed: %5")
        .arg(m_crawlEndMs ? QStringLiteral("Crawl ended.   ") : QString())
        .arg(m_crawlPictures)
        .arg(left, QLocale::system().formattedDataSize(m_crawlBytes, 1, QLocale::DataSizeTraditionalFormat),
             Elapsed(end - m_crawlStartMs));
}

void TfrmMain::UpdateCrawlStatus()
{
    // Until BuildStatusBar has made the label, an update does nothing.
    if (!lbCrawlState)
        return;
    const QString text = CrawlStatusText();
    // The room is the bar's width less 16 pixels, never negative; a longer line is cut at its
    // right end, and the tooltip keeps the whole text.
    const int room = std::max(0, statusBar()->width() - 16);
    lbCrawlState->setText(lbCrawlState->fontMetrics().elidedText(text, Qt::ElideRight, room));
    lbCrawlState->setToolTip(text);
}

#pragma once

#include "session/project_session.h"
#include "pictures/picture_decode.h"
#include "project/file_record.h"

#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <string>

class QAction;
class QCheckBox;
class QGroupBox;
class QItemSelection;
class QLabel;
class QProgressBar;
class QSplitter;
class QTabWidget;
class QTableView;
class QTextEdit;
class QTimer;
class QToolBar;
class QToolButton;
class TBitmapLayer;
class TLayeredView;
class TToolImage32;
class TdlgAbout;
class TdlgPreferences;
class TdlgProjWizard;
class TfrmViewer;
struct TSlotProgress;

// The main window, "Fotoloom": the current project's pictures and links in two
// lists with a framed thumbnail of the selected picture, an information panel
// with the project's summary, the live state of the four download slots, and
// the commands that open, create, save, start and stop projects.
//
// The window shows what its owner of the open project (Session) holds and
// decides, and calls its operations; every control carries its name as its
// object name.
class TfrmMain final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmMain)

public:
    static constexpr int kSlots = TCrawlScheduler::kSlots;
    static constexpr int kRefreshMs = 4000;

    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    TProjectSession& Session() { return m_session; }
    // Shows the window maximised; where no window manager maximises it (a bare X
    // server), it covers the screen's free area all the same.
    void ShowMaximised();
    TProject* CurrentProject() const { return m_session.Project(); }

    // The windows this one leads to, made after it at start-up.
    void SetViewer(TfrmViewer* viewer);
    TfrmViewer* Viewer() const;
    void SetWizard(TdlgProjWizard* wizard);
    void SetPreferences(TdlgPreferences* preferences);
    void SetAbout(TdlgAbout* about);
    // Open leads through the project manager, which yields the disk name of the
    // project to open; Repository through the repository browser, which yields
    // the address of a project to download. Until they are set, the commands do
    // nothing.
    using TOpenCommand = std::function<std::optional<std::string>()>;
    using TRepositoryCommand = std::function<std::optional<QString>()>;
    void SetOpenCommand(TOpenCommand command) { m_openCommand = std::move(command); }
    void SetRepositoryCommand(TRepositoryCommand command) { m_repositoryCommand = std::move(command); }
    // The empty 24 x 32 image list of the repository browser's toolbar, when it
    // has no pictures of its own.
    static QSize ilDumbSize() { return QSize(24, 32); }

    // Makes the project saved under this disk name the current one: a running
    // crawl is stopped and saved first. A project that cannot be read is shown
    // empty (and said so). startCrawl starts its crawl once it is open.
    void OpenProject(const std::string& diskName, bool startCrawl = false);
    void StartCrawl();
    void StopCrawl();
    // Lets go of the project saved under this disk name when it is the open one
    // (it is about to be deleted); false with the reason while it cannot go.
    bool ReleaseProject(const std::string& diskName, QString* reason);
    // The picture in the viewer with its information lines, the viewer brought
    // back when the user minimised it; nothing while this window is minimised.
    void ShowInViewer(const TFileRecord& record);
    // ViewerInfo := the viewer's information lines for the record.
    void BuildViewerInfo(const TFileRecord& record);
    const QStringList& ViewerInfo() const { return m_viewerInfo; }
    // The picture of the record, or the no-picture image (no record, its file
    // missing or not decodable), fitted and centred in the thumbnail view and framed.
    // The picture is decoded on a worker: the view keeps what it showed until it
    // comes in, and one for a record no longer shown is dropped.
    void ShowThumbnail(const TFileRecord* record);
    bool ThumbnailLoading() const { return !m_thumbPath.isEmpty(); }
    void UpdateFrameLayer();
    void SelectPicture();
    void UnselectPicture();
    void SelectDocument();
    void UnselectDocument();
    const std::optional<TFileRecord>& SelectedPicture() const { return m_selectedPicture; }
    const std::optional<TFileRecord>& SelectedDocument() const { return m_selectedDocument; }
    // The information panel's text.
    void ShowProjectInfo(const QStringList& lines);

    // Event handlers.
    void btStartClick();
    void btStopClick();
    void actSaveProjExecute();
    void Exit1Click();
    void actOpenPicExecute();
    void actOpenPicURLExecute();
    void actOpenDocURLExecute();
    void ckSelectNewPicClick();
    void ckOpenNewPicClick();
    void pcListsChange(int index);
    void imgThumbCanResize();
    void tmRefreshTimer();
    void actNewProjExecute();
    void actOpenProjExecute();
    void actRepositoryExecute();
    void actPrefsExecute();
    void About1Click();
    // The "&Project" menu's own commands and the lists' context menu (main_desktop.cpp).
    void actOpenFolderExecute();
    void actShowFileExecute();
    void actCheckNewExecute();
    void actProjPropsExecute();
    // Find copies: the copies window over the open project (ui/dialogs/copies_dialog.h).
    void actFindCopiesExecute();
    void CopyAddress(QTableView* view);
    // "Fotoloom — <title>" while a project is open.
    void UpdateTitle();
    // The status bar's line on the crawl as a whole.
    void UpdateCrawlStatus();
    QString CrawlStatusText() const;

    // What the thumbnail view shows, for tests and the screenshots.
    TLayeredView* ThumbnailView() const { return imgThumb; }
    TBitmapLayer* PictureLayer() const { return m_pictureLayer; }
    TBitmapLayer* FrameLayer() const { return m_frameLayer; }
    const QImage& NoPicture() const { return m_noPicture; }
    // Closes as File > Exit does, for a request from outside (a signal): the
    // dialogs that are open are closed, and the end of a running crawl is not
    // confirmed with a box.
    void CloseWithoutQuestions();
    // "Process Finished" boxes shown so far.
    int FinishedMessages() const { return m_finishedMessages; }

signals:
    // The window has closed for good (its close was accepted).
    void Closed();

protected:
    // FormCloseQuery: refused while a crawl runs or a save is under way; the
    // window closes by itself once the crawl has finished and been saved.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void BuildActions();
    void BuildMenu();
    void BuildToolbar();
    void BuildProjectMenu();
    void BuildStatusBar();
    void ShowListMenu(QTableView* view, const QPoint& at);
    void OnCrawlStatusStarted();
    void OnCrawlStatusFinished();
    void OnRecordStored(const TFileRecord& record);
    QWidget* BuildTopPanel();
    QWidget* BuildSlotPanel();
    QWidget* BuildImagesPage();
    QWidget* BuildLinksPage();
    QTableView* BuildList(const char* name, TListRowModel& model);
    QAction* NewAction(const char* name, const char* caption, const char* hint, bool enabled);
    void ConnectSession();
    void UpdateActions();
    void LayoutThumbnail();
    void OnThumbnailDecoded(const QString& path);
    void SetThumbnail(TDecodedPicture picture);
    void ClearSlotDisplays();
    void SetSlotIcon(int slot, int icon);
    void SetSlotAddress(int slot, const QString& text);
    void SetSlotInfo(int slot, const QString& text);
    void SetSlotProgress(int slot, int percent);
    void OnProjectClosing();
    void OnProjectOpened(bool loaded);
    void OnCrawlStarted();
    void OnCrawlFinished();
    void OnSaveFinished(bool ok, const QString& error);
    void OnCloseApproved();
    void OnSchedulerSelectPicture(const TFileRecord& record);
    void OnSchedulerShowInViewer(const TFileRecord& record);
    void OnPictureProgress(const TSlotProgress& progress);
    void OnViewerPictureChanged(const TFileRecord& record);
    // The lists are not repainted while the full-screen viewer covers the window.
    void FollowViewerCover();
    void OnPicturesChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    // A picture the viewer shows, among the rows changed, that was ended as a
    // smaller copy: the viewer moves on to the copy kept.
    void ViewerFollowsKeptCopy(int firstRow, int lastRow);
    void lvPicsSelectItem(const QItemSelection& selected, const QItemSelection& deselected);
    void lvDocsSelectItem(const QItemSelection& selected, const QItemSelection& deselected);
    static int SelectedRow(const QTableView* view);

    TProjectSession m_session;
    std::optional<TFileRecord> m_selectedPicture;
    std::optional<TFileRecord> m_selectedDocument;
    QImage m_noPicture;
    QImage m_frameBitmap;
    QStringList m_viewerInfo;
    // the picture the thumbnail shows: its own size, the size it was decoded for,
    // and whose it is (none: the no-picture image)
    QSize m_thumbSize;
    QSize m_thumbDecodedSize;
    std::optional<TFileRecord> m_thumbRecord;
    // the thumbnail's decodes, the picture awaited from them and the box it is for,
    // and the frame of the last size (built once per size)
    TPictureLoader m_thumbLoader;
    QString m_thumbPath;
    QSize m_thumbBox;
    QImage m_thumbFrame;
    QList<QIcon> m_stateIcons;
    std::array<QPixmap, 6> m_slotPixmaps;
    bool m_inFinishedMessage = false;
    bool m_closeAfterMessage = false;
    bool m_quiet = false;
    std::string m_requestedName;  // the disk name of the last open asked for here
    int m_finishedMessages = 0;

    QPointer<TfrmViewer> m_viewer;
    QPointer<TdlgProjWizard> m_wizard;
    QPointer<TdlgPreferences> m_preferences;
    QPointer<TdlgAbout> m_about;
    TOpenCommand m_openCommand;
    TRepositoryCommand m_repositoryCommand;

    // controls
    QToolBar* tbProjects = nullptr;
    TToolImage32* tiProject = nullptr;
    QToolButton* btStart = nullptr;
    QToolButton* btStop = nullptr;
    QAction* actOpenPic = nullptr;
    QAction* actOpenPicURL = nullptr;
    QAction* actOpenDocURL = nullptr;
    QAction* actNewProj = nullptr;
    QAction* actOpenProj = nullptr;
    QAction* actRepository = nullptr;
    QAction* actSaveProj = nullptr;
    QAction* actPrefs = nullptr;
    QAction* Exit1 = nullptr;
    QAction* About1 = nullptr;
    QAction* actStart = nullptr;
    QAction* actStop = nullptr;
    QAction* actOpenFolder = nullptr;
    QAction* actShowFile = nullptr;
    QAction* actCheckNew = nullptr;
    QAction* actProjProps = nullptr;
    QAction* actFindCopies = nullptr;
    QLabel* lbCrawlState = nullptr;
    QTimer* tmCrawlState = nullptr;
    // what the status bar counts for the running (or last) crawl
    qint64 m_crawlBytes = 0;
    int m_crawlPictures = 0;
    qint64 m_crawlStartMs = 0;
    qint64 m_crawlEndMs = 0;
    QSplitter* Splitter1 = nullptr;  // information panel | slot panel
    QSplitter* Splitter2 = nullptr;  // top panels / lists
    QSplitter* Splitter3 = nullptr;  // thumbnail | pictures list
    QTextEdit* Terminal = nullptr;
    QWidget* panDisplay = nullptr;
    std::array<QLabel*, kSlots> imThread{};
    std::array<QLabel*, kSlots> lbThreadURL{};
    std::array<QProgressBar*, kSlots> pbThread{};
    std::array<QLabel*, kSlots> lbThreadInfo{};
    QTabWidget* pcLists = nullptr;
    TLayeredView* imgThumb = nullptr;
    TBitmapLayer* m_pictureLayer = nullptr;
    TBitmapLayer* m_frameLayer = nullptr;
    QGroupBox* grpAutomatically = nullptr;
    QCheckBox* ckSelectNewPic = nullptr;
    QCheckBox* ckOpenNewPic = nullptr;
    QTableView* lvPics = nullptr;
    QTableView* lvDocs = nullptr;
    QTimer* tmRefresh = nullptr;
};

/*
 * Builds and runs the main window: a menu and project toolbar, a read-only information terminal
 * beside a panel of per-slot crawl rows, and tabs holding the picture and document lists with a
 * thumbnail view. Commands go to the owned project session and its crawl scheduler. Their signals
 * come back to update the slot panel, lists, title and message boxes. The selected picture and
 * document are held as record copies, and UpdateActions re-derives every command's enabled state
 * from them and the session. Thumbnails decode on a worker that also builds their frame, and list
 * painting pauses while the viewer covers the window.
 */
#include "ui/main/main_window.h"

#include "crawl/fetch_worker.h"
#include "project/copy_finder.h"
#include "pictures/bitmap32.h"
#include "pictures/interface_pictures.h"
#include "pictures/picture_decode.h"
#include "project/project.h"
#include "project/row_model.h"
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "base/text_convert.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/preferences_dialog.h"
#include "ui/dialogs/project_wizard.h"
#include "ui/main/main_actions.h"
#include "ui/viewer/picture_sequence.h"
#include "ui/viewer/viewer_info.h"
#include "ui/viewer/viewer_window.h"
#include "ui/widgets/layered_view.h"
#include "ui/widgets/list_cell_delegate.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/progress_value.h"
#include "ui/widgets/shell_open.h"
#include "ui/widgets/tool_image32.h"
#include "ui/widgets/ui_fonts.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QHelpEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The frame laid around a thumbnail placed at rect: the template stretched to the
// rectangle grown by its border, its inner edge on the picture's edge.
QImage ThumbnailFrame(const TFloatRect& rect, const QImage& frameTemplate)
{
    // The size uses the same rounding as UpdateFrameLayer so the two can compare frames by size; a
    // grown rectangle running from 5 to 114.4 gives lround(110.4) = 110 pixels.
    const TFloatRect grown = GrownRect(rect, FrameBorder(frameTemplate));
    const QSize size(static_cast<int>(std::lround(grown.Right - grown.Left + 1)),
                     static_cast<int>(std::lround(grown.Bottom - grown.Top + 1)));
    // An empty or inverted rectangle leaves the frame null, which UpdateFrameLayer turns into no
    // frame and no hollow.
    QImage frame;
    if (size.width() > 0 && size.height() > 0) {
        SetBitmapSize(frame, size);
        StretchFrame(frame, frameTemplate);
    }
    return frame;
}

// Pixel size of the terminal's monospace font.
constexpr int kInfoFontPx = 12;
// Height first given to the top panel in the vertical splitter, against 600 for the lists.
constexpr int kTopPanelHeight = 138;
// Width first given to the thumbnail panel, against 900 for the picture list.
constexpr int kThumbPanelWidth = 289;
// Edge of each cell in the list-state strip; also the lists' icon size and the floor of their row
// height.
constexpr int kStateIconSize = 16;
// Edge of each cell in the slot lamp strip and the fixed size of each slot's lamp label.
constexpr int kSlotIconSize = 8;

// the toolbar strip's cells
enum TToolbarImage { imOpen = 0, imNew = 1, imRepository = 2, imSave = 3, imStart = 4, imStop = 5 };

// The cells of a strip of square icons; none when the file is missing.
QList<QImage> StripCells(const QString& file, int size)
{
    // Only whole cells are taken, left to right: a strip 40 wide cut into 16-pixel cells gives
    // two, and its last 8 columns are dropped; a strip shorter than one cell gives none.
    QImage strip;
    QList<QImage> cells;
    if (!LoadPNGToBitmap32(ImagesFolder() + file, strip) || strip.height() < size)
        return cells;
    for (int x = 0; x + size <= strip.width(); x += size)
        cells << strip.copy(x, 0, size, size);
    return cells;
}

} // namespace

// The order matters: actions exist before the menu and toolbar add them, and the menu is built
// before the pages because the picture toolbar takes actFindCopies. FormCreate needs the thumbnail
// view, terminal and lists, and ConnectSession needs the lists' selection models, which appear
// once BuildList sets a model.
TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Fotoloom"));
    setFont(InterfaceFont(kInterfaceFontPx));
    const QIcon icon(ImagesFolder() + QStringLiteral("fotoloom.png"));
    if (!icon.isNull())
        setWindowIcon(icon);

    // The list-state cells serve as row icons in both models and, at indexes 0 and 1, as tab icons
    // in pcListsChange.
    for (const QImage& cell : StripCells(QStringLiteral("list_states.png"), kStateIconSize))
        m_stateIcons << QIcon(QPixmap::fromImage(cell));
    const QList<QImage> lamps = StripCells(QStringLiteral("slot_icons.png"), kSlotIconSize);
    // At most as many lamps as both the strip and the pixmap array hold are copied; any slot icon
    // without a cell keeps a null pixmap.
    for (int i = 0; i < lamps.size() && i < static_cast<int>(m_slotPixmaps.size()); ++i)
        m_slotPixmaps[static_cast<std::size_t>(i)] = QPixmap::fromImage(lamps.at(i));

    BuildActions();
    BuildMenu();
    BuildToolbar();

    // The top panel keeps its height when the window grows; the tab widget takes all extra height.
    Splitter2 = new QSplitter(Qt::Vertical, this);
    Splitter2->setObjectName(QStringLiteral("Splitter2"));
    Splitter2->setChildrenCollapsible(false);
    Splitter2->addWidget(BuildTopPanel());
    pcLists = new QTabWidget(Splitter2);
    pcLists->setObjectName(QStringLiteral("pcLists"));
    pcLists->addTab(BuildImagesPage(), QStringLiteral("Images"));
    pcLists->addTab(BuildLinksPage(), QStringLiteral("Links"));
    connect(pcLists, &QTabWidget::currentChanged, this, &TfrmMain::pcListsChange);
    Splitter2->addWidget(pcLists);
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    Splitter2->setSizes({kTopPanelHeight, 600});
    setCentralWidget(Splitter2);

    // The timer is only configured here; OnCrawlStarted starts it and each tick repaints the
    // window while a crawl runs.
    tmRefresh = new QTimer(this);
    tmRefresh->setObjectName(QStringLiteral("tmRefresh"));
    tmRefresh->setInterval(kRefreshMs);
    connect(tmRefresh, &QTimer::timeout, this, &TfrmMain::tmRefreshTimer);

    // the slots keep pages in the home's cache, as the crawl on the terminal does
    m_session.Scheduler().SetCacheFolder(HomeFolder() + QStringLiteral("cache/"));
    m_session.Scheduler().SetRobotsPolicy(TCrawlScheduler::TRobotsPolicy::FollowSetting);
    // With every widget now built, FormCreate fills them, and the status bar and session wiring
    // follow.
    FormCreate();
    BuildStatusBar();
    ConnectSession();
    // currentChanged fires only on later tab changes, so the first tab icons are set by hand here.
    pcListsChange(pcLists->currentIndex());
    // Brings Start, Stop, Save and the list commands in line with the session before the window is
    // shown.
    UpdateActions();
}

TfrmMain::~TfrmMain()
{
    // the session goes after the widgets that show it: they let go of it first
    lvPics->setModel(nullptr);
    lvDocs->setModel(nullptr);
}

// With no screen known yet, the window is only maximised.
void TfrmMain::ShowMaximised()
{
    if (const QScreen* target = screen())
        setGeometry(target->availableGeometry());
    showMaximized();
}

// Each action is owned by the window; a null hint leaves both the tool tip and the status tip
// unset.
QAction* TfrmMain::NewAction(const char* name, const char* caption, const char* hint, bool enabled)
{
    auto* action = new QAction(QString::fromLatin1(caption), this);
    action->setObjectName(QString::fromLatin1(name));
    if (hint) {
        action->setToolTip(QString::fromLatin1(hint));
        action->setStatusTip(QString::fromLatin1(hint));
    }
    action->setEnabled(enabled);
    return action;
}

// Commands that need a selection or an open project start disabled until UpdateActions enables
// them. The image index property picks each toolbar action's cell in the toolbar strip; Start and
// Stop get theirs in BuildToolbar.
void TfrmMain::BuildActions()
{
    actOpenPic = NewAction("actOpenPic", "View", "Open in the Viewer", false);
    actOpenPicURL = NewAction("actOpenPicURL", "Open URL", "Navigate to URL", false);
    actOpenDocURL = NewAction("actOpenDocURL", "Open URL", nullptr, false);
    actNewProj = NewAction("actNewProj", "&New", "Create new project", true);
    actOpenProj = NewAction("actOpenProj", "&Open", "Browse projects", true);
    actRepository = NewAction("actRepository", "&Repository", "Download projects from the repository", true);
    actSaveProj = NewAction("actSaveProj", "&Save", "Save project", false);
    actPrefs = NewAction("actPrefs", "&Preferences", "Program preferences", true);
    Exit1 = NewAction("Exit1", "E&xit", nullptr, true);
    About1 = NewAction("About1", "&About", nullptr, true);
    actNewProj->setShortcut(QKeySequence::New);
    actOpenProj->setShortcut(QKeySequence::Open);
    actSaveProj->setShortcut(QKeySequence::Save);
    Exit1->setShortcut(QKeySequence::Quit);
    actOpenProj->setProperty(TToolImage32::kImageIndexProperty, imOpen);
    actNewProj->setProperty(TToolImage32::kImageIndexProperty, imNew);
    actRepository->setProperty(TToolImage32::kImageIndexProperty, imRepository);
    actSaveProj->setProperty(TToolImage32::kImageIndexProperty, imSave);

    connect(actOpenPic, &QAction::triggered, this, &TfrmMain::actOpenPicExecute);
    connect(actOpenPicURL, &QAction::triggered, this, &TfrmMain::actOpenPicURLExecute);
    connect(actOpenDocURL, &QAction::triggered, this, &TfrmMain::actOpenDocURLExecute);
    connect(actNewProj, &QAction::triggered, this, &TfrmMain::actNewProjExecute);
    connect(actOpenProj, &QAction::triggered, this, &TfrmMain::actOpenProjExecute);
    connect(actRepository, &QAction::triggered, this, &TfrmMain::actRepositoryExecute);
    connect(actSaveProj, &QAction::triggered, this, &TfrmMain::actSaveProjExecute);
    connect(actPrefs, &QAction::triggered, this, &TfrmMain::actPrefsExecute);
    connect(Exit1, &QAction::triggered, this, &TfrmMain::Exit1Click);
    connect(About1, &QAction::triggered, this, &TfrmMain::About1Click);
}

// The project menu built by BuildProjectMenu sits between Edit and Help.
void TfrmMain::BuildMenu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File1"));
    file->addAction(actNewProj);
    file->addAction(actOpenProj);
    file->addAction(actSaveProj);
    file->addSeparator();
    file->addAction(actRepository);
    file->addSeparator();
    file->addAction(Exit1);
    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("Edit1"));
    edit->addAction(actPrefs);
    BuildProjectMenu();
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("Help1"));
    help->addAction(About1);
}

void TfrmMain::BuildToolbar()
{
    tbProjects = addToolBar(QStringLiteral("Projects"));
    tbProjects->setObjectName(QStringLiteral("tbProjects"));
    tbProjects->setMovable(false);
    tbProjects->setFloatable(false);
    tbProjects->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // The toolbar cannot be hidden through its own view action.
    tbProjects->toggleViewAction()->setEnabled(false);
    // 55 x 43, wider where a caption needs it
    auto sizeButton = [](QWidget* button) {
        if (!button)
            return;
        auto* tool = qobject_cast<QToolButton*>(button);
        // A caption 60 pixels wide gives 72, so its button is 72 x 43; short captions stay at 55;
        // a widget that is not a tool button gets the plain 55 x 43.
        const int text = tool ? tool->fontMetrics().horizontalAdvance(tool->text()) + 12 : 0;
        button->setFixedSize(std::max(55, text), 43);
    };
    // The toolbar order is Open, New, Repository, while the File menu lists New before Open.
    for (QAction* action : {actOpenProj, actNewProj, actRepository}) {
        tbProjects->addAction(action);
        sizeButton(tbProjects->widgetForAction(action));
    }
    tbProjects->addSeparator();
    tbProjects->addAction(actSaveProj);
    sizeButton(tbProjects->widgetForAction(actSaveProj));
    // Start and Stop are plain buttons rather than actions, so UpdateActions enables them directly
    // alongside actStart and actStop.
    auto addButton = [&](const char* name, const char* caption, const char* hint, int image) {
        auto* button = new QToolButton(tbProjects);
        button->setObjectName(QString::fromLatin1(name));
        button->setText(QString::fromLatin1(caption));
        button->setToolTip(QString::fromLatin1(hint));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setProperty(TToolImage32::kImageIndexProperty, image);
        button->setEnabled(false);
        sizeButton(button);
        tbProjects->addWidget(button);
        return button;
    };
    // The buttons' clicked signals go to btStartClick and btStopClick, which reach the session
    // through StartCrawl and StopCrawl.
    btStart = addButton("btStart", "Start", "Start project", imStart);
    btStop = addButton("btStop", "Stop", "Stop project", imStop);
    connect(btStart, &QToolButton::clicked, this, &TfrmMain::btStartClick);
    connect(btStop, &QToolButton::clicked, this, &TfrmMain::btStopClick);

    // the button images; without the strip the buttons keep the room of 24 x 24 images
    tiProject = new TToolImage32(this);
    tiProject->setObjectName(QStringLiteral("tiProject"));
    QImage strip;
    // A failed load leaves the strip null; its result is not checked.
    LoadPNGToBitmap32(ImagesFolder() + QStringLiteral("toolbar_main.png"), strip);
    tiProject->SetBitmap(strip);
    tiProject->SetWidth(24);
    tiProject->SetHeight(24);
    tiProject->SetToolBar(tbProjects);
}

QWidget* TfrmMain::BuildTopPanel()
{
    // The splitter is handed back without a parent; Splitter2 takes it in the constructor.
    Splitter1 = new QSplitter(Qt::Horizontal);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);

    Terminal = new QTextEdit(Splitter1);
    Terminal->setObjectName(QStringLiteral("Terminal"));
    Terminal->setReadOnly(true);
    Terminal->setLineWrapMode(QTextEdit::NoWrap);
    Terminal->setAcceptRichText(false);
    Terminal->setFont(MonospaceFont(kInfoFontPx, true));
    // A fixed light background with black text, independent of the platform palette.
    QPalette palette = Terminal->palette();
    palette.setColor(QPalette::Base, QColor(193, 196, 179));
    palette.setColor(QPalette::Text, Qt::black);
    Terminal->setPalette(palette);
    Terminal->setMinimumWidth(120);
    Splitter1->addWidget(Terminal);
    Splitter1->addWidget(BuildSlotPanel());
    // Extra width is split 2 to 3 between terminal and slot panel, the same ratio as the first
    // sizes 480 and 720.
    Splitter1->setStretchFactor(0, 2);
    Splitter1->setStretchFactor(1, 3);
    Splitter1->setSizes({480, 720});
    // no height below what the slot panel's rows need: the splitters never
    // squeeze its labels onto its bars
    return Splitter1;
}

// Each slot takes two grid rows: row 2i holds the lamp and the address spanning columns 1 and 2,
// row 2i+1 the bar in column 1 and the info text in column 2. Slot 3 (i = 2) uses rows 4 and 5,
// and its widgets are named with 3.
QWidget* TfrmMain::BuildSlotPanel()
{
    panDisplay = new QWidget;
    panDisplay->setObjectName(QStringLiteral("panDisplay"));
    auto* grid = new QGridLayout(panDisplay);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(1);
    for (int i = 0; i < kSlots; ++i) {
        const QString n = QString::number(i + 1);
        const std::size_t s = static_cast<std::size_t>(i);
        imThread[s] = new QLabel(panDisplay);
        imThread[s]->setObjectName(QStringLiteral("imThread") + n);
        imThread[s]->setFixedSize(kSlotIconSize, kSlotIconSize);
        lbThreadURL[s] = new QLabel(QStringLiteral("Empty"), panDisplay);
        lbThreadURL[s]->setObjectName(QStringLiteral("lbThreadURL") + n);
        // a long address is cut at the panel's edge instead of widening it
        lbThreadURL[s]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        lbThreadURL[s]->setTextFormat(Qt::PlainText);
        pbThread[s] = new QProgressBar(panDisplay);
        pbThread[s]->setObjectName(QStringLiteral("pbThread") + n);
        // The 0 to 100 range matches the clamp in SetSlotProgress.
        pbThread[s]->setRange(0, 100);
        pbThread[s]->setValue(0);
        pbThread[s]->setTextVisible(false);
        pbThread[s]->setFixedHeight(10);
        // the bar grows with the panel, and never shrinks so far that it cannot be read
        pbThread[s]->setMinimumWidth(60);
        pbThread[s]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        lbThreadInfo[s] = new QLabel(panDisplay);
        lbThreadInfo[s]->setObjectName(QStringLiteral("lbThreadInfo") + n);
        lbThreadInfo[s]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        lbThreadInfo[s]->setTextFormat(Qt::PlainText);
        grid->addWidget(imThread[s], 2 * i, 0, Qt::AlignVCenter);
        grid->addWidget(lbThreadURL[s], 2 * i, 1, 1, 2);
        grid->addWidget(pbThread[s], 2 * i + 1, 1);
        grid->addWidget(lbThreadInfo[s], 2 * i + 1, 2);
    }
    // Spare width goes 2 to 3 between the bars' column and the info column.
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 3);
    return panDisplay;
}

// The view keeps a pointer to the model, so the model must outlive the view or be detached first,
// as the destructor does. Column widths come from the model's ColumnWidthRole: a positive width is
// widened to fit the caption and, for the Info column, a four-digit size; a negative width on the
// last column makes it stretch; zero leaves Qt's default.
QTableView* TfrmMain::BuildList(const char* name, TListRowModel& model)
{
    auto* view = new QTableView;
    view->setObjectName(QString::fromLatin1(name));
    view->setFont(InterfaceFont(kInterfaceFontPx));
    view->setModel(&model);
    // a page of a big list is painted with one text layout a cell
    view->setItemDelegate(new TListCellDelegate(view));
    view->setShowGrid(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setWordWrap(false);
    view->setTabKeyNavigation(false);
    view->setIconSize(QSize(kStateIconSize, kStateIconSize));
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // rows of one height: a big list is laid out without asking every row
    QHeaderView* rows = view->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // With an 8-pixel lamp cell of 16 and a font 15 pixels high, rows are max(18, 19) = 19 pixels.
    rows->setDefaultSectionSize(std::max(kStateIconSize + 2, view->fontMetrics().height() + 4));
    QHeaderView* columns = view->horizontalHeader();
    columns->setHighlightSections(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setStretchLastSection(false);
    // For an Info column asking for 50 whose caption measures 40 and whose sample size measures
    // 70, the width becomes max(50, 52, 82) = 82.
    for (int c = 0; c < model.columnCount(); ++c) {
        const int width = model.headerData(c, Qt::Horizontal, TListRowModel::ColumnWidthRole).toInt();
        // never so narrow that the caption is cut
        const int caption = columns->fontMetrics().horizontalAdvance(model.headerData(c, Qt::Horizontal).toString()) + 12;
        // a picture's size of four digits each way is read whole
        const int cell = model.headerData(c, Qt::Horizontal).toString() == QLatin1String("Info")
            ? view->fontMetrics().horizontalAdvance(QStringLiteral("9999 x 9999")) + 12
            : 0;
        if (width > 0)
            view->setColumnWidth(c, std::max({width, caption, cell}));
        else if (width < 0 && c == model.columnCount() - 1)
            columns->setStretchLastSection(true);
    }
    // The view's own filter catches Return and Enter; the viewport's catches tool tip events,
    // which the viewport receives instead of the view.
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) { ShowListMenu(view, at); });
    // Double-click opens only pictures; the document list has no double-click command.
    connect(view, &QTableView::doubleClicked, this, [this, view] {
        if (view == lvPics)
            actOpenPicExecute();
    });
    return view;
}

// The page puts the thumbnail panel left of the picture list, with only the list growing.
QWidget* TfrmMain::BuildImagesPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsImages"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    Splitter3 = new QSplitter(Qt::Horizontal, page);
    Splitter3->setObjectName(QStringLiteral("Splitter3"));
    Splitter3->setChildrenCollapsible(false);
    layout->addWidget(Splitter3);

    auto* thumbPanel = new QWidget(Splitter3);
    thumbPanel->setObjectName(QStringLiteral("panThumb"));
    auto* thumbLayout = new QVBoxLayout(thumbPanel);
    thumbLayout->setContentsMargins(4, 4, 4, 4);
    thumbLayout->setSpacing(4);
    imgThumb = new TLayeredView(thumbPanel);
    imgThumb->setObjectName(QStringLiteral("imgThumb"));
    imgThumb->setCursor(Qt::PointingHandCursor);
    imgThumb->setMinimumSize(80, 60);
    imgThumb->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The filter turns a left-button release inside the thumbnail into the View command.
    imgThumb->installEventFilter(this);
    thumbLayout->addWidget(imgThumb, 1);

    grpAutomatically = new QGroupBox(QStringLiteral(" Automatically "), thumbPanel);
    grpAutomatically->setObjectName(QStringLiteral("grpAutomatically"));
    grpAutomatically->setToolTip(QStringLiteral("Upon an image download completion"));
    auto* boxes = new QVBoxLayout(grpAutomatically);
    boxes->setContentsMargins(8, 4, 8, 6);
    boxes->setSpacing(2);
    ckSelectNewPic = new QCheckBox(QStringLiteral("Select new image"), grpAutomatically);
    ckSelectNewPic->setObjectName(QStringLiteral("ckSelectNewPic"));
    ckOpenNewPic = new QCheckBox(QStringLiteral("Open new image"), grpAutomatically);
    ckOpenNewPic->setObjectName(QStringLiteral("ckOpenNewPic"));
    boxes->addWidget(ckSelectNewPic);
    boxes->addWidget(ckOpenNewPic);
    connect(ckSelectNewPic, &QCheckBox::clicked, this, &TfrmMain::ckSelectNewPicClick);
    connect(ckOpenNewPic, &QCheckBox::clicked, this, &TfrmMain::ckOpenNewPicClick);
    thumbLayout->addWidget(grpAutomatically, 0);

    auto* listPanel = new QWidget(Splitter3);
    listPanel->setObjectName(QStringLiteral("panPics"));
    auto* listLayout = new QVBoxLayout(listPanel);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    auto* tools = new QToolBar(listPanel);
    tools->setObjectName(QStringLiteral("tbPics"));
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tools->addAction(actOpenPic);
    tools->addAction(actOpenPicURL);
    tools->addSeparator();
    tools->addAction(actFindCopies);
    listLayout->addWidget(tools);
    // The picture list is bound to the session's picture model.
    lvPics = BuildList("lvPics", m_session.PicturesModel());
    listLayout->addWidget(lvPics, 1);

    Splitter3->addWidget(thumbPanel);
    Splitter3->addWidget(listPanel);
    Splitter3->setStretchFactor(0, 0);
    Splitter3->setStretchFactor(1, 1);
    Splitter3->setSizes({kThumbPanelWidth, 900});
    return page;
}

QWidget* TfrmMain::BuildLinksPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsLinks"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* tools = new QToolBar(page);
    tools->setObjectName(QStringLiteral("tbDocs"));
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tools->addAction(actOpenDocURL);
    layout->addWidget(tools);
    // The document list is bound to the session's document model, with Open URL as its only
    // toolbar command.
    lvDocs = BuildList("lvDocs", m_session.DocumentsModel());
    layout->addWidget(lvDocs, 1);
    return page;
}

void TfrmMain::FormCreate()
{
    // 1. Start and Stop wait for a project (UpdateActions); Qt paints double-buffered
    // 2. the slot panel's controls are held by slot number; ViewerInfo starts empty
    m_viewerInfo.clear();
    // 3. the check boxes from the settings
    ckSelectNewPic->setChecked(GetBoolean(Settings(), Setting::SelectNewPic));
    ckOpenNewPic->setChecked(GetBoolean(Settings(), Setting::OpenNewPic));
    // 4. the information panel's first line and 26 empty ones
    Terminal->setPlainText(QStringLiteral("Info panel") + QString(26, QLatin1Char('\n')));
    // 5. the no-picture image, the tiled background and the frame; the frame
    // layer lies above the picture layer
    LoadPNGToBitmap32(ImagesFolder() + QStringLiteral("nopic.png"), m_noPicture);
    LoadGIFToBitmap32(ImagesFolder() + QStringLiteral("viewer_bg.gif"), imgThumb->Bitmap());
    imgThumb->Changed();
    LoadPNGToBitmap32(ImagesFolder() + QStringLiteral("frame.png"), m_frameBitmap);
    // the thumbnail's frame is built with the picture on the worker
    m_thumbLoader.SetFinish([frameTemplate = m_frameBitmap](TDecodedPicture& picture) {
        if (picture.Ok())
            picture.frame = ThumbnailFrame(picture.layout.rect, frameTemplate);
    });
    // Prefetched reports a path whose decode finished; OnThumbnailDecoded checks it still matches
    // the current request.
    connect(&m_thumbLoader, &TPictureLoader::Prefetched, this, &TfrmMain::OnThumbnailDecoded);
    m_pictureLayer = imgThumb->AddLayer();
    // The picture is drawn opaque with linear stretching; the frame added next is blended and
    // stretched with nearest-neighbour sampling so its edges stay sharp.
    m_pictureLayer->SetDrawMode(TDrawMode::dmOpaque);
    m_pictureLayer->SetStretchFilter(TStretchFilter::sfLinear2);
    m_frameLayer = imgThumb->AddLayer();
    m_frameLayer->SetDrawMode(TDrawMode::dmBlend);
    m_frameLayer->SetStretchFilter(TStretchFilter::sfNearest);
    connect(imgThumb, &TLayeredView::CanResize, this, &TfrmMain::imgThumbCanResize);
    // Both models take the same state icon list loaded in the constructor.
    m_session.PicturesModel().SetStateIcons(m_stateIcons);
    m_session.DocumentsModel().SetStateIcons(m_stateIcons);
    // Every slot starts as Empty with an idle lamp and a zero bar.
    ClearSlotDisplays();
}

void TfrmMain::ConnectSession()
{
    TProjectSession& s = m_session;
    // Any session state change re-derives every command's enabled state.
    connect(&s, &TProjectSession::StateChanged, this, &TfrmMain::UpdateActions);
    connect(&s, &TProjectSession::ProjectClosing, this, &TfrmMain::OnProjectClosing);
    connect(&s, &TProjectSession::ProjectOpened, this, &TfrmMain::OnProjectOpened);
    connect(&s, &TProjectSession::ProjectInfo, this, &TfrmMain::ShowProjectInfo);
    connect(&s, &TProjectSession::CrawlStarted, this, &TfrmMain::OnCrawlStarted);
    connect(&s, &TProjectSession::CrawlFinished, this, &TfrmMain::OnCrawlFinished);
    connect(&s, &TProjectSession::SaveFinished, this, &TfrmMain::OnSaveFinished);
    connect(&s, &TProjectSession::CloseApproved, this, &TfrmMain::OnCloseApproved);
    // another Fotoloom has the project open: the current one stays
    connect(&s, &TProjectSession::OpenRefused, this, [this](const QString& message) {
        // Clearing the requested name keeps a later ProjectOpened from reporting a name that was
        // never opened.
        m_requestedName.clear();
        ShowError(message, this);
    });
    TCrawlScheduler& scheduler = s.Scheduler();
    connect(&scheduler, &TCrawlScheduler::SlotIcon, this, &TfrmMain::SetSlotIcon);
    connect(&scheduler, &TCrawlScheduler::SlotAddress, this, &TfrmMain::SetSlotAddress);
    connect(&scheduler, &TCrawlScheduler::SlotInfo, this, &TfrmMain::SetSlotInfo);
    connect(&scheduler, &TCrawlScheduler::SlotProgress, this, &TfrmMain::SetSlotProgress);
    connect(&scheduler, &TCrawlScheduler::ShowInViewer, this, &TfrmMain::OnSchedulerShowInViewer);
    connect(&scheduler, &TCrawlScheduler::SelectPicture, this, &TfrmMain::OnSchedulerSelectPicture);
    connect(&scheduler, &TCrawlScheduler::PictureProgress, this, &TfrmMain::OnPictureProgress);
    // These selection models exist only after BuildList set the models, which is why the wiring
    // waits until now.
    connect(lvPics->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TfrmMain::lvPicsSelectItem);
    connect(lvDocs->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TfrmMain::lvDocsSelectItem);
    // Changed picture rows may mean the selected or viewed picture ended as a smaller copy;
    // OnPicturesChanged handles that.
    connect(&s.PicturesModel(), &QAbstractItemModel::dataChanged, this, &TfrmMain::OnPicturesChanged);
}

// The previous viewer loses every connection to this window and its event filter before the new
// one is taken; a null viewer still runs FollowViewerCover, which then turns list painting back
// on.
void TfrmMain::SetViewer(TfrmViewer* viewer)
{
    if (m_viewer) {
        disconnect(m_viewer, nullptr, this, nullptr);
        m_viewer->removeEventFilter(this);
    }
    m_viewer = viewer;
    FollowViewerCover();
    if (!viewer)
        return;
    viewer->installEventFilter(this);
    // the window moved out from under the viewer (another screen) shows its lists again
    installEventFilter(this);
    // The viewer starts on whatever project is open now, possibly none.
    viewer->SetProject(m_session.Project());
    connect(viewer, &TfrmViewer::PictureChanged, this, &TfrmMain::OnViewerPictureChanged);
    // Closing the viewer brings the main window forward only when it is showing.
    connect(viewer, &TfrmViewer::Closed, this, [this] {
        if (isVisible())
            activateWindow();
    });
}

TfrmViewer* TfrmMain::Viewer() const
{
    return m_viewer;
}

void TfrmMain::SetWizard(TdlgProjWizard* wizard)
{
    m_wizard = wizard;
}

void TfrmMain::SetPreferences(TdlgPreferences* preferences)
{
    m_preferences = preferences;
}

void TfrmMain::SetAbout(TdlgAbout* about)
{
    m_about = about;
}

// Button and menu forms of Start and Stop always share one state; the three project commands share
// the projects flag.
void TfrmMain::UpdateActions()
{
    const TMainActionStates states =
        MainActionStates(m_session, m_selectedPicture.has_value(), m_selectedDocument.has_value());
    btStart->setEnabled(states.start);
    btStop->setEnabled(states.stop);
    actSaveProj->setEnabled(states.save);
    actNewProj->setEnabled(states.projects);
    actOpenProj->setEnabled(states.projects);
    actRepository->setEnabled(states.projects);
    actOpenPic->setEnabled(states.viewPicture);
    actOpenPicURL->setEnabled(states.viewPicture);
    actOpenDocURL->setEnabled(states.openDocument);
    actStart->setEnabled(states.start);
    actStop->setEnabled(states.stop);
    actOpenFolder->setEnabled(states.folder);
    actShowFile->setEnabled(states.showFile);
    actCheckNew->setEnabled(states.checkNew);
    actProjProps->setEnabled(states.properties);
    actFindCopies->setEnabled(states.copies);
}

// ---- the project

void TfrmMain::OpenProject(const std::string& diskName, bool startCrawl)
{
    // The selections are dropped first so no command works on records of the project being
    // replaced. The disk name is kept so OnProjectOpened can name it if the file cannot be read.
    UnselectPicture();
    UnselectDocument();
    m_requestedName = diskName;
    m_session.OpenProject(diskName, startCrawl);
}

// Returns true at once when the named project is not the open one. When it is, a running crawl
// refuses with a reason. Otherwise any save under way is waited for before closing, and a project
// still open afterwards also refuses. Every false result writes a reason, so the caller must pass
// one.
bool TfrmMain::ReleaseProject(const std::string& diskName, QString* reason)
{
    TProject* project = m_session.Project();
    if (!project || project->GetDiskName() != diskName)
        return true;
    if (!m_session.CanOpen()) {
        *reason = QStringLiteral("it is being crawled. Stop its crawl first.");
        return false;
    }
    m_session.WaitForSave();
    m_session.CloseProject();
    if (m_session.Project()) {
        *reason = QStringLiteral("it is open in the main window and could not be closed.");
        return false;
    }
    return true;
}

void TfrmMain::OnProjectClosing()
{
    // Runs before the project goes, so no selection refers to its records.
    UnselectPicture();
    UnselectDocument();
    // the viewer shows pictures of the project that goes
    if (m_viewer) {
        m_viewer->SetProject(nullptr);
        if (m_viewer->isVisible())
            m_viewer->close();
    }
    // With no thumbnail record, a resize no longer re-decodes a picture of the old project.
    m_thumbRecord.reset();
}

void TfrmMain::OnProjectOpened(bool loaded)
{
    // The project may be null when nothing was opened.
    TProject* project = m_session.Project();
    // the name asked for goes with the open that answers it
    const std::string requested = std::exchange(m_requestedName, std::string());
    if (m_viewer)
        m_viewer->SetProject(project);
    // Slots, thumbnail, commands, title and crawl status are reset for the new project; the crawl
    // start time is zeroed before the status is redrawn.
    ClearSlotDisplays();
    ShowThumbnail(nullptr);
    UpdateActions();
    UpdateTitle();
    m_crawlStartMs = 0;
    UpdateCrawlStatus();
    // A project that failed to load still opens, empty; the error names the disk name asked for,
    // or the project's own name when none was requested.
    if (!loaded && project) {
        const QString reason = project->LoadFailure();
        const std::string name = requested.empty() ? project->GetDiskName() : requested;
        ShowError(QStringLiteral("The project \"%1\" cannot be read: %2.\n\nIt is shown empty; its file is left as it is.")
                      .arg(ToQString(name), reason.isEmpty() ? QStringLiteral("unknown reason") : reason),
                  this);
    }
}

void TfrmMain::ShowProjectInfo(const QStringList& lines)
{
    // Replaces the terminal's whole text, including the 27-line placeholder set by FormCreate.
    Terminal->setPlainText(lines.join(QLatin1Char('\n')));
}

// ---- the crawl

void TfrmMain::StartCrawl()
{
    // a project whose file could not be read is never crawled (its end would save it)
    if (MainActionStates(m_session, false, false).start)
        m_session.StartCrawl();
}

// The refresh timer stops at once, even if CrawlFinished comes later.
void TfrmMain::StopCrawl()
{
    tmRefresh->stop();
    m_session.StopCrawl();
}

void TfrmMain::btStartClick()
{
    StartCrawl();
}

void TfrmMain::btStopClick()
{
    StopCrawl();
}

void TfrmMain::OnCrawlStarted()
{
    // Repaints run only between CrawlStarted and CrawlFinished.
    tmRefresh->start();
    OnCrawlStatusStarted();
}

void TfrmMain::OnCrawlFinished()
{
    // The timer stops and the slots clear before any message box, so the panel is idle while the
    // box waits.
    tmRefresh->stop();
    ClearSlotDisplays();
    OnCrawlStatusFinished();
    // A quiet close shows no boxes at all.
    if (m_quiet)
        return;
    ++m_finishedMessages;
    // a close approved meanwhile waits until the box has been confirmed
    m_inFinishedMessage = true;
    // A non-empty write error means the crawl stopped on a failed write, and it replaces the plain
    // finished message.
    const QString writeError = m_session.Scheduler().WriteError();
    if (writeError.isEmpty())
        ShowMessage(QStringLiteral("Process Finished"), this);
    else
        ShowError(writeError
                      + QStringLiteral("\n\nThe crawl stopped and kept what it had. Make room and start it again: "
                                       "what could not be written is fetched then."),
                  this);
    m_inFinishedMessage = false;
    if (m_closeAfterMessage) {
        m_closeAfterMessage = false;
        close();
    }
}

void TfrmMain::OnSaveFinished(bool ok, const QString& error)
{
    // Save errors are shown; a successful save is silent.
    if (!ok)
        ShowError(error, this);
}

void TfrmMain::OnCloseApproved()
{
    // While the finished message is open, closing is postponed instead of closing under the box.
    if (m_inFinishedMessage) {
        m_closeAfterMessage = true;
        return;
    }
    close();
}

void TfrmMain::tmRefreshTimer()
{
    update();
}

// The session decides whether the window may close; when it refuses the event is ignored and the
// window stays. Closed is emitted only after the close is accepted.
void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (!m_session.QueryClose()) {
        event->ignore();
        return;
    }
    event->accept();
    QMainWindow::closeEvent(event);
    emit Closed();
}

// Quiet mode silences the finished message. Up to 16 modal widgets are closed, topmost first,
// rejecting dialogs and closing others; the bound ends the loop if one will not go. The final
// close still asks the session.
void TfrmMain::CloseWithoutQuestions()
{
    m_quiet = true;
    for (int i = 0; i < 16; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
    close();
}

void TfrmMain::Exit1Click()
{
    close();
}

// ---- the slot panel

void TfrmMain::ClearSlotDisplays()
{
    // Slot numbers run 1 to kSlots here and in every slot setter, while the widget arrays are
    // indexed from 0.
    for (int slot = 1; slot <= kSlots; ++slot) {
        SetSlotAddress(slot, QStringLiteral("Empty"));
        SetSlotInfo(slot, QString());
        SetSlotProgress(slot, 0);
        SetSlotIcon(slot, TCrawlScheduler::kIdleIcon);
    }
}

// Out-of-range slots and icons are ignored. The icon shown is kept in a property so an unchanged
// icon does not reset the pixmap. The isValid test matters for icon 0: a fresh label's missing
// property also reads as 0, and without it the first icon 0 would be skipped.
void TfrmMain::SetSlotIcon(int slot, int icon)
{
    if (slot < 1 || slot > kSlots || icon < 0 || icon >= static_cast<int>(m_slotPixmaps.size()))
        return;
    QLabel* label = imThread[static_cast<std::size_t>(slot - 1)];
    if (label->property("icon").toInt() == icon && label->property("icon").isValid())
        return;
    label->setProperty("icon", icon);
    label->setPixmap(m_slotPixmaps[static_cast<std::size_t>(icon)]);
}

void TfrmMain::SetSlotAddress(int slot, const QString& text)
{
    if (slot >= 1 && slot <= kSlots)
        lbThreadURL[static_cast<std::size_t>(slot - 1)]->setText(text);
}

// Empty text also clears the tool tip.
void TfrmMain::SetSlotInfo(int slot, const QString& text)
{
    if (slot < 1 || slot > kSlots)
        return;
    QLabel* label = lbThreadInfo[static_cast<std::size_t>(slot - 1)];
    label->setText(text);
    // a narrow panel cuts the text: the whole of it on hovering
    label->setToolTip(text);
}

void TfrmMain::SetSlotProgress(int slot, int percent)
{
    // A percent of 130 is shown as 100 and -5 as 0.
    if (slot >= 1 && slot <= kSlots)
        SetProgressValue(pbThread[static_cast<std::size_t>(slot - 1)], std::clamp(percent, 0, 100));
}

void TfrmMain::OnPictureProgress(const TSlotProgress& progress)
{
    // Download progress goes only to the viewer; without one it is dropped.
    if (m_viewer)
        m_viewer->UpdateDownloadProgress(progress);
}

// ---- the lists

int TfrmMain::SelectedRow(const QTableView* view)
{
    // Returns -1 without a selection model or selected row; the lists allow one row, so the first
    // selected row is the only one.
    const QModelIndexList rows = view->selectionModel() ? view->selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TfrmMain::lvPicsSelectItem(const QItemSelection& selected, const QItemSelection& deselected)
{
    // The old selection is dropped before the new one is read, so moving between rows ends with
    // the new row's record.
    if (!deselected.isEmpty())
        UnselectPicture();
    if (!selected.isEmpty())
        SelectPicture();
}

void TfrmMain::lvDocsSelectItem(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (!deselected.isEmpty())
        UnselectDocument();
    if (!selected.isEmpty())
        SelectDocument();
}

// A row that cannot be read leaves the state as it was; a readable one is copied, enables the
// commands, then starts its thumbnail.
void TfrmMain::SelectPicture()
{
    const int row = SelectedRow(lvPics);
    if (row < 0)
        return;
    TFileRecord record;
    if (!m_session.PictureAt(row, record))
        return;
    m_selectedPicture = record;
    UpdateActions();
    ShowThumbnail(&*m_selectedPicture);
}

void TfrmMain::UnselectPicture()
{
    m_selectedPicture.reset();
    UpdateActions();
}

void TfrmMain::SelectDocument()
{
    // A document's selection shows its information in the terminal instead of a thumbnail.
    const int row = SelectedRow(lvDocs);
    if (row < 0)
        return;
    TFileRecord record;
    if (!m_session.DocumentAt(row, record))
        return;
    m_selectedDocument = record;
    UpdateActions();
    ShowProjectInfo(m_selectedDocument->GetInfo());
}

void TfrmMain::UnselectDocument()
{
    m_selectedDocument.reset();
    UpdateActions();
}

// The viewer is checked first, whatever the selection. Then only a selected row inside the changed
// range whose record still has the same FileID is refreshed: with rows 10 to 20 changed and row 15
// selected it goes on, with row 25 selected it stops.
void TfrmMain::OnPicturesChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    ViewerFollowsKeptCopy(topLeft.row(), bottomRight.row());
    // the selected picture's record was written back (its download ended): View
    // and the thumbnail go by what it is now
    if (!m_selectedPicture)
        return;
    const int row = SelectedRow(lvPics);
    if (row < topLeft.row() || row > bottomRight.row())
        return;
    TFileRecord record;
    if (!m_session.PictureAt(row, record) || record.FileID != m_selectedPicture->FileID)
        return;
    // the picture shown was ended as a smaller copy (by the crawl's keeper, or the
    // copies window): the selection, and with it the thumbnail and View, move on
    // to the copy kept
    TFileRecord kept;
    // Only a picture that had succeeded and is now a smaller copy with a kept copy found moves;
    // selecting the kept row re-runs lvPicsSelectItem, which reads the new record and thumbnail.
    if (m_selectedPicture->Status == flsSucceed && IsSmallerCopy(record) && m_session.Project()
        && FindKeptCopy(*m_session.Project(), record, kept)) {
        TListRowModel& model = m_session.PicturesModel();
        const int keptRow = model.RowOfFileID(kept.FileID);
        if (keptRow >= 0 && keptRow < model.rowCount()) {
            const QModelIndex index = model.index(keptRow, 0);
            lvPics->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            lvPics->scrollTo(index, QAbstractItemView::EnsureVisible);
            return;
        }
    }
    // Only a changed status or file name re-decodes the thumbnail; other field changes are just
    // copied.
    const bool shownAgain = record.Status != m_selectedPicture->Status || record.FileName != m_selectedPicture->FileName;
    m_selectedPicture = record;
    if (shownAgain)
        ShowThumbnail(&*m_selectedPicture);
}

// Acts only while the viewer is visible and shows a succeeded picture whose row lies in the
// changed range, and only when that row has become a smaller copy with a kept copy found.
void TfrmMain::ViewerFollowsKeptCopy(int firstRow, int lastRow)
{
    TProject* project = m_session.Project();
    if (!m_viewer || !m_viewer->isVisible() || !project)
        return;
    const TFileRecord& shown = m_viewer->CurrentRecord();
    if (shown.Status != flsSucceed || shown.FileID.empty())
        return;
    const int row = m_session.PicturesModel().RowOfFileID(shown.FileID);
    if (row < firstRow || row > lastRow)
        return;
    TFileRecord record;
    TFileRecord kept;
    if (!m_session.PictureAt(row, record) || !IsSmallerCopy(record) || !FindKeptCopy(*project, record, kept))
        return;
    // a minimised viewer takes the picture without coming back
    m_viewer->ShowPicture(&kept, false);
    BuildViewerInfo(kept);
    m_viewer->DrawInfoPanel(&m_viewerInfo, 0);
}

// A record not in the model is ignored. Selecting a new row raises selectionChanged, which runs
// lvPicsSelectItem; an already selected row raises nothing, so it is read again by hand. The
// Images tab, index 0, is brought forward.
void TfrmMain::OnSchedulerSelectPicture(const TFileRecord& record)
{
    TListRowModel& model = m_session.PicturesModel();
    const int row = model.RowOfFileID(record.FileID);
    if (row < 0 || row >= model.rowCount())
        return;
    const QModelIndex index = model.index(row, 0);
    if (SelectedRow(lvPics) == row) {
        // selected already: read again what it is now
        SelectPicture();
    } else {
        lvPics->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    lvPics->scrollTo(index, QAbstractItemView::EnsureVisible);
    if (pcLists->currentIndex() != 0)
        pcLists->setCurrentIndex(0);
}

// The selection happens before the viewer check, so it takes place even when the viewer is absent
// or the window minimised.
void TfrmMain::OnSchedulerShowInViewer(const TFileRecord& record)
{
    // the new picture is selected as well when both boxes say so: the thumbnail
    // and View follow what the viewer shows
    if (GetBoolean(Settings(), Setting::SelectNewPic))
        OnSchedulerSelectPicture(record);
    // nothing pops up over a minimised program; a viewer minimised by itself keeps
    // the new picture for when it comes back
    if (isMinimized() || !m_viewer || !m_session.Project())
        return;
    // The project is checked because the viewer info is built from it.
    m_viewer->ShowPicture(&record, false);
    BuildViewerInfo(record);
    m_viewer->DrawInfoPanel(&m_viewerInfo, 0);
}

// Covered means both windows are showing and not minimised, and the main window's on-screen part
// lies wholly inside the viewer's frame. A window at 0,0 sized 800 x 600 under a viewer at 0,0
// sized 1024 x 768 leaves nothing, so the lists stop painting; any part off every screen is
// ignored.
void TfrmMain::FollowViewerCover()
{
    // a crawl changes rows many times a second; text shaping for lists nobody sees
    // would take the GUI thread from the viewer's pictures
    bool covered = m_viewer && m_viewer->isVisible() && !m_viewer->isMinimized() && isVisible() && !isMinimized();
    if (covered) {
        // what of the window the screens show, all of it under the viewer
        QRegion shown;
        for (const QScreen* screen : QGuiApplication::screens())
            shown += screen->geometry();
        covered = (shown.intersected(frameGeometry()) - m_viewer->frameGeometry()).isEmpty();
    }
    // The state is only touched when it must change, so a repeat call does not repaint.
    for (QTableView* view : {lvPics, lvDocs})
        if (view->viewport()->updatesEnabled() == covered)
            view->viewport()->setUpdatesEnabled(!covered);  // enabling repaints the whole list
}

// Show, hide, state, move and resize of either window re-check the cover later through the queue,
// once the window has settled; these events are never consumed.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_viewer || watched == this) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::Move:
        case QEvent::Resize:
            // once the event has done its work on the viewer's state
            QMetaObject::invokeMethod(this, &TfrmMain::FollowViewerCover, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return false;
    }
    // Return or Enter on the picture list runs View when it is enabled and is consumed either way,
    // so the view does not act on it.
    if (watched == lvPics && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            if (actOpenPic->isEnabled())
                actOpenPic->trigger();
            return true;
        }
    }
    // a cell cut short by its column shows its whole text as a tool tip
    if (event->type() == QEvent::ToolTip && (watched == lvPics->viewport() || watched == lvDocs->viewport())) {
        QTableView* view = watched == lvPics->viewport() ? lvPics : lvDocs;
        const QPoint at = static_cast<QHelpEvent*>(event)->pos();
        const QModelIndex index = view->indexAt(at);
        const QString text = index.data().toString();
        // Room is the cell width less 8 pixels of margin, and in column 0 less the icon and its
        // gap: a 120-pixel first-column cell leaves 120 - 8 - 20 = 92 pixels of text.
        const int room = view->visualRect(index).width() - 8 - (index.column() == 0 ? view->iconSize().width() + 4 : 0);
        if (index.isValid() && view->fontMetrics().horizontalAdvance(text) > room)
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, view->viewport(), view->visualRect(index));
        else
            QToolTip::hideText();
        // Tool tip events on the list viewports are always consumed, so the default tip never
        // appears.
        return true;
    }
    // A release outside the thumbnail, after a press dragged off it, does not open the picture.
    if (watched == imgThumb && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && imgThumb->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        actOpenPicExecute();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// The current tab shows state icon 1 and the others icon 0; with fewer than two icons loaded, tabs
// get none.
void TfrmMain::pcListsChange(int index)
{
    if (m_stateIcons.size() < 2)
        return;
    for (int i = 0; i < pcLists->count(); ++i)
        pcLists->setTabIcon(i, m_stateIcons.at(i == index ? 1 : 0));
}

// ---- pictures

void TfrmMain::actOpenPicExecute()
{
    // Only a picture whose download succeeded opens in the viewer.
    if (m_selectedPicture && m_selectedPicture->Status == flsSucceed)
        ShowInViewer(*m_selectedPicture);
}

void TfrmMain::actOpenPicURLExecute()
{
    // the page on which the picture was found
    if (m_selectedPicture)
        OpenWithShell(ToQString(m_selectedPicture->Referer));
}

void TfrmMain::actOpenDocURLExecute()
{
    // The document's own address opens through the platform shell.
    if (m_selectedDocument)
        OpenWithShell(ToQString(m_selectedDocument->URL));
}

void TfrmMain::ShowInViewer(const TFileRecord& record)
{
    // Nothing opens over a minimised window, without a viewer, or without a project.
    if (isMinimized() || !m_viewer || !m_session.Project())
        return;
    m_viewer->ShowPicture(&record);
    BuildViewerInfo(record);
    m_viewer->DrawInfoPanel(&m_viewerInfo, 0);
}

void TfrmMain::BuildViewerInfo(const TFileRecord& record)
{
    // Cleared first, so without a project the viewer gets an empty info list.
    m_viewerInfo.clear();
    if (const TProject* project = m_session.Project())
        m_viewerInfo = ::BuildViewerInfo(record, *project);
}

void TfrmMain::OnViewerPictureChanged(const TFileRecord& record)
{
    // Fires when the viewer moves to another picture itself, so its info panel follows.
    if (!m_viewer || !m_session.Project())
        return;
    BuildViewerInfo(record);
    m_viewer->DrawInfoPanel(&m_viewerInfo, 0);
}

// m_thumbPath marks the request in flight and m_thumbBox the size it was asked for; both must
// match when the decode comes back. A null record or empty path shows the no-picture image at
// once.
void TfrmMain::ShowThumbnail(const TFileRecord* record)
{
    QString path;
    if (record) {
        m_thumbRecord = *record;
        path = PictureFilePath(m_session.Project(), *record);
    } else {
        m_thumbRecord.reset();
    }
    m_thumbPath = path;
    m_thumbBox = imgThumb->size();
    if (path.isEmpty()) {
        SetThumbnail(TDecodedPicture());
        return;
    }
    // decoded no bigger than its place, within the decoder's memory bound, on a worker
    if (m_thumbLoader.Ahead(path, m_thumbBox))
        OnThumbnailDecoded(path);
    else
        m_thumbLoader.Prefetch(path, m_thumbBox);
}

// The path is cleared once the picture is taken, so a repeated Prefetched for it does nothing.
void TfrmMain::OnThumbnailDecoded(const QString& path)
{
    // a picture for a selection that has moved on is dropped
    if (m_thumbPath.isEmpty() || path != m_thumbPath || !m_thumbLoader.Ahead(path, m_thumbBox))
        return;
    m_thumbPath.clear();
    SetThumbnail(m_thumbLoader.Take(path, m_thumbBox));
}

// A failed decode shows the no-picture image at its own size. A decoded frame is taken only when
// its size differs from the current one, so an equal-sized frame keeps its cached drawing.
// m_thumbSize is the full picture size used for fitting, and m_thumbDecodedSize the decoded size
// used to decide a re-decode.
void TfrmMain::SetThumbnail(TDecodedPicture picture)
{
    QImage bitmap;
    QImage stretched;
    QSize size;
    if (picture.Ok()) {
        bitmap = std::move(picture.image);
        stretched = std::move(picture.stretched);
        size = picture.fullSize;
        if (picture.frame.size() != m_thumbFrame.size())
            m_thumbFrame = std::move(picture.frame);
    } else {
        bitmap = m_noPicture;
        size = m_noPicture.size();
    }
    m_thumbSize = size;
    m_thumbDecodedSize = bitmap.size();
    m_pictureLayer->SetStretchFilter(TStretchFilter::sfLinear2);
    m_pictureLayer->SetBitmap(std::move(bitmap), std::move(stretched));
    LayoutThumbnail();
}

void TfrmMain::LayoutThumbnail()
{
    // The picture is fitted and centred in the view's current size, and the frame is then laid
    // around that place.
    const QSize box = imgThumb->size();
    const QSize fitted = FitInside(m_thumbSize.width(), m_thumbSize.height(), box.width(), box.height());
    m_pictureLayer->SetLocation(CentredRect(fitted.width(), fitted.height(), box.width(), box.height()));
    UpdateFrameLayer();
}

void TfrmMain::UpdateFrameLayer()
{
    // the frame lies around the picture, its inner edge on the picture's edge; one
    // of the same size is the same frame, and its drawing stays cached
    const TFloatRect rect = GrownRect(m_pictureLayer->Location(), FrameBorder(m_frameBitmap));
    const QSize size(static_cast<int>(std::lround(rect.Right - rect.Left + 1)),
                     static_cast<int>(std::lround(rect.Bottom - rect.Top + 1)));
    if (m_thumbFrame.size() != size)
        m_thumbFrame = ThumbnailFrame(m_pictureLayer->Location(), m_frameBitmap);
    // The layer's bitmap is replaced only when it is a different image, or when one side is null
    // and the other not.
    if (m_frameLayer->Bitmap().cacheKey() != m_thumbFrame.cacheKey() || m_frameLayer->Bitmap().isNull() != m_thumbFrame.isNull())
        m_frameLayer->SetBitmap(m_thumbFrame);
    // The hollow marks the frame's interior; a null frame has none.
    m_frameLayer->SetHollow(m_thumbFrame.isNull() ? QRect() : FrameInterior(m_thumbFrame.size(), m_frameBitmap.size()));
    m_frameLayer->SetLocation(rect);
}

void TfrmMain::imgThumbCanResize()
{
    // Layers exist only after FormCreate; a resize before that is ignored.
    if (!m_pictureLayer)
        return;
    // a picture still decoding is decoded again for the new place
    if (ThumbnailLoading() && m_thumbRecord) {
        const TFileRecord record = *m_thumbRecord;
        ShowThumbnail(&record);
        return;
    }
    // With nothing shown yet there is nothing to lay out.
    if (m_thumbSize.isEmpty())
        return;
    // a picture decoded smaller than its new place is decoded again for it
    const QSize box = imgThumb->size();
    const QSize fitted = FitInside(m_thumbSize.width(), m_thumbSize.height(), box.width(), box.height());
    // A picture decoded at 200 x 150 whose new fit is 280 x 210 is decoded again, unless 200 x 150
    // was already its full size.
    if (m_thumbRecord && (fitted.width() > m_thumbDecodedSize.width() || fitted.height() > m_thumbDecodedSize.height())
        && m_thumbDecodedSize != m_thumbSize) {
        // the smaller decode stands in until the new one comes in
        LayoutThumbnail();
        const TFileRecord record = *m_thumbRecord;
        ShowThumbnail(&record);
        return;
    }
    LayoutThumbnail();
}

// ---- the settings' check boxes

void TfrmMain::ckSelectNewPicClick()
{
    // The setting is written at once on each click.
    SetBoolean(Settings(), Setting::SelectNewPic, ckSelectNewPic->isChecked());
}

void TfrmMain::ckOpenNewPicClick()
{
    SetBoolean(Settings(), Setting::OpenNewPic, ckOpenNewPic->isChecked());
}

// ---- the commands through other windows

void TfrmMain::actSaveProjExecute()
{
    // The save state is asked again at the moment of the command.
    if (MainActionStates(m_session, false, false).save)
        m_session.Save();
}

void TfrmMain::actNewProjExecute()
{
    // A missing wizard or a cancelled one does nothing.
    if (!m_wizard || !m_wizard->Execute())
        return;
    TProject* project = m_wizard->Project();
    if (!project)
        return;
    // its starting address becomes its first document
    project->AddEntryPoint();
    QString error;
    // The new project is saved before it is opened by disk name; a failed save shows its error and
    // opens nothing.
    if (!project->Save(&error)) {
        ShowError(error, this);
        return;
    }
    OpenProject(project->GetDiskName());
}

void TfrmMain::actOpenProjExecute()
{
    // The open command gives a disk name, or nothing when cancelled.
    if (!m_openCommand)
        return;
    if (const std::optional<std::string> diskName = m_openCommand())
        OpenProject(*diskName);
}

void TfrmMain::actRepositoryExecute()
{
    if (!m_repositoryCommand)
        return;
    const std::optional<QString> address = m_repositoryCommand();
    if (!address)
        return;
    // The download lives only until it is saved; it is released before the open, which reads the
    // project from disk by name.
    auto project = std::make_unique<TProject>();
    if (!project->DownloadFrom(*address)) {
        ShowError(QStringLiteral("Error downloading project\r\n") + *address, this);
        return;
    }
    QString error;
    if (!project->Save(&error)) {
        ShowError(error, this);
        return;
    }
    const std::string diskName = project->GetDiskName();
    project.reset();
    OpenProject(diskName);
    if (!AskYesNo(QStringLiteral("Project downloaded successfully\r\nDo you wish to start loading pictures now?"), this))
        return;
    TProject* current = m_session.Project();
    // A crawl starts at once only if the project just opened is the one downloaded and the session
    // can start it.
    if (current && current->GetDiskName() == diskName && m_session.CanStart())
        StartCrawl();
    else
        // the open waits for a save under way: it starts the crawl once it is done
        m_session.OpenProject(diskName, true);
}

void TfrmMain::actPrefsExecute()
{
    // Without a preferences dialog the command does nothing.
    if (m_preferences)
        m_preferences->Execute();
}

void TfrmMain::About1Click()
{
    // Without an about dialog the command does nothing.
    if (m_about)
        m_about->Execute();
}

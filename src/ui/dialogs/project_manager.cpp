/*
 * Lists the projects saved on disk by category and lets the user open, create, fetch or delete one
 * in a modal window. The window holds a toolbar of four actions, a categories list read from
 * catnames.dat and an icon view of project thumbnails over two texts shown when the view is
 * hidden. Execute reloads the projects and opens the window maximized; choosing a category refills
 * the view, with m_selectedCategory as the filter. Only Open, a double click, Enter or a fetched
 * project set m_projectChosen, and delete, create and fetch end by reloading the list from disk.
 */
#include "ui/dialogs/project_manager.h"

#include "pictures/interface_pictures.h"
#include "project/project_list.h"
#include "project/project_list_model.h"
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "base/text_convert.h"
#include "ui/dialogs/project_wizard.h"
#include "ui/widgets/header_bar.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/tool_image32.h"
#include "ui/widgets/ui_fonts.h"

#include <QAction>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Indexes of the pictures in the toolbar strip loaded in FormCreate; each action carries its index
// in an image-index property.
enum TToolImage { imOpen = 0, imNew = 1, imRepository = 2, imDelete = 3 };

// how long the list read before outlives a reload (see ReloadProjects)
constexpr int kRetireDelayMs = 250;

// dark blue, the Windows colour value 4194304 (blue 64)
const QColor kDarkBlue(0, 0, 64);

// A text of the empty projects pane: at its place, at least its designed size,
// larger where the face needs more room.
QLabel* PaneText(const char* name, const QString& text, const QFont& font, const QRect& place, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // With no flags QFontMetrics measures the text's lines as broken at its "\n"s; the 4 and 2
    // pixels are a small margin. Example: a 345 x 113 place holding text that needs 360 x 100
    // becomes 364 x 113.
    const QSize needed = QFontMetrics(font).size(0, text);
    label->setGeometry(place.left(), place.top(), std::max(place.width(), needed.width() + 4),
                       std::max(place.height(), needed.height() + 2));
    return label;
}

} // namespace

// The list exists from the start, so ShowProjectCount and SelectedProject have a list to read even
// before the first Execute.
TfrmProjMan::TfrmProjMan(QWidget* parent) : QDialog(parent), m_projectList(std::make_unique<TProjectList>())
{
    setObjectName(QStringLiteral("frmProjMan"));
    setWindowTitle(QStringLiteral("Project Manager"));
    setFont(InterfaceFont(kInterfaceFontPx));
    setSizeGripEnabled(false);
    // The window can be maximized but not minimized; Execute maximizes it.
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    FormCreate();
}

TfrmProjMan::~TfrmProjMan() = default;

QAction* TfrmProjMan::AddAction(const char* name, const char* buttonName, const char* caption, const char* hint, int image)
{
    auto* action = new QAction(QString::fromLatin1(caption), this);
    action->setObjectName(QString::fromLatin1(name));
    action->setToolTip(QString::fromLatin1(hint));
    action->setProperty(TToolImage32::kImageIndexProperty, image);
    ToolBar->addAction(action);
    // widgetForAction returns the tool button the toolbar has just made for the action, so its
    // name, size and focus policy can be set.
    QWidget* button = ToolBar->widgetForAction(action);
    button->setObjectName(QString::fromLatin1(buttonName));
    // the designed 59 x 44, wider where a caption needs it in this face
    button->setMinimumSize(ToolButtonWidth, ToolButtonHeight);
    // Buttons take no focus, so keyboard focus stays in the lists, where Enter and the arrow keys
    // act.
    button->setFocusPolicy(Qt::NoFocus);
    return action;
}

void TfrmProjMan::FormCreate()
{
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setFont(InterfaceFont(kInterfaceFontPx));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar->setIconSize(QSize(24, 24));
    ToolBar->setStyleSheet(QStringLiteral("QToolBar#ToolBar { border: none; border-top: 1px solid palette(light);"
                                          " border-bottom: 1px solid palette(mid); padding: 1px 2px; spacing: 1px; }"
                                          "QToolBar#ToolBar::separator { width: 1px; margin: 5px 4px;"
                                          " background: palette(mid); }"));
    actOpen = AddAction("actOpen", "ToolButton2", "Open", "Open project", imOpen);
    actNew = AddAction("actNew", "btNewProject", "New", "Create new project", imNew);
    actRepository = AddAction("actRepository", "ToolButton1", "Repository", "Download projects from the Repository", imRepository);
    actDelete = AddAction("actDelete", "btDelete", "Delete", "Delete project", imDelete);
    ToolBar->addSeparator();
    // Open and Delete act on the selected project, so they start disabled; lvProjectsSelectItem
    // enables them.
    actOpen->setEnabled(false);
    actDelete->setEnabled(false);
    connect(actOpen, &QAction::triggered, this, &TfrmProjMan::actOpenExecute);
    connect(actNew, &QAction::triggered, this, &TfrmProjMan::actNewExecute);
    connect(actRepository, &QAction::triggered, this, &TfrmProjMan::actRepositoryExecute);
    connect(actDelete, &QAction::triggered, this, &TfrmProjMan::actDeleteExecute);

    tiProjman = new TToolImage32(this);
    tiProjman->setObjectName(QStringLiteral("tiProjman"));
    QImage strip;
    // SetToolBar comes after the strip and its 24 x 24 cell size are set, the same size as the
    // toolbar's icons.
    LoadPNGToBitmap32(ImagesFolder() + QStringLiteral("toolbar_projman.png"), strip);
    tiProjman->SetBitmap(strip);
    tiProjman->SetWidth(24);
    tiProjman->SetHeight(24);
    // every toolbar gets its images as icons here, so no placeholder image list is needed
    tiProjman->SetToolBar(ToolBar);

    const QFont headerFont = FriendlyFont(18, true);
    panLeft = new QWidget;
    panLeft->setObjectName(QStringLiteral("panLeft"));
    acHeader1 = new THeaderBar(QStringLiteral("Categories"), panLeft);
    acHeader1->setObjectName(QStringLiteral("acHeader1"));
    acHeader1->setFont(headerFont);
    lvCategories = new QTreeWidget(panLeft);
    lvCategories->setObjectName(QStringLiteral("lvCategories"));
    lvCategories->setColumnCount(1);
    lvCategories->setHeaderLabels({QStringLiteral("Category name")});
    lvCategories->setHeaderHidden(true);
    lvCategories->header()->setStretchLastSection(true);
    // the rows have no children: the branch column is only a margin before the
    // captions, as in a Windows report view
    lvCategories->setRootIsDecorated(true);
    lvCategories->setIndentation(5);
    lvCategories->setUniformRowHeights(true);
    lvCategories->setSelectionMode(QAbstractItemView::SingleSelection);
    lvCategories->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvCategories->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvCategories->setFrameShape(QFrame::NoFrame);
    lvCategories->setFont(FriendlyFont(17));
    // The viewport filter lets eventFilter clear the category selection on a click below the rows.
    lvCategories->viewport()->installEventFilter(this);
    connect(lvCategories->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmProjMan::lvCategoriesSelectItem);
    auto* left = new QVBoxLayout(panLeft);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    left->addWidget(acHeader1);
    left->addWidget(lvCategories, 1);

    panRight = new QWidget;
    panRight->setObjectName(QStringLiteral("panRight"));
    panRight->setBackgroundRole(QPalette::Base);
    panRight->setAutoFillBackground(true);
    acHeader2 = new THeaderBar(QStringLiteral("Projects"), panRight);
    acHeader2->setObjectName(QStringLiteral("acHeader2"));
    acHeader2->setFont(headerFont);
    // the two texts lie under the projects view and show when it is hidden; their
    // places are the designed ones inside panRight, below its 30-pixel header
    auto* body = new QWidget(panRight);
    body->setObjectName(QStringLiteral("panProjects"));
    // With a header height of 30 the two texts land at y 10 and 130 inside body.
    StaticText1 = PaneText("StaticText1", QStringLiteral("No projects found\nin this category."), FriendlyFontForCell(47),
                           QRect(16, 40 - THeaderBar::DefaultHeight, 345, 113), body);
    // Only the first text is dark blue; the second keeps the palette's colour.
    QPalette darkBlue = StaticText1->palette();
    darkBlue.setColor(QPalette::WindowText, kDarkBlue);
    StaticText1->setPalette(darkBlue);
    StaticText2 = PaneText("StaticText2",
                           QStringLiteral("Create a new project using the \"New\" button\n"
                                          "or browse the shared projects repository \n"
                                          "using the \"Repository\" button."),
                           FriendlyFontForCell(27), QRect(16, 160 - THeaderBar::DefaultHeight, 441, 97), body);

    m_projectsModel = new TProjectListModel(this);
    lvProjects = new QListView(body);
    lvProjects->setObjectName(QStringLiteral("lvProjects"));
    lvProjects->setViewMode(QListView::IconMode);
    lvProjects->setMovement(QListView::Static);
    lvProjects->setResizeMode(QListView::Adjust);
    lvProjects->setFlow(QListView::LeftToRight);
    lvProjects->setWrapping(true);
    lvProjects->setIconSize(QSize(TProjectList::ThumbnailWidth, TProjectList::ThumbnailHeight));
    // every thumbnail has the same size: rows are laid out without decoding them all
    lvProjects->setUniformItemSizes(true);
    lvProjects->setWordWrap(true);
    lvProjects->setTextElideMode(Qt::ElideRight);
    lvProjects->setSelectionMode(QAbstractItemView::SingleSelection);
    lvProjects->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvProjects->setFrameShape(QFrame::NoFrame);
    lvProjects->setFont(FriendlyFont(13));
    // Room for two caption lines under each thumbnail: with a 16-pixel line spacing, each grid
    // cell is 28 pixels wider than a thumbnail and 48 taller.
    const int captionHeight = 2 * QFontMetrics(lvProjects->font()).lineSpacing();
    lvProjects->setGridSize(QSize(TProjectList::ThumbnailWidth + 28, TProjectList::ThumbnailHeight + captionHeight + 16));
    lvProjects->setModel(m_projectsModel);
    lvProjects->viewport()->installEventFilter(this);
    // The filter sits on the view as well as on its viewport: key presses reach the view, mouse
    // presses its viewport.
    lvProjects->installEventFilter(this);
    connect(lvProjects->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TfrmProjMan::lvProjectsSelectItem);
    // a refill drops the selection without a word: the window shows it as lost
    connect(m_projectsModel, &QAbstractItemModel::modelReset, this, &TfrmProjMan::ProjectSelectionLost);
    // The clicked index is ignored: a double click opens whatever is selected, as Open does.
    connect(lvProjects, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { lvProjectsDblClick(); });
    auto* bodyLayout = new QVBoxLayout(body);
    // the thumbnails stand off the header and the splitter; the band is the window colour too
    bodyLayout->setContentsMargins(6, 8, 0, 0);
    bodyLayout->addWidget(lvProjects);
    // Raised so the view covers the two pane texts while it is visible; hiding it uncovers them.
    lvProjects->raise();
    auto* right = new QVBoxLayout(panRight);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    right->addWidget(acHeader2);
    right->addWidget(body, 1);

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(3);
    // Neither pane can be dragged away to nothing; the left one stops at 60 pixels.
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(panLeft);
    Splitter1->addWidget(panRight);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    panLeft->setMinimumWidth(60);
    // The left pane starts at LeftPanelWidth and, with no stretch factor, keeps that width when
    // the window grows; the right pane takes the rest.
    Splitter1->setSizes({LeftPanelWidth, 1000});

    Status = new QStatusBar(this);
    Status->setObjectName(QStringLiteral("Status"));
    Status->setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar);
    layout->addWidget(Splitter1, 1);
    layout->addWidget(Status);

    // the normal size, centred on the desktop; Execute opens the window maximized
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen a 1024 x 768 desktop is assumed. On a 1920 x 1040 desktop at the
    // origin, the centre is (959, 519), the size 960 x 640 and the top-left corner (479, 199).
    const QRect desktop = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize size(std::min(960, desktop.width()), std::min(640, desktop.height()));
    setGeometry(QRect(desktop.center() - QPoint(size.width() / 2, size.height() / 2), size));

    // Categories are read only once the view that shows them exists.
    LoadCategories();
}

bool TfrmProjMan::Execute()
{
    // Cleared on each run, so closing the window returns false unless an action chose a project
    // during this run.
    m_projectChosen = false;
    // Projects are read afresh each time, so ones made or deleted while the window was closed show
    // correctly.
    ReloadProjects();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    exec();
    return m_projectChosen;
}

void TfrmProjMan::SetProjectWizard(TdlgProjWizard* wizard)
{
    m_wizard = wizard;
}

TdlgProjWizard* TfrmProjMan::ProjectWizard()
{
    // Made on first use with this window as parent, unless SetProjectWizard supplied one; the same
    // wizard serves every later New.
    if (!m_wizard)
        m_wizard = new TdlgProjWizard(this);
    return m_wizard;
}

QString TfrmProjMan::StatusText() const
{
    return Status->currentMessage();
}

int TfrmProjMan::SelectedRow() const
{
    // With single selection at most one index is selected; with none the result is -1.
    const QModelIndexList rows = lvProjects->selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.first().row();
}

TProject* TfrmProjMan::SelectedProject() const
{
    const int row = SelectedRow();
    if (row < 0)
        return nullptr;
    // The row's UIN is looked up in the list, and a UIN missing from it gives null.
    const int index = m_projectList->IndexOfUIN(ToStdString(ItemUIN(row)));
    return index < 0 ? nullptr : m_projectList->ProjectAt(index);
}

QString TfrmProjMan::ItemUIN(int row) const
{
    return m_projectsModel->ItemUIN(row);
}

void TfrmProjMan::ReloadProjects()
{
    // The list read before is freed a moment later, once the window has been
    // painted: a thousand projects take a tenth of their reading to free, and the
    // user need not wait for that. Its projects are never seen again.
    m_retiredList = std::move(m_projectList);
    // The timer is tied to this window, so it never fires after the window is gone. A second
    // reload within 250 ms frees the older retired list at once, on the move above, and the first
    // timer then frees the newer one.
    QTimer::singleShot(kRetireDelayMs, this, [this] { m_retiredList.reset(); });
    m_projectList = std::make_unique<TProjectList>();
    m_projectList->LoadProjects();
    m_projectList->FillListView(*m_projectsModel, ToStdString(m_selectedCategory));
    // The view stays as it was, but "No projects found" never covers projects that
    // are there (one made since by the main window's New, or fetched): a view with
    // rows is shown.
    if (m_projectsModel->Count() > 0)
        lvProjects->setVisible(true);
}

void TfrmProjMan::ShowCategoryProjects()
{
    m_projectList->FillListView(*m_projectsModel, ToStdString(m_selectedCategory));
    // Unlike ReloadProjects, this also hides the view when the category has no projects,
    // uncovering "No projects found".
    lvProjects->setVisible(m_projectsModel->Count() > 0);
}

void TfrmProjMan::LoadCategories()
{
    TOptionsList lines;
    // Each line of catnames.dat becomes one category row; when the file cannot be read, the rows
    // already there stay.
    if (!lines.LoadFromFile(DataFolder() + QStringLiteral("catnames.dat"))) {
        ShowError(QStringLiteral("Cannot load the categories list"), this);
        return;
    }
    lvCategories->clear();
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < lines.Count(); ++i)
        rows.append(new QTreeWidgetItem(QStringList{ToQString(lines.Get(i))}));
    lvCategories->addTopLevelItems(rows);
}

void TfrmProjMan::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only a show asked for by the program refreshes the status count; a spontaneous one, sent by
    // the window system, does not.
    if (!event->spontaneous())
        FormShow();
}

void TfrmProjMan::FormShow()
{
    ShowProjectCount();
}

void TfrmProjMan::ShowProjectCount()
{
    Status->showMessage(QStringLiteral(" %1 projects found on local disks").arg(m_projectList->Count()));
}

bool TfrmProjMan::eventFilter(QObject* watched, QEvent* event)
{
    // a click on empty space loses the selection, as in a Windows list view
    if (event->type() == QEvent::MouseButtonPress) {
        // Each view is checked against its own viewport. A press on no item clears that view's
        // selection, and for the projects view this leads through lvProjectsSelectItem to
        // ProjectSelectionLost. The press itself is still passed on.
        for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(lvProjects), static_cast<QAbstractItemView*>(lvCategories)}) {
            if (watched == view->viewport()
                && !view->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).isValid())
                view->selectionModel()->clearSelection();
        }
    }
    // Enter on a project opens it, as a double click does
    if (watched == lvProjects && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            lvProjectsDblClick();
            // Returning true keeps the key from the view; with nothing selected, actOpenExecute
            // does nothing.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmProjMan::lvCategoriesSelectItem(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (!selected.isEmpty()) {
        // The category is the row's text, given to FillListView as the filter.
        m_selectedCategory = selected.indexes().first().data().toString();
        ShowCategoryProjects();
    } else if (!deselected.isEmpty()) {
        // With no category selected the filter becomes "None"; the view keeps its rows until the
        // next fill.
        m_selectedCategory = QStringLiteral("None");
    }
}

void TfrmProjMan::lvProjectsSelectItem(const QItemSelection& selected, const QItemSelection&)
{
    if (!selected.isEmpty()) {
        actDelete->setEnabled(true);
        actOpen->setEnabled(true);
        Status->showMessage(QStringLiteral("  ") + selected.indexes().first().data(Qt::DisplayRole).toString());
        return;
    }
    // A change that removes items can leave another one selected; the loss is shown only when none
    // remains.
    if (!lvProjects->selectionModel()->hasSelection())
        ProjectSelectionLost();
}

void TfrmProjMan::ProjectSelectionLost()
{
    actDelete->setEnabled(false);
    actOpen->setEnabled(false);
    ShowProjectCount();
}

void TfrmProjMan::actOpenExecute()
{
    if (SelectedRow() < 0)
        return;
    m_projectChosen = true;
    // Accepting ends the exec in Execute, which then returns true.
    accept();
}

void TfrmProjMan::lvProjectsDblClick()
{
    actOpenExecute();
}

void TfrmProjMan::actNewExecute()
{
    TdlgProjWizard* wizard = ProjectWizard();
    QString uin;
    if (wizard->Execute()) {
        TProject* project = wizard->Project();
        // AddEntryPoint runs before Save, so the file written includes what it adds.
        project->AddEntryPoint();
        QString error;
        if (project->Save(&error)) {
            // The UIN and category are read only after a successful save; after a cancelled wizard
            // or a failed save, uin stays empty and only the reload and refill below happen.
            uin = ToQString(GetString(project->Options(), Option::UIN));
            m_selectedCategory = ToQString(GetString(project->Options(), Option::Category));
        } else {
            ShowError(error, this);
        }
    }
    ReloadProjects();
    if (!uin.isEmpty()) {
        // the new project is shown where it belongs: its category, with it selected
        const QList<QTreeWidgetItem*> items = lvCategories->findItems(m_selectedCategory, Qt::MatchFixedString);
        if (!items.isEmpty()) {
            lvCategories->setCurrentItem(items.first());
            lvCategories->scrollToItem(items.first());
        }
    }
    // Needed when that category row was already selected or was not found, since then no selection
    // change refilled the view.
    ShowCategoryProjects();
    // Selecting the new project's row, and making it current, also enables Open and Delete through
    // lvProjectsSelectItem.
    for (int row = 0; !uin.isEmpty() && row < m_projectsModel->Count(); ++row) {
        if (ItemUIN(row) != uin)
            continue;
        const QModelIndex index = m_projectsModel->index(row);
        lvProjects->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        lvProjects->scrollTo(index);
        lvProjects->setFocus();
        break;
    }
}

void TfrmProjMan::actDeleteExecute()
{
    const int row = SelectedRow();
    if (row < 0) {
        ShowError(QStringLiteral("Select a project first"), this);
        return;
    }
    TProject* project = SelectedProject();
    // A row whose project is not in the list is named by its UIN in the question.
    const QString title = project ? ToQString(GetString(project->Options(), Option::Title)) : ItemUIN(row);
    // No (the default, taken by Enter) leaves the window as it was, the project selected
    if (!AskYesNo(QStringLiteral("Delete the project \"%1\"?\r\nIts folder and every picture saved in it are deleted "
                                 "from the disk.")
                      .arg(title),
                  this, TDefaultAnswer::No))
        return;
    // the project open in the main window goes there first, or a later save
    // would bring its file back
    QString error;
    QString reason;
    // With no release callback the deletion goes ahead. When the callback refuses, its reason is
    // shown and the folder is left alone; either way the list is reloaded.
    if (project && m_releaseProject && !m_releaseProject(project->GetDiskName(), &reason))
        ShowError(QStringLiteral("The project \"%1\" is not deleted: %2").arg(title, reason), this);
    else if (!m_projectList->DeleteProject(ToStdString(ItemUIN(row)), &error))
        ShowError(error, this);
    ReloadProjects();
}

void TfrmProjMan::actRepositoryExecute()
{
    // without a repository browser no project is ever chosen there
    QString address;
    if (!m_repositoryBrowse || !m_repositoryBrowse(this, &address))
        return;
    std::string uin;
    std::string category;
    {
        TProject project;
        // The project lives only in this block: it is saved and destroyed before ReloadProjects
        // reads the folders again.
        if (!project.DownloadFrom(address)) {
            ShowError(QStringLiteral("Error downloading project\r\n") + address, this);
            return;
        }
        QString error;
        if (!project.Save(&error)) {
            ShowError(error, this);
            return;
        }
        uin = GetString(project.Options(), Option::UIN);
        category = GetString(project.Options(), Option::Category);
    }
    m_selectedCategory = ToQString(category);
    ReloadProjects();
    const QString fetched = ToQString(uin);
    // The loop does not stop at a match: each row with the fetched UIN is selected in turn, and
    // the last one stays. With no matching row the window stays open on the reloaded list.
    for (int row = 0; row < m_projectsModel->Count(); ++row) {
        if (ItemUIN(row) != fetched)
            continue;
        lvProjects->selectionModel()->select(m_projectsModel->index(row), QItemSelectionModel::ClearAndSelect);
        m_projectChosen = true;
    }
    if (m_projectChosen)
        accept();
}

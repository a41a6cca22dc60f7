/*
 * Runs the repository browser dialog: a toolbar with Home, Back, Forward and Stop, a web view made
 * only when first wanted and placed between the toolbar and the status bar, and the status bar.
 * Execute asks for consent, makes the browser, loads the search page when needed and runs the
 * dialog modally. Every navigation goes through TRepositoryPage::acceptNavigationRequest to
 * DisplayBeforeNavigate2, which turns a project link into m_projectAddress and a queued accept.
 * Windows a page opens become hidden pages that hand their first address to Navigate and delete
 * themselves. Keys from the engine's widgets pass through TRepositoryView's filter to
 * DisplayTranslateAccelerator, and the page's Back, Forward and Stop actions drive the buttons'
 * enabled state.
 */
#include "ui/dialogs/repository_browser.h"

#include "pictures/interface_pictures.h"
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "settings/settings_keys.h"
#include "base/text_convert.h"
#include "ui/dialogs/repository_links.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/tool_image32.h"
#include "ui/widgets/ui_fonts.h"

#include <QAction>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace {

// Each toolbar button is fixed at 56 x 47 pixels; kImageSize is both the toolbar's icon size and
// the width and height of one cell ToolImage takes from the strip.
constexpr int kButtonWidth = 56;
constexpr int kButtonHeight = 47;
constexpr int kImageSize = 24;

// Cells of images/toolbar_repository.png.
constexpr int kImageBack = 0;
constexpr int kImageForward = 1;
constexpr int kImageStop = 2;
constexpr int kImageHome = 4;

// Asked by Execute when AutoContribute is off; a No answer makes Execute return false before the
// dialog is shown.
const char kConsentQuestion[] = "The \"Automatically contribute my projects\" option\r\n"
                                "should be enabled in order to use this feature.\r\n"
                                "Do you wish to enable it now?";

} // namespace

// Only new-window pages get the dialog as parent, so the destructor can find and delete those
// still alive; the browser's own page has no parent and is deleted by name.
TRepositoryPage::TRepositoryPage(QWebEngineProfile* profile, TdlgRepository* dialog, bool newWindow)
    : QWebEnginePage(profile, newWindow ? dialog : nullptr), m_dialog(dialog), m_newWindow(newWindow)
{
}

// The browser's own page leaves the decision to the dialog. A new-window page lets its blank start
// through, then forwards its first real address, deletes itself and refuses the load, so no second
// window ever shows content.
bool TRepositoryPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool)
{
    if (!m_newWindow)
        return m_dialog->DisplayBeforeNavigate2(url);
    if (url.isEmpty() || url == QUrl(QStringLiteral("about:blank")))
        return true;  // the empty document every new window starts with
    // a new window: its address is opened in the browser instead
    if (m_dialog->DisplayBeforeNavigate2(url))
        m_dialog->Navigate(url);
    deleteLater();
    return false;
}

QWebEnginePage* TRepositoryPage::createWindow(WebWindowType)
{
    // The engine loads the requested address into this hidden page, and that load arrives at
    // acceptNavigationRequest above with m_newWindow set.
    return new TRepositoryPage(profile(), m_dialog, true);
}

TRepositoryView::TRepositoryView(TdlgRepository* dialog) : QWebEngineView(dialog), m_dialog(dialog)
{
    // the engine's menu requests come to contextMenuEvent, which shows none
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

bool TRepositoryView::event(QEvent* event)
{
    // keys reach the widget that draws the page, which the engine makes and may
    // replace: every child is watched
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) {
        // ChildPolished can arrive more than once for the same child, so the filter is removed
        // before it is installed, leaving one install per child.
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) {
            child->removeEventFilter(this);
            child->installEventFilter(this);
        }
    }
    return QWebEngineView::event(event);
}

bool TRepositoryView::eventFilter(QObject* watched, QEvent* event)
{
    // Both press and release are swallowed when the dialog claims the key, but only presses are
    // counted, so KeysHandled counts keystrokes rather than events.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (m_dialog->DisplayTranslateAccelerator(key->keyCombination())) {
            if (event->type() == QEvent::KeyPress)
                ++m_keys;
            return true;
        }
    }
    return QWebEngineView::eventFilter(watched, event);
}

// The base class is not called, which is what keeps the engine's own menu from appearing.
void TRepositoryView::contextMenuEvent(QContextMenuEvent* event)
{
    // declared shown: no menu comes up
    ++m_contextMenus;
    event->accept();
}

// The browser is not made here; the layout holds only the toolbar and the status bar until
// MakeBrowser inserts the view between them.
TdlgRepository::TdlgRepository(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgRepository"));
    setWindowTitle(QStringLiteral("Projects repository"));
    setWindowFlags((windowFlags() | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint)
                   & ~Qt::WindowContextHelpButtonHint);
    setFont(InterfaceFont(kInterfaceFontPx));
    setSizeGripEnabled(false);
    resize(696, 480);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar1->setIconSize(QSize(kImageSize, kImageSize));
    // Buttons take no focus, so clicking them leaves keyboard focus on the page; the cell index
    // rides on a property named by TToolImage32::kImageIndexProperty.
    const auto addButton = [this](const char* name, const char* caption, int image) {
        auto* button = new QToolButton(ToolBar1);
        button->setObjectName(QString::fromLatin1(name));
        button->setText(QString::fromLatin1(caption));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedSize(kButtonWidth, kButtonHeight);
        button->setProperty(TToolImage32::kImageIndexProperty, image);
        ToolBar1->addWidget(button);
        return button;
    };
    ToolBar1->addSeparator();
    btHome = addButton("btHome", "Home", kImageHome);
    ToolBar1->addSeparator();
    btBack = addButton("btBack", "Back", kImageBack);
    btForward = addButton("btForward", "Forward", kImageForward);
    ToolBar1->addSeparator();
    btStop = addButton("btStop", "Stop", kImageStop);
    // All three start disabled; only the page's action signals connected in MakeBrowser enable
    // them.
    btBack->setEnabled(false);
    btForward->setEnabled(false);
    btStop->setEnabled(false);
    btHome->setToolTip(QStringLiteral("The repository's search page"));
    connect(btHome, &QToolButton::clicked, this, &TdlgRepository::btHomeClick);
    connect(btBack, &QToolButton::clicked, this, &TdlgRepository::btBackClick);
    connect(btForward, &QToolButton::clicked, this, &TdlgRepository::btForwardClick);
    connect(btStop, &QToolButton::clicked, this, &TdlgRepository::btStopClick);

    // ToolImage is attached to the toolbar after all buttons have been added to it.
    ToolImage = new TToolImage32(this);
    ToolImage->setObjectName(QStringLiteral("ToolImage"));
    QImage strip;
    LoadPNGToBitmap32(ImagesFolder() + QStringLiteral("toolbar_repository.png"), strip);
    ToolImage->SetBitmap(strip);
    ToolImage->SetWidth(kImageSize);
    ToolImage->SetHeight(kImageSize);
    ToolImage->SetToolBar(ToolBar1);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(ToolBar1);
    m_layout->addWidget(StatusBar);
}

void TdlgRepository::MakeBrowser()
{
    // Repeated calls return at once, so Execute, Navigate, Display and Page can all call this
    // freely.
    if (m_page)
        return;
    // off the record: nothing of the browsing stays on disk
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpUserAgent(QStringLiteral("Fotoloom"));
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_page = new TRepositoryPage(m_profile, this);
    QWebEngineSettings* settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);

    m_display = new TRepositoryView(this);
    m_display->setObjectName(QStringLiteral("Display"));
    m_display->setPage(m_page);
    // between the toolbar and the status bar
    m_layout->insertWidget(1, m_display, 1);

    connect(m_page, &QWebEnginePage::linkHovered, this, &TdlgRepository::DisplayStatusTextChange);
    QAction* back = m_page->action(QWebEnginePage::Back);
    QAction* forward = m_page->action(QWebEnginePage::Forward);
    QAction* stop = m_page->action(QWebEnginePage::Stop);
    // Back and Forward pass their own enabled state; a change of Stop only triggers
    // CommandStateUpdate, which re-reads it through DisplayBusy.
    connect(back, &QAction::changed, this, [this, back] { DisplayCommandStateChange(CommandBack, back->isEnabled()); });
    connect(forward, &QAction::changed, this,
            [this, forward] { DisplayCommandStateChange(CommandForward, forward->isEnabled()); });
    connect(stop, &QAction::changed, this, [this] { DisplayCommandStateChange(CommandStateUpdate, true); });
}

TRepositoryView* TdlgRepository::Display()
{
    MakeBrowser();
    return m_display;
}

TRepositoryPage* TdlgRepository::Page()
{
    MakeBrowser();
    return m_page;
}

TdlgRepository::~TdlgRepository()
{
    // the pages go before their profile: the browser's own, and new windows
    // that never named an address
    delete m_display;
    delete m_page;
    // The browser's own page has no parent, so it is not found here a second time; only forgotten
    // new-window pages are.
    qDeleteAll(findChildren<TRepositoryPage*>(Qt::FindDirectChildrenOnly));
    delete m_profile;
}

QString TdlgRepository::SearchPageAddress()
{
    // Plain concatenation with no slash added: the setting must end in one for search.php to
    // become a path under it.
    return ToQString(GetString(Settings(), Setting::RepositoryURL)) + QStringLiteral("search.php");
}

bool TdlgRepository::Execute()
{
    if (!GetBoolean(Settings(), Setting::AutoContribute)) {
        if (!AskYesNo(QString::fromLatin1(kConsentQuestion), parentWidget()))
            return false;
        SetBoolean(Settings(), Setting::AutoContribute, true);
    }
    // Cleared first so that a project chosen in an earlier opening does not make this one return
    // true.
    m_projectAddress.clear();
    MakeBrowser();
    // a repository address changed in the preferences is a new home
    const QString base = ToQString(GetString(Settings(), Setting::RepositoryURL));
    // The first opening always loads the search page; later ones keep the previous page and
    // history unless the RepositoryURL setting differs from the one recorded at the last load.
    if (m_homePending || base != m_homeBase) {
        Navigate(QUrl(SearchPageAddress()));
        m_homeBase = base;
        m_homePending = false;
    }
    setWindowState(windowState() | Qt::WindowMaximized);
    exec();
    return !m_projectAddress.isEmpty();
}

void TdlgRepository::Navigate(const QUrl& address)
{
    MakeBrowser();
    m_page->load(address);
}

bool TdlgRepository::DisplayBusy() const
{
    // False before the browser exists; otherwise the Stop action's enabled state stands for a load
    // in progress.
    return m_page && m_page->action(QWebEnginePage::Stop)->isEnabled();
}

void TdlgRepository::btHomeClick()
{
    // Recording the base here keeps the next Execute from loading the search page again.
    m_homeBase = ToQString(GetString(Settings(), Setting::RepositoryURL));
    Navigate(QUrl(SearchPageAddress()));
}

void TdlgRepository::btBackClick()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Back);
}

void TdlgRepository::btForwardClick()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Forward);
}

void TdlgRepository::btStopClick()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Stop);
}

void TdlgRepository::DisplayCommandStateChange(int command, bool enabled)
{
    switch (command) {
    // The enabled argument is ignored in this case; the Stop button follows the busy state read
    // fresh.
    case CommandStateUpdate:
        btStop->setEnabled(DisplayBusy());
        break;
    case CommandForward:
        btForward->setEnabled(enabled);
        break;
    case CommandBack:
        btBack->setEnabled(enabled);
        break;
    default:
        break;
    }
}

bool TdlgRepository::DisplayBeforeNavigate2(const QUrl& url)
{
    const QString project = ProjectLinkAddress(url.toString(QUrl::FullyEncoded));
    // Any address that ProjectLinkAddress does not recognise is followed normally.
    if (project.isEmpty())
        return true;
    // a project link: the dialog ends with its address instead of following it
    m_projectAddress = project;
    // Queued, so accept runs from the event loop after this navigation request has been answered
    // with false.
    QMetaObject::invokeMethod(this, &QDialog::accept, Qt::QueuedConnection);
    return false;
}

void TdlgRepository::DisplayStatusTextChange(const QString& text)
{
    const QString shown = RepositoryStatusText(text, StatusBar->currentMessage());
    // The status bar is updated only when the text actually changes.
    if (shown != StatusBar->currentMessage())
        StatusBar->showMessage(shown);
}

bool TdlgRepository::DisplayTranslateAccelerator(QKeyCombination key)
{
    // the browser's own shortcuts do nothing here; typing and moving about the page do
    return IsBrowserShortcut(key);
}

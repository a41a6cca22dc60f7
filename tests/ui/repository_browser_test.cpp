// The repository browser with a real browser engine: the consent question, its
// tool bar following the engine, project links, the status bar, the keys and
// menus it keeps from the engine, and a project found on the real repository
// server, followed and downloaded.

#include "pictures/interface_pictures.h"
#include "project/project.h"
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "ui/dialogs/repository_browser.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/tool_image32.h"

#include "support/http_test_server.h"
#include "support/repository_server_process.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QMenu>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWebEngineHistory>
#include <QWebEngineScript>

#include <functional>
#include <ostream>
#include <tuple>

// Texts in failure messages as text.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Bound for each wait in this file, including each single RunScript answer.
constexpr int kWaitMs = 20000;

// The consent question exactly as asked, with CRLF line ends; tests compare whole question lists
// against it.
const char kConsent[] = "The \"Automatically contribute my projects\" option\r\n"
                        "should be enabled in order to use this feature.\r\n"
                        "Do you wish to enable it now?";

// Where AskYesNo and ShowError go in these tests.
class TMessages final : public TMessageSink {
public:
    TMessages() { SetMessageSink(this); }
    ~TMessages() override { SetMessageSink(nullptr); }
    QStringList questions;
    QStringList errors;
    // The answer every YesNo gives; tests switch it between Execute calls.
    bool answer = true;
    void Error(const QString& text) override { errors.append(text); }
    bool YesNo(const QString& text) override
    {
        questions.append(text);
        return answer;
    }
};

// Counts the times a widget is shown.
class TShowCounter final : public QObject {
public:
    // Watches the widget's Show events; returning false lets every event go on as usual.
    explicit TShowCounter(QWidget* widget) { widget->installEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++shown;
        return false;
    }
};

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs)
{
    return THttpTestServer::WaitUntil(condition, timeoutMs);
}

// runJavaScript answers asynchronously, so this polls until the callback has stored the value. If
// no answer comes within the wait, the QVariant returned is invalid.
QVariant RunScript(QWebEnginePage* page, const QString& script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    WaitUntil([&] { return done; });
    return result;
}

// Waits for two frames of the page to be drawn.
bool Drawn(QWebEnginePage* page)
{
    // The mark is set inside the second of two nested animation frames, so it appears only after a
    // frame has been produced; the poll then reads it.
    RunScript(page, "requestAnimationFrame(function(){requestAnimationFrame(function(){"
                    "document.documentElement.dataset.drawn='yes';});});");
    return WaitUntil([&] { return RunScript(page, "document.documentElement.dataset.drawn").toString() == "yes"; });
}

QByteArray Jpeg(QColor colour)
{
    // A solid 160 by 120 JPEG; the repository test finds thumbnails by their natural width of 160.
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    return bytes;
}

class RepositoryBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The home page is search.php under this repository address. Consent is given in advance,
        // so Execute asks nothing unless a test unsets it.
        SetString(Settings(), Setting::RepositoryURL, server.Url("/plm/catalog/").toStdString());
        SetBoolean(Settings(), Setting::AutoContribute, true);
    }

    QWebEnginePage* Page() const { return dialog->Page(); }
    // Mouse and key events go to the engine's focus proxy when it has one, else to the display
    // itself.
    QWidget* Surface() const
    {
        QWidget* surface = dialog->Display()->focusProxy();
        return surface ? surface : dialog->Display();
    }
    QToolButton* Button(const char* name) const
    {
        auto* button = dialog->findChild<QToolButton*>(QString::fromLatin1(name));
        EXPECT_NE(button, nullptr) << name;
        return button;
    }
    QString Status() const { return dialog->findChild<QStatusBar*>(QStringLiteral("StatusBar"))->currentMessage(); }

    // Runs Execute, doing what the user does once the browser is up; whatever
    // happens there, the dialog is closed in the end.
    bool ExecuteWith(const std::function<void()>& user)
    {
        // Queued with zero delay so it runs inside Execute's modal loop. Closing afterwards makes
        // Execute return even when the user function stops early at a failed assertion.
        QTimer::singleShot(0, dialog.get(), [this, user] {
            EXPECT_EQ(QApplication::activeModalWidget(), dialog.get());
            user();
            if (dialog->isVisible())
                dialog->close();
        });
        return dialog->Execute();
    }

    // Waits until the browser has loaded address and drawn it (it takes the mouse
    // only then).
    bool Shows(const QString& address)
    {
        // Three stages: the address is current with Stop disabled, the document is complete, and a
        // frame has been drawn.
        return WaitUntil([&] { return Page()->url() == QUrl(address) && !Button("btStop")->isEnabled(); })
               && WaitUntil([&] { return RunScript(Page(), "document.readyState").toString() == "complete"; })
               && Drawn(Page());
    }

    // The middle of the first element matching a selector, in the view's pixels.
    QPoint Centre(const QString& selector)
    {
        // When the selector matches nothing, the script fails, the list is not two long, a failure
        // is recorded and a null point is returned.
        const QVariantList box = RunScript(Page(), QStringLiteral("(function(){var r=document.querySelector('%1')"
                                                                  ".getBoundingClientRect();"
                                                                  "return [r.left+r.width/2,r.top+r.height/2];})()")
                                                       .arg(selector))
                                     .toList();
        EXPECT_EQ(box.size(), 2) << selector.toStdString();
        return box.size() == 2 ? QPoint(box[0].toInt(), box[1].toInt()) : QPoint();
    }
    // Both send real input to the surface, so the page and the engine handle them as a user's
    // mouse.
    void Hover(const QPoint& at) { QTest::mouseMove(Surface(), at); }
    void Click(const QPoint& at) { QTest::mouseClick(Surface(), Qt::LeftButton, {}, at); }

    // Declared before the dialog, the home, message sink and server outlive it, since the dialog
    // is destroyed first.
    TTempHome home;
    TMessages messages;
    THttpTestServer server;
    std::unique_ptr<TdlgRepository> dialog = std::make_unique<TdlgRepository>();
};

// Each link is a 30-pixel-high block, so stacked links have distinct centres to click.
QByteArray Html(const QByteArray& title, const QByteArray& body)
{
    return "<!DOCTYPE html><html><head><title>" + title + "</title><style>body{margin:0;font:16px sans-serif}"
           "a{display:block;height:30px}</style></head><body>" + body + "</body></html>";
}

TEST_F(RepositoryBrowser, IsMadeWithItsToolBarDisabledButHome)
{
    EXPECT_EQ(dialog->windowTitle(), "Projects repository");
    EXPECT_TRUE(dialog->HomePending());
    EXPECT_TRUE(dialog->ProjectAddress().isEmpty());
    auto* toolBar = dialog->findChild<QToolBar*>(QStringLiteral("ToolBar1"));
    ASSERT_NE(toolBar, nullptr);
    // a separator, Home, a separator, Back, Forward, a separator, Stop
    QStringList order;
    // Lists the tool bar as object names, with | for separators, to check the order of its items.
    for (QAction* action : toolBar->actions()) {
        QWidget* widget = toolBar->widgetForAction(action);
        order << (action->isSeparator() ? QStringLiteral("|") : widget ? widget->objectName() : QString());
    }
    EXPECT_EQ(order, (QStringList{"|", "btHome", "|", "btBack", "btForward", "|", "btStop"}));

    // The expected icons are 24 by 24 cells of the strip: Home is cell 4, Back 0, Forward 1 and
    // Stop 2.
    TToolImage32 strip;
    QImage cells;
    ASSERT_TRUE(LoadPNGToBitmap32(TTempHome::InstallFolder() + "images/toolbar_repository.png", cells));
    strip.SetBitmap(cells);
    strip.SetWidth(24);
    strip.SetHeight(24);
    const struct {
        const char* name;
        const char* caption;
        int image;
        bool enabled;
    } buttons[] = {
        {"btHome", "Home", 4, true},
        {"btBack", "Back", 0, false},
        {"btForward", "Forward", 1, false},
        {"btStop", "Stop", 2, false},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        QToolButton* button = Button(b.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), b.caption);
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        EXPECT_EQ(button->size(), QSize(56, 47));
        EXPECT_EQ(button->isEnabled(), b.enabled);
        // Both sides are converted to premultiplied ARGB, so only pixels are compared.
        EXPECT_EQ(button->icon().pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  strip.CellLook(b.image, {}).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

TEST_F(RepositoryBrowser, AsksForConsentOnceAndOpensTheSearchPageTheFirstTimeOnly)
{
    server.SetRoute("/plm/catalog/search.php",
                    THttpTestResponse::Html(Html("Search", "<a id=\"b\" href=\"/b.html\">Page two</a>")));
    server.SetRoute("/b.html", THttpTestResponse::Html(Html("Two", "<p>Two</p>")));
    const QString search = server.Url("/plm/catalog/search.php");
    TShowCounter shows(dialog.get());

    // No: nothing is shown, nothing is loaded, nothing is written
    Unset(Settings(), Setting::AutoContribute);
    // With the setting unset and the answer No, Execute ends at once: nothing is shown or
    // requested, the settings text is unchanged and home stays pending.
    const std::string settings = Settings().Text();
    messages.answer = false;
    EXPECT_FALSE(dialog->Execute());
    EXPECT_EQ(messages.questions, QStringList{kConsent});
    QTest::qWait(200);
    EXPECT_EQ(shows.shown, 0);
    EXPECT_EQ(Settings().Text(), settings);
    EXPECT_EQ(server.RequestCount(), 0);
    EXPECT_TRUE(dialog->HomePending());

    // Yes: the setting is given, the browser opens maximized on the search page;
    // the user goes on to another page and closes the window
    messages.answer = true;
    EXPECT_FALSE(ExecuteWith([&] {
        EXPECT_TRUE(dialog->windowState().testFlag(Qt::WindowMaximized));
        ASSERT_TRUE(Shows(search));
        Click(Centre("#b"));
        ASSERT_TRUE(Shows(server.Url("/b.html")));
    }));
    // Asked again because the first No did not set the option; the Yes writes TRUE.
    EXPECT_EQ(messages.questions.size(), 2);
    EXPECT_EQ(GetText(Settings(), Setting::AutoContribute), "TRUE");
    EXPECT_FALSE(dialog->HomePending());
    EXPECT_TRUE(dialog->ProjectAddress().isEmpty());
    EXPECT_EQ(shows.shown, 1);
    const QList<THttpTestRequest> requests = server.Requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.first().Path(), "/plm/catalog/search.php");
    // Every request the engine makes carries the same fixed user agent string.
    for (const THttpTestRequest& request : requests)
        EXPECT_EQ(request.Header("User-Agent"), "Fotoloom") << request.target.toStdString();

    // opened again: no question, and the page where the user left it
    EXPECT_FALSE(ExecuteWith([&] {
        // The page is kept between Execute calls: same address, Back still possible, and the
        // search page is not loaded again.
        QTest::qWait(300);
        EXPECT_EQ(Page()->url(), QUrl(server.Url("/b.html")));
        EXPECT_TRUE(Button("btBack")->isEnabled());
        // Escape closes the dialog without a project, so Execute gives false.
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
    }));
    EXPECT_EQ(messages.questions.size(), 2);
    EXPECT_EQ(server.RequestCount("/plm/catalog/search.php"), 1);

    // a repository address changed meanwhile is a new home
    server.SetRoute("/team/search.php", THttpTestResponse::Html(Html("Team", "<p>Team</p>")));
    // A changed repository address makes the next Execute open search.php under the new address.
    SetString(Settings(), Setting::RepositoryURL, server.Url("/team/").toStdString());
    EXPECT_FALSE(ExecuteWith([&] { EXPECT_TRUE(Shows(server.Url("/team/search.php"))); }));
}

TEST_F(RepositoryBrowser, HomeBackForwardAndStopFollowTheBrowser)
{
    server.SetRoute("/plm/catalog/search.php",
                    THttpTestResponse::Html(Html("Search", "<a id=\"b\" href=\"/b.html\">Two</a>"
                                                           "<a id=\"slow\" href=\"/slow.html\">Slow</a>")));
    server.SetRoute("/b.html", THttpTestResponse::Html(Html("Two", "<p>Two</p>")));
    THttpTestResponse slow = THttpTestResponse::Html(Html("Slow", "<p>Slow</p>"));
    // The slow page answers after ten seconds, leaving time to press Stop while it loads.
    slow.latencyMs = 10000;
    server.SetRoute("/slow.html", slow);
    const QString search = server.Url("/plm/catalog/search.php");
    const QString two = server.Url("/b.html");
    // Back, Forward and Stop enabled states as one tuple, compared in one step.
    auto states = [&] {
        return std::make_tuple(Button("btBack")->isEnabled(), Button("btForward")->isEnabled(),
                               Button("btStop")->isEnabled());
    };

    EXPECT_FALSE(ExecuteWith([&] {
        ASSERT_TRUE(Shows(search));
        EXPECT_EQ(states(), std::make_tuple(false, false, false));
        Click(Centre("#b"));
        ASSERT_TRUE(Shows(two));
        // The buttons follow the engine asynchronously, hence the polling.
        EXPECT_TRUE(WaitUntil([&] { return states() == std::make_tuple(true, false, false); }));

        Button("btBack")->click();
        ASSERT_TRUE(Shows(search));
        EXPECT_TRUE(WaitUntil([&] { return states() == std::make_tuple(false, true, false); }));

        Button("btForward")->click();
        ASSERT_TRUE(Shows(two));
        EXPECT_TRUE(WaitUntil([&] { return states() == std::make_tuple(true, false, false); }));

        Button("btHome")->click();
        ASSERT_TRUE(Shows(search));
        // Home loads the search page again, a second request, and adds a history entry: search,
        // two and search make three.
        EXPECT_EQ(server.RequestCount("/plm/catalog/search.php"), 2);
        EXPECT_EQ(Page()->history()->count(), 3);

        // Stop is enabled while a page loads, and stops it
        Click(Centre("#slow"));
        ASSERT_TRUE(WaitUntil([&] { return Button("btStop")->isEnabled(); }));
        ASSERT_TRUE(server.WaitForRequests("/slow.html", 1));
        Button("btStop")->click();
        EXPECT_TRUE(WaitUntil([&] { return !Button("btStop")->isEnabled(); }, 3000));
        // After Stop the slow page is dropped and the search page stays current.
        EXPECT_EQ(Page()->url(), QUrl(search));
    }));
}

TEST_F(RepositoryBrowser, AProjectLinkEndsTheDialogWithItsHttpAddressWhereverItIs)
{
    // project links on the page, in a frame, and meant for a new window; the
    // addresses they name are never asked for
    const QByteArray project = "//127.0.0.1:" + QByteArray::number(server.Port()) + "/plm/catalog/project.php?UIN=";
    server.SetRoute("/plm/catalog/search.php",
                    THttpTestResponse::Html(Html("Search", "<a id=\"page\" href=\"plm:" + project + "PRJ-A1\">One</a>"
                                                           "<a id=\"blank\" target=\"_blank\" href=\"plm:" + project
                                                           + "PRJ-A2\">Two</a>"
                                                             "<a id=\"http\" target=\"_blank\" href=\"/b.html\">"
                                                             "Plain</a>"
                                                             "<iframe id=\"frame\" src=\"/frame.html\" "
                                                             "style=\"border:0;width:300px;height:40px\"></iframe>")));
    server.SetRoute("/frame.html", THttpTestResponse::Html(Html("Frame", "<a id=\"inner\" href=\"plm:" + project
                                                                             + "PRJ-A3\">Three</a>")));
    server.SetRoute("/b.html", THttpTestResponse::Html(Html("Two", "<a id=\"back\" href=\"/plm/catalog/search.php\">"
                                                                   "Search</a>")));
    const QString search = server.Url("/plm/catalog/search.php");
    const QString expected = server.Url("/plm/catalog/project.php?UIN=");

    const struct {
        const char* link;
        const char* uin;
    } cases[] = {{"#page", "PRJ-A1"}, {"#blank", "PRJ-A2"}, {"#frame", "PRJ-A3"}};
    // Each case is a fresh Execute on the same dialog; true means a project link ended it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_TRUE(ExecuteWith([&] {
            ASSERT_TRUE(Shows(search));
            QPoint at = Centre(QString::fromLatin1(c.link));
            if (QByteArrayView(c.link) == "#frame")
                at.setX(at.x() - 150 + 20);  // the link at the frame's left
            Click(at);
            EXPECT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }));
        }));
        EXPECT_EQ(dialog->ProjectAddress(), expected + QLatin1String(c.uin));
        // the browser stays where it was
        EXPECT_EQ(Page()->url(), QUrl(search));
    }
    // Neither project address is fetched, and the search page was loaded once for all three cases
    // because the dialog keeps its page.
    EXPECT_EQ(server.RequestCount("/plm/catalog/project.php"), 0);
    EXPECT_EQ(server.RequestCount("/plm/catalog/search.php"), 1);

    // an http link is followed, in the browser although it was meant for a new
    // window; the address of an earlier choice is forgotten
    EXPECT_FALSE(ExecuteWith([&] {
        // The page is still the search page from the cases above.
        Click(Centre("#http"));
        EXPECT_TRUE(Shows(server.Url("/b.html")));
        EXPECT_TRUE(dialog->isVisible());
    }));
    // Ending without a project clears the address chosen in an earlier Execute.
    EXPECT_TRUE(dialog->ProjectAddress().isEmpty());
}

TEST_F(RepositoryBrowser, TheStatusBarSaysWhatAProjectLinkDoesAndIgnoresHttpAddresses)
{
    // A plm link shows a fixed text, an http link leaves the text as it was, plain text clears it
    // and an https link shows its own address.
    server.SetRoute("/plm/catalog/search.php",
                    THttpTestResponse::Html(Html("Search", "<a id=\"project\" href=\"plm://127.0.0.1/x\">Project</a>"
                                                           "<a id=\"http\" href=\"http://127.0.0.1/page.html\">Page</a>"
                                                           "<a id=\"https\" href=\"https://127.0.0.1/safe.html\">Safe</a>"
                                                           "<p id=\"text\">Text</p>")));
    EXPECT_FALSE(ExecuteWith([&] {
        ASSERT_TRUE(Shows(server.Url("/plm/catalog/search.php")));
        EXPECT_EQ(Status(), "");
        Hover(Centre("#project"));
        EXPECT_TRUE(WaitUntil([&] { return Status() == "Download this project"; }));
        Hover(Centre("#http"));
        QTest::qWait(500);
        // Half a second on the http link has not replaced the project text.
        EXPECT_EQ(Status(), "Download this project");
        Hover(Centre("#text"));
        EXPECT_TRUE(WaitUntil([&] { return Status().isEmpty(); }));
        Hover(Centre("#https"));
        EXPECT_TRUE(WaitUntil([&] { return Status() == "https://127.0.0.1/safe.html"; }));
    }));
}

TEST_F(RepositoryBrowser, NoContextMenuAndTheBrowsersOwnKeysDoNothing)
{
    // the page notes every key it is given
    const QByteArray notes = "<script>document.addEventListener('keydown',function(e){"
                             "if(!/^(Alt|Control|Shift|Meta)$/.test(e.key))"
                             "document.body.dataset.keys=(document.body.dataset.keys||'')+e.key+' ';},true);</script>";
    server.SetRoute("/plm/catalog/search.php",
                    THttpTestResponse::Html(Html("Search", notes + "<a id=\"b\" href=\"/b.html\">Two</a>")));
    server.SetRoute("/b.html", THttpTestResponse::Html(Html("Two", notes + "<input id=\"q\" type=\"search\">")));
    const QString two = server.Url("/b.html");
    EXPECT_FALSE(ExecuteWith([&] {
        ASSERT_TRUE(Shows(server.Url("/plm/catalog/search.php")));
        Click(Centre("#b"));
        ASSERT_TRUE(Shows(two));

        // the page takes the mouse once it has been drawn: the click is repeated until it is seen
        EXPECT_TRUE(WaitUntil([&] {
            QTest::mouseClick(Surface(), Qt::RightButton, {}, QPoint(300, 200));
            QTest::qWait(100);
            return dialog->Display()->ContextMenusHandled() > 0;
        }));
        QTest::qWait(300);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        for (QWidget* widget : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<QMenu*>(widget) && widget->isVisible());

        Click(Centre("#q"));
        // Alt+Left, F5, Ctrl+R, Ctrl+F, Ctrl+P and Back: the display counts each as handled, none
        // reaches the page, and none navigates or reloads.
        const std::pair<Qt::Key, Qt::KeyboardModifiers> shortcuts[] = {
            {Qt::Key_Left, Qt::AltModifier}, {Qt::Key_F5, {}},  {Qt::Key_R, Qt::ControlModifier},
            {Qt::Key_F, Qt::ControlModifier}, {Qt::Key_P, Qt::ControlModifier}, {Qt::Key_Back, {}},
        };
        for (const auto& [key, modifiers] : shortcuts)
            QTest::keyClick(Surface(), key, modifiers);
        QTest::keyClicks(Surface(), "lakes");
        EXPECT_TRUE(WaitUntil([&] { return RunScript(Page(), "document.getElementById('q').value").toString() == "lakes"; }));
        // Only the typed letters reach the page's listener; none of the shortcut keys do.
        EXPECT_EQ(RunScript(Page(), "document.body.dataset.keys").toString(), "l a k e s ");
        EXPECT_EQ(dialog->Display()->KeysHandled(), static_cast<int>(std::size(shortcuts)));
        QTest::qWait(300);
        EXPECT_EQ(Page()->url(), QUrl(two));
        EXPECT_EQ(Page()->history()->currentItemIndex(), 1);
    }));
}

TEST(RepositoryBrowserWithTheRepository, AContributedProjectIsListedFollowedAndDownloaded)
{
    TTempHome home;
    TMessages messages;
    QTemporaryDir folder;
    TRepositoryServerProcess repository;
    QString error;
    // A real repository server on a fresh database in a temporary folder.
    ASSERT_TRUE(repository.Start(folder.filePath(QStringLiteral("repository.sqlite")), {}, &error))
        << error.toStdString();
    SetString(Settings(), Setting::RepositoryURL, repository.BaseUrl().toStdString());
    // Unset, so the consent question is asked exactly once during this test.
    Unset(Settings(), Setting::AutoContribute);

    const struct {
        const char* title;
        const char* url;
        const char* category;
        int pictures;
        QColor colour;
    } contributed[] = {
        {"Lakes of the North", "http://lakes.example/gallery/", "Nature", 12, QColor(40, 90, 160)},
        {"Harbour lights", "http://harbour.example/night/", "Photo Art", 30, QColor(200, 120, 40)},
    };
    std::vector<std::unique_ptr<TProject>> projects;
    for (const auto& c : contributed) {
        auto project = std::make_unique<TProject>();
        SetString(project->Options(), Option::Title, c.title);
        SetString(project->Options(), Option::URL, c.url);
        SetString(project->Options(), Option::Category, c.category);
        // Markup-like text in the comments must come back as literal text in the listing.
        SetString(project->Options(), Option::Comments, "Clear water & granite <b>not bold</b>");
        SetInteger(project->Options(), Option::PicsFinished, c.pictures);
        project->ThumbnailStream() = Jpeg(c.colour);
        // Contribute sends each project to the repository, after which the first one carries a UIN
        // option.
        project->Contribute();
        projects.push_back(std::move(project));
    }
    const TProject& lakes = *projects[0];
    const QString uin = QString::fromStdString(GetString(lakes.Options(), Option::UIN));

    TdlgRepository dialog;
    QWebEnginePage* page = dialog.Page();
    const QString search = repository.BaseUrl() + QStringLiteral("search.php");
    QTimer::singleShot(0, &dialog, [&] {
        auto leave = qScopeGuard([&] {
            if (dialog.isVisible())
                dialog.close();
        });
        // the engine draws the page into a widget of its own once the view is shown
        QWidget* surface = dialog.Display()->focusProxy();
        ASSERT_NE(surface, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return page->url() == QUrl(search) && !page->action(QWebEnginePage::Stop)->isEnabled(); }));
        ASSERT_TRUE(Drawn(page));
        // both projects are listed with their thumbnails; the comments come as text
        ASSERT_TRUE(WaitUntil([&] {
            // Thumbnails are told apart from other images by their 160-pixel natural width.
            return RunScript(page, "Array.from(document.images).filter(function(i){return i.naturalWidth==160}).length")
                       .toInt()
                   == 2;
        }));
        const QString text = RunScript(page, "document.body.innerText").toString();
        EXPECT_TRUE(text.contains("Lakes of the North")) << text.toStdString();
        EXPECT_TRUE(text.contains("Harbour lights"));
        EXPECT_TRUE(text.contains("Clear water & granite <b>not bold</b>"));

        // Finds the link whose text is the first project's title and returns its centre and href.
        const QVariantList at =
            RunScript(page, QStringLiteral("(function(){var a=Array.from(document.querySelectorAll('h2 a')).filter("
                                           "function(a){return a.textContent=='Lakes of the North'})[0];"
                                           "var r=a.getBoundingClientRect();"
                                           "return [r.left+r.width/2,r.top+r.height/2,a.getAttribute('href')];})()"))
                .toList();
        ASSERT_EQ(at.size(), 3);
        EXPECT_TRUE(at[2].toString().startsWith("plm://")) << at[2].toString().toStdString();
        const QPoint link(at[0].toInt(), at[1].toInt());
        QTest::mouseMove(surface, link);
        EXPECT_TRUE(WaitUntil([&] {
            return dialog.findChild<QStatusBar*>()->currentMessage() == "Download this project";
        }));
        QTest::mouseClick(surface, Qt::LeftButton, {}, link);
        EXPECT_TRUE(WaitUntil([&] { return !dialog.isVisible(); }));
    });
    // True because the dialog ended on a project link.
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(messages.questions, QStringList{kConsent});
    EXPECT_EQ(dialog.ProjectAddress(), repository.BaseUrl() + QStringLiteral("project.php?UIN=") + uin);

    TProject fetched;
    // Downloading from that address brings back the listed options and the thumbnail. The
    // downloaded project is marked Contributed, has zero finished pictures and holds one document.
    ASSERT_TRUE(fetched.DownloadFrom(dialog.ProjectAddress()));
    for (const char* name : {"UIN", "Title", "URL", "Category", "Comments"})
        EXPECT_EQ(GetString(fetched.Options(), std::string_view(name)), GetString(lakes.Options(), std::string_view(name))) << name;
    EXPECT_EQ(fetched.ThumbnailStream(), lakes.ThumbnailStream());
    EXPECT_EQ(GetText(fetched.Options(), Option::Contributed), "TRUE");
    EXPECT_EQ(GetInteger(fetched.Options(), Option::PicsFinished), 0);
    ASSERT_NE(fetched.Documents(), nullptr);
    EXPECT_EQ(fetched.Documents()->Count(), 1);
    QString saveError;
    // The downloaded project saves, and a load from its disk name gives the same title.
    EXPECT_TRUE(fetched.Save(&saveError)) << saveError.toStdString();
    TProject saved;
    EXPECT_TRUE(saved.Load(fetched.GetDiskName()));
    EXPECT_EQ(GetString(saved.Options(), Option::Title), "Lakes of the North");
}

} // namespace

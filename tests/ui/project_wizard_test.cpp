/*
 * Drives the new-project wizard against a local HTTP test server, with each test getting a fresh
 * fixture holding a temporary home, the server and the wizard. A test sets server routes, calls
 * Start, types an address and runs Process. Process presses the Process button and waits for the
 * ProcessingDone signal. The assertions then read widgets found by object name, and read the
 * project options the wizard fills. SetUp writes the category file before each test, so every
 * category guess depends on the order of its lines.
 */
#include "project/project.h"
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "ui/dialogs/project_wizard.h"
#include "ui/widgets/message_boxes.h"

#include "support/http_test_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <memory>

namespace {

// Upper bound for every signal and server wait in this file. A wait that ends without its event
// makes the surrounding assertion fail instead of blocking.
constexpr int kWaitMs = 30000;

// Where ShowError and AskYesNo go in these tests.
class TMessages final : public TMessageSink {
public:
    // Installs itself as the message sink when built and sets the sink back to null when
    // destroyed, so a TMessages must outlive every message the test triggers.
    TMessages() { SetMessageSink(this); }
    ~TMessages() override { SetMessageSink(nullptr); }
    QStringList errors;
    // Keeps every error text in order, duplicates included, so a test can compare the whole list
    // or count it.
    void Error(const QString& text) override { errors.append(text); }
    // Every question is answered No and none is recorded.
    bool YesNo(const QString&) override { return false; }
};

// Builds a minimal page whose body has no margin and the given background, so a capture of it is
// filled with that colour. The head and body parts are pasted verbatim. Example: Page("T", "#fff")
// gives <html><head><title>T</title></head><body style="margin:0;background:#fff"></body></html>.
QByteArray Page(const QByteArray& title, const QByteArray& colour, const QByteArray& head = {}, const QByteArray& body = {})
{
    return "<html><head><title>" + title + "</title>" + head + "</head><body style=\"margin:0;background:" + colour
           + "\">" + body + "</body></html>";
}

// Compares only red, green and blue, each within the tolerance, so alpha and small JPEG or scaling
// noise are ignored. Example: pixel (10, 200, 5) is near (0, 192, 0) with the default 16, because
// the differences are 10, 8 and 5.
bool Near(QRgb pixel, QColor colour, int tolerance = 16)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
           && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

class Wizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Lines are Name=keyword,keyword with CRLF ends. Nature comes before Travels, so a page
        // whose only keyword is lake goes to Nature. The Motors keyword starts with a capital,
        // which the case tests in the category test rely on.
        ASSERT_TRUE(WriteFileBytes(DataFolder() + "categories.dat",
                                   "Nature=forest,lake\r\nTravels=lake,beach\r\nMotors=Ferrari\r\nHumor=funny\r\n"));
        // A 100 ms tick is what turns eight time-out ticks into the 0.8 seconds quoted by the
        // time-out test.
        wizard.SetTickInterval(100);
        // Showing the wizard can fill the address from the clipboard, so it is emptied to keep one
        // test's text out of the next.
        QGuiApplication::clipboard()->clear();
    }

    template <class T>
    T* Child(const char* name)
    {
        // Searches all descendants by object name. A missing widget records a failure naming it
        // and yields null.
        T* child = wizard.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QLineEdit* URL() { return Child<QLineEdit>("edURL"); }
    QLineEdit* Title() { return Child<QLineEdit>("edTitle"); }
    QPushButton* Next() { return Child<QPushButton>("btNext"); }
    QPushButton* Prev() { return Child<QPushButton>("btPrev"); }
    // Splits the status box into lines so a test can look for one exact line or the last one.
    QStringList StatusLines() { return Child<QTextEdit>("reStatus")->toPlainText().split('\n'); }
    int PageIndex() { return Child<QStackedWidget>("Wizard")->currentIndex(); }

    // Types an address and processes it as the user does; true when its picture was
    // taken and its category guessed.
    bool Process(const QString& url)
    {
        // Process returns true whenever ProcessingDone arrives, also for a page that failed to
        // open; the unreachable-address test relies on that.
        URL()->setText(url);
        QSignalSpy done(&wizard, &TdlgProjWizard::ProcessingDone);
        wizard.btProcessURLClick();
        return done.wait(kWaitMs);
    }

    // Members are built in this order and destroyed in reverse, so the temporary home exists
    // before the server and wizard and is removed after them.
    TTempHome home;
    THttpTestServer server;
    TdlgProjWizard wizard;
};

TEST_F(Wizard, ProcessTakesTheTitleThePageTextAndAPictureOfThePage)
{
    // Capitals in the keyword meta and the heading let the test see that the stored page text is
    // lower-cased.
    server.SetRoute("/lakes.html", THttpTestResponse::Html(Page("Lakes of the North", "#00c000",
                                                                "<meta name=\"keywords\" content=\"LAKE\">",
                                                                "<h1>Summer</h1><img src=\"/lake.jpg\">")));
    // A 64 by 48 blue JPEG is served as the page's only picture; its request count shows that
    // pictures are fetched during processing.
    QImage lake(64, 48, QImage::Format_RGB32);
    lake.fill(Qt::blue);
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    lake.save(&out, "JPEG");
    server.SetRoute("/lake.jpg", THttpTestResponse::Content("image/jpeg", jpeg));
    wizard.Start();
    // After Start, Next stays disabled until a page has been processed.
    EXPECT_FALSE(Next()->isEnabled());
    ASSERT_TRUE(Process(server.Url("/lakes.html")));

    EXPECT_TRUE(wizard.DocumentLoaded());
    EXPECT_EQ(Title()->text(), "Lakes of the North");
    // The page text is the head and body markup without the html and body tags, lower-cased
    // throughout, attribute values included.
    EXPECT_EQ(wizard.PageText(),
              "<title>lakes of the north</title><meta name=\"keywords\" content=\"lake\"><h1>summer</h1>"
              "<img src=\"/lake.jpg\">");
    EXPECT_GE(server.RequestCount("/lake.jpg"), 1);  // pictures are loaded
    EXPECT_EQ(URL()->text(), server.Url("/lakes.html"));

    // The capture is 640 by 480 and the thumbnail is a quarter of each side, 160 by 120. The
    // sampled points match: (320, 400) in the capture maps to (80, 100) in the thumbnail, both
    // inside the green body.
    ASSERT_EQ(wizard.PageCapture().size(), QSize(640, 480));
    ASSERT_EQ(wizard.ThumbCapture().size(), QSize(160, 120));
    EXPECT_TRUE(Near(wizard.PageCapture().pixel(320, 400), QColor(0, 0xc0, 0)));
    EXPECT_TRUE(Near(wizard.ThumbCapture().pixel(80, 100), QColor(0, 0xc0, 0)));
    // After a successful run the picture shown in the wizard is the thumbnail capture itself.
    EXPECT_EQ(wizard.ThumbPicture(), wizard.ThumbCapture());

    EXPECT_TRUE(Next()->isEnabled());
    // Process stays disabled after success until the address is edited.
    EXPECT_FALSE(Child<QPushButton>("btProcessURL")->isEnabled());
    EXPECT_FALSE(wizard.Processing());
    EXPECT_EQ(Child<QProgressBar>("pbBrowser")->value(), 100);
    const QStringList status = StatusLines();
    EXPECT_TRUE(status.contains("Opening page " + server.Url("/lakes.html"))) << status.join('|').toStdString();
    EXPECT_TRUE(status.contains("Done")) << status.join('|').toStdString();
    // "lake" is a keyword of Nature before it is one of Travels
    EXPECT_EQ(GetString(wizard.Project()->Options(), Option::Category), "Nature");
    EXPECT_EQ(Child<QComboBox>("cmbCategory")->currentText(), "Nature");

    // scripts do not run in the page
    server.SetRoute("/script.html", THttpTestResponse::Html(Page("Before scripts", "#ffffff", {},
                                                                 "<script>document.title='Scripts ran';</script>")));
    // The script assigns another title; the title field keeping the one from the markup shows the
    // script never changed the document.
    ASSERT_TRUE(Process(server.Url("/script.html")));
    EXPECT_EQ(Title()->text(), "Before scripts");
}

// The page is drawn by a window that never reaches the user's screen: on X11 the
// engine maps it, so it lies beyond every screen's edge, unmanaged, and takes
// neither focus nor input. Its picture is taken all the same.
TEST_F(Wizard, TheHiddenBrowserNeverCoversTheScreen)
{
    server.SetRoute("/red.html", THttpTestResponse::Html(Page("Red page", "#e00000")));
    wizard.Start();
    ASSERT_TRUE(Process(server.Url("/red.html")));
    QWebEngineView* view = wizard.Browser()->View();
    ASSERT_NE(view, nullptr);
    // The view has the same size as the page capture.
    EXPECT_EQ(view->size(), QSize(640, 480));
    // virtualGeometry covers the whole desktop a screen belongs to, so no overlap with any screen
    // means the view cannot be seen anywhere.
    for (const QScreen* screen : QGuiApplication::screens())
        EXPECT_FALSE(view->frameGeometry().intersects(screen->virtualGeometry()));
    const Qt::WindowFlags flags = view->windowFlags();
    for (const Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::X11BypassWindowManagerHint,
                                      Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput})
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    // Masking with WindowType_Mask separates the window type from the hint flags; the type must be
    // Tool.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(view->testAttribute(Qt::WA_DontShowOnScreen));
    // The thumbnail still shows the red page although the view is off screen and marked not to
    // show.
    EXPECT_TRUE(Near(wizard.ThumbCapture().pixel(80, 60), QColor(0xe0, 0, 0)));
}

TEST_F(Wizard, TitlesLongerThanThreeCharactersAreTakenAndStoredCutTo150)
{
    // 25 copies of "Gallery " make 200 characters; keeping 199 and adding X gives a 200-character
    // title ending in X, so a cut at 150 drops the X visibly.
    const QByteArray twoHundred = QByteArray("Gallery ").repeated(25).left(199) + "X";
    // A three-letter title counts as no title and shows No Title like a page without one. Four
    // letters are kept. 200 letters are shown whole but stored as their first 150.
    struct TCase {
        QByteArray path;
        QByteArray page;
        QString shown;  // in the title field after processing a fresh project
        std::string stored;
    } cases[] = {
        {"/three.html", Page("Abc", "#ffffff"), "No Title", "No Title"},
        {"/four.html", Page("Abcd", "#ffffff"), "Abcd", "Abcd"},
        {"/none.html", "<html><body>no title here</body></html>", "No Title", "No Title"},
        {"/long.html", Page(twoHundred, "#ffffff"), QString::fromLatin1(twoHundred), twoHundred.left(150).toStdString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        server.SetRoute(c.path, THttpTestResponse::Html(c.page));
        // Start is called for each case, so every case processes a fresh project.
        wizard.Start();
        ASSERT_TRUE(Process(server.Url(c.path)));
        EXPECT_EQ(Title()->text().toStdString(), c.shown.toStdString());
        // The title field still holds all 200 characters; only the option written by SaveToProject
        // is cut.
        wizard.SaveToProject();
        EXPECT_EQ(GetString(wizard.Project()->Options(), Option::Title), c.stored);
    }
}

// An address that does not answer gives no project: the whole error is shown,
// Next stays disabled, the bar is not full, and Process can be pressed again.
TEST_F(Wizard, AnAddressThatDoesNotAnswerKeepsNextDisabled)
{
    wizard.Start();
    // A fixed size and a shown window let the test check how the status box lays out long error
    // lines.
    wizard.resize(711, 441);
    wizard.show();
    // A port with nothing listening, so the request fails to connect.
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1/gone.html").arg(THttpTestServer::UnusedPort());
    ASSERT_TRUE(Process(nowhere));
    // A failed page leaves the page text empty; the progress bar stays at 0 and Process stays
    // enabled so the user can retry.
    EXPECT_EQ(wizard.PageText(), "");
    EXPECT_FALSE(Next()->isEnabled());
    EXPECT_TRUE(Child<QPushButton>("btProcessURL")->isEnabled());
    EXPECT_EQ(Child<QProgressBar>("pbBrowser")->value(), 0);
    const QStringList status = StatusLines();
    // The error appears on exactly two status lines: once on its own, and once inside the closing
    // summary line.
    EXPECT_EQ(status.filter("Cannot open " + nowhere).size(), 2) << status.join('|').toStdString();
    EXPECT_TRUE(status.last().startsWith("The page could not be opened (Cannot open " + nowhere))
        << status.join('|').toStdString();
    // no line runs out of sight: long lines wrap
    auto* box = Child<QTextEdit>("reStatus");
    EXPECT_EQ(box->lineWrapMode(), QTextEdit::WidgetWidth);
    // With wrapping at the widget width, no horizontal scroll bar is needed.
    EXPECT_FALSE(box->horizontalScrollBar()->isVisible());
    // Space on the disabled Next does nothing, so the wizard stays on its first page.
    QTest::keyClick(Next(), Qt::Key_Space);
    EXPECT_EQ(PageIndex(), 0);
    wizard.hide();
}

// Editing the address after Process asks for Process again before Next: Finish
// never saves an address with another page's title and picture.
TEST_F(Wizard, EditingTheAddressAfterProcessRequiresProcessAgain)
{
    server.SetRoute("/one.html", THttpTestResponse::Html(Page("First page", "#ffffff")));
    server.SetRoute("/two.html", THttpTestResponse::Html(Page("Second page", "#ffffff")));
    wizard.Start();
    wizard.show();
    ASSERT_TRUE(Process(server.Url("/one.html")));
    ASSERT_TRUE(Next()->isEnabled());
    URL()->setFocus();
    // end(false) moves the cursor to the end without selecting, so Backspace deletes one character
    // instead of the whole address.
    URL()->end(false);
    QTest::keyClick(URL(), Qt::Key_Backspace);
    // A typed edit disables Next and enables Process again at once.
    EXPECT_FALSE(Next()->isEnabled());
    EXPECT_TRUE(Child<QPushButton>("btProcessURL")->isEnabled());
    // The click on the disabled Next changes nothing.
    QTest::mouseClick(Next(), Qt::LeftButton);
    EXPECT_EQ(PageIndex(), 0);

    // processed again, Next goes on; back on the first page an edit stops it again
    URL()->setText(server.Url("/two.html"));
    QSignalSpy done(&wizard, &TdlgProjWizard::ProcessingDone);
    QTest::mouseClick(Child<QPushButton>("btProcessURL"), Qt::LeftButton);
    ASSERT_TRUE(done.wait(kWaitMs));
    EXPECT_EQ(Title()->text(), "Second page");
    ASSERT_TRUE(Next()->isEnabled());
    QTest::mouseClick(Next(), Qt::LeftButton);
    // Returning with Prev without editing keeps Next enabled.
    EXPECT_EQ(PageIndex(), 1);
    QTest::mouseClick(Prev(), Qt::LeftButton);
    ASSERT_EQ(PageIndex(), 0);
    EXPECT_TRUE(Next()->isEnabled());
    QTest::keyClicks(URL(), "x");
    EXPECT_FALSE(Next()->isEnabled());
    // an edit while a page loads drops that page
    URL()->setText(server.Url("/one.html"));
    QTest::mouseClick(Child<QPushButton>("btProcessURL"), Qt::LeftButton);
    QTest::keyClicks(URL(), "y");
    // The edit ends processing at once. Half a second later, the dropped page has neither changed
    // the title nor enabled Next.
    EXPECT_FALSE(wizard.Processing());
    QTest::qWait(500);
    EXPECT_FALSE(Next()->isEnabled());
    EXPECT_EQ(Title()->text(), "Second page");
    wizard.hide();
}

TEST_F(Wizard, ARedirectGivesTheAddressItEndedAt)
{
    // A 302 from /start to the gallery page; the address field ends up with the final address and
    // the status reports the redirect.
    server.SetRoute("/start", THttpTestResponse::Redirect(302, "/gallery/final.html"));
    server.SetRoute("/gallery/final.html", THttpTestResponse::Html(Page("The final gallery", "#ffffff")));
    wizard.Start();
    ASSERT_TRUE(Process(server.Url("/start")));
    EXPECT_EQ(URL()->text(), server.Url("/gallery/final.html"));
    EXPECT_EQ(Title()->text(), "The final gallery");
    EXPECT_TRUE(StatusLines().contains("Redirected to " + server.Url("/gallery/final.html")))
        << StatusLines().join('|').toStdString();
    // After the first Next, the search path already holds the path of the redirected address,
    // without host or query.
    Next()->click();
    EXPECT_EQ(Child<QLineEdit>("edSearchPath")->text(), "/gallery/final.html");
    // The second press moves to the last page and the third one is Finish.
    Next()->click();
    Next()->click();
    EXPECT_TRUE(wizard.Accepted());
    EXPECT_EQ(GetString(wizard.Project()->Options(), Option::URL), server.Url("/gallery/final.html").toStdString());
    // The stored domain is the host of the final address.
    EXPECT_EQ(GetString(wizard.Project()->Options(), Option::Domain), "127.0.0.1");
}

TEST_F(Wizard, APageMovingOnByItselfAfterProcessingChangesNothing)
{
    // A meta refresh moves the page on after one second, by which time processing has already
    // ended.
    server.SetRoute("/moving.html", THttpTestResponse::Html(Page("Moving gallery", "#ffffff",
                                                                 "<meta http-equiv=\"refresh\" content=\"1;url=/next.html\">")));
    server.SetRoute("/next.html", THttpTestResponse::Html(Page("Somewhere else", "#ffffff")));
    wizard.Start();
    ASSERT_TRUE(Process(server.Url("/moving.html")));
    // Status lines are taken before the refresh fires, so any later line would show as a
    // difference.
    const QStringList status = StatusLines();
    // Waits until the engine has actually requested the next page, then half a second more for any
    // reaction.
    ASSERT_TRUE(server.WaitForRequests("/next.html", 1, kWaitMs));
    QTest::qWait(500);
    EXPECT_EQ(URL()->text(), server.Url("/moving.html"));
    EXPECT_EQ(Title()->text(), "Moving gallery");
    EXPECT_EQ(StatusLines(), status);
}

TEST_F(Wizard, APageThatNeverCompletesIsStoppedAtTheTimeOut)
{
    // Only the head and the start of the body are sent (sendBytes is the head's length), then the
    // response stalls, so the load never completes.
    const QByteArray head = "<html><head><title>Endless gallery</title></head><body style=\"margin:0;background:#0000c0\">"
                            "<p>first pictures</p>";
    THttpTestResponse endless = THttpTestResponse::Html(head + QByteArray(4000, ' ') + "</body></html>");
    endless.shape = THttpBodyShape::StallInBody;
    endless.sendBytes = head.size();
    server.SetRoute("/endless.html", endless);
    // Eight ticks at the 100 ms interval from SetUp make the 0.8 seconds in the status line.
    wizard.SetTimeOutTicks(8);
    wizard.Start();
    URL()->setText(server.Url("/endless.html"));
    QSignalSpy done(&wizard, &TdlgProjWizard::ProcessingDone);
    wizard.btProcessURLClick();
    // well before the time-out: still loading, Next cannot be pressed
    QTest::qWait(400);
    EXPECT_TRUE(wizard.Processing());
    EXPECT_FALSE(wizard.DocumentLoaded());
    EXPECT_FALSE(Next()->isEnabled());
    // At the time-out, the partly loaded page counts as processed: Next is enabled, and the title,
    // text and picture come from the bytes that arrived.
    ASSERT_TRUE(done.wait(kWaitMs));
    EXPECT_TRUE(Next()->isEnabled());
    EXPECT_TRUE(StatusLines().contains("The page did not complete within 0.8 seconds: stopped"))
        << StatusLines().join('|').toStdString();
    EXPECT_EQ(Title()->text(), "Endless gallery");
    EXPECT_NE(wizard.PageText().find("first pictures"), std::string::npos);
    EXPECT_TRUE(Near(wizard.ThumbCapture().pixel(80, 110), QColor(0, 0, 0xc0)));
    // The browser is no longer loading after the time-out stop.
    EXPECT_FALSE(wizard.Browser()->Loading());
}

TEST_F(Wizard, PopUpsAreRefused)
{
    // the page is still loading (a picture never arrives) when it asks for a new window
    server.SetRoute("/popup.html",
                    THttpTestResponse::Html(Page("Pop-up maker", "#ffffff", {},
                                                 "<a id=\"a\" href=\"/other.html\" target=\"_blank\">more</a>"
                                                 "<img src=\"/slow.jpg\">")));
    // The picture never completes, so the page is still loading when the link is clicked. Ten
    // ticks, one second, end processing afterwards.
    THttpTestResponse slow = THttpTestResponse::Content("image/jpeg", QByteArray(5000, 'x'));
    slow.shape = THttpBodyShape::StallInBody;
    server.SetRoute("/slow.jpg", slow);
    server.SetRoute("/other.html", THttpTestResponse::Html(Page("Other window", "#ffffff")));
    wizard.SetTimeOutTicks(10);
    wizard.Start();
    URL()->setText(server.Url("/popup.html"));
    QSignalSpy done(&wizard, &TdlgProjWizard::ProcessingDone);
    wizard.btProcessURLClick();
    ASSERT_TRUE(server.WaitForRequests("/slow.jpg", 1, kWaitMs));
    QWebEngineView* view = wizard.Browser()->View();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->objectName(), "Br");
    // the picture may be asked for by the engine's look-ahead before the link stands in the document
    const auto linkParsed = std::make_shared<bool>(false);
    ASSERT_TRUE(THttpTestServer::WaitUntil(
        [&] {
            view->page()->runJavaScript("document.getElementById('a') !== null", QWebEngineScript::ApplicationWorld,
                                        [linkParsed](const QVariant& found) { *linkParsed = found.toBool(); });
            return *linkParsed;
        },
        kWaitMs));
    // A scripted click on a link with target _blank asks the engine for a new window.
    view->page()->runJavaScript("document.getElementById('a').click()", QWebEngineScript::ApplicationWorld);
    ASSERT_TRUE(THttpTestServer::WaitUntil([&] { return wizard.Browser()->RefusedWindows() == 1; }, kWaitMs));
    ASSERT_TRUE(done.wait(kWaitMs));
    EXPECT_TRUE(StatusLines().contains("Pop-up window refused")) << StatusLines().join('|').toStdString();
    // The page stays at its own address, and the pop-up's address is never requested.
    EXPECT_EQ(view->page()->url(), QUrl(server.Url("/popup.html")));
    EXPECT_EQ(server.RequestCount("/other.html"), 0);
    EXPECT_EQ(Title()->text(), "Pop-up maker");
    // Counts top-level web views; a pop-up window that had opened would make two.
    int views = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        views += qobject_cast<QWebEngineView*>(window) != nullptr;
    EXPECT_EQ(views, 1);
}

TEST_F(Wizard, TheCategoryComesFromKeywordsInHeadBodyOrTheAddressAlone)
{
    // A keyword may be found in the head, the body or the address. The page text is lower-cased
    // but the address is not, so the capitalised Motors keyword matches only in an address path
    // that keeps its capital. With no match the category is Miscellaneous.
    struct TCase {
        QByteArray path;
        QByteArray head;
        QByteArray body;
        const char* category;
    } cases[] = {
        {"/a.html", "<meta name=\"description\" content=\"Deep forest\">", "<p>trees</p>", "Nature"},
        {"/b.html", {}, "<p>Sandy BEACH</p>", "Travels"},
        {"/Ferrari/c.html", {}, "<p>engines</p>", "Motors"},
        {"/d.html", {}, "<p>FUNNY pictures</p>", "Humor"},
        {"/ferrari.html", {}, "<p>engines</p>", "Miscellaneous"},  // the keyword has a capital
        {"/e.html", "<meta name=\"keywords\" content=\"Ferrari\">", {}, "Miscellaneous"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        server.SetRoute(c.path, THttpTestResponse::Html(Page("Some gallery", "#ffffff", c.head, c.body)));
        wizard.Start();
        ASSERT_TRUE(Process(server.Url(c.path)));
        EXPECT_EQ(GetString(wizard.Project()->Options(), Option::Category), c.category);
        EXPECT_EQ(Child<QComboBox>("cmbCategory")->currentText(), c.category);
    }
}

TEST_F(Wizard, FinishWritesTheAnswersIntoTheProject)
{
    server.SetRoute("/pictures/index.html", THttpTestResponse::Html(Page("Red pictures", "#d00000")));
    wizard.Start();
    ASSERT_TRUE(Process(server.Url("/pictures/index.html")));
    // the user edits the address after processing
    URL()->setText("http://WWW.Example.COM/Pictures/Red/index.html?page=2");
    Next()->click();
    ASSERT_EQ(PageIndex(), 1);
    EXPECT_TRUE(Prev()->isEnabled());
    EXPECT_EQ(Next()->text(), "Next");
    Child<QComboBox>("cmbCategory")->setCurrentText("Travels");
    Child<QPlainTextEdit>("memComments")->setPlainText("two\nlines");
    Next()->click();
    ASSERT_EQ(PageIndex(), 2);
    EXPECT_EQ(Next()->text(), "Finish");
    QLineEdit* path = Child<QLineEdit>("edSearchPath");
    // The search path defaults to the address's path without host and query. It stays read-only
    // while the first radio button is chosen.
    EXPECT_EQ(path->text(), "/Pictures/Red/index.html");
    EXPECT_FALSE(path->isEnabled());
    // The second radio button of the group frees the path field for editing.
    wizard.findChild<QGroupBox*>("grpSearchPath")->findChildren<QRadioButton*>()[1]->click();
    EXPECT_TRUE(path->isEnabled());
    path->setText("/Pictures/");
    // Sizes are entered in kilobytes and stored in bytes: 15 gives 15 * 1024 = 15360, 200 gives
    // 204800 and 500 gives 512000.
    QSpinBox* minSize = Child<QSpinBox>("edMinPicSize");
    EXPECT_EQ(minSize->value(), 20);
    minSize->setValue(15);
    Next()->click();
    EXPECT_TRUE(wizard.Accepted());

    const TOptionsList& o = wizard.Project()->Options();
    EXPECT_EQ(GetString(o, Option::URL), "http://WWW.Example.COM/Pictures/Red/index.html?page=2");
    // The domain is the host in lower case, while the address keeps its case and query as typed.
    EXPECT_EQ(GetString(o, Option::Domain), "www.example.com");
    EXPECT_EQ(GetString(o, Option::Title), "Red pictures");
    EXPECT_EQ(GetInteger(o, Option::URLKind), 0);
    EXPECT_EQ(GetInteger(o, Option::MinWidth), 320);
    EXPECT_EQ(GetInteger(o, Option::MinHeight), 200);
    EXPECT_EQ(GetText(o, Option::SkipByAspect), "TRUE");
    EXPECT_EQ(GetText(o, Option::SkipGIF), "TRUE");
    // Line ends typed as \n are stored as CRLF.
    EXPECT_EQ(GetString(o, Option::Comments), "two\r\nlines");
    EXPECT_EQ(GetString(o, Option::Category), "Travels");
    EXPECT_EQ(GetInteger(o, Option::MinPicSize), 15360);
    EXPECT_EQ(GetInteger(o, Option::MaxDocSize), 200 * 1024);
    EXPECT_EQ(GetInteger(o, Option::MaxPicSize), 500 * 1024);
    EXPECT_EQ(GetString(o, Option::SearchPath), "/Pictures/");

    // the thumbnail is a JPEG of the captured page
    QByteArray jpeg = wizard.Project()->ThumbnailStream();
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage thumbnail = reader.read();
    ASSERT_EQ(thumbnail.size(), QSize(160, 120));
    EXPECT_TRUE(Near(thumbnail.pixel(80, 60), QColor(0xd0, 0, 0)));

    // the caller queues and saves it; the project list then shows it with its picture
    wizard.Project()->AddEntryPoint();
    ASSERT_TRUE(wizard.Project()->Save());
    TProject saved;
    ASSERT_TRUE(saved.LoadInfo(wizard.Project()->GetDiskName()));
    EXPECT_EQ(GetString(saved.Options(), Option::Title), "Red pictures");
    EXPECT_EQ(saved.ThumbnailStream(), wizard.Project()->ThumbnailStream());

    // "Whole domain" and no category remove their keys
    Prev()->click();
    Child<QComboBox>("cmbCategory")->setCurrentIndex(-1);
    Next()->click();
    wizard.findChild<QGroupBox*>("grpSearchPath")->findChildren<QRadioButton*>()[0]->click();
    EXPECT_FALSE(path->isEnabled());
    Next()->click();
    // IndexOfName gives -1 because both keys are removed, not left empty.
    EXPECT_EQ(wizard.Project()->Options().IndexOfName(Option::SearchPath.name), -1);
    EXPECT_EQ(wizard.Project()->Options().IndexOfName(Option::Category.name), -1);
}

TEST_F(Wizard, ExecuteRunsModallyAndOnlyFinishAccepts)
{
    server.SetRoute("/", THttpTestResponse::Html(Page("Home page", "#ffffff")));
    // Cancel, Escape and the close button give false
    const std::function<void()> leave[] = {
        [&] { Child<QPushButton>("btCancel")->click(); },
        [&] { QTest::keyClick(&wizard, Qt::Key_Escape); },
        [&] { wizard.close(); },
    };
    for (const auto& how : leave) {
        QTimer::singleShot(0, &wizard, [&] {
            EXPECT_EQ(QApplication::activeModalWidget(), &wizard);
            how();
        });
        EXPECT_FALSE(wizard.Execute());
    }
    // Kept to show that the next successful Execute works on a different project.
    TProject* cancelled = wizard.Project();
    // the whole road: Process, Next, Next, Finish
    QTimer::singleShot(0, &wizard, [&] {
        // The address is typed key by key, as a user would type it.
        QTest::keyClicks(URL(), server.Url("/"));
        QSignalSpy done(&wizard, &TdlgProjWizard::ProcessingDone);
        QTest::mouseClick(Child<QPushButton>("btProcessURL"), Qt::LeftButton);
        ASSERT_TRUE(done.wait(kWaitMs));
        // Three clicks: to the second page, to the third, then Finish.
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(Next(), Qt::LeftButton);
    });
    EXPECT_TRUE(wizard.Execute());
    EXPECT_NE(wizard.Project(), cancelled);
    EXPECT_EQ(GetString(wizard.Project()->Options(), Option::Title), "Home page");
    EXPECT_EQ(GetString(wizard.Project()->Options(), Option::URL), server.Url("/").toStdString());
}

TEST_F(Wizard, AFreshProjectFillsThePages)
{
    wizard.Start();
    EXPECT_EQ(wizard.windowTitle(), "New Project Wizard");
    EXPECT_EQ(PageIndex(), 0);
    EXPECT_FALSE(Next()->isEnabled());
    EXPECT_FALSE(Prev()->isEnabled());
    EXPECT_EQ(Next()->text(), "Next");
    EXPECT_EQ(URL()->text(), "");
    EXPECT_EQ(Title()->text(), "No Title");
    EXPECT_EQ(Child<QSpinBox>("edMinWidth")->value(), 320);
    EXPECT_EQ(Child<QSpinBox>("edMinHeight")->value(), 200);
    EXPECT_EQ(Child<QSpinBox>("edMinPicSize")->value(), 20);
    EXPECT_EQ(Child<QSpinBox>("edMaxDocSize")->value(), 200);
    EXPECT_EQ(Child<QSpinBox>("edMaxPicSize")->value(), 500);
    // A fresh project shows Other; a processed page with no keyword match gets Miscellaneous
    // instead.
    EXPECT_EQ(Child<QComboBox>("cmbCategory")->currentText(), "Other");
    EXPECT_TRUE(Child<QCheckBox>("ckSkipByAspect")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>("ckSkipGIF")->isChecked());
    TProject fresh;
    // The fresh project's default thumbnail is converted to ARGB32 so that formats match for the
    // comparison.
    EXPECT_EQ(wizard.ThumbPicture(), fresh.GetThumbnail().convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(Child<QComboBox>("cmbCategory")->count(), 11);
    wizard.show();
    EXPECT_FALSE(Child<QGroupBox>("grpURLKind")->isVisible());
    EXPECT_FALSE(Child<QGroupBox>("grpLogos")->isVisible());
    // No engine exists before the first Process; the empty-address test checks the same thing.
    EXPECT_EQ(wizard.Browser(), nullptr);  // the engine starts at the first Process
    // the dark-blue side panel with its picture centred on it
    QLabel* side = Child<QLabel>("Image1");
    // The side label is 164 wide with a 164 by 376 pixmap. Two pixels in from its top and bottom
    // left corners the panel colour (5, 12, 86) shows, while its centre at x 82, half of 164,
    // shows the picture.
    EXPECT_EQ(side->width(), 164);
    EXPECT_EQ(side->pixmap().size(), QSize(164, 376));
    const QImage shown = wizard.grab().toImage();
    const QPoint corner = side->mapTo(&wizard, QPoint(2, 2));
    EXPECT_EQ(QColor(shown.pixel(corner)), QColor(5, 12, 86));
    EXPECT_EQ(QColor(shown.pixel(side->mapTo(&wizard, QPoint(2, side->height() - 3)))), QColor(5, 12, 86));
    EXPECT_NE(QColor(shown.pixel(side->mapTo(&wizard, QPoint(82, side->height() / 2)))), QColor(5, 12, 86));
    wizard.hide();
}

TEST_F(Wizard, TheClipboardGivesTheAddressOnlyWhenItLooksLikeOne)
{
    struct TCase {
        const char* clipboard;
        const char* address;
    } cases[] = {
        {"http://www.site.com/gallery/", "http://www.site.com/gallery/"},
        {"www.site.com", "www.site.com"},
        {"https://site.com/a.html", "https://site.com/a.html"},
        {"  http://site.com/\nsecond line", "http://site.com/"},
        {"HTTP://WWW.SITE.COM/", ""},
        {"ftp://files.site.com/", ""},
        {"just some words", ""},
        {"", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.clipboard);
        QGuiApplication::clipboard()->setText(QString::fromLatin1(c.clipboard));
        wizard.Start();
        // Process is disabled first, so finding it enabled after show proves that showing enables
        // it.
        Child<QPushButton>("btProcessURL")->setEnabled(false);
        wizard.show();
        EXPECT_EQ(URL()->text(), c.address);
        EXPECT_TRUE(Child<QPushButton>("btProcessURL")->isEnabled());
        wizard.hide();
    }
}

TEST_F(Wizard, AnEmptyAddressIsRefusedAndEnterProcessesAgain)
{
    // Catches error boxes so they can be counted without blocking the test.
    TMessages messages;
    server.SetRoute("/one.html", THttpTestResponse::Html(Page("First page", "#ffffff")));
    server.SetRoute("/two.html", THttpTestResponse::Html(Page("Second page", "#ffffff")));
    wizard.Start();
    wizard.show();
    QPushButton* process = Child<QPushButton>("btProcessURL");
    // An empty address gives one error, keeps Process enabled and starts no browser.
    process->click();
    EXPECT_EQ(messages.errors, QStringList({"URL cannot be empty"}));
    EXPECT_TRUE(process->isEnabled());
    EXPECT_EQ(wizard.Browser(), nullptr);
    // Spaces alone count as empty; Enter in the field gives the same error a second time.
    URL()->setText("   ");
    QTest::keyClick(URL(), Qt::Key_Return);
    EXPECT_EQ(messages.errors.size(), 2);

    URL()->setText(server.Url("/one.html"));
    QSignalSpy done(&wizard, &TdlgProjWizard::ProcessingDone);
    QTest::keyClick(URL(), Qt::Key_Return);
    ASSERT_TRUE(done.wait(kWaitMs));
    EXPECT_EQ(Title()->text(), "First page");
    EXPECT_FALSE(process->isEnabled());
    // Enter works although the button is disabled, and presses no button of the wizard
    URL()->setText(server.Url("/two.html"));
    QTest::keyClick(URL(), Qt::Key_Return);
    ASSERT_TRUE(done.wait(kWaitMs));
    EXPECT_EQ(Title()->text(), "Second page");
    EXPECT_EQ(PageIndex(), 0);
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(messages.errors.size(), 2);
    wizard.hide();
}

} // namespace

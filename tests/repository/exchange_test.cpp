// The project's exchange with the repository: the bytes it sends, the rules of its
// ratings, and downloads that succeed or fail, against scripted answers and the
// real repository server.

#include "project/project.h"
#include "description/description.h"
#include "repository/repository_request.h"
#include "settings/app_settings.h"
#include "base/busy_progress.h"

#include "support/http_test_server.h"
#include "support/repository_server_process.h"
#include "support/temp_home.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QByteArray Jpeg(int width = 160, int height = 120)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 160, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.write(image);
    return bytes;
}

// Records every state the busy progress passes through.
class TBusyLog final : public TBusyProgress {
public:
    // Registers itself as the application's busy progress for as long as it lives, so a download
    // run meanwhile reports to it; on destruction no busy progress is registered.
    TBusyLog() { SetAppBusy(this); }
    ~TBusyLog() override { SetAppBusy(nullptr); }
    // The states in the order they were reached. A successful download leaves exactly show at
    // 0/100, at 70, at 90 and hide.
    QStringList events;

protected:
    // Records the caption and the position and maximum as they are at the moment of showing, for
    // example "show Downloading project 0/100".
    void OnShow() override { events << QStringLiteral("show %1 %2/%3").arg(Caption()).arg(Position()).arg(Maximum()); }
    void OnHide() override { events << QStringLiteral("hide"); }
    void OnChanged() override
    {
        // Position changes are logged only while the progress is shown. Steps taken before show or
        // after hide therefore leave no entry, and the expected lists hold only the steps in
        // between.
        if (IsVisible())
            events << QStringLiteral("at %1").arg(Position());
    }
};

// A home of its own, with the repository at a test server's base address.
class ExchangeTest : public ::testing::Test {
protected:
    // Every test starts with the repository at the test server's /plm/catalog/ path. Contribute
    // then posts to /plm/catalog/index.php, Rate asks /plm/catalog/rate.php, and routes are set
    // under those paths.
    void SetUp() override { SetRepository(server.Url("/plm/catalog/")); }
    void SetRepository(const QString& base) { SetString(Settings(), Setting::RepositoryURL, base.toStdString()); }
    QString Address(const QByteArray& path) const { return server.Url(path); }
    bool ProjectsFolderEmpty() const
    {
        // Counts every entry except . and .., so any file or folder a download left under Projects
        // makes this false.
        return QDir(ProjectsFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
    }

    // Members are built in declaration order, so the private home exists before the server starts
    // and outlives it at teardown.
    TTempHome home;
    THttpTestServer server;
};

} // namespace

TEST(ExchangeTexts, HexPairsAndAddresses)
{
    // Hex is read two characters at a time. "0123456" has seven characters, which make the pairs
    // 01, 23 and 45; the lone 6 is dropped, leaving three bytes.
    QByteArray bytes;
    EXPECT_TRUE(ReadHexPairs("FFd8e", bytes));  // a final unpaired character is ignored
    EXPECT_EQ(bytes, QByteArray("\xFF\xD8", 2));
    EXPECT_TRUE(ReadHexPairs("0123456", bytes));
    EXPECT_EQ(bytes.size(), 3);
    EXPECT_TRUE(ReadHexPairs("", bytes));
    EXPECT_TRUE(bytes.isEmpty());
    // Any character in a pair that is not a hex digit fails the whole read, a space as much as a
    // letter past F.
    EXPECT_FALSE(ReadHexPairs("FFDZ", bytes));
    EXPECT_FALSE(ReadHexPairs("F FF", bytes));
    // Each byte becomes two upper-case digits with a leading zero where needed, so 0x00 is written
    // "00".
    EXPECT_EQ(HexText(QByteArray("\x00\x7F\xAB", 3)), "007FAB");

    // A project identifier is the upper-case prefix "PRJ-" followed by 1 to 32 hex digits in
    // either case. The longest accepted one has 32 digits, and the same digits with one more, 33,
    // are refused. So are a lower-case prefix, a trailing space and an appended path.
    for (const char* uin : {"PRJ-0", "PRJ-00A1", "PRJ-abcdef0123456789ABCDEF0123456789"})
        EXPECT_TRUE(IsProjectUin(uin)) << uin;
    for (const char* uin : {"", "PRJ-", "PRJ-G1", "prj-00A1", "PRJ-00A1/..", "PRJ-00A1 ", "FILE-00A1",
                            "PRJ-abcdef0123456789ABCDEF01234567890"})
        EXPECT_FALSE(IsProjectUin(uin)) << uin;
    for (const char* address : {"http://h/", "HTTPS://h.example:8080/a b?c", "http://127.0.0.1:1/x"})
        EXPECT_TRUE(IsWebAddress(address)) << address;
    for (const char* address : {"", "h/", "file:///etc/passwd", "javascript:alert(1)", "ftp://h/", "http://",
                                "http:///path", "plm://h/x", "http://h/\r\nX: y"})
        EXPECT_FALSE(IsWebAddress(address)) << address;

    // Decoding is not enough: a valid 2000 by 8 image is still refused, and so is a valid image
    // padded past kMaxThumbnailBytes.
    EXPECT_TRUE(ReadsAsJpeg(Jpeg()));
    EXPECT_FALSE(ReadsAsJpeg(QByteArray("\xFF\xD8", 2)));
    EXPECT_FALSE(ReadsAsJpeg(Jpeg(2000, 8)));
    EXPECT_FALSE(ReadsAsJpeg(Jpeg() + QByteArray(kMaxThumbnailBytes, '\0')));
}

TEST_F(ExchangeTest, ContributeSendsTheBodyByteForByte)
{
    server.SetRoute("/plm/catalog/index.php", THttpTestResponse::Content("text/plain", "Stored PRJ-00A1\r\n"));
    TProject project;
    // With the options cleared, the body holds only the options set below, which makes its exact
    // bytes predictable.
    project.Options().Clear();
    SetString(project.Options(), Option::UIN, "PRJ-00A1");
    SetString(project.Options(), Option::Title, "My pics");
    // The thumbnail is set through the reference ThumbnailStream returns, and its bytes go out
    // hex-encoded as the IMAGE value.
    project.ThumbnailStream() = QByteArray("\xFF\xD8", 2);
    project.Contribute();

    const QList<THttpTestRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1);
    const THttpTestRequest& r = requests.first();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/plm/catalog/index.php");
    EXPECT_EQ(r.Header("User-Agent"), "Fotoloom");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    // The expected body has the UIN pair twice, then the options in the order they were set, a
    // space written as '+', IMAGE last and every pair closed by '&'.
    EXPECT_EQ(r.body, "UIN=PRJ-00A1&UIN=PRJ-00A1&Title=My+pics&IMAGE=FFD8&");
    // the reply goes into the reply file, whole
    EXPECT_EQ(ReadFileBytes(ReplyFilePath()), "Stored PRJ-00A1\r\n");

    // every option goes out as the plain value, encoded: a b&c=d, and one holding CR LF
    SetString(project.Options(), Option::Comments, "a b&c=d");
    // The CR LF goes out as %0D%0A, just as '&' and '=' become %26 and %3D, so no value can split
    // a pair or start one.
    SetString(project.Options(), Option::Domain, "x\r\ny");
    project.Contribute();
    // Counting by path takes only that route's requests, so the second Contribute is shown to have
    // sent exactly one more.
    ASSERT_EQ(server.RequestCount("/plm/catalog/index.php"), 2);
    EXPECT_EQ(server.Requests().last().body,
              "UIN=PRJ-00A1&UIN=PRJ-00A1&Title=My+pics&Comments=a+b%26c%3Dd&Domain=x%0D%0Ay&IMAGE=FFD8&");
}

TEST_F(ExchangeTest, RateSendsEachMilestoneOnceInIncreasingOrder)
{
    server.SetRoute("/plm/catalog/rate.php", THttpTestResponse::Content("text/plain", "Rating recorded\r\n"));
    TProject project;
    SetString(project.Options(), Option::UIN, "PRJ-00A1");
    // Only 10, 20, 40 and 50 are sent. A repeated 10, 30 after 40, 0 and -10 send nothing, and so
    // do 15 and 60, even though each is above the last rating sent.
    const std::vector<std::pair<int, bool>> steps = {{10, true}, {10, false}, {15, false}, {60, false}, {0, false},
                                                     {-10, false}, {20, true}, {40, true}, {30, false}, {50, true}};
    int sent = 0;
    for (const auto& [rating, sends] : steps) {
        project.Rate(rating);
        if (sends) {
            ++sent;
            // LastVote follows each rating that goes out and keeps its value when a rating is
            // refused.
            EXPECT_EQ(GetInteger(project.Options(), Option::LastVote), rating);
        }
        ASSERT_EQ(server.RequestCount(), sent) << rating;
        if (sends) {
            const THttpTestRequest r = server.Requests().last();
            EXPECT_EQ(r.method, "GET");
            // A rating goes out as a GET with the UIN and the number in the query, for example
            // rate.php?UIN=PRJ-00A1&Rate=20.
            EXPECT_EQ(r.target, "/plm/catalog/rate.php?UIN=PRJ-00A1&Rate=" + QByteArray::number(rating));
            EXPECT_EQ(r.Header("User-Agent"), "Fotoloom");
        }
    }
    EXPECT_EQ(GetInteger(project.Options(), Option::LastVote), 50);
}

TEST_F(ExchangeTest, RequestsWaitWithTheEventLoopRunningAndMarkFirst)
{
    THttpTestResponse slow = THttpTestResponse::Content("text/plain", "Rating recorded\r\n");
    // Each reply is held back 400 ms, so a timer firing every 20 ms could tick about 20 times
    // during one exchange. At least 10 ticks shows the event loop kept running while the request
    // waited.
    slow.latencyMs = 400;
    server.SetRoute("/plm/catalog/rate.php", slow);
    server.SetRoute("/plm/catalog/index.php", slow);
    TProject project;
    int ticks = 0;
    int lastVoteSeen = -2;
    // Declared after the project, the timer is destroyed first, so no tick can reach a project
    // that is already gone.
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        lastVoteSeen = GetInteger(project.Options(), Option::LastVote);
        // a tick during the wait that rates again sends nothing
        project.Rate(10);
    });
    timer.start();
    project.Rate(10);
    EXPECT_GE(ticks, 10);
    // A tick sees LastVote at 10 while the first request is still pending, so the rating is marked
    // before it is sent. The same mark is what stops the ticks' own Rate(10) calls from sending.
    EXPECT_EQ(lastVoteSeen, 10);
    EXPECT_EQ(server.RequestCount("/plm/catalog/rate.php"), 1);
    // During Contribute the ticks still call Rate(10). That rating is already marked, so only the
    // index.php request goes out.
    ticks = 0;
    project.Contribute();
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(server.RequestCount("/plm/catalog/index.php"), 1);
}

TEST_F(ExchangeTest, DownloadFromReadsTheDescription)
{
    // The thumbnail's hex is sent in lower case, so the read must accept either case of hex digit.
    const QByteArray jpeg = Jpeg();
    // lines end with CR LF, LF or CR; names match whatever their case, the first line of a name wins
    const QByteArray reply = "UIN=PRJ-0BEEF\r\nTitle=A+b%26c%3Dd\ntitle=second\rURL=http%3A%2F%2Fpics.example%2Fg%2F\r\n"
                             "Category=\r\nMinWidth=640\r\nDiskName=..%2F..%2Foutside\r\nPicsFinished=77\r\n"
                             "LinksFinished=9\r\nLastPicProcessed=5\r\nLastDocProcessed=4\r\nLastInsertedLinkIndex=3\r\n"
                             "Complete=TRUE\r\nWasSaved=TRUE\r\nContributed=FALSE\r\nnot a line\r\n=empty name\r\n"
                             "IMAGE=" + QByteArray::fromStdString(HexText(jpeg)).toLower() + "\r\n";
    server.SetRoute("/plm/catalog/project.php?UIN=PRJ-0BEEF", THttpTestResponse::Content("text/plain", reply));
    TBusyLog busy;
    TProject project;
    ASSERT_TRUE(project.DownloadFrom(Address("/plm/catalog/project.php?UIN=PRJ-0BEEF")));
    // The progress runs from 0 to 100 and passes 70 and 90 before it hides.
    EXPECT_EQ(busy.events, (QStringList{"show Downloading project 0/100", "at 70", "at 90", "hide"}));
    EXPECT_EQ(server.Requests().first().Header("User-Agent"), "Fotoloom");

    const TOptionsList& o = project.Options();
    EXPECT_EQ(GetString(o, Option::UIN), "PRJ-0BEEF");
    EXPECT_EQ(GetString(o, Option::Title), "A b&c=d");
    EXPECT_EQ(GetString(o, Option::URL), "http://pics.example/g/");
    EXPECT_EQ(o.IndexOfName(Option::Category.name), -1);  // an empty value removes the option
    EXPECT_EQ(GetInteger(o, Option::MinWidth), 640);
    EXPECT_EQ(GetInteger(o, Option::MinHeight), 200);  // absent: the default stays
    // the run state of a project that starts afresh
    EXPECT_EQ(o.IndexOfName(Option::DiskName.name), -1);
    // Whatever the reply claims, the project starts afresh. Complete becomes FALSE, and the
    // counters reported as 77 and 9 go back to 0.
    EXPECT_EQ(GetText(o, Option::Complete), "FALSE");
    EXPECT_EQ(GetInteger(o, Option::PicsFinished), 0);
    EXPECT_EQ(GetInteger(o, Option::LinksFinished), 0);
    for (const char* removed : {"LastPicProcessed", "LastDocProcessed", "LastInsertedLinkIndex"})
        EXPECT_EQ(o.IndexOfName(std::string_view(removed)), -1) << removed;
    // Contributed is TRUE although the reply said FALSE, and WasSaved is FALSE although it said
    // TRUE.
    EXPECT_EQ(GetText(o, Option::Contributed), "TRUE");
    EXPECT_EQ(GetText(o, Option::WasSaved), "FALSE");
    EXPECT_EQ(project.ThumbnailStream(), jpeg);
    EXPECT_FALSE(project.GetThumbnail().isNull());
    // The download seeds the lists with the starting address: one document, and one link equal to
    // the decoded URL.
    ASSERT_EQ(project.Documents()->Count(), 1);
    EXPECT_EQ(project.Links()->Count(), 1);
    EXPECT_EQ(project.Links()->Get(0), "http://pics.example/g/");

    // the project saves into a folder of its own under Projects
    ASSERT_TRUE(project.Save());
    // Comparing absolute paths shows the save went under Projects, whatever DiskName the reply
    // gave.
    EXPECT_TRUE(QFileInfo(project.Folder()).absoluteFilePath().startsWith(QFileInfo(ProjectsFolder()).absoluteFilePath()));
    // Project.dat is joined straight onto Folder(), so Folder() must end with a separator.
    EXPECT_TRUE(QFileInfo::exists(project.Folder() + QStringLiteral("Info/project.dat")));
}

// A description is another installation's word: only the options the program
// knows are taken, each only with a value in its range; the rest keep what a new
// project has.
TEST_F(ExchangeTest, DownloadFromTakesOnlyKnownOptionsWithValuesInTheirRanges)
{
    // Each case is one option line. For example, MinWidth=100000 is kept, while 100001, -5 and
    // 640abc all fall back to 320. MaxPicSize=2147483647 falls back to 512000 while 2147482624 is
    // kept.
    const struct {
        QByteArray line;
        const char* option;
        const char* value;  // after the download; nullptr: no line of that name
    } cases[] = {
        {"LastVote=50", "LastVote", nullptr},
        {"URLKind=1", "URLKind", "1"},
        {"URLKind=7", "URLKind", "0"},
        {"URLKind=-1", "URLKind", "0"},
        {"MinWidth=100000", "MinWidth", "100000"},
        {"MinWidth=100001", "MinWidth", "320"},
        {"MinWidth=-5", "MinWidth", "320"},
        {"MinWidth=640abc", "MinWidth", "320"},
        {"MaxHeight=+700", "MaxHeight", "768"},
        {"MaxPicSize=2147482624", "MaxPicSize", "2147482624"},
        {"MaxPicSize=2147483647", "MaxPicSize", "512000"},
        {"MinPicSize=99999999999", "MinPicSize", "20480"},
        {"SkipGIF=FALSE", "SkipGIF", "FALSE"},
        {"SkipGIF=yes", "SkipGIF", "TRUE"},
        {"Title=Caf%C3%A9+noir", "Title", "Caf\xC3\xA9 noir"},
        {"Title=a%0D%0Ab", "Title", "No Title"},
        {"Title=Clear%1B%5B2J", "Title", "No Title"},
        {"Title=%E2%80%AEevil", "Title", "No Title"},
        {"Title=single%9Bbyte", "Title", "No Title"},
        {"title=lower+case", "Title", "lower case"},
        {"Comments=two%0D%0Alines%09tabbed", "Comments", "two\r\nlines\ttabbed"},
        {"Comments=bell%07", "Comments", nullptr},
        {"SearchPath=%2Fgalleries%2F", "SearchPath", "/galleries/"},
        {"Surprise=1", "Surprise", nullptr},
        {"Contributed=FALSE", "Contributed", "TRUE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // Every reply also carries a URL and an empty IMAGE line, so the download succeeds and
        // only the option under test differs.
        server.SetRoute("/d", THttpTestResponse::Content("text/plain", c.line + "\r\nURL=http%3A%2F%2Fh.example%2F\r\nIMAGE=\r\n"));
        TProject project;
        ASSERT_TRUE(project.DownloadFrom(Address("/d")));
        const TOptionsList& o = project.Options();
        std::string_view value;
        // Unchecked names allow looking up options the program does not know, such as Surprise, to
        // prove they are absent.
        const bool present = o.FindValue(TOptionName::Unchecked(c.option), &value);
        ASSERT_EQ(present, c.value != nullptr);
        if (c.value) {
            EXPECT_EQ(GetString(o, TOptionName::Unchecked(c.option)), c.value);
            // The option is stored under its own spelling, so "title=lower+case" ends up on a line
            // named Title.
            EXPECT_EQ(LineName(o.Get(o.IndexOfName(TOptionName::Unchecked(c.option)))), c.option);  // under its own name
        }
        EXPECT_EQ(GetString(o, Option::URL), "http://h.example/");
    }
}

TEST_F(ExchangeTest, DownloadFromMendsWhatAHostileDescriptionChooses)
{
    // an identifier of another form gets a fresh one; none keeps the project's own
    for (const QByteArray& uinLine : {QByteArray("UIN=..%2F..%2Fx\r\n"), QByteArray("UIN=PRJ-00A1%0D%0AURL=x\r\n"),
                                     QByteArray("UIN=PRJ-ZZ\r\n"), QByteArray(), QByteArray("UIN=PRJ-00A1\r\n")}) {
        server.SetRoute("/d", THttpTestResponse::Content("text/plain", uinLine + "URL=http%3A%2F%2Fh.example%2F\r\nIMAGE=\r\n"));
        TProject project;
        // The identifier the new project had before the download is kept, because a reply without
        // a UIN line must leave it unchanged.
        const std::string own = GetString(project.Options(), Option::UIN);
        ASSERT_TRUE(project.DownloadFrom(Address("/d"))) << uinLine.toStdString();
        const std::string uin = GetString(project.Options(), Option::UIN);
        EXPECT_TRUE(IsProjectUin(uin)) << uin;
        // Only a well-formed identifier is taken as sent. Every malformed one is replaced by
        // another one that passes IsProjectUin.
        if (uinLine == "UIN=PRJ-00A1\r\n") {
            EXPECT_EQ(uin, "PRJ-00A1");
        }
        if (uinLine.isEmpty()) {
            EXPECT_EQ(uin, own);
        }
        EXPECT_EQ(project.ThumbnailStream(), QByteArray());  // an empty IMAGE line: an empty thumbnail
        EXPECT_EQ(GetString(project.Options(), Option::URL), "http://h.example/");
    }
}

// Every way a download can fail returns false, closes the busy progress, leaves
// the project as it was and writes nothing under Projects.
TEST_F(ExchangeTest, EveryFailedDownloadReturnsFalseAndLeavesNothing)
{
    const QByteArray good = "UIN=PRJ-00A1\r\nTitle=Good\r\nURL=http%3A%2F%2Fh.example%2F\r\nIMAGE="
        + QByteArray::fromStdString(HexText(Jpeg())) + "\r\n";
    // Copies the good description and replaces every occurrence of one piece, so each such route
    // differs from a working reply in one place only.
    auto described = [&](const QByteArray& replaced, const QByteArray& with) {
        QByteArray text = good;
        return text.replace(replaced, with);
    };
    THttpTestResponse cut = THttpTestResponse::Content("text/plain", good);
    cut.shape = THttpBodyShape::CutOff;
    THttpTestResponse stalled = THttpTestResponse::Content("text/plain", good);
    stalled.shape = THttpBodyShape::StallInBody;
    // Both huge replies exceed kMaxReplyBytes by the length of the good text. One announces its
    // length and the other does not, so the limit has to hold while reading too.
    THttpTestResponse huge = THttpTestResponse::Content("text/plain", good + QByteArray(kMaxReplyBytes, 'x'));
    THttpTestResponse hugeNoLength = huge;
    hugeNoLength.shape = THttpBodyShape::NoLength;

    struct TCase {
        const char* what;
        QString address;
        // Expected true where a whole 200 answer arrived but its content was refused. Where the
        // transfer itself failed, the reply file that was planted beforehand must be gone.
        bool replyFileExpected;
    };
    std::vector<TCase> cases = {
        {"no server", QStringLiteral("http://127.0.0.1:%1/d").arg(THttpTestServer::UnusedPort()), false},
        {"a 500", Address("/500"), false},
        {"a 404", Address("/missing"), false},
        {"a cut reply", Address("/cut"), false},
        {"a reply that stops coming", Address("/stalled"), false},
        {"a reply over 1 MiB", Address("/huge"), false},
        {"a reply over 1 MiB without a length", Address("/hugeNoLength"), false},
        {"a file address", QStringLiteral("file:///etc/hostname"), false},
        {"a plm address", QStringLiteral("plm://127.0.0.1/d"), false},
        {"hexadecimal that is not", Address("/badhex"), true},
        {"a thumbnail that is not a JPEG", Address("/notjpeg"), true},
        {"a thumbnail over 64 KiB", Address("/bigthumb"), true},
        {"a starting address that is a file", Address("/fileurl"), true},
        {"a starting address that runs a script", Address("/scripturl"), true},
        {"no starting address", Address("/nourl"), true},
    };
    // the error answer carries a good description: only a whole 200 answer is read
    server.SetRoute("/500", THttpTestResponse::Status(500, good));
    server.SetRoute("/cut", cut);
    server.SetRoute("/stalled", stalled);
    server.SetRoute("/huge", huge);
    server.SetRoute("/hugeNoLength", hugeNoLength);
    server.SetRoute("/badhex", THttpTestResponse::Content("text/plain", described("IMAGE=FFD8", "IMAGE=FFDZ")));
    server.SetRoute("/notjpeg", THttpTestResponse::Content("text/plain", described("IMAGE=FFD8", "IMAGE=3C7363726970743E")));
    server.SetRoute("/bigthumb", THttpTestResponse::Content(
                                     "text/plain", good.left(good.indexOf("IMAGE="))
                                         + "IMAGE=" + QByteArray::fromStdString(HexText(Jpeg() + QByteArray(70000, '\0'))) + "\r\n"));
    server.SetRoute("/fileurl", THttpTestResponse::Content("text/plain", described("http%3A%2F%2Fh.example%2F", "file%3A%2F%2F%2Fetc%2Fpasswd")));
    server.SetRoute("/scripturl", THttpTestResponse::Content("text/plain", described("http%3A%2F%2Fh.example%2F", "javascript%3Aalert(1)")));
    // This route drops the URL line altogether, rather than giving it an empty value.
    server.SetRoute("/nourl", THttpTestResponse::Content("text/plain", described("URL=http%3A%2F%2Fh.example%2F\r\n", "")));
    // Bounds the wait, so the stalled reply fails by this timeout instead of hanging the test.
    SetRepositoryTimeout(1500);

    for (const TCase& c : cases) {
        // a reply of an earlier exchange is never taken for this one's
        ASSERT_TRUE(WriteFileBytes(ReplyFilePath(), good));
        TBusyLog busy;
        TProject project;
        // The options text and thumbnail from before the call, which a failed download must leave
        // exactly as they were.
        const std::string before = project.Options().Text();
        const QByteArray thumbnail = project.ThumbnailStream();
        EXPECT_FALSE(project.DownloadFrom(c.address)) << c.what;
        // A failure still shows the progress first and hides it last.
        EXPECT_EQ(busy.events.first(), "show Downloading project 0/100") << c.what;
        EXPECT_EQ(busy.events.last(), "hide") << c.what;
        EXPECT_FALSE(busy.IsVisible()) << c.what;
        EXPECT_EQ(project.Options().Text(), before) << c.what;
        EXPECT_EQ(project.ThumbnailStream(), thumbnail) << c.what;
        EXPECT_EQ(project.Documents()->Count(), 0) << c.what;
        EXPECT_TRUE(ProjectsFolderEmpty()) << c.what;
        EXPECT_EQ(QFileInfo::exists(ReplyFilePath()), c.replyFileExpected) << c.what;
    }
    SetRepositoryTimeout(0);
    // the good description itself reads
    server.SetRoute("/good", THttpTestResponse::Content("text/plain", good));
    TProject project;
    // The unchanged description downloads, so each failure above comes from its single change.
    EXPECT_TRUE(project.DownloadFrom(Address("/good")));
}

TEST(ExchangeWithTheRepository, ContributeRateAndDownloadOnTheRealServer)
{
    TTempHome home;
    QTemporaryDir dir;
    TRepositoryServerProcess repository;
    QString error;
    // The repository runs as a separate process on its own SQLite file in a temporary folder; a
    // failure to start reports why.
    ASSERT_TRUE(repository.Start(dir.filePath(QStringLiteral("repository.sqlite")), {}, &error)) << error.toStdString();
    SetString(Settings(), Setting::RepositoryURL, repository.BaseUrl().toStdString());

    TProject mine;
    SetString(mine.Options(), Option::Title, "Harbour lights");
    SetString(mine.Options(), Option::URL, "http://harbour.example/night/");
    SetString(mine.Options(), Option::Category, "Travels");
    SetInteger(mine.Options(), Option::PicsFinished, 23);
    mine.ThumbnailStream() = Jpeg();
    const QString uin = QString::fromStdString(GetString(mine.Options(), Option::UIN));
    mine.Contribute();
    // The real server answers a contribution with "Stored" and the project's own UIN, and that
    // answer is written to the reply file.
    EXPECT_EQ(ReadFileBytes(ReplyFilePath()), "Stored " + uin.toUtf8() + "\r\n");
    mine.Rate(10);
    EXPECT_EQ(ReadFileBytes(ReplyFilePath()), "Rating recorded\r\n");
    mine.Rate(20);

    TBusyLog busy;
    TProject fetched;
    ASSERT_TRUE(fetched.DownloadFrom(repository.BaseUrl() + QStringLiteral("project.php?UIN=") + uin));
    EXPECT_EQ(busy.events, (QStringList{"show Downloading project 0/100", "at 70", "at 90", "hide"}));
    EXPECT_EQ(GetString(fetched.Options(), Option::UIN), uin.toStdString());
    EXPECT_EQ(GetString(fetched.Options(), Option::Title), "Harbour lights");
    EXPECT_EQ(GetString(fetched.Options(), Option::Category), "Travels");
    // ratings sent after the contribution are not part of the description
    EXPECT_EQ(GetInteger(fetched.Options(), Option::LastVote), -1);
    // The thumbnail comes back byte for byte as it was contributed.
    EXPECT_EQ(fetched.ThumbnailStream(), mine.ThumbnailStream());

    // an unknown project, and a server that is gone
    TProject unknown;
    EXPECT_FALSE(unknown.DownloadFrom(repository.BaseUrl() + QStringLiteral("project.php?UIN=PRJ-0")));
    // Asking for an unknown project fails and leaves no reply file behind.
    EXPECT_FALSE(QFileInfo::exists(ReplyFilePath()));
    const QString address = repository.BaseUrl() + QStringLiteral("project.php?UIN=") + uin;
    ASSERT_TRUE(repository.Stop());
    TProject late;
    // Once the server has stopped, the download fails and the progress is closed.
    EXPECT_FALSE(late.DownloadFrom(address));
    EXPECT_FALSE(busy.IsVisible());
}

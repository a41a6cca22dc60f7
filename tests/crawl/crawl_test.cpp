/*
 * Drives whole crawls against a local HTTP test server through TCrawlFixture, then checks the
 * records, files, counters and requests each crawl leaves. Most tests set routes on the server,
 * make a project starting at "/", run Crawl, and read document records through Doc and picture
 * records through Pic. Some tests store picture records of their own and call ShowLists before
 * crawling. One test lowers the process's file size limit for a while. Another reads the process's
 * resident memory from /proc to bound the peak a crawl may reach.
 */
#include "crawl/crawl_fixture.h"

#include "crawl/fetch_worker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDiskCache>

#include <csignal>
#include <map>
#include <optional>

#include <sys/resource.h>

namespace {

// Expected end of one fetch. The first test compares result exactly, while the last test treats it
// as a prefix through rfind(result, 0) == 0. path is relative to the test server.
struct TOutcome {
    const char* path;  // as linked from the starting page
    const char* status;
    const char* result;
    // The number of tries the record holds when the crawl ends: 1 for answers taken at once, 4 for
    // answers tried again until the attempts are spent.
    int attempts;
};

// One crawl of a site holding every outcome a fetch can have: each record's
// final state, result text and attempts, the pictures saved byte for byte, the
// counters, and what the requests carried.
TEST(Crawl, EveryOutcomeOfAFetchEndsInItsStateAndResult)
{
    // The fixture owns the server, the project, the scheduler and the home folder, so each test
    // starts from an empty site and project.
    TCrawlFixture f;
    THttpTestServer& s = f.server;
    const QByteArray good = MakeJpeg(640, 480, 30000);
    // without a length the header must come in the first blocks: the test runs on every block
    const QByteArray noLength = MakeJpeg(800, 600, 25000, false);
    // Small enough to stay under 1024 bytes, as the size-bounds test asserts, so its picture
    // record reports "0 Kb".
    const QByteArray tiny = MakeJpeg(16, 16);
    // No server listens on this port, so the absolute link to it must end as "Host Unreachable"
    // rather than hang.
    const quint16 nobody = THttpTestServer::UnusedPort();
    const QByteArray unreachable = "http://127.0.0.1:" + QByteArray::number(nobody) + "/nobody.html";

    // One link per route, each leading to a different outcome. The link to /endless.html is
    // checked apart from the table because its size is only bounded, not exact.
    const char* const links[] = {"/doc.html",         "/photos/good.jpg",  "/photos/nolength.jpg", "/photos/small.jpg",
                                 "/photos/huge.jpg",  "/photos/narrow.jpg", "/photos/tiny.jpg",     "/photos/garbage.jpg",
                                 "/animated",         "/download?id=1",     "/big.html",            "/endless.html",
                                 "/empty.html",       "/missing.html",      "/secret.html",         "/flaky.html",
                                 "/cut.html",         "/toolarge.html",     "/chunked.html",        "/drip.html",
                                 "/hop1.html",        "/loop.html",         "/to-ftp.html",         "/short.html",
                                 "/nothing.html",     "/choose.html"};
    // The start page links every path and then the unreachable address, which differs from the
    // server's address by its port.
    QByteArray page = "<html><body>\n";
    for (const char* link : links)
        page += QByteArray("<a href=\"") + link + "\">x</a>\n";
    page += "<a href=\"" + unreachable + "\">away</a>\n</body></html>\n";
    s.SetRoute("/", THttpTestResponse::Html(page));
    // A relative link one level down, so /deeper/page.html is only reached through the document
    // that links it.
    s.SetRoute("/doc.html", THttpTestResponse::Html("<a href=\"deeper/page.html\">on</a>"));
    s.SetRoute("/deeper/page.html", THttpTestResponse::Html("<p>the end</p>"));
    s.SetRoute("/photos/good.jpg", THttpTestResponse::Content("image/jpeg", good));
    // Served without a Content-Length, so size and header have to be judged from the body as it
    // arrives.
    THttpTestResponse unannounced = THttpTestResponse::Content("image/jpeg", noLength);
    unannounced.shape = THttpBodyShape::NoLength;
    s.SetRoute("/photos/nolength.jpg", unannounced);
    // Cut to exactly 10000 bytes, so the size the result reports is 10000 / 1024 = 9 after
    // rounding down: "Size out of bounds (9 Kb)".
    s.SetRoute("/photos/small.jpg", THttpTestResponse::Content("image/jpeg", MakeJpeg(640, 480, 10000).left(10000)));
    // If the body is 600000 bytes, 600000 / 1024 = 585.9 rounds down to the 585 Kb the table
    // expects.
    s.SetRoute("/photos/huge.jpg", THttpTestResponse::Content("image/jpeg", MakeJpeg(640, 480, 600000)));
    // 300x200 lies below the 320x200 bound that the picture result quotes, while its byte size is
    // accepted.
    s.SetRoute("/photos/narrow.jpg", THttpTestResponse::Content("image/jpeg", MakeJpeg(300, 200, 30000)));
    // Without a length, the document succeeds as image/jpeg and only the picture record refuses
    // it, as "0 Kb".
    THttpTestResponse small = THttpTestResponse::Content("image/jpeg", tiny);
    small.shape = THttpBodyShape::NoLength;
    s.SetRoute("/photos/tiny.jpg", small);
    // 30000 bytes of 'g' labelled image/jpeg: the document passes on its content type, and the
    // picture fails with "Bad header".
    s.SetRoute("/photos/garbage.jpg", THttpTestResponse::Content("image/jpeg", QByteArray(30000, 'g')));
    s.SetRoute("/animated", THttpTestResponse::Content("image/gif", "GIF89a"));
    s.SetRoute("/download?id=1", THttpTestResponse::Content("application/octet-stream", "bytes"));
    // 300000 / 1024 = 292.97, reported as "Document too big (292 Kb)".
    s.SetRoute("/big.html", THttpTestResponse::Html(QByteArray(300000, ' ')));
    // The same body without a length is stopped while it arrives, so only the start of its result
    // text is fixed.
    THttpTestResponse endless = THttpTestResponse::Html(QByteArray(300000, ' '));
    endless.shape = THttpBodyShape::NoLength;
    s.SetRoute("/endless.html", endless);
    s.SetRoute("/empty.html", THttpTestResponse::Html(""));
    // 404 and 401 end on their first answer. 500, 204 and 300 are tried again until their attempts
    // reach 4.
    s.SetRoute("/missing.html", THttpTestResponse::Status(404, "gone"));
    s.SetRoute("/secret.html", THttpTestResponse::Status(401, "no"));
    s.SetRoute("/flaky.html", THttpTestResponse::Status(500, "later"));
    s.SetRoute("/nothing.html", THttpTestResponse::Status(204));
    s.SetRoute("/choose.html", THttpTestResponse::Status(300, "which one"));
    // CutOff and LengthTooLarge both end the body before the promised bytes arrive, and both give
    // "Connection Lost".
    THttpTestResponse cut = THttpTestResponse::Html(QByteArray(4000, 'x'));
    cut.shape = THttpBodyShape::CutOff;
    s.SetRoute("/cut.html", cut);
    THttpTestResponse tooLarge = THttpTestResponse::Html(QByteArray(4000, 'x'));
    tooLarge.shape = THttpBodyShape::LengthTooLarge;
    s.SetRoute("/toolarge.html", tooLarge);
    THttpTestResponse chunked = THttpTestResponse::Html("<a href='http://127.0.0.1/chunk-link.html'>" + QByteArray(5000, ' ') + "</a>");
    chunked.shape = THttpBodyShape::Chunked;
    chunked.chunkSize = 700;
    s.SetRoute("/chunked.html", chunked);
    // 600 spaces and a 28-byte anchor go out 100 bytes every 20 ms. The link starts at byte 600,
    // so it arrives only in the seventh drip, about 140 ms in.
    THttpTestResponse drip = THttpTestResponse::Html(QByteArray(600, ' ') + "<a href=\"dripped.html\">d</a>");
    drip.dripBytes = 100;
    drip.dripIntervalMs = 20;
    s.SetRoute("/drip.html", drip);
    s.SetRoute("/dripped.html", THttpTestResponse::Html("ok"));
    // Three hops of different kinds: 302 to an absolute path, 301 to a full URL, and 307 to
    // "landing/final.html". The last resolves against /hop3.html to /landing/final.html.
    s.SetRoute("/hop1.html", THttpTestResponse::Redirect(302, "/hop2.html"));
    s.SetRoute("/hop2.html", THttpTestResponse::Redirect(301, s.Url("/hop3.html").toUtf8()));
    s.SetRoute("/hop3.html", THttpTestResponse::Redirect(307, "landing/final.html"));
    s.SetRoute("/landing/final.html", THttpTestResponse::Html("<a href=\"next.html\">relative to the final address</a>"));
    // Links back to the final address, which must not be fetched a second time.
    s.SetRoute("/landing/next.html", THttpTestResponse::Html("<a href=\"final.html\">back</a>"));
    s.SetRoute("/loop.html", THttpTestResponse::Redirect(302, "/loop2.html"));
    s.SetRoute("/loop2.html", THttpTestResponse::Redirect(302, "/loop.html"));
    // A redirect to a scheme other than HTTP is refused and quoted in the result.
    s.SetRoute("/to-ftp.html", THttpTestResponse::Redirect(302, "ftp://127.0.0.1/file"));
    // The first anchor is 25 bytes, so the claimed length of 26 covers it and one byte more.
    // kept.html is found, and lost.html lies past the claimed end.
    THttpTestResponse shortLength = THttpTestResponse::Html("<a href=\"kept.html\">k</a><a href=\"lost.html\">l</a>");
    shortLength.shape = THttpBodyShape::LengthTooSmall;
    shortLength.claimedLength = 26;
    s.SetRoute("/short.html", shortLength);
    s.SetRoute("/kept.html", THttpTestResponse::Html("ok"));

    f.MakeProject("/");
    ASSERT_TRUE(f.Crawl(60000));

    // Every link gets a document record, including the pictures. The document result of a picture
    // is its content type or the reason it was refused before any picture record.
    const TOutcome documents[] = {
        {"/", "flsSucceed", "OK", 1},
        {"/doc.html", "flsSucceed", "OK", 1},
        {"/deeper/page.html", "flsSucceed", "OK", 1},
        {"/photos/good.jpg", "flsSucceed", "image/jpeg", 1},
        {"/photos/nolength.jpg", "flsSucceed", "image/jpeg", 1},
        {"/photos/small.jpg", "flsFailed", "Size out of bounds (9 Kb)", 1},
        {"/photos/huge.jpg", "flsFailed", "Size out of bounds (585 Kb)", 1},
        {"/photos/narrow.jpg", "flsSucceed", "image/jpeg", 1},
        {"/photos/tiny.jpg", "flsSucceed", "image/jpeg", 1},
        {"/photos/garbage.jpg", "flsSucceed", "image/jpeg", 1},
        {"/animated", "flsFailed", "Wrong content: image/gif", 1},
        {"/download?id=1", "flsFailed", "Wrong content: application/octet-stream", 1},
        {"/big.html", "flsFailed", "Document too big (292 Kb)", 1},
        {"/empty.html", "flsFailed", "Data stream is broken", 1},
        {"/missing.html", "flsFailed", "HTTP Error: 404", 1},
        {"/secret.html", "flsFailed", "HTTP Error: 401", 1},
        {"/flaky.html", "flsFailed", "HTTP Error: 500", 4},
        {"/nothing.html", "flsFailed", "HTTP Error: 204", 4},
        {"/choose.html", "flsFailed", "HTTP Error: 300", 4},
        {"/cut.html", "flsFailed", "Connection Lost", 1},
        {"/toolarge.html", "flsFailed", "Connection Lost", 1},
        {"/chunked.html", "flsSucceed", "OK", 1},
        {"/drip.html", "flsSucceed", "OK", 1},
        {"/dripped.html", "flsSucceed", "OK", 1},
        {"/hop1.html", "flsSucceed", "OK", 1},
        {"/landing/next.html", "flsSucceed", "OK", 1},
        {"/loop.html", "flsFailed", "Too many redirects", 1},
        {"/to-ftp.html", "flsFailed", "Redirect refused: ftp://127.0.0.1/file", 1},
        {"/short.html", "flsSucceed", "OK", 1},
        {"/kept.html", "flsSucceed", "OK", 1},
    };
    // Each record checked here is the document record, never the picture record, even for the .jpg
    // paths.
    for (const TOutcome& o : documents) {
        const TFileRecord r = f.Doc(o.path);
        EXPECT_EQ(r.Status, o.status) << o.path;
        EXPECT_EQ(r.ResultText, o.result) << o.path;
        EXPECT_EQ(r.Attempts, o.attempts) << o.path;
        EXPECT_FALSE(r.IsPicture) << o.path;
    }
    const TFileRecord endlessDoc = f.Doc("/endless.html");
    EXPECT_EQ(endlessDoc.Status, "flsFailed");
    // rfind with position 0 tests that the text starts with "Document too big (".
    EXPECT_EQ(endlessDoc.ResultText.rfind("Document too big (", 0), 0u) << endlessDoc.ResultText;
    EXPECT_EQ(f.Doc("/flaky.html").HTTPCode, 500);
    // The unreachable link lives on another port, so it is looked up by its full address rather
    // than through Doc.
    EXPECT_EQ(f.Find(unreachable.toStdString(), false).ResultText, "Host Unreachable");
    // the body that claimed less than it held: its cut-off link is never seen
    EXPECT_EQ(f.project->Links()->IndexOf(f.server.Url("/lost.html").toStdString()), -1);

    // Only the five documents that succeeded as image/jpeg get picture records, which the count of
    // 5 below confirms.
    const TOutcome pictures[] = {
        {"/photos/good.jpg", "flsSucceed", "OK", 1},
        {"/photos/nolength.jpg", "flsSucceed", "OK", 1},
        {"/photos/narrow.jpg", "flsFailed", "Dimensions are out of bounds ( 300x200  320x200 )", 1},
        {"/photos/tiny.jpg", "flsFailed", "Size out of bounds (0 Kb)", 1},
        {"/photos/garbage.jpg", "flsFailed", "Bad header", 1},
    };
    for (const TOutcome& o : pictures) {
        const TFileRecord r = f.Pic(o.path);
        EXPECT_EQ(r.Status, o.status) << o.path;
        EXPECT_EQ(r.ResultText, o.result) << o.path;
        EXPECT_EQ(r.Attempts, o.attempts) << o.path;
        // Document and picture records are paired by FileID.
        EXPECT_EQ(r.FileID, f.Doc(o.path).FileID) << "a picture keeps the FileID of its document";
    }
    EXPECT_EQ(f.project->Pictures()->Count(), 5);

    // saved unchanged, named by the record
    const TFileRecord goodPic = f.Pic("/photos/good.jpg");
    // substr(5) drops the five characters of "FILE-". For example, FILE-0000000000CD is saved as
    // 0000000000CD.jpg.
    EXPECT_EQ(goodPic.FileName, goodPic.FileID.substr(5) + ".jpg");
    EXPECT_EQ(ReadFileBytes(f.PictureFile(goodPic)), good);
    EXPECT_EQ(goodPic.PicWidth, 640);
    EXPECT_EQ(goodPic.PicHeight, 480);
    EXPECT_EQ(goodPic.ContentSize, good.size());
    EXPECT_EQ(ReadFileBytes(f.PictureFile(f.Pic("/photos/nolength.jpg"))), noLength);
    // Only good.jpg and nolength.jpg pass every picture check, so two .jpg files are expected and
    // nothing else.
    QStringList jpegs = QDir(f.project->Folder()).entryList({"*.jpg"}, QDir::Files);
    EXPECT_EQ(jpegs.size(), 2);
    EXPECT_EQ(QDir(f.project->Folder()).entryList(QDir::Files).size(), 2) << "no temporary file is left";

    // a redirected document: its final address is known, its links resolve against
    // it, and a link to it does not fetch it again
    const TFileRecord hop = f.Doc("/hop1.html");
    // URL holds the final address after the redirects, while Link keeps the address as it was
    // queued.
    EXPECT_EQ(hop.URL, f.server.Url("/landing/final.html").toStdString());
    EXPECT_GE(f.project->Links()->IndexOf(hop.URL), 0);
    // No document was created for the final address itself, so the link back from next.html did
    // not fetch it again.
    for (int i = 0; i < f.project->Documents()->Count(); ++i) {
        TFileRecord r;
        ASSERT_TRUE(r.FromText(f.project->Documents()->Get(i)));
        EXPECT_NE(r.Link, hop.URL) << "the final address was queued";
    }
    // next.html was found on the final page, so its Referer is the final address and not
    // /hop1.html.
    EXPECT_EQ(f.Doc("/landing/next.html").Referer, hop.URL);
    EXPECT_EQ(f.Doc("/chunked.html").Status, "flsSucceed");
    EXPECT_GE(f.project->Links()->IndexOf("http://127.0.0.1/chunk-link.html"), 0);

    // every document ends once as succeeded or failed; pictures count as succeeded or deferred
    const TOptionsList& o = f.project->Options();
    // Each document counts once as finished, whether it succeeded or failed. Only the two saved
    // pictures count in PicsFinished.
    EXPECT_EQ(GetInteger(o, Option::LinksFinished), f.project->Documents()->Count());
    EXPECT_EQ(GetInteger(o, Option::PicsFinished), 2);
    EXPECT_FALSE(f.project->Running());

    // what the requests carried
    bool sawDoc = false;
    // Every request, retries included, carries the same User-Agent and Accept and never a Cookie.
    for (const THttpTestRequest& request : f.server.Requests()) {
        EXPECT_EQ(request.Header("User-Agent"), "Mozilla 3.0 compatible");
        EXPECT_EQ(request.Header("Accept"), "text/html, */*");
        EXPECT_FALSE(request.HasHeader("Cookie"));
        if (request.Path() == "/doc.html") {
            sawDoc = true;
            EXPECT_EQ(request.Header("Referer"), f.server.Url("/").toUtf8());
        }
    }
    EXPECT_TRUE(sawDoc);

    // the project was saved at the end, as it stands
    TProject saved;
    ASSERT_TRUE(saved.Load(f.project->GetDiskName()));
    EXPECT_EQ(saved.Lists().SectionedText(), f.project->Lists().SectionedText());
}

// Stores picture records whose FileIDs try to leave the folder or are empty. Those must end as
// "Invalid file name", and only the well-formed ID may write a file.
TEST(Crawl, PicturesOfACraftedProjectAreWrittenOnlyInsideItsFolder)
{
    TCrawlFixture f;
    const QByteArray jpeg = MakeJpeg(640, 480, 30000);
    f.server.SetRoute("/p.jpg", THttpTestResponse::Content("image/jpeg", jpeg));
    f.server.SetRoute("/gif.jpg", THttpTestResponse::Content("image/gif", "GIF89a"));
    // a picture whose size was not announced may not grow beyond the project's bound
    THttpTestResponse endless = THttpTestResponse::Content("image/jpeg", MakeJpeg(640, 480, 700000, false));
    endless.shape = THttpBodyShape::NoLength;
    f.server.SetRoute("/endless.jpg", endless);
    f.server.SetRoute("/", THttpTestResponse::Html("start"));
    f.MakeProject("/");
    // One stored picture record and the result text, or result prefix, it must end with.
    struct TCase {
        const char* fileID;
        const char* link;
        const char* result;
    } cases[] = {{"FILE-../../outside", "/p.jpg", "Invalid file name"},
                 {"FILE-", "/p.jpg", "Invalid file name"},
                 {"FILE-0000000000AB", "/gif.jpg", "Wrong content: image/gif"},
                 {"FILE-00000000000E", "/endless.jpg", "Size out of bounds ("},
                 {"FILE-0000000000CD", "/p.jpg", "OK"}};
    for (const TCase& c : cases) {
        TFileRecord r;
        r.FileID = c.fileID;
        r.Link = f.server.Url(c.link).toStdString();
        r.IsPicture = true;
        // Stored directly as pictures, so they are fetched without any document record leading to
        // them.
        f.project->StoreRecord(r);
    }
    f.ShowLists();
    ASSERT_TRUE(f.Crawl());
    for (const TCase& c : cases) {
        TFileRecord r;
        ASSERT_TRUE(r.FromText(GetString(*f.project->Pictures(), std::string_view(c.fileID))));
        // substr(20) skips the 20 characters of "Size out of bounds (", and stoi stops at the
        // space before "Kb". For example, "Size out of bounds (501 Kb)" gives 501.
        if (r.ResultText.rfind("Size out of bounds (", 0) == 0) {
            // stopped within the 4 KiB block that passed 500 Kb
            const int kb = std::stoi(r.ResultText.substr(20));
            EXPECT_GE(kb, 500);
            EXPECT_LE(kb, 504);
            EXPECT_EQ(std::string(c.result), "Size out of bounds (");
        } else {
            EXPECT_EQ(r.ResultText, c.result) << c.fileID;
        }
    }
    // Only the record with a valid ID left a file. The two checks below make sure that neither
    // "../outside" nor "outside" was written next to the projects folder.
    EXPECT_EQ(QDir(f.project->Folder()).entryList(QDir::Files), QStringList({"0000000000CD.jpg"}));
    EXPECT_FALSE(QFileInfo::exists(ProjectsFolder() + "../outside.jpg"));
    EXPECT_FALSE(QFileInfo::exists(ProjectsFolder() + "outside.jpg"));
}

// Files of this process may grow to at most limit bytes while it lives: a write
// beyond it fails as a full disk does, with the system's reason.
class TFileSizeLimit final {
public:
    // Saves the current limit first, then ignores SIGXFSZ before lowering the limit. A write past
    // the limit then fails with EFBIG ("File too large") instead of ending the process. Only the
    // soft limit changes, and the hard limit stays as it was.
    explicit TFileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = m_old;
        lower.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    // Restores the limit before the handler, so SIGXFSZ stays ignored until no write can exceed
    // the limit any more.
    ~TFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // Copying is deleted because each copy would restore the saved state again when destroyed.
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    // The limit in force before construction, restored by the destructor.
    rlimit m_old{};
    // The SIGXFSZ disposition that std::signal returned, put back by the destructor.
    void (*m_oldHandler)(int) = nullptr;
};

// One way to make a picture unwritable. name becomes the instance's test name, and reason is the
// system's error text expected in the result.
struct TWriteFault {
    const char* name;
    bool folderInPlace;  // something that is not a file stands under the picture's name
    const char* reason;
};

// Runs the same body once per TWriteFault given to INSTANTIATE_TEST_SUITE_P below.
class PictureWriteFaults : public ::testing::TestWithParam<TWriteFault> {};

// A picture that cannot be written is kept for the next crawl with the system's
// reason, leaves no file behind, stops the crawl at once and is told with its file;
// the next crawl, once it can write, fetches it.
TEST_P(PictureWriteFaults, DeferThePictureStopTheCrawlAndResumeLater)
{
    const TWriteFault fault = GetParam();
    TCrawlFixture f;
    QByteArray page = "<html>";
    // Six pictures linked from the start page, which the failed crawl must never request.
    for (int i = 0; i < 6; ++i)
        page += "<a href=\"p" + QByteArray::number(i) + ".jpg\">p</a>";
    f.server.SetRoute("/", THttpTestResponse::Html(page));
    f.server.SetRoute("/q.jpg", THttpTestResponse::Content("image/jpeg", MakeJpeg(640, 480, 30000)));
    for (int i = 0; i < 6; ++i)
        f.server.SetRoute("/p" + QByteArray::number(i) + ".jpg", THttpTestResponse::Content("image/jpeg", MakeJpeg(640, 480, 30000)));
    f.MakeProject("/");
    TFileRecord r;
    // Stored before crawling, so q.jpg is the picture fetched first and the write of its file is
    // the one that fails.
    r.FileID = "FILE-0000000000EE";
    r.Link = f.server.Url("/q.jpg").toStdString();
    r.IsPicture = true;
    f.project->StoreRecord(r);
    // Saved before the crawl, so the loaded copy below reflects what the crawl itself wrote.
    ASSERT_TRUE(f.project->Save());
    f.ShowLists();
    // Folder plus the FileID without "FILE-", the same naming the first test checks.
    const QString path = f.project->Folder() + "0000000000EE.jpg";
    if (fault.folderInPlace) {
        // A directory under the picture's name makes opening the file fail with "Is a directory".
        ASSERT_TRUE(QDir().mkpath(path));
    }
    QStringList told;
    // Collects every WriteFailed message, so the test can check the failure was told exactly once.
    QObject::connect(&f.scheduler, &TCrawlScheduler::WriteFailed, [&](const QString& e) { told << e; });
    {
        // The limit lives only inside this block. 20000 bytes stop the 30 KB picture but let the
        // small project file be saved, and the next crawl runs without the limit.
        std::optional<TFileSizeLimit> limit;
        if (!fault.folderInPlace)
            limit.emplace(20000);  // the pictures are 30 KB, the project file a few hundred bytes
        ASSERT_TRUE(f.Crawl());
    }
    TFileRecord after;
    ASSERT_TRUE(after.FromText(GetString(*f.project->Pictures(), TOptionName::Unchecked("FILE-0000000000EE"))));
    EXPECT_EQ(after.Status, "flsDeferred");
    EXPECT_EQ(after.ResultText, std::string("Cannot write: ") + fault.reason);
    // Deferred pictures do not spend an attempt, so the next crawl starts them afresh.
    EXPECT_EQ(after.Attempts, 0);
    const QString message = QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLatin1(fault.reason));
    EXPECT_EQ(told, QStringList{message});
    EXPECT_EQ(f.scheduler.WriteError(), message);
    // the crawl stopped at the failure: the pictures behind it wait, and no half-written file stays
    EXPECT_EQ(f.server.RequestCount("/q.jpg"), 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(f.server.RequestCount("/p" + QByteArray::number(i) + ".jpg"), 0) << i;
    EXPECT_TRUE(QDir(f.project->Folder()).entryList({"*.part"}, QDir::Files).isEmpty());
    // what was kept is on the disk as well
    TProject saved;
    ASSERT_TRUE(saved.Load(f.project->GetDiskName()));
    TFileRecord savedRecord;
    ASSERT_TRUE(savedRecord.FromText(GetString(*saved.Pictures(), TOptionName::Unchecked("FILE-0000000000EE"))));
    EXPECT_EQ(savedRecord.Status, "flsDeferred");

    // room again: the next crawl fetches what waited, and ends with every picture
    if (fault.folderInPlace) {
        ASSERT_TRUE(QDir().rmdir(path));
    }
    ASSERT_TRUE(f.Crawl());
    EXPECT_TRUE(f.scheduler.WriteError().isEmpty());
    ASSERT_TRUE(after.FromText(GetString(*f.project->Pictures(), TOptionName::Unchecked("FILE-0000000000EE"))));
    EXPECT_EQ(after.Status, "flsSucceed");
    EXPECT_EQ(after.ResultText, "OK");
    EXPECT_EQ(ReadFileBytes(path), MakeJpeg(640, 480, 30000));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(f.Pic("/p" + QByteArray::number(i) + ".jpg").Status, "flsSucceed") << i;
    // q.jpg and the six p pictures make seven.
    EXPECT_EQ(QDir(f.project->Folder()).entryList({"*.jpg"}, QDir::Files).size(), 7);
}

// The lambda gives each instance its name from the name field, so the two runs show as
// FolderInItsPlace and FileSizeLimit.
INSTANTIATE_TEST_SUITE_P(Crawl, PictureWriteFaults,
                         ::testing::Values(TWriteFault{"FolderInItsPlace", true, "Is a directory"},
                                           TWriteFault{"FileSizeLimit", false, "File too large"}),
                         [](const ::testing::TestParamInfo<TWriteFault>& info) { return std::string(info.param.name); });

TEST(Crawl, AdultWordsOnTheFirstPagesSetTheCategory)
{
    // 0 leaves the start page among the first twenty documents, while 20 puts it past them. Each
    // pass uses a new fixture with the same words.
    for (const int linksFinished : {0, 20}) {
        TCrawlFixture f;
        SetAdultWords({"naughty"});
        f.server.SetRoute("/", THttpTestResponse::Html("<p>a naughty page</p>"));
        f.MakeProject("/");
        SetInteger(f.project->Options(), Option::LinksFinished, linksFinished);
        ASSERT_TRUE(f.Crawl());
        // only the first twenty documents may classify the project
        EXPECT_EQ(GetString(f.project->Options(), Option::Category), linksFinished < 20 ? "Erotic" : "Other");
    }
}

// The four slots share one HTTP cache. It may answer for a page, here on the
// crawl of a second project of the same site, but keeps no picture: the project
// keeps those itself.
TEST(Crawl, TheSlotsShareOneCacheThatKeepsPagesButNoPictures)
{
    TCrawlFixture f;
    const QString cacheFolder = f.home.Path() + "cache/";
    // The cache folder is set before any crawl, so every slot of both crawls below uses it.
    f.scheduler.SetCacheFolder(cacheFolder);
    // max-age=3600 makes all three answers cacheable, so whatever is missing from the cache was
    // refused by the crawler, not by the headers.
    f.server.SetRoute("/", THttpTestResponse::Html("<a href=\"p.jpg\">p</a><a href=\"big.html\">b</a>")
                               .AddHeader("Cache-Control", "max-age=3600"));
    f.server.SetRoute("/p.jpg", THttpTestResponse::Content("image/jpeg", MakeJpeg(640, 480, 30000))
                                    .AddHeader("Cache-Control", "max-age=3600"));
    // a page cut off as too big while it arrives leaves nothing in the cache
    THttpTestResponse big = THttpTestResponse::Html(QByteArray(300000, ' ')).AddHeader("Cache-Control", "max-age=3600");
    big.shape = THttpBodyShape::NoLength;
    f.server.SetRoute("/big.html", big);
    f.MakeProject("/");
    ASSERT_TRUE(f.Crawl());
    EXPECT_EQ(f.Pic("/p.jpg").ResultText, "OK");
    EXPECT_EQ(f.Doc("/big.html").ResultText.rfind("Document too big", 0), 0u);
    EXPECT_EQ(f.server.RequestCount("/"), 1);
    {
        // A second QNetworkDiskCache on the same folder reads what the crawl left there. An
        // invalid metaData means there is no entry for that URL.
        QNetworkDiskCache cache;
        cache.setCacheDirectory(cacheFolder);
        EXPECT_TRUE(cache.metaData(QUrl(f.server.Url("/"))).isValid()) << "the page is in the one cache";
        EXPECT_FALSE(cache.metaData(QUrl(f.server.Url("/p.jpg"))).isValid()) << "no picture body is kept";
        EXPECT_FALSE(cache.metaData(QUrl(f.server.Url("/big.html"))).isValid());
        // The "prepared" folder must hold no files once the crawl is over.
        EXPECT_TRUE(QDir(cacheFolder + "prepared").entryList(QDir::Files).isEmpty()) << "no entry is left half written";
    }

    // A second project on the same site and domain. After Adopt, the next Crawl runs it with the
    // same scheduler and cache.
    auto second = std::make_unique<TProject>();
    SetString(second->Options(), Option::Title, "Second");
    SetString(second->Options(), Option::URL, f.server.Url("/").toStdString());
    SetString(second->Options(), Option::Domain, "127.0.0.1");
    second->AddEntryPoint();
    ASSERT_TRUE(second->Save());
    f.Adopt(std::move(second));
    // Counted before the second crawl, so the check below shows the picture was fetched again and
    // not taken from the cache.
    const int pictureRequests = f.server.RequestCount("/p.jpg");
    ASSERT_TRUE(f.Crawl());
    EXPECT_EQ(f.Doc("/").Status, "flsSucceed");
    EXPECT_EQ(f.Pic("/p.jpg").ResultText, "OK");
    EXPECT_EQ(f.server.RequestCount("/"), 1) << "the cache answered for the page";
    EXPECT_GT(f.server.RequestCount("/p.jpg"), pictureRequests) << "the picture came from the site";
}

// Resident memory of this process in bytes as /proc/self/status gives it ("VmRSS",
// "VmHWM"); -1 when it cannot be read.
qint64 StatusBytes(const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').front().toLongLong() * 1024;
    return -1;
}

// Sets the peak ("VmHWM") back to the memory resident now.
bool ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Error answers end at their status, whatever body follows it: a body of 100 MB
// or one without end costs neither memory nor the time of the slot.
TEST(Crawl, AnErrorAnswerEndsAtItsStatusWhateverItsBody)
{
    TCrawlFixture f;
    // With MaxAttempts at 1, each 500 answer ends with 2 attempts, as the checks below expect.
    SetInteger(Settings(), Setting::MaxAttempts, 1);
    // 100 repeats of 1 MiB make a 100 MiB body. The endless body repeats 64 KiB without end, and
    // missing.html serves the same body with status 404.
    THttpTestResponse huge = THttpTestResponse::Status(500, QByteArray(1 << 20, 'e'));
    huge.repeat = 100;
    THttpTestResponse endless = THttpTestResponse::Status(500, QByteArray(1 << 16, 'n'));
    endless.shape = THttpBodyShape::Endless;
    THttpTestResponse missing = endless;
    missing.status = 404;
    f.server.SetRoute("/huge1.html", huge);
    f.server.SetRoute("/huge2.html", huge);
    f.server.SetRoute("/endless.html", endless);
    f.server.SetRoute("/missing.html", missing);
    f.server.SetRoute("/", THttpTestResponse::Html("<a href=\"huge1.html\">1</a><a href=\"huge2.html\">2</a>"
                                                   "<a href=\"endless.html\">3</a><a href=\"missing.html\">4</a>"));
    f.MakeProject("/");
    // Resident memory before the crawl, with the peak set back to it. VmHWM afterwards therefore
    // shows the highest point reached during the crawl.
    const qint64 before = StatusBytes("VmRSS");
    ASSERT_GT(before, 0);
    ASSERT_TRUE(ResetPeakMemory());
    ASSERT_TRUE(f.Crawl());
    // a transfer left running would go on meanwhile
    const qint64 bytesAtEnd = f.server.BodyBytesWritten();
    // The predicate never holds, so this simply waits one second. Any transfer still running would
    // add body bytes during that wait.
    TCrawlFixture::WaitUntil([] { return false; }, 1000);
    EXPECT_EQ(f.server.BodyBytesWritten(), bytesAtEnd);
    const qint64 peak = StatusBytes("VmHWM");
    // 40 << 20 is 40 MiB, less than half of one huge answer, so no body was held in memory whole.
    EXPECT_LT(peak - before, 40 << 20) << "peak " << (peak >> 20) << " MiB, " << (before >> 20) << " MiB before";
    for (const char* path : {"/huge1.html", "/huge2.html", "/endless.html"}) {
        EXPECT_EQ(f.Doc(path).ResultText, "HTTP Error: 500") << path;
        EXPECT_EQ(f.Doc(path).Attempts, 2) << path;
    }
    // Two answers of 100 MiB each were started. Fewer than 100 << 20 bytes written shows that
    // neither was read to its end.
    EXPECT_LT(f.server.BodyBytesWritten("/huge1.html"), 100 << 20) << "two answers, neither read whole";
    EXPECT_EQ(f.Doc("/missing.html").ResultText, "HTTP Error: 404");
    EXPECT_EQ(f.Doc("/missing.html").Status, "flsFailed");
}

// Error answers that drip their bodies slowly hold no connection, so that the
// healthy pages of the same host are fetched beside them.
TEST(Crawl, DrippingErrorAnswersLeaveTheHostToTheHealthyPages)
{
    TCrawlFixture f;
    // At 64 bytes every 100 ms, a 1 MiB error body would take 1048576 / 640 ≈ 1638 s. The 2000 ms
    // time-out and the status must end each attempt long before that.
    SetInteger(Settings(), Setting::MaxTimeOut, 2000);
    THttpTestResponse drip = THttpTestResponse::Status(500, QByteArray(1 << 20, 'd'));
    drip.dripBytes = 64;
    drip.dripIntervalMs = 100;
    QByteArray page;
    for (int i = 1; i <= 12; ++i) {
        f.server.SetRoute("/error" + QByteArray::number(i) + ".html", drip);
        page += "<a href=\"error" + QByteArray::number(i) + ".html\">e</a>";
    }
    for (int i = 1; i <= 8; ++i) {
        f.server.SetRoute("/page" + QByteArray::number(i) + ".html", THttpTestResponse::Html("fine"));
        page += "<a href=\"page" + QByteArray::number(i) + ".html\">p</a>";
    }
    f.server.SetRoute("/", THttpTestResponse::Html(page));
    f.MakeProject("/");
    // The larger bound allows twelve error pages with four attempts each.
    ASSERT_TRUE(f.Crawl(120000));
    for (int i = 1; i <= 12; ++i) {
        const TFileRecord r = f.Doc("/error" + QByteArray::number(i) + ".html");
        EXPECT_EQ(r.ResultText, "HTTP Error: 500") << i;
        EXPECT_EQ(r.Status, "flsFailed") << i;
        EXPECT_EQ(r.Attempts, 4) << i;
    }
    // All eight healthy pages succeed on their first try, so the dripping answers held none of the
    // host's connections.
    for (int i = 1; i <= 8; ++i) {
        const TFileRecord r = f.Doc("/page" + QByteArray::number(i) + ".html");
        EXPECT_EQ(r.Status, "flsSucceed") << i << ": " << r.ResultText;
        EXPECT_EQ(r.Attempts, 1) << i;
    }
}

// A picture whose header lies beyond its first block is tried again on its own
// fetch only: the next picture of the slot starts without that retry.
TEST(Crawl, EveryPictureFetchStartsWithoutAHeaderRetry)
{
    const QByteArray plain = MakeJpeg(640, 480);
    for (const bool lengths : {false, true}) {
        TCrawlFixture f;
        f.server.SetRoute("/", THttpTestResponse::Html("start"));
        f.MakeProject("/");
        // 1000 bytes is low enough that the size bound never refuses these pictures, so only the
        // header and dimensions decide.
        SetInteger(f.project->Options(), Option::MinPicSize, 1000);
        std::vector<QByteArray> paths;
        std::vector<QByteArray> bodies;
        // the first picture's frame header lies after 6 KB of metadata
        const int pictures = lengths ? 5 : 8;
        for (int i = 0; i < pictures; ++i) {
            const bool late = !lengths || i == 0;
            // with lengths, the pictures after the first are too narrow and 300 KB long
            QByteArray body = late ? MakeJpeg(640, 480, plain.size() + 6144 + i) : MakeJpeg(200, 150, 300000, false);
            THttpTestResponse response = THttpTestResponse::Content("image/jpeg", body);
            if (!lengths)
                response.shape = THttpBodyShape::NoLength;
            if (!late)
                response.throttleBytesPerSecond = 1000000;
            paths.push_back("/p" + QByteArray::number(i) + ".jpg");
            bodies.push_back(body);
            f.server.SetRoute(paths.back(), response);
            // Stored with no FileID and marked as a picture, so the picture is fetched without a
            // document record.
            TFileRecord r;
            r.Link = f.server.Url(paths.back()).toStdString();
            r.IsPicture = true;
            f.project->StoreRecord(r);
        }
        f.ShowLists();
        ASSERT_TRUE(f.Crawl());
        for (int i = 0; i < pictures; ++i) {
            const TFileRecord r = f.Pic(paths[static_cast<std::size_t>(i)]);
            if (!lengths || i == 0) {
                EXPECT_EQ(r.ResultText, "OK") << i;
                EXPECT_EQ(r.PicWidth, 640) << i;
                EXPECT_EQ(ReadFileBytes(f.PictureFile(r)), bodies[static_cast<std::size_t>(i)]) << i;
            } else {
                EXPECT_EQ(r.ResultText, "Dimensions are out of bounds ( 200x150  320x200 )") << i;
                // cut after its first blocks, not read whole
                EXPECT_LT(f.server.BodyBytesWritten(paths[static_cast<std::size_t>(i)]), 100000) << i;
            }
        }
    }
}

struct TSizeCase {
    const char* name;
    // The 4 Kb picture is 4900 bytes, and 4900 / 1024 = 4 is asserted below.
    bool tiny;       // a picture of less than 1024 bytes, instead of one of 4 Kb
    bool length;     // the picture comes with a Content-Length
    // In bytes: 20480 refuses the 4900-byte picture, while 4096 and 100 let it through.
    int minPicSize;  // the project's bound
    // Expected result of the document record: a refusal from the headers, or the content type when
    // the picture goes on to its own record.
    const char* document;
    const char* picture;  // empty: no picture record
};

// The size bounds hold for a picture whether or not its length was announced:
// refused from its headers when it was, from its whole body when it was not.
TEST(Crawl, PictureSizeBoundsHoldWithOrWithoutALength)
{
    const QByteArray jpeg = MakeJpeg(400, 300, 4900, false);
    ASSERT_EQ(jpeg.size() / 1024, 4);
    const QByteArray tiny = MakeJpeg(16, 16);
    ASSERT_LT(tiny.size(), 1024);
    const TSizeCase cases[] = {
        {"announced", false, true, 20480, "Size out of bounds (4 Kb)", ""},
        {"unannounced", false, false, 20480, "image/jpeg", "Size out of bounds (4 Kb)"},
        {"announced within", false, true, 4096, "image/jpeg", "OK"},
        {"unannounced within", false, false, 4096, "image/jpeg", "OK"},
        {"tiny unannounced", true, false, 20480, "image/jpeg", "Size out of bounds (0 Kb)"},
        {"tiny unannounced within", true, false, 100, "image/jpeg", "OK"},
    };
    // Each case runs once with SetEager(false) and once with SetEager(true), and both must give
    // the same results.
    for (const bool eager : {false, true}) {
        for (const TSizeCase& c : cases) {
            const std::string name = std::string(c.name) + (eager ? ", eager" : ", paced");
            TCrawlFixture f;
            f.scheduler.SetEager(eager);
            THttpTestResponse picture = THttpTestResponse::Content("image/jpeg", c.tiny ? tiny : jpeg);
            if (!c.length)
                picture.shape = THttpBodyShape::NoLength;
            f.server.SetRoute("/p.jpg", picture);
            f.server.SetRoute("/", THttpTestResponse::Html("<a href=\"p.jpg\">p</a>"));
            f.MakeProject("/");
            SetInteger(f.project->Options(), Option::MinPicSize, c.minPicSize);
            ASSERT_TRUE(f.Crawl()) << name;
            // With a length, the size is refused from the headers at the document, and no picture
            // record exists. Without one, the document passes and the picture record refuses the
            // whole body.
            EXPECT_EQ(f.Doc("/p.jpg").ResultText, c.document) << name;
            if (*c.picture == 0) {
                EXPECT_EQ(f.project->Pictures()->Count(), 0) << name;
                continue;
            }
            const TFileRecord p = f.Pic("/p.jpg");
            EXPECT_EQ(p.ResultText, c.picture) << name;
            EXPECT_EQ(p.Status, std::string(c.picture) == "OK" ? "flsSucceed" : "flsFailed") << name;
            EXPECT_EQ(QDir(f.project->Folder()).entryList({"*.jpg"}, QDir::Files).size(),
                      std::string(c.picture) == "OK" ? 1 : 0)
                << name;
            // Only a picture that was saved counts as finished.
            EXPECT_EQ(GetInteger(f.project->Options(), Option::PicsFinished), std::string(c.picture) == "OK" ? 1 : 0) << name;
            // below 1024 bytes no dimension test runs
            EXPECT_EQ(p.PicWidth, c.tiny ? 0 : 400) << name;
        }
    }
}


// Answers that would hold a slot until the crawl's time-out end within their own
// bounds, with a result that says why; the site's other pages are fetched beside them.
TEST(Crawl, AnswersThatNeverEndFreeTheirSlotWithAClearResult)
{
    TCrawlFixture f;
    THttpTestServer& s = f.server;
    const char* const links[] = {"/silent.html", "/trickle.html", "/bigheader.html", "/to-file.html", "/a.html", "/b.html"};
    QByteArray page;
    for (const char* link : links)
        page += QByteArray("<a href=\"") + link + "\">x</a>\n";
    s.SetRoute("/", THttpTestResponse::Html(page));
    THttpTestResponse silent = THttpTestResponse::Html("x");
    silent.shape = THttpBodyShape::StallBeforeHeaders;
    s.SetRoute("/silent.html", silent);
    THttpTestResponse trickle;
    trickle.shape = THttpBodyShape::Raw;
    // Written to the socket as it stands: a chunked header followed by "1\r\nt\r\n" repeated. Each
    // repeat is a one-byte chunk, and no final zero-size chunk ever comes.
    trickle.body = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
    trickle.rawRepeat = "1\r\nt\r\n";
    // 6 bytes every 20 ms gives 15 drips × 6 = 90 bytes in a 300 ms window, far below the 1024
    // that minWindowBytes asks for.
    trickle.dripBytes = 6;
    trickle.dripIntervalMs = 20;
    s.SetRoute("/trickle.html", trickle);
    // A 200000-byte header line, refused as "Header too large" on the first attempt without any
    // retry.
    s.SetRoute("/bigheader.html", THttpTestResponse::Html("x").AddHeader("X-Pad", QByteArray(200000, 'p')));
    s.SetRoute("/to-file.html", THttpTestResponse::Redirect(302, "file:///etc/passwd"));
    s.SetRoute("/a.html", THttpTestResponse::Html("a"));
    s.SetRoute("/b.html", THttpTestResponse::Html("b"));
    // answerMs bounds the wait for the status line, which gives the "0.8 s" in the result.
    // windowMs and minWindowBytes set the least rate a body may arrive at.
    THttpClient::TLimits limits;
    limits.answerMs = 800;
    limits.windowMs = 300;
    limits.minWindowBytes = 1024;
    f.scheduler.SetHttpLimits(limits);
    f.MakeProject("/");
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(f.Crawl(30000));
    const TOutcome outcomes[] = {
        // tried as a time-out is, until the attempts are spent (MaxAttempts 3)
        {"/silent.html", "flsFailed", "No answer in 0.8 s", 4},
        {"/trickle.html", "flsFailed", "Too slow: ", 4},
        {"/bigheader.html", "flsFailed", "Header too large", 1},
        {"/to-file.html", "flsFailed", "Redirect refused: file:///etc/passwd", 1},
        {"/a.html", "flsSucceed", "OK", 1},
        {"/b.html", "flsSucceed", "OK", 1},
    };
    for (const TOutcome& o : outcomes) {
        const TFileRecord r = f.Doc(o.path);
        EXPECT_EQ(r.Status, o.status) << o.path;
        EXPECT_EQ(r.ResultText.rfind(o.result, 0), 0u) << o.path << ": " << r.ResultText;
        EXPECT_EQ(r.Attempts, o.attempts) << o.path;
    }
    // four attempts of the slowest, each within its bounds and a tick
    EXPECT_LT(clock.elapsed(), 4 * (800 + 300 + 500) + 2000);
}

} // namespace

// A gallery as sites serve them now, harvested by the crawl command from start to end.
#include "description/project_options.h"
#include "project/file_record.h"
#include "project/project.h"
#include "settings/app_settings.h"

#include "support/http_test_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A photograph of its own for each seed, so that no picture is a copy of another.
QByteArray Photo(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * seed + y * 3) % 256, (x * y / (seed + 1)) % 256, (x * 5 + y * seed * 7) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    return bytes;
}

struct TSaved {
    std::string domain;
    std::map<std::string, TFileRecord> records;  // by Link
};

// The project as the crawl left it on the disk (read in this process's own home).
TSaved ReadSaved(const QString& home, const std::string& project)
{
    TSaved saved;
    TTempHome::StartIn(home);
    TProject p;
    EXPECT_TRUE(p.Load(project));
    saved.domain = GetString(p.Options(), Option::Domain);
    for (TOptionsList* list : {p.Documents(), p.Pictures()})
        for (int i = 0; i < list->Count(); ++i) {
            TFileRecord r;
            if (r.FromText(list->Get(i)))
                saved.records[r.Link + (r.IsPicture ? " picture" : "")] = r;
        }
    AppShutdown();
    return saved;
}

// The start redirects from http to an https site of the tests' own CA; the gallery
// names its pictures only in srcset, data-src and script data with escaped slashes;
// robots.txt refuses a folder; one picture is answered 429 "Retry-After: 2" once.
// The crawl keeps exactly the pictures a visitor would see, byte for byte.
TEST(HttpsGallery, TheCrawlKeepsExactlyThePicturesAVisitorSees)
{
    THttpTestServer start;
    THttpTestServer site(false);
    site.UseTls(THttpTestServer::TlsFile("server.pem"));
    ASSERT_TRUE(site.Start());
    // the landing site under another host name than the start's
    const QByteArray origin = "https://localhost:" + QByteArray::number(site.Port());
    QByteArray escaped = origin;
    escaped.replace("/", "\\/");

    const std::map<QByteArray, QByteArray> photos = {
        {"/photos/a-480.jpg", Photo(480, 360, 1)}, {"/photos/a-1024.jpg", Photo(1024, 768, 2)},
        {"/photos/b.jpg", Photo(800, 600, 3)},     {"/photos/c.jpg", Photo(640, 480, 4)},
        {"/photos/busy.jpg", Photo(700, 500, 5)},
    };
    for (const auto& [path, bytes] : photos)
        if (path != "/photos/busy.jpg")
            site.SetRoute(path, THttpTestResponse::Content("image/jpeg", bytes));
    site.SetRoute("/photos/busy.jpg", THttpTestResponse::Status(429, "slow down").AddHeader("Retry-After", "2"));
    site.SetRoute("/private/d.jpg", THttpTestResponse::Content("image/jpeg", Photo(600, 400, 6)));
    site.SetRoute("/private/album.html", THttpTestResponse::Html("<a href=\"/photos/leak.jpg\">leak</a>"));
    site.SetRoute("/photos/leak.jpg", THttpTestResponse::Content("image/jpeg", Photo(600, 400, 7)));
    site.SetRoute("/robots.txt", THttpTestResponse::Content("text/plain", "User-agent: *\nDisallow: /private/\n"));
    site.SetRoute("/gallery/", THttpTestResponse::Html(
        "<html><body><h1>Summer</h1>\n"
        "<img srcset=\"/photos/a-480.jpg 480w, /photos/a-1024.jpg 1024w\" sizes=\"50vw\" alt=\"a\">\n"
        "<img class=\"lazy\" data-src=\"" + origin + "/photos/b.jpg\" alt=\"b\">\n"
        "<picture><source srcset=\"/photos/busy.jpg 2x\"></picture>\n"
        "<a href=\"/private/album.html\">more</a>\n"
        "<script>window.gallery = {\"items\":[{\"full\":\"" + escaped + "\\/photos\\/c.jpg\"},"
        "{\"full\":\"" + escaped + "\\/private\\/d.jpg\"}]};</script>\n"
        "</body></html>"));
    start.SetRoute("/", THttpTestResponse::Redirect(301, origin + "/gallery/"));

    QTemporaryDir home;
    QProcess crawl;
    crawl.start(QStringLiteral(FOTOLOOM_BIN_DIR) + "fotoloom",
                {"--home", home.path(), "crawl", start.Url("/"), "--title", "Summer", "--min-size", "1", "--ca-file",
                 THttpTestServer::TlsFile("ca.pem")});
    // the first answer was 429: the next one serves the picture
    ASSERT_TRUE(site.WaitForRequests("/photos/busy.jpg", 1, 60000));
    site.SetRoute("/photos/busy.jpg", THttpTestResponse::Content("image/jpeg", photos.at("/photos/busy.jpg")));
    ASSERT_TRUE(crawl.waitForFinished(120000));
    ASSERT_EQ(crawl.exitCode(), 0) << crawl.readAllStandardError().toStdString();

    // the pictures on the disk are the site's, each once, and nothing else
    const QString folder = home.path() + "/Projects/Summer/";
    std::multiset<QByteArray> kept;
    for (const QString& name : QDir(folder).entryList({"*.jpg"}, QDir::Files))
        kept.insert(ReadFileBytes(folder + name));
    std::multiset<QByteArray> served;
    for (const auto& [path, bytes] : photos)
        served.insert(bytes);
    EXPECT_TRUE(kept == served) << kept.size() << " pictures kept, " << served.size() << " expected";

    const TSaved saved = ReadSaved(home.path(), "Summer");
    EXPECT_EQ(saved.domain, "127.0.0.1 localhost");
    const auto record = [&](const QByteArray& path, bool picture) {
        const std::string key = (origin + path).toStdString() + (picture ? " picture" : "");
        const auto it = saved.records.find(key);
        EXPECT_NE(it, saved.records.end()) << "no record of " << key;
        return it == saved.records.end() ? TFileRecord() : it->second;
    };
    for (const auto& [path, bytes] : photos) {
        const TFileRecord r = record(path, true);
        EXPECT_EQ(r.Status + " " + r.ResultText, "flsSucceed OK") << path.toStdString();
        EXPECT_EQ(ReadFileBytes(folder + QString::fromStdString(r.FileName)), bytes) << path.toStdString();
    }
    // every address the page names is first fetched as a document: the 429 came to that fetch
    const TFileRecord busyDocument = record("/photos/busy.jpg", false);
    EXPECT_EQ(busyDocument.Status, "flsSucceed");
    EXPECT_EQ(busyDocument.Attempts, 2);
    for (const TFileRecord& r : {record("/private/d.jpg", false), record("/private/album.html", false)})
        EXPECT_EQ(r.Status + " " + r.ResultText, "flsFailed Refused by robots.txt") << r.Link;
    const auto entry = saved.records.find(start.Url("/").toStdString());
    ASSERT_NE(entry, saved.records.end());
    EXPECT_EQ(entry->second.Status, "flsSucceed");
    EXPECT_EQ(entry->second.URL, (origin + "/gallery/").toStdString());

    // the refused folder was never asked for, the site's rules were read once and first
    const QList<THttpTestRequest> requests = site.Requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.first().Path(), "/robots.txt");
    EXPECT_EQ(site.RequestCount("/robots.txt"), 1);
    std::vector<qint64> busy;
    for (const THttpTestRequest& request : requests) {
        EXPECT_FALSE(request.Path().startsWith("/private/")) << request.target.toStdString();
        EXPECT_NE(request.Path(), "/photos/leak.jpg");
        if (request.Path() == "/photos/busy.jpg")
            busy.push_back(request.arrivedMs);
    }
    ASSERT_GE(busy.size(), 2u);
    EXPECT_GE(busy[1] - busy[0], 1900) << "the picture was asked again before its wait was over";
}

} // namespace

#include "crawl/crawl_fixture.h"

#include "project/copy_finder.h"
#include "settings/settings_keys.h"

#include "support/photo_scenes.h"

#include <QDir>

#include <map>

namespace {

// A gallery as generators make them: each photograph under several addresses (a
// slide, a medium size, the original; one the same bytes twice), smaller copies
// linked first, and look-alikes that are other photographs (the next frame of a
// burst, a mirror image, a crop).
struct TGallery {
    struct TPicture {
        QByteArray path;
        QByteArray jpeg;
        QSize size;
        int photograph;  // the same number: copies of one photograph
    };
    std::vector<TPicture> pictures;

    TGallery()
    {
        for (int seed = 1; seed <= 3; ++seed) {
            const QImage scene = DrawScene(seed, {1600, 1200});
            const QString p = QString::number(seed);
            for (const QSize size : {QSize(400, 300), QSize(640, 480), QSize(960, 720)})
                Add("/s" + p + "_" + QString::number(size.width()), scene.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), seed);
        }
        // the same bytes under another address
        pictures.push_back({"/again1_960.jpg", pictures[2].jpeg, pictures[2].size, 1});
        const QImage scene = DrawScene(2, {640, 480});
        Add("/burst2", DrawScene(2, {640, 480}, {.changedRegion = true}), 20);
        Add("/mirror2", scene.mirrored(true, false), 21);
        Add("/crop2", DrawScene(2, {1600, 1200}).copy(200, 150, 1200, 900).scaled(640, 480), 22);
    }
    void Add(const QString& path, const QImage& image, int photograph)
    {
        pictures.push_back({path.toUtf8() + ".jpg", EncodeJpeg(image, 80), image.size(), photograph});
    }
    void Serve(THttpTestServer& server) const
    {
        QByteArray page = "<html><body>\n";
        for (const TPicture& p : pictures) {
            page += "<a href=\"" + p.path + "\">p</a>\n";
            server.SetRoute(p.path, THttpTestResponse::Content("image/jpeg", p.jpeg));
        }
        server.SetRoute("/", THttpTestResponse::Html(page + "</body></html>"));
    }
};

class CopiesCrawl : public ::testing::TestWithParam<bool> {
protected:
    TCrawlFixture f;
    TGallery gallery;

    void SetUp() override
    {
        gallery.Serve(f.server);
        auto made = std::make_unique<TProject>();
        TOptionsList& o = made->Options();
        SetString(o, Option::Title, "Copies");
        SetString(o, Option::URL, f.server.Url("/").toStdString());
        SetString(o, Option::Domain, "127.0.0.1");
        SetInteger(o, Option::MinPicSize, 1000);
        SetInteger(o, Option::MaxPicSize, 4000000);
        made->AddEntryPoint();
        ASSERT_TRUE(made->Save());
        f.Adopt(std::move(made));
        f.scheduler.SetEager(GetParam());
    }
};

} // namespace

TEST_P(CopiesCrawl, OnlyTheLargestCopyOfEachPhotographKeepsItsFileAndLookAlikesStay)
{
    SetBoolean(Settings(), Setting::KeepLargestCopy, true);
    ASSERT_TRUE(f.Crawl());
    ASSERT_TRUE(f.WaitUntil([&] { return f.saved; }));
    // the largest copy of each photograph, by photograph
    std::map<int, const TGallery::TPicture*> largest;
    for (const auto& p : gallery.pictures)
        if (!largest[p.photograph] || p.size.width() > largest[p.photograph]->size.width())
            largest[p.photograph] = &p;
    std::map<int, int> keptOf;
    for (const auto& p : gallery.pictures) {
        const TFileRecord r = f.Pic(p.path);
        if (r.Status == flsSucceed) {
            ++keptOf[p.photograph];
            EXPECT_EQ(p.size, largest[p.photograph]->size) << p.path.constData();
            EXPECT_TRUE(QFile::exists(f.PictureFile(r))) << p.path.constData();
            continue;
        }
        EXPECT_EQ(r.Status, flsFailed) << p.path.constData();
        EXPECT_EQ(r.FileName, "") << p.path.constData();
        // the kept picture the result names is a copy of the same photograph, the largest
        ASSERT_EQ(r.ResultText.rfind("Smaller copy of ", 0), 0u) << r.ResultText;
        const std::string keptName = r.ResultText.substr(16);
        bool named = false;
        for (const auto& q : gallery.pictures) {
            const TFileRecord k = f.Pic(q.path);
            if (k.FileName == keptName) {
                named = true;
                EXPECT_EQ(q.photograph, p.photograph);
                EXPECT_EQ(k.Status, flsSucceed);
            }
        }
        EXPECT_TRUE(named) << keptName;
    }
    for (const auto& [photograph, kept] : keptOf)
        EXPECT_EQ(kept, 1) << "photograph " << photograph;
    EXPECT_EQ(keptOf.size(), largest.size());
    // the count of pictures fetched is not lowered; the folder holds the kept files only
    EXPECT_EQ(GetInteger(f.project->Options(), Option::PicsFinished), int(gallery.pictures.size()));
    EXPECT_EQ(QDir(f.project->Folder()).entryList({"*.jpg"}, QDir::Files).size(), qsizetype(largest.size()));
    // the fingerprints are kept for the project, of its kept and removed pictures
    const auto prints = Fingerprints::Read(Fingerprints::FilePath(f.project->Folder()),
                                           GetString(f.project->Options(), Option::UIN));
    EXPECT_EQ(prints.size(), gallery.pictures.size());
}

TEST_P(CopiesCrawl, WithTheSettingOffEveryPictureIsKeptAsBefore)
{
    SetBoolean(Settings(), Setting::KeepLargestCopy, false);
    ASSERT_TRUE(f.Crawl());
    ASSERT_TRUE(f.WaitUntil([&] { return f.saved; }));
    for (const auto& p : gallery.pictures) {
        const TFileRecord r = f.Pic(p.path);
        EXPECT_EQ(r.Status, flsSucceed) << p.path.constData();
        EXPECT_EQ(r.ResultText, "OK");
        EXPECT_TRUE(QFile::exists(f.PictureFile(r)));
    }
    EXPECT_FALSE(QFile::exists(Fingerprints::FilePath(f.project->Folder())));
}

INSTANTIATE_TEST_SUITE_P(PacedAndEager, CopiesCrawl, ::testing::Bool());

#include "project/copy_finder.h"
#include "project/file_record.h"
#include "project/picture_fingerprint.h"
#include "project/project.h"
#include "base/options_list.h"

#include "support/photo_scenes.h"
#include "support/picture_fixture.h"
#include "support/temp_home.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// The test set the thresholds of CopyThreshold were chosen from. Five scenes, each
// saved as an original of 1600 x 1200 (quality 92) and as copies a gallery makes:
//   1024 x 768 q85, 800 x 600 q75 progressive, 640 x 480 q60, 1600 x 1200 q50
//   progressive, 1000 x 749 q80 (an aspect ratio off by rounding);
// and as look-alikes that are other photographs and must be kept:
//   a crop of the middle 75% scaled to 1024 x 768 (same aspect ratio), the mirror
//   image, the next frame of a burst (one object moved), the view shifted by 3% of
//   the width, and the camera turned by 4 degrees.
// Measured on this set (the test prints it), both pictures averaged over areas
// onto the same size of at most 128 pixels on the long side: copies differ by a
// mean of at most 1.3 and in the worst cell of a 16 x 16 grid by at most 3.1; the
// closest look-alikes are the burst frame (mean 1.3, but a worst cell of 31.6)
// and the shifted view (mean 8.1). Copies that Debian's gallery generators (llgal,
// igal2, lazygal) made of 25 real photographs, at 320 pixels and more, differ by
// at most 1.9 and 6.5 (bench/gallery_site.sh builds that site). The thresholds sit
// halfway between on a ratio scale, a mean of 4.0 and a worst cell of 14, so that
// neither side is near its edge. The 16 x 16 signatures of copies differ by a mean
// of at most 0.7 (1.1 for the generators' copies), their top quarters (all a saved
// picture's signature has at first) by at most 0.9 and the colours of those tops
// by at most 0.8: a candidate is looked at closely up to 2.5 and 4.0.
namespace {

// Over the rows both signatures have.
double SignatureMean(const TPictureFingerprint& a, const TPictureFingerprint& b)
{
    const std::size_t cells = std::size_t(std::min(a.signatureRows, b.signatureRows) * TPictureFingerprint::kSide);
    double sum = 0;
    for (std::size_t i = 0; i < cells; ++i)
        sum += std::abs(int(a.signature[i]) - int(b.signature[i]));
    return sum / double(cells);
}

double TopColourMean(const TPictureFingerprint& a, const TPictureFingerprint& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.topColour.size(); ++i)
        sum += std::abs(int(a.topColour[i]) - int(b.topColour[i]));
    return sum / double(a.topColour.size());
}

TPictureFingerprint Completed(TPictureFingerprint print, const QByteArray& bytes)
{
    EXPECT_TRUE(CompleteSignature(print, bytes));
    return print;
}

struct TVariant {
    const char* name;
    QSize size;
    int quality;
    bool progressive;
};

const TVariant kCopies[] = {
    {"1024x768 q85", {1024, 768}, 85, false},
    {"800x600 q75 progressive", {800, 600}, 75, true},
    {"640x480 q60", {640, 480}, 60, false},
    {"1600x1200 q50 progressive", {1600, 1200}, 50, true},
    {"1000x749 q80", {1000, 749}, 80, false},
};

enum class TLook { Crop, Mirror, Burst, Shifted, Turned };
struct TLookAlike {
    const char* name;
    TLook kind;
};
const TLookAlike kLookAlikes[] = {
    {"crop", TLook::Crop},
    {"mirror", TLook::Mirror},
    {"burst frame", TLook::Burst},
    {"shifted view", TLook::Shifted},
    {"another angle", TLook::Turned},
};

QByteArray LookAlike(const QImage& scene, int seed, TLook kind)
{
    const QSize size(1024, 768);
    switch (kind) {
    case TLook::Crop:
        return EncodeJpeg(scene.copy(200, 150, 1200, 900).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 85);
    case TLook::Mirror:
        return EncodeJpeg(scene.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).mirrored(true, false), 85);
    case TLook::Burst:
        return EncodeJpeg(DrawScene(seed, size, {.changedRegion = true}), 85);
    case TLook::Shifted:
        return EncodeJpeg(DrawScene(seed, size, {.shiftX = 0.03}), 85);
    case TLook::Turned:
        return EncodeJpeg(DrawScene(seed, size, {.turn = 4}), 85);
    }
    return {};
}

constexpr int kScenes = 5;

} // namespace

TEST(copyFinder, ThresholdsSeparateCopiesFromLookAlikesOfTheTestSet)
{
    double worstCopyMean = 0;
    double worstCopyCell = 0;
    double closestLookMean = 255;
    double closestLookCell = 255;
    double worstSignature = 0;
    double worstTop = 0;
    double worstColour = 0;
    for (int seed = 1; seed <= kScenes; ++seed) {
        const QImage scene = DrawScene(seed, {1600, 1200});
        const QByteArray original = EncodeJpeg(scene, 92);
        const TPictureFingerprint originalPrint = FingerprintBytes(original);
        ASSERT_TRUE(originalPrint.Decoded());
        EXPECT_EQ(originalPrint.width, 1600);
        EXPECT_EQ(originalPrint.signatureRows, TPictureFingerprint::kStripRows);
        const TPictureFingerprint originalWhole = Completed(originalPrint, original);
        // the top of the whole signature is the signature the picture was saved with
        EXPECT_TRUE(std::equal(originalPrint.signature.begin(),
                               originalPrint.signature.begin() + TPictureFingerprint::kStripRows * TPictureFingerprint::kSide,
                               originalWhole.signature.begin()));
        std::vector<QByteArray> copies;
        for (const TVariant& v : kCopies) {
            const QByteArray copy = EncodeJpeg(scene.scaled(v.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), v.quality, v.progressive);
            copies.push_back(copy);
            const TPictureFingerprint print = FingerprintBytes(copy);
            const TPictureFingerprint whole = Completed(print, copy);
            const TPictureDifference d = ComparePictures(original, copy);
            std::printf("scene %d copy %-26s mean %5.2f worst cell %5.2f signature %5.2f (top %5.2f)\n", seed, v.name,
                        d.mean, d.worstCell, SignatureMean(originalWhole, whole), SignatureMean(originalPrint, print));
            worstSignature = std::max(worstSignature, SignatureMean(originalWhole, whole));
            worstTop = std::max(worstTop, SignatureMean(originalPrint, print));
            worstColour = std::max(worstColour, TopColourMean(originalPrint, print));
            worstCopyMean = std::max(worstCopyMean, d.mean);
            worstCopyCell = std::max(worstCopyCell, d.worstCell);
            EXPECT_TRUE(MayBeCopies(originalPrint, print)) << "scene " << seed << ": " << v.name;
            EXPECT_TRUE(MayBeCopies(originalWhole, whole)) << "scene " << seed << ": " << v.name;
            EXPECT_TRUE(AreCopies(originalPrint, original, print, copy)) << "scene " << seed << ": " << v.name;
        }
        // copies of each other, not only of the original
        EXPECT_TRUE(AreCopies(FingerprintBytes(copies[2]), copies[2], FingerprintBytes(copies[4]), copies[4]));
        for (const TLookAlike& look : kLookAlikes) {
            const QByteArray other = LookAlike(scene, seed, look.kind);
            const TPictureFingerprint print = FingerprintBytes(other);
            for (const QByteArray& against : {original, copies[2]}) {
                const TPictureDifference d = ComparePictures(against, other);
                std::printf("scene %d look-alike %-15s mean %5.2f worst cell %5.2f\n", seed, look.name, d.mean, d.worstCell);
                closestLookMean = std::min(closestLookMean, d.mean);
                closestLookCell = std::min(closestLookCell, d.worstCell);
                EXPECT_FALSE(AreCopies(FingerprintBytes(against), against, print, other)) << "scene " << seed << ": " << look.name;
            }
        }
        // another scene is never a copy
        const QByteArray next = EncodeJpeg(DrawScene(seed + 100, {1024, 768}), 85);
        EXPECT_FALSE(AreCopies(originalPrint, original, FingerprintBytes(next), next));
    }
    std::printf("copies: worst mean %.2f, worst cell %.2f, worst signature %.2f (top %.2f, its colour %.2f); look-alikes: "
                "closest mean %.2f, closest worst cell %.2f\n",
                worstCopyMean, worstCopyCell, worstSignature, worstTop, worstColour, closestLookMean, closestLookCell);
}

// Photographs full of fine detail (foliage, a crowd, a pebble beach): many small
// marks of strong contrast, a few pixels across at the size copies are compared
// at. Copies of such a picture at sizes that are no multiple of 8 (a decode scaled
// by libjpeg then ends in a partial row and column) differ at that size as much as
// two photographs do, unless both are averaged over the same areas.
QImage Detailed(int seed, QSize size)
{
    QImage image = DrawScene(seed, size).convertToFormat(QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    std::uint32_t state = static_cast<std::uint32_t>(seed) * 747796405u + 2891336453u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const double unit = size.width() / 1600.0;
    for (int i = 0; i < 2500; ++i) {
        const double x = next() % 1600 * unit;
        const double y = next() % 1200 * unit;
        const double r = (4 + next() % 12) * unit;
        painter.setBrush(next() % 2 ? QColor(20, 30, 10) : QColor(240, 235, 200));
        painter.drawEllipse(QPointF(x, y), r, r * 0.6);
    }
    return image;
}

TEST(copyFinder, CopiesOfADetailedPhotographAtOddSizesAreFoundAndItsLookAlikesAreNot)
{
    struct TCopy {
        const char* name;
        QSize size;
        int quality;
    };
    // sizes gallery generators make from a 1600 x 1200 photograph
    const TCopy copies[] = {{"1365x1024 q85", {1365, 1024}, 85}, {"901x676 q80", {901, 676}, 80},
                            {"1280x960 q88", {1280, 960}, 88},   {"800x600 q75", {800, 600}, 75},
                            {"533x400 q70", {533, 400}, 70}};
    for (int seed : {11, 12}) {
        const QImage scene = Detailed(seed, {1600, 1200});
        std::vector<QByteArray> pictures = {EncodeJpeg(scene, 90)};
        for (const TCopy& c : copies)
            pictures.push_back(EncodeJpeg(scene.scaled(c.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), c.quality));
        for (std::size_t i = 0; i < pictures.size(); ++i)
            for (std::size_t j = i + 1; j < pictures.size(); ++j) {
                const TPictureDifference d = ComparePictures(pictures[i], pictures[j]);
                EXPECT_TRUE(AreCopies(FingerprintBytes(pictures[i]), pictures[i], FingerprintBytes(pictures[j]), pictures[j]))
                    << "scene " << seed << ": " << (i == 0 ? "original" : copies[i - 1].name) << " and " << copies[j - 1].name
                    << " differ by a mean of " << d.mean << ", worst cell " << d.worstCell;
            }
        // the same detail mirrored or cropped, and another photograph of the same kind
        const QSize size(901, 676);
        const QByteArray others[] = {
            EncodeJpeg(scene.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).mirrored(true, false), 80),
            EncodeJpeg(scene.copy(200, 150, 1200, 900).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 80),
            EncodeJpeg(Detailed(seed + 100, size), 80)};
        for (const QByteArray& other : others)
            for (const QByteArray& picture : {pictures[0], pictures[2]})
                EXPECT_FALSE(AreCopies(FingerprintBytes(picture), picture, FingerprintBytes(other), other)) << "scene " << seed;
    }
}

TEST(copyFinder, PicturesThatDoNotDecodeAreNeverCopies)
{
    const QByteArray good = EncodeJpeg(DrawScene(1, {640, 480}), 80);
    const QByteArray truncated = good.left(good.size() / 2);
    const QByteArray garbage = QByteArray(5000, 'x');
    for (const QByteArray& bad : {truncated, garbage}) {
        const TPictureFingerprint print = FingerprintBytes(bad);
        EXPECT_FALSE(print.Decoded());
        EXPECT_FALSE(AreCopies(print, bad, print, bad));
        EXPECT_FALSE(AreCopies(FingerprintBytes(good), good, print, bad));
    }
}

// A project of pictures on disk, the index over them as the crawl and the copies
// command build it.
class copyIndex : public ::testing::Test {
protected:
    TTempHome home;
    TPictureProject pictures{"Copies"};

    TFileRecord Add(const QByteArray& bytes) { return pictures.Add(flsSucceed, bytes); }
    TPictureFingerprint PrintOf(const TFileRecord& r)
    {
        auto print = FingerprintFile(pictures.PathOf(r), r.FileName);
        EXPECT_TRUE(print.has_value());
        return print.value_or(TPictureFingerprint{});
    }
};

TEST_F(copyIndex, KeepsTheLargestWhateverTheOrderAndTheFirstOnATie)
{
    const TFileRecord medium = Add(EncodeJpeg(DrawScene(2, {800, 600}), 80));
    const TFileRecord large = Add(EncodeJpeg(DrawScene(2, {1280, 960}), 80));
    const TFileRecord small = Add(EncodeJpeg(DrawScene(2, {640, 480}), 70));
    const TFileRecord other = Add(EncodeJpeg(DrawScene(3, {1280, 960}), 80));
    const QByteArray same = EncodeJpeg(DrawScene(4, {800, 600}), 80);
    const TFileRecord first = Add(same);
    const TFileRecord second = Add(same);
    TCopyIndex index(pictures.Project().Folder());
    EXPECT_FALSE(index.Insert(medium.FileID, PrintOf(medium)).copy);
    const auto larger = index.Insert(large.FileID, PrintOf(large));
    EXPECT_TRUE(larger.copy);
    EXPECT_EQ(larger.kept, large.FileID);
    EXPECT_EQ(larger.smaller, medium.FileID);
    const auto smaller = index.Insert(small.FileID, PrintOf(small));
    EXPECT_EQ(smaller.kept, large.FileID);
    EXPECT_EQ(smaller.smaller, small.FileID);
    EXPECT_FALSE(index.Insert(other.FileID, PrintOf(other)).copy);
    EXPECT_FALSE(index.Insert(first.FileID, PrintOf(first)).copy);
    const auto tie = index.Insert(second.FileID, PrintOf(second));
    EXPECT_EQ(tie.kept, first.FileID);
    EXPECT_EQ(tie.smaller, second.FileID);
    // a still larger copy takes over the group: the smaller ones found before now name it
    const TFileRecord huge = Add(EncodeJpeg(DrawScene(2, {1600, 1200}), 60));
    const auto takeover = index.Insert(huge.FileID, PrintOf(huge));
    EXPECT_EQ(takeover.kept, huge.FileID);
    EXPECT_EQ(takeover.smaller, large.FileID);
    EXPECT_EQ(takeover.regrouped, (std::vector<std::string>{medium.FileID, small.FileID}));
    const auto groups = index.Groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].kept, huge.FileID);
    EXPECT_EQ(groups[0].smaller, (std::vector<std::string>{medium.FileID, small.FileID, large.FileID}));
    EXPECT_EQ(groups[1].kept, first.FileID);
}

// A saved picture's signature has only its top; the rest is decoded when another
// picture's top comes close, once, and then decides with the pixels.
TEST_F(copyIndex, PicturesAlikeAtTheTopAreDecodedWholeOnlyThenAndOnlyThoseThatDecodeAreMerged)
{
    const QImage scene = DrawScene(8, {800, 600});
    QImage changed = scene.convertToFormat(QImage::Format_RGB32);
    QPainter(&changed).fillRect(0, 400, 800, 200, QColor(30, 90, 160));
    const TFileRecord a = Add(EncodeJpeg(scene, 85));
    const TFileRecord other = Add(EncodeJpeg(DrawScene(9, {800, 600}), 85));
    // coded otherwise than the scene (pictures coded alike are never decoded for each other)
    const TFileRecord sameTop = Add(EncodeJpeg(changed, 90));
    const TFileRecord copy = Add(EncodeJpeg(scene.scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 75));
    TCopyIndex index(pictures.Project().Folder());
    for (const TFileRecord& r : {a, other})
        EXPECT_FALSE(index.Insert(r.FileID, PrintOf(r)).copy);
    EXPECT_FALSE(index.Find(a.FileID)->Complete());
    EXPECT_FALSE(index.Find(other.FileID)->Complete());
    EXPECT_FALSE(index.Insert(sameTop.FileID, PrintOf(sameTop)).copy);
    EXPECT_TRUE(index.Find(a.FileID)->Complete());
    EXPECT_TRUE(index.Find(sameTop.FileID)->Complete());
    EXPECT_FALSE(index.Find(other.FileID)->Complete());
    const auto found = index.Insert(copy.FileID, PrintOf(copy));
    EXPECT_TRUE(found.copy);
    EXPECT_EQ(found.kept, a.FileID);
    EXPECT_EQ(found.smaller, copy.FileID);

    // a kept picture whose file was removed, or damaged below its top, since it was
    // fingerprinted takes no part any more; the copy that finds it is kept
    for (const bool removed : {true, false}) {
        const QImage next = DrawScene(removed ? 10 : 11, {800, 600});
        const TFileRecord kept = Add(EncodeJpeg(next, 85));
        const TPictureFingerprint keptPrint = PrintOf(kept);
        ASSERT_TRUE(keptPrint.Decoded());
        EXPECT_FALSE(index.Insert(kept.FileID, keptPrint).copy);
        if (removed) {
            ASSERT_TRUE(QFile::remove(pictures.PathOf(kept)));
        } else {
            QByteArray bytes = ReadFileBytes(pictures.PathOf(kept));
            bytes.remove(bytes.size() * 3 / 4, bytes.size() / 8);
            ASSERT_TRUE(WriteFileBytes(pictures.PathOf(kept), bytes));
            // its top still decodes
            EXPECT_TRUE(FingerprintBytes(bytes).Decoded());
        }
        const TFileRecord later = Add(EncodeJpeg(next.scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 80));
        EXPECT_FALSE(index.Insert(later.FileID, PrintOf(later)).copy) << (removed ? "removed" : "damaged");
        EXPECT_FALSE(index.Find(kept.FileID)->Decoded());
        EXPECT_TRUE(index.Find(later.FileID)->Decoded());
    }
}

// A picture coded like another (the same size, sampling, tables and kind of frame)
// is its copy only with the same coded data, which the bytes tell: such pictures
// are not decoded at all until a picture of their shape coded otherwise comes.
TEST_F(copyIndex, PicturesCodedAlikeAreCopiesOnlyWithTheSameCodedDataAndDecodedOnlyWhenOneCodedOtherwiseComes)
{
    const QImage scene = DrawScene(12, {800, 600});
    QImage burst = scene.convertToFormat(QImage::Format_RGB32);
    QPainter(&burst).fillRect(500, 100, 120, 90, QColor(200, 40, 40));
    const QByteArray original = EncodeJpeg(scene, 85);
    // the same coded data behind a comment, as a site that adds its own metadata serves it
    QByteArray commented = original;
    commented.insert(2, QByteArray("\xFF\xFE\x00\x0Aserved  ", 12));
    TCopyIndex index(pictures.Project().Folder());
    auto insert = [&](const QByteArray& bytes) {
        const TFileRecord r = Add(bytes);
        TPictureFingerprint print = FingerprintCoding(bytes);
        print.fileName = r.FileName;
        EXPECT_TRUE(print.Decoded());
        EXPECT_EQ(print.signatureRows, 0);
        return std::make_pair(r, index.Insert(r.FileID, print, &bytes));
    };
    const auto [first, alone] = insert(original);
    EXPECT_FALSE(alone.copy);
    const auto [lookAlike, notCopy] = insert(EncodeJpeg(burst, 85));
    EXPECT_FALSE(notCopy.copy);
    EXPECT_EQ(index.Find(first.FileID)->signatureRows, 0);
    EXPECT_EQ(index.Find(lookAlike.FileID)->signatureRows, 0);
    // the same pixels: merged, the larger file kept, once both tops decode
    const auto [withComment, same] = insert(commented);
    EXPECT_TRUE(same.copy);
    EXPECT_EQ(same.kept, withComment.FileID);
    EXPECT_EQ(same.smaller, first.FileID);
    EXPECT_EQ(index.Find(withComment.FileID)->signatureRows, TPictureFingerprint::kStripRows);
    EXPECT_EQ(index.Find(lookAlike.FileID)->signatureRows, 0);
    // a resized copy is coded otherwise: the look-alike's top is decoded from its
    // file, and the copy is found and the look-alike is not
    auto resizedTo = [&](int width, int height, int quality) {
        return EncodeJpeg(scene.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), quality);
    };
    const auto [resized, found] = insert(resizedTo(640, 480, 75));
    EXPECT_TRUE(found.copy);
    EXPECT_EQ(found.kept, withComment.FileID);
    EXPECT_EQ(found.smaller, resized.FileID);
    EXPECT_EQ(index.Find(lookAlike.FileID)->signatureRows, TPictureFingerprint::kStripRows);
    // a copy stretched by 1% is alike in shape, though its aspect falls into the next
    // step of the index's (4:3 lies near the top of its step)
    const auto [wider, alsoFound] = insert(resizedTo(808, 600, 80));
    EXPECT_TRUE(alsoFound.copy);
    EXPECT_EQ(alsoFound.kept, wider.FileID);
    EXPECT_EQ(alsoFound.smaller, withComment.FileID);
    // a picture of another shape calls for no top
    const auto [square, own] = insert(EncodeJpeg(DrawScene(13, {600, 600}), 75));
    EXPECT_FALSE(own.copy);
    EXPECT_EQ(index.Find(square.FileID)->signatureRows, 0);
    // a file cut short, or one coded alike whose coded data do not decode, is never merged
    EXPECT_FALSE(FingerprintCoding(original.left(original.size() / 2)).Decoded());
    QByteArray broken = original;
    const qsizetype scan = original.size() - index.Find(withComment.FileID)->codedSize + 20;
    for (qsizetype i = scan; i < scan + 64; ++i)
        broken[i] = char(0xFF);
    QByteArray brokenCommented = broken;
    brokenCommented.insert(2, QByteArray("\xFF\xFE\x00\x0Aserved  ", 12));
    const auto [badFirst, badAlone] = insert(broken);
    EXPECT_FALSE(badAlone.copy);
    const auto [badSecond, badSame] = insert(brokenCommented);
    EXPECT_FALSE(badSame.copy);
    EXPECT_FALSE(index.Find(badSecond.FileID)->Decoded());
}

TEST_F(copyIndex, DemotingEndsTheRecordAndTakesItsFileButNotTheCount)
{
    const TFileRecord kept = Add(EncodeJpeg(DrawScene(5, {1024, 768}), 85));
    const TFileRecord copy = Add(EncodeJpeg(DrawScene(5, {640, 480}), 75));
    SetInteger(pictures.Project().Options(), Option::PicsFinished, 2);
    ASSERT_TRUE(DemoteCopy(pictures.Project(), copy.FileID, kept.FileName, false));
    EXPECT_FALSE(QFile::exists(pictures.PathOf(copy)));
    EXPECT_TRUE(QFile::exists(pictures.PathOf(kept)));
    TFileRecord after;
    std::string_view line;
    ASSERT_TRUE(pictures.Project().Pictures()->FindValue(TOptionName(copy.FileID), &line));
    ASSERT_TRUE(after.FromText(line));
    EXPECT_EQ(after.Status, flsFailed);
    EXPECT_EQ(after.ResultText, "Smaller copy of " + kept.FileName);
    EXPECT_EQ(after.FileName, "");
    EXPECT_EQ(GetInteger(pictures.Project().Options(), Option::PicsFinished), 2);
    // a record demoted once is no saved picture any more
    EXPECT_FALSE(DemoteCopy(pictures.Project(), copy.FileID, kept.FileName, false));
    const auto saved = SavedPictures(pictures.Project());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].first, kept.FileID);
}

TEST_F(copyIndex, TheFingerprintFileIsTrustedOnlyWhenWholeAndOfThisProject)
{
    const TFileRecord a = Add(EncodeJpeg(DrawScene(6, {800, 600}), 80));
    const TFileRecord b = Add(EncodeJpeg(DrawScene(7, {800, 600}), 80));
    const QString folder = pictures.Project().Folder();
    const QString path = Fingerprints::FilePath(folder);
    std::vector<TPictureFingerprint> prints = {PrintOf(a), PrintOf(b)};
    // one signature as saved, one decoded whole, and one picture as a crawl saves it,
    // without its top
    ASSERT_TRUE(CompleteSignature(prints[1], ReadFileBytes(pictures.PathOf(b))));
    TPictureFingerprint coded = FingerprintCoding(ReadFileBytes(pictures.PathOf(a)));
    coded.fileName = a.FileName;
    ASSERT_TRUE(Fingerprints::Write(path, "PRJ-1", {prints[0], prints[1], coded}));
    const auto read = Fingerprints::Read(path, "PRJ-1");
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[2].signatureRows, 0);
    EXPECT_TRUE(read[2].Decoded());
    EXPECT_NE(read[2].encoding, 0u);
    EXPECT_EQ(read[2].encoding, prints[0].encoding);
    EXPECT_EQ(read[2].codedSize, prints[0].codedSize);
    EXPECT_EQ(read[1].fileName, b.FileName);
    EXPECT_EQ(read[1].digest, prints[1].digest);
    EXPECT_EQ(read[1].signature, prints[1].signature);
    EXPECT_EQ(read[1].width, 800);
    EXPECT_EQ(read[0].signatureRows, TPictureFingerprint::kStripRows);
    EXPECT_EQ(read[1].signatureRows, TPictureFingerprint::kSide);
    // another project's file, garbage, a file cut short or with one byte changed: nothing
    EXPECT_TRUE(Fingerprints::Read(path, "PRJ-2").empty());
    const QByteArray whole = ReadFileBytes(path);
    QByteArray flipped = whole;
    flipped[whole.size() / 2] = char(flipped[whole.size() / 2] ^ 1);
    for (const QByteArray& bad : {QByteArray(300, '\x7f'), whole.left(whole.size() - 7), flipped}) {
        ASSERT_TRUE(WriteFileBytes(path, bad));
        EXPECT_TRUE(Fingerprints::Read(path, "PRJ-1").empty());
    }
    // a stored entry whose file changed is computed anew; a file gone has none
    std::vector<TPictureFingerprint> stale = prints;
    stale[0].signature.fill(0);
    stale[0].fileSize += 1;
    stale[1].signature.fill(0);
    QFile::remove(pictures.PathOf(b));
    int rebuilt = 0;
    const auto collected = Fingerprints::Collect(folder, {a.FileName, b.FileName}, stale, &rebuilt);
    ASSERT_EQ(collected.size(), 2u);
    ASSERT_TRUE(collected[0].has_value());
    EXPECT_EQ(collected[0]->signature, prints[0].signature);
    EXPECT_FALSE(collected[1].has_value());
    EXPECT_EQ(rebuilt, 1);
    // an entry that still matches its file is taken as stored
    const auto trusted = Fingerprints::Collect(folder, {a.FileName}, prints, &rebuilt);
    EXPECT_EQ(rebuilt, 0);
    ASSERT_TRUE(trusted[0].has_value());
    EXPECT_EQ(trusted[0]->digest, prints[0].digest);
    // a reading stopped (a crawl ended before it was done) looks at no further file
    const std::atomic<bool> stop{true};
    const auto stopped = Fingerprints::Collect(folder, {a.FileName}, {}, &rebuilt, nullptr, &stop);
    EXPECT_EQ(rebuilt, 0);
    EXPECT_FALSE(stopped[0].has_value());
}

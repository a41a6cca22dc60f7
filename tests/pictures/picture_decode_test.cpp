/*
 * Tests for JPEG picture decoding and for decoding ahead. They cover the reduction factor picked
 * for a picture and the size it is fitted to, and reading the JPEG frame header.
 * DecodePictureBytes turns bytes into a TDecodedPicture holding the reduced image, its layout in
 * the box and a stretched copy. They also check refusing pictures too big to decode, and how bad
 * input fails. TPictureLoader decodes on another thread: Prefetch starts a decode, Prefetched
 * reports it, Ahead asks for it by path and box, and Take hands it back or decodes on the spot.
 */
#include "pictures/picture_decode.h"

#include "support/picture_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace {

// One table row: the picture's full size, the size it is fitted to, and the reduction expected for
// that pair.
struct TReductionCase {
    QSize picture;
    QSize fitted;
    int reduction;
};

class DecodeReductionTable : public ::testing::TestWithParam<TReductionCase> {};

TEST_P(DecodeReductionTable, IsTheLargestThatStillCoversTheFittedSize)
{
    // Example from the rows: 2880 x 2160 halved is exactly 1440 x 1080, so 2. One pixel narrower,
    // halving falls short of 1440, so 1. For 4000 x 3000 into 400 x 300, reduction 8 gives 500 x
    // 375, which still covers.
    EXPECT_EQ(DecodeReduction(GetParam().picture, GetParam().fitted), GetParam().reduction);
}

// The last row shows that 16000 x 12000 gets 8 although 16 would still cover 1440 x 1080; no row
// expects more than 8. A picture smaller than the fitted size gets 1.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeReductionTable,
                         ::testing::Values(TReductionCase{{4000, 3000}, {1440, 1080}, 2},
                                           TReductionCase{{2880, 2160}, {1440, 1080}, 2},
                                           TReductionCase{{2879, 2160}, {1440, 1080}, 1},
                                           TReductionCase{{4000, 3000}, {400, 300}, 8},
                                           TReductionCase{{4000, 3000}, {800, 600}, 4},
                                           TReductionCase{{800, 600}, {1440, 1080}, 1},
                                           TReductionCase{{16000, 12000}, {1440, 1080}, 8}));

// A JPEG with only the segments before the picture data: SOI, a frame header and EOI.
QByteArray HeaderOnlyJpeg(int width, int height, bool progressive)
{
    QByteArray bytes("\xFF\xD8", 2);
    // SOF2 marks a progressive frame and SOF0 a baseline one; ReadJpegFrame reports the
    // progressive kind as buffered.
    bytes += progressive ? QByteArray("\xFF\xC2", 2) : QByteArray("\xFF\xC0", 2);
    bytes += QByteArray("\x00\x11\x08", 3);
    // Height comes before width, each as two big-endian bytes, so 65535 sets both bytes to 0xFF.
    bytes.append(static_cast<char>(height >> 8)).append(static_cast<char>(height & 0xFF));
    bytes.append(static_cast<char>(width >> 8)).append(static_cast<char>(width & 0xFF));
    bytes += QByteArray("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    bytes += QByteArray("\xFF\xD9", 2);
    return bytes;
}

TEST(ReadJpegFrame, FindsTheFrameHeaderPastOtherSegments)
{
    TJpegFrame frame;
    // A real encoded picture, so the frame header sits after the other segments an encoder writes.
    const QByteArray jpeg = MakeQuadrantJpeg(QSize(123, 45), Qt::red);
    ASSERT_TRUE(ReadJpegFrame(jpeg, &frame));
    EXPECT_EQ(frame.width, 123);
    EXPECT_EQ(frame.height, 45);
    EXPECT_EQ(frame.components, 3);
    EXPECT_FALSE(frame.buffered);
    ASSERT_TRUE(ReadJpegFrame(HeaderOnlyJpeg(65535, 65535, true), &frame));
    EXPECT_TRUE(frame.buffered);
    // Empty bytes, a PNG signature and the first four bytes of a good JPEG, which end before any
    // frame header, are all rejected.
    EXPECT_FALSE(ReadJpegFrame(QByteArray(), &frame));
    EXPECT_FALSE(ReadJpegFrame(QByteArray("\x89PNG\r\n\x1a\n", 8), &frame));
    EXPECT_FALSE(ReadJpegFrame(jpeg.left(4), &frame));
}

TEST(DecodePicture, DecodesABigPictureSmallerAndLaysItOut)
{
    const QByteArray jpeg = MakeQuadrantJpeg(QSize(1600, 1200), QColor(200, 30, 30));
    // With a box and the flag set, the result carries the layout and the stretched image as well
    // as the reduced decode.
    const TDecodedPicture picture = DecodePictureBytes(jpeg, QSize(640, 480), true);
    ASSERT_TRUE(picture.Ok()) << picture.error.toStdString();
    EXPECT_EQ(picture.fullSize, QSize(1600, 1200));
    EXPECT_EQ(picture.image.size(), QSize(800, 600));  // reduced by 2, still covering 640 x 480
    EXPECT_EQ(picture.image.format(), QImage::Format_RGB32);
    EXPECT_EQ(picture.layout.fitted, QSize(640, 480));
    // QRect takes width and height here, so the pixel rect is 639 x 479, one less than fitted each
    // way, and stretched has that size.
    EXPECT_EQ(picture.layout.rect.PixelRect(), QRect(0, 0, 639, 479));
    ASSERT_EQ(picture.stretched.size(), QSize(639, 479));
    // the same picture, the right way round
    EXPECT_TRUE(Near(picture.stretched.pixel(100, 100), qRgb(200, 30, 30)));
    EXPECT_TRUE(Near(picture.stretched.pixel(500, 100), kTopRight));
    EXPECT_TRUE(Near(picture.stretched.pixel(100, 400), kBottomLeft));
    EXPECT_TRUE(Near(picture.stretched.pixel(500, 400), kBottomRight));

    // without a box the whole picture
    const TDecodedPicture whole = DecodePictureBytes(jpeg);
    ASSERT_TRUE(whole.Ok());
    EXPECT_EQ(whole.image.size(), QSize(1600, 1200));
    EXPECT_TRUE(whole.stretched.isNull());
    // a small picture is decoded whole and scaled up at its place
    const TDecodedPicture small = DecodePictureBytes(MakeQuadrantJpeg(QSize(80, 60), Qt::red), QSize(640, 480), true);
    ASSERT_TRUE(small.Ok());
    EXPECT_EQ(small.image.size(), QSize(80, 60));
    EXPECT_EQ(small.stretched.size(), QSize(639, 479));
}

TEST(DecodePicture, BadInputGivesAnErrorQuickly)
{
    const QByteArray good = MakeQuadrantJpeg(QSize(400, 300), Qt::red);
    // a PNG that ends after its header chunk's data, before the chunk's CRC
    static const char kPngHeader[] = "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00";
    // Subtracting one drops the terminating null that sizeof counts for a string literal.
    const QByteArray png(kPngHeader, sizeof kPngHeader - 1);
    QByteArray corruptHeader = good;
    // Offset 4 past the SOF0 marker skips the marker and the two-byte segment length, landing on
    // the precision byte.
    const int sof = static_cast<int>(corruptHeader.indexOf(QByteArray("\xFF\xC0", 2)));
    ASSERT_GT(sof, 0);
    corruptHeader[sof + 4] = '\x07';  // a sample precision no decoder knows
    QByteArray badHuffman = good;
    const int dht = static_cast<int>(badHuffman.indexOf(QByteArray("\xFF\xC4", 2)));
    // Offset 5 past the DHT marker skips the marker, the length and the class/id byte, reaching
    // the 16 code-length counts.
    badHuffman.replace(dht + 5, 16, QByteArray(16, '\xFF'));  // far more codes than bits allow
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"zero bytes", QByteArray()},
        {"png named jpg", png},
        {"gif named jpg", QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14)},
        {"corrupt frame header", corruptHeader},
        {"broken huffman table", badHuffman},
        {"header only, 30000 x 30000", HeaderOnlyJpeg(30000, 30000, false)},
        {"progressive 65535 x 65535", HeaderOnlyJpeg(65535, 65535, true)},
        {"truncated in the header", good.left(sof + 6)},
    };
    // Each case must fail with error text and a null image within two seconds. The header-only
    // giants must be refused from their declared size, not by working through them.
    for (const auto& c : cases) {
        QElapsedTimer timer;
        timer.start();
        const TDecodedPicture picture = DecodePictureBytes(c.bytes, QSize(1920, 1080), true);
        EXPECT_FALSE(picture.Ok()) << c.name;
        EXPECT_FALSE(picture.error.isEmpty()) << c.name;
        EXPECT_TRUE(picture.image.isNull()) << c.name;
        EXPECT_LT(timer.elapsed(), 2000) << c.name;
    }
}

TEST(DecodePicture, TooBigForTheBoundIsRefusedBeforeDecoding)
{
    TJpegFrame frame{65535, 65535, 3, false};
    // whole: 16 GiB of pixels; reduced by 8 for a screen it would fit
    EXPECT_GT(DecodeBytes(frame, 1), kMaxDecodeBytes);
    EXPECT_LE(DecodeBytes(frame, 8), kMaxDecodeBytes);
    frame.buffered = true;  // but a progressive picture keeps all its coefficients
    EXPECT_GT(DecodeBytes(frame, 8), kMaxDecodeBytes);
    // Only a header exists, yet the whole-picture request fails on its declared size with an error
    // mentioning "too big".
    const TDecodedPicture whole = DecodePictureBytes(HeaderOnlyJpeg(65535, 65535, false));
    EXPECT_FALSE(whole.Ok());
    EXPECT_TRUE(whole.error.contains("too big")) << whole.error.toStdString();
}

TEST(DecodePicture, ATruncatedPictureShowsWhatArrived)
{
    // the decoder fills the missing rows, as picture viewers do
    const QByteArray good = MakeQuadrantJpeg(QSize(400, 300), QColor(200, 30, 30));
    // Two thirds of the bytes still succeed at full size; the top-left pixel comes from rows that
    // arrived, so it keeps the scene colour.
    const TDecodedPicture picture = DecodePictureBytes(good.left(good.size() * 2 / 3), QSize(400, 300), true);
    ASSERT_TRUE(picture.Ok()) << picture.error.toStdString();
    EXPECT_EQ(picture.image.size(), QSize(400, 300));
    EXPECT_TRUE(Near(picture.image.pixel(20, 20), qRgb(200, 30, 30)));
}

TEST(DecodePicture, AMissingFileIsAnError)
{
    QTemporaryDir dir;
    // The result names the path it was asked for even when nothing could be read.
    const TDecodedPicture picture = DecodePicture(dir.filePath("none.jpg"), QSize(100, 100), true);
    EXPECT_FALSE(picture.Ok());
    EXPECT_EQ(picture.path, dir.filePath("none.jpg"));
    EXPECT_FALSE(picture.error.isEmpty());
}

// ---- decoding ahead ---------------------------------------------------------------

class PictureLoader : public ::testing::Test {
protected:
    // Writes a quadrant JPEG under the fixture's temporary folder and returns its path, so every
    // file goes when m_dir is destroyed.
    QString Write(const char* name, QSize size, QColor colour)
    {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        WriteFileBytes(path, MakeQuadrantJpeg(size, colour));
        return path;
    }
    QTemporaryDir m_dir;
};

TEST_F(PictureLoader, HandsBackAPictureDecodedAheadWithoutDecodingAgain)
{
    TPictureLoader loader;
    const QString a = Write("a.jpg", QSize(800, 600), Qt::red);
    const QSize box(400, 300);
    QSignalSpy ready(&loader, &TPictureLoader::Prefetched);
    // Right after Prefetch the loader is busy, and HeldPictures already counts the decode under
    // way.
    loader.Prefetch(a, box);
    EXPECT_TRUE(loader.Busy());
    EXPECT_EQ(loader.HeldPictures(), 1);
    ASSERT_TRUE(ready.wait(5000));
    EXPECT_EQ(ready.at(0).at(0).toString(), a);
    EXPECT_TRUE(loader.Ahead(a, box));
    // Ahead matches only the same path and the same box; one extra pixel of width is a miss.
    EXPECT_FALSE(loader.Ahead(a, QSize(401, 300)));  // decoded for another place
    // the file goes; the picture decoded ahead is what Take gives
    QFile::remove(a);
    // The file is already deleted, so a picture here proves Take used the held decode. Taking it
    // also empties the loader.
    const TDecodedPicture picture = loader.Take(a, box);
    ASSERT_TRUE(picture.Ok());
    // 800 x 600 reduced by 2 is exactly the 400 x 300 box.
    EXPECT_EQ(picture.image.size(), QSize(400, 300));
    EXPECT_EQ(picture.stretched.size(), QSize(399, 299));
    EXPECT_EQ(loader.HeldPictures(), 0);
}

TEST_F(PictureLoader, TakeWaitsForTheDecodeUnderWayAndDecodesOthersItself)
{
    TPictureLoader loader;
    const QString a = Write("a.jpg", QSize(1200, 900), Qt::red);
    const QString b = Write("b.jpg", QSize(300, 200), Qt::blue);
    const QSize box(300, 200);
    // Begin starts the decode and Take blocks until it is done, so the loader is idle afterwards.
    loader.Begin(a, box);
    const TDecodedPicture pa = loader.Take(a, box);
    ASSERT_TRUE(pa.Ok());
    EXPECT_EQ(pa.fullSize, QSize(1200, 900));
    EXPECT_FALSE(loader.Busy());
    // while a decodes ahead, Take of b decodes b here and drops nothing it needs
    loader.Prefetch(a, box);
    const TDecodedPicture pb = loader.Take(b, box);
    ASSERT_TRUE(pb.Ok());
    EXPECT_TRUE(Near(pb.image.pixel(5, 5), qRgb(0, 0, 255)));
    EXPECT_LE(loader.HeldPictures(), 1);
    // a prefetch asked while another runs waits for it, and the first one's
    // result is dropped for it: at most one ahead and one under way
    const QString c = Write("c.jpg", QSize(300, 200), Qt::green);
    // Two prefetches back to back: the loop waits in 200 ms steps up to five seconds for c. It
    // checks at every step that no more than two pictures are held, and that only c remains at the
    // end.
    loader.Prefetch(b, box);
    loader.Prefetch(c, box);
    EXPECT_LE(loader.HeldPictures(), 2);
    QSignalSpy ready(&loader, &TPictureLoader::Prefetched);
    QElapsedTimer timer;
    timer.start();
    while (!loader.Ahead(c, box) && timer.elapsed() < 5000) {
        ready.wait(200);
        EXPECT_LE(loader.HeldPictures(), 2);
    }
    EXPECT_TRUE(loader.Ahead(c, box));
    EXPECT_EQ(loader.HeldPictures(), 1);
}

TEST_F(PictureLoader, AFailedDecodeAheadIsHandedBackWithItsError)
{
    TPictureLoader loader;
    const QString bad = m_dir.filePath("bad.jpg");
    WriteFileBytes(bad, QByteArray("not a picture"));
    // Take right after Prefetch gets the failed result with its error rather than a fresh decode,
    // and holds nothing afterwards.
    loader.Prefetch(bad, QSize(100, 100));
    const TDecodedPicture picture = loader.Take(bad, QSize(100, 100));
    EXPECT_FALSE(picture.Ok());
    EXPECT_FALSE(picture.error.isEmpty());
    EXPECT_EQ(loader.HeldPictures(), 0);
}

// The owner's finishing step runs on the worker with each decoded picture, and a
// missing file comes back told apart from a damaged one.
TEST_F(PictureLoader, RunsTheFinishingStepOnTheWorkerAndTellsAMissingFile)
{
    TPictureLoader loader;
    QThread* finishedOn = nullptr;
    // The finishing step records the thread it ran on and, only for a decoded picture, fills frame
    // at the fitted size.
    loader.SetFinish([&finishedOn](TDecodedPicture& picture) {
        finishedOn = QThread::currentThread();
        if (picture.Ok())
            picture.frame = QImage(picture.layout.fitted, QImage::Format_ARGB32);
    });
    const QString a = Write("a.jpg", QSize(800, 600), Qt::red);
    const QString gone = m_dir.filePath("gone.jpg");
    const QString bad = m_dir.filePath("bad.jpg");
    WriteFileBytes(bad, QByteArray("not a picture"));
    QSignalSpy ready(&loader, &TPictureLoader::Prefetched);
    loader.Prefetch(a, QSize(400, 300));
    ASSERT_TRUE(ready.wait(5000));
    EXPECT_NE(finishedOn, nullptr);
    // The finishing step must not run on the test's own thread.
    EXPECT_NE(finishedOn, QThread::currentThread());
    const TDecodedPicture picture = loader.Take(a, QSize(400, 300));
    ASSERT_TRUE(picture.Ok());
    EXPECT_EQ(picture.frame.size(), QSize(400, 300));
    EXPECT_FALSE(picture.missing);
    const struct {
        QString path;
        bool missing;
    } cases[] = {{gone, true}, {m_dir.path(), true}, {bad, false}};
    for (const auto& c : cases) {
        // Clearing the spy makes each wait see the emission for this case only.
        ready.clear();
        loader.Prefetch(c.path, QSize(400, 300));
        ASSERT_TRUE(ready.wait(5000)) << c.path.toStdString();
        const TDecodedPicture failed = loader.Take(c.path, QSize(400, 300));
        EXPECT_FALSE(failed.Ok()) << c.path.toStdString();
        EXPECT_EQ(failed.missing, c.missing) << c.path.toStdString();
        // The finishing step left frame null because the picture failed.
        EXPECT_TRUE(failed.frame.isNull());
    }
}

} // namespace

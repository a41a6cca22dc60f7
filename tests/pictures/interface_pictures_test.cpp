#include "pictures/interface_pictures.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdint>
#include <vector>

namespace {

// ---- a small PNG writer, so that every colour type can be made ------------------

std::uint32_t Crc(const QByteArray& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        crc ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

void Be32(QByteArray& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((v >> shift) & 0xFF));
}

void Chunk(QByteArray& png, const char* type, const QByteArray& data)
{
    Be32(png, static_cast<std::uint32_t>(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    png += body;
    Be32(png, Crc(body));
}

// rows: the filter byte 0 is added; samples as bytes of the colour type
QByteArray MakePng(int width, int height, int colourType, const std::vector<std::vector<unsigned char>>& rows,
                   const QByteArray& palette = {}, const QByteArray& trns = {})
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    Be32(ihdr, static_cast<std::uint32_t>(width));
    Be32(ihdr, static_cast<std::uint32_t>(height));
    ihdr.append(char(8)).append(char(colourType)).append(char(0)).append(char(0)).append(char(0));
    Chunk(png, "IHDR", ihdr);
    if (!palette.isEmpty())
        Chunk(png, "PLTE", palette);
    if (!trns.isEmpty())
        Chunk(png, "tRNS", trns);
    QByteArray raw;
    for (const auto& row : rows) {
        raw.append(char(0));
        raw.append(reinterpret_cast<const char*>(row.data()), static_cast<qsizetype>(row.size()));
    }
    Chunk(png, "IDAT", qCompress(raw).mid(4));  // a zlib stream without Qt's length prefix
    Chunk(png, "IEND", {});
    return png;
}

struct TPngCase {
    const char* name;
    QByteArray png;
    std::vector<std::uint32_t> pixels;  // expected in a fresh bitmap
};

std::vector<TPngCase> PngCases()
{
    const QByteArray rgbKey("\x00\x10\x00\x20\x00\x00", 6);  // the transparent colour (16, 32, 0) in 16-bit samples
    return {
        // truecolour with alpha: alpha kept; colours as drawn over the black of a fresh bitmap
        {"rgba", MakePng(3, 1, 6, {{255, 0, 0, 0, 0, 0, 255, 128, 10, 20, 30, 255}}),
         {0x00000000u, 0x80000080u, 0xFF0A141Eu}},
        // greyscale with alpha
        {"grey_alpha", MakePng(2, 1, 4, {{200, 0, 100, 255}}), {0x00000000u, 0xFF646464u}},
        // truecolour without transparency: opaque
        {"rgb", MakePng(2, 1, 2, {{1, 2, 3, 250, 251, 252}}), {0xFF010203u, 0xFFFAFBFCu}},
        // a single transparent colour is no alpha channel: its pixels arrive opaque, black below
        {"rgb_key", MakePng(2, 1, 2, {{16, 32, 0, 9, 9, 9}}, {}, rgbKey), {0xFF000000u, 0xFF090909u}},
        // a palette with partial transparency: blended over black, then opaque
        {"palette", MakePng(2, 1, 3, {{0, 1}}, QByteArray("\xFF\x00\x00\xFF\xFF\xFF", 6), QByteArray("\xFF\x64", 2)),
         {0xFFFF0000u, 0xFF646464u}},
        // greyscale: opaque
        {"grey", MakePng(2, 1, 0, {{0, 255}}), {0xFF000000u, 0xFFFFFFFFu}},
    };
}

TEST(PNGToBitmap32, KeepsAlphaOnlyForTheColourTypesWithAnAlphaChannel)
{
    for (const TPngCase& c : PngCases()) {
        QImage bitmap;
        ASSERT_TRUE(LoadPNGBytesToBitmap32(c.png, bitmap)) << c.name;
        ASSERT_EQ(bitmap.format(), QImage::Format_ARGB32) << c.name;
        ASSERT_EQ(bitmap.width(), static_cast<int>(c.pixels.size())) << c.name;
        for (int x = 0; x < bitmap.width(); ++x)
            EXPECT_EQ(bitmap.pixel(x, 0), c.pixels[static_cast<std::size_t>(x)]) << c.name << " pixel " << x;
    }
}

TEST(PNGToBitmap32, DrawsOverWhatABitmapOfTheSameSizeHeld)
{
    QImage bitmap(3, 1, QImage::Format_ARGB32);
    bitmap.fill(0x40204060u);
    ASSERT_TRUE(LoadPNGBytesToBitmap32(PngCases()[0].png, bitmap));
    // alpha 0 leaves the colour below, with the PNG's alpha
    EXPECT_EQ(bitmap.pixel(0, 0), 0x00204060u);
    // alpha 128: each colour byte (c * 128 + d * 127 + 127) / 255
    EXPECT_EQ(bitmap.pixel(1, 0), 0x80000000u | (((0x20u * 127 + 127) / 255) << 16) | (((0x40u * 127 + 127) / 255) << 8)
                                      | ((255u * 128 + 0x60u * 127 + 127) / 255));
    // a different size starts from zero
    QImage other(7, 7, QImage::Format_ARGB32);
    other.fill(0xFFFFFFFFu);
    ASSERT_TRUE(LoadPNGBytesToBitmap32(PngCases()[0].png, other));
    EXPECT_EQ(other.size(), QSize(3, 1));
    EXPECT_EQ(other.pixel(0, 0), 0u);
}

TEST(LoadPNGToBitmap32, MissingDamagedOrForeignFilesLeaveTheBitmap)
{
    QTemporaryDir dir;
    const QByteArray good = PngCases()[0].png;
    const struct {
        const char* name;
        QByteArray bytes;
    } bad[] = {
        {"empty", QByteArray()},
        {"cut", good.left(good.size() - 20)},
        {"signature_only", good.left(8)},
        {"no_ihdr", good.left(8) + QByteArray(40, 'x')},
        {"jpeg", QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)},
        {"bad crc", MakePng(1, 1, 2, {{1, 2, 3}}).replace(16, 8, QByteArray("\x00\x00\x00\x02\x00\x00\x00\x01", 8))},
        // a well-formed header claiming far more than an interface picture
        {"huge", MakePng(20000, 1, 0, {std::vector<unsigned char>(20000, 7)})},
    };
    for (const auto& b : bad) {
        const QString path = dir.filePath(QString::fromLatin1(b.name) + ".png");
        ASSERT_TRUE(WriteFileBytes(path, b.bytes));
        QImage bitmap(2, 2, QImage::Format_ARGB32);
        bitmap.fill(0xFF123456u);
        EXPECT_FALSE(LoadPNGToBitmap32(path, bitmap)) << b.name;
        EXPECT_EQ(bitmap.size(), QSize(2, 2)) << b.name;
        EXPECT_EQ(bitmap.pixel(1, 1), 0xFF123456u) << b.name;
    }
    QImage untouched;
    EXPECT_FALSE(LoadPNGToBitmap32(dir.filePath("missing.png"), untouched));
    EXPECT_TRUE(untouched.isNull());
    const QString path = dir.filePath("good.png");
    ASSERT_TRUE(WriteFileBytes(path, good));
    EXPECT_TRUE(LoadPNGToBitmap32(path, untouched));
    EXPECT_EQ(untouched.size(), QSize(3, 1));
}

// ---- GIF ------------------------------------------------------------------------

// 2 x 1, a palette of red and green, index 1 transparent; pixels 0 and 1
const QByteArray kTransparentGif("GIF89a\x02\x00\x01\x00\x80\x00\x00"
                                 "\xFF\x00\x00\x00\xFF\x00"
                                 "\x21\xF9\x04\x01\x00\x00\x01\x00"
                                 "\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00"
                                 "\x02\x02\x44\x0A\x00\x3B",
                                 43);

TEST(LoadGIFToBitmap32, TransparentPixelsKeepWhatLayBelowAndAllArriveOpaque)
{
    QImage fresh;
    LoadGIFBytesToBitmap32(kTransparentGif, fresh);
    ASSERT_EQ(fresh.size(), QSize(2, 1));
    EXPECT_EQ(fresh.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(fresh.pixel(1, 0), 0xFF000000u);

    QImage same(2, 1, QImage::Format_ARGB32);
    same.fill(0x80123456u);
    LoadGIFBytesToBitmap32(kTransparentGif, same);
    EXPECT_EQ(same.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(same.pixel(1, 0), 0xFF123456u);
}

TEST(LoadGIFToBitmap32, ErrorsAreSwallowedAndTheBitmapKeepsItsContents)
{
    QTemporaryDir dir;
    // a small screen whose first image claims 8703 x 1273 pixels
    QByteArray wideImage = kTransparentGif;
    wideImage.replace(27, 4, QByteArray("\xFF\x21\xF9\x04", 4));
    for (const QByteArray& bytes : {QByteArray(), kTransparentGif.left(12), QByteArray("GIF89a"), PngCases()[0].png, wideImage}) {
        const QString path = dir.filePath("bad.gif");
        ASSERT_TRUE(WriteFileBytes(path, bytes));
        QImage bitmap(3, 3, QImage::Format_ARGB32);
        bitmap.fill(0xFF445566u);
        LoadGIFToBitmap32(path, bitmap);
        EXPECT_EQ(bitmap.size(), QSize(3, 3));
        EXPECT_EQ(bitmap.pixel(2, 2), 0xFF445566u);
    }
    QImage bitmap;
    LoadGIFToBitmap32(dir.filePath("missing.gif"), bitmap);
    EXPECT_TRUE(bitmap.isNull());
    // the installed background loads and tiles from the top left corner
    LoadGIFToBitmap32(TTempHome::InstallFolder() + "images/viewer_bg.gif", bitmap);
    EXPECT_EQ(bitmap.size(), QSize(64, 64));
    EXPECT_EQ(qAlpha(bitmap.pixel(10, 10)), 255);
}

} // namespace

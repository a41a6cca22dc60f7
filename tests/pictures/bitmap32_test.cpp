/*
 * Checks the bitmap helpers: half-to-even rounding, fitting and centring a size in a box,
 * byte-wise alpha blending of 32-bit ARGB words, grey levels, building a frame from a template's
 * pieces, and sizing and stretching bitmaps. Fitting and centring share the rounding rule, so odd
 * halves in their tables land on the even neighbour. The frame tests read each written pixel's
 * source back from a template that stores its own coordinates in red and green. The interior
 * rectangle is then checked to be left cleared around every size tried.
 */
#include "pictures/bitmap32.h"

#include <gtest/gtest.h>

#include <QColor>

namespace {

// ---- rounding, fitting and centring ----------------------------------------------

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour)
{
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(0.5), 0);
    EXPECT_EQ(RoundHalfEven(1.5), 2);
    EXPECT_EQ(RoundHalfEven(-0.5), 0);
    EXPECT_EQ(RoundHalfEven(-1.5), -2);
    // Only exact halves go to the even side; 0.51 and 8.49999 round to the nearest integer as
    // usual.
    EXPECT_EQ(RoundHalfEven(0.51), 1);
    EXPECT_EQ(RoundHalfEven(8.49999), 8);
}

// Source size, box size, then the expected fitted size.
struct TFitCase {
    int sw, sh, bw, bh;
    int w, h;
};

class FitInsideTable : public ::testing::TestWithParam<TFitCase> {};

TEST_P(FitInsideTable, GivesTheLargestSizeOfTheSourceRatio)
{
    const TFitCase& c = GetParam();
    EXPECT_EQ(FitInside(c.sw, c.sh, c.bw, c.bh), QSize(c.w, c.h));
}

// Worked cases: 4000x3000 into 1920x1080 is bound by height, giving a width of 4000 * 1080 / 3000
// = 1440; 600x800 into 1024x768 gives 600 * 768 / 800 = 576; a zero source or box side yields 0x0.
INSTANTIATE_TEST_SUITE_P(Cases, FitInsideTable,
                         ::testing::Values(TFitCase{800, 600, 1024, 768, 1024, 768},   // equal ratios: height first
                                           TFitCase{600, 800, 1024, 768, 576, 768},    //
                                           TFitCase{2000, 5, 1280, 1024, 1280, 3},     // 3.2 rounds down
                                           TFitCase{1023, 768, 1024, 768, 1023, 768},  // the box is wider
                                           TFitCase{100, 50, 1024, 768, 1024, 512},    // scaled up
                                           TFitCase{4000, 3000, 1920, 1080, 1440, 1080},
                                           TFitCase{3, 2, 4, 5, 4, 3},      // 2.666.. rounds up
                                           TFitCase{5, 2, 5, 3, 5, 2},      // 2.0
                                           TFitCase{2, 5, 4, 4, 2, 4},      // 1.6 -> 2
                                           TFitCase{1, 2, 5, 3, 2, 3},      // 1.5 -> 2 (even)
                                           TFitCase{1, 2, 7, 5, 2, 5},      // 2.5 -> 2 (even)
                                           TFitCase{0, 10, 100, 100, 0, 0}, // nothing to fit
                                           TFitCase{10, 10, 0, 100, 0, 0}));

// Frame size, box size, then the expected float rectangle with inclusive Right and Bottom.
struct TCentreCase {
    int fw, fh, bw, bh;
    TFloatRect rect;
};

class CentredRectTable : public ::testing::TestWithParam<TCentreCase> {};

TEST_P(CentredRectTable, CentresWithHalvesToEvenAndRightIsLeftPlusWidthMinusOne)
{
    const TCentreCase& c = GetParam();
    const TFloatRect r = CentredRect(c.fw, c.fh, c.bw, c.bh);
    EXPECT_EQ(r.Left, c.rect.Left);
    EXPECT_EQ(r.Top, c.rect.Top);
    EXPECT_EQ(r.Right, c.rect.Right);
    EXPECT_EQ(r.Bottom, c.rect.Bottom);
}

// Left is (box - frame) / 2 rounded half to even and Right is Left + width - 1, so 1440 in 1920
// gives 240 and 1679. A frame larger than its box gets negative offsets: 100 in 60 gives -20 and
// 79.
INSTANTIATE_TEST_SUITE_P(Cases, CentredRectTable,
                         ::testing::Values(TCentreCase{1023, 768, 1024, 768, {0, 0, 1022, 767}},  // 0.5 -> 0
                                           TCentreCase{1021, 768, 1024, 768, {2, 0, 1022, 767}},  // 1.5 -> 2
                                           TCentreCase{1440, 1080, 1920, 1080, {240, 0, 1679, 1079}},
                                           TCentreCase{576, 768, 1024, 768, {224, 0, 799, 767}},
                                           TCentreCase{1280, 3, 1280, 1024, {0, 510, 1279, 512}},  // 510.5 -> 510
                                           TCentreCase{100, 100, 60, 60, {-20, -20, 79, 79}}));

TEST(CentredRect, PixelRectCoversWidthMinusOneColumns)
{
    // QRect's (x, y, width, height) constructor is used, so the expected pixel rect is 1439 wide
    // and 1079 tall, Right - Left by Bottom - Top of the float rect.
    const QRect pixels = CentredRect(1440, 1080, 1920, 1080).PixelRect();
    EXPECT_EQ(pixels, QRect(240, 0, 1439, 1079));
}

// ---- pixel blending -------------------------------------------------------------

TEST(BlendPixel, FollowsTheByteRuleOnAllFourBytes)
{
    // a = 128: 255 over 0 gives 128, 0 over 255 gives 127, 255 over 255 stays 255;
    // the alpha byte (128 itself) blends like the others: 64 over 0, 64 + 127 over 255
    EXPECT_EQ(BlendPixel(0x80FFFFFFu, 0x00000000u), 0x40808080u);
    EXPECT_EQ(BlendPixel(0x80000000u, 0x00FFFFFFu), 0x407F7F7Fu);
    EXPECT_EQ(BlendPixel(0x80FFFFFFu, 0xFFFFFFFFu), 0xBFFFFFFFu);
    // alpha 0 leaves dst, alpha 255 takes src whole
    EXPECT_EQ(BlendPixel(0x00123456u, 0xFFABCDEFu), 0xFFABCDEFu);
    EXPECT_EQ(BlendPixel(0xFF123456u, 0x80ABCDEFu), 0xFF123456u);
    // each byte separately: a = 160 over an opaque dark grey
    const std::uint32_t out = BlendPixel(0xA0FF0000u, 0xFF202020u);
    // The alpha byte is blended like a colour: the source alpha acts as its own sample and the
    // opaque destination alpha is weighted by 255 - 160 = 95.
    EXPECT_EQ(out >> 24, ((0xA0u * 0xA0u + 128) >> 8) + ((0xFFu * 95 + 128) >> 8));
    EXPECT_EQ((out >> 16) & 0xFF, ((255u * 160 + 128) >> 8) + ((0x20u * 95 + 128) >> 8));
    EXPECT_EQ((out >> 8) & 0xFF, (0x20u * 95 + 128) >> 8);
}

TEST(BlendPixel, NeverCarriesIntoTheNextByte)
{
    // Alpha steps by 7 from 1 to 253. The first check proves the byte rule stays within a byte,
    // e.g. a = 253 with both samples 255 gives 252 + 2 = 254; the second checks that zero green
    // and blue stay zero.
    for (std::uint32_t a = 1; a < 255; a += 7)
        for (std::uint32_t s : {0u, 1u, 127u, 128u, 254u, 255u})
            for (std::uint32_t d : {0u, 1u, 127u, 128u, 254u, 255u}) {
                const std::uint32_t out = BlendPixel((a << 24) | (s << 16), d << 16);
                EXPECT_LE(((s * a + 128) >> 8) + ((d * (255 - a) + 128) >> 8), 255u);
                EXPECT_EQ(out & 0xFFFFu, 0u);
            }
}

TEST(BlendRow, BlendsEveryPixelOfTheRow)
{
    // Alpha 0 keeps the opaque black below, alpha 255 copies the source, and the half-alpha pixel
    // must match a single BlendPixel call.
    const std::uint32_t src[3] = {0x00FFFFFFu, 0x80FFFFFFu, 0xFF010203u};
    std::uint32_t dst[3] = {0xFF000000u, 0xFF000000u, 0xFF000000u};
    BlendRow(src, dst, 3);
    EXPECT_EQ(dst[0], 0xFF000000u);
    EXPECT_EQ(dst[1], BlendPixel(src[1], 0xFF000000u));
    EXPECT_EQ(dst[2], 0xFF010203u);
}

TEST(BlendColour, BlendsTheColourAndKeepsTheAlphaBelow)
{
    // The colour bytes are blended as BlendPixel does, but the result's alpha is always the
    // destination's own alpha byte, as 0x40 in the first case.
    EXPECT_EQ(BlendColour(0x80FFFFFFu, 0x40000000u), 0x40808080u);
    EXPECT_EQ(BlendColour(0xA0FFFFFFu, 0xC8102030u), (BlendPixel(0xA0FFFFFFu, 0xC8102030u) & 0x00FFFFFFu) | 0xC8000000u);
    EXPECT_EQ(BlendColour(0x00FFFFFFu, 0xC8102030u), 0xC8102030u);
    EXPECT_EQ(BlendColour(0xFF010203u, 0x10FFFFFFu), 0x10010203u);
}

TEST(GrayLevel, WeighsRedGreenAndBlue)
{
    // The three single-channel results add up to 253 while white gives 255, so white is not the
    // sum of those three values.
    EXPECT_EQ(GrayLevel(0xFFFF0000u), 60);
    EXPECT_EQ(GrayLevel(0xFF00FF00u), 173);
    EXPECT_EQ(GrayLevel(0xFF0000FFu), 20);
    EXPECT_EQ(GrayLevel(0xFFFFFFFFu), 255);
    EXPECT_EQ(GrayLevel(0x00FFFFFFu), 255);  // alpha plays no part
    EXPECT_EQ(GrayLevel(0xFF000000u), 0);
}

// ---- the frame ----------------------------------------------------------------------

// A template whose every pixel tells where it came from: x in red, y in green.
QImage CoordinateTemplate(int w, int h)
{
    // Alpha 200 is nonzero, so a pixel copied from this template can be told apart from a cleared
    // one.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(x, y, 7, 200));
    return image;
}

QPoint Origin(const QImage& image, int x, int y)
{
    // (-1, -1) marks a pixel with alpha 0, i.e. one no piece of the frame wrote.
    const QRgb p = image.pixel(x, y);
    return qAlpha(p) == 0 ? QPoint(-1, -1) : QPoint(qRed(p), qGreen(p));
}

TEST(StretchFrame, FortyTemplateIntoHundredBySixty)
{
    const QImage templ = CoordinateTemplate(40, 40);
    QImage target(100, 60, QImage::Format_ARGB32);
    target.fill(0xFFFFFFFF);  // cleared first
    StretchFrame(target, templ);
    ASSERT_EQ(target.size(), QSize(100, 60));

    // top-left piece: columns 0-19, rows 0-19, pixels as they are
    EXPECT_EQ(Origin(target, 0, 0), QPoint(0, 0));
    EXPECT_EQ(Origin(target, 18, 19), QPoint(18, 19));
    EXPECT_EQ(target.pixel(5, 5), templ.pixel(5, 5));
    // rows 0-19 of columns 19-78 carry the template's column 19
    for (int x : {19, 20, 50, 78})
        for (int y : {0, 10, 19})
            EXPECT_EQ(Origin(target, x, y), QPoint(19, y)) << x << "," << y;
    // top-right piece: columns 79-99, rows 0-19, from template columns 19-39
    EXPECT_EQ(Origin(target, 79, 0), QPoint(19, 0));
    EXPECT_EQ(Origin(target, 99, 19), QPoint(39, 19));
    // its columns run down from row 19 with the template's row 19 ...
    EXPECT_EQ(Origin(target, 85, 30), QPoint(25, 19));
    EXPECT_EQ(Origin(target, 79, 38), QPoint(19, 19));
    // ... until the bottom-right piece: columns 80-99, rows 39-59, template columns 20-39, rows 19-39
    EXPECT_EQ(Origin(target, 80, 39), QPoint(20, 19));
    EXPECT_EQ(Origin(target, 99, 59), QPoint(39, 39));
    // the bottom rows run left from column 80 with template column 20; the
    // bottom-left piece (columns 0-20, rows 39-59) lies over their start
    EXPECT_EQ(Origin(target, 50, 45), QPoint(20, 25));
    EXPECT_EQ(Origin(target, 79, 59), QPoint(20, 39));
    EXPECT_EQ(Origin(target, 21, 39), QPoint(20, 19));
    EXPECT_EQ(Origin(target, 0, 39), QPoint(0, 19));
    EXPECT_EQ(Origin(target, 20, 59), QPoint(20, 39));
    // the left columns 0-19 run from row 20 to row 39 with template row 19
    EXPECT_EQ(Origin(target, 3, 20), QPoint(3, 19));
    EXPECT_EQ(Origin(target, 19, 38), QPoint(19, 19));
    // the middle stays transparent
    EXPECT_EQ(target.pixel(50, 30), 0u);
    EXPECT_EQ(target.pixel(20, 20), 0u);
    EXPECT_EQ(target.pixel(78, 38), 0u);
    // QRect built from two points is inclusive: columns 20 to 78 and rows 20 to 38.
    EXPECT_EQ(FrameInterior(target.size(), templ.size()), QRect(QPoint(20, 20), QPoint(78, 38)));
}

TEST(FrameInterior, IsNeverWrittenWhateverTheTemplate)
{
    QImage templ(40, 40, QImage::Format_ARGB32);
    templ.fill(0xFF123456u);  // opaque everywhere, so every written pixel shows
    for (QSize size : {QSize(100, 60), QSize(41, 41), QSize(1440, 1080), QSize(43, 200)}) {
        // A newly constructed QImage has uninitialised pixels, so zeros inside the interior can
        // only come from StretchFrame itself.
        QImage target(size, QImage::Format_ARGB32);
        StretchFrame(target, templ);
        const QRect inner = FrameInterior(size, templ.size());
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                if (inner.contains(x, y)) {
                    ASSERT_EQ(target.pixel(x, y), 0u) << x << "," << y;
                } else {
                    ASSERT_NE(target.pixel(x, y), 0u) << x << "," << y;  // and all around it is frame
                }
    }
    // A 30x30 target is smaller than the 40x40 template, so the frame leaves no interior.
    EXPECT_TRUE(FrameInterior(QSize(30, 30), QSize(40, 40)).isEmpty());
}

// Target size, plus the template coordinates expected at its first and last pixels.
struct TSmallFrameCase {
    QSize size;
    QPoint corner;     // origin of pixel (0, 0)
    QPoint farCorner;  // origin of the last pixel
};

class StretchFrameSmall : public ::testing::TestWithParam<TSmallFrameCase> {};

// Targets smaller than the template's halves: only pixels inside are written
// (ASan catches a write outside), and the later pieces lie over the earlier ones.
TEST_P(StretchFrameSmall, WritesOnlyInsideAndInStepOrder)
{
    const TSmallFrameCase& c = GetParam();
    const QImage templ = CoordinateTemplate(40, 40);
    QImage target(c.size, QImage::Format_ARGB32);
    StretchFrame(target, templ);
    ASSERT_EQ(target.size(), c.size);
    EXPECT_EQ(Origin(target, 0, 0), c.corner);
    EXPECT_EQ(Origin(target, c.size.width() - 1, c.size.height() - 1), c.farCorner);
    for (int y = 0; y < c.size.height(); ++y)
        for (int x = 0; x < c.size.width(); ++x) {
            const QPoint o = Origin(target, x, y);
            if (o != QPoint(-1, -1)) {
                // Every written pixel must come from inside the 40x40 template, so no piece reads
                // past its source.
                EXPECT_TRUE(QRect(0, 0, 40, 40).contains(o)) << x << "," << y;
            }
        }
}

// In the 100x3 target the bottom pieces, drawn later, cover all three rows, so pixel (0, 0) shows
// template row 37. A 1x1 target ends up holding only template pixel (0, 39).
INSTANTIATE_TEST_SUITE_P(Cases, StretchFrameSmall,
                         ::testing::Values(TSmallFrameCase{QSize(100, 3), QPoint(0, 37), QPoint(39, 39)},
                                           TSmallFrameCase{QSize(3, 100), QPoint(37, 0), QPoint(2, 39)},
                                           TSmallFrameCase{QSize(1, 1), QPoint(0, 39), QPoint(0, 39)},
                                           TSmallFrameCase{QSize(25, 25), QPoint(0, 0), QPoint(39, 39)}));

TEST(StretchFrame, AnEmptyTemplateClearsTheTarget)
{
    QImage target(10, 10, QImage::Format_ARGB32);
    target.fill(0xFF123456);
    // A null template leaves nothing to draw, so only the clearing step has an effect.
    StretchFrame(target, QImage());
    EXPECT_EQ(target.pixel(5, 5), 0u);
    EXPECT_EQ(target.pixel(0, 0), 0u);
}

// ---- bitmaps ----------------------------------------------------------------------

TEST(SetBitmapSize, ANewSizeClearsTheSameSizeKeeps)
{
    QImage bitmap;
    // A null image gains the size in ARGB32 with every pixel zero.
    SetBitmapSize(bitmap, QSize(4, 3));
    EXPECT_EQ(bitmap.format(), QImage::Format_ARGB32);
    EXPECT_EQ(bitmap.pixel(3, 2), 0u);
    bitmap.fill(0xFF112233);
    SetBitmapSize(bitmap, QSize(4, 3));
    EXPECT_EQ(bitmap.pixel(1, 1), 0xFF112233u);
    SetBitmapSize(bitmap, QSize(5, 3));
    EXPECT_EQ(bitmap.pixel(1, 1), 0u);
}

TEST(StretchBitmap, OpaqueDrawingIgnoresAlphaAndBlendDrawingPremultiplies)
{
    QImage source(2, 2, QImage::Format_ARGB32);
    source.fill(qRgba(200, 100, 50, 0));
    // Opaque drawing yields RGB32 and keeps the colour even though the source alpha is 0.
    const QImage opaque = StretchBitmap(source, QSize(2, 2), TStretchFilter::sfNearest, TDrawMode::dmOpaque);
    EXPECT_EQ(opaque.format(), QImage::Format_RGB32);
    EXPECT_EQ(opaque.pixel(0, 0), qRgb(200, 100, 50));
    const QImage scaled = StretchBitmap(source, QSize(4, 4), TStretchFilter::sfLinear2, TDrawMode::dmOpaque);
    EXPECT_EQ(scaled.pixel(3, 3), qRgb(200, 100, 50));
    source.fill(qRgba(200, 100, 50, 128));
    const QImage blended = StretchBitmap(source, QSize(3, 3), TStretchFilter::sfNearest, TDrawMode::dmBlend);
    EXPECT_EQ(blended.format(), QImage::Format_ARGB32_Premultiplied);
    // The word is read straight from the scan line so the check sees the stored premultiplied
    // bytes: red 200 at alpha 128 becomes about 200 * 128 / 255 = 100.
    const QRgb stored = reinterpret_cast<const QRgb*>(blended.constScanLine(1))[1];
    EXPECT_EQ(qAlpha(stored), 128);
    EXPECT_NEAR(qRed(stored), 200 * 128 / 255, 1);
}

TEST(StretchBitmap, NearestKeepsHardEdgesLinearBlendsThem)
{
    QImage source(2, 1, QImage::Format_ARGB32);
    source.setPixel(0, 0, 0xFF000000u);
    source.setPixel(1, 0, 0xFFFFFFFFu);
    // A black and a white pixel are stretched to eight columns; nearest sampling may only repeat 0
    // or 255, while linear sampling must produce at least two grey values between them.
    const QImage nearest = StretchBitmap(source, QSize(8, 1), TStretchFilter::sfNearest, TDrawMode::dmOpaque);
    const QImage linear = StretchBitmap(source, QSize(8, 1), TStretchFilter::sfLinear2, TDrawMode::dmOpaque);
    int nearestGreys = 0;
    int linearGreys = 0;
    for (int x = 0; x < 8; ++x) {
        const int n = qRed(nearest.pixel(x, 0));
        const int l = qRed(linear.pixel(x, 0));
        nearestGreys += n != 0 && n != 255;
        linearGreys += l != 0 && l != 255;
    }
    EXPECT_EQ(nearestGreys, 0);
    EXPECT_GE(linearGreys, 2);
}

} // namespace

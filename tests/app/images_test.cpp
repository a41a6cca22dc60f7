#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>

#include <vector>

namespace {

// A pixel of an interface picture and the colour (alpha included) it must have.
struct TProbe {
    int x;
    int y;
    QRgb argb;
    int tolerance;  // per channel, for antialiased or gradient pixels
};

struct TImageCase {
    const char* file;
    const char* format;
    QSize size;
    bool alpha;
    std::vector<TProbe> probes;
};

std::ostream& operator<<(std::ostream& out, const TImageCase& c)
{
    return out << c.file;
}

QString Hex(QRgb argb)
{
    return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0'));
}

bool Near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qAlpha(a) - qAlpha(b)) <= tolerance && std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString PathOf(const char* file)
{
    return TTempHome::InstallFolder() + "images/" + file;
}

class InterfacePictures : public ::testing::TestWithParam<TImageCase> {};

TEST_P(InterfacePictures, AreInstalledWithTheirSizeAlphaAndColours)
{
    const TImageCase& c = GetParam();
    QImageReader reader(PathOf(c.file));
    EXPECT_EQ(reader.format(), c.format);
    const QImage decoded = reader.read();
    ASSERT_FALSE(decoded.isNull()) << c.file << ": " << reader.errorString().toStdString();
    ASSERT_EQ(decoded.size(), c.size);
    EXPECT_EQ(decoded.hasAlphaChannel(), c.alpha);
    const QImage image = decoded.convertToFormat(QImage::Format_ARGB32);
    for (const TProbe& p : c.probes) {
        const QRgb got = image.pixel(p.x, p.y);
        EXPECT_TRUE(Near(got, p.argb, p.tolerance))
            << c.file << " (" << p.x << ", " << p.y << "): " << Hex(got).toStdString() << ", wanted "
            << Hex(p.argb).toStdString() << " within " << p.tolerance;
    }
}

// What each picture is drawn to be (tools/make_images.cpp).
const QRgb kFrameRim = qRgba(58, 52, 44, 255);     // the dark outer line, opaque to the edge
const QRgb kFrameBand = qRgba(242, 237, 222, 255);  // the light mount
const QRgb kFrameInner = qRgba(96, 88, 74, 255);    // the thin dark line the picture meets
const QRgb kClear = qRgba(0, 0, 0, 0);

INSTANTIATE_TEST_SUITE_P(
    Files, InterfacePictures,
    ::testing::Values(
        // a translucent dark panel with rounded corners; the viewer blends it over the picture
        TImageCase{"infopanel.png", "png", QSize(370, 200), true,
                   {{0, 0, kClear, 0}, {369, 0, kClear, 0}, {0, 199, kClear, 0}, {369, 199, kClear, 0},
                    {185, 100, qRgba(20, 24, 33, 205), 6},   // the middle of the fill
                    {30, 60, qRgba(23, 28, 38, 203), 6},     // where the lines of text go
                    {340, 181, qRgba(13, 15, 23, 209), 6}}},  // where the lowest meter bar goes
        // corners in the quadrants, edges through the middle rows and columns, a
        // border of 6 pixels opaque from the outer edge, and clear from there in
        TImageCase{"frame.png", "png", QSize(40, 40), true,
                   {{20, 20, kClear, 0}, {12, 12, kClear, 0}, {27, 27, kClear, 0}, {6, 20, kClear, 0}, {20, 6, kClear, 0},
                    {33, 20, kClear, 0}, {20, 33, kClear, 0},
                    {0, 20, kFrameRim, 2}, {20, 0, kFrameRim, 2}, {39, 20, kFrameRim, 2}, {20, 39, kFrameRim, 2},
                    {2, 20, kFrameBand, 2}, {20, 2, kFrameBand, 2}, {37, 20, kFrameBand, 2}, {20, 37, kFrameBand, 2},
                    {5, 20, kFrameInner, 2}, {20, 5, kFrameInner, 2}, {34, 20, kFrameInner, 2},
                    {20, 34, kFrameInner, 2}}},
        // a crossed-out landscape on dark grey, opaque
        TImageCase{"nopic.png", "png", QSize(160, 120), false,
                   {{0, 0, qRgb(40, 40, 40), 0}, {159, 119, qRgb(40, 40, 40), 0},
                    {80, 58, qRgb(170, 60, 60), 8},     // the middle of the red stroke
                    {45, 60, qRgb(110, 110, 110), 8}}},  // the left side of the frame
        // a weave of dark greys, 64 pixels square so that it tiles
        TImageCase{"viewer_bg.gif", "gif", QSize(64, 64), false,
                   {{0, 0, qRgb(22, 22, 25), 0}, {4, 0, qRgb(31, 31, 34), 0}, {63, 63, qRgb(28, 28, 31), 0}}},
        // photographs on the wizard's dark-blue side panel, fading into it at the corners
        TImageCase{"wizard.png", "png", QSize(164, 376), false,
                   {{0, 0, qRgb(5, 12, 86), 0}, {163, 0, qRgb(5, 12, 86), 0}, {0, 375, qRgb(5, 12, 86), 0},
                    {163, 375, qRgb(5, 12, 86), 0}}}));

// The viewer's panel is translucent throughout: nowhere does it hide the picture.
TEST(InterfacePictures, TheInfoPanelIsTranslucentEverywhere)
{
    const QImage panel = QImage(PathOf("infopanel.png")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(panel.isNull());
    int most = 0;
    for (int y = 0; y < panel.height(); ++y)
        for (int x = 0; x < panel.width(); ++x)
            most = std::max(most, qAlpha(panel.pixel(x, y)));
    EXPECT_GE(most, 200);
    EXPECT_LT(most, 255);
}

} // namespace

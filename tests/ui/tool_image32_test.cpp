/*
 * Tests TToolImage32, which cuts a strip bitmap into cells of SetWidth by SetHeight and draws a
 * chosen cell on a toolbar button canvas. Strip builds strips whose pixels encode cell index and
 * position, so any copied or drawn pixel can be traced back to its origin. The CustomDraw fixture
 * marks three pixels of cell 0 with opaque, half and zero alpha over a grey canvas, and
 * CustomDrawButton is checked for centring, for its disabled, down and hot looks, for clipping,
 * and for counting its draws. Further tests check CellLook and Icon, the icons a toolbar's buttons
 * get through their index property, and that the installed strips carry real alpha.
 */
#include "ui/widgets/tool_image32.h"

#include "pictures/bitmap32.h"
#include "pictures/interface_pictures.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QToolBar>
#include <QToolButton>

namespace {

// A strip of cells whose pixel (x, y) of cell i is (alpha a, red i, green x, blue y).
QImage Strip(int cells, int w, int h, int alpha = 255)
{
    // Format_ARGB32 stores colours unpremultiplied, so pixel() returns exactly what setPixel
    // wrote, alpha included.
    QImage strip(cells * w, h, QImage::Format_ARGB32);
    for (int i = 0; i < cells; ++i)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                strip.setPixel(i * w + x, y, qRgba(i * 40, x * 8, y * 8, alpha));
    return strip;
}

TEST(ToolImage32, CountsWholeCells)
{
    TToolImage32 images;
    EXPECT_EQ(images.ImageCount(), 0);  // no bitmap
    images.SetWidth(24);
    // 100 / 24 gives 4 whole cells; the 4 leftover columns make no cell.
    images.SetBitmap(QImage(100, 24, QImage::Format_ARGB32));
    EXPECT_EQ(images.ImageCount(), 4);
    images.SetBitmap(QImage(20, 24, QImage::Format_ARGB32));
    EXPECT_EQ(images.ImageCount(), 0);  // narrower than a cell
    // 144 / 24 = 6 cells.
    images.SetBitmap(QImage(144, 24, QImage::Format_ARGB32));
    EXPECT_EQ(images.ImageCount(), 6);
    // A zero width yields no cells rather than a division by zero.
    images.SetWidth(0);
    EXPECT_EQ(images.ImageCount(), 0);
}

TEST(ToolImage32, CopyCellCopiesPixelsAsTheyAre)
{
    TToolImage32 images;
    images.SetWidth(6);
    images.SetHeight(5);
    images.SetBitmap(Strip(3, 6, 5, 77));
    QImage target(8, 8, QImage::Format_ARGB32);
    target.fill(0xFFFFFFFFu);
    // Cell 2 starts at column 12 of the 18-pixel strip; its 6 x 5 pixels land at (0, 0) to (5, 4)
    // of the target with alpha 77 copied as is, not blended over the white fill.
    images.CopyCell(2, target);
    // Red 80 is cell 2's index times 40.
    EXPECT_EQ(target.pixel(0, 0), qRgba(80, 0, 0, 77));
    EXPECT_EQ(target.pixel(5, 4), qRgba(80, 40, 32, 77));
    EXPECT_EQ(target.pixel(6, 0), 0xFFFFFFFFu);  // beyond the cell: untouched
    EXPECT_EQ(target.pixel(0, 5), 0xFFFFFFFFu);
}

// Each test gets a fresh two-cell strip of 24 x 24 cells and a 100 x 60 canvas filled with kFace.
class CustomDraw : public ::testing::Test {
protected:
    CustomDraw()
    {
        m_images.SetWidth(24);
        m_images.SetHeight(24);
        QImage strip = Strip(2, 24, 24);
        // The top row of cell 0 starts with an opaque, a half and a fully transparent pixel, so a
        // draw shows whether it replaces, blends or leaves the ground.
        strip.setPixel(0, 0, qRgba(255, 0, 0, 255));    // pure red, opaque
        strip.setPixel(1, 0, qRgba(0, 255, 0, 128));    // half green
        strip.setPixel(2, 0, qRgba(0, 0, 255, 0));      // transparent
        m_images.SetBitmap(strip);
        m_canvas = QImage(100, 60, QImage::Format_ARGB32);
        m_canvas.fill(kFace);
    }
    // The face colour the canvas is filled with before each draw.
    static constexpr QRgb kFace = 0xFF808080u;
    TToolImage32 m_images;
    QImage m_canvas;
};

TEST_F(CustomDraw, CentresTheImageInTheButton)
{
    // a 24 x 24 image on a 59 x 44 button at (10, 5) lands 17 and 10 pixels in
    const bool face = m_images.CustomDrawButton(m_canvas, QRect(10, 5, 59, 44), 0, {});
    EXPECT_TRUE(face);
    // The image origin is (10 + 17, 5 + 10) = (27, 15); a true return means the toolbar still
    // draws its face, and the opaque red pixel replaces the face outright.
    EXPECT_EQ(m_canvas.pixel(27, 15), 0xFFFF0000u);
    EXPECT_EQ(m_canvas.pixel(28, 15), BlendPixel(qRgba(0, 255, 0, 128), kFace));
    EXPECT_EQ(m_canvas.pixel(29, 15), kFace);  // transparent leaves the face
    EXPECT_EQ(m_canvas.pixel(26, 15), kFace);
    EXPECT_EQ(m_canvas.pixel(27, 14), kFace);
    // The cell's last pixel (23, 23) lands at (50, 38); one column past the image the face is
    // untouched.
    EXPECT_EQ(m_canvas.pixel(27 + 23, 15 + 23), BlendPixel(m_images.Bitmap().pixel(23, 23), kFace));
    EXPECT_EQ(m_canvas.pixel(27 + 24, 15), kFace);
}

TEST_F(CustomDraw, DisabledDownAndHotLooks)
{
    const QRect button(0, 0, 24, 24);
    // disabled: grey of GrayLevel + 50, the source's alpha, blended over the face
    m_images.CustomDrawButton(m_canvas, button, 0, {false, false, false});
    EXPECT_EQ(m_canvas.pixel(0, 0), 0xFF6E6E6Eu);  // red: 60 + 50 = 110
    EXPECT_EQ(m_canvas.pixel(1, 0), BlendPixel(qRgba(223, 223, 223, 128), kFace));  // green: 173 + 50
    EXPECT_EQ(m_canvas.pixel(2, 0), kFace);
    // down and not hot: over near-white, and the toolbar draws no face
    m_canvas.fill(kFace);
    // The transparent pixel now shows near-white 0xFEFEFE rather than the face, while the opaque
    // red is left as it is.
    EXPECT_FALSE(m_images.CustomDrawButton(m_canvas, button, 0, {true, false, true}));
    EXPECT_EQ(m_canvas.pixel(2, 0), 0xFFFEFEFEu);
    EXPECT_EQ(m_canvas.pixel(1, 0), BlendPixel(qRgba(0, 255, 0, 128), 0xFFFEFEFEu));
    EXPECT_EQ(m_canvas.pixel(0, 0), 0xFFFF0000u);
    // down and hot: over pure green
    m_canvas.fill(kFace);
    m_images.CustomDrawButton(m_canvas, button, 0, {true, true, true});
    EXPECT_EQ(m_canvas.pixel(2, 0), 0xFF00FF00u);
    // hot alone without a toolbar (16 bits): over pure green, no face
    m_canvas.fill(kFace);
    // With no toolbar set ColorDepth reports 16, and at that depth hot alone is drawn like down
    // and hot.
    EXPECT_EQ(m_images.ColorDepth(), 16);
    EXPECT_FALSE(m_images.CustomDrawButton(m_canvas, button, 0, {true, true, false}));
    EXPECT_EQ(m_canvas.pixel(2, 0), 0xFF00FF00u);
    // hot alone for a toolbar on a 32-bit screen: drawn as usual
    QToolBar bar;
    // With a toolbar, ColorDepth follows the screen; the assert stops the test on other depths,
    // since the last check needs 32 bits.
    m_images.SetToolBar(&bar);
    ASSERT_EQ(m_images.ColorDepth(), 32);
    m_canvas.fill(kFace);
    EXPECT_TRUE(m_images.CustomDrawButton(m_canvas, button, 0, {true, true, false}));
    EXPECT_EQ(m_canvas.pixel(2, 0), kFace);
}

TEST_F(CustomDraw, CountsItsDrawingAndLeavesUnknownImagesToTheToolbar)
{
    qint64 calls = 0;
    qint64 lastCount = -1;
    // The callback fires once per counted draw with the sender, the draw count so far and the
    // average ticks.
    m_images.OnStateUpdated = [&](TToolImage32* sender, qint64 count, qint64 average) {
        EXPECT_EQ(sender, &m_images);
        EXPECT_GE(average, 0);
        ++calls;
        lastCount = count;
    };
    m_images.CustomDrawButton(m_canvas, QRect(0, 0, 30, 30), 0, {});
    m_images.CustomDrawButton(m_canvas, QRect(30, 0, 30, 30), 1, {});
    EXPECT_EQ(m_images.DrawCount(), 2);
    EXPECT_EQ(lastCount, 2);
    // The average is the total divided by the two draws, in integer arithmetic.
    EXPECT_EQ(m_images.AverageTicks(), m_images.TotalTicks() / 2);
    // -1, 2 (one past the last of two cells) and 99 all miss the strip: each returns true, leaves
    // the canvas as it was, and neither counts nor calls back.
    const QImage before = m_canvas;
    for (int index : {-1, 2, 99})
        EXPECT_TRUE(m_images.CustomDrawButton(m_canvas, QRect(60, 0, 30, 30), index, {}));
    EXPECT_EQ(m_canvas, before);
    EXPECT_EQ(m_images.DrawCount(), 2);
    EXPECT_EQ(calls, 2);
    // a button smaller than its image: only the canvas inside is written
    m_images.CustomDrawButton(m_canvas, QRect(95, 55, 10, 10), 0, {});
    EXPECT_EQ(m_images.DrawCount(), 3);
}

TEST(ToolImage32, IconLooksFollowThePixelRules)
{
    TToolImage32 images;
    // No size is set, yet this 16-pixel strip gives exactly one cell, as the null CellLook(1)
    // below shows.
    QImage strip(16, 16, QImage::Format_ARGB32);
    strip.fill(0);
    strip.setPixel(0, 0, qRgba(255, 0, 0, 255));
    strip.setPixel(1, 0, qRgba(0, 0, 255, 100));
    images.SetBitmap(strip);
    // CellLook returns the cell itself, not blended over anything: the translucent blue keeps
    // alpha 100.
    const QImage normal = images.CellLook(0, {});
    EXPECT_EQ(normal.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(normal.pixel(1, 0), qRgba(0, 0, 255, 100));
    // The disabled look greys each pixel and keeps its alpha, so even the transparent black (0, 0,
    // 0, 0) becomes grey 50 at alpha 0.
    const QImage disabled = images.CellLook(0, {false, false, false});
    EXPECT_EQ(disabled.pixel(0, 0), 0xFF6E6E6Eu);
    EXPECT_EQ(disabled.pixel(1, 0), qRgba(70, 70, 70, 100));  // the grey keeps the alpha
    EXPECT_EQ(disabled.pixel(5, 5), qRgba(50, 50, 50, 0));
    // The down look fills the transparent ground with near-white and blends the translucent pixel
    // over it.
    const QImage down = images.CellLook(0, {true, false, true});
    EXPECT_EQ(down.pixel(5, 5), 0xFFFEFEFEu);
    EXPECT_EQ(down.pixel(1, 0), BlendPixel(qRgba(0, 0, 255, 100), 0xFFFEFEFEu));
    const QImage downHot = images.CellLook(0, {true, true, true});
    EXPECT_EQ(downHot.pixel(5, 5), 0xFF00FF00u);
    // Index 1 lies past the only cell: both the look and the icon are null.
    EXPECT_TRUE(images.CellLook(1, {}).isNull());
    EXPECT_TRUE(images.Icon(1).isNull());
    EXPECT_FALSE(images.Icon(0).isNull());
}

TEST(ToolImage32, GivesTheToolbarsButtonsTheirCells)
{
    TToolImage32 images;
    QImage strip;
    // The strip comes from the install folder TTempHome provides; 144 x 24 gives six 24-pixel
    // cells.
    ASSERT_TRUE(LoadPNGToBitmap32(TTempHome::InstallFolder() + "images/toolbar_main.png", strip));
    ASSERT_EQ(strip.size(), QSize(144, 24));
    images.SetBitmap(strip);
    images.SetWidth(24);
    images.SetHeight(24);
    EXPECT_EQ(images.ImageCount(), 6);
    QToolBar bar;
    auto* named = new QToolButton(&bar);
    // Buttons pick their cell through kImageIndexProperty; index 6 equals ImageCount and so names
    // no cell.
    named->setProperty(TToolImage32::kImageIndexProperty, 3);
    bar.addWidget(named);
    auto* outside = new QToolButton(&bar);
    outside->setProperty(TToolImage32::kImageIndexProperty, 6);
    bar.addWidget(outside);
    // SetToolBar sets the bar's icon size to the cell size and gives each button with a valid
    // index its icon; the out-of-range button gets none.
    images.SetToolBar(&bar);
    EXPECT_EQ(bar.iconSize(), QSize(24, 24));
    ASSERT_FALSE(named->icon().isNull());
    EXPECT_TRUE(outside->icon().isNull());
    // Converting back to ARGB32 lets the icon's pixels be compared unpremultiplied with
    // CopyCell's.
    const QImage shown = named->icon().pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    QImage cell(24, 24, QImage::Format_ARGB32);
    images.CopyCell(3, cell);
    // the icon shows the cell (a pixmap premultiplies, so translucent colours may differ a little)
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const QRgb a = shown.pixel(x, y);
            const QRgb b = cell.pixel(x, y);
            ASSERT_EQ(qAlpha(a), qAlpha(b)) << x << "," << y;
            // Colour is compared only at alpha 128 or more, where premultiplied rounding stays
            // small; the three channel differences together may reach 6.
            if (qAlpha(b) >= 128) {
                ASSERT_LE(std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)), 6);
            }
        }
    // With the toolbar set, the reported depth comes from the screen and must exceed 16.
    EXPECT_GT(images.ColorDepth(), 16);
}

TEST(ToolImage32, TheStripsAreDrawnWithAlpha)
{
    const struct {
        const char* file;
        QSize size;
    } strips[] = {{"toolbar_main.png", {144, 24}},
                  {"toolbar_projman.png", {96, 24}},
                  {"toolbar_repository.png", {120, 24}},
                  {"viewer_toolbar.png", {96, 16}}};
    for (const auto& s : strips) {
        QImage strip;
        ASSERT_TRUE(LoadPNGToBitmap32(TTempHome::InstallFolder() + "images/" + s.file, strip)) << s.file;
        EXPECT_EQ(strip.size(), s.size) << s.file;
        // every cell holds a picture on a transparent ground
        const int cell = s.size.height();
        for (int i = 0; i < s.size.width() / cell; ++i) {
            int opaque = 0;
            int clear = 0;
            for (int y = 0; y < cell; ++y)
                for (int x = 0; x < cell; ++x) {
                    const int a = qAlpha(strip.pixel(i * cell + x, y));
                    opaque += a == 255;
                    clear += a == 0;
                }
            // More than a tenth of each cell must be fully opaque and more than a tenth fully
            // clear, 57 pixels for a 24-pixel cell.
            EXPECT_GT(opaque, cell * cell / 10) << s.file << " cell " << i;
            EXPECT_GT(clear, cell * cell / 10) << s.file << " cell " << i;
        }
    }
}

} // namespace

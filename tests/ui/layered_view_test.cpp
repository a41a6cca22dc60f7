/*
 * Tests for TLayeredView, which tiles a background bitmap over the widget and draws its bitmap
 * layers above it in the order AddLayer created them. The fixture gives a 200 x 100 view a 2 x 2
 * checker of two colours as its background. Each test adds layers, sets their bitmap, location,
 * draw mode and stretch filter, then grabs the widget and checks single pixels. Other tests cover
 * when a layer resamples (StretchCount), hollow layers, how mouse events are routed to layers, and
 * the CanResize signal.
 */
#include "ui/widgets/layered_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>

namespace {

// The two colours lie on the diagonals, so at scale 1 pixel (x, y) shows kTileA when x + y is
// even: (199, 99) gives 298, so kTileA.
constexpr QRgb kTileA = 0xFF102030u;
constexpr QRgb kTileB = 0xFF405060u;

class LayeredView : public ::testing::Test {
protected:
    LayeredView()
    {
        m_view.resize(200, 100);
        QImage tiles(2, 2, QImage::Format_ARGB32);
        tiles.setPixel(0, 0, kTileA);
        tiles.setPixel(1, 0, kTileB);
        tiles.setPixel(0, 1, kTileB);
        tiles.setPixel(1, 1, kTileA);
        m_view.SetBitmap(tiles);
    }
    // Converting to RGB32 gives every pixel a full alpha, so pixels compare directly with the
    // opaque constants.
    QImage Grab() { return m_view.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    static QImage Filled(QSize size, QRgb colour)
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        return image;
    }
    // Press and release name the left button as the one that changed, while moves name none;
    // buttons is the state held after the event.
    static void Send(QWidget& widget, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(pos), widget.mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&widget, &event);
    }
    TLayeredView m_view;
};

TEST_F(LayeredView, TilesTheBackgroundAndDrawsLayersInOrder)
{
    TBitmapLayer* picture = m_view.AddLayer();
    picture->SetDrawMode(TDrawMode::dmOpaque);
    picture->SetStretchFilter(TStretchFilter::sfLinear2);
    picture->SetBitmap(Filled(QSize(2, 2), 0x00FF0000u));  // an opaque layer shows colour whatever its alpha
    // With Right and Bottom exclusive, the picture covers 20 x 20 pixels from (10, 10).
    picture->SetLocation({10, 10, 30, 30});
    TBitmapLayer* veil = m_view.AddLayer();
    veil->SetDrawMode(TDrawMode::dmBlend);
    veil->SetBitmap(Filled(QSize(1, 1), qRgba(255, 255, 255, 128)));
    veil->SetLocation({20, 20, 40, 40});

    const QImage shot = Grab();
    // background at scale 1 from the top left corner
    EXPECT_EQ(shot.pixel(0, 0), kTileA);
    EXPECT_EQ(shot.pixel(1, 0), kTileB);
    EXPECT_EQ(shot.pixel(2, 0), kTileA);
    EXPECT_EQ(shot.pixel(199, 99), kTileA);
    // the picture covers columns and rows 10 to 29: Right and Bottom are the edge after
    EXPECT_EQ(shot.pixel(10, 10), 0xFFFF0000u);
    EXPECT_EQ(shot.pixel(19, 29), 0xFFFF0000u);
    // (30, 15) is the first column after the picture, and 30 + 15 is odd, so the background shows
    // kTileB there.
    EXPECT_EQ(shot.pixel(30, 15), kTileB);
    // the veil lies over the picture and over the background
    const QRgb overPicture = shot.pixel(25, 25);
    EXPECT_NEAR(qRed(overPicture), 255, 2);
    EXPECT_NEAR(qGreen(overPicture), 128, 2);
    const QRgb overBackground = shot.pixel(35, 35);  // half white over tile A
    EXPECT_NEAR(qRed(overBackground), (0x10 + 255) / 2, 2);
    EXPECT_NEAR(qBlue(overBackground), (0x30 + 255) / 2, 2);
    // (40, 40) is just past the veil's exclusive corner, and 80 is even, so kTileA.
    EXPECT_EQ(shot.pixel(40, 40), kTileA);

    veil->SetVisible(false);
    EXPECT_EQ(Grab().pixel(35, 35), kTileA);
}

TEST_F(LayeredView, NearestAndLinearStretching)
{
    QImage edge(2, 1, QImage::Format_ARGB32);
    edge.setPixel(0, 0, 0xFF000000u);
    edge.setPixel(1, 0, 0xFFFFFFFFu);
    TBitmapLayer* sharp = m_view.AddLayer();
    sharp->SetStretchFilter(TStretchFilter::sfNearest);
    sharp->SetBitmap(edge);
    sharp->SetLocation({0, 0, 40, 10});
    TBitmapLayer* smooth = m_view.AddLayer();
    smooth->SetStretchFilter(TStretchFilter::sfLinear2);
    smooth->SetBitmap(edge);
    smooth->SetLocation({0, 20, 40, 30});
    const QImage shot = Grab();
    int sharpGreys = 0;
    int smoothGreys = 0;
    for (int x = 0; x < 40; ++x) {
        const int s = qRed(shot.pixel(x, 5));
        const int l = qRed(shot.pixel(x, 25));
        // Only a blended grey is counted, so nearest stretching must give pure black and white
        // while linear stretching gives a ramp.
        sharpGreys += s != 0 && s != 255;
        smoothGreys += l != 0 && l != 255;
    }
    EXPECT_EQ(sharpGreys, 0);
    EXPECT_GT(smoothGreys, 10);
}

TEST_F(LayeredView, MovingALayerResamplesNothingAndUncoversTheBackground)
{
    TBitmapLayer* picture = m_view.AddLayer();
    picture->SetStretchFilter(TStretchFilter::sfLinear2);
    picture->SetBitmap(Filled(QSize(7, 5), 0xFF00FF00u));
    picture->SetLocation({10, 10, 60, 40});
    // The first paint stretches the 7 x 5 bitmap to 50 x 30 once.
    Grab();
    EXPECT_EQ(picture->StretchCount(), 1);
    // The new location keeps the 50 x 30 size, so the stretched image is reused and only the old
    // area is repainted.
    picture->SetLocation({100, 50, 150, 80});
    const QImage shot = Grab();
    EXPECT_EQ(picture->StretchCount(), 1);
    EXPECT_EQ(shot.pixel(20, 20), kTileA);
    EXPECT_EQ(shot.pixel(120, 60), 0xFF00FF00u);
    // a new size, a changed bitmap, or another filter resamples
    picture->SetLocation({100, 50, 160, 80});
    Grab();
    EXPECT_EQ(picture->StretchCount(), 2);
    // An edit made in place is noticed only after Changed(), and the second grab shows the new
    // stretch is then kept.
    picture->Bitmap().setPixel(0, 0, 0xFF0000FFu);
    picture->Changed();
    Grab();
    EXPECT_EQ(picture->StretchCount(), 3);
    Grab();
    EXPECT_EQ(picture->StretchCount(), 3);
    // a bitmap handed over with its stretched picture is not resampled at all
    QImage stretched(60, 30, QImage::Format_RGB32);
    stretched.fill(0xFF808000u);
    // The stretched image given here is already 60 x 30, the layer's size, so it is drawn as it
    // is.
    picture->SetBitmap(Filled(QSize(7, 5), 0xFF0000FFu), stretched);
    EXPECT_EQ(Grab().pixel(120, 60), 0xFF808000u);
    EXPECT_EQ(picture->StretchCount(), 3);
}

TEST_F(LayeredView, AHollowLayerLooksTheSame)
{
    QImage frame(60, 40, QImage::Format_ARGB32);
    frame.fill(qRgba(250, 240, 200, 200));
    for (int y = 8; y < 32; ++y)
        for (int x = 8; x < 52; ++x)
            frame.setPixel(x, y, 0);
    TBitmapLayer* layer = m_view.AddLayer();
    layer->SetDrawMode(TDrawMode::dmBlend);
    layer->SetBitmap(frame);
    // Right minus Left is 139 - 20 = 119 and Bottom minus Top is 89 - 10 = 79, so the 60 x 40
    // frame is scaled up.
    layer->SetLocation({20, 10, 139, 89});  // stretched to 119 x 79
    const QImage whole = Grab();
    // The hollow rectangle is given in bitmap pixels and covers exactly the frame's fully
    // transparent middle, so the grab must match the one taken before.
    layer->SetHollow(QRect(QPoint(8, 8), QPoint(51, 31)));
    const QRect hollow = layer->HollowPixels();
    EXPECT_FALSE(hollow.isEmpty());
    EXPECT_TRUE(layer->PixelRect().contains(hollow));
    EXPECT_EQ(Grab(), whole);
}

TEST_F(LayeredView, MouseGoesToTheTopLayerThatTakesItAndStaysDuringADrag)
{
    TBitmapLayer* lower = m_view.AddLayer();
    TBitmapLayer* upper = m_view.AddLayer();
    // Although deaf is on top, the mouse goes through it to upper because deaf has no handlers.
    TBitmapLayer* deaf = m_view.AddLayer();  // no handlers: the mouse passes through
    for (TBitmapLayer* layer : {lower, upper, deaf}) {
        layer->SetBitmap(Filled(QSize(4, 4), 0xFFFFFFFFu));
        layer->SetLocation({10, 10, 50, 50});
    }
    QStringList log;
    lower->OnMouseDown = [&](QMouseEvent&) { log << "lower down"; };
    upper->OnMouseDown = [&](QMouseEvent&) { log << "upper down"; };
    upper->OnMouseMove = [&](QMouseEvent& e) { log << QString("upper move %1").arg(e.position().x()); };
    upper->OnMouseUp = [&](QMouseEvent&) { log << "upper up"; };
    upper->SetCursor(Qt::SizeAllCursor);

    // Hovering over upper logs "upper move 20" and takes upper's cursor.
    Send(m_view, QEvent::MouseMove, QPoint(20, 20), Qt::NoButton);
    EXPECT_EQ(m_view.cursor().shape(), Qt::SizeAllCursor);
    Send(m_view, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton);
    // After the press, upper has captured the mouse, so this move outside every layer still
    // reaches it.
    Send(m_view, QEvent::MouseMove, QPoint(120, 20), Qt::LeftButton);  // outside, still captured
    Send(m_view, QEvent::MouseButtonRelease, QPoint(120, 20), Qt::NoButton);
    // Once released, a move over no layer is not logged and puts the arrow cursor back.
    Send(m_view, QEvent::MouseMove, QPoint(130, 20), Qt::NoButton);  // over nothing
    EXPECT_EQ(log, QStringList({"upper move 20", "upper down", "upper move 120", "upper up"}));
    EXPECT_EQ(m_view.cursor().shape(), Qt::ArrowCursor);

    upper->SetVisible(false);
    // With upper hidden, the press reaches lower; lower has no up handler, so the release adds
    // nothing to the log.
    Send(m_view, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton);
    Send(m_view, QEvent::MouseButtonRelease, QPoint(20, 20), Qt::NoButton);
    EXPECT_EQ(log.last(), "lower down");
}

TEST_F(LayeredView, SaysWhenItIsAboutToChangeSize)
{
    // The view is resized once hidden and once shown; at least one CanResize must be emitted.
    QSignalSpy resizing(&m_view, &TLayeredView::CanResize);
    m_view.resize(300, 100);
    m_view.show();
    m_view.resize(320, 120);
    EXPECT_GE(resizing.count(), 1);
    m_view.hide();
}

} // namespace

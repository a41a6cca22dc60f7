#pragma once

#include "pictures/bitmap32.h"

#include <QCursor>
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMouseEvent;
class TLayeredView;

// One bitmap layer of a layered view: a bitmap drawn into a location rectangle,
// opaque or blended, stretched smoothly or by nearest pixels. The drawn
// (stretched) bitmap is kept until the bitmap, the rectangle's size, the filter or
// the mode changes, so moving a layer or painting again resamples nothing.
class TBitmapLayer final {
public:
    explicit TBitmapLayer(TLayeredView* view) : m_view(view) {}
    TBitmapLayer(const TBitmapLayer&) = delete;
    TBitmapLayer& operator=(const TBitmapLayer&) = delete;

    TLayeredView* View() const { return m_view; }
    // After changing the bitmap's pixels in place, call Changed().
    QImage& Bitmap() { return m_bitmap; }
    const QImage& Bitmap() const { return m_bitmap; }
    // Replaces the bitmap; stretched, when given, is that bitmap already resampled
    // to this layer's rectangle with its filter and mode.
    void SetBitmap(QImage bitmap, QImage stretched = QImage());
    const TFloatRect& Location() const { return m_location; }
    void SetLocation(const TFloatRect& location);
    // The view pixels the layer covers.
    QRect PixelRect() const { return m_location.PixelRect(); }
    TDrawMode DrawMode() const { return m_drawMode; }
    void SetDrawMode(TDrawMode mode);
    TStretchFilter StretchFilter() const { return m_filter; }
    void SetStretchFilter(TStretchFilter filter);
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);
    // Repaints the layer's area.
    void Changed();
    // A part of the bitmap (its own pixels) known to be transparent, which a
    // blended layer then need not draw; empty for none.
    void SetHollow(const QRect& inner) { m_hollow = inner; }
    // The view pixels inside the hollow part.
    QRect HollowPixels() const;

    // Mouse handlers. A layer with a handler receives the mouse over its area and
    // keeps receiving it while a button pressed over it is held.
    std::function<void(QMouseEvent&)> OnMouseDown;
    std::function<void(QMouseEvent&)> OnMouseMove;
    std::function<void(QMouseEvent&)> OnMouseUp;
    bool TakesMouse() const { return OnMouseDown || OnMouseMove || OnMouseUp; }
    // The mouse cursor over the layer.
    void SetCursor(const QCursor& cursor) { m_cursor = cursor; }
    const std::optional<QCursor>& Cursor() const { return m_cursor; }

    // The bitmap as it is drawn at the layer's rectangle.
    const QImage& Drawn();
    // How many times the bitmap has been resampled for drawing.
    int StretchCount() const { return m_stretchCount; }

private:
    struct TDrawnKey {
        qint64 bitmap = 0;
        QSize size;
        TStretchFilter filter = TStretchFilter::sfNearest;
        TDrawMode mode = TDrawMode::dmOpaque;
        bool operator==(const TDrawnKey&) const = default;
    };
    TDrawnKey CurrentKey() const;

    TLayeredView* m_view;
    QImage m_bitmap;
    TFloatRect m_location;
    TDrawMode m_drawMode = TDrawMode::dmOpaque;
    TStretchFilter m_filter = TStretchFilter::sfNearest;
    bool m_visible = true;
    std::optional<QCursor> m_cursor;
    QRect m_hollow;
    QImage m_drawn;
    TDrawnKey m_drawnKey;
    int m_stretchCount = 0;
};

// A view of bitmap layers over a background bitmap tiled at scale 1 from the top
// left corner. Layers are drawn in the order they were added, later ones on top.
class TLayeredView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLayeredView)

public:
    explicit TLayeredView(QWidget* parent = nullptr);
    ~TLayeredView() override;

    // The background; call Changed() after changing it in place.
    QImage& Bitmap() { return m_background; }
    void SetBitmap(QImage bitmap);
    TBitmapLayer* AddLayer();
    int LayerCount() const { return static_cast<int>(m_layers.size()); }
    TBitmapLayer* Layer(int index) const { return m_layers.at(static_cast<std::size_t>(index)).get(); }
    // Repaints everything.
    void Changed();

signals:
    // The view is about to be painted at a new size.
    void CanResize();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TBitmapLayer* MouseLayerAt(QPoint position) const;

    QImage m_background;
    std::vector<std::unique_ptr<TBitmapLayer>> m_layers;
    TBitmapLayer* m_captured = nullptr;
};

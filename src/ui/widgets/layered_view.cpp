/*
 * Each layer keeps its bitmap and a cached stretched copy, keyed by the bitmap's cacheKey, the
 * pixel size, the filter and the mode, and resamples in Drawn() only when that key changes.
 * Setters ask the owning view to repaint just the layer's area. The view paints the background
 * only where no opaque layer lies, then draws the layers in order, skipping a blended layer's
 * hollow middle. Mouse events go to the topmost layer with handlers, which captures the mouse from
 * a press until every button is released.
 */
#include "ui/widgets/layered_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>

void TBitmapLayer::SetBitmap(QImage bitmap, QImage stretched)
{
    m_bitmap = std::move(bitmap);
    // Without a stretched copy, the old drawn image stays until Drawn() finds its key no longer
    // matches.
    if (!stretched.isNull()) {
        m_drawn = std::move(stretched);
        // The size comes from the supplied image itself, so a copy stretched to a different size
        // than PixelRect fails the next key comparison and is resampled.
        m_drawnKey = CurrentKey();
        m_drawnKey.size = m_drawn.size();
    }
    Changed();
}

void TBitmapLayer::SetLocation(const TFloatRect& location)
{
    if (location == m_location)
        return;
    // Taken before the move so that both the old and the new area are repainted; otherwise the old
    // position would keep stale pixels.
    const QRect before = PixelRect();
    m_location = location;
    if (m_visible)
        m_view->update(QRegion(before) + PixelRect());
}

void TBitmapLayer::SetDrawMode(TDrawMode mode)
{
    m_drawMode = mode;
    Changed();
}

void TBitmapLayer::SetStretchFilter(TStretchFilter filter)
{
    m_filter = filter;
    Changed();
}

void TBitmapLayer::SetVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    // Repaints in both directions: this either shows the layer or uncovers what lies beneath it.
    m_view->update(PixelRect());
}

void TBitmapLayer::Changed()
{
    if (m_visible)
        m_view->update(PixelRect());
}

QRect TBitmapLayer::HollowPixels() const
{
    // Only a blended layer may leave its hollow undrawn; an opaque one must paint over whatever
    // lies behind it.
    if (m_hollow.isEmpty() || m_drawMode != TDrawMode::dmBlend || m_bitmap.isNull())
        return QRect();
    const QRect target = PixelRect();
    // Example: a bitmap 100 wide drawn 200 wide gives sx 2, and a hollow spanning columns 10 to 89
    // becomes target columns 21 to 178.
    const double sx = static_cast<double>(target.width()) / m_bitmap.width();
    const double sy = static_cast<double>(target.height()) / m_bitmap.height();
    // a pixel inward on every side, whatever pixel the stretching takes
    const QRect inner(QPoint(target.left() + static_cast<int>(std::ceil(m_hollow.left() * sx)) + 1,
                             target.top() + static_cast<int>(std::ceil(m_hollow.top() * sy)) + 1),
                      QPoint(target.left() + static_cast<int>(std::floor((m_hollow.right() + 1) * sx)) - 2,
                             target.top() + static_cast<int>(std::floor((m_hollow.bottom() + 1) * sy)) - 2));
    // A hollow that vanishes after the inward shrink gives an invalid rect, and then the whole
    // layer is drawn.
    return inner.isValid() ? inner : QRect();
}

TBitmapLayer::TDrawnKey TBitmapLayer::CurrentKey() const
{
    return TDrawnKey{m_bitmap.cacheKey(), PixelRect().size(), m_filter, m_drawMode};
}

const QImage& TBitmapLayer::Drawn()
{
    const TDrawnKey key = CurrentKey();
    // The key is still recorded here; the null image returned makes paintEvent skip the layer.
    if (m_bitmap.isNull() || key.size.isEmpty()) {
        m_drawn = QImage();
        m_drawnKey = key;
        return m_drawn;
    }
    // Also resamples when the cache is empty even though the keys match.
    if (!(key == m_drawnKey) || m_drawn.isNull()) {
        m_drawn = StretchBitmap(m_bitmap, key.size, m_filter, m_drawMode);
        m_drawnKey = key;
        ++m_stretchCount;
    }
    return m_drawn;
}

TLayeredView::TLayeredView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, hover moves would never reach OnMouseMove or change the layer cursor.
    setMouseTracking(true);
}

TLayeredView::~TLayeredView() = default;

void TLayeredView::SetBitmap(QImage bitmap)
{
    m_background = std::move(bitmap);
    Changed();
}

TBitmapLayer* TLayeredView::AddLayer()
{
    m_layers.push_back(std::make_unique<TBitmapLayer>(this));
    return m_layers.back().get();
}

void TLayeredView::Changed()
{
    update();
}

void TLayeredView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // what opaque layers cover needs no background
    QRegion background = event->region();
    for (const auto& layer : m_layers)
        if (layer->Visible() && layer->DrawMode() == TDrawMode::dmOpaque && !layer->Bitmap().isNull())
            background -= layer->PixelRect();
    if (m_background.isNull()) {
        for (const QRect& rect : background)
            painter.fillRect(rect, Qt::black);
    } else {
        const QBrush tiles(m_background);
        for (const QRect& rect : background)
            painter.fillRect(rect, tiles);
    }
    for (const auto& layer : m_layers) {
        if (!layer->Visible() || layer->Bitmap().isNull())
            continue;
        const QRect target = layer->PixelRect();
        // Tested before Drawn(), so layers outside the damaged region are never resampled.
        if (!event->region().intersects(target))
            continue;
        const QImage& drawn = layer->Drawn();
        if (drawn.isNull())
            continue;
        const QRect hollow = layer->HollowPixels();
        if (hollow.isEmpty()) {
            painter.drawImage(target.topLeft(), drawn);
            continue;
        }
        // only the parts around the transparent middle
        for (const QRect& part : QRegion(target) - hollow)
            if (event->region().intersects(part))
                painter.drawImage(part.topLeft(), drawn, part.translated(-target.topLeft()));
    }
}

void TLayeredView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // the first showing reports a size that did not change
    if (event->oldSize().isValid() && event->oldSize() != event->size())
        emit CanResize();
}

TBitmapLayer* TLayeredView::MouseLayerAt(QPoint position) const
{
    // Walks from the last added layer down, so the topmost layer that takes the mouse wins.
    for (auto it = m_layers.rbegin(); it != m_layers.rend(); ++it) {
        TBitmapLayer* layer = it->get();
        if (layer->Visible() && layer->TakesMouse() && layer->PixelRect().contains(position))
            return layer;
    }
    return nullptr;
}

void TLayeredView::mousePressEvent(QMouseEvent* event)
{
    // While a layer holds the capture, a second button's press goes to that same layer.
    if (!m_captured)
        m_captured = MouseLayerAt(event->position().toPoint());
    if (m_captured && m_captured->OnMouseDown)
        m_captured->OnMouseDown(*event);
    QWidget::mousePressEvent(event);
}

void TLayeredView::mouseMoveEvent(QMouseEvent* event)
{
    // A captured layer keeps receiving moves even when the pointer leaves its area.
    TBitmapLayer* layer = m_captured ? m_captured : MouseLayerAt(event->position().toPoint());
    if (layer && layer->Cursor())
        setCursor(*layer->Cursor());
    else
        unsetCursor();
    if (layer && layer->OnMouseMove)
        layer->OnMouseMove(*event);
    QWidget::mouseMoveEvent(event);
}

void TLayeredView::mouseReleaseEvent(QMouseEvent* event)
{
    TBitmapLayer* layer = m_captured;
    // The capture ends only once no button is held; releasing left while right is held keeps it.
    // The layer is read first so this release still reaches it.
    if (event->buttons() == Qt::NoButton)
        m_captured = nullptr;
    if (layer && layer->OnMouseUp)
        layer->OnMouseUp(*event);
    QWidget::mouseReleaseEvent(event);
}

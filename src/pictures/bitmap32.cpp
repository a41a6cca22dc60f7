#include "pictures/bitmap32.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

QRect TFloatRect::PixelRect() const
{
    const int left = RoundHalfEven(Left);
    const int top = RoundHalfEven(Top);
    return QRect(QPoint(left, top), QPoint(RoundHalfEven(Right) - 1, RoundHalfEven(Bottom) - 1));
}

int RoundHalfEven(double value)
{
    const double floor = std::floor(value);
    const double fraction = value - floor;
    double rounded = floor;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0.0))
        rounded = floor + 1;
    return static_cast<int>(rounded);
}

QSize FitInside(int srcWidth, int srcHeight, int boxWidth, int boxHeight)
{
    if (srcWidth <= 0 || srcHeight <= 0 || boxWidth <= 0 || boxHeight <= 0)
        return QSize(0, 0);
    const double srcRatio = static_cast<double>(srcWidth) / srcHeight;
    const double boxRatio = static_cast<double>(boxWidth) / boxHeight;
    if (srcRatio > boxRatio)
        return QSize(boxWidth, RoundHalfEven(static_cast<double>(srcHeight) / srcWidth * boxWidth));
    return QSize(RoundHalfEven(static_cast<double>(srcWidth) / srcHeight * boxHeight), boxHeight);
}

TFloatRect CentredRect(int fitWidth, int fitHeight, int boxWidth, int boxHeight)
{
    TFloatRect rect;
    rect.Top = static_cast<float>(RoundHalfEven((boxHeight - fitHeight) / 2.0));
    rect.Left = static_cast<float>(RoundHalfEven((boxWidth - fitWidth) / 2.0));
    rect.Right = rect.Left + static_cast<float>(fitWidth - 1);
    rect.Bottom = rect.Top + static_cast<float>(fitHeight - 1);
    return rect;
}

TPictureLayout LayoutPicture(QSize picture, QSize box)
{
    TPictureLayout layout;
    layout.fitted = FitInside(picture.width(), picture.height(), box.width(), box.height());
    layout.rect = CentredRect(layout.fitted.width(), layout.fitted.height(), box.width(), box.height());
    return layout;
}

namespace {

// Writes into the target only where it lies inside it, and reads the template
// only inside it.
class TFrameWriter {
public:
    TFrameWriter(QImage& target, const QImage& source) : m_target(target), m_source(source) {}

    bool InSource(int x, int y) const { return x >= 0 && y >= 0 && x < m_source.width() && y < m_source.height(); }
    std::uint32_t Source(int x, int y) const { return reinterpret_cast<const std::uint32_t*>(m_source.constScanLine(y))[x]; }

    void Put(int x, int y, std::uint32_t pixel)
    {
        if (x >= 0 && y >= 0 && x < m_target.width() && y < m_target.height())
            reinterpret_cast<std::uint32_t*>(m_target.scanLine(y))[x] = pixel;
    }

    // the pw x ph piece whose template corner is (sx, sy) to the target at (tx, ty)
    void CopyPiece(int sx, int sy, int pw, int ph, int tx, int ty)
    {
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                if (InSource(sx + x, sy + y))
                    Put(tx + x, ty + y, Source(sx + x, sy + y));
    }

    void FillRow(int y, int x0, int x1, int sx, int sy)
    {
        if (!InSource(sx, sy) || y < 0 || y >= m_target.height())
            return;
        const std::uint32_t pixel = Source(sx, sy);
        x0 = std::max(x0, 0);
        x1 = std::min(x1, m_target.width() - 1);
        std::uint32_t* row = reinterpret_cast<std::uint32_t*>(m_target.scanLine(y));
        for (int x = x0; x <= x1; ++x)
            row[x] = pixel;
    }

    void FillColumn(int x, int y0, int y1, int sx, int sy)
    {
        if (!InSource(sx, sy) || x < 0 || x >= m_target.width())
            return;
        const std::uint32_t pixel = Source(sx, sy);
        y0 = std::max(y0, 0);
        y1 = std::min(y1, m_target.height() - 1);
        for (int y = y0; y <= y1; ++y)
            reinterpret_cast<std::uint32_t*>(m_target.scanLine(y))[x] = pixel;
    }

private:
    QImage& m_target;
    const QImage& m_source;
};

} // namespace

void StretchFrame(QImage& target, const QImage& source)
{
    MakeBitmap32(target);
    target.fill(0);
    if (source.isNull() || target.isNull())
        return;
    const QImage templ = source.format() == QImage::Format_ARGB32 ? source : source.convertToFormat(QImage::Format_ARGB32);
    TFrameWriter frame(target, templ);
    const int w = target.width();
    const int h = target.height();
    const int sw = templ.width();
    const int sh = templ.height();
    const int hw = sw / 2;
    const int hh = sh / 2;
    const int rw = sw - hw + 1;
    const int rh = sh - hh + 1;

    // top left corner, then its rows stretched to the right edge
    frame.CopyPiece(0, 0, hw, hh, 0, 0);
    for (int y = 0; y < hh; ++y)
        frame.FillRow(y, hw - 1, w - 1, hw - 1, y);
    // top right corner, then its columns stretched down to the bottom edge
    frame.CopyPiece(sw - rw, 0, rw, hh, w - rw, 0);
    for (int x = 0; x < rw; ++x)
        frame.FillColumn(w - rw + x, hh - 1, h - 1, sw - rw + x, hh - 1);
    // bottom right corner, then its rows stretched to the left edge
    frame.CopyPiece(sw - hw, sh - rh, hw, rh, w - hw, h - rh);
    for (int y = 0; y < rh; ++y)
        frame.FillRow(h - rh + y, 0, w - hw, sw - hw, sh - rh + y);
    // bottom left corner, then its columns stretched up to the top corner
    frame.CopyPiece(0, sh - rh, rw, rh, 0, h - rh);
    for (int x = 0; x < hw; ++x)
        frame.FillColumn(x, hh, h - rh, x, sh - rh);
}

void BlendRow(const std::uint32_t* src, std::uint32_t* dst, int count)
{
    for (int i = 0; i < count; ++i)
        dst[i] = BlendPixel(src[i], dst[i]);
}

void SetBitmapSize(QImage& bitmap, QSize size)
{
    if (bitmap.size() == size && bitmap.format() == QImage::Format_ARGB32)
        return;
    if (bitmap.size() == size) {
        MakeBitmap32(bitmap);
        return;
    }
    if (size.isEmpty()) {
        bitmap = QImage();
        return;
    }
    bitmap = QImage(size, QImage::Format_ARGB32);
    bitmap.fill(0);
}

void MakeBitmap32(QImage& bitmap)
{
    if (!bitmap.isNull() && bitmap.format() != QImage::Format_ARGB32)
        bitmap = bitmap.convertToFormat(QImage::Format_ARGB32);
}

namespace {

// The stored colours made opaque, as an opaque layer shows them whatever their alpha.
QImage OpaqueColours(const QImage& source)
{
    if (source.format() == QImage::Format_RGB32)
        return source;
    QImage out = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            row[x] |= 0xFF000000u;
    }
    out.reinterpretAsFormat(QImage::Format_RGB32);
    return out;
}

} // namespace

QImage StretchBitmap(const QImage& source, QSize size, TStretchFilter filter, TDrawMode mode)
{
    const QImage::Format format = mode == TDrawMode::dmOpaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (source.isNull() || size.isEmpty())
        return QImage();
    const QImage from = mode == TDrawMode::dmOpaque ? OpaqueColours(source) : source;
    if (size == source.size())
        return from.format() == format ? from : from.convertToFormat(format);
    QImage out(size, format);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, filter == TStretchFilter::sfLinear2);
    painter.drawImage(QRect(QPoint(0, 0), size), from);
    return out;
}

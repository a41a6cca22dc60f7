/*
 * Provides geometry for placing a picture in a box, a resizable frame drawn from a small template,
 * and 32-bit bitmap scaling. LayoutPicture chains FitInside and CentredRect, both of which round
 * half to even. StretchFrame copies the template's four quarters to the target's corners and
 * repeats their inner edge pixels along the sides. It writes through TFrameWriter, which clips
 * every write to both images. StretchBitmap scales by nearest neighbour or smoothly, painting
 * large images as two bands on two threads that share one raw pixel buffer.
 */
#include "pictures/bitmap32.h"

#include "base/background.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

QRect TFloatRect::PixelRect() const
{
    const int left = RoundHalfEven(Left);
    const int top = RoundHalfEven(Top);
    // QRect's corner points are inclusive, so Right and Bottom are taken one pixel in: edges of
    // 0.5 and 10.5 round to 0 and 10 and give x from 0 to 9.
    return QRect(QPoint(left, top), QPoint(RoundHalfEven(Right) - 1, RoundHalfEven(Bottom) - 1));
}

int RoundHalfEven(double value)
{
    const double floor = std::floor(value);
    const double fraction = value - floor;
    double rounded = floor;
    // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -0.5 gives 0, since its floor
    // of -1 is odd.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0.0))
        rounded = floor + 1;
    return static_cast<int>(rounded);
}

QSize FitInside(int srcWidth, int srcHeight, int boxWidth, int boxHeight)
{
    // Any zero or negative side gives an empty size instead of a division by zero.
    if (srcWidth <= 0 || srcHeight <= 0 || boxWidth <= 0 || boxHeight <= 0)
        return QSize(0, 0);
    const double srcRatio = static_cast<double>(srcWidth) / srcHeight;
    const double boxRatio = static_cast<double>(boxWidth) / boxHeight;
    // The relatively wider side fills the box: 800 x 600 into 160 x 160 has a ratio of 1.33, above
    // 1, and gives 160 x 120.
    if (srcRatio > boxRatio)
        return QSize(boxWidth, RoundHalfEven(static_cast<double>(srcHeight) / srcWidth * boxWidth));
    return QSize(RoundHalfEven(static_cast<double>(srcWidth) / srcHeight * boxHeight), boxHeight);
}

TFloatRect CentredRect(int fitWidth, int fitHeight, int boxWidth, int boxHeight)
{
    TFloatRect rect;
    // The margins are halved and rounded half to even, and Right and Bottom are the last covered
    // pixels: 160 x 120 centred in 160 x 160 gives 0, 20, 159, 139.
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
    // Keeps raw pointers and strides in 32-bit units; StretchFrame makes both images ARGB32 before
    // it builds a writer.
    TFrameWriter(QImage& target, const QImage& source)
        : m_target(reinterpret_cast<std::uint32_t*>(target.bits())),
          m_targetStride(target.bytesPerLine() / 4),
          m_w(target.width()),
          m_h(target.height()),
          m_source(reinterpret_cast<const std::uint32_t*>(source.constBits())),
          m_sourceStride(source.bytesPerLine() / 4),
          m_sw(source.width()),
          m_sh(source.height())
    {
    }

    bool InSource(int x, int y) const { return x >= 0 && y >= 0 && x < m_sw && y < m_sh; }
    std::uint32_t Source(int x, int y) const { return m_source[static_cast<qsizetype>(y) * m_sourceStride + x]; }
    std::uint32_t* Row(int y) { return m_target + static_cast<qsizetype>(y) * m_targetStride; }

    // the pw x ph piece whose template corner is (sx, sy) to the target at (tx, ty)
    void CopyPiece(int sx, int sy, int pw, int ph, int tx, int ty)
    {
        // Rows and columns outside either image are skipped one at a time, so pieces at negative
        // offsets or larger than the target write only where they overlap.
        for (int y = 0; y < ph; ++y) {
            const int row = ty + y;
            if (row < 0 || row >= m_h || sy + y < 0 || sy + y >= m_sh)
                continue;
            for (int x = 0; x < pw; ++x)
                if (tx + x >= 0 && tx + x < m_w && InSource(sx + x, sy + y))
                    Row(row)[tx + x] = Source(sx + x, sy + y);
        }
    }

    void FillRow(int y, int x0, int x1, int sx, int sy)
    {
        // A source pixel outside the template leaves the row untouched; x1 is inclusive and is
        // clipped to the target's last column.
        if (!InSource(sx, sy) || y < 0 || y >= m_h)
            return;
        x0 = std::max(x0, 0);
        x1 = std::min(x1, m_w - 1);
        if (x1 >= x0)
            std::fill(Row(y) + x0, Row(y) + x1 + 1, Source(sx, sy));
    }

    void FillColumn(int x, int y0, int y1, int sx, int sy)
    {
        if (!InSource(sx, sy) || x < 0 || x >= m_w)
            return;
        const std::uint32_t pixel = Source(sx, sy);
        y0 = std::max(y0, 0);
        y1 = std::min(y1, m_h - 1);
        for (int y = y0; y <= y1; ++y)
            Row(y)[x] = pixel;
    }

private:
    std::uint32_t* m_target;
    qsizetype m_targetStride;
    int m_w;
    int m_h;
    const std::uint32_t* m_source;
    qsizetype m_sourceStride;
    int m_sw;
    int m_sh;
};

} // namespace

void StretchFrame(QImage& target, const QImage& source)
{
    // The target is made ARGB32 and cleared to transparent first, so that direct 32-bit writes are
    // valid and whatever no piece covers stays transparent.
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
    // The halves overlap: with sw 20, hw is 10 and rw is 11, so the left piece takes columns 0 to
    // 9 and the right piece columns 9 to 19; rows are split the same way.
    const int hw = sw / 2;
    const int hh = sh / 2;
    const int rw = sw - hw + 1;
    const int rh = sh - hh + 1;

    // top left corner, then its rows stretched to the right edge
    frame.CopyPiece(0, 0, hw, hh, 0, 0);
    // Each fill runs before the next corner is copied, so that corner paints over the end of the
    // fill.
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

int FrameBorder(const QImage& source)
{
    // Scans the column just left of the middle down its upper half; the row of the first fully
    // transparent pixel is the border width. A template under 2 pixels wide gives 0.
    const int x = source.width() / 2 - 1;
    if (x < 0)
        return 0;
    for (int y = 0; y < source.height() / 2; ++y)
        if (qAlpha(source.pixel(x, y)) == 0)
            return y;
    return 0;
}

TFloatRect GrownRect(const TFloatRect& rect, int border)
{
    const auto b = static_cast<float>(border);
    return {rect.Left - b, rect.Top - b, rect.Right + b, rect.Bottom + b};
}

QRect FrameInterior(QSize target, QSize source)
{
    const int hw = source.width() / 2;
    const int hh = source.height() / 2;
    const int rw = source.width() - hw + 1;
    const int rh = source.height() - hh + 1;
    // A 20 x 20 template in a 100 x 100 target leaves (10, 10) to (88, 88); a target too small for
    // both pieces gives an empty QRect.
    const QRect inner(QPoint(hw, hh), QPoint(target.width() - rw - 1, target.height() - rh - 1));
    return inner.isValid() ? inner : QRect();
}

void BlendRow(const std::uint32_t* src, std::uint32_t* dst, int count)
{
    for (int i = 0; i < count; ++i)
        dst[i] = BlendPixel(src[i], dst[i]);
}

void SetBitmapSize(QImage& bitmap, QSize size)
{
    // At the same size the pixels are kept and only the format is converted; a new size drops them
    // for a transparent image, and an empty size gives a null image.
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
    // Converting to ARGB32 gives straight colour channels; setting the alpha byte and then
    // reinterpreting as RGB32 keeps those channels without a second conversion.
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

namespace {

// Nearest neighbour, each target pixel taking the source pixel under its centre.
void StretchNearest(const QImage& from, QImage& out, bool premultiply)
{
    const int sw = from.width();
    const int sh = from.height();
    const int w = out.width();
    const int h = out.height();
    std::vector<int> columns(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x)
        columns[static_cast<std::size_t>(x)] = std::min(sw - 1, static_cast<int>((x + 0.5) * sw / w));
    for (int y = 0; y < h; ++y) {
        const int sy = std::min(sh - 1, static_cast<int>((y + 0.5) * sh / h));
        const auto* src = reinterpret_cast<const std::uint32_t*>(from.constScanLine(sy));
        auto* dst = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = src[columns[static_cast<std::size_t>(x)]];
            const std::uint32_t a = p >> 24;
            // In blend mode the output is premultiplied; fully opaque and fully transparent pixels
            // need no arithmetic.
            dst[x] = !premultiply || a == 255 ? p : a == 0 ? 0u : qPremultiply(p);
        }
    }
}

// The pixels of an image two threads paint into at once: taken once, so that
// neither thread detaches the image (which counts in the image itself).
struct TPixels {
    uchar* bits;
    qsizetype bytesPerLine;
    QSize size;
    QImage::Format format;
};

// Smooth linear scaling of the rows [top, bottom) of out.
void StretchLinearRows(const QImage& from, const TPixels& out, int top, int bottom)
{
    // Wraps rows top to bottom - 1 of out's buffer without copying them.
    QImage band(out.bits + static_cast<qsizetype>(top) * out.bytesPerLine, out.size.width(), bottom - top,
                out.bytesPerLine, out.format);
    QPainter painter(&band);
    // Source mode replaces the pixels instead of blending onto out, whose memory the QImage
    // constructor left uninitialized.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The whole picture is drawn at full target size and shifted up by top, so the band's extent
    // clips the drawing to these rows.
    painter.translate(0, -top);
    painter.drawImage(QRect(QPoint(0, 0), out.size), from);
}

// Big pictures are scaled in two halves at once.
constexpr qsizetype kParallelPixels = 512 * 1024;

} // namespace

QImage StretchBitmap(const QImage& source, QSize size, TStretchFilter filter, TDrawMode mode)
{
    const QImage::Format format = mode == TDrawMode::dmOpaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (source.isNull() || size.isEmpty())
        return QImage();
    QImage from = mode == TDrawMode::dmOpaque ? OpaqueColours(source) : source;
    // At the same size nothing is scaled; only the format is converted when it differs.
    if (size == source.size())
        return from.format() == format ? from : from.convertToFormat(format);
    QImage out(size, format);
    if (filter == TStretchFilter::sfNearest) {
        // StretchNearest reads 32-bit pixels directly, so any other format is converted to ARGB32
        // first.
        if (from.format() != QImage::Format_RGB32 && from.format() != QImage::Format_ARGB32)
            from = from.convertToFormat(QImage::Format_ARGB32);
        StretchNearest(from, out, mode == TDrawMode::dmBlend && from.format() == QImage::Format_ARGB32);
        return out;
    }
    const int h = size.height();
    const TPixels pixels{out.bits(), out.bytesPerLine(), out.size(), out.format()};
    // Below 524288 pixels, or with under two rows to split, one thread paints every row; 1024 x
    // 512 is exactly 524288, so it is split.
    if (static_cast<qsizetype>(size.width()) * h < kParallelPixels || h < 2) {
        StretchLinearRows(from, pixels, 0, h);
        return out;
    }
    // the lower half on a worker; when none is free, this thread does it after its own
    TBackgroundTask lower =
        RunInBackground("stretch picture", [&from, &pixels, h] { StretchLinearRows(from, pixels, h / 2, h); });
    StretchLinearRows(from, pixels, 0, h / 2);
    // The worker reads from and pixels, which are locals captured by reference, and writes into
    // out, so it has to finish before this function returns.
    lower.Wait();
    return out;
}

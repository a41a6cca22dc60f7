#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>

// 32-bit bitmaps are QImages of Format_ARGB32: one 0xAARRGGBB value per pixel,
// alpha not premultiplied, alpha 255 opaque. Opaque pictures may also be
// Format_RGB32, whose pixels are the same 0xFFRRGGBB values.

// How a layer's bitmap meets what lies below it.
enum class TDrawMode {
    dmOpaque,  // drawn unchanged, alpha ignored
    dmBlend,   // blended by each pixel's alpha
};

// How a bitmap is resampled when it is drawn at another size.
enum class TStretchFilter {
    sfNearest,  // nearest neighbour
    sfLinear2,  // smooth linear
};

// A layer's place in a view: Right and Bottom are the edge after the last pixel.
struct TFloatRect {
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;

    bool operator==(const TFloatRect&) const = default;
    // The view pixels it covers, each edge rounded to the nearest pixel.
    QRect PixelRect() const;
};

// Nearest integer, a half to the even one (2.5 -> 2, 3.5 -> 4).
int RoundHalfEven(double value);

// The largest size of the source's aspect ratio that fits the box; pictures are
// scaled up as well as down. 0 x 0 when a size is not positive.
QSize FitInside(int srcWidth, int srcHeight, int boxWidth, int boxHeight);
// Where a fitted picture lies, centred in the box. Right = Left + FitWidth - 1, so
// the picture covers FitWidth - 1 by FitHeight - 1 view pixels.
TFloatRect CentredRect(int fitWidth, int fitHeight, int boxWidth, int boxHeight);

// A picture's layout in a view: its fitted size and its rectangle.
struct TPictureLayout {
    QSize fitted;
    TFloatRect rect;
};
TPictureLayout LayoutPicture(QSize picture, QSize box);

// Fills target (keeping its size) with a frame made from a template whose four
// quadrants are the corners and whose middle rows and columns are the edges.
// The middle stays transparent.
void StretchFrame(QImage& target, const QImage& source);
// The part of a StretchFrame target of that size that stays transparent whatever
// the template holds (empty when the pieces meet).
QRect FrameInterior(QSize target, QSize source);
// The width of a template's border: the rows of its middle column, from the top,
// before the first fully transparent one. A frame laid that much outside a
// picture meets its edges.
int FrameBorder(const QImage& source);
// A rectangle grown by a border on every side.
TFloatRect GrownRect(const TFloatRect& rect, int border);

// src over dst by src's alpha; all four bytes blend alike.
inline std::uint32_t BlendPixel(std::uint32_t src, std::uint32_t dst)
{
    const std::uint32_t a = src >> 24;
    if (a == 0)
        return dst;
    if (a == 255)
        return src;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t s = (src >> shift) & 0xFF;
        const std::uint32_t d = (dst >> shift) & 0xFF;
        out |= ((((s * a + 128) >> 8) + ((d * (255 - a) + 128) >> 8)) & 0xFF) << shift;
    }
    return out;
}
void BlendRow(const std::uint32_t* src, std::uint32_t* dst, int count);
// src's colour over dst's by src's alpha, by the same byte rule; dst keeps its own
// alpha. Drawing on a translucent bitmap (text, fills) changes its colours only.
inline std::uint32_t BlendColour(std::uint32_t src, std::uint32_t dst)
{
    return (BlendPixel(src, dst) & 0x00FFFFFFu) | (dst & 0xFF000000u);
}
inline int GrayLevel(std::uint32_t pixel)
{
    return static_cast<int>((61 * ((pixel >> 16) & 0xFF) + 174 * ((pixel >> 8) & 0xFF) + 21 * (pixel & 0xFF)) >> 8);
}

// Makes bitmap a 32-bit bitmap of the given size: a new size gives all-zero
// pixels, the size it already has keeps them.
void SetBitmapSize(QImage& bitmap, QSize size);
// The bitmap as Format_ARGB32 (converted when it is another format).
void MakeBitmap32(QImage& bitmap);

// The bitmap resampled to size with the filter, ready to be drawn: Format_RGB32
// for an opaque layer, Format_ARGB32_Premultiplied for a blended one.
QImage StretchBitmap(const QImage& source, QSize size, TStretchFilter filter, TDrawMode mode);

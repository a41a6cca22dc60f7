#include "pictures/interface_pictures.h"

#include "pictures/bitmap32.h"
#include "pictures/picture_decode.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// Interface pictures are small; a header claiming more is no picture of ours.
constexpr qint64 kMaxSide = 4096;
constexpr qint64 kMaxPixels = 4 * 1024 * 1024;

bool SizeAllowed(qint64 width, qint64 height)
{
    return width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

qint64 Big32(const QByteArray& bytes, int at)
{
    qint64 v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return v;
}

QImage ReadImage(const QByteArray& bytes, const char* format)
{
    AllowDecodeAllocations();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return QImage();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// What the picture's own drawing leaves over the bitmap: each pixel blended by
// its alpha over what lay below, then made opaque.
void DrawOver(const QImage& picture, QImage& bitmap)
{
    SetBitmapSize(bitmap, picture.size());
    for (int y = 0; y < picture.height(); ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(picture.constScanLine(y));
        auto* dst = reinterpret_cast<std::uint32_t*>(bitmap.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const std::uint32_t s = src[x];
            const std::uint32_t a = s >> 24;
            std::uint32_t out = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const std::uint32_t c = (s >> shift) & 0xFF;
                const std::uint32_t d = (dst[x] >> shift) & 0xFF;
                out |= ((c * a + d * (255 - a) + 127) / 255) << shift;
            }
            dst[x] = out;
        }
    }
}

// Interface pictures are small; a file far bigger than any of them is refused
// unread.
constexpr qint64 kMaxInterfacePictureBytes = 64 * 1024 * 1024;

// The logical screen and the first image of a GIF within the bounds; a GIF whose
// first image cannot be found is left to the decoder to refuse.
bool GifSizesAllowed(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    const auto byte = [&](qsizetype at) { return static_cast<unsigned char>(bytes.at(at)); };
    const auto le16 = [&](qsizetype at) { return static_cast<qint64>(byte(at) | (byte(at + 1) << 8)); };
    if (size < 13)
        return true;
    if (!SizeAllowed(le16(6), le16(8)))
        return false;
    qsizetype at = 13;
    if (byte(10) & 0x80)
        at += 3LL << ((byte(10) & 7) + 1);  // the global colour table
    while (at < size) {
        const unsigned char block = byte(at);
        if (block == 0x2C) {  // image descriptor: left, top, width, height
            if (at + 9 > size)
                return true;
            return SizeAllowed(le16(at + 1) + le16(at + 5), le16(at + 3) + le16(at + 7));
        }
        if (block != 0x21 || at + 2 >= size)
            return true;
        // an extension: its label, then sub-blocks up to an empty one
        at += 2;
        while (at < size && byte(at) != 0)
            at += byte(at) + 1;
        ++at;
    }
    return true;
}

QByteArray ReadWholeFile(const QString& path, bool* ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly) && file.size() <= kMaxInterfacePictureBytes;
    return *ok ? file.readAll() : QByteArray();
}

} // namespace

bool DecodePNG(const QByteArray& bytes, TPngPicture* png)
{
    // signature, then the IHDR chunk: length, "IHDR", width, height, depth, colour type
    if (bytes.size() < 33 || !bytes.startsWith(QByteArray(kPngSignature, 8)) || bytes.mid(12, 4) != "IHDR")
        return false;
    if (!SizeAllowed(Big32(bytes, 16), Big32(bytes, 20)))
        return false;
    const int colourType = static_cast<unsigned char>(bytes.at(25));
    QImage image = ReadImage(bytes, "png");
    if (image.isNull())
        return false;
    png->image = std::move(image);
    png->colourType = colourType;
    return true;
}

bool PNGToBitmap32(const TPngPicture& png, QImage& bitmap)
{
    if (png.image.isNull())
        return false;
    const QImage picture =
        png.image.format() == QImage::Format_ARGB32 ? png.image : png.image.convertToFormat(QImage::Format_ARGB32);
    DrawOver(picture, bitmap);
    if (!png.HasAlphaChannel())
        return true;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(picture.constScanLine(y));
        auto* dst = reinterpret_cast<std::uint32_t*>(bitmap.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            dst[x] = (dst[x] & 0x00FFFFFFu) | (src[x] & 0xFF000000u);
    }
    return true;
}

bool LoadPNGBytesToBitmap32(const QByteArray& bytes, QImage& bitmap)
{
    TPngPicture png;
    return DecodePNG(bytes, &png) && PNGToBitmap32(png, bitmap);
}

bool LoadPNGToBitmap32(const QString& path, QImage& bitmap)
{
    bool ok = false;
    const QByteArray bytes = ReadWholeFile(path, &ok);
    return ok && LoadPNGBytesToBitmap32(bytes, bitmap);
}

void LoadGIFBytesToBitmap32(const QByteArray& bytes, QImage& bitmap)
{
    if (!GifSizesAllowed(bytes))
        return;
    const QImage gif = ReadImage(bytes, "gif");
    if (gif.isNull())
        return;
    // GIF transparency is all or nothing: a transparent pixel keeps what lay below
    SetBitmapSize(bitmap, gif.size());
    for (int y = 0; y < gif.height(); ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(gif.constScanLine(y));
        auto* dst = reinterpret_cast<std::uint32_t*>(bitmap.scanLine(y));
        for (int x = 0; x < gif.width(); ++x)
            dst[x] = ((src[x] >> 24) == 0 ? dst[x] : src[x]) | 0xFF000000u;
    }
}

void LoadGIFToBitmap32(const QString& path, QImage& bitmap)
{
    bool ok = false;
    const QByteArray bytes = ReadWholeFile(path, &ok);
    if (ok)
        LoadGIFBytesToBitmap32(bytes, bitmap);
}

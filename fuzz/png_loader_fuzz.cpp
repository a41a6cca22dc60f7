// LoadPNGBytesToBitmap32 takes any bytes: a failure leaves the bitmap as it was;
// a success gives the PNG's size, and alpha below 255 only for colour types with
// an alpha channel.
#include "pictures/interface_pictures.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QImage bitmap(3, 2, QImage::Format_ARGB32);
    bitmap.fill(0x80123456u);
    const QImage before = bitmap.copy();
    const bool loaded = LoadPNGBytesToBitmap32(bytes, bitmap);
    TPngPicture png;
    const bool decoded = DecodePNG(bytes, &png);
    if (loaded != decoded)
        std::abort();
    if (!loaded) {
        if (bitmap != before)
            std::abort();
        return 0;
    }
    if (bitmap.format() != QImage::Format_ARGB32 || bitmap.size() != png.image.size())
        std::abort();
    if (!png.HasAlphaChannel())
        for (int y = 0; y < bitmap.height(); ++y)
            for (int x = 0; x < bitmap.width(); ++x)
                if (qAlpha(bitmap.pixel(x, y)) != 255)
                    std::abort();
    return 0;
}

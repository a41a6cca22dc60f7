// LoadGIFBytesToBitmap32 takes any bytes and reports nothing: the bitmap keeps
// its contents or becomes the GIF, opaque everywhere.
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
    LoadGIFBytesToBitmap32(bytes, bitmap);
    if (bitmap == before)
        return 0;
    if (bitmap.format() != QImage::Format_ARGB32 || bitmap.isNull())
        std::abort();
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            if (qAlpha(bitmap.pixel(x, y)) != 255)
                std::abort();
    return 0;
}

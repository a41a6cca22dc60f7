// DecodePictureBytes takes any bytes: a picture that decodes is laid out in its
// box with the size its frame header names, or an error says why not; nothing
// past the memory bound is decoded.
#include "pictures/picture_decode.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QSize box(320, 240);
    const TDecodedPicture picture = DecodePictureBytes(bytes, box, true);
    if (!picture.Ok()) {
        if (picture.error.isEmpty() || !picture.image.isNull())
            std::abort();
        return 0;
    }
    TJpegFrame frame;
    if (!ReadJpegFrame(bytes, &frame) || picture.fullSize != QSize(frame.width, frame.height))
        std::abort();
    const int reduction = DecodeReduction(picture.fullSize, picture.layout.fitted);
    if (DecodeBytes(frame, reduction) > kMaxDecodeBytes)
        std::abort();
    if (picture.image.format() != QImage::Format_RGB32)
        std::abort();
    if (picture.layout.fitted.width() > box.width() || picture.layout.fitted.height() > box.height())
        std::abort();
    // a picture far narrower (or flatter) than its box may fit to no pixels at all
    const QRect place = picture.layout.rect.PixelRect();
    if (place.isEmpty() ? !picture.stretched.isNull() : picture.stretched.size() != place.size())
        std::abort();
    return 0;
}

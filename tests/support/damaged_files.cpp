/*
 * Builds damaged project files at the byte level: a length-prefixed inner block, a file with its
 * compressed lists block swapped, or one number overwritten.
 */
#include "support/damaged_files.h"

#include "base/persist.h"

#include <bzlib.h>

#include <stdexcept>

QByteArray InnerBlock(std::int32_t length, const QByteArray& text)
{
    QByteArray inner(4, '\0');
    ToLE32(inner.data(), length);
    return inner + text;
}

QByteArray WithListsBlock(const QByteArray& good, const QByteArray& inner)
{
    QByteArray compressed(inner.size() + inner.size() / 100 + 1024, '\0');
    unsigned size = static_cast<unsigned>(compressed.size());
    if (BZ2_bzBuffToBuffCompress(compressed.data(), &size, const_cast<char*>(inner.constData()),
                                 static_cast<unsigned>(inner.size()), 6, 0, 0)
        != BZ_OK)
        throw std::runtime_error("bzip2 could not compress the test's lists block");
    compressed.resize(size);
    // The old block's length is read at 220 and its bytes start at 224, so everything from 224 +
    // l1 on is kept.
    const std::int32_t l1 = FromLE32(good.constData() + 220);
    QByteArray file = good.left(220);
    QByteArray length(4, '\0');
    ToLE32(length.data(), static_cast<std::int32_t>(size));
    file += length + compressed + good.mid(224 + l1);
    // Header offsets at 12 and 16 move by the size change: an old block of 1000 bytes replaced by
    // one of 800 gives a shift of -200.
    const std::int32_t shift = static_cast<std::int32_t>(size) - l1;
    ToLE32(file.data() + 16, FromLE32(good.constData() + 16) + shift);
    ToLE32(file.data() + 12, FromLE32(good.constData() + 12) + shift);
    return file;
}

QByteArray WithNumber(QByteArray file, qint64 offset, std::int32_t value)
{
    ToLE32(file.data() + offset, value);
    return file;
}

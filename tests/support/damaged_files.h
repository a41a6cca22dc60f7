#pragma once

#include <QByteArray>

#include <cstdint>

// Damaged copies of a saved project file, as a failing disk or a careless tool
// would leave them.

// The decompressed lists block: a length, then text.
QByteArray InnerBlock(std::int32_t length, const QByteArray& text);
// A copy of a saved file whose lists block holds inner, compressed, in place of
// its own; the header's offsets follow the blocks as a writer would put them.
QByteArray WithListsBlock(const QByteArray& good, const QByteArray& inner);
// A copy with a little-endian 32-bit number written at an offset.
QByteArray WithNumber(QByteArray file, qint64 offset, std::int32_t value);

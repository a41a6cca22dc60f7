/*
 * Packs 32-bit integers as four little-endian bytes and builds two stream records on them: an
 * integer record, which is a 16-bit size and then the bytes, and a block, which is a 32-bit length
 * and then that many bytes. Readers and writers return false when the device moves fewer bytes
 * than asked.
 */
#include "base/persist.h"

#include <cstring>

std::int32_t FromLE32(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    // Each byte is widened from unsigned char, so a byte above 0x7F adds its value unsigned; for
    // example, bytes 01 02 00 00 give 513.
    const std::uint32_t u = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8)
        | (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return static_cast<std::int32_t>(u);
}

void ToLE32(char* bytes, std::int32_t value)
{
    const auto u = static_cast<std::uint32_t>(value);
    bytes[0] = static_cast<char>(u & 0xFF);
    bytes[1] = static_cast<char>((u >> 8) & 0xFF);
    bytes[2] = static_cast<char>((u >> 16) & 0xFF);
    bytes[3] = static_cast<char>((u >> 24) & 0xFF);
}

bool WriteLE32(QIODevice& stream, std::int32_t value)
{
    char bytes[4];
    ToLE32(bytes, value);
    return stream.write(bytes, 4) == 4;
}

bool ReadLE32(QIODevice& stream, std::int32_t* value)
{
    char bytes[4];
    if (stream.read(bytes, 4) != 4)
        return false;
    *value = FromLE32(bytes);
    return true;
}

bool WriteInteger(QIODevice& stream, std::int32_t value)
{
    // Bytes 4, 0 form the little-endian size field, and the value follows at offset 2.
    char bytes[6] = {4, 0};
    ToLE32(bytes + 2, value);
    return stream.write(bytes, 6) == 6;
}

bool ReadInteger(QIODevice& stream, std::int32_t* value)
{
    unsigned char size[2];
    if (stream.read(reinterpret_cast<char*>(size), 2) != 2)
        return false;
    const int n = size[0] | (size[1] << 8);
    // the writer always writes 4; other sizes keep their first four bytes
    char bytes[4] = {0, 0, 0, 0};
    // With n = 2, bytes 2A 00 read as 42 and the high bytes stay zero; with n = 6, two trailing
    // bytes are read and dropped.
    const int keep = n < 4 ? n : 4;
    if (keep > 0 && stream.read(bytes, keep) != keep)
        return false;
    for (int skipped = keep; skipped < n; ++skipped) {
        char ignored;
        if (stream.read(&ignored, 1) != 1)
            return false;
    }
    *value = FromLE32(bytes);
    return true;
}

bool WriteBlock(QIODevice& stream, QByteArray& memory)
{
    const qint64 size = memory.size();
    if (size > INT32_MAX)
        return false;
    bool ok = WriteLE32(stream, static_cast<std::int32_t>(size));
    if (ok && size > 0)
        ok = stream.write(memory.constData(), size) == size;
    memory.clear();
    return ok;
}

bool ReadBlock(QIODevice& stream, QByteArray& memory, qint64 maxLength)
{
    memory.clear();
    std::int32_t length = 0;
    if (!ReadLE32(stream, &length))
        return false;
    if (length <= 0)
        return true;
    if (length > maxLength)
        return false;
    // On a seekable device the length is checked against the bytes left before memory is resized.
    if (!stream.isSequential() && length > stream.size() - stream.pos())
        return false;
    memory.resize(length);
    if (stream.read(memory.data(), length) != length) {
        memory.clear();
        return false;
    }
    return true;
}

#include "project/picture_fingerprint.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <sys/stat.h>

namespace {

struct TJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void JpegFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<TJpegError*>(info->err)->jump, 1);
}

// Nothing is printed; a warning (corrupt data, a picture cut short) is counted.
void JpegQuiet(j_common_ptr info, int level)
{
    if (level < 0)
        ++info->err->num_warnings;
}

// The largest DCT scaling that still leaves minLongSide pixels on the long side.
int ScaleDenominator(unsigned width, unsigned height, int minLongSide)
{
    const unsigned longSide = std::max(width, height);
    for (int denominator : {8, 4, 2})
        if (longSide / unsigned(denominator) >= unsigned(minLongSide))
            return denominator;
    return 1;
}

// The source pixels a run of target pixels covers, each with the share of it that
// falls inside: target pixel t takes [t * step, (t + 1) * step) of the source.
struct TSpan {
    int first = 0;
    std::vector<float> weights;
};

std::vector<TSpan> AreaSpans(double extent, int sourceSize, int targetSize)
{
    std::vector<TSpan> spans(static_cast<std::size_t>(targetSize));
    const double step = extent / targetSize;
    for (int t = 0; t < targetSize; ++t) {
        const double from = t * step;
        const double to = std::min(extent, (t + 1) * step);
        TSpan& span = spans[std::size_t(t)];
        span.first = std::min(sourceSize - 1, int(from));
        const int last = std::min(sourceSize - 1, std::max(span.first, int(std::ceil(to)) - 1));
        for (int s = span.first; s <= last; ++s)
            span.weights.push_back(float((std::min(to, s + 1.0) - std::max(from, double(s))) / step));
    }
    return spans;
}

// Whether an end-of-image marker follows from on: a file cut short has none. Coded
// data never holds one (a 0xFF there is followed by 0 or a restart marker), and
// what some cameras append after the marker is allowed.
bool EndsAsAJpeg(const QByteArray& bytes, qsizetype from)
{
    for (qsizetype i = bytes.size() - 2; i >= from; --i)
        if (uchar(bytes[i]) == 0xFF && uchar(bytes[i + 1]) == 0xD9)
            return true;
    return false;
}

// How a JPEG is coded, read from its segments up to its first scan: a digest of
// its frame header, quantisation and Huffman tables and restart interval (markers
// and contents, in their order), its size, and where its coded data start. False
// when the segments do not read so far.
struct TCoding {
    std::uint64_t encoding = 0;
    int width = 0;
    int height = 0;
    qsizetype scanAt = 0;
};

bool ReadCoding(const QByteArray& bytes, TCoding* coding)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    QByteArray tables;
    bool frame = false;
    qsizetype at = 2;
    for (;;) {
        if (at + 4 > size || data[at] != 0xFF)
            return false;
        // fill bytes may stand before a marker
        while (at + 4 <= size && data[at + 1] == 0xFF)
            ++at;
        if (at + 4 > size)
            return false;
        const uchar marker = data[at + 1];
        if (marker == 0xDA) {
            if (!frame)
                return false;
            const QByteArray digest = ContentDigest(tables);
            std::uint64_t encoding = qFromBigEndian<quint64>(digest.constData());
            coding->encoding = encoding == 0 ? 1 : encoding;
            coding->scanAt = at;
            return true;
        }
        // the end, a restart or a marker with no length before the first scan
        if (marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            return false;
        const qsizetype length = qsizetype(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || at + 2 + length > size)
            return false;
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            if (frame || length < 8)
                return false;
            frame = true;
            coding->height = data[at + 5] << 8 | data[at + 6];
            coding->width = data[at + 7] << 8 | data[at + 8];
        }
        // the tables and the frame decide the pixels the coded data give;
        // comments, metadata and thumbnails do not
        if (isFrame || marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDD)
            tables.append(reinterpret_cast<const char*>(data + at), 2 + length);
        at += 2 + length;
    }
}

// Decodes bytes scaled for minLongSide. With topRows > 0 only the decoded rows that
// the top topRows of a kSide-row grid over the picture take are read (the image
// has only those rows); the file must then end as a JPEG ends, since the rest is
// not looked at.
QImage DecodeInto(const QByteArray& bytes, int minLongSide, int* width, int* height, int topRows = 0)
{
    jpeg_decompress_struct info{};
    TJpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegFailed;
    error.manager.emit_message = JpegQuiet;
    QImage image;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    if (topRows > 0
        && !EndsAsAJpeg(bytes, qsizetype(reinterpret_cast<const char*>(info.src->next_input_byte) - bytes.constData()))) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    *width = int(info.image_width);
    *height = int(info.image_height);
    const int denominator = ScaleDenominator(info.image_width, info.image_height, minLongSide);
    info.scale_num = 1;
    info.scale_denom = unsigned(denominator);
    info.out_color_space = JCS_RGB;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    int rows = int(info.output_height);
    if (topRows > 0) {
        const double extent = std::min(double(info.output_height), double(info.image_height) / denominator);
        const std::vector<TSpan> spans = AreaSpans(extent, int(info.output_height), TPictureFingerprint::kSide);
        const TSpan& last = spans[std::size_t(std::min(topRows, TPictureFingerprint::kSide) - 1)];
        rows = std::min(rows, last.first + int(last.weights.size()));
    }
    image = QImage(int(info.output_width), rows, QImage::Format_RGB888);
    while (int(info.output_scanline) < rows) {
        JSAMPROW row = image.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    if (rows < int(info.output_height))
        jpeg_abort_decompress(&info);
    else
        jpeg_finish_decompress(&info);
    // libjpeg mends a damaged picture with grey; such a picture is not trusted
    const bool mended = error.manager.num_warnings > 0;
    jpeg_destroy_decompress(&info);
    if (mended)
        return {};
    return image;
}

// The picture averaged over areas onto size; only its top targetRows rows when
// fewer (rgb then needs only the rows those take). extent is how much of the
// decoded picture is the photograph: a decode scaled by libjpeg rounds its size
// up, so its last row and column stand for less than a whole pixel of the others.
QImage AreaScaled(const QImage& rgb, QSizeF extent, QSize size, int targetRows = -1)
{
    if (targetRows < 0)
        targetRows = size.height();
    const std::vector<TSpan> columns = AreaSpans(extent.width(), rgb.width(), size.width());
    const std::vector<TSpan> rows = AreaSpans(extent.height(), rgb.height(), size.height());
    const TSpan& lastRow = rows[std::size_t(targetRows - 1)];
    const int sourceRows = std::min(rgb.height(), lastRow.first + int(lastRow.weights.size()));
    // across first, into a row of floats per source row; then down
    std::vector<float> across(std::size_t(sourceRows) * std::size_t(size.width()) * 3);
    for (int y = 0; y < sourceRows; ++y) {
        const uchar* line = rgb.constScanLine(y);
        float* out = &across[std::size_t(y) * std::size_t(size.width()) * 3];
        for (int x = 0; x < size.width(); ++x) {
            const TSpan& span = columns[std::size_t(x)];
            float sum[3] = {0, 0, 0};
            for (std::size_t k = 0; k < span.weights.size(); ++k) {
                const uchar* pixel = line + (span.first + int(k)) * 3;
                for (int c = 0; c < 3; ++c)
                    sum[c] += span.weights[k] * pixel[c];
            }
            std::copy_n(sum, 3, out + x * 3);
        }
    }
    QImage scaled(size.width(), targetRows, QImage::Format_RGB888);
    for (int y = 0; y < targetRows; ++y) {
        const TSpan& span = rows[std::size_t(y)];
        uchar* line = scaled.scanLine(y);
        for (int x = 0; x < size.width() * 3; ++x) {
            float sum = 0;
            for (std::size_t k = 0; k < span.weights.size(); ++k)
                sum += span.weights[k] * across[(std::size_t(span.first) + k) * std::size_t(size.width()) * 3 + std::size_t(x)];
            line[x] = uchar(std::clamp(int(std::lround(sum)), 0, 255));
        }
    }
    return scaled;
}

// How much of a picture decoded for minLongSide is the photograph (see AreaScaled).
QSizeF DecodedExtent(QSize original, int minLongSide)
{
    const int denominator = ScaleDenominator(unsigned(original.width()), unsigned(original.height()), minLongSide);
    return QSizeF(double(original.width()) / denominator, double(original.height()) / denominator);
}

// The signature's rows from the top, as many as rows, from a decode for kSide.
void FillSignature(TPictureFingerprint& print, const QImage& decoded, int rows)
{
    constexpr int side = TPictureFingerprint::kSide;
    // averaged over the same areas of every copy, as pictures are when compared
    const QImage cells = AreaScaled(decoded, DecodedExtent({print.width, print.height}, side), {side, side}, rows);
    const QImage grey = cells.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < rows; ++y)
        std::copy_n(grey.constScanLine(y), side, print.signature.begin() + y * side);
    print.signatureRows = rows;
    constexpr int strip = TPictureFingerprint::kStripRows;
    for (int block = 0; block < TPictureFingerprint::kTopBlocks; ++block)
        for (int c = 0; c < 3; ++c) {
            int sum = 0;
            for (int y = 0; y < strip; ++y)
                for (int x = block * strip; x < (block + 1) * strip; ++x)
                    sum += cells.constScanLine(y)[x * 3 + c];
            print.topColour[std::size_t(block * 3 + c)] = std::uint8_t((sum + strip * strip / 2) / (strip * strip));
        }
}

} // namespace

QImage DecodeJpegScaled(const QByteArray& bytes, int minLongSide)
{
    int width = 0;
    int height = 0;
    return DecodeInto(bytes, minLongSide, &width, &height);
}

QByteArray ContentDigest(const QByteArray& bytes)
{
    // four lanes of multiply and rotate over 32 bytes at a time, then the tail,
    // then a final mix so that every input bit reaches every output bit
    constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
    constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const std::size_t size = std::size_t(bytes.size());
    auto mix = [](std::uint64_t lane, std::uint64_t word) { return std::rotl(lane + word * kPrime2, 31) * kPrime1; };
    std::uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32)
        for (std::size_t l = 0; l < 4; ++l)
            lanes[l] = mix(lanes[l], qFromLittleEndian<quint64>(data + i + 8 * l));
    std::uint64_t hash = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) + std::rotl(lanes[3], 18);
    hash += std::uint64_t(size) * kPrime1;
    for (; i + 8 <= size; i += 8)
        hash = std::rotl(hash ^ mix(0, qFromLittleEndian<quint64>(data + i)), 27) * kPrime1 + kPrime2;
    for (; i < size; ++i)
        hash = std::rotl(hash ^ (data[i] * kPrime1), 11) * kPrime2;
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime1;
    hash ^= hash >> 32;
    QByteArray digest(8, Qt::Uninitialized);
    qToBigEndian<quint64>(hash, digest.data());
    return digest;
}

namespace {

// The digest, size and coding of bytes; false when the coding does not read. The
// digest is of the coded data once the coding reads (they and the coding decide the
// pixels; comments, metadata and thumbnails around them do not), else of all bytes.
bool FingerprintWithoutPixels(TPictureFingerprint& print, const QByteArray& bytes, TCoding* coding)
{
    print.fileSize = bytes.size();
    if (!ReadCoding(bytes, coding)) {
        print.digest = ContentDigest(bytes);
        return false;
    }
    print.encoding = coding->encoding;
    print.codedSize = bytes.size() - coding->scanAt;
    print.digest = ContentDigest(QByteArray::fromRawData(bytes.constData() + coding->scanAt, print.codedSize));
    return true;
}

bool DecodeTop(TPictureFingerprint& print, const QByteArray& bytes)
{
    int width = 0;
    int height = 0;
    // an eighth of the picture is plenty for 16 x 16, and its top alone is a
    // fraction of reading the file through
    const QImage top = DecodeInto(bytes, TPictureFingerprint::kSide, &width, &height, TPictureFingerprint::kStripRows);
    if (top.isNull() || (print.Decoded() && (width != print.width || height != print.height))) {
        print.width = 0;
        print.height = 0;
        return false;
    }
    print.width = width;
    print.height = height;
    FillSignature(print, top, TPictureFingerprint::kStripRows);
    return true;
}

} // namespace

TPictureFingerprint FingerprintCoding(const QByteArray& bytes)
{
    TPictureFingerprint print;
    TCoding coding;
    // a header that does not read as expected is left to the decoder
    if (!FingerprintWithoutPixels(print, bytes, &coding) || coding.width == 0 || coding.height == 0) {
        DecodeTop(print, bytes);
        return print;
    }
    // a file cut short never takes part
    if (!EndsAsAJpeg(bytes, coding.scanAt))
        return print;
    print.width = coding.width;
    print.height = coding.height;
    return print;
}

bool SignTop(TPictureFingerprint& print, const QByteArray& bytes)
{
    if (!print.Decoded())
        return false;
    if (print.signatureRows > 0)
        return true;
    return DecodeTop(print, bytes);
}

bool SameCodedData(const TPictureFingerprint& a, const QByteArray& aBytes, const TPictureFingerprint& b,
                   const QByteArray& bBytes)
{
    if (a.encoding == 0 || a.encoding != b.encoding || a.codedSize <= 0 || a.codedSize != b.codedSize
        || aBytes.size() != a.fileSize || bBytes.size() != b.fileSize || a.codedSize > a.fileSize
        || b.codedSize > b.fileSize)
        return false;
    return std::memcmp(aBytes.constData() + (a.fileSize - a.codedSize), bBytes.constData() + (b.fileSize - b.codedSize),
                       std::size_t(a.codedSize))
           == 0;
}

TPictureFingerprint FingerprintBytes(const QByteArray& bytes)
{
    TPictureFingerprint print;
    TCoding coding;
    // a header this reader does not follow still decodes: it is alike to no other
    FingerprintWithoutPixels(print, bytes, &coding);
    DecodeTop(print, bytes);
    return print;
}

bool CompleteSignature(TPictureFingerprint& print, const QByteArray& bytes)
{
    if (!print.Decoded())
        return false;
    if (print.Complete())
        return true;
    int width = 0;
    int height = 0;
    const QImage whole = DecodeInto(bytes, TPictureFingerprint::kSide, &width, &height);
    if (whole.isNull() || width != print.width || height != print.height) {
        print.width = 0;
        print.height = 0;
        return false;
    }
    FillSignature(print, whole, TPictureFingerprint::kSide);
    return true;
}

std::optional<TPictureFingerprint> FingerprintFile(const QString& path, const std::string& fileName)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    TPictureFingerprint print = FingerprintBytes(bytes);
    print.fileName = fileName;
    const std::optional<TFileStamp> stamp = ReadFileStamp(path);
    print.modified = stamp ? stamp->modified : 0;
    return print;
}

std::optional<TFileStamp> ReadFileStamp(const QString& path)
{
    // stat, not QFileInfo::lastModified: that one converts to local time, which takes
    // the C library's time-zone lock for every file of a large project
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return TFileStamp{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000};
}

int SignatureDistance(const TPictureFingerprint& a, const TPictureFingerprint& b, int rows)
{
    int sum = 0;
    for (std::size_t i = 0; i < std::size_t(rows * TPictureFingerprint::kSide); ++i)
        sum += std::abs(int(a.signature[i]) - int(b.signature[i]));
    return sum;
}

bool AspectsAlike(int widthA, int heightA, int widthB, int heightB)
{
    if (widthA <= 0 || heightA <= 0 || widthB <= 0 || heightB <= 0)
        return false;
    const double aspectA = double(widthA) / heightA;
    const double aspectB = double(widthB) / heightB;
    return std::abs(aspectA / aspectB - 1.0) <= CopyThreshold::kAspect;
}

bool MayBeCopies(const TPictureFingerprint& a, const TPictureFingerprint& b)
{
    if (!a.Decoded() || !b.Decoded())
        return false;
    // coded alike, they are copies only with the same coded data (SameCodedData)
    if (a.encoding != 0 && a.encoding == b.encoding)
        return false;
    if (!AspectsAlike(a.width, a.height, b.width, b.height))
        return false;
    int colour = 0;
    for (std::size_t i = 0; i < a.topColour.size(); ++i)
        colour += std::abs(int(a.topColour[i]) - int(b.topColour[i]));
    if (double(colour) / double(a.topColour.size()) > CopyThreshold::kTopColour)
        return false;
    const int rows = std::min(a.signatureRows, b.signatureRows);
    if (rows == 0)
        return false;
    return double(SignatureDistance(a, b, rows)) / double(rows * TPictureFingerprint::kSide) <= CopyThreshold::kSignature;
}

TPictureDifference ComparePictures(const QByteArray& a, const QByteArray& b)
{
    TPictureDifference difference{255, 255};
    // each decoded with twice the comparing side at least, then both averaged over
    // areas onto one size: two resamplings of their own would differ on a
    // photograph's fine detail as much as two photographs do
    QSize sizeA;
    QSize sizeB;
    const QImage imageA = DecodeInto(a, 2 * CopyThreshold::kCompareSide, &sizeA.rwidth(), &sizeA.rheight());
    const QImage imageB = DecodeInto(b, 2 * CopyThreshold::kCompareSide, &sizeB.rwidth(), &sizeB.rheight());
    if (imageA.isNull() || imageB.isNull())
        return difference;
    // the smaller picture's shape, at most the comparing side long
    QSize size = qint64(sizeA.width()) * sizeA.height() <= qint64(sizeB.width()) * sizeB.height() ? sizeA : sizeB;
    if (std::max(size.width(), size.height()) > CopyThreshold::kCompareSide)
        size.scale(CopyThreshold::kCompareSide, CopyThreshold::kCompareSide, Qt::KeepAspectRatio);
    size = size.expandedTo(QSize(8, 8));
    const QImage sameA = AreaScaled(imageA, DecodedExtent(sizeA, 2 * CopyThreshold::kCompareSide), size);
    const QImage sameB = AreaScaled(imageB, DecodedExtent(sizeB, 2 * CopyThreshold::kCompareSide), size);
    constexpr int kCells = 16;
    std::vector<double> cellSum(kCells * kCells, 0.0);
    std::vector<int> cellCount(kCells * kCells, 0);
    double total = 0;
    for (int y = 0; y < size.height(); ++y) {
        const uchar* rowA = sameA.constScanLine(y);
        const uchar* rowB = sameB.constScanLine(y);
        const int cellY = y * kCells / size.height();
        for (int x = 0; x < size.width(); ++x) {
            const int cell = cellY * kCells + x * kCells / size.width();
            int d = 0;
            for (int c = 0; c < 3; ++c)
                d += std::abs(int(rowA[x * 3 + c]) - int(rowB[x * 3 + c]));
            total += d / 3.0;
            cellSum[std::size_t(cell)] += d / 3.0;
            ++cellCount[std::size_t(cell)];
        }
    }
    difference.mean = total / double(size.width() * size.height());
    difference.worstCell = 0;
    for (std::size_t i = 0; i < cellSum.size(); ++i)
        if (cellCount[i] > 0)
            difference.worstCell = std::max(difference.worstCell, cellSum[i] / cellCount[i]);
    return difference;
}

bool SamePhotograph(const TPictureDifference& difference)
{
    return difference.mean <= CopyThreshold::kMean && difference.worstCell <= CopyThreshold::kWorstCell;
}

bool AreCopies(const TPictureFingerprint& a, const QByteArray& aBytes, const TPictureFingerprint& b,
               const QByteArray& bBytes)
{
    if (!a.Decoded() || !b.Decoded())
        return false;
    TPictureFingerprint wholeA = a;
    TPictureFingerprint wholeB = b;
    // the same bytes, or coded alike with the same coded data: the same pixels, once
    // their tops decode
    if ((a.digest == b.digest && a.fileSize == b.fileSize && aBytes == bBytes) || SameCodedData(a, aBytes, b, bBytes))
        return SignTop(wholeA, aBytes) && SignTop(wholeB, bBytes);
    if (!SignTop(wholeA, aBytes) || !SignTop(wholeB, bBytes) || !MayBeCopies(wholeA, wholeB))
        return false;
    if (!CompleteSignature(wholeA, aBytes) || !CompleteSignature(wholeB, bBytes) || !MayBeCopies(wholeA, wholeB))
        return false;
    return SamePhotograph(ComparePictures(aBytes, bBytes));
}

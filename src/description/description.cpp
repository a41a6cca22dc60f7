/*
 * Checks the values that cross between the program and the repository server, converts bytes to
 * and from hexadecimal, checks thumbnails and writes and reads the exchanged texts. A thumbnail is
 * first walked marker by marker without decoding (JpegThumbnailShapeFits), and only when its frame
 * size and scan count fit is it decoded by libjpeg (ReadsAsJpeg). ContributionBody and
 * DescriptionText write name=FormEncode(value) entries and a final IMAGE entry in HexText.
 * ReadDescription reverses this: it splits the lines with TOptionsList and reads the IMAGE hex
 * with ReadHexPairs. It keeps only names from kDescribedOptions whose decoded values pass
 * Acceptable for their kind.
 */
#include "description/description.h"

#include "description/project_options.h"

#include "web/address.h"
#include "base/line_store.h"
#include "base/options_list.h"
#include "base/text_convert.h"

#include <QUrl>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include <jpeglib.h>

extern const unsigned char kPlaceholderThumbnailJpeg[];
extern const std::size_t kPlaceholderThumbnailJpegSize;

bool IsProjectUin(std::string_view uin)
{
    constexpr std::string_view prefix = "PRJ-";
    // The length is checked first: "PRJ-" alone (4 characters) is refused, and 36 characters, the
    // prefix and 32 digits, is the longest accepted.
    if (uin.size() <= prefix.size() || uin.size() > prefix.size() + 32 || uin.substr(0, prefix.size()) != prefix)
        return false;
    for (char c : uin.substr(prefix.size()))
        if (HexDigitValue(c) < 0)
            return false;
    return true;
}

bool IsWebAddress(std::string_view address)
{
    if (address.empty() || address.size() > 4096)
        return false;
    // Bytes below 0x20 and DEL are refused before any URL parsing; bytes of 0x80 and above pass
    // here, since the cast makes them unsigned.
    for (char c : address)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    const std::string lower = AsciiLower(address.substr(0, 8));
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0)
        return false;
    const QUrl url(ToQString(address), QUrl::TolerantMode);
    return url.isValid() && !url.host().isEmpty();
}

bool IsRepositoryAddress(std::string_view address)
{
    if (!IsWebAddress(address) || address.back() != '/')
        return false;
    if (address.find_first_of(" ?#") != std::string_view::npos)
        return false;
    // The address is parsed again in strict mode, so one that tolerant mode accepted only by
    // repairing it is refused here.
    const QUrl url(ToQString(address), QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

std::string HexText(QByteArrayView bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Two characters per byte, filled by index: 0x3A gives "3A", and an empty input gives an empty
    // text.
    text.resize(static_cast<std::size_t>(bytes.size()) * 2);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        text[2 * i] = kHex[b >> 4];
        text[2 * i + 1] = kHex[b & 15];
    }
    return text;
}

bool ReadHexPairs(std::string_view text, QByteArray& bytes)
{
    bytes.clear();
    if (text.size() < 2)
        return true;
    bytes.reserve(static_cast<qsizetype>(text.size() / 2));
    // The condition i + 1 < size stops before a trailing unpaired character, so "0A1" gives the
    // single byte 0x0A.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = HexDigitValue(text[i]);
        const int lo = HexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.append(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

namespace {

// jpeg_error_mgr must stay the first member: libjpeg hands back info->err, which points at it, and
// JpegErrorExit casts that pointer to the whole struct to reach jump.
struct TJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default error exit, which ends the process, with a jump back to the setjmp in
// ReadsAsJpeg.
[[noreturn]] void JpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<TJpegError*>(info->err)->jump, 1);
}

void JpegQuiet(j_common_ptr) {}

bool IsFrameMarker(unsigned char marker)
{
    // The start-of-frame markers of the JPEG standard, from 0xC0 to 0xCF, without the three codes
    // in that range that are not frame headers.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks a JPEG's markers to its end: true when it has one frame of at most
// kMaxThumbnailSide pixels each way and from 1 to kMaxThumbnailScans scans.
bool JpegShapeFits(const unsigned char* b, std::size_t size)
{
    int scans = 0;
    int frames = 0;
    // The walk starts after the two-byte start marker that JpegThumbnailShapeFits has already
    // checked.
    std::size_t i = 2;
    while (i + 1 < size) {
        if (b[i] != 0xFF)
            return false;
        const unsigned char marker = b[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD9)  // end of image
            break;
        // These markers stand alone with no length field, so only their two bytes are skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (i + 3 >= size)
            return false;
        // The big-endian length counts its own two bytes but not the marker: FF C0 00 11 announces
        // a 17-byte segment, so the next marker is at i + 19.
        const std::size_t length = (std::size_t{b[i + 2]} << 8) | b[i + 3];
        if (length < 2 || i + 2 + length > size)
            return false;
        if (IsFrameMarker(marker)) {
            // A frame header needs at least 8 bytes; since i + 2 + length fits in size, b[i + 8]
            // lies inside the data. A second frame refuses the file.
            if (length < 8 || ++frames > 1)
                return false;
            const int height = (b[i + 5] << 8) | b[i + 6];
            const int width = (b[i + 7] << 8) | b[i + 8];
            if (width == 0 || height == 0 || width > kMaxThumbnailSide || height > kMaxThumbnailSide)
                return false;
        }
        i += 2 + length;
        // After a scan header, i is at the start of the coded data, which has no length field and
        // so has to be skipped byte by byte.
        if (marker == 0xDA) {
            if (++scans > kMaxThumbnailScans)
                return false;
            // the scan's coded data runs to the next marker that is no stuffed byte and no restart
            while (i + 1 < size && !(b[i] == 0xFF && b[i + 1] != 0x00 && !(b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7)))
                ++i;
        }
    }
    // The walk also stops when fewer than two bytes remain, so the result then rests on these two
    // counts alone.
    return frames == 1 && scans >= 1;
}

} // namespace

bool JpegThumbnailShapeFits(const QByteArray& bytes)
{
    if (bytes.size() < 4 || bytes.size() > kMaxThumbnailBytes)
        return false;
    if (static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
        return false;
    return JpegShapeFits(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
}

bool ReadsAsJpeg(const QByteArray& bytes)
{
    // The marker walk runs first, so libjpeg never sees a file with more than kMaxThumbnailScans
    // scans.
    if (!JpegThumbnailShapeFits(bytes))
        return false;
    // libjpeg itself, so that the server needs no GUI library to check a thumbnail
    jpeg_decompress_struct info{};
    TJpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.output_message = JpegQuiet;
    std::vector<JSAMPLE> row;
    // setjmp returns 0 on the first pass; from any libjpeg call below, JpegErrorExit comes back
    // here with 1, and the object is destroyed before the file is refused.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
    // the header first: a small file may still claim a huge picture
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0
        || info.image_width > static_cast<JDIMENSION>(kMaxThumbnailSide)
        || info.image_height > static_cast<JDIMENSION>(kMaxThumbnailSide)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // every coefficient is still read; the pixels are made at an eighth of the size
    info.scale_num = 1;
    info.scale_denom = 8;
    // At a scale of 1/8, a 1024-pixel side yields 128 output pixels, so the row buffer stays
    // small.
    jpeg_start_decompress(&info);
    row.resize(static_cast<std::size_t>(info.output_width) * static_cast<std::size_t>(info.output_components));
    JSAMPROW rows[1] = {row.data()};
    // Every scanline is read, so that an error anywhere in the coded data reaches JpegErrorExit.
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, rows, 1);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

QByteArray PlaceholderThumbnail()
{
    // fromRawData does not copy: the array points at the built-in bytes, which have static
    // storage.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(kPlaceholderThumbnailJpeg),
                                   static_cast<qsizetype>(kPlaceholderThumbnailJpegSize));
}

std::string ContributionBody(const TLineStore& options, std::string_view uin, QByteArrayView thumbnail)
{
    std::string body;
    body.reserve(64 + options.TextBytes() * 2 + static_cast<std::size_t>(thumbnail.size()) * 2);
    body.append(Option::UIN.name).append("=").append(uin).append("&");
    for (int i = 0; i < options.Count(); ++i) {
        // A line without a name still adds "=value&", so there is one entry per line of options.
        bool hasName = false;
        const std::string_view name = LineName(options.Get(i), &hasName);
        if (hasName)
            body.append(name);
        body.append("=").append(FormEncode(GetValueAt(options, i))).append("&");
    }
    // The thumbnail goes last and also ends with "&"; an empty thumbnail gives "IMAGE=&".
    body.append(kDescriptionImage).append("=").append(HexText(thumbnail)).append("&");
    return body;
}

std::string DescriptionOptionLines(const std::vector<TDescriptionOption>& options)
{
    std::string text;
    for (const auto& [name, value] : options)
        text.append(name).append("=").append(FormEncode(value)).append("\r\n");
    return text;
}

std::string DescriptionImageLine(QByteArrayView thumbnail)
{
    return std::string(kDescriptionImage) + "=" + HexText(thumbnail) + "\r\n";
}

std::string DescriptionText(const std::vector<TDescriptionOption>& options, QByteArrayView thumbnail)
{
    return DescriptionOptionLines(options) + DescriptionImageLine(thumbnail);
}

namespace {

// Lines: a text of several lines (a comment), which may hold line ends and tabs.
enum class TValueKind { Text, Lines, Address, Identifier, Boolean, Choice, Pixels, Bytes };

struct TDescribedOption {
    std::string_view name;
    TValueKind kind;
};

// The options a description may set in a project; the rest of a project's options
// are the state of one installation's crawl and start afresh.
constexpr TDescribedOption kDescribedOptions[] = {
    {Option::UIN.name, TValueKind::Identifier},   {Option::Title.name, TValueKind::Text},        {Option::URL.name, TValueKind::Address},
    {Option::CreationDate.name, TValueKind::Text}, {Option::Comments.name, TValueKind::Lines},     {Option::URLKind.name, TValueKind::Choice},
    {Option::MinWidth.name, TValueKind::Pixels},  {Option::MinHeight.name, TValueKind::Pixels},  {Option::MaxWidth.name, TValueKind::Pixels},
    {Option::MaxHeight.name, TValueKind::Pixels}, {Option::MinPicSize.name, TValueKind::Bytes},  {Option::MaxPicSize.name, TValueKind::Bytes},
    {Option::MaxDocSize.name, TValueKind::Bytes}, {Option::SkipByAspect.name, TValueKind::Boolean}, {Option::SkipGIF.name, TValueKind::Boolean},
    {Option::Category.name, TValueKind::Text},    {Option::Domain.name, TValueKind::Text},       {Option::SearchPath.name, TValueKind::Text},
};

// The wizard's bounds: 100000 pixels a side, sizes in whole kilobytes up to INT_MAX bytes.
constexpr long long kMostPixels = 100000;
// INT32_MAX / 1024 truncates to 2097151, so kMostBytes is 2147482624, the largest whole number of
// kilobytes not above INT32_MAX.
constexpr long long kMostBytes = static_cast<long long>(INT32_MAX / 1024) * 1024;

bool InRange(std::string_view value, long long most)
{
    // At most 10 digits keeps n below 10^10, well inside long long, so the loop cannot overflow.
    // Leading zeros pass: "00320" reads 320.
    if (value.empty() || value.size() > 10)
        return false;
    long long n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    return n <= most;
}

// A control character, a line or paragraph separator, or a direction control;
// lines: CR, LF and tab are not counted.
bool HasControlCharacter(std::string_view text, bool lines = false)
{
    // Checked as UTF-16 characters through QString, so the categories apply to decoded characters,
    // not to single bytes.
    for (const QChar c : ToQString(text)) {
        const char16_t u = c.unicode();
        if (lines && (u == '\r' || u == '\n' || u == '\t'))
            continue;
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line || category == QChar::Separator_Paragraph
            || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F)
            return true;
    }
    return false;
}

bool Acceptable(TValueKind kind, std::string_view value)
{
    // an empty value removes an option, as it always has
    if (value.empty())
        return kind == TValueKind::Text || kind == TValueKind::Lines;
    switch (kind) {
    case TValueKind::Text:
        return value.size() <= 4096 && !HasControlCharacter(value);
    case TValueKind::Lines:
        return value.size() <= 65536 && !HasControlCharacter(value, true);
    case TValueKind::Address:
        return IsWebAddress(value);
    case TValueKind::Identifier:
        return IsProjectUin(value);
    case TValueKind::Boolean:
        // Matched in this exact case, so "true" is refused.
        return value == "TRUE" || value == "FALSE";
    case TValueKind::Choice:
        return value == "0" || value == "1";
    case TValueKind::Pixels:
        return InRange(value, kMostPixels);
    case TValueKind::Bytes:
        return InRange(value, kMostBytes);
    }
    return false;
}

} // namespace

bool ReadDescription(std::string_view text, TReadDescription& read)
{
    // The result is reset first, so a false return leaves no options from an earlier read.
    read = TReadDescription();
    TOptionsList lines;
    lines.SetText(text);

    std::string hex;
    const int imageLine = lines.IndexOfName(kDescriptionImage);
    if (imageLine >= 0)
        hex = std::string(LineValue(lines.Get(imageLine)));
    // a description carries a small thumbnail; a bigger one is not read
    if (static_cast<qsizetype>(hex.size()) > 2 * kMaxThumbnailBytes + 1)
        return false;
    // The bound above allows 131073 characters: 65536 pairs and one unpaired character, which
    // ReadHexPairs drops. A missing IMAGE line leaves hex empty, which reads as no bytes.
    if (!ReadHexPairs(hex, read.thumbnail))
        return false;

    constexpr std::size_t kKnown = std::size(kDescribedOptions);
    bool seen[kKnown] = {};
    for (int i = 0; i < lines.Count(); ++i) {
        bool hasName = false;
        const std::string_view name = LineName(lines.Get(i), &hasName);
        // No described name is longer than 16 characters, so a longer name is skipped before it is
        // lowered.
        if (!hasName || name.size() > 16)
            continue;
        const std::string lower = AsciiLower(name);
        std::size_t k = 0;
        // Both sides are compared in lower case, so "title" finds Title, and the option is stored
        // under the table's own spelling.
        while (k < kKnown && AsciiLower(kDescribedOptions[k].name) != lower)
            ++k;
        // only the first line of a name counts, whether or not its value is taken
        if (k == kKnown || std::exchange(seen[k], true))
            continue;
        // Here seen[k] was false and is now true, so a later line of the same name is skipped even
        // if this value is refused below.
        std::string value = FormDecode(LineValue(lines.Get(i)));
        // The value is judged after FormDecode, so the limits and the control-character check
        // apply to the plain text that is stored.
        if (!Acceptable(kDescribedOptions[k].kind, value))
            continue;
        read.options.emplace_back(std::string(kDescribedOptions[k].name), std::move(value));
    }
    return true;
}

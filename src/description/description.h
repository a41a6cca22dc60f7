#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TLineStore;

// The texts that travel between the program and the repository server: the body
// of a contribution and the description of a project. Both sides use these, so
// that what one writes the other reads.

// A description or reply is never read beyond this many bytes.
inline constexpr qsizetype kMaxReplyBytes = 1024 * 1024;
// A thumbnail is a small JPEG; anything bigger is not one of ours.
inline constexpr qsizetype kMaxThumbnailBytes = 64 * 1024;
// Neither side decodes a thumbnail wider or higher than this.
inline constexpr int kMaxThumbnailSide = 1024;
// nor one of more scans: each scan of a progressive JPEG is a pass over the
// whole picture, so a small file of thousands of them costs seconds to decode
inline constexpr int kMaxThumbnailScans = 32;

// "PRJ-" followed by 1 to 32 hexadecimal digits: the only identifiers the
// exchange accepts from the other side.
bool IsProjectUin(std::string_view uin);
// An absolute http or https address with a host and no control character.
bool IsWebAddress(std::string_view address);
// A base address of the repository's pages, to which page names are appended: an
// http or https address with a host, no space, query or fragment, ending in "/".
bool IsRepositoryAddress(std::string_view address);

// Every byte as two upper-case hexadecimal digits.
std::string HexText(QByteArrayView bytes);
// Reads pairs of hexadecimal digits (either case) from the start while a pair's
// first character lies before the last character, so a final unpaired character
// is ignored. False when a pair is not hexadecimal; bytes then holds the pairs
// read before it.
bool ReadHexPairs(std::string_view text, QByteArray& bytes);

// True when bytes are at most kMaxThumbnailBytes, begin as a JPEG file of at
// most kMaxThumbnailScans scans and of at most kMaxThumbnailSide pixels each way
// (both read from its markers before anything is decoded), and decode.
bool ReadsAsJpeg(const QByteArray& bytes);
// The same bounds read from the markers alone, without decoding: what a program
// checks before it hands a thumbnail to a picture decoder.
bool JpegThumbnailShapeFits(const QByteArray& bytes);
// The thumbnail of a project that has none of its own: a 160 x 120 JPEG.
QByteArray PlaceholderThumbnail();

// The body of a contribution: "UIN=" + uin + "&", then every line of options as
// name=FormEncode(value)&, the value being the plain one GetValueAt gives, then
// "IMAGE=" + the thumbnail in hexadecimal + "&".
std::string ContributionBody(const TLineStore& options, std::string_view uin, QByteArrayView thumbnail);

// One option as the exchange carries it: its name and its plain value.
using TDescriptionOption = std::pair<std::string, std::string>;
// The description of a project as the server sends it: one name=FormEncode(value)
// line per option, each ended by CR LF, then the "IMAGE" line with the thumbnail
// in hexadecimal, also ended by CR LF.
std::string DescriptionText(const std::vector<TDescriptionOption>& options, QByteArrayView thumbnail);
// The two parts of a description: the option lines, and the "IMAGE" line.
std::string DescriptionOptionLines(const std::vector<TDescriptionOption>& options);
std::string DescriptionImageLine(QByteArrayView thumbnail);

// What the program takes from a description it downloads: the options it knows
// whose values lie in their ranges, each with its plain value, in the order of
// their first lines, and the thumbnail's bytes (not yet checked as a JPEG).
struct TReadDescription {
    std::vector<TDescriptionOption> options;
    QByteArray thumbnail;
};
// Reads a description: lines end with CR LF, LF or CR; names match whatever their
// case, the first line of a name wins. The state of another installation's crawl
// (its folder, counters, resume positions, marks and ratings) is never taken, nor
// a name the program does not know, a number out of its range or a text with a
// control character (a comment may hold line ends and tabs). False when the "IMAGE" line is not hexadecimal or holds more
// than kMaxThumbnailBytes.
bool ReadDescription(std::string_view text, TReadDescription& read);

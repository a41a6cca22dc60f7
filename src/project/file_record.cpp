/*
 * Turns a TFileRecord into the comma list stored in the project's lists and back, and reads one
 * item of such a line without parsing the whole record. AppendText writes sixteen items in a fixed
 * order and then seven empty ones. FromText reads the same sixteen in the same order, so the two
 * must change together. ToLine puts FileID and '=' in front; FromText and RecordStateTag strip
 * that prefix when the line starts with "FILE-". Free helpers map a status to a row image or a tag
 * bit and round byte counts to kilobytes.
 */
#include "project/file_record.h"

#include "settings/app_settings.h"
#include "base/comma_list.h"
#include "base/options_list.h"
#include "base/text_convert.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace {

bool ParseRowRef(std::string_view text, qint64* value)
{
    qint64 result = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes no plus sign, so one leading '+' is skipped here; "+" alone then fails as
    // empty text.
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return false;
    const auto [ptr, ec] = std::from_chars(first, last, result);
    // Trailing characters fail the parse: "12x" is rejected, not read as 12.
    if (ec != std::errc() || ptr != last)
        return false;
    *value = result;
    return true;
}

void AppendNumber(std::string& out, std::int64_t value, bool first)
{
    // 24 chars hold any int64 in decimal (at most 20 with the sign), so to_chars cannot run out of
    // room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    AppendCommaItem(out, std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)), first);
}

// Items of the text form are encoded values; most need no encoding and are
// written and read without a copy of their own.
void AppendValue(std::string& out, std::string_view value, bool first)
{
    if (NeedsEncoding(value))
        AppendCommaItem(out, EncodeValue(value), first);
    else
        AppendCommaItem(out, value, first);
}

void DecodeInto(std::string& field, std::string_view text)
{
    if (NeedsDecoding(text))
        field = DecodeValue(text);
    else
        field.assign(text);
}

bool ReadNumber(std::string_view text, std::int32_t& field)
{
    int value = 0;
    if (!ParseDecimal(text, &value))
        return false;
    field = value;
    return true;
}

} // namespace

int StateImage(std::string_view status)
{
    if (status == flsInitial)
        return 0;
    if (status == flsSucceed)
        return 1;
    if (status == flsFailed)
        return 2;
    if (status == flsProcessing)
        return 3;
    if (status == flsDeferred)
        return 4;
    return -1;
}

std::uint8_t RecordStateTag(std::string_view line)
{
    if (line.substr(0, 5) == "FILE-") {
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos)
            line = line.substr(eq + 1);
    }
    int item = 0;
    std::uint8_t tag = 0;
    ForEachCommaItem(line, [&](std::string_view value) {
        // Items 1 to 4 are passed over. Item 5 is the status, and the walk stops there whatever it
        // holds, leaving 0 for an unknown status or a line with fewer than five items.
        if (++item < 5)
            return true;
        if (value == flsInitial)
            tag = tagInitial;
        else if (value == flsDeferred)
            tag = tagDeferred;
        else if (value == flsSucceed)
            tag = tagSucceed;
        else if (value == flsProcessing)
            tag = tagProcessing;
        else if (value == flsFailed)
            tag = tagFailed;
        return false;
    });
    return tag;
}

std::int64_t RoundKb(std::int64_t bytes)
{
    std::int64_t q = bytes / 1024;
    std::int64_t r = bytes % 1024;
    // Division truncates toward zero, so a negative remainder is moved into 0..1023: -1 gives q
    // -1, r 1023, which then rounds up to 0.
    if (r < 0) {
        r += 1024;
        --q;
    }
    // Halves go to the even quotient: 1536 gives 1 r 512 and rounds up to 2, while 2560 gives 2 r
    // 512 and stays 2.
    if (r * 2 > 1024 || (r * 2 == 1024 && (q & 1)))
        ++q;
    return q;
}

TFileRecord::TFileRecord() : FileID("FILE-" + NewFileID()), Status(flsInitial) {}

std::string TFileRecord::ToText()
{
    std::string out;
    AppendText(out);
    return out;
}

void TFileRecord::AppendText(std::string& out)
{
    // Writing fills URL from Link, so even ToText changes the record; this is why these methods
    // are not const.
    if (URL.empty())
        URL = Link;
    out.reserve(out.size() + URL.size() + Link.size() + Referer.size() + FileID.size() + ResultText.size() + 96);
    AppendValue(out, URL, true);
    AppendValue(out, FileID, false);
    AppendValue(out, FileName, false);
    AppendValue(out, Referer, false);
    // Status is written as it stands and read back with assign, never encoded.
    AppendCommaItem(out, Status, false);
    AppendNumber(out, Attempts, false);
    AppendValue(out, Origin, false);
    AppendNumber(out, ContentSize, false);
    AppendValue(out, Reserved, false);
    AppendNumber(out, HTTPCode, false);
    AppendValue(out, Link, false);
    // An empty item stands for no row; FromText reads it back as 0.
    if (ListItem != 0)
        AppendNumber(out, ListItem, false);
    else
        out.push_back(',');
    AppendValue(out, ResultText, false);
    AppendCommaItem(out, IsPicture ? "PIC" : "DOC", false);
    AppendNumber(out, PicWidth, false);
    AppendNumber(out, PicHeight, false);
    // Seven empty items bring the list to 23; FromText stops after the sixteenth and ignores them.
    out.append(",,,,,,,");
}

std::string TFileRecord::ToLine()
{
    std::string line;
    line.reserve(FileID.size() + 1);
    line.append(FileID);
    line.push_back('=');
    AppendText(line);
    return line;
}

bool TFileRecord::FromText(std::string_view text)
{
    if (text.substr(0, 5) == "FILE-") {
        const std::size_t eq = text.find('=');
        if (eq != std::string_view::npos)
            text = text.substr(eq + 1);
    }
    // items 1 to 16 in order; the fields read before a fault keep their new values
    int index = 0;
    bool ok = true;
    ForEachCommaItem(text, [&](std::string_view v) {
        switch (index) {
        case 0: DecodeInto(URL, v); break;
        case 1: DecodeInto(FileID, v); break;
        case 2: DecodeInto(FileName, v); break;
        case 3: DecodeInto(Referer, v); break;
        case 4: Status.assign(v); break;
        case 5: ok = ReadNumber(v, Attempts); break;
        case 6: DecodeInto(Origin, v); break;
        case 7: ok = ReadNumber(v, ContentSize); break;
        case 8: DecodeInto(Reserved, v); break;
        case 9: ok = ReadNumber(v, HTTPCode); break;
        case 10: DecodeInto(Link, v); break;
        case 11:
            if (v.empty()) {
                ListItem = 0;
            } else {
                qint64 ref = 0;
                ok = ParseRowRef(v, &ref);
                if (ok)
                    ListItem = ref;
            }
            break;
        case 12: DecodeInto(ResultText, v); break;
        case 13: IsPicture = v == "PIC"; break;
        case 14: ok = ReadNumber(v, PicWidth); break;
        case 15: ok = ReadNumber(v, PicHeight); break;
        }
        ++index;
        // Returning false ends the walk at the first bad number or after sixteen items.
        return ok && index < 16;
    });
    // Fewer than sixteen items fails too, though the fields already read keep their values.
    return ok && index == 16;
}

void TFileRecord::Assign(TFileRecord& source)
{
    // A round trip through the text form: HeaderRetry is not copied, and source.URL is filled from
    // Link when empty.
    FromText(source.ToText());
}

bool TFileRecord::LooksLikeGallery() const
{
    // Matching is a case-sensitive substring search, so "IMAGE" or "Gallery" does not count.
    for (std::string_view word : PriorityWords)
        if (URL.find(word) != std::string::npos)
            return true;
    return false;
}

QStringList TFileRecord::GetInfo() const
{
    return {QStringLiteral("LINK INFO"), QStringLiteral("Link: ") + ToQString(Link),
            QStringLiteral("URL: ") + ToQString(URL), QStringLiteral("Referer: ") + ToQString(Referer),
            QStringLiteral("Result: ") + ToQString(ResultText)};
}

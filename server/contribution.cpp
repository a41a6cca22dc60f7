#include "contribution.h"

#include "web/address.h"
#include "base/options_list.h"
#include "base/text_convert.h"

#include <QString>

namespace {

bool IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

bool IsOptionName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxOptionNameBytes)
        return false;
    for (char c : name)
        if (!IsNameChar(c))
            return false;
    return true;
}

bool NamesEqual(std::string_view a, std::string_view b)
{
    return AsciiLower(a) == AsciiLower(b);
}

// The value of the first option of a name, names compared without regard to case.
const std::string* FirstValue(const std::vector<TDescriptionOption>& options, std::string_view name)
{
    for (const auto& option : options)
        if (NamesEqual(option.first, name))
            return &option.second;
    return nullptr;
}

// A character that would act on a terminal or turn the text around it: C0 and C1
// controls, DEL, the bidirectional marks, embeddings, overrides and isolates, and
// the Unicode line and paragraph separators.
bool IsControl(char16_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F
        || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

bool IsKnownProjectOption(std::string_view name)
{
    // The options of a project as the program writes them (compared without regard
    // to case, as the program reads them); anything else has no business in a
    // description another user downloads. To be replaced by the program's own
    // declaration of the option names once it is shared.
    static const char* const kNames[] = {
        "UIN",          "DiskName",     "Title",         "URL",              "CreationDate",
        "Comments",     "URLKind",      "MinWidth",      "MinHeight",        "MaxWidth",
        "MaxHeight",    "MinPicSize",   "MaxPicSize",    "MaxDocSize",       "SkipByAspect",
        "SkipGIF",      "WasSaved",     "Category",      "Domain",           "Complete",
        "PicsFinished", "LinksFinished", "SearchPath",   "LastPicProcessed", "LastInsertedLinkIndex",
        "LastDocProcessed", "Contributed", "LastVote",
    };
    for (const char* known : kNames)
        if (NamesEqual(name, known))
            return true;
    return false;
}

std::string DisplayText(std::string_view value, std::size_t maxBytes, bool keepLineBreaks)
{
    const QString text = ToQString(value);
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (keepLineBreaks && c == u'\r' && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
            clean += QLatin1String("\r\n");
            ++i;
        } else {
            clean += IsControl(c) ? QChar(u' ') : text[i];
        }
    }
    std::string out = ToStdString(clean);
    if (out.size() > maxBytes) {
        std::size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;  // never in the middle of a character
        out.resize(cut);
    }
    return out;
}

bool ParseContribution(std::string_view body, TContribution& out, std::string* reason)
{
    auto refuse = [reason](std::string text) {
        if (reason)
            *reason = std::move(text);
        return false;
    };
    out = TContribution();
    bool first = true;
    bool imageSeen = false;
    std::size_t sent = 0;
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t end = body.find('&', at);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view pair = body.substr(at, end - at);
        at = end + 1;
        if (pair.empty())
            continue;
        const std::size_t equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        const std::string_view raw = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (first) {
            first = false;
            out.uin = FormDecode(raw);
            if (name != "UIN" || !IsProjectUin(out.uin))
                return refuse("UIN must be PRJ- followed by hexadecimal digits");
            continue;
        }
        if (name == "IMAGE") {
            if (raw.size() > kMaxImageTextBytes)
                return refuse("The value of IMAGE is longer than " + std::to_string(kMaxImageTextBytes) + " bytes");
            // only the first picture counts; one that is not a small JPEG is dropped
            if (imageSeen)
                continue;
            imageSeen = true;
            QByteArray bytes;
            if (ReadHexPairs(raw, bytes) && ReadsAsJpeg(bytes))
                out.thumbnail = bytes;
            continue;
        }
        if (!IsOptionName(name))
            return refuse("Option names are letters, digits, \"_\", \"-\" and \".\", at most 64 of them");
        if (++sent > kMaxOptions)
            return refuse("Too many options: at most " + std::to_string(kMaxOptions));
        // the encoded length bounds the decoded one, so no large value is ever decoded
        if (raw.size() > 3 * kMaxOptionValueBytes)
            return refuse("The value of " + std::string(name) + " is longer than " + std::to_string(kMaxOptionValueBytes)
                          + " bytes");
        std::string value = FormDecode(raw);
        if (value.size() > kMaxOptionValueBytes)
            return refuse("The value of " + std::string(name) + " is longer than " + std::to_string(kMaxOptionValueBytes)
                          + " bytes");
        // the program reads the first option of a name, whatever its letter case: a
        // second one, or an "image" line before the thumbnail's, would shadow it
        if (!IsKnownProjectOption(name) || FirstValue(out.options, name))
            continue;
        if (NamesEqual(name, "Title") || NamesEqual(name, "Category"))
            value = DisplayText(value, kMaxOptionValueBytes);
        else if (NamesEqual(name, "Comments"))
            value = DisplayText(value, kMaxOptionValueBytes, true);
        out.options.emplace_back(std::string(name), std::move(value));
    }
    if (first)
        return refuse("UIN must be PRJ- followed by hexadecimal digits");
    if (const std::string* uin = FirstValue(out.options, "UIN"); uin && *uin != out.uin)
        return refuse("The UIN option differs from the UIN");
    const std::string* url = FirstValue(out.options, "URL");
    if (!url || !IsWebAddress(*url))
        return refuse("URL must be an http or https address");

    auto field = [&out](std::string_view name, std::size_t maxBytes, bool keepLineBreaks = false) {
        const std::string* value = FirstValue(out.options, name);
        return value ? DisplayText(*value, maxBytes, keepLineBreaks) : std::string();
    };
    out.title = field("Title", 256);
    out.category = field("Category", 64);
    out.comments = field("Comments", kMaxOptionValueBytes, true);
    out.url = field("URL", kMaxOptionValueBytes);
    int pics = 0;
    const std::string* picsText = FirstValue(out.options, "PicsFinished");
    out.picsFinished = picsText && ParseDecimal(*picsText, &pics) && pics > 0 ? pics : 0;
    return true;
}

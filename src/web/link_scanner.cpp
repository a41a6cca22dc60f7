#include "web/link_scanner.h"

#include <cstring>

namespace link_scanner {

namespace {

constexpr std::size_t kNpos = std::string_view::npos;
// A quoted value may be this long (hundreds of srcset candidates fit); a longer
// one is left unread, as one that is never closed.
constexpr std::size_t kMaxValue = 256 * 1024;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The value that starts at p (quoted or bare) into raw, control characters left
// out; in a list, where whitespace separates, tabs and line breaks become spaces.
// Returns where the value ends, or kNpos when it is never closed (end of text or
// kMaxValue); readTo is where reading stopped.
std::size_t ReadValue(std::string_view text, std::size_t p, bool list, std::string& raw, std::size_t& readTo)
{
    const std::size_t n = text.size();
    raw.clear();
    readTo = p;
    if (p >= n)
        return kNpos;
    const char quote = text[p] == '"' || text[p] == '\'' ? text[p] : 0;
    const std::size_t limit = n - p > kMaxValue ? p + kMaxValue : n;
    std::size_t i = quote ? p + 1 : p;
    for (; i < limit; ++i) {
        const char c = text[i];
        if (quote ? c == quote : IsSpace(c) || c == '>')
            break;
        const auto code = static_cast<unsigned char>(c);
        if (list && IsSpace(c))
            raw.push_back(' ');
        else if (code > 30 && code < 255)
            raw.push_back(c);
    }
    readTo = i;
    if (i == limit)
        return kNpos;
    return quote ? i + 1 : i;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// Every address of a srcset list: candidates are split at commas, each address
// ends at whitespace and the width or density after it is dropped; an address
// that ends in commas ends its candidate.
void SrcsetAddresses(std::string_view list, std::vector<std::string>& out)
{
    std::size_t p = 0;
    const std::size_t n = list.size();
    while (p < n) {
        while (p < n && (list[p] == ' ' || list[p] == ','))
            ++p;
        const std::size_t start = p;
        while (p < n && list[p] != ' ')
            ++p;
        std::string_view address = list.substr(start, p - start);
        if (!address.empty() && address.back() == ',') {
            while (!address.empty() && address.back() == ',')
                address.remove_suffix(1);
        } else {
            // the descriptors run to the next comma outside parentheses
            int depth = 0;
            for (; p < n; ++p) {
                if (list[p] == '(')
                    ++depth;
                else if (list[p] == ')' && depth > 0)
                    --depth;
                else if (list[p] == ',' && depth == 0)
                    break;
            }
        }
        if (!address.empty())
            out.emplace_back(address);
    }
}

// An address of a JPEG picture: no whitespace, and its path before "?" or "#"
// ends in ".jpg" or ".jpeg" in any letter case.
bool IsPictureAddress(std::string_view value)
{
    if (value.empty() || value.find(' ') != std::string_view::npos)
        return false;
    const std::string_view path = value.substr(0, value.find_first_of("?#"));
    return (path.size() > 4 && SameLower(path.data() + path.size() - 4, ".jpg")) ||
        (path.size() > 5 && SameLower(path.data() + path.size() - 5, ".jpeg"));
}

// The last "<" or ">" before p. The look back never passes the previous one's
// start, so every byte is looked at once however many attributes ask.
std::size_t TagMark(const char* text, std::size_t p, TMarkupScan& scan)
{
    if (p > scan.tagQuery) {
        const std::size_t span = p - scan.tagQuery;
        const auto* open = static_cast<const char*>(memrchr(text + scan.tagQuery, '<', span));
        const auto* close = static_cast<const char*>(memrchr(text + scan.tagQuery, '>', span));
        const char* last = open > close ? open : close;
        if (last)
            scan.tagMark = static_cast<std::size_t>(last - text);
        scan.tagQuery = p;
    }
    return scan.tagMark;
}

// The tag that begins at mark is <word followed by whitespace.
bool TagIs(std::string_view text, std::size_t mark, std::string_view word)
{
    if (mark == kNpos || text[mark] != '<' || text.size() - mark < word.size() + 2)
        return false;
    return SameLower(text.data() + mark + 1, word) && IsSpace(text[mark + 1 + word.size()]);
}

// Whether the tag at mark holds the quoted property "og:image" (or its ":url"
// and ":secure_url" forms). The tag ends at the next "<" or ">", so tags are
// read once each.
bool HoldsOgImage(std::string_view text, std::size_t mark)
{
    const std::size_t n = text.size();
    std::size_t end = mark + 1;
    while (end < n && text[end] != '<' && text[end] != '>')
        ++end;
    constexpr std::string_view kProperty = "og:image";
    for (std::size_t i = mark + 1; i + kProperty.size() <= end; ++i) {
        if (Lower(text[i]) != 'o' || !SameLower(text.data() + i, kProperty))
            continue;
        const char before = text[i - 1];
        if (before != '"' && before != '\'' && before != '=')
            continue;
        std::size_t after = i + kProperty.size();
        for (const std::string_view form : {std::string_view(":secure_url"), std::string_view(":url")})
            if (end - after >= form.size() && SameLower(text.data() + after, form)) {
                after += form.size();
                break;
            }
        if (after == end || text[after] == '"' || text[after] == '\'' || IsSpace(text[after]) || text[after] == '/')
            return true;
    }
    return false;
}

} // namespace

bool MarkupValuesAt(std::string_view text, std::size_t p, TMarkupScan& scan)
{
    scan.values.clear();
    scan.base = false;
    if (p < scan.valuesEnd)
        return false;
    std::size_t nameStart = p;
    const TAttribute attribute = MarkupAttributeAt(text.data(), p, nameStart);
    if (attribute == TAttribute::kNone)
        return false;
    if (attribute == TAttribute::kContent || attribute == TAttribute::kHref) {
        const std::size_t mark = TagMark(text.data(), nameStart, scan);
        if (attribute == TAttribute::kHref && !TagIs(text, mark, "base"))
            return false;
        if (attribute == TAttribute::kContent) {
            if (!TagIs(text, mark, "meta"))
                return false;
            if (scan.ogTag != mark) {
                scan.ogTag = mark;
                scan.ogTagIs = HoldsOgImage(text, mark);
            }
            if (!scan.ogTagIs)
                return false;
        }
    }
    std::size_t readTo = p + 1;
    const std::size_t end = ReadValue(text, p + 1, attribute == TAttribute::kSrcset, scan.raw, readTo);
    scan.valuesEnd = end == kNpos ? readTo : end;
    if (end == kNpos)
        return false;
    switch (attribute) {
    case TAttribute::kSrcset:
        SrcsetAddresses(scan.raw, scan.values);
        break;
    case TAttribute::kPicture:
        if (IsPictureAddress(Trimmed(scan.raw)))
            scan.values.emplace_back(Trimmed(scan.raw));
        break;
    default:
        // HTML drops the spaces around an address
        if (!Trimmed(scan.raw).empty())
            scan.values.emplace_back(Trimmed(scan.raw));
        break;
    }
    scan.base = attribute == TAttribute::kHref;
    return !scan.values.empty();
}

} // namespace link_scanner

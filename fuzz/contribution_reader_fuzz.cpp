// Any contribution body is taken or refused without harm: what is taken stays
// within the server's bounds, holds only the program's options, each name once,
// its shown texts free of control characters, and its search page shows none.
#include "contribution.h"
#include "search_page.h"

#include "description/description.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

// Returns true on any ASCII control byte (below 0x20 or 0x7F), a two-byte sequence starting C2
// whose second byte is below A0, or E2 80 followed by A8 to AE. With lineBreaks, only a CR
// directly followed by LF is allowed. So "a\r\nb" passes, but "a\nb" and a lone CR still count as
// controls.
bool HasControl(std::string_view text, bool lineBreaks)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (lineBreaks && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F)
            return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return true;
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
            && static_cast<unsigned char>(text[i + 2]) >= 0xA8 && static_cast<unsigned char>(text[i + 2]) <= 0xAE)
            return true;
    }
    return false;
}

// Lower-cases ASCII letters only, leaving other bytes as they are, so option names can be compared
// regardless of letter case.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    TContribution c;
    std::string reason;
    // A refusal must come with a reason of 1 to 200 bytes.
    if (!ParseContribution(body, c, &reason)) {
        if (reason.empty() || reason.size() > 200)
            std::abort();
        return 0;
    }
    if (!IsProjectUin(c.uin) || c.options.size() > kMaxOptions || !IsWebAddress(c.url))
        std::abort();
    if (!c.thumbnail.isEmpty() && !ReadsAsJpeg(c.thumbnail))
        std::abort();
    std::set<std::string> names;
    // Names are compared lower-cased: "Title" and "TITLE" together abort as a repeat. An option
    // named image is refused in any case.
    for (const auto& [name, value] : c.options) {
        const std::string lower = Lower(name);
        if (!IsKnownProjectOption(name) || lower == "image" || !names.insert(lower).second
            || value.size() > kMaxOptionValueBytes)
            std::abort();
        if ((lower == "title" || lower == "category") && HasControl(value, false))
            std::abort();
        if (lower == "comments" && HasControl(value, true))
            std::abort();
    }
    // Title is held to at most 256 bytes and category to at most 64. Comments may hold CR LF pairs
    // but no other controls.
    if (c.title.size() > 256 || c.category.size() > 64 || HasControl(c.title, false) || HasControl(c.category, false)
        || HasControl(c.comments, true))
        std::abort();

    // Renders the accepted contribution as the single result under a fixed link base. The HTML
    // must contain no ESC byte and no lowercase "<script".
    TSearchPage page;
    page.linkBase = "plm://127.0.0.1:8642/plm/catalog/";
    TSearchResult result;
    result.uin = c.uin;
    result.title = c.title;
    result.category = c.category;
    result.comments = c.comments;
    result.url = c.url;
    page.results.push_back(result);
    const std::string html = RenderSearchPage(page);
    if (html.find('\x1b') != std::string::npos || html.find("<script") != std::string::npos)
        std::abort();
    return 0;
}

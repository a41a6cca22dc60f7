// The first line of the input is the base address, the rest the page. Whatever
// the page, the list starts with the base and its folders, and every value found
// after them is short enough and listed once, whatever its letter case. The fast
// scanner finds exactly the values that a byte-by-byte reading of the rules finds,
// whether or not its sink takes the values of today's markup (srcset, data-...,
// og:image, base), and those are trimmed and free of control characters.
#include "web/address.h"
#include "web/address_resolver.h"
#include "web/link_extraction.h"
#include "web/link_scanner.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

std::string Folded(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return folded;
}

std::string Cased(std::string_view text, bool upper)
{
    std::string out(text);
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        if (!upper && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return out;
}

bool IsNameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' ||
        c == '.';
}

// The scanning rules one byte at a time, as plainly as they can be written.
std::vector<std::string> PlainScan(std::string_view text)
{
    std::vector<std::string> values;
    bool collecting = false;
    std::string collected;
    for (std::size_t p = 0; p < text.size(); ++p) {
        const auto c = static_cast<unsigned char>(text[p]);
        if (c == '=') {
            if ((p >= 3 && Cased(text.substr(p - 3, 3), true) == "SRC") || (p >= 4 && Cased(text.substr(p - 4, 4), true) == "HREF")) {
                collected.clear();
                collecting = true;
            }
        }
        if (c == '"' || (c == '\'' && !collecting)) {
            const std::string after = Cased(text.substr(p + 1, 10), false);
            const auto starts = [&](std::string_view with) { return after.substr(0, with.size()) == with; };
            const bool address = starts("http://") || starts("https://") || starts("www.") || starts("http:\\/\\/") ||
                starts("https:\\/\\/");
            // the quote right after srcset= or data-srcset= opens no address
            std::size_t nameStart = p - 1;
            while (p > 0 && nameStart > 0 && text[p - 1] == '=' && IsNameByte(text[nameStart - 1]))
                --nameStart;
            const std::string name = p > 0 && text[p - 1] == '=' ? Cased(text.substr(nameStart, p - 1 - nameStart), false) : "";
            if (address && name != "srcset" && name != "data-srcset") {
                collected.clear();
                collecting = true;
            }
        }
        if (collecting) {
            const bool terminator = c == '"' || c == '\'' || c == '>';
            if (terminator && collected.size() > 2) {
                collecting = false;
                values.push_back(collected);
                collected.clear();
            }
            if (c > 30 && c < 255 && !terminator)
                collected.push_back(static_cast<char>(c));
        }
    }
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    const std::string_view base = input.substr(0, lineEnd);
    const std::string_view page = lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);

    std::vector<std::string> values;
    ScanLinkValues(page, [&](std::string_view value) { values.emplace_back(value); });
    if (values != PlainScan(page))
        std::abort();
    std::vector<std::string> scanned;
    ScanLinkValues(page, [&](std::string_view value, TLinkValueKind kind) {
        if (kind == TLinkValueKind::kScanned) {
            scanned.emplace_back(value);
            return;
        }
        if (value.empty() || value.front() == ' ' || value.back() == ' ')
            std::abort();
        for (const char c : value)
            if (static_cast<unsigned char>(c) <= 30 || static_cast<unsigned char>(c) == 255)
                std::abort();
    });
    if (scanned != values)
        std::abort();

    std::vector<std::string> links = {"left over"};
    ExtractLinks(page, links, base);
    const std::vector<std::string> folders = ParentFolders(base);
    if (links.size() < 1 + folders.size() || links[0] != base)
        std::abort();
    std::unordered_set<std::string> seen = {Folded(base)};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (links[1 + i] != folders[i])
            std::abort();
        seen.insert(Folded(folders[i]));
    }
    for (std::size_t i = 1 + folders.size(); i < links.size(); ++i) {
        const std::string& link = links[i];
        if (link.empty() || link.size() > kMaxResolvedAddress || !seen.insert(Folded(link)).second)
            std::abort();
    }
    // the same page gives the same list
    std::vector<std::string> again;
    ExtractLinks(page, again, base);
    if (again != links)
        std::abort();
    return 0;
}

#include "web/link_extraction.h"

#include "web/address.h"
#include "web/address_resolver.h"
#include "web/link_scanner.h"

#include <optional>
#include <unordered_set>

namespace {

std::string Folded(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded)
        c = link_scanner::Lower(c);
    return folded;
}

// Script data writes "https:\/\/host\/a.jpg" for https://host/a.jpg.
bool HasEscapedSlashes(std::string_view value)
{
    const std::size_t colon = value.find(':');
    if (colon != 4 && colon != 5)
        return false;
    const std::string scheme = Folded(value.substr(0, colon));
    return (scheme == "http" || scheme == "https") && value.substr(colon, 5) == ":\\/\\/";
}

std::string WithPlainSlashes(std::string_view value)
{
    std::string plain;
    plain.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '/')
            continue;
        plain.push_back(value[i]);
    }
    return plain;
}

// Turns a finished raw value into the address it names; false when it adds nothing.
bool ResolveValue(std::string_view value, const TAddressResolver& resolver, std::string& out)
{
    if (!value.empty() && value.front() == '=')
        value.remove_prefix(1);
    std::string unescaped;
    if (HasEscapedSlashes(value)) {
        unescaped = WithPlainSlashes(value);
        value = unescaped;
    }
    if (value.find("mailto:") != std::string_view::npos)
        return false;
    value = value.substr(0, value.find('#'));
    // only "://" before the query makes an absolute address: page.php?u=http://x is relative
    if (value.substr(0, value.find('?')).find("://") != std::string_view::npos)
        return CanonicalAddress(value, out);
    if (value.substr(0, 4) == "www.") {
        if (value.size() + 7 > kMaxResolvedAddress)
            return false;
        out = "http://";
        out.append(value);
        return true;
    }
    return resolver.Resolve(value, out);
}

} // namespace

void ExtractLinks(std::string_view text, std::vector<std::string>& links, std::string_view baseAddress)
{
    links.clear();
    links.emplace_back(baseAddress);
    for (std::string& folder : ParentFolders(baseAddress))
        links.push_back(std::move(folder));
    std::unordered_set<std::string> seen;
    for (const std::string& link : links)
        seen.insert(Folded(link));
    // <base href> counts for the whole page, so the values wait for the end of the
    // scan, one after another in one buffer
    std::string pending;
    std::vector<std::size_t> ends;
    std::string pageBase;
    bool hasPageBase = false;
    ScanLinkValues(text, [&](std::string_view value, TLinkValueKind kind) {
        if (kind != TLinkValueKind::kBase) {
            pending.append(value);
            ends.push_back(pending.size());
        } else if (!hasPageBase) {
            hasPageBase = true;
            pageBase = value;
        }
    });
    std::string address;
    std::optional<TAddressResolver> resolver;
    if (hasPageBase) {
        // a page base that is no http or https address is ignored, as a browser does
        if (ResolveValue(pageBase, TAddressResolver(baseAddress), address) &&
            (address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0))
            resolver.emplace(address);
    }
    if (!resolver)
        resolver.emplace(baseAddress);
    std::size_t start = 0;
    for (const std::size_t end : ends) {
        const std::string_view value(pending.data() + start, end - start);
        start = end;
        if (ResolveValue(value, *resolver, address) && seen.insert(Folded(address)).second)
            links.push_back(address);
    }
}

bool ContainsAdultWord(std::string_view text, const std::vector<std::string>& words)
{
    for (const std::string& word : words)
        if (!word.empty() && text.find(word) != std::string_view::npos)
            return true;
    return false;
}

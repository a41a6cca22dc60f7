/*
 * Writes and reads the one-line comma list: an item is quoted only when it needs it, with inner
 * double quotes doubled, and reading goes through ForEachCommaItem.
 */
#include "base/comma_list.h"

namespace {

bool NeedsQuotes(std::string_view item)
{
    for (unsigned char c : item)
        if (c <= 0x20 || c == '"' || c == ',')
            return true;
    return false;
}

} // namespace

void AppendCommaItem(std::string& out, std::string_view item, bool first)
{
    if (!first)
        out.push_back(',');
    if (!NeedsQuotes(item)) {
        out.append(item);
        return;
    }
    out.push_back('"');
    for (char c : item) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

std::string WriteCommaList(const std::vector<std::string>& items)
{
    if (items.empty())
        return {};
    // A lone empty item is written as a pair of quotes, since empty text reads back as no items at
    // all.
    if (items.size() == 1 && items[0].empty())
        return "\"\"";
    std::string out;
    bool first = true;
    for (const std::string& item : items) {
        AppendCommaItem(out, item, first);
        first = false;
    }
    return out;
}

void ReadCommaList(std::string_view text, std::vector<std::string>& items)
{
    items.clear();
    ForEachCommaItem(text, [&items](std::string_view item) {
        items.emplace_back(item);
        return true;
    });
}

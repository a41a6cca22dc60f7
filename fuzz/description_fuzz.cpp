// The program's reading of a downloaded description never fails on any text,
// takes only known options with acceptable values, and what it takes, written
// as a description again, reads back the same.
#include "description/description.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TReadDescription read;
    if (!ReadDescription(text, read))
        return 0;
    if (read.thumbnail.size() > kMaxThumbnailBytes)
        std::abort();
    std::set<std::string> names;
    for (const auto& [name, value] : read.options) {
        if (!names.insert(name).second)
            std::abort();
        for (const unsigned char c : value)
            if ((c < 0x20 || c == 0x7F) && !(name == "Comments" && (c == '\r' || c == '\n' || c == '\t')))
                std::abort();
        if (name == "UIN" && !IsProjectUin(value))
            std::abort();
        if (name == "URL" && !IsWebAddress(value))
            std::abort();
    }
    if (!read.thumbnail.isEmpty())
        ReadsAsJpeg(read.thumbnail);

    TReadDescription again;
    if (!ReadDescription(DescriptionText(read.options, read.thumbnail), again) || again.options != read.options
        || again.thumbnail != read.thumbnail)
        std::abort();
    return 0;
}

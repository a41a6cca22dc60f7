/*
 * Builds a new project's options and the list of categories. Categories splits the built-in
 * category text into its non-empty lines once, on first use.
 */
#include "description/project_options.h"

#include "base/options_list.h"

extern const unsigned char kCatNames[];
extern const std::size_t kCatNamesSize;

namespace Option {

void WriteNew(TLineStore& options, std::string_view uin, std::string_view creationDate)
{
    SetString(options, UIN, uin);
    SetString(options, Title, *Title.initial);
    SetString(options, CreationDate, creationDate);
    // Dereferences each key's initial, so every key in WrittenAtCreation must have one.
    ForEachKey(WrittenAtCreation, [&options](const auto& key) { SetValue(options, key, *key.initial); });
}

} // namespace Option

const std::vector<std::string>& Categories()
{
    static const std::vector<std::string> categories = [] {
        std::vector<std::string> names;
        const std::string_view text(reinterpret_cast<const char*>(kCatNames), kCatNamesSize);
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find_first_of("\r\n", at);
            if (end == std::string_view::npos)
                end = text.size();
            // A CR LF pair leaves an empty piece between its two characters, which is skipped
            // here: "A\r\nB" gives "A" and "B".
            if (end > at)
                names.emplace_back(text.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }();
    return categories;
}

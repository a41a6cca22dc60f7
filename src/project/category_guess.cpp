/*
 * Returns the name of the first category line, in file order, with a keyword in the page text or
 * address, or "Miscellaneous" when none matches.
 */
#include "project/category_guess.h"

#include "base/comma_list.h"

#include <vector>

std::string GuessCategory(const TLineStore& categories, std::string_view pageText, std::string_view address)
{
    std::string category = "Miscellaneous";
    std::vector<std::string> keywords;
    for (int i = 0; i < categories.Count(); ++i) {
        const std::string_view line = categories.Get(i);
        bool hasName = false;
        const std::string_view name = LineName(line, &hasName);
        if (!hasName)
            continue;
        ReadCommaList(LineValue(line), keywords);
        for (const std::string& word : keywords) {
            // An empty keyword is skipped because find of an empty string returns 0 and would
            // match every page.
            if (word.empty())
                continue;
            if (pageText.find(word) != std::string_view::npos || address.find(word) != std::string_view::npos) {
                category = std::string(name);
                break;
            }
        }
        // a match on the "Miscellaneous" line itself leaves the search going
        if (category != "Miscellaneous")
            break;
    }
    return category;
}

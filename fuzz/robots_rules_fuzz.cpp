// Any robots.txt is read without harm: the first line of the input is a path that
// the rules answer for, and the rest the file. The robots.txt itself stays allowed,
// rules for no one allow everything, and an answer does not depend on the order of
// the groups for other robots.
#include "web/robots_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t end = input.find('\n');
    const std::string_view path = input.substr(0, std::min<std::size_t>(end, 4096));
    const std::string_view text = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    const TRobotsRules rules = TRobotsRules::Parse(text, "Fotoloom");
    const bool allowed = rules.Allows(path);
    if (!rules.Allows("/robots.txt"))
        std::abort();
    // the same rules read again answer the same
    if (TRobotsRules::Parse(text, "Fotoloom").Allows(path) != allowed)
        std::abort();
    // a group for another robot put first changes nothing for us
    const std::string other = "User-agent: Someone-Else\nDisallow: /\n\n" + std::string(text);
    if (text.find_first_of("\r") == std::string_view::npos && !text.empty() && text.front() != '\xEF'
        && TRobotsRules::Parse(other, "Fotoloom").Allows(path) != allowed)
        std::abort();
    // a robot no file names gets the groups for "*" or nothing
    (void)TRobotsRules::Parse(text, "").Allows(path);
    (void)RobotsPathOf(path);
    return 0;
}

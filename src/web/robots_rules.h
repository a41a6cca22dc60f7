#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The rules a site's robots.txt gives one crawler: the groups whose user-agent
// names it (or, when none does, the groups for "*"), joined. An address is allowed
// unless its most specific matching rule, the longest pattern, is a Disallow; on a
// tie Allow wins. Patterns may hold "*" (any run of bytes) and end in "$" (the end
// of the path). Lines that do not read are passed over, so that a file of garbage
// allows what it cannot say.
class TRobotsRules final {
public:
    // A pattern longer than this is cut: no real path is that long, and a match
    // stays cheap whatever the file holds.
    static constexpr std::size_t kMaxPattern = 4096;

    TRobotsRules() = default;  // allows everything
    static TRobotsRules Parse(std::string_view text, std::string_view robotName);

    // path: the address's path with its query ("/a/b?c"); empty reads as "/".
    bool Allows(std::string_view path) const;
    bool Empty() const { return m_rules.empty(); }

private:
    struct TRule {
        std::string pattern;  // normalised, without its "$"
        bool anchored = false;
        bool allow = false;
        std::size_t specificity = 0;  // the pattern's length as written, "$" included
    };
    std::vector<TRule> m_rules;
};

// The path with query of an address as robots.txt rules match it: "/" when the
// address has none, from the first "/" after its host.
std::string RobotsPathOf(std::string_view address);

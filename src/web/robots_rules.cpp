/*
 * Reads robots.txt text into ordered rules for one crawler and answers whether a path may be
 * fetched. Parse walks the lines and tracks which user-agent group each belongs to. It keeps the
 * Allow and Disallow lines of the robot's own groups apart from those of "*" groups, then keeps
 * one of the two lists and sorts it longest pattern first. Allows normalises the path the same way
 * as the patterns and returns the verdict of the first rule that Matches accepts, so the sort
 * order is what makes the most specific rule win. RobotsPathOf cuts an address down to the path
 * and query that Allows expects.
 */
#include "web/robots_rules.h"

#include <algorithm>
#include <utility>

namespace {

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares case-insensitively for ASCII letters only; every other byte must be equal exactly.
bool SameLetters(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool Unreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'
           || c == '~';
}

// Patterns and paths are compared in one form: an escaped unreserved byte as the
// byte, other escapes in upper case, and bytes outside printable ASCII escaped.
std::string Normalise(std::string_view s)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // A "%" counts as an escape only when two hex digits follow. "%zz" or a trailing "%4" is
        // copied as it stands, since "%" itself is printable.
        if (c == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            const auto value = static_cast<unsigned char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            // "%7e" becomes "~", "%2f" becomes "%2F" because "/" is not unreserved, and a raw
            // space becomes "%20". So "/a%7Eb" and "/a~b" compare equal.
            if (Unreserved(value)) {
                out += static_cast<char>(value);
            } else {
                out += '%';
                out += kHex[value >> 4];
                out += kHex[value & 15];
            }
            // Skips the two hex digits already consumed.
            i += 2;
        } else if (c <= 0x20 || c >= 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The first place at or after from where a piece of a pattern occurs in a path;
// long pieces by Knuth-Morris-Pratt, so that no file's patterns cost more than a
// pass over the path each.
std::size_t FindPiece(std::string_view path, std::size_t from, std::string_view piece)
{
    // Pieces of up to 32 bytes use the library search; only longer ones pay for building a border
    // table.
    constexpr std::size_t kShortPiece = 32;
    // Refuses a piece longer than the rest of the path before any table is built.
    if (from > path.size() || piece.size() > path.size() - from)
        return std::string_view::npos;
    if (piece.size() <= kShortPiece)
        return path.find(piece, from);
    // border[j] is the length of the longest proper prefix of piece[0, j) that is also its suffix.
    // For "abab" the table is 0,0,0,1,2.
    std::vector<std::size_t> border(piece.size() + 1, 0);
    for (std::size_t i = 1, k = 0; i < piece.size(); ++i) {
        while (k > 0 && piece[i] != piece[k])
            k = border[k];
        if (piece[i] == piece[k])
            ++k;
        border[i + 1] = k;
    }
    // On a mismatch k falls back through the border table instead of moving i back, so the whole
    // path is scanned in linear time.
    for (std::size_t i = from, k = 0; i < path.size(); ++i) {
        while (k > 0 && path[i] != piece[k])
            k = border[k];
        if (path[i] == piece[k])
            ++k;
        if (k == piece.size())
            return i + 1 - piece.size();
    }
    return std::string_view::npos;
}

// A match of a pattern with "*" against the start of a path, or all of it when
// anchored: the pieces between the stars each at their first place after the
// one before (the last one at the path's end when anchored).
bool Matches(std::string_view pattern, bool anchored, std::string_view path)
{
    const std::size_t firstStar = pattern.find('*');
    if (firstStar == std::string_view::npos)
        return anchored ? path == pattern : path.substr(0, pattern.size()) == pattern;
    const std::string_view head = pattern.substr(0, firstStar);
    if (path.substr(0, head.size()) != head)
        return false;
    std::size_t at = head.size();
    std::string_view rest = pattern.substr(firstStar + 1);
    std::size_t end = path.size();
    // The tail after the last star is pinned to the path's end, and end keeps the middle pieces
    // from overlapping it. For example, "/a*b*c$" against "/axbyc" has head "/a" and tail "c". Its
    // middle piece "b" is searched in "/axby" from position 2 and found at 3.
    if (anchored) {
        const std::size_t lastStar = rest.rfind('*');
        const std::string_view tail = lastStar == std::string_view::npos ? rest : rest.substr(lastStar + 1);
        // The size test also keeps the tail from overlapping the head. "/ab*b$" against "/ab"
        // leaves no room for the final "b", so it fails.
        if (path.size() - at < tail.size() || path.substr(path.size() - tail.size()) != tail)
            return false;
        end = path.size() - tail.size();
        rest = lastStar == std::string_view::npos ? std::string_view() : rest.substr(0, lastStar);
    }
    const std::string_view within = path.substr(0, end);
    while (!rest.empty()) {
        const std::size_t star = rest.find('*');
        const std::string_view piece = rest.substr(0, star);
        rest = star == std::string_view::npos ? std::string_view() : rest.substr(star + 1);
        // "**" leaves an empty piece, which matches anywhere.
        if (piece.empty())
            continue;
        const std::size_t found = FindPiece(within, at, piece);
        if (found == std::string_view::npos)
            return false;
        // Placing each piece at its first place leaves the most path for the pieces after it, so
        // no other placement can succeed where this one fails.
        at = found + piece.size();
    }
    return true;
}

// The product token of a user-agent line: its leading name characters.
std::string_view ProductToken(std::string_view value)
{
    // "ExampleBot/2.1 (+info)" gives "ExampleBot"; the token stops at the "/".
    std::size_t n = 0;
    while (n < value.size() && ((value[n] >= 'a' && value[n] <= 'z') || (value[n] >= 'A' && value[n] <= 'Z')
                                || value[n] == '-' || value[n] == '_'))
        ++n;
    return value.substr(0, n);
}

} // namespace

TRobotsRules TRobotsRules::Parse(std::string_view text, std::string_view robotName)
{
    // Strips a UTF-8 byte order mark, which would otherwise become part of the first line's key.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<TRule> named;
    std::vector<TRule> anyone;
    bool namesUs = false;
    bool namesAnyone = false;
    bool inAgents = false;  // the lines read last were user-agent lines
    bool seenNamed = false;
    // Lines end at "\r" or "\n". The empty line that "\r\n" leaves between them has no colon, so
    // it is skipped.
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Comments are cut before the colon is looked for, so "# note: x" is not a record.
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view key = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (SameLetters(key, "user-agent")) {
            // A user-agent line after a rule line opens a new group; consecutive user-agent lines
            // add names to the same group.
            if (!inAgents) {
                namesUs = false;
                namesAnyone = false;
            }
            inAgents = true;
            if (value == "*")
                namesAnyone = true;
            else if (!value.empty() && SameLetters(ProductToken(value), robotName))
                namesUs = seenNamed = true;
            continue;
        }
        const bool allow = SameLetters(key, "allow");
        if (!allow && !SameLetters(key, "disallow")) {
            // a sitemap or another record does not end the group
            continue;
        }
        inAgents = false;
        // an empty Disallow matches nothing
        if (value.empty() || (!namesUs && !namesAnyone))
            continue;
        // value is not empty here, so written keeps at least one byte for back() below.
        std::string_view written = value.substr(0, kMaxPattern);
        TRule rule;
        rule.allow = allow;
        // Measured before the "$" is cut, so "/a$" (3) outranks "/a" (2).
        rule.specificity = written.size();
        if (written.back() == '$') {
            rule.anchored = true;
            written.remove_suffix(1);
        }
        rule.pattern = Normalise(written);
        // A group naming both the robot and "*" feeds both lists; only one of them is kept below.
        if (namesUs)
            named.push_back(rule);
        if (namesAnyone)
            anyone.push_back(std::move(rule));
    }
    TRobotsRules rules;
    rules.m_rules = seenNamed ? std::move(named) : std::move(anyone);
    // the most specific first, an Allow before a Disallow of the same length
    std::stable_sort(rules.m_rules.begin(), rules.m_rules.end(), [](const TRule& a, const TRule& b) {
        // "Allow: /p" (length 2) sorts before "Disallow: /" (length 1), so "/page" is allowed
        // while "/x" is refused. The sort is stable, so equal rules keep their file order.
        return a.specificity != b.specificity ? a.specificity > b.specificity : a.allow && !b.allow;
    });
    return rules;
}

bool TRobotsRules::Allows(std::string_view path) const
{
    // Paths go through the same Normalise as patterns, so escaped and unescaped spellings match
    // alike.
    const std::string normal = Normalise(path.empty() ? std::string_view("/") : path);
    // the file itself is never refused
    if (normal == "/robots.txt")
        return true;
    // m_rules is sorted, so the first match is the most specific rule. A path that matches no rule
    // is allowed.
    for (const TRule& rule : m_rules)
        if (Matches(rule.pattern, rule.anchored, normal))
            return rule.allow;
    return true;
}

std::string RobotsPathOf(std::string_view address)
{
    // Without "://", the host is taken to start at the beginning of the address.
    const std::size_t scheme = address.find("://");
    const std::size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    // The host ends at the first "/", "?" or "#" after it.
    const std::size_t slash = address.find_first_of("/?#", hostStart);
    if (slash == std::string_view::npos)
        return "/";
    std::string_view rest = address.substr(slash);
    if (const std::size_t fragment = rest.find('#'); fragment != std::string_view::npos)
        rest = rest.substr(0, fragment);
    std::string path(rest);
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');
    return path;
}

/*
 * Checks the robots.txt reader against a table of small files: each case parses a text for one
 * robot name and asks whether one path may be fetched, and a failure prints the case's name and
 * path. A second test gives star-heavy patterns long paths; these must finish quickly and still
 * answer correctly. A third test checks RobotsPathOf, which turns an address into the path with
 * its query that the rules are matched against.
 */
#include "web/robots_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row: name labels the row in failure messages, text is the whole robots file, path is
// the path asked about and allowed is the expected answer.
struct TRobotsCase {
    const char* name;
    const char* text;
    const char* path;
    bool allowed;
};

class RobotsRulesTest : public ::testing::TestWithParam<TRobotsCase> {};

TEST_P(RobotsRulesTest, AnswersForFotoloom)
{
    const TRobotsCase& c = GetParam();
    // Every case parses for the same robot name, so the User-agent lines in the table decide which
    // groups apply by comparison with it.
    const TRobotsRules rules = TRobotsRules::Parse(c.text, "Fotoloom");
    EXPECT_EQ(rules.Allows(c.path), c.allowed) << c.name << ": " << c.path;
}

// The groups that name us replace those for "*"; within the rules the longest
// pattern wins, Allow on a tie; "*" and a closing "$" are patterns.
const TRobotsCase kCases[] = {
    {"no rules", "", "/a", true},
    {"star group", "User-agent: *\nDisallow: /private/\n", "/private/x.jpg", false},
    {"star group elsewhere", "User-agent: *\nDisallow: /private/\n", "/public/x.jpg", true},
    {"prefix, not folder", "User-agent: *\nDisallow: /priv\n", "/private.html", false},
    {"our group over star", "User-agent: *\nDisallow: /\n\nUser-agent: Fotoloom\nDisallow: /cgi/\n", "/a.html", true},
    {"our group rules", "User-agent: *\nDisallow: /\n\nUser-agent: Fotoloom\nDisallow: /cgi/\n", "/cgi/x", false},
    {"name without regard to case", "User-agent: fotoLOOM\nDisallow: /x\n", "/x", false},
    {"product token with version", "User-agent: Fotoloom/2.1 (+info)\nDisallow: /x\n", "/x", false},
    {"another robot only", "User-agent: Googlebot\nDisallow: /\n", "/a", true},
    {"longer name is another robot", "User-agent: FotoloomPlus\nDisallow: /\n", "/a", true},
    {"agents share a group", "User-agent: Other\nUser-agent: Fotoloom\nDisallow: /shared\n", "/shared/a", false},
    {"our groups join", "User-agent: Fotoloom\nDisallow: /a\n\nUser-agent: Other\nDisallow: /b\n\nUser-agent: Fotoloom\nDisallow: /c\n",
     "/c/1", false},
    {"other group not ours", "User-agent: Fotoloom\nDisallow: /a\n\nUser-agent: Other\nDisallow: /b\n", "/b", true},
    {"our empty group allows", "User-agent: *\nDisallow: /\n\nUser-agent: Fotoloom\nDisallow:\n", "/a", true},
    {"longest match allows", "User-agent: *\nDisallow: /gallery/\nAllow: /gallery/public/\n", "/gallery/public/a.jpg", true},
    {"longest match refuses", "User-agent: *\nAllow: /gallery/\nDisallow: /gallery/private/\n", "/gallery/private/a.jpg",
     false},
    {"order does not matter", "User-agent: *\nAllow: /gallery/public/\nDisallow: /gallery/\n", "/gallery/x", false},
    {"tie goes to allow", "User-agent: *\nDisallow: /page\nAllow: /page\n", "/page", true},
    {"star inside", "User-agent: *\nDisallow: /*/thumbs/\n", "/2024/thumbs/a.jpg", false},
    {"star inside, no match", "User-agent: *\nDisallow: /*/thumbs/\n", "/thumbs/a.jpg", true},
    {"dollar ends", "User-agent: *\nDisallow: /*.jpg$\n", "/a/b.jpg", false},
    {"dollar ends, query after", "User-agent: *\nDisallow: /*.jpg$\n", "/a/b.jpg?size=2", true},
    {"dollar inside is a byte", "User-agent: *\nDisallow: /a$b\n", "/a$b/c", false},
    {"query is part of the path", "User-agent: *\nDisallow: /*?sort=\n", "/list?sort=name", false},
    {"stars in a row", "User-agent: *\nDisallow: /***a***b\n", "/xxaxxb", false},
    {"star backtracks", "User-agent: *\nDisallow: /*ab$\n", "/aab", false},
    {"anchored piece at the end", "User-agent: *\nDisallow: /*a*b$\n", "/bab", false},
    {"anchored piece not at the end", "User-agent: *\nDisallow: /*a*b$\n", "/bba", true},
    {"pieces do not overlap", "User-agent: *\nDisallow: /*aba*aba$\n", "/ababa", true},
    {"pattern longer than the path", "User-agent: *\nDisallow: /*abc$\n", "/bc", true},
    {"escapes compare decoded", "User-agent: *\nDisallow: /%7Euser/\n", "/~user/a", false},
    {"escape case", "User-agent: *\nDisallow: /a%2fb\n", "/a%2Fb", false},
    {"non-ASCII compares escaped", "User-agent: *\nDisallow: /caf\xC3\xA9/\n", "/caf%C3%A9/a.jpg", false},
    {"comments and spaces", "  User-Agent :  *   # everyone\n\tDisallow:  /x  # not x\n", "/x/1", false},
    {"CR line ends", "User-agent: *\rDisallow: /x\r", "/x", false},
    {"CRLF line ends", "User-agent: *\r\nDisallow: /x\r\n", "/x", false},
    {"byte order mark", "\xEF\xBB\xBFUser-agent: *\nDisallow: /x\n", "/x", false},
    {"rules before any agent", "Disallow: /\nUser-agent: *\nDisallow: /x\n", "/a", true},
    {"sitemap keeps the group", "User-agent: *\nSitemap: http://h/s.xml\nDisallow: /x\n", "/x", false},
    {"garbage lines passed over", "<html><body>\nnot a rule\nUser-agent: *\n:::\nDisallow /nocolon\nDisallow: /y\n", "/nocolon",
     true},
    {"garbage keeps what reads", "<html><body>\nnot a rule\nUser-agent: *\n:::\nDisallow /nocolon\nDisallow: /y\n", "/y", false},
    {"robots.txt itself", "User-agent: *\nDisallow: /\n", "/robots.txt", true},
    {"everything refused", "User-agent: *\nDisallow: /\n", "/", false},
    {"empty path reads as root", "User-agent: *\nDisallow: /$\n", "", false},
};

// ValuesIn takes kCases by its array bound, so a row added to the table becomes a test without any
// count to update.
INSTANTIATE_TEST_SUITE_P(Table, RobotsRulesTest, ::testing::ValuesIn(kCases));

TEST(RobotsRules, HostileFilesStayCheap)
{
    // a long pattern of stars against a long path: the match must not try every split
    std::string text = "User-agent: *\nDisallow: /";
    // The pattern is "/", then 2000 copies of "*a", then "b$": each star may swallow any run of
    // a's, so the number of ways to place the stars grows very fast with the length of the path.
    for (int i = 0; i < 2000; ++i)
        text += "*a";
    text += "b$\n";
    const TRobotsRules rules = TRobotsRules::Parse(text, "Fotoloom");
    // There is no b among 3000 a's, so the last anchored piece can never match and the path stays
    // allowed.
    EXPECT_TRUE(rules.Allows("/" + std::string(3000, 'a')));
    // Here each star takes nothing and each "a" takes one of the 2000 a's, which leaves "b" at the
    // end for the "$" anchor, so the path is refused.
    EXPECT_FALSE(rules.Allows("/" + std::string(2000, 'a') + "b"));
    // a long piece after a star that nearly occurs everywhere
    std::string near = "User-agent: *\nDisallow: /*" + std::string(1000, 'a') + "b\nDisallow: /*x" + std::string(40, 'y') + "$\n";
    const TRobotsRules pieces = TRobotsRules::Parse(near, "Fotoloom");
    // 4000 a's hold the 1000-a run at every offset but never a b, so each attempt fails only on
    // its last byte, and the answer must still be allowed.
    EXPECT_TRUE(pieces.Allows("/" + std::string(4000, 'a')));
    // Adding "b/more" gives the first rule its match; the text after it does not matter because
    // that rule has no "$".
    EXPECT_FALSE(pieces.Allows("/" + std::string(4000, 'a') + "b/more"));
    // The first "x" is followed by a slash, not by y's, so the match must go on to the second x,
    // where the 40 y's end the path.
    EXPECT_FALSE(pieces.Allows("/x/x" + std::string(40, 'y')));
    // The trailing slash keeps the y's from ending the path, so the anchored rule fails and
    // neither rule refuses.
    EXPECT_TRUE(pieces.Allows("/x" + std::string(40, 'y') + "/"));
}

// address is a full URL and path is what RobotsPathOf must return for it.
struct TPathCase {
    const char* address;
    const char* path;
};

class RobotsPathTest : public ::testing::TestWithParam<TPathCase> {};

TEST_P(RobotsPathTest, PathWithQueryWithoutFragment)
{
    EXPECT_EQ(RobotsPathOf(GetParam().address), GetParam().path);
}

// The rows cover an empty path becoming "/", the port being dropped, the query kept after "?", and
// the fragment dropped even when no path comes before it.
INSTANTIATE_TEST_SUITE_P(Table, RobotsPathTest,
                         ::testing::Values(TPathCase{"http://h", "/"}, TPathCase{"http://h/", "/"},
                                           TPathCase{"http://h:8080/a/b.jpg", "/a/b.jpg"},
                                           TPathCase{"https://h/a?x=1#top", "/a?x=1"}, TPathCase{"http://h?q", "/?q"},
                                           TPathCase{"http://h#f", "/"}));

} // namespace

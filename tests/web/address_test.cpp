#include "web/address.h"
#include "web/address_resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ---- SplitAddress -----------------------------------------------------------

struct TSplitCase {
    const char* address;
    const char* scheme;
    const char* host;
    const char* userName;
    const char* password;
    const char* path;
    const char* extra;
    unsigned port;
};

class SplitAddressTest : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(SplitAddressTest, SplitsIntoDecodedParts)
{
    const TSplitCase& c = GetParam();
    TAddressParts parts;
    ASSERT_TRUE(SplitAddress(c.address, parts)) << c.address;
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.userName, c.userName);
    EXPECT_EQ(parts.password, c.password);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.extra, c.extra);
    EXPECT_EQ(parts.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(Addresses, SplitAddressTest, ::testing::Values(
    TSplitCase{"http://www.h.com/a/b.html?x=1#f", "http", "www.h.com", "", "", "/a/b.html", "?x=1#f", 80},
    TSplitCase{"HTTPS://u:p%40w@H.com:8443/a%20b/%41", "HTTPS", "H.com", "u", "p@w", "/a b/A", "", 8443},
    TSplitCase{"ftp://h", "ftp", "h", "", "", "", "", 21},
    TSplitCase{"http://h:/x", "http", "h", "", "", "/x", "", 80},
    TSplitCase{"http://h#top/x", "http", "h", "", "", "", "#top/x", 80},
    TSplitCase{"http://[::1]:8080/x?", "http", "[::1]", "", "", "/x", "?", 8080},
    TSplitCase{"gopher://h:0", "gopher", "h", "", "", "", "", 0},
    TSplitCase{"news://h/x", "news", "h", "", "", "/x", "", 0},
    // a "%" that starts no escape stays as it is; the extra part is decoded too
    TSplitCase{"http://h/100%/%zz%4?q=%41%2", "http", "h", "", "", "/100%/%zz%4", "?q=A%2", 80},
    // no scheme: "http://" goes in front, also when "://" stands further on
    TSplitCase{"www.h.com/a", "http", "www.h.com", "", "", "/a", "", 80},
    TSplitCase{"www.h.com:81/go?u=http://x/y", "http", "www.h.com", "", "", "/go", "?u=http://x/y", 81},
    TSplitCase{"h/a://b", "http", "h", "", "", "/a://b", "", 80}));

TEST(SplitAddress, RefusesWhatCannotBeSplitAndLeavesThePartsAlone)
{
    const std::string longScheme(33, 's');
    const std::vector<std::string> bad = {
        "", "http://", "http:///x", "http://u:p@/x", "://h/x", "http://h:99999/", "http://h:65536/",
        "http://h:8a/", "http://h:-1/", "http://[::1/x", "http://[::1]x/", longScheme + "://h/",
        "http://" + std::string(257, 'h') + "/", "http://" + std::string(129, 'u') + "@h/",
        "http://u:" + std::string(129, 'p') + "@h/", "http://h/" + std::string(2048, 'p'),
        "http://h/?" + std::string(2048, 'q'),
        // the limits hold for the decoded parts
        "http://h/" + [] { std::string s; for (int i = 0; i < 2048; ++i) s += "%41"; return s; }()};
    for (const std::string& address : bad) {
        TAddressParts parts;
        parts.host = "kept";
        parts.port = 7;
        EXPECT_FALSE(SplitAddress(address, parts)) << address.substr(0, 60);
        EXPECT_EQ(parts.host, "kept");
        EXPECT_EQ(parts.port, 7);
    }
}

TEST(SplitAddress, PartsMayReachTheirLimits)
{
    TAddressParts parts;
    const std::string scheme(32, 's');
    const std::string host(256, 'h');
    ASSERT_TRUE(SplitAddress(scheme + "://" + host + "/" + std::string(2047, 'p') + "?" + std::string(2047, 'q'), parts));
    EXPECT_EQ(parts.scheme, scheme);
    EXPECT_EQ(parts.host, host);
    EXPECT_EQ(parts.path.size(), 2048u);
    EXPECT_EQ(parts.extra.size(), 2048u);
    ASSERT_TRUE(SplitAddress("http://" + std::string(128, 'u') + ":" + std::string(128, 'p') + "@h/", parts));
    EXPECT_EQ(parts.userName.size(), 128u);
    EXPECT_EQ(parts.password.size(), 128u);
    // 3000 characters written, 1000 decoded
    std::string escaped = "http://h/";
    for (int i = 0; i < 1000; ++i)
        escaped += "%41";
    ASSERT_TRUE(SplitAddress(escaped, parts));
    EXPECT_EQ(parts.path, "/" + std::string(1000, 'A'));
}

TEST(HostOf, GivesTheHostOrNothing)
{
    EXPECT_EQ(HostOf("http://u:p@Www.H.com:81/a?b"), "Www.H.com");
    EXPECT_EQ(HostOf("www.h.com/x?u=http://other/"), "www.h.com");
    EXPECT_EQ(HostOf("http://:80/"), "");
    EXPECT_EQ(HostOf(""), "");
}

// ---- ParentFolders ----------------------------------------------------------

struct TParentCase {
    const char* address;
    std::vector<std::string> folders;
};

class ParentFoldersTest : public ::testing::TestWithParam<TParentCase> {};

TEST_P(ParentFoldersTest, ListsTheFoldersAboveShortestFirst)
{
    EXPECT_EQ(ParentFolders(GetParam().address), GetParam().folders);
}

INSTANTIATE_TEST_SUITE_P(Addresses, ParentFoldersTest, ::testing::Values(
    TParentCase{"http://h/a/b/c.html", {"http://h/a/", "http://h/a/b/"}},
    TParentCase{"http://h/a/b/", {"http://h/a/", "http://h/a/b/"}},
    // the port stays: another port is another server
    TParentCase{"http://h:8080/a/b.html", {"http://h:8080/a/"}},
    // user name and password do not
    TParentCase{"http://u:p@h/a/b.html", {"http://h/a/"}},
    TParentCase{"http://h/", {}},
    TParentCase{"http://h", {}},
    TParentCase{"http://h/a.html", {}},
    // as written: escapes stay escapes, the query is no folder
    TParentCase{"http://h/a%2Fb%20c/d.html?x=/y/z#/f/", {"http://h/a%2Fb%20c/"}},
    TParentCase{"HTTP://H/A/b", {"HTTP://H/A/"}},
    TParentCase{"h/a/b", {"http://h/a/"}},
    TParentCase{"http://h//x", {"http://h//"}},
    TParentCase{"http://:80/a/b", {}}));

// ---- FileNameOf, FormEncode, FormDecode -------------------------------------

TEST(FileNameOf, TakesTheTextAfterTheLastSeparator)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h/a/b.jpg?x=1", "b.jpg?x=1"}, {"http://h", "h"}, {"http://h/a/", ""},
        {"http://h:8080", "8080"}, {"C:\\pics\\p.jpg", "p.jpg"}, {"plain", "plain"},
        {"http://h/a.php?u=/x/y.jpg", "y.jpg"}, {"", ""}};
    for (const auto& [address, name] : cases)
        EXPECT_EQ(FileNameOf(address), name) << address;
}

TEST(FormEncode, KeepsTheSafeCharactersAndEscapesTheRest)
{
    EXPECT_EQ(FormEncode("AZaz09!$'()*,-._"), "AZaz09!$'()*,-._");
    EXPECT_EQ(FormEncode("a b/\xE4~%+&=\n"), "a+b%2F%E4%7E%25%2B%26%3D%0A");
    EXPECT_EQ(FormEncode(std::string(1, '\0') + "\xFF"), "%00%FF");
}

TEST(FormDecode, ReadsEscapesAndPlusSigns)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a+b%41%zz%00c", "a bAc"}, {"%e4%E4", "\xE4\xE4"}, {"%2B+%2b", "+ +"},
        // the "+" turns into a space first, so "%+4" is no escape
        {"%+41", "1"},
        // a "%" without two characters after it is copied
        {"100%", "100%"}, {"%4", "%4"}, {"%", "%"}, {"a%4%41", "a41"}, {"", ""}};
    for (const auto& [text, decoded] : cases)
        EXPECT_EQ(FormDecode(text), decoded) << text;
}

TEST(FormDecode, UndoesFormEncodeForEveryByteButNul)
{
    std::string all;
    for (int c = 1; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    EXPECT_EQ(FormDecode(FormEncode(all)), all);
}

// ---- resolving --------------------------------------------------------------

struct TResolveCase {
    const char* base;
    std::string reference;
    std::string expected;  // "" when the reference is dropped
};

class ResolveAddressTest : public ::testing::TestWithParam<TResolveCase> {};

TEST_P(ResolveAddressTest, CombinesBaseAndReference)
{
    const TResolveCase& c = GetParam();
    std::string out = "stale";
    const bool resolved = ResolveAddress(c.base, c.reference, out);
    EXPECT_EQ(resolved, !c.expected.empty()) << c.reference;
    if (resolved) {
        EXPECT_EQ(out, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(References, ResolveAddressTest, ::testing::Values(
    TResolveCase{"http://h/g/index.html", "pics/a.html", "http://h/g/pics/a.html"},
    TResolveCase{"http://h/g/index.html", "../x/./y/../z.html", "http://h/x/z.html"},
    TResolveCase{"http://h/g/index.html", "../../../../up.html", "http://h/up.html"},
    TResolveCase{"http://h/g/index.html", "/root.html", "http://h/root.html"},
    TResolveCase{"http://h/g/index.html", "//Other.COM/P", "http://other.com/P"},
    TResolveCase{"http://h/g/index.html", ".", "http://h/g/"},
    TResolveCase{"http://h/g/index.html", "", "http://h/g/index.html"},
    TResolveCase{"http://h/g/index.html?q=1#f", "", "http://h/g/index.html?q=1"},
    TResolveCase{"http://h/g/index.html?q=1", "?r=2", "http://h/g/index.html?r=2"},
    TResolveCase{"http://h/g/index.html?q=1", "x.html", "http://h/g/x.html"},
    TResolveCase{"http://h/g/a b.html", "", "http://h/g/a%20b.html"},
    TResolveCase{"http://h", "a.html", "http://h/a.html"},
    TResolveCase{"http://h:8080/g/", "a", "http://h:8080/g/a"},
    TResolveCase{"http://h/g/", "Photos/IMG_01.JPG", "http://h/g/Photos/IMG_01.JPG"},
    TResolveCase{"http://h/g/", "a b.jpg", "http://h/g/a%20b.jpg"},
    TResolveCase{"http://h/g/", "a{b}|c^`d\\e<f\x7F", "http://h/g/a%7Bb%7D%7Cc%5E%60d%5Ce%3Cf%7F"},
    TResolveCase{"http://h/g/", "\xE4\xFE.jpg", "http://h/g/%E4%FE.jpg"},
    // escapes already there are kept as written, even encoded dots
    TResolveCase{"http://h/g/", "%41%7e%c3%a9%2F", "http://h/g/%41%7e%c3%a9%2F"},
    TResolveCase{"http://h/g/", "%2e%2e/x", "http://h/g/%2e%2e/x"},
    TResolveCase{"http://h/g/", "100%.html", "http://h/g/100%25.html"},
    TResolveCase{"http://h/g/", "%2", "http://h/g/%252"},
    // from the first "?" on nothing changes
    TResolveCase{"http://h/g/", "a b.php?x=a b&y=%41%zz|<\xE4#/../", "http://h/g/a%20b.php?x=a b&y=%41%zz|<\xE4#/../"},
    TResolveCase{"http://h/g/", "HTTP://Example.COM/A/../B?C/../D", "http://example.com/B?C/../D"},
    TResolveCase{"http://h/g/", "javascript:void(0)", "javascript:void(0)"},
    TResolveCase{"http://h/g/", "//h h/x", ""},
    TResolveCase{"not an address", "x.html", ""},
    TResolveCase{"", "x.html", ""},
    // at most 255 characters: "http://h/g/" has 11
    TResolveCase{"http://h/g/", std::string(244, 'a'), "http://h/g/" + std::string(244, 'a')},
    TResolveCase{"http://h/g/", std::string(245, 'a'), ""},
    TResolveCase{"http://h/g/", "a?" + std::string(242, 'q'), "http://h/g/a?" + std::string(242, 'q')},
    TResolveCase{"http://h/g/", "a?" + std::string(243, 'q'), ""},
    TResolveCase{"http://h/g/", std::string(100, ' '), ""},
    // the length that counts is the result's
    TResolveCase{"http://h/g/", [] { std::string s; for (int i = 0; i < 30000; ++i) s += "../"; return s + "x"; }(), "http://h/x"}));

TEST(CanonicalAddress, CanonicalisesAbsoluteAddressesOnly)
{
    std::string out;
    ASSERT_TRUE(CanonicalAddress("HTTP://H.com/a/./b/../c d.jpg?x=../y z#f g", out));
    EXPECT_EQ(out, "http://h.com/a/c%20d.jpg?x=../y z#f g");
    ASSERT_TRUE(CanonicalAddress("http://h:8080/%7e%7E~", out));
    EXPECT_EQ(out, "http://h:8080/%7e%7E~");
    EXPECT_FALSE(CanonicalAddress("/go?u=http://x/", out));
    EXPECT_FALSE(CanonicalAddress("ww:a/../b://c", out));
    EXPECT_FALSE(CanonicalAddress("http://h h/", out));
    EXPECT_FALSE(CanonicalAddress("http://h/" + std::string(247, 'p'), out));
    EXPECT_TRUE(CanonicalAddress("http://h/" + std::string(246, 'p'), out));
    EXPECT_EQ(out.size(), 255u);
}

// What comes out canonical reads back the same; a bracketed host that is no
// plain IPv6 address (a zone, an escape, IPvFuture) is refused at once.
TEST(CanonicalAddress, BracketedHostsAreIPv6OrRefused)
{
    const std::pair<std::string, std::string> cases[] = {
        {"http://[::1]:8/a", "http://[::1]:8/a"},
        {"http://u@[::FFFF:1.2.3.4]/", "http://u@[::ffff:1.2.3.4]/"},
        {"http://[FE80::1%25eth0]/x", ""},
        {"http://[::%2g\xCF" "1]/x", ""},
        {"rht://[::%2g\xCF\xCF" "1]:8/:\xFF/.z?\xB0", ""},
        {"http://[v1.x]/", ""},
        {"http://[]/", ""},
        {"http://[::1/", ""},
    };
    for (const auto& [input, expected] : cases) {
        std::string out;
        SCOPED_TRACE(input);
        const bool ok = CanonicalAddress(input, out);
        EXPECT_EQ(ok, !expected.empty());
        if (!ok)
            continue;
        EXPECT_EQ(out, expected);
        std::string again;
        ASSERT_TRUE(CanonicalAddress(out, again));
        EXPECT_EQ(again, out);
    }
    std::string out;
    EXPECT_FALSE(ResolveAddress("http://h/g/", "//[fe80::1%25eth0]/x", out));
    EXPECT_TRUE(ResolveAddress("http://[::1]/g/", "x", out));
    EXPECT_EQ(out, "http://[::1]/g/x");
}

} // namespace

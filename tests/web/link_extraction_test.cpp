/*
 * Checks link extraction from page text. ExtractLinks replaces the contents of a vector with the
 * base, the base's parent folders, and then each new absolute address found in the page, in the
 * order first seen. ScanLinkValues passes each raw value it finds to a callback, optionally with
 * the rule that found it. ContainsAdultWord tests for exact-case substrings from a given list or
 * from a global list. Both groups of page cases run through one parameterized test body. A fixture
 * saves and restores the global word list around each test that changes it.
 */
#include "web/address.h"
#include "web/link_extraction.h"
#include "web/link_scanner.h"
#include "settings/app_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TLinks = std::vector<std::string>;

// Wraps ExtractLinks so each test can compare a single returned vector against a full expected
// list.
TLinks Extract(std::string_view page, std::string_view base)
{
    // None of the expected lists contains "left over", so every passing case shows that
    // ExtractLinks discards earlier contents instead of appending to them.
    TLinks links = {"left over"};
    ExtractLinks(page, links, base);
    return links;
}

// ---- the links a page gives -------------------------------------------------

struct TPageCase {
    // Used by the name generator as the test's name suffix, so it must be a valid gtest identifier
    // that is unique across both suites.
    const char* name;
    const char* base;
    // Held as std::string, not a C string, so cases can carry embedded NULs, bytes such as 0xFF
    // and pages built at run time.
    std::string page;
    TLinks found;  // what follows the base and its folders
};

// Both the Pages and the Markup instantiations feed cases into this one fixture.
class ExtractLinksTest : public ::testing::TestWithParam<TPageCase> {};

TEST_P(ExtractLinksTest, FindsTheValues)
{
    const TPageCase& c = GetParam();
    // The expected list is built as the base, then ParentFolders(base), then the case's own links.
    // Each case therefore lists only the addresses that the page adds.
    TLinks expected = {c.base};
    for (const std::string& folder : ParentFolders(c.base))
        expected.push_back(folder);
    expected.insert(expected.end(), c.found.begin(), c.found.end());
    // The whole vector is compared, so order, dropped duplicates and the absence of extra entries
    // are all checked.
    EXPECT_EQ(Extract(c.page, c.base), expected);
}

const char* const kBase = "http://h/g/index.html";

// The case name is passed through unchanged by the lambda that closes this call.
INSTANTIATE_TEST_SUITE_P(Pages, ExtractLinksTest, ::testing::Values(
    TPageCase{"QuotedHref", kBase, R"(<a href="pics/a.html">a</a>)", {"http://h/g/pics/a.html"}},
    // without quotes the value runs to the tag's end, space and all
    TPageCase{"BareSrc", kBase, "<img src=photo.jpg width=5>", {"http://h/g/photo.jpg%20width=5"}},
    TPageCase{"BothQuotes", kBase, R"(<a HREF='http://h/y'>1</a> <a href="http://h/y">2</a>)", {"http://h/y"}},
    TPageCase{"FragmentOnly", kBase, R"(<a href="#top">top</a> <a href="x.html#part">x</a>)", {"http://h/g/x.html"}},
    TPageCase{"Mail", kBase, R"(<a href="mailto:me@h">m</a> <a href="MAILTO:me@h">M</a>)", {"mailto:me@h"}},
    // the "=" counts: a value of one character runs on to the next quote or ">"
    TPageCase{"ShortValueRunsOn", kBase, R"(<a href="a">Next</a> <a href="bc">x</a> <a href="def">y</a>)",
              {"http://h/g/aNext%3C/a", "http://h/g/bc", "http://h/g/def"}},
    TPageCase{"QuotedAddressInScript", kBase,
              R"(<script>var u='www.h/p'; var v="HTTP://Q/r";</script>)", {"http://www.h/p", "http://q/r"}},
    TPageCase{"FirstFormStays", kBase, R"(<a href="A.html"> <a href="a.html"> <a href="HTTP://H/G/A.HTML">)",
              {"http://h/g/A.html"}},
    TPageCase{"BaseAndFolderAreKnown", kBase, R"(<a href="index.html"> <a href="./"> <a href="../">)", {"http://h/"}},
    // spaces around "=" hide the attribute; any name ending in src or href counts
    TPageCase{"AttributeNames", kBase, R"(<a href = "no.html"> <img lowsrc=low.jpg> <x xhref="x.html"> <a ref="r.html">)",
              {"http://h/g/low.jpg", "http://h/g/x.html"}},
    // a double quote opening an address restarts a value, a single quote ends it
    TPageCase{"QuotedAddressRestartsValue", kBase, R"(<a href=foo.html title="http://x/t">)", {"http://x/t"}},
    TPageCase{"SingleQuotedAddressInsideValue", kBase, R"(<a href=foo.html title='http://x/t'>)",
              {"http://h/g/foo.html%20title="}},
    TPageCase{"SrcInsideValueRestarts", kBase, "<a href=show.php?src=x.jpg>", {"http://h/g/x.jpg"}},
    TPageCase{"SingleQuoteEndsValue", kBase, R"(<a href="it's.html">)", {"http://h/g/it"}},
    TPageCase{"ControlCharactersSkipped", kBase, std::string("<a href=\"a\tb\r\nc\xFF" "d\x1F.html\">"),
              {"http://h/g/abcd%1F.html"}},
    TPageCase{"UnterminatedValueDropped", kBase, R"(<a href="one.html"> <a href="two.html)", {"http://h/g/one.html"}},
    // "://" before the query makes an address absolute, in the query it does not
    TPageCase{"AddressInQuery", kBase, R"(<a href="go.php?u=http://x/y"> <a href='www.w.com/?u=http://z'>)",
              {"http://h/g/go.php?u=http://x/y", "http://www.w.com/?u=http://z"}},
    TPageCase{"OtherSchemesStay", kBase, R"~(<a href="javascript:void(0)"> <a href="ftp://f/x">)~",
              {"javascript:void(0)", "ftp://f/x"}},
    TPageCase{"TooLongDropped", kBase, "<a href=\"" + std::string(300, 'x') + "\"><a href=\"ok.html\">",
              {"http://h/g/ok.html"}},
    TPageCase{"BaseWithPort", "http://h:8080/a/b.html", R"(<a href="c.html"> <a href="/x">)",
              {"http://h:8080/a/c.html", "http://h:8080/x"}},
    TPageCase{"UserNameNotInFolders", "http://u:p@h/a/b.html", R"(<a href="cc.html">)", {"http://u:p@h/a/cc.html"}},
    TPageCase{"BaseQuery", "http://h/g/list.php?page=2", R"(<a href="?page=3"> <a href="#x">)",
              {"http://h/g/list.php?page=3"}},
    TPageCase{"EmptyPage", kBase, "", {}},
    TPageCase{"NulPage", kBase, std::string(100000, '\0'), {}},
    TPageCase{"NulInsideValue", kBase, std::string("<a href=\"a\0b.html\">", 19), {"http://h/g/ab.html"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExtractLinks, BaseEndingInSlashStandsTwice)
{
    // A base ending in "/" is its own folder, so it appears twice. The value "./" resolves to an
    // address already listed and adds nothing.
    EXPECT_EQ(Extract("<a href=\"./\">", "http://h/a/b/"), (TLinks{"http://h/a/b/", "http://h/a/", "http://h/a/b/"}));
}

TEST(ExtractLinks, BaseThatCannotBeSplitKeepsOnlyAbsoluteValues)
{
    const TLinks links = Extract(R"(<a href="rel.html"> <a href="http://x/y"> <a href="www.w.com/">)", "http://h:99999/a/b");
    EXPECT_EQ(links, (TLinks{"http://h:99999/a/b", "http://x/y", "http://www.w.com/"}));
}

TEST(ExtractLinks, LongValuesAreDroppedOrShrinkByTheirResult)
{
    // more than 64 KB in one value, then a value whose 90 KB of "../" come to a short address
    std::string dots;
    for (int i = 0; i < 30000; ++i)
        dots += "../";
    const std::string page = "<a href=\"" + std::string(70000, 'a') + "\"><a href=\"" + dots + "top.html\"><a href=\"b.html\">";
    // The 70 000-byte value is missing from the result, and the value after both long ones is
    // still found.
    EXPECT_EQ(Extract(page, kBase), (TLinks{kBase, "http://h/g/", "http://h/top.html", "http://h/g/b.html"}));
}

TEST(ExtractLinks, LargePageWithoutQuotesGivesEveryDistinctLinkOnce)
{
    // 10 MB without a single quote: 10 000 distinct bare src values, each written twice
    std::string page;
    page.reserve(10 << 20);
    // Pads the page with a run of 1000 "w" characters that contains no quote.
    const std::string filler(1000, 'w');
    // Each round adds about 1 040 bytes, so the 10 MB bound allows more than 10 000 rounds. Every
    // number from 0 to 9999 appears at least once, and later rounds wrap back to 0.
    for (int i = 0; page.size() < (10u << 20); ++i) {
        const std::string n = std::to_string(i % 10000);
        page += "<p>" + filler + "<img src=p" + n + ".jpg><IMG SRC=P" + n + ".JPG>";
    }
    const TLinks links = Extract(page, kBase);
    // Upper-case duplicates and the wrapped repeats collapse because duplicates compare without
    // case, as in FirstFormStays. That leaves exactly 10 000 links after the base and its folder.
    ASSERT_EQ(links.size(), 2u + 10000u);
    EXPECT_EQ(links[2], "http://h/g/p0.jpg");
    EXPECT_EQ(links.back(), "http://h/g/p9999.jpg");
}

TEST(ExtractLinks, ScannerHandsOverRawValues)
{
    std::vector<std::string> values;
    ScanLinkValues(R"(<a href="x.html#a"> 'www.h/' <a href="mailto:m">)", [&](std::string_view v) { values.emplace_back(v); });
    EXPECT_EQ(values, (std::vector<std::string>{"=x.html#a", "www.h/", "=mailto:m"}));
}

// ---- today's markup: https, script data, srcset, data-..., og:image, base ------

const char* const kSecureBase = "https://h/g/index.html";

INSTANTIATE_TEST_SUITE_P(Markup, ExtractLinksTest, ::testing::Values(
    TPageCase{"QuotedHttps", kBase, R"(<script>var a="https://h/a.jpg"; var b='HTTPS://Q/b.jpg'; var c="httpsx://no";</script>)",
              {"https://h/a.jpg", "https://q/b.jpg"}},
    TPageCase{"EscapedSlashes", kBase, R"({"src":"https:\/\/cdn.h\/p\/a.jpg","u":"HTTP:\/\/h\/b.jpg","n":"h\/c.jpg"})",
              {"https://cdn.h/p/a.jpg", "http://h/b.jpg"}},
    // an escaped address cut off by the end of the text gives nothing
    TPageCase{"EscapedAtTheEnd", kBase, R"(<a href="a.html"> "https:\/\/h\/a.jpg)", {"http://h/g/a.html"}},
    TPageCase{"EscapedSchemeCutShort", kBase, R"(<a href="a.html"> "https:\/)", {"http://h/g/a.html"}},
    TPageCase{"HttpsParentFolders", "https://h/a/b/c.html", R"(<a href="d.html">)", {"https://h/a/b/d.html"}},
    // a src value ends before the srcset list is read; the list gives its addresses in order
    TPageCase{"Srcset", kSecureBase, R"(<img src="s.jpg" srcset="a.jpg 1x, b.jpg 2x" data-srcset="c.jpg 300w,d.jpg 600w">)",
              {"https://h/g/s.jpg", "https://h/g/a.jpg", "https://h/g/b.jpg", "https://h/g/c.jpg", "https://h/g/d.jpg"}},
    // absolute candidates do not open a quoted address that would run over the list
    TPageCase{"SrcsetAbsolute", kSecureBase, R"(<img srcset="https://h/a.jpg 1x, https://h/b.jpg 2x">)",
              {"https://h/a.jpg", "https://h/b.jpg"}},
    TPageCase{"SrcsetCommasInAddress", kSecureBase,
              "<img SRCSET=\"/c_fill,w_300/a.jpg 300w,\n\t/c_fill,w_600/a.jpg\t600w, b.jpg,, c.jpg (x, y) 2x, d.jpg\">",
              {"https://h/c_fill,w_300/a.jpg", "https://h/c_fill,w_600/a.jpg", "https://h/g/b.jpg", "https://h/g/c.jpg",
               "https://h/g/d.jpg"}},
    // without commas the first address is the candidate and the rest its descriptors
    TPageCase{"SrcsetWithoutCommas", kSecureBase, R"(<img srcset="a.jpg 1x b.jpg 2x"><img srcset=e.jpg>)",
              {"https://h/g/a.jpg", "https://h/g/e.jpg"}},
    TPageCase{"DataAttributes", kSecureBase,
              R"(<img data-src="a.jpg" data-original="b.png" data-lazy-src="c.jpg" data-full="d" data-large-file=" e.jpg ")"
              R"( data-zoom="f.JPEG?x=1#t" data-title="g.jpg is nice" data-id="42" data-link="h.html" data-x='/i.jpg'>)",
              {"https://h/g/a.jpg", "https://h/g/b.png", "https://h/g/c.jpg", "https://h/g/d", "https://h/g/e.jpg",
               "https://h/g/f.JPEG?x=1", "https://h/i.jpg"}},
    TPageCase{"OgImage", kSecureBase,
              R"(<meta property="og:image" content="/big/a.jpg"><META CONTENT='/b.jpg' PROPERTY='og:image:secure_url'>)"
              R"(<meta name="description" content="/not.jpg"><meta property="og:image:width" content="800">)"
              R"(<meta name="og:image" content="https://cdn.h/c.jpg">)",
              {"https://h/big/a.jpg", "https://h/b.jpg", "https://cdn.h/c.jpg"}},
    TPageCase{"ProtocolRelative", kSecureBase, R"(<img src="//cdn.h/a.jpg" srcset="//cdn.h/b.jpg 2x" data-full="//cdn.h/c.jpg">)",
              {"https://cdn.h/a.jpg", "https://cdn.h/b.jpg", "https://cdn.h/c.jpg"}},
    TPageCase{"ProtocolRelativeOnHttp", kBase, R"(<img src="//cdn.h/a.jpg">)", {"http://cdn.h/a.jpg"}},
    // the base counts for links before it too; its own href stays a link as before
    TPageCase{"PageBase", kBase, R"(<a href="a.html"><base href="https://o.h/x/"><img src="p.jpg"><a href="/r">)",
              {"https://o.h/x/a.html", "https://o.h/x/", "https://o.h/x/p.jpg", "https://o.h/r"}},
    TPageCase{"RelativePageBaseAndTheFirstCounts", kBase,
              R"(<BASE target="_top" HREF="../sub/"><base href="http://other/"><a href="a.html">)",
              {"http://h/sub/", "http://other/", "http://h/sub/a.html"}},
    TPageCase{"PageBaseOfAnotherSchemeIgnored", kBase, R"~(<base href="javascript:void(0)"><a href="a.html">)~",
              {"javascript:void(0)", "http://h/g/a.html"}},
    // none of these is today's markup: the rules of old find what they found
    TPageCase{"OtherDataValuesLeaveTheScanAlone", kBase, R"(<div data-id="7">Text 'http://a/b'</div><p data-x="">)",
              {"http://a/b"}},
    TPageCase{"OtherMetaContentLeftAlone", kBase, R"(<meta name="description" content="see 'www.h/p' and more">)",
              {"http://www.h/p"}},
    // unterminated attributes give nothing, the values before them stay
    TPageCase{"UnterminatedSrcset", kBase, R"(<img src="a.jpg"><img srcset="b.jpg 1x, c.jpg 2x)", {"http://h/g/a.jpg"}},
    TPageCase{"UnterminatedData", kBase, R"(<img src="a.jpg"><img data-full="b.jpg)", {"http://h/g/a.jpg"}},
    TPageCase{"BareDataAtTheEnd", kBase, R"(<img src="a.jpg"><img data-full=b.jpg)", {"http://h/g/a.jpg"}},
    TPageCase{"UnterminatedBase", kBase, R"(<a href="a.html"><base href="http://o/)", {"http://h/g/a.html"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExtractLinks, FoldersKeepTheSchemeOfTheBase)
{
    // Folders are listed shallowest first after the base. The last segment "c.html" is treated as
    // a file, not a folder.
    EXPECT_EQ(Extract("", "https://h:8443/a/b/c.html"), (TLinks{"https://h:8443/a/b/c.html", "https://h:8443/a/", "https://h:8443/a/b/"}));
    // The scheme and host keep the case they were written in. Since "b" has no trailing slash, the
    // only folder is "/a/".
    EXPECT_EQ(Extract("", "HTTPS://H/a/b"), (TLinks{"HTTPS://H/a/b", "HTTPS://H/a/"}));
}

TEST(ExtractLinks, ScannerTellsWhichRuleGaveAValue)
{
    std::vector<std::pair<std::string, TLinkValueKind>> values;
    // The callback here takes a second argument, the rule that produced the value.
    ScanLinkValues(R"(<base href="/b/"><img src="a.jpg" srcset="b.jpg 2x" data-big="c.jpg"> "https:\/\/h\/d.jpg")",
                   [&](std::string_view v, TLinkValueKind kind) { values.emplace_back(v, kind); });
    using K = TLinkValueKind;
    // The base href is reported twice: once bare as kBase and once with "=" as an ordinary scanned
    // value. Srcset and data-* values arrive bare as kMarkup. The escaped address is passed on
    // unresolved, backslashes and all.
    EXPECT_EQ(values, (std::vector<std::pair<std::string, TLinkValueKind>>{{"/b/", K::kBase}, {"=/b/", K::kScanned},
        {"=a.jpg", K::kScanned}, {"b.jpg", K::kMarkup}, {"c.jpg", K::kMarkup}, {"https:\\/\\/h\\/d.jpg", K::kScanned}}));
}

TEST(ExtractLinks, LongListsAndEndlessAttributesEndWithAResult)
{
    // hundreds of candidates, each given once, in order
    std::string srcset = "<img srcset=\"";
    // Each candidate carries a "w" descriptor and a trailing comma, so the list ends with an empty
    // entry before the closing quote.
    for (int i = 0; i < 800; ++i)
        srcset += "p" + std::to_string(i) + ".jpg " + std::to_string(100 + i) + "w, ";
    srcset += "\">";
    const TLinks many = Extract(srcset, kBase);
    // All 800 candidates come out once each, after the base and its folder.
    ASSERT_EQ(many.size(), 2u + 800u);
    EXPECT_EQ(many[2], "http://h/g/p0.jpg");
    EXPECT_EQ(many.back(), "http://h/g/p799.jpg");

    // 2 MB pages built to make a careless scanner read the same bytes again and again
    const auto repeated = [](std::string_view piece) {
        std::string page;
        while (page.size() < (2u << 20))
            page += piece;
        return page;
    };
    // Neither a data attribute with no value nor a meta tag that never closes produces a link.
    EXPECT_EQ(Extract(repeated("data-a="), kBase), (TLinks{kBase, "http://h/g/"}));
    EXPECT_EQ(Extract(repeated("<meta content="), kBase), (TLinks{kBase, "http://h/g/"}));
    // Every repeated content value is the same "x.jpg", so only one link is added.
    EXPECT_EQ(Extract("<meta property=og:image " + repeated("content=x.jpg "), kBase),
              (TLinks{kBase, "http://h/g/", "http://h/g/x.jpg"}));
    // Each href here sits in an unclosed base tag with no quotes, and none of them changes the
    // base or adds a link.
    EXPECT_EQ(Extract(repeated("<base x=1 href=a/ "), kBase), (TLinks{kBase, "http://h/g/"}));
    // A srcset that never closes produces none of its candidates.
    EXPECT_EQ(Extract("<img srcset=\"" + repeated("a.jpg "), kBase), (TLinks{kBase, "http://h/g/"}));
    // an open parenthesis in the descriptors swallows the rest of the list
    EXPECT_EQ(Extract("<img srcset=\"a.jpg " + std::string(100000, '(') + ", b.jpg\">", kBase),
              (TLinks{kBase, "http://h/g/", "http://h/g/a.jpg"}));
    // a value that never closes, or only after 2 MB, gives nothing
    EXPECT_EQ(Extract("<img data-full=\"a.jpg" + repeated(" ") + "\">", kBase), (TLinks{kBase, "http://h/g/"}));
    // Escaped schemes that never reach a host produce nothing, leaving only the base and its
    // folder.
    EXPECT_EQ(Extract(repeated("\"https:\\/\\/"), kBase).size(), 2u);
}

// ---- the adult-word test ----------------------------------------------------

TEST(ContainsAdultWord, MatchesExactCaseSubstrings)
{
    // The empty word in this list does not match every text. The calls with {""} and with an empty
    // page show it matches nothing.
    const std::vector<std::string> words = {"", "Abc", "xyz"};
    EXPECT_TRUE(ContainsAdultWord("a page about Abcd", words));
    EXPECT_TRUE(ContainsAdultWord("..xyz", words));
    // The match is case-sensitive, so "abc" and "XYZ" do not count.
    EXPECT_FALSE(ContainsAdultWord("only abc in small letters, XYZ", words));
    EXPECT_FALSE(ContainsAdultWord("", words));
    EXPECT_FALSE(ContainsAdultWord("anything", {}));
    EXPECT_FALSE(ContainsAdultWord("anything", {""}));
    // The NUL at index 1 does not stop the search, so "Abc" after it is still found.
    EXPECT_TRUE(ContainsAdultWord(std::string("a\0Abc", 5), words));
}

// SetAdultWords changes a list shared by all tests. Saving it in SetUp and restoring it in
// TearDown keeps one test's words from reaching another test.
class AdultWordsFixture : public ::testing::Test {
protected:
    void SetUp() override { m_saved = AdultWords(); }
    void TearDown() override { SetAdultWords(m_saved); }

private:
    std::vector<std::string> m_saved;
};

TEST_F(AdultWordsFixture, UsesTheAdultKeywords)
{
    SetAdultWords({"Nude"});
    // The one-argument form reads the list most recently set by SetAdultWords. The match stays
    // case-sensitive, so "nudes" does not count.
    EXPECT_TRUE(ContainsAdultWord("<title>Nudes</title>"));
    EXPECT_FALSE(ContainsAdultWord("<title>nudes</title>"));
    SetAdultWords({});
    // An empty list makes every text pass as clean.
    EXPECT_FALSE(ContainsAdultWord("<title>Nudes</title>"));
}

} // namespace

/*
 * Tests the options text layer. It covers typed get and set of name=value lines in TOptionsList,
 * and the percent encoding that lets a value hold line breaks, control bytes and NUL. It also
 * covers splitting text into lines, sectioned text of several named lists in TMultiOptions read
 * whole, in pieces or through streams, the quoted comma-list format, provisional list names, and
 * Assign. Values pass through EncodeValue when set and DecodeValue when read, and a list's Text or
 * SectionedText is what reaches a file, so a value must survive both layers.
 */
#include "base/comma_list.h"
#include "base/multi_options.h"
#include "base/options_list.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryDir>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

TEST(TypedAccess, EmptyValueRemovesTheLineAndMissingIntegerIsMinusOne)
{
    TOptionsList list;
    // Setting an empty string deletes the line instead of storing "Title=".
    SetString(list, TOptionName::Unchecked("Title"), "Cats");
    SetInteger(list, TOptionName::Unchecked("Count"), 12);
    EXPECT_EQ(GetInteger(list, TOptionName::Unchecked("Count")), 12);
    SetString(list, TOptionName::Unchecked("Title"), "");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(GetString(list, TOptionName::Unchecked("Title")), "");
    // Title is gone, so it reads -1 like a missing name. A stored -1 reads the same, which is why
    // TryGetInteger exists.
    EXPECT_EQ(GetInteger(list, TOptionName::Unchecked("Title")), -1);
    EXPECT_EQ(GetInteger(list, TOptionName::Unchecked("Missing")), -1);
}

TEST(TypedAccess, BooleansAreTrueOnlyForCapitalTrue)
{
    TOptionsList list;
    // Only the exact text "TRUE" counts as true, and SetBoolean writes "FALSE" in capitals.
    list.Add("a=true");
    list.Add("b=TRUE");
    SetBoolean(list, TOptionName::Unchecked("c"), false);
    EXPECT_FALSE(GetBoolean(list, TOptionName::Unchecked("a")));
    EXPECT_TRUE(GetBoolean(list, TOptionName::Unchecked("b")));
    EXPECT_FALSE(GetBoolean(list, TOptionName::Unchecked("c")));
    EXPECT_EQ(list.Get(2), "c=FALSE");
    EXPECT_FALSE(GetBoolean(list, TOptionName::Unchecked("missing")));
}

TEST(TypedAccess, NamesIgnoreCaseAndTheFirstOfTwoLinesIsUsed)
{
    TOptionsList list;
    SetInteger(list, TOptionName::Unchecked("MaxAttempts"), 3);
    EXPECT_EQ(GetInteger(list, TOptionName::Unchecked("maxattempts")), 3);
    // Set finds the line by name ignoring case, then rewrites the whole line, name spelling
    // included.
    SetString(list, TOptionName::Unchecked("MAXATTEMPTS"), "4");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Get(0), "MAXATTEMPTS=4");

    TOptionsList twice;
    twice.Add("x=1");
    // With two lines of one name, both get and set use the first and leave the second alone.
    twice.Add("X=2");
    EXPECT_EQ(GetString(twice, TOptionName::Unchecked("x")), "1");
    SetString(twice, TOptionName::Unchecked("x"), "9");
    EXPECT_EQ(twice.Get(0), "x=9");
    EXPECT_EQ(twice.Get(1), "X=2");
}

TEST(TypedAccess, NotANumberReadsAsNotSet)
{
    TOptionsList list;
    // Trailing letters, a leading space and overflow all read as not set; a leading + sign is
    // accepted.
    list.Add("a=12x");
    list.Add("b= 7");
    list.Add("c=-1");
    list.Add("d=99999999999");
    list.Add("e=+5");
    int value = 0;
    EXPECT_EQ(GetInteger(list, TOptionName::Unchecked("a")), -1);
    EXPECT_FALSE(TryGetInteger(list, TOptionName::Unchecked("a"), &value));
    EXPECT_EQ(GetInteger(list, TOptionName::Unchecked("b")), -1);
    EXPECT_TRUE(TryGetInteger(list, TOptionName::Unchecked("c"), &value));
    EXPECT_EQ(value, -1);
    EXPECT_EQ(GetInteger(list, TOptionName::Unchecked("d")), -1);
    EXPECT_EQ(GetInteger(list, TOptionName::Unchecked("e")), 5);
}

TEST(TypedAccess, GetValueAtReadsNamedAndUnnamedLines)
{
    TOptionsList list;
    // A named line yields the value of the first line with that name, decoded. An unnamed line is
    // decoded whole.
    list.Add("a=%x%%y%");
    list.Add("%50%%%");
    list.Add("a=second");
    EXPECT_EQ(GetValueAt(list, 0), "x%y");
    EXPECT_EQ(GetValueAt(list, 1), "50%");
    EXPECT_EQ(GetValueAt(list, 2), "x%y");  // the first line of that name
}

struct TEncodeCase {
    std::string value;
    std::string encoded;
};

class EncodeValueTable : public ::testing::TestWithParam<TEncodeCase> {};

TEST_P(EncodeValueTable, EncodesAndDecodesBack)
{
    const TEncodeCase& c = GetParam();
    EXPECT_EQ(EncodeValue(c.value), c.encoded);
    EXPECT_EQ(DecodeValue(c.encoded), c.value);
}

// A value is wrapped in % when it holds control bytes, or when it both starts and ends with % and
// so would otherwise decode. Inside a wrapped value, % doubles and control bytes become %XX. "%x%"
// thus becomes "%" + "%%x%%" + "%". "50%" and "%50" stay plain.
INSTANTIATE_TEST_SUITE_P(Values, EncodeValueTable,
                         ::testing::Values(TEncodeCase{"plain", "plain"}, TEncodeCase{"50%", "50%"}, TEncodeCase{"%50", "%50"},
                                           TEncodeCase{"a\r\nb", "%a%0D%0Ab%"}, TEncodeCase{"%x%", "%%%x%%%"},
                                           TEncodeCase{"%", "%%%%"}, TEncodeCase{"", ""},
                                           TEncodeCase{"a\0b"s, "%a=>%01NULL%01<=b%"}, TEncodeCase{"tab\there", "%tab%09here%"},
                                           TEncodeCase{"\x1F", "%%1F%"}));

TEST(DecodeValue, MalformedEscapesStayLiteral)
{
    // Only text that starts and ends with % decodes. Inside it, %XX takes upper- or lower-case
    // hex; "%zz" or a cut-off "%4" stays literal. "%%41%42%" gives "A" then "B".
    EXPECT_EQ(DecodeValue("%"), "");
    EXPECT_EQ(DecodeValue("%%zz%"), "%zz");
    EXPECT_EQ(DecodeValue("%a%4%"), "a%4");
    EXPECT_EQ(DecodeValue("%%41%42%"), "AB");
    EXPECT_EQ(DecodeValue("%%4a%"), "J");
    EXPECT_EQ(DecodeValue("%x%%"), "x%");
    EXPECT_EQ(DecodeValue("no%escape%here"), "no%escape%here");
    // the marker text itself comes back as a NUL
    EXPECT_EQ(DecodeValue("%=>\x01NULL\x01<=%"), "\0"s);
}

TEST(TextForm, LinesSplitAtCrLfCrAndLfAndEndAtNul)
{
    TOptionsList list;
    // CR LF, a lone CR and a lone LF each end a line. "\n\r" is two breaks with an empty line
    // between them. Final text without a break is still a line.
    list.SetText("a\r\nb\rc\nd\n\re\r\n\r\nlast"s);
    const std::vector<std::string> expected{"a", "b", "c", "d", "", "e", "", "last"};
    ASSERT_EQ(list.Count(), static_cast<int>(expected.size()));
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_EQ(list.Get(i), expected[static_cast<std::size_t>(i)]);
    // NUL ends the text, so "z" and what follows are dropped.
    list.SetText("x\r\ny\0z\r\n"s);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(1), "y");
    list.SetText("");
    EXPECT_EQ(list.Count(), 0);
    list.SetText("one\r\n");
    EXPECT_EQ(list.Count(), 1);
    // Text writes CR LF after every line, the last included.
    EXPECT_EQ(list.Text(), "one\r\n");
}

TEST(TextForm, ValueWithNulAndLineBreaksSurvivesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.dat");
    TOptionsList list;
    // Holds CR LF, a NUL and a %...% run, so every encoding rule is needed to survive the file.
    const std::string value = "line one\r\nline\0two %done%"s;
    SetString(list, TOptionName::Unchecked("Value"), value);
    SetString(list, TOptionName::Unchecked("Plain"), "x");
    ASSERT_TRUE(list.SaveToFile(path));
    TOptionsList read;
    ASSERT_TRUE(read.LoadFromFile(path));
    EXPECT_EQ(read.Count(), 2);
    EXPECT_EQ(GetString(read, TOptionName::Unchecked("Value")), value);
    // A missing file makes LoadFromFile return false.
    EXPECT_FALSE(read.LoadFromFile(dir.filePath("missing.dat")));
}

TEST(Sectioned, WritesHeadsLinesAndOneEmptyLineEach)
{
    TMultiOptions lists;
    TOptionsList* a = lists.GetList(TOptionName::Unchecked("A"));
    a->Add("x");
    a->Add("y");
    lists.GetList(TOptionName::Unchecked("B"));
    // Each section is its bracketed name, its lines, then one empty line. An empty section still
    // gets its heading and its empty line.
    EXPECT_EQ(lists.SectionedText(), "[A]\r\nx\r\ny\r\n\r\n[B]\r\n\r\n");
    EXPECT_EQ(lists.SectionedSize(), static_cast<qint64>(lists.SectionedText().size()));
}

TEST(Sectioned, ReadingDropsEmptyLinesAndTakesBracketLinesAsHeads)
{
    TMultiOptions lists;
    lists.GetList(TOptionName::Unchecked("Old"))->Add("gone");
    // Loading replaces every existing list, so "Old" goes. Lines before the first heading and
    // empty lines are dropped. A repeated heading replaces the earlier section, and "[]" names a
    // list with the empty name. Lists keep the order of first appearance: A at 0, inner at 1, the
    // empty name at 2.
    lists.SetSectionedText("ignored\r\n[A]\r\nx\r\n\r\n[inner]\r\ny\r\n[A]\r\nz\r\n[]\r\nw");
    ASSERT_EQ(lists.Count(), 3);
    EXPECT_EQ(lists.FindList(TOptionName::Unchecked("Old")), nullptr);
    TOptionsList* a = lists.FindList(TOptionName::Unchecked("A"));
    ASSERT_NE(a, nullptr);
    // the repeated section replaced the first one
    ASSERT_EQ(a->Count(), 1);
    EXPECT_EQ(a->Get(0), "z");
    EXPECT_EQ(lists.FindList(TOptionName::Unchecked("inner"))->Get(0), "y");
    EXPECT_EQ(lists.FindList(TOptionName::Unchecked(""))->Get(0), "w");
    EXPECT_EQ(lists.FindList(TOptionName::Unchecked("a")), nullptr);  // list names compare exactly
    EXPECT_EQ(a->ListIndex(), 0);
    EXPECT_EQ(lists.FindList(TOptionName::Unchecked(""))->ListIndex(), 2);
    EXPECT_EQ(a->Owner(), &lists);
}

TEST(Sectioned, ReadsTheSameInAnyPieces)
{
    // A lone CR ends the "[Links]" heading. Pieces of 1 to 7 bytes cut CR LF pairs and headings
    // across Feed calls, so the reader must carry partial lines over.
    const std::string text = "[Documents]\r\nFILE-1=a\r\nFILE-2=b\r\n\r\n[Links]\rhttp://x/\nhttp://y/\r\n";
    TMultiOptions whole;
    whole.SetSectionedText(text);
    for (std::size_t step = 1; step < 8; ++step) {
        TMultiOptions pieces;
        TSectionedReader reader(pieces);
        for (std::size_t i = 0; i < text.size(); i += step)
            reader.Feed(std::string_view(text).substr(i, step));
        reader.Finish();
        EXPECT_EQ(pieces.SectionedText(), whole.SectionedText()) << "pieces of " << step;
    }
    EXPECT_EQ(whole.FindList(TOptionName::Unchecked("Links"))->Count(), 2);
}

TEST(Sectioned, StreamsRoundTrip)
{
    TMultiOptions lists;
    lists.GetList(TOptionName::Unchecked("Documents"))->Add("FILE-1=x");
    lists.GetList(TOptionName::Unchecked("Pictures"));
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(lists.SaveToStream(out));
    TMultiOptions read;
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    ASSERT_TRUE(read.LoadFromStream(in));
    EXPECT_EQ(read.SectionedText(), lists.SectionedText());
    TMultiOptions copy;
    // Assign reports success as a bool, like the stream calls.
    ASSERT_TRUE(copy.Assign(lists));
    EXPECT_EQ(copy.SectionedText(), lists.SectionedText());
}

struct TCommaCase {
    std::string text;
    std::vector<std::string> items;
};

class CommaListReading : public ::testing::TestWithParam<TCommaCase> {};

TEST_P(CommaListReading, ReadsItems)
{
    // The stale item shows that ReadCommaList replaces the vector's contents rather than
    // appending.
    std::vector<std::string> items{"stale"};
    ReadCommaList(GetParam().text, items);
    EXPECT_EQ(items, GetParam().items);
}

// Commas and spaces both separate items, and surrounding spaces are trimmed. Inside quotes, "" is
// one quote; an unclosed quote takes the rest. Text after a closing quote starts a new item, and
// NUL ends the text.
INSTANTIATE_TEST_SUITE_P(Texts, CommaListReading,
                         ::testing::Values(TCommaCase{"a,,b", {"a", "", "b"}}, TCommaCase{"a,", {"a", ""}},
                                           TCommaCase{"a b", {"a", "b"}}, TCommaCase{"", {}}, TCommaCase{"\"\"", {""}},
                                           TCommaCase{"  a , b ", {"a", "b"}},
                                           TCommaCase{"\"x, \"\"y\"\"\",z", {"x, \"y\"", "z"}},
                                           TCommaCase{"\"open", {"open"}}, TCommaCase{"\"ab\"cd,e", {"ab", "cd", "e"}},
                                           TCommaCase{"a,\0b"s, {"a", ""}}, TCommaCase{",", {"", ""}},
                                           TCommaCase{"alpha,\"beta gamma\",delta", {"alpha", "beta gamma", "delta"}}));

TEST(CommaList, WritesQuotesOnlyWhereNeeded)
{
    // Items with a space, comma, quote or tab are quoted. A lone empty item is quoted, since empty
    // text would read back as no items, but empty items in a longer list stay bare.
    EXPECT_EQ(WriteCommaList({}), "");
    EXPECT_EQ(WriteCommaList({""}), "\"\"");
    EXPECT_EQ(WriteCommaList({"a", "", "b", ""}), "a,,b,");
    EXPECT_EQ(WriteCommaList({"HTTP Error: 404", "x,y", "say \"hi\"", "tab\t"}),
              "\"HTTP Error: 404\",\"x,y\",\"say \"\"hi\"\"\",\"tab\t\"");
    const std::vector<std::string> items{"a b", "", "\"", ",", "plain"};
    std::vector<std::string> back;
    ReadCommaList(WriteCommaList(items), back);
    EXPECT_EQ(back, items);
}

TEST(OptionsList, ProvisionalNamesCountToNinetyNineAndWrap)
{
    // A name is 9 characters, with '-' at index 6 and a two-digit counter after it. Each call adds
    // one modulo 100: from 98 come 99, 00, 01.
    const std::string first = ProvisionalListName();
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(first[6], '-');
    const int start = std::stoi(first.substr(7));
    for (int i = 1; i <= 100; ++i) {
        const std::string name = ProvisionalListName();
        EXPECT_EQ(std::stoi(name.substr(7)), (start + i) % 100) << name;
    }
}

TEST(OptionsList, AssignCopiesLinesAndFromAnOptionsListItsName)
{
    TOptionsList source;
    source.SetName("Documents");
    source.SetListIndex(4);
    source.Add("a=1");
    TOptionsList target;
    // Assigning from an options list copies its name and list index along with its lines.
    target.Assign(source);
    EXPECT_EQ(target.Name(), "Documents");
    EXPECT_EQ(target.ListIndex(), 4);
    EXPECT_EQ(target.Text(), "a=1\r\n");
    TLineStore plain;
    plain.Add("b=2");
    // Assigning from a plain TLineStore copies only the lines; the name stays "Documents".
    target.Assign(plain);
    EXPECT_EQ(target.Name(), "Documents");
    EXPECT_EQ(target.Text(), "b=2\r\n");
}

} // namespace

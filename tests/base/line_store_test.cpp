/*
 * Checks TLineStore against a plain vector model over long random edit runs, under both case
 * rules. It then covers sorted lists with halving lookup and refused duplicates, name lookup that
 * ignores case or case-folds non-ASCII, index errors, copying and swapping with tags, and
 * snapshots that keep their lines while the list changes on another thread. TPlainList is the
 * reference: IndexOfName scans from the start using the same LineName the store uses.
 * TagOfLastChar tags a line by its last character, so every expected FindTagged result can be
 * recomputed with a plain loop.
 */
#include "base/line_store.h"

#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Adds 32 only to 'A'..'Z' and leaves other bytes as they are. The random names are ASCII, so this
// fold matches the store's.
std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

// The plain model the store must agree with: a vector scanned from the start.
struct TPlainList {
    std::vector<std::string> lines;
    bool caseSensitive = false;

    // Without case sensitivity both sides are lowered, so "Key12" and "key12" are the same name.
    bool Same(std::string_view a, std::string_view b) const { return caseSensitive ? a == b : Lower(a) == Lower(b); }
    int IndexOfName(std::string_view name) const
    {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            bool has = false;
            // Lines whose has flag stays false are skipped, so "no name here 0" never matches a
            // name.
            const std::string_view n = LineName(lines[i], &has);
            if (has && Same(n, name))
                return static_cast<int>(i);
        }
        return -1;
    }
};

// A last character of '1' gives tag 1 and '2' gives tag 2; anything else gives 0. A search mask of
// 3 therefore finds either tag.
std::uint8_t TagOfLastChar(std::string_view line)
{
    if (line.empty())
        return 0;
    return line.back() == '1' ? 1 : (line.back() == '2' ? 2 : 0);
}

void ExpectSame(const TLineStore& store, const TPlainList& plain)
{
    ASSERT_EQ(store.Count(), static_cast<int>(plain.lines.size()));
    for (int i = 0; i < store.Count(); ++i)
        ASSERT_EQ(store.Get(i), plain.lines[static_cast<std::size_t>(i)]) << "line " << i;
}

// Long random runs of edits against the plain list: inserts near the front and
// at the end, deletes, rewrites, lookups by name (duplicates included) and tag
// searches. Thousands of lines, so chunks split and empty out many times.
class LineStoreDifferential : public ::testing::TestWithParam<bool> {};

TEST_P(LineStoreDifferential, AgreesWithAPlainScannedList)
{
    const bool caseSensitive = GetParam();
    std::mt19937 random(caseSensitive ? 7 : 11);
    TLineStore store;
    store.SetCaseSensitive(caseSensitive);
    store.SetClassifier(&TagOfLastChar);
    TPlainList plain;
    plain.caseSensitive = caseSensitive;

    auto randomLine = [&]() {
        // few distinct names, so that many lines share a name in every letter case
        const int key = std::uniform_int_distribution<int>(0, 400)(random);
        std::string name = "Key" + std::to_string(key);
        if (random() % 2)
            name = Lower(name);
        if (random() % 17 == 0)
            return std::string("no name here ") + std::to_string(random() % 3);
        // The value ends in a digit 0..2, which sets the tag: "Key5=v417" + "2" has tag 2.
        return name + "=v" + std::to_string(random() % 1000) + std::to_string(random() % 3);
    };

    for (int step = 0; step < 30000; ++step) {
        const int n = static_cast<int>(plain.lines.size());
        const int op = std::uniform_int_distribution<int>(0, 9)(random);
        // Below 50 lines the run only appends, so Delete and Put always pick from at least 50
        // lines.
        if (op <= 2 || n < 50) {
            const std::string line = randomLine();
            store.Add(line);
            plain.lines.push_back(line);
        } else if (op <= 4) {
            // most inserts near the front, where a flat array pays most
            const int at = random() % 4 == 0 ? std::uniform_int_distribution<int>(0, n)(random)
                                              : std::uniform_int_distribution<int>(0, std::min(n, 20))(random);
            const std::string line = randomLine();
            store.Insert(at, line);
            plain.lines.insert(plain.lines.begin() + at, line);
        } else if (op == 5) {
            const int at = std::uniform_int_distribution<int>(0, n - 1)(random);
            store.Delete(at);
            plain.lines.erase(plain.lines.begin() + at);
        } else if (op == 6) {
            const int at = std::uniform_int_distribution<int>(0, n - 1)(random);
            const std::string line = randomLine();
            store.Put(at, line);
            plain.lines[static_cast<std::size_t>(at)] = line;
        } else if (op == 7) {
            // The name looked up comes from a second drawn line. When that line has no name,
            // "Key1" is used instead.
            const std::string name = LineName(randomLine()).empty() ? "Key1" : std::string(LineName(randomLine()));
            ASSERT_EQ(store.IndexOfName(name), plain.IndexOfName(name)) << "step " << step << " name " << name;
        } else if (op == 8) {
            const std::string line = randomLine();
            const std::string name(LineName(line));
            if (name.empty())
                continue;
            // The model replaces the first line carrying the name, or appends when none has it.
            store.ReplaceOrAppendByName(name, line);
            const int at = plain.IndexOfName(name);
            if (at < 0)
                plain.lines.push_back(line);
            else
                plain.lines[static_cast<std::size_t>(at)] = line;
        } else {
            const std::uint8_t mask = static_cast<std::uint8_t>(1 + random() % 3);
            // from runs from -1 to n, so both ends are out of range. The forward search starts at
            // max(from, 0) and the backward one at min(from, n-1), inclusive. With n = 100 and
            // from = 100, forward expects -1 and backward starts at 99.
            const int from = std::uniform_int_distribution<int>(-1, n)(random);
            int expected = -1;
            for (int i = std::max(from, 0); i < n && expected < 0; ++i)
                if (TagOfLastChar(plain.lines[static_cast<std::size_t>(i)]) & mask)
                    expected = i;
            ASSERT_EQ(store.FindTagged(mask, from), expected) << "step " << step;
            int before = -1;
            for (int i = std::min(from, n - 1); i >= 0 && before < 0; --i)
                if (TagOfLastChar(plain.lines[static_cast<std::size_t>(i)]) & mask)
                    before = i;
            ASSERT_EQ(store.FindTaggedBefore(mask, from), before) << "step " << step;
        }
        // Full line-by-line comparison runs every 5000 steps and at the end; the cheaper lookups
        // are checked as they happen.
        if (step % 5000 == 0)
            ExpectSame(store, plain);
    }
    ExpectSame(store, plain);
    // "KEY" in capitals is never generated, so these match only in the case-insensitive run and
    // give -1 in the other.
    for (int key = 0; key <= 400; key += 7) {
        const std::string name = "KEY" + std::to_string(key);
        EXPECT_EQ(store.IndexOfName(name), plain.IndexOfName(name));
    }
}

INSTANTIATE_TEST_SUITE_P(BothCaseRules, LineStoreDifferential, ::testing::Values(false, true));

TEST(LineStore, SortedListKeepsOrderFindsByHalvingAndIgnoresDuplicates)
{
    TLineStore links;
    links.SetCaseSensitive(true);
    // std::sort orders bytes, so the store must order case-sensitive lines by bytes too. Adding an
    // existing line keeps a single copy, as the deduplicated reference does.
    links.SetSorted(true);
    std::mt19937 random(3);
    std::vector<std::string> reference;
    for (int i = 0; i < 3000; ++i) {
        const std::string line = "http://h/" + std::to_string(random() % 2000) + (random() % 2 ? "A" : "a");
        links.Add(line);
        if (std::find(reference.begin(), reference.end(), line) == reference.end())
            reference.push_back(line);
    }
    std::sort(reference.begin(), reference.end());
    ASSERT_EQ(links.Count(), static_cast<int>(reference.size()));
    for (std::size_t i = 0; i < reference.size(); ++i) {
        ASSERT_EQ(links.Get(static_cast<int>(i)), reference[i]);
        ASSERT_EQ(links.IndexOf(reference[i]), static_cast<int>(i));
    }
    EXPECT_EQ(links.IndexOf("http://h/not-there"), -1);
    EXPECT_FALSE(links.AddIfAbsent(reference[7]));
    EXPECT_TRUE(links.AddIfAbsent("http://h/0000"));
    EXPECT_EQ(links.Get(0), "http://h/0000");
    EXPECT_EQ(links.Count(), static_cast<int>(reference.size()) + 1);
    // letter case matters in this list
    EXPECT_EQ(links.IndexOf(Lower(reference.front()) + "X"), -1);
}

TEST(LineStore, UnsortedIndexOfIgnoresCaseUnlessCaseSensitive)
{
    TLineStore list;
    list.Add("Alpha");
    list.Add("beta");
    // A new list is unsorted and ignores case by default.
    EXPECT_EQ(list.IndexOf("ALPHA"), 0);
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("ALPHA"), -1);
    EXPECT_EQ(list.IndexOf("beta"), 1);
}

TEST(LineStore, NonAsciiNamesCompareByCaseFolding)
{
    TLineStore list;
    for (int i = 0; i < 100; ++i)
        list.Add("name" + std::to_string(i) + "=x");
    list.Add(QString::fromUtf8("Größe=1").toUtf8().toStdString());
    // Case folding matches Ö with ö, but ß does not fold to "ss", so "grosse" is not found.
    EXPECT_EQ(list.IndexOfName(QString::fromUtf8("GRÖßE").toUtf8().toStdString()), 100);
    EXPECT_EQ(list.IndexOfName(QString::fromUtf8("größe").toUtf8().toStdString()), 100);
    EXPECT_EQ(list.IndexOfName(QString::fromUtf8("grosse").toUtf8().toStdString()), -1);
    // bytes that are not UTF-8 compare as Latin-1, never equal by decoding errors
    list.Add("\xE9t\xE9=2");
    EXPECT_EQ(list.IndexOfName(TOptionName::Unchecked("\xC9T\xC9")), 101);
    EXPECT_EQ(list.IndexOfName(TOptionName::Unchecked("\xE8t\xE8")), -1);
}

TEST(LineStore, BadIndexRaisesListIndexError)
{
    TLineStore list;
    list.Add("a");
    // Index 1 equals Count and is out of range for Get. Insert accepts up to Count, so 3 is past
    // it.
    EXPECT_THROW(list.Get(1), TListIndexError);
    EXPECT_THROW(list.Delete(-1), TListIndexError);
    EXPECT_THROW(list.Insert(3, "x"), TListIndexError);
}

TEST(LineStore, SwapAndAssignCarryLinesAndTags)
{
    TLineStore a;
    a.SetClassifier(&TagOfLastChar);
    for (int i = 0; i < 1200; ++i)
        a.Add("k" + std::to_string(i) + "=" + std::to_string(i % 3));
    TLineStore b;
    // AssignLines copies lines but not the classifier, so b finds no tag.
    b.AssignLines(a);
    ASSERT_EQ(b.Count(), 1200);
    EXPECT_EQ(b.FindTagged(1), -1);  // b has no classifier
    TLineStore c;
    c.SetClassifier(&TagOfLastChar);
    // SwapLines moves the lines into c and leaves b empty; c's own classifier tags them. Lines end
    // in i % 3, so from index 3 the lines k3=0 and k4=1 are skipped and k5=2 is the first with tag
    // 2.
    c.SwapLines(b);
    EXPECT_EQ(b.Count(), 0);
    EXPECT_EQ(c.FindTagged(2, 3), 5);
    // Name lookup ignores case, so "K1199" finds "k1199".
    EXPECT_EQ(c.IndexOfName(TOptionName::Unchecked("K1199")), 1199);
}

// A snapshot is read on a worker thread while the list goes on changing, and
// even after the list is gone; the lines it holds are those of its moment.
TEST(LineStore, SnapshotKeepsItsLinesWhileTheListChangesOnAnotherThread)
{
    auto list = std::make_unique<TLineStore>();
    for (int i = 0; i < 3000; ++i)
        list->Add("k" + std::to_string(i) + "=v" + std::to_string(i));
    std::vector<std::string> before;
    for (int i = 0; i < list->Count(); ++i)
        before.emplace_back(list->Get(i));
    // Recorded before any change, to compare with the snapshot's byte count later.
    const std::size_t bytes = list->TextBytes();

    TLinesSnapshot snapshot = list->Snapshot();
    // Live counts snapshots alive in the whole process, so 1 needs no snapshot left over from
    // another test.
    EXPECT_EQ(TLinesSnapshot::Live(), 1);
    std::vector<std::string> read;
    std::thread reader([&] {
        for (int pass = 0; pass < 20; ++pass) {
            read.clear();
            for (int i = 0; i < snapshot.Count(); ++i)
                read.emplace_back(snapshot.Get(i));
        }
    });
    // meanwhile the list is rewritten, cut, grown at its front, and destroyed
    for (int i = 0; i < 3000; i += 2)
        list->Put(i, "k" + std::to_string(i) + "=changed");
    for (int i = 0; i < 500; ++i)
        list->Delete(list->Count() - 1);
    for (int i = 0; i < 700; ++i)
        list->Insert(0, "new" + std::to_string(i));
    list.reset();
    reader.join();
    EXPECT_EQ(read, before);
    EXPECT_EQ(snapshot.TextBytes(), bytes);
    // Each of the 3000 first lines is rewritten, deleted or freed with the list while the snapshot
    // lives, and each is kept for it.
    EXPECT_GT(TLinesSnapshot::KeptNodes(), 2999u);  // every line let go waits for the snapshot

    TLinesSnapshot moved = std::move(snapshot);
    // A moved-from snapshot reads as empty.
    EXPECT_EQ(snapshot.Count(), 0);
    EXPECT_EQ(moved.Get(2999), before[2999]);
    // Assigning an empty snapshot releases the last live one, and with it every kept line.
    moved = TLinesSnapshot();
    EXPECT_EQ(TLinesSnapshot::Live(), 0);
    EXPECT_EQ(TLinesSnapshot::KeptNodes(), 0u);
    // with no snapshot alive, lines let go are freed at once
    TLineStore again;
    again.Add("a=1");
    again.Put(0, "a=2");
    EXPECT_EQ(TLinesSnapshot::KeptNodes(), 0u);
}

} // namespace

/*
 * Tests how a TProject admits links, queues found documents and pictures, hands out the next
 * waiting record and steps through downloaded pictures. Most tests build a project, set options
 * such as URLKind, Domain or SearchPath, call the queue methods and check the Documents, Pictures
 * and Links lists or stored option values. The differential test drives a TProject and
 * TPlainQueue, a model of the same rules written as plain scans from the start, through identical
 * random calls. It installs a counting FileID source so that both sides make identical records,
 * and compares them every 50 steps and at the end. g_nextId is state shared by both sides, and the
 * test rewinds it so each side draws the same identifiers.
 */
#include "project/file_record.h"
#include "project/project.h"
#include "project/row_model.h"
#include "settings/app_settings.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

namespace {

// Identifiers the test controls, so that two queues given the same calls make
// the same records.
int g_nextId = 0;
// Formats the counter as twelve zero-padded uppercase hex digits and then increments it, so a
// counter of 10 gives "00000000000A"; the 16-byte buffer holds the twelve digits and the
// terminator.
std::string CountingID()
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%012X", g_nextId++);
    return buffer;
}

// Scope guard that makes CountingID the FileID source while it lives and hands nullptr back when
// destroyed, so later tests stop drawing from the shared counter.
class TCountingIDs {
public:
    TCountingIDs() { SetFileIDSource(&CountingID); }
    ~TCountingIDs() { SetFileIDSource(nullptr); }
};

// A line that does not parse fails the test with the line in the message, but the record is still
// returned so the caller can go on checking.
TFileRecord Record(std::string_view line)
{
    TFileRecord r;
    EXPECT_TRUE(r.FromText(line)) << line;
    return r;
}

// ASCII-only lowercasing, used by TPlainQueue so that line-name lookups ignore letter case.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

// ---- admission ------------------------------------------------------------------

struct TAdmitCase {
    // The cases use 0 together with a Domain, 1 without one, and -1, which the last case marks as
    // a missing URLKind.
    int urlKind;
    const char* domain;
    const char* searchPath;
    const char* address;
    bool admitted;
};

class Admission : public ::testing::TestWithParam<TAdmitCase> {};

TEST_P(Admission, FollowsTheProjectsFilters)
{
    // Each case starts from a fresh project, so no option leaks from one case into the next.
    const TAdmitCase& c = GetParam();
    TProject project;
    SetInteger(project.Options(), Option::URLKind, c.urlKind);
    SetString(project.Options(), Option::Domain, c.domain);
    SetString(project.Options(), Option::SearchPath, c.searchPath);
    EXPECT_EQ(project.AcceptLink(c.address), c.admitted) << c.address;
}

// With kind 0 a host passes when it occurs inside the Domain text, so g.c passes for w.g.c while
// i.g.c does not. Pictures pass from any host, judged by the path only and not the query. Hosts
// compare without case, but the refused-extension test minds case (.gif is refused, .GIF passes).
// https counts as http, while ftp, a broken scheme and an unsplittable port are refused.
// SearchPath compares without case, and pictures bypass it.
INSTANTIATE_TEST_SUITE_P(
    Links, Admission,
    ::testing::Values(
        TAdmitCase{0, "w.g.c", "", "http://w.g.c/any/page.html", true},
        TAdmitCase{0, "w.g.c", "", "http://g.c/page.html", true},  // a part of the domain text
        TAdmitCase{0, "w.g.c", "", "http://i.g.c/page.html", false},
        TAdmitCase{0, "w.g.c", "", "http://other.com/page.html", false},
        TAdmitCase{0, "w.g.c", "", "http://other.com/photo.JPG", true},  // pictures from anywhere
        TAdmitCase{0, "w.g.c", "", "http://other.com/page.html?img=a.jpg", false},  // only the path counts
        TAdmitCase{0, "w.g.c", "", "http://W.G.C/page.html", true},
        TAdmitCase{0, "", "", "http://w.g.c/page.html", false},
        TAdmitCase{1, "", "", "http://anywhere.org/page.html", true},
        TAdmitCase{1, "", "", "HTTP://anywhere.org/", true},
        TAdmitCase{1, "", "", "https://anywhere.org/", true},  // https as http
        TAdmitCase{1, "", "", "HTTPS://anywhere.org/", true},
        TAdmitCase{1, "", "", "https:/anywhere.org/", false},
        TAdmitCase{1, "", "", "httpsx://anywhere.org/", false},
        TAdmitCase{0, "w.g.c", "", "https://w.g.c/any/page.html", true},
        TAdmitCase{0, "w.g.c", "", "https://i.g.c/page.html", false},
        TAdmitCase{0, "w.g.c", "", "https://other.com/photo.jpg", true},
        TAdmitCase{1, "", "/photos/", "https://h/other/x.html", false},
        TAdmitCase{1, "", "", "https://h/a.gif", false},
        TAdmitCase{1, "", "", "ftp://anywhere.org/", false},
        TAdmitCase{1, "", "", "http://h/a.gif", false},
        TAdmitCase{1, "", "", "http://h/a.GIF", true},  // the extension test minds letter case
        TAdmitCase{1, "", "", "http://h.radio.com/", false},  // ".ra" anywhere
        TAdmitCase{1, "", "", "http://h/song.mp3", false},
        TAdmitCase{1, "", "", "http://h/style.css", false},
        TAdmitCase{1, "", "", "http://h:99999/", false},  // cannot be split
        TAdmitCase{1, "", "/photos/", "http://h/Photos/x.html", true},
        TAdmitCase{1, "", "/photos/", "http://h/other/x.html", false},
        TAdmitCase{1, "", "/photos/", "http://h/other/x.jpg", true},
        TAdmitCase{-1, "w.g.c", "", "http://other.com/x.html", true}));  // a missing URLKind is not 0

TEST(CrawlQueue, TheHostAStartLandsOnJoinsTheDomainOnce)
{
    struct TCase {
        const char* domain;
        const char* landing;
        const char* after;
    } cases[] = {
        {"example.org", "https://www.Example.org/", "example.org www.example.org"},
        {"example.org", "https://example.org/index.html", "example.org"},  // only the scheme moved
        {"www.example.org", "http://example.org/", "www.example.org"},     // a part of the text already
        {"a.org", "http://b.org:8080/x", "a.org b.org"},
        {"a.org b.org", "http://c.org/", "a.org b.org c.org"},
        {"a.org", "not an address", "a.org"},
    };
    for (const TCase& c : cases) {
        TProject project;
        SetInteger(project.Options(), Option::URLKind, 0);
        SetString(project.Options(), Option::Domain, c.domain);
        const bool added = project.AdmitLandingHost(c.landing);
        EXPECT_EQ(GetString(project.Options(), Option::Domain), c.after) << c.landing;
        // The return value must be true exactly when Domain changed.
        EXPECT_EQ(added, std::string(c.after) != c.domain) << c.landing;
    }
    TProject project;
    SetInteger(project.Options(), Option::URLKind, 0);
    SetString(project.Options(), Option::Domain, "example.org");
    EXPECT_FALSE(project.AcceptLink("https://www.example.org/g/"));
    project.AdmitLandingHost("https://www.example.org/");
    EXPECT_TRUE(project.AcceptLink("https://www.example.org/g/"));
    EXPECT_TRUE(project.AcceptLink("http://example.org/old/"));
    EXPECT_FALSE(project.AcceptLink("https://cdn.example.com/g/"));
}

TEST(CrawlQueue, FilterLinksKeepsTheAdmittedInTheirOrder)
{
    // FilterLinks edits the vector in place, dropping the mailto link and the non-picture link to
    // another host while keeping the survivors' relative order.
    TProject project;
    SetString(project.Options(), Option::Domain, "h.com");
    std::vector<std::string> links{"http://h.com/b", "mailto:x", "http://x.com/c", "http://x.com/d.jpg", "http://h.com/a"};
    project.FilterLinks(links);
    EXPECT_EQ(links, (std::vector<std::string>{"http://h.com/b", "http://x.com/d.jpg", "http://h.com/a"}));
}

// ---- queuing --------------------------------------------------------------------

TEST(CrawlQueue, AddLinksQueuesOnceAndGalleriesFirstInTheOrderFound)
{
    // The entry point is the only document before AddLinks. With no stored position the first
    // gallery-looking link goes to index 0 and the next one to index 1, which moves index.html to
    // 2. Non-gallery links are appended. The exact duplicate is skipped, while GALLERY1 is queued
    // because it is different text that is also not gallery-looking, given the case-sensitive
    // check.
    TProject project;
    SetString(project.Options(), Option::URL, "http://h/index.html");
    project.AddEntryPoint();
    TListRowModel view({"URL", "Attempt", "Result", "Referer"});
    project.LoadDocumentsView(&view);
    project.AddLinks({"http://h/about.html", "http://h/gallery1/", "http://h/gallery1/", "http://h/pics/2.html",
                      "http://h/GALLERY1/", "http://h/contact.html"},
                     "http://h/index.html");
    TOptionsList& docs = *project.Documents();
    std::vector<std::string> order;
    for (int i = 0; i < docs.Count(); ++i)
        order.push_back(Record(docs.Get(i)).Link);
    EXPECT_EQ(order, (std::vector<std::string>{"http://h/gallery1/", "http://h/pics/2.html", "http://h/index.html",
                                               "http://h/about.html", "http://h/GALLERY1/", "http://h/contact.html"}));
    // The position of pics/2.html, the latest early insert, which is where the next gallery link
    // would go after.
    EXPECT_EQ(GetInteger(project.Options(), Option::LastInsertedLinkIndex), 1);
    // Six links: the entry point plus the five distinct addresses, since duplicates are counted
    // once.
    EXPECT_EQ(project.Links()->Count(), 6);
    // the Links list stays sorted for the project file
    for (int i = 1; i < project.Links()->Count(); ++i)
        EXPECT_LT(project.Links()->Get(i - 1), project.Links()->Get(i));
    // Index 3 holds about.html, a link found on index.html.
    const TFileRecord found = Record(docs.Get(3));
    EXPECT_EQ(found.Origin, "None");
    EXPECT_EQ(found.Referer, "http://h/index.html");
    EXPECT_EQ(found.URL, found.Link);
    // rows are added at the end of the view, bound to their records
    EXPECT_EQ(view.rowCount(), 6);
    // View rows follow the order links were found rather than queue order: index.html is row 0,
    // about.html row 1 and gallery1 row 2.
    EXPECT_EQ(view.RowOf(Record(docs.Get(0)).ListItem), 2);
    EXPECT_EQ(view.Caption(2), "/gallery1/");

    // a stored early-queue position survives in the project; the old key is its fallback
    TProject older;
    // With LastInsertedLinkIndex unset, GetInsertIndex falls back to LastDocProcessed.
    SetInteger(older.Options(), Option::LastDocProcessed, 5);
    EXPECT_EQ(older.GetInsertIndex(), 5);
    // 5 + 1 = 6 is not inside the empty list, so the link is appended and no new insert position
    // is written, leaving the fallback 5 in place.
    older.AddLinks({"http://h/gallery/"}, "r");  // 6 is beyond the list: appended, index kept
    EXPECT_EQ(older.GetInsertIndex(), 5);
    EXPECT_EQ(older.Documents()->Count(), 1);
}

// Identifiers repeat when their random parts meet in the same second; two
// records must never share a line name.
TEST(CrawlQueue, AddLinksNeverGivesTwoRecordsOneFileID)
{
    // The counter is static because the lambda must be captureless to convert, through the unary
    // plus, to a plain function pointer. The first three calls return the same identifier and
    // later ones are distinct, so three distinct names prove AddLinks draws again on a clash.
    static int calls = 0;
    calls = 0;
    SetFileIDSource(+[]() -> std::string { return ++calls <= 3 ? "0000000000AA" : "0000000000B" + std::to_string(calls); });
    TProject project;
    project.AddLinks({"http://h/1", "http://h/2", "http://h/3"}, "r");
    SetFileIDSource(nullptr);
    std::set<std::string> names;
    for (int i = 0; i < project.Documents()->Count(); ++i)
        names.insert(std::string(project.Documents()->GetName(i)));
    EXPECT_EQ(names.size(), 3u);
}

TEST(CrawlQueue, PicturesTakeInitialBeforeDeferredDocumentsTakeThemAlike)
{
    // Each list gets a deferred record followed by an initial one, so the order of the two states
    // tells the two lookup rules apart.
    TProject project;
    for (TOptionsList* list : {project.Documents(), project.Pictures()}) {
        const bool pictures = list == project.Pictures();
        for (const char* state : {"flsDeferred", "flsInitial"}) {
            TFileRecord r;
            r.Link = std::string("http://h/") + state;
            r.Status = state;
            r.IsPicture = pictures;
            list->Add(r.ToLine());
        }
    }
    TFileRecord doc;
    // Documents take the first record that is initial or deferred, which here is the deferred one
    // at index 0.
    project.NextDocument(doc);
    EXPECT_EQ(doc.Status, "flsDeferred");
    TFileRecord pic;
    // Pictures look for an initial record first, so index 1 is taken and its position stored in
    // LastPicProcessed.
    project.NextPicture(pic);
    EXPECT_EQ(pic.Status, "flsInitial");
    EXPECT_EQ(GetInteger(project.Options(), Option::LastPicProcessed), 1);
    pic.Status = "flsSucceed";
    // Storing the picture as succeeded leaves only the deferred picture waiting; the Unset lets
    // the final check see whether the fallback pass writes a position.
    project.StoreRecord(pic);
    Unset(project.Options(), Option::LastPicProcessed);
    project.NextPicture(pic);
    EXPECT_EQ(pic.Status, "flsDeferred");
    EXPECT_EQ(GetInteger(project.Options(), Option::LastPicProcessed), -1);  // the second pass writes no position
}

TEST(CrawlQueue, NothingWaitingLeavesTheRecordAndSaysSo)
{
    TProject project;
    // The succeeded record does not wait, and the second line names flsInitial but is too short to
    // parse, so neither may be handed out.
    TFileRecord r;
    r.Referer = "kept";
    r.Status = "flsSucceed";
    project.Documents()->Add(r.ToLine());
    project.Documents()->Add("FILE-X=broken,flsInitial");
    TFileRecord asked;
    asked.Referer = "mine";
    project.NextDocument(asked);
    EXPECT_EQ(asked.Link, "NO MORE DOCUMENTS");
    // Only Link is overwritten when nothing waits; every other field of the caller's record stays
    // as it was.
    EXPECT_EQ(asked.Referer, "mine");
    project.NextPicture(asked);
    EXPECT_EQ(asked.Link, "NO MORE PICTURES");
}

TEST(CrawlQueue, StepAndRandomPictureVisitOnlyDownloadedPictures)
{
    TProject project;
    std::vector<std::string> ids;
    // Pictures at indices 0, 2 and 4 are downloaded, and the others must be skipped by both
    // stepping and random draws.
    for (const char* state : {"flsSucceed", "flsFailed", "flsSucceed", "flsInitial", "flsSucceed"}) {
        TFileRecord r;
        r.Link = "http://h/p.jpg";
        r.Status = state;
        r.IsPicture = true;
        // A default-constructed record already carries a FileID, which identifies each picture in
        // the checks below.
        ids.push_back(r.FileID);
        project.Pictures()->Add(r.ToLine());
    }
    TFileRecord current = Record(project.Pictures()->Get(0));
    TFileRecord found;
    // Backward from the first picture there is nothing, and forward the walk goes 0, 2, 4 and then
    // runs out.
    project.StepPicture(current, found, true);
    EXPECT_EQ(found.Link, "NO MORE PICTURES");
    project.StepPicture(current, found, false);
    EXPECT_EQ(found.FileID, ids[2]);
    project.StepPicture(found, current, false);
    EXPECT_EQ(current.FileID, ids[4]);
    project.StepPicture(current, found, false);
    EXPECT_EQ(found.Link, "NO MORE PICTURES");
    TFileRecord stranger;
    // A record whose FileID is not in the list acts as a position before the start, so stepping
    // forward reaches index 0.
    project.StepPicture(stranger, found, false);  // not in the list: starts with the first
    EXPECT_EQ(found.FileID, ids[0]);

    std::set<std::string> drawn;
    // In 200 draws from three candidates, the chance of missing one is about 3 × (2/3)^200, so the
    // set comparison also checks that every downloaded picture can be drawn.
    for (int i = 0; i < 200; ++i) {
        TFileRecord r;
        project.RandomPicture(r);
        ASSERT_EQ(r.Status, "flsSucceed");
        drawn.insert(r.FileID);
    }
    EXPECT_EQ(drawn, (std::set<std::string>{ids[0], ids[2], ids[4]}));
    TProject empty;
    TFileRecord none;
    empty.RandomPicture(none);
    // With no pictures at all, RandomPicture marks the record flsFailed.
    EXPECT_EQ(none.Status, "flsFailed");
}

// ---- differential ---------------------------------------------------------------

// The queue as its rules say it, on plain vectors scanned from the start.
struct TPlainQueue {
    // The documents and pictures as stored lines "FileID=text", in queue order.
    std::vector<std::string> docs;
    std::vector<std::string> pics;
    // Found addresses by exact text; a std::set keeps them sorted, which matches the order of the
    // project's Links list.
    std::set<std::string> links;
    // Holds the same position keys the project keeps, so unset keys read the same on both sides.
    TOptionsList options;

    // Matches line names without letter case and returns -1 when no line has the name.
    static int IndexOfName(const std::vector<std::string>& list, const std::string& name)
    {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (Lower(std::string(LineName(list[i]))) == Lower(name))
                return static_cast<int>(i);
        return -1;
    }
    // Replaces the line with the same name in place, or appends one when the name is new.
    static void SetLine(std::vector<std::string>& list, const std::string& name, const std::string& line)
    {
        const int i = IndexOfName(list, name);
        if (i < 0)
            list.push_back(line);
        else
            list[static_cast<std::size_t>(i)] = line;
    }
    // -1 from LastInsertedLinkIndex means no early insert was recorded, so the document position
    // stands in.
    int InsertIndex() const
    {
        const int index = GetInteger(options, Option::LastInsertedLinkIndex);
        return index == -1 ? GetInteger(options, Option::LastDocProcessed) : index;
    }
    // New addresses are appended, except gallery-looking ones, which go right after the insert
    // position, clamped to at least 0. Only an insert that lands inside the list records its
    // index. An insert past the end becomes a plain append and leaves the position alone.
    void AddLinks(const std::vector<std::string>& addresses, const std::string& referer)
    {
        for (const std::string& a : addresses) {
            if (links.count(a))
                continue;
            links.insert(a);
            TFileRecord r;
            r.Link = a;
            r.URL = a;
            r.Referer = referer;
            r.Origin = "None";
            const std::string line = r.FileID + "=" + r.ToText();
            if (r.LooksLikeGallery()) {
                int i = std::max(0, InsertIndex() + 1);
                if (i < static_cast<int>(docs.size())) {
                    docs.insert(docs.begin() + i, line);
                    SetInteger(options, Option::LastInsertedLinkIndex, i);
                } else {
                    docs.push_back(line);
                }
            } else {
                docs.push_back(line);
            }
        }
    }
    // Initial records always wait; deferred ones wait only when deferredToo is true.
    static bool Waiting(const TFileRecord& r, bool deferredToo)
    {
        return r.Status == "flsInitial" || (deferredToo && r.Status == "flsDeferred");
    }
    void NextDocument(TFileRecord& record)
    {
        // Set first, so that when nothing waits only Link changes.
        record.Link = "NO MORE DOCUMENTS";
        for (const std::string& line : docs) {
            TFileRecord scratch;
            if (scratch.FromText(line) && Waiting(scratch, true)) {
                record.Assign(scratch);
                return;
            }
        }
    }
    // The first pass takes initial pictures only and records their index. The fallback pass also
    // accepts deferred pictures but writes no position.
    void NextPicture(TFileRecord& record)
    {
        record.Link = "NO MORE PICTURES";
        for (std::size_t i = 0; i < pics.size(); ++i) {
            TFileRecord scratch;
            if (scratch.FromText(pics[i]) && Waiting(scratch, false)) {
                record.Assign(scratch);
                SetInteger(options, Option::LastPicProcessed, static_cast<int>(i));
                return;
            }
        }
        for (const std::string& line : pics) {
            TFileRecord scratch;
            if (scratch.FromText(line) && Waiting(scratch, true)) {
                record.Assign(scratch);
                return;
            }
        }
    }
    // The list is chosen by IsPicture, so a document record stored with IsPicture set joins the
    // pictures under the same FileID.
    void StoreRecord(TFileRecord& r) { SetLine(r.IsPicture ? pics : docs, r.FileID, r.FileID + "=" + r.ToText()); }
    void StepPicture(const TFileRecord& current, TFileRecord& found, bool backward)
    {
        found.Link = "NO MORE PICTURES";
        // A current record that is not in the list gives -1, so a forward step starts at index 0
        // and a backward step ends at once.
        int i = IndexOfName(pics, current.FileID);
        while (true) {
            i += backward ? -1 : 1;
            if (i < 0 || i >= static_cast<int>(pics.size())) {
                // Failed probes have already parsed other lines into found, so the marker has to
                // be written again.
                found.Link = "NO MORE PICTURES";
                return;
            }
            if (found.FromText(pics[static_cast<std::size_t>(i)]) && found.Status == "flsSucceed")
                return;
        }
    }
};

// Compares both lists line by line, then the sorted links, then the two position keys as strings,
// so a key that is unset on both sides also counts as equal.
void ExpectSameQueue(TProject& project, const TPlainQueue& plain, int step)
{
    const TOptionsList& docs = *project.Documents();
    const TOptionsList& pics = *project.Pictures();
    ASSERT_EQ(docs.Count(), static_cast<int>(plain.docs.size())) << "step " << step;
    for (int i = 0; i < docs.Count(); ++i)
        ASSERT_EQ(docs.Get(i), plain.docs[static_cast<std::size_t>(i)]) << "step " << step << " document " << i;
    ASSERT_EQ(pics.Count(), static_cast<int>(plain.pics.size())) << "step " << step;
    for (int i = 0; i < pics.Count(); ++i)
        ASSERT_EQ(pics.Get(i), plain.pics[static_cast<std::size_t>(i)]) << "step " << step << " picture " << i;
    ASSERT_EQ(project.Links()->Count(), static_cast<int>(plain.links.size()));
    int i = 0;
    for (const std::string& link : plain.links)
        ASSERT_EQ(project.Links()->Get(i++), link);
    for (const char* key : {"LastPicProcessed", "LastInsertedLinkIndex"})
        ASSERT_EQ(GetString(project.Options(), std::string_view(key)), GetString(plain.options, std::string_view(key))) << key << " step " << step;
}

// Runs the same long random sequence of queue operations on a project and on the
// plain model, comparing every result: stores in every state, early and late
// inserts, pictures made from documents, lines that do not read, save and load.
TEST(CrawlQueueDifferential, MatchesThePlainScansOverLongRandomRuns)
{
    TTempHome home;
    TCountingIDs ids;
    // Six fixed seeds make every run repeatable, so a failing step can be replayed.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        auto project = std::make_unique<TProject>();
        TPlainQueue plain;
        SetInteger(plain.options, Option::URLKind, 0);
        // Draws uniformly from 0 to n-1.
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        const char* const states[] = {"flsInitial", "flsProcessing", "flsSucceed", "flsFailed", "flsDeferred"};
        auto address = [&] {
            // gallery, pics, image and photo.jpg give gallery-looking addresses, and Page differs
            // only in case. With only 60 numbers, repeats and duplicates are frequent.
            static const char* const kinds[] = {"page", "gallery", "pics", "about", "image", "photo.jpg", "Page"};
            return "http://h/" + std::string(kinds[pick(7)]) + std::to_string(pick(60));
        };
        std::vector<TFileRecord> handedOut;
        for (int step = 0; step < 1500; ++step) {
            // 0 to 2 add links, 3 and 4 take the next record, 5 and 6 store a handed-out record, 7
            // steps, 8 adds an unreadable line, 9 saves and loads, and 10 resets the positions;
            // anything else does nothing.
            const int op = pick(12);
            if (op <= 2) {
                std::vector<std::string> found;
                const int n = pick(12);
                for (int k = 0; k < n; ++k)
                    found.push_back(address());
                // AddLinks draws FileIDs from g_nextId, so the counter is rewound before the model
                // runs and must end where the project left it.
                const int before = g_nextId;
                project->AddLinks(found, "http://h/ref");
                const int after = g_nextId;
                g_nextId = before;
                plain.AddLinks(found, "http://h/ref");
                ASSERT_EQ(g_nextId, after);
            } else if (op <= 4) {
                TFileRecord a;
                // Both records start with the same Referer, so the comparison also checks that the
                // no-more case leaves other fields untouched.
                a.Referer = "before";
                TFileRecord b = a;
                const bool pictures = pick(2) == 0;
                if (pictures) {
                    project->NextPicture(a);
                    plain.NextPicture(b);
                } else {
                    project->NextDocument(a);
                    plain.NextDocument(b);
                }
                ASSERT_EQ(a.ToText(), b.ToText()) << "step " << step;
                if (a.Link != "NO MORE DOCUMENTS" && a.Link != "NO MORE PICTURES")
                    handedOut.push_back(a);
            } else if (op <= 6 && !handedOut.empty()) {
                // a fetch ends: the record goes back in any state
                const std::size_t k = static_cast<std::size_t>(pick(static_cast<int>(handedOut.size())));
                TFileRecord r = handedOut[k];
                handedOut.erase(handedOut.begin() + static_cast<long>(k));
                // Any state may come back, flsInitial included, so a stored record can be handed
                // out again.
                r.Status = states[pick(5)];
                r.Attempts += 1;
                // Each side gets its own copy, so nothing either StoreRecord does to its argument
                // reaches the other side.
                TFileRecord copy = r;
                project->StoreRecord(r);
                plain.StoreRecord(copy);
                // a document answered with a picture becomes a picture record of the same FileID
                if (!r.IsPicture && pick(3) == 0) {
                    TFileRecord p = r;
                    p.IsPicture = true;
                    p.Status = pick(4) == 0 ? "flsDeferred" : "flsInitial";
                    TFileRecord q = p;
                    project->StoreRecord(p);
                    plain.StoreRecord(q);
                }
            } else if (op == 7) {
                const bool pictures = pick(2) == 0;
                const std::vector<std::string>& list = pictures ? plain.pics : plain.docs;
                if (list.empty())
                    continue;
                TFileRecord current;
                // One time in five the current record is a default one that is in no list.
                // Otherwise it comes from either list, so document FileIDs are also tried against
                // the pictures.
                if (pick(5) > 0)
                    current.FromText(list[static_cast<std::size_t>(pick(static_cast<int>(list.size())))]);
                const bool backward = pick(2) == 0;
                TFileRecord a;
                TFileRecord b;
                project->StepPicture(current, a, backward);
                plain.StepPicture(current, b, backward);
                ASSERT_EQ(a.Link, b.Link) << "step " << step;
                if (a.Link != "NO MORE PICTURES")
                    ASSERT_EQ(a.ToText(), b.ToText()) << "step " << step;
            } else if (op == 8 && pick(4) == 0) {
                // a line that does not read, even though its state says it waits
                const std::string line = "FILE-BAD" + std::to_string(step) + "=http://h/bad,FILE-BAD,,r,flsInitial,x";
                project->Documents()->Add(line);
                plain.docs.push_back(line);
            } else if (op == 9) {
                // save and load: the queue resumes where it stood
                QByteArray bytes;
                QBuffer out(&bytes);
                out.open(QIODevice::ReadWrite);
                // The project is written to an in-memory buffer and replaced by a copy loaded from
                // it; the model stays as it is and must still match.
                ASSERT_TRUE(project->SaveToStream(out));
                auto loaded = std::make_unique<TProject>();
                QBuffer in(&bytes);
                in.open(QIODevice::ReadOnly);
                ASSERT_TRUE(loaded->LoadFromStream(in));
                project = std::move(loaded);
            } else if (op == 10 && pick(3) == 0) {
                // Clearing the insert index on both sides makes the next galleries use
                // LastDocProcessed, set to a value from 0 to 4.
                Unset(project->Options(), Option::LastInsertedLinkIndex);
                Unset(plain.options, Option::LastInsertedLinkIndex);
                SetInteger(project->Options(), Option::LastDocProcessed, pick(5));
                SetInteger(plain.options, Option::LastDocProcessed, GetInteger(project->Options(), Option::LastDocProcessed));
            }
            if (step % 50 == 0)
                ExpectSameQueue(*project, plain, step);
        }
        ExpectSameQueue(*project, plain, -1);
    }
}

} // namespace

/*
 * Exercises TProject through gtest: a new project's default options and empty lists, its
 * placeholder thumbnail, how GetDiskName turns titles, stored names and UINs into one folder-safe
 * name, the info lines and the entry-point record. Record lines are written with
 * TFileRecord::ToLine and read back with FromText, so each check sees what the lists really store.
 * Loading the views with a TListRowModel, with no view, or with a recording observer is checked
 * for mending interrupted statuses, rebinding row references and the order of hold, add, change
 * and release notices. Helpers such as TTempHome and TBusyRecorder are declared before the
 * project, so they are destroyed after it.
 */
#include "project/file_record.h"
#include "project/project.h"
#include "project/row_model.h"
#include "settings/app_settings.h"

#include "support/busy_recorder.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

TEST(Project, NewProjectHasItsDefaultOptionsInOrder)
{
    TTempHome home;
    TProject project;
    const TOptionsList& o = project.Options();
    // Option names in the order the project creates them; the index loop below checks both the
    // names and their order.
    const char* const keys[] = {"UIN", "Title", "CreationDate", "URLKind", "MinWidth", "MinHeight", "MaxWidth",
                                "MaxHeight", "MinPicSize", "MaxPicSize", "MaxDocSize", "SkipByAspect", "SkipGIF",
                                "WasSaved", "Category", "Complete", "PicsFinished", "LinksFinished"};
    // A null value marks an option that differs per project (UIN, CreationDate) and is checked by
    // shape further down instead.
    const char* const values[] = {nullptr, "No Title", nullptr, "0", "320", "200", "1024", "768", "20480", "512000",
                                  "204800", "TRUE", "TRUE", "FALSE", "Other", "FALSE", "0", "0"};
    ASSERT_EQ(o.Count(), 18);
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(o.GetName(i), keys[i]);
        if (values[i]) {
            EXPECT_EQ(GetString(o, keys[i]), values[i]) << keys[i];
        }
    }
    EXPECT_EQ(GetString(o, "UIN").substr(0, 4), "PRJ-");
    const std::string created = GetString(o, "CreationDate");
    // The separators at positions 4, 10 and 13 fit a 16-character stamp shaped like yyyy-MM-dd
    // hh:mm.
    ASSERT_EQ(created.size(), 16u);
    EXPECT_EQ(created[4], '-');
    EXPECT_EQ(created[10], ' ');
    EXPECT_EQ(created[13], ':');
    EXPECT_FALSE(project.Running());

    ASSERT_NE(project.Documents(), nullptr);
    ASSERT_NE(project.Pictures(), nullptr);
    ASSERT_NE(project.Links(), nullptr);
    EXPECT_TRUE(project.Links()->Sorted());
    EXPECT_TRUE(project.Links()->CaseSensitive());
    // The three lists are written in the order Documents, Pictures, Links, each as a bracketed
    // header with CRLF line ends and an empty body.
    EXPECT_EQ(project.Lists().SectionedText(), "[Documents]\r\n\r\n[Pictures]\r\n\r\n[Links]\r\n\r\n");
}

TEST(Project, PlaceholderThumbnailIsA160By120Jpeg)
{
    TProject project;
    // The stream must already hold encoded bytes before GetThumbnail is ever called, so the
    // placeholder exists from construction.
    ASSERT_TRUE(project.ThumbnailStream().startsWith("\xFF\xD8\xFF"));
    const QImage& image = project.GetThumbnail();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(160, 120));
    // Releasing first makes the next GetThumbnail decode the replaced stream instead of returning
    // the image already made; undecodable bytes then give a null image.
    project.ReleaseThumbnail();
    project.ThumbnailStream() = "not a picture";
    EXPECT_TRUE(project.GetThumbnail().isNull());
}

struct TDiskNameCase {
    const char* title;
    const char* name;
};

class DiskNameFromTitles : public ::testing::TestWithParam<TDiskNameCase> {};

// Spaces and path characters become underscores, Cyrillic letters are lowered into Latin ones, and
// the result is also stored back as the DiskName option.
TEST_P(DiskNameFromTitles, KeepsSafeCharactersTransliteratesAndCuts)
{
    TProject project;
    SetString(project.Options(), "Title", GetParam().title);
    EXPECT_EQ(project.GetDiskName(), GetParam().name);
    EXPECT_EQ(GetString(project.Options(), "DiskName"), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Titles, DiskNameFromTitles,
                         ::testing::Values(TDiskNameCase{"My Gallery 2004!", "My_Gallery_"}, TDiskNameCase{"Фото", "foto"},
                                           TDiskNameCase{"ЁжИК й", "ezik__"}, TDiskNameCase{"Щука-Ъ", "suka-j"},
                                           TDiskNameCase{"             ", "___________"},
                                           TDiskNameCase{"../../etc", "______etc"}, TDiskNameCase{"a=b!c", "a=b!c"},
                                           TDiskNameCase{"Ünïcode😀x", "_n_code_x"}));

TEST(Project, DiskNameFallsBackToTheUINAndNeverLeavesTheProjectsFolder)
{
    TProject project;
    SetString(project.Options(), "Title", "");
    // With an empty title the UIN is used as it stands.
    EXPECT_EQ(project.GetDiskName(), GetString(project.Options(), "UIN"));

    struct TCase {
        const char* stored;
        const char* used;
    } cases[] = {{"..", "__"}, {".", "_"}, {"a/b", "a_b"}, {"..\\x", "___x"}, {"good(1)", "good(1)"}};
    for (const TCase& c : cases) {
        TProject p;
        SetString(p.Options(), "DiskName", c.stored);
        EXPECT_EQ(p.GetDiskName(), c.used) << c.stored;
    }
    TProject unnamed;
    SetString(unnamed.Options(), "Title", "");
    SetString(unnamed.Options(), "UIN", "../PRJ-1");
    // The UIN fallback is sanitised the same way, so "../" becomes three underscores.
    EXPECT_EQ(unnamed.GetDiskName(), "___PRJ-1");
    TProject nameless;
    SetString(nameless.Options(), "Title", "");
    SetString(nameless.Options(), "UIN", "");
    // With both title and UIN empty the fixed name "Project" is used.
    EXPECT_EQ(nameless.GetDiskName(), "Project");
    // The explicit length keeps the NUL inside the view instead of ending the string there.
    nameless.SetDiskName(std::string_view("a\0b", 3));
    EXPECT_TRUE(IsSafeDiskName(nameless.GetDiskName()));
}

// The labels are padded so both colons line up; the one link counted is the entry point, and the
// images-processed column comes from PicsFinished.
TEST(Project, InfoLinesShowTheCountsRightAligned)
{
    TProject project;
    SetString(project.Options(), "Title", "Cats");
    project.AddEntryPoint();
    SetInteger(project.Options(), "PicsFinished", 12345);
    const QStringList info = project.GetInfo();
    ASSERT_EQ(info.size(), 5);
    EXPECT_EQ(info[0], "PROJECT INFO");
    EXPECT_EQ(info[1], "Title: Cats");
    EXPECT_EQ(info[2], QString::fromStdString("Created: " + GetString(project.Options(), "CreationDate")));
    EXPECT_EQ(info[3], "Links found/processed :     1      0");
    EXPECT_EQ(info[4], "Images found/processed:     0   12345");
}

TEST(Project, EntryPointIsTheFirstDocumentAndTheFirstLink)
{
    TProject project;
    SetString(project.Options(), "URL", "http://www.h.com/index.html");
    project.AddEntryPoint();
    ASSERT_EQ(project.Documents()->Count(), 1);
    TFileRecord r;
    ASSERT_TRUE(r.FromText(project.Documents()->Get(0)));
    // The record's FileID is also the option name its line is stored under.
    EXPECT_EQ(project.Documents()->GetName(0), r.FileID);
    EXPECT_EQ(r.Link, "http://www.h.com/index.html");
    EXPECT_EQ(r.URL, r.Link);
    EXPECT_EQ(r.Referer, std::string(EntryPointReferer));
    EXPECT_EQ(r.Status, "flsInitial");
    EXPECT_EQ(r.Origin, "Entry Point");
    EXPECT_FALSE(r.IsPicture);
    ASSERT_EQ(project.Links()->Count(), 1);
    EXPECT_EQ(project.Links()->Get(0), r.Link);
}

// Takes the record by value so a temporary or a copy can be turned into its stored line.
std::string Line(TFileRecord r)
{
    return r.ToLine();
}

// Lines left flsProcessing by an earlier run are turned into flsDeferred when the view loads;
// every other status is kept, and stale ListItem values are replaced by the new row references.
TEST(Project, LoadingTheViewsTurnsProcessingIntoDeferredAndBindsEveryRow)
{
    TBusyRecorder busy;
    TProject project;
    TOptionsList& documents = *project.Documents();
    const char* const states[] = {"flsProcessing", "flsSucceed", "flsDeferred", "flsProcessing"};
    std::vector<std::string> ids;
    for (const char* state : states) {
        TFileRecord r;
        r.Link = "http://h/" + std::string(state);
        r.Status = state;
        r.ListItem = 987654321;  // stale, from another run
        ids.push_back(r.FileID);
        documents.Add(Line(r));
    }
    // A line that TFileRecord cannot read, to check that loading neither drops it nor rewrites it.
    documents.Add("FILE-BROKEN=not,a,record");
    TFileRecord pic;
    pic.Link = "http://h/p.jpg";
    pic.IsPicture = true;
    pic.Status = "flsProcessing";
    project.Pictures()->Add(Line(pic));

    TListRowModel docsView({"URL", "Attempt", "Result", "Referer"});
    TListRowModel picsView({"Path", "Attempt", "Result", "Info", "File Size", "Referer"});
    // This extra row must be cleared by the load, or rowCount below would be 6 instead of 5.
    docsView.AddRow();  // earlier rows are cleared
    project.LoadDocumentsView(&docsView);
    project.LoadPicturesView(&picsView);
    EXPECT_TRUE(project.Shown(TRecordList::Documents));
    EXPECT_TRUE(project.Shown(TRecordList::Pictures));
    EXPECT_EQ(docsView.Project(), &project);
    EXPECT_EQ(picsView.Project(), &project);

    ASSERT_EQ(docsView.rowCount(), 5);
    const char* const after[] = {"flsDeferred", "flsSucceed", "flsDeferred", "flsDeferred"};
    for (int i = 0; i < 4; ++i) {
        TFileRecord r;
        ASSERT_TRUE(r.FromText(documents.Get(i)));
        EXPECT_EQ(r.Status, after[i]);
        EXPECT_EQ(r.FileID, ids[static_cast<std::size_t>(i)]);
        EXPECT_EQ(docsView.RowOf(r.ListItem), i);
        // Here the succeeded record gets image 1 and every other record gets 4.
        EXPECT_EQ(docsView.ImageIndex(i), i == 1 ? 1 : 4);
    }
    // a line that does not read keeps its text and shows its name
    EXPECT_EQ(documents.Get(4), "FILE-BROKEN=not,a,record");
    EXPECT_EQ(docsView.Caption(4), "FILE-BROKEN");
    TFileRecord p;
    ASSERT_TRUE(p.FromText(project.Pictures()->Get(0)));
    EXPECT_EQ(p.Status, "flsDeferred");
    EXPECT_EQ(picsView.RowOf(p.ListItem), 0);
    EXPECT_EQ(picsView.SubItems(0).size(), 6);
    // The busy indicator is shown and hidden once per list, documents first, and nothing is left
    // visible.
    EXPECT_EQ(busy.events, QStringList({"show Loading links", "hide Loading links", "show Loading images", "hide Loading images"}));
    EXPECT_FALSE(busy.IsVisible());
}

// A crawl without a window loads no rows; the records are mended all the same.
TEST(Project, LoadingWithoutAViewOnlyMendsTheRecords)
{
    TProject project;
    TOptionsList& documents = *project.Documents();
    const char* const states[] = {"flsProcessing", "flsSucceed", "flsInitial"};
    for (const char* state : states) {
        TFileRecord r;
        r.Link = "http://h/" + std::string(state);
        r.Status = state;
        r.ListItem = 987654321;  // stale, from another run
        documents.Add(Line(r));
    }
    documents.Add("FILE-BROKEN=not,a,record");
    project.LoadDocumentsView(nullptr);
    project.LoadPicturesView(nullptr);
    EXPECT_FALSE(project.Shown(TRecordList::Documents));
    EXPECT_FALSE(project.Shown(TRecordList::Pictures));
    const char* const after[] = {"flsDeferred", "flsSucceed", "flsInitial"};
    for (int i = 0; i < 3; ++i) {
        TFileRecord r;
        ASSERT_TRUE(r.FromText(documents.Get(i)));
        EXPECT_EQ(r.Status, after[i]);
        EXPECT_EQ(r.ListItem, 0) << "no row of another run stays named";
    }
    EXPECT_EQ(documents.Get(3), "FILE-BROKEN=not,a,record");
}

// Writes down what a project tells; gives the rows references 1001, 1002, ...
class TRecordingObserver final : public TProjectObserver {
public:
    std::vector<std::string> told;
    // Starts at 1000 and is pre-incremented, so the first row reference given is 1001, and the
    // count carries across both lists.
    qint64 given = 1000;
    // When set, the observer unsubscribes inside RecordAdded, to test leaving in the middle of a
    // batch.
    bool leaveWhenAdded = false;

    // Any list other than Pictures is reported as Documents.
    static std::string Name(TRecordList list) { return list == TRecordList::Pictures ? "Pictures" : "Documents"; }
    void ShowList(TProject* project, TRecordList list) override
    {
        told.push_back("show " + Name(list));
        project->Observe(this, list);
    }
    void ListReset(TRecordList list, int count) override
    {
        told.push_back("reset " + Name(list) + " " + std::to_string(count));
    }
    qint64 RecordAdded(TRecordList list, std::string_view fileID) override
    {
        told.push_back("add " + Name(list) + " " + std::string(fileID));
        if (leaveWhenAdded && m_project)
            m_project->StopObserving(this);
        return ++given;
    }
    void RecordChanged(TRecordList list, std::string_view fileID, qint64 listItem) override
    {
        told.push_back("change " + Name(list) + " " + std::string(fileID) + " " + std::to_string(listItem));
    }
    void HoldChanges(TRecordList list) override { told.push_back("hold " + Name(list)); }
    void ReleaseChanges(TRecordList list) override { told.push_back("release " + Name(list)); }
    void ProjectGone(TProject*) override { told.push_back("gone"); }

    // Set by the test; RecordAdded needs it only when leaveWhenAdded is true.
    TProject* m_project = nullptr;
};

TFileRecord LineRecord(std::string_view line)
{
    TFileRecord r;
    r.FromText(line);
    return r;
}

// The project tells those who show a list of every record added and changed, by
// list and FileID, in order; the references they give are what the lines store.
TEST(Project, ObserversAreToldOfRecordsAddedAndChangedInOrder)
{
    TBusyRecorder busy;
    TRecordingObserver observer;
    {
        TProject project;
        observer.m_project = &project;
        SetString(project.Options(), "URL", "http://h/index.html");
        SetString(project.Options(), "Domain", "h");
        project.AddEntryPoint();
        const std::string entry = LineRecord(project.Documents()->Get(0)).FileID;
        EXPECT_FALSE(project.Shown(TRecordList::Documents));

        project.LoadDocumentsView(&observer);
        EXPECT_TRUE(project.Shown(TRecordList::Documents));
        EXPECT_FALSE(project.Shown(TRecordList::Pictures));
        // A load is wrapped in hold and release, with a reset giving the record count before one
        // add per record.
        EXPECT_EQ(observer.told, (std::vector<std::string>{"show Documents", "hold Documents", "reset Documents 1",
                                                           "add Documents " + entry, "release Documents"}));
        EXPECT_EQ(LineRecord(project.Documents()->Get(0)).ListItem, 1001);

        observer.told.clear();
        project.AddLinks({"http://h/a.html", "http://h/gallery/"}, "http://h/index.html");
        TOptionsList& docs = *project.Documents();
        ASSERT_EQ(docs.Count(), 3);
        const TFileRecord gallery = LineRecord(docs.Get(0));
        const TFileRecord a = LineRecord(docs.Get(2));
        // Add notices follow the order the links were given (a, then gallery), though gallery is
        // stored at index 0 and a at index 2.
        EXPECT_EQ(observer.told, (std::vector<std::string>{"hold Documents", "add Documents " + a.FileID,
                                                           "add Documents " + gallery.FileID, "release Documents"}));
        EXPECT_EQ(a.ListItem, 1002);
        EXPECT_EQ(gallery.ListItem, 1003);

        observer.told.clear();
        TFileRecord changed = a;
        changed.Status = flsSucceed;
        project.StoreRecord(changed);
        // A single stored change sends only a change notice carrying the reference kept on the
        // line, with no hold or release around it.
        EXPECT_EQ(observer.told, (std::vector<std::string>{"change Documents " + a.FileID + " 1002"}));

        // nobody shows the pictures: a new picture has no row
        observer.told.clear();
        TFileRecord picture;
        picture.Link = "http://h/p.jpg";
        picture.IsPicture = true;
        // The stale reference 77 must not survive: with no pictures observer the record and its
        // line both get 0.
        picture.ListItem = 77;
        project.AddRecord(picture);
        EXPECT_EQ(picture.ListItem, 0);
        EXPECT_EQ(LineRecord(project.Pictures()->Get(0)).ListItem, 0);
        EXPECT_TRUE(observer.told.empty());

        project.Observe(&observer, TRecordList::Pictures);
        TFileRecord second;
        second.Link = "http://h/q.jpg";
        second.IsPicture = true;
        project.AddRecord(second);
        // The counter is shared with the documents list, so the next reference is 1004.
        EXPECT_EQ(second.ListItem, 1004);
        EXPECT_EQ(LineRecord(project.Pictures()->Get(1)).ListItem, 1004);
        EXPECT_EQ(observer.told, (std::vector<std::string>{"hold Pictures", "add Pictures " + second.FileID,
                                                           "release Pictures"}));

        // one that leaves in the middle is told no more, and nothing else is missed
        observer.told.clear();
        TRecordingObserver other;
        other.m_project = &project;
        other.leaveWhenAdded = true;
        project.Observe(&other, TRecordList::Documents);
        project.AddLinks({"http://h/b.html", "http://h/c.html"}, "http://h/index.html");
        // The observer that leaves gets the hold and its first add but neither the second add nor
        // the release, while the remaining observer still gets all four notices.
        ASSERT_EQ(other.told.size(), 2u);  // the hold and the first record
        EXPECT_EQ(other.told[0], "hold Documents");
        EXPECT_EQ(observer.told.size(), 4u);  // hold, two records, release
        EXPECT_EQ(observer.told.back(), "release Documents");
        observer.told.clear();
    }
    // the project's going is told once, though it showed both lists
    EXPECT_EQ(observer.told, (std::vector<std::string>{"gone"}));
}

} // namespace

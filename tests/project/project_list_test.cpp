/*
 * Tests how TProjectList reads the projects folder, lists each project once by its UIN, decodes
 * thumbnails off the asking thread and fills a TProjectListModel with one category at a time.
 * Further tests check that deleting a project removes its own folder without reaching anything
 * outside it, and a last test covers GuessCategory's keyword matching. Each test builds its
 * projects on disk inside a TTempHome through SaveProject. It then calls LoadProjects before it
 * reads Count, ProjectAt or Thumbnails. Busy progress is watched by installing a TPositionRecorder
 * as the application's busy object for the length of a test.
 */
#include "project/category_guess.h"
#include "project/project.h"
#include "project/project_list.h"
#include "project/project_list_model.h"
#include "settings/app_settings.h"
#include "base/busy_progress.h"
#include "base/options_list.h"

#include "support/picture_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <map>
#include <set>

namespace {

// Encodes a picture filled with one colour as JPEG at quality 90, in memory. The default 160x120
// size is the size the thumbnail checks expect, so a solid colour can be compared after decoding
// within the tolerance Near allows.
QByteArray SolidJpeg(QColor colour, QSize size = QSize(160, 120))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// Compares each channel on its own and allows up to 11 either way, because JPEG shifts colours
// slightly. For example, red 220 read back as 214 passes (a difference of 6), while 232 fails (a
// difference of 12 is not below 12).
bool Near(QRgb a, QColor b)
{
    return std::abs(qRed(a) - b.red()) < 12 && std::abs(qGreen(a) - b.green()) < 12 && std::abs(qBlue(a) - b.blue()) < 12;
}

// Saves a project under its title (the folder name) and returns its UIN.
std::string SaveProject(const std::string& title, const std::string& category, const QByteArray& thumbnail = {})
{
    // A fresh TProject gets its folder from the title on its first Save. A null thumbnail leaves
    // the project's default picture alone. EXPECT_TRUE is used rather than ASSERT_TRUE because
    // gtest's ASSERT macros only work in functions returning void.
    TProject project;
    SetString(project.Options(), Option::Title, title);
    SetString(project.Options(), Option::Category, category);
    if (!thumbnail.isNull())
        project.ThumbnailStream() = thumbnail;
    EXPECT_TRUE(project.Save());
    return GetString(project.Options(), Option::UIN);
}

// Records the position shown each time the list lets events run.
class TPositionRecorder final : public TBusyProgress {
public:
    // Registers itself as the application's busy object for its whole lifetime, so the list
    // reports to it. The destructor clears the registration, so that a later test never reaches a
    // destroyed recorder.
    TPositionRecorder() { SetAppBusy(this); }
    ~TPositionRecorder() override { SetAppBusy(nullptr); }
    QList<qint64> positions;
    QStringList events;
    // Records the current position instead of running events, so each call marks one step of
    // loading without letting anything else run.
    void ProcessEvents() override { positions.append(Position()); }

protected:
    // Show and hide events record the caption and the maximum at that moment, which lets the tests
    // check the maximum before showing and after hiding.
    void OnShow() override { events.append(QStringLiteral("show %1 max %2").arg(Caption()).arg(Maximum())); }
    void OnHide() override { events.append(QStringLiteral("hide max %1").arg(Maximum())); }
};

// With an empty folder the bar is shown with maximum 0 and never advances. With three folders, one
// of them lacking a project file, the maximum is 3 and one position per folder is reported,
// counting from 0. Only the two folders that hold a file are listed.
TEST(ProjectList, LoadingShowsOnePositionPerFolderAndHidesAgain)
{
    TTempHome home;
    {
        TPositionRecorder busy;
        TProjectList list;
        list.LoadProjects();
        EXPECT_EQ(list.Count(), 0);
        // The hide event shows the maximum already back at 100.
        EXPECT_EQ(busy.events, QStringList({"show Loading projects max 0", "hide max 100"}));
        EXPECT_TRUE(busy.positions.isEmpty());
    }
    SaveProject("One", "Nature");
    // A folder with an Info subfolder but no project file still counts towards the maximum, but it
    // is not listed.
    QDir().mkpath(ProjectsFolder() + "NoFile/Info");
    SaveProject("Two", "Nature");
    TPositionRecorder busy;
    TProjectList list;
    list.LoadProjects();
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(busy.events, QStringList({"show Loading projects max 3", "hide max 100"}));
    EXPECT_EQ(busy.positions, QList<qint64>({0, 1, 2}));
    EXPECT_FALSE(busy.IsVisible());
}

// Two folders holding byte copies of one project file carry the same UIN. The list keeps only one
// of them, and only one thumbnail for it.
TEST(ProjectList, OfTwoCopiesTheFolderListedFirstWins)
{
    TTempHome home;
    SaveProject("Original", "Nature");
    for (const char* copy : {"CopyA", "CopyB"}) {
        QDir().mkpath(ProjectsFolder() + copy + "/Info");
        ASSERT_TRUE(QFile::copy(ProjectsFolder() + "Original/Info/project.dat", ProjectsFolder() + copy + "/Info/project.dat"));
    }
    QStringList folders;
    // The test expects the first entry of this folder listing to be the copy that is kept, rather
    // than relying on any sort by name.
    ListFiles(ProjectsFolder() + "*", folders, true, true, true);
    ASSERT_EQ(folders.size(), 3);
    TProjectList list;
    list.LoadProjects();
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(QString::fromStdString(list.ProjectAt(0)->GetDiskName()), folders.first());
    EXPECT_EQ(list.Thumbnails()->Count(), 1);
}

// A thumbnail is decoded only after it is asked for, and never on the asking thread; each of the
// seven arrives once through Decoded, at 160x120 with no alpha. A file that is not a picture, a
// progressive JPEG with 60 scans and a 1100x40 picture all come back as the placeholder. The
// 400x120 picture comes back at 160x120 and keeps its colour.
TEST(ProjectList, ThumbnailsFollowTheListAndABrokenOneShowsThePlaceholder)
{
    TTempHome home;
    const std::map<std::string, QColor> colours = {
        {"Red", QColor(220, 30, 30)}, {"Green", QColor(30, 200, 40)}, {"Blue", QColor(30, 40, 210)}};
    for (const auto& [title, colour] : colours)
        SaveProject(title, "Nature", SolidJpeg(colour));
    SaveProject("Broken", "Nature", QByteArray("this is not a picture at all"));
    SaveProject("Wide", "Nature", SolidJpeg(QColor(240, 240, 0), QSize(400, 120)));
    // downloaded from a hostile repository before thumbnails were checked: more
    // scans than a thumbnail has, and a picture far larger than one
    SaveProject("Scans", "Nature", ProgressiveJpeg(60));
    SaveProject("Huge", "Nature", SolidJpeg(QColor(240, 240, 0), QSize(1100, 40)));

    TProject fresh;
    // The placeholder is what a project without a thumbnail of its own returns. It is converted to
    // 32-bit RGB so that it can be compared with the decoded thumbnails below.
    const QImage placeholder = fresh.GetThumbnail().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(placeholder.isNull());

    TProjectList list;
    list.LoadProjects();
    ASSERT_EQ(list.Count(), 7);
    const std::shared_ptr<TThumbnailList> thumbnails = list.Thumbnails();
    ASSERT_EQ(thumbnails->Count(), 7);
    // The spy is attached before any thumbnail is requested, so that no Decoded signal can be
    // missed.
    QSignalSpy decoded(thumbnails.get(), &TThumbnailList::Decoded);
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_FALSE(thumbnails->IsRequested(i));  // not before it is shown
        // asking never decodes on the asking thread: the picture comes in later
        EXPECT_TRUE(list.Thumbnail(i).isNull());
        EXPECT_TRUE(thumbnails->IsRequested(i));
    }
    // Blocks until every requested decode has finished, so the signal count below is final.
    thumbnails->WaitForDecoding();
    ASSERT_EQ(decoded.count(), 7);
    std::set<int> announced;
    // The first argument of Decoded is the row. Collecting the rows in a set shows that all seven
    // rows were announced, not one row seven times.
    for (const QList<QVariant>& arguments : decoded)
        announced.insert(arguments.at(0).toInt());
    EXPECT_EQ(announced.size(), 7u);
    for (int i = 0; i < list.Count(); ++i) {
        const std::string title = GetString(list.ProjectAt(i)->Options(), Option::Title);
        SCOPED_TRACE(title);
        EXPECT_TRUE(thumbnails->IsDecoded(i));
        const QImage& thumb = list.Thumbnail(i);
        EXPECT_EQ(thumb.size(), QSize(160, 120));
        EXPECT_FALSE(thumb.hasAlphaChannel());
        // These three are refused as thumbnails and fall back to the placeholder rather than to an
        // empty image.
        if (title == "Broken" || title == "Scans" || title == "Huge")
            EXPECT_EQ(thumb, placeholder);
        else if (title == "Wide")
            EXPECT_TRUE(Near(thumb.pixel(80, 60), QColor(240, 240, 0)));
        else
            EXPECT_TRUE(Near(thumb.pixel(80, 60), colours.at(title)));
    }
    EXPECT_EQ(decoded.count(), 7);  // none decoded twice
}

// Each FillListView call resets the model once, with no row inserts, and shows only the projects
// whose category equals the given one exactly. So "nature" does not match "Nature", the empty
// category matches only P4, and "Other" matches nothing. The rows keep the list's order and carry
// the image index, title, UIN and a 160x120 decoration.
TEST(ProjectList, FillListViewShowsOneCategoryExactlyInOneBatch)
{
    TTempHome home;
    const std::map<std::string, std::string> categories = {
        {"P0", "Nature"}, {"P1", "Travels"}, {"P2", "Nature"}, {"P3", "nature"}, {"P4", ""}};
    for (const auto& [title, category] : categories)
        SaveProject(title, category, SolidJpeg(QColor(50 * (title[1] - '0'), 100, 100)));
    TProjectList list;
    list.LoadProjects();
    ASSERT_EQ(list.Count(), 5);

    TProjectListModel view;
    // The tester reports broken model rules as warnings instead of aborting the test.
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy resets(&view, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&view, &QAbstractItemModel::rowsInserted);
    // "Nature" comes twice, so filling again with the category already shown is checked too, and
    // it must still reset the model.
    for (const std::string category : {"Nature", "nature", "Travels", "", "Other", "Nature"}) {
        SCOPED_TRACE(category);
        list.FillListView(view, category);
        EXPECT_EQ(list.ShownCategory(), category);
        EXPECT_EQ(list.ShownView(), &view);
        int expected = 0;
        // Walks the list in its own order and checks each match against the next model row, which
        // shows that the model keeps the list's order.
        for (int i = 0; i < list.Count(); ++i) {
            const TOptionsList& o = list.ProjectAt(i)->Options();
            if (GetString(o, Option::Category) != category)
                continue;
            ASSERT_LT(expected, view.Count());
            const QModelIndex index = view.index(expected);
            EXPECT_EQ(index.data(TProjectListModel::ImageIndexRole).toInt(), i);
            EXPECT_EQ(index.data(Qt::DisplayRole).toString().toStdString(), GetString(o, Option::Title));
            EXPECT_EQ(index.data(TProjectListModel::UinRole).toString().toStdString(), GetString(o, Option::UIN));
            EXPECT_EQ(view.ItemUIN(expected).toStdString(), GetString(o, Option::UIN));
            EXPECT_EQ(index.data(Qt::DecorationRole).value<QImage>().size(), QSize(160, 120));
            ++expected;
        }
        EXPECT_EQ(view.Count(), expected);
        // The expected counts are 2 for "Nature" (P0 and P2), 0 for "Other", and 1 each for
        // "nature", "Travels" and the empty category.
        EXPECT_EQ(view.Count(), category == "Nature" ? 2 : category == "Other" ? 0 : 1);
    }
    // Six fills give six resets and no inserts, so each fill replaces all rows in one batch.
    EXPECT_EQ(resets.count(), 6);
    EXPECT_EQ(inserts.count(), 0);
    // A row past the end gives an empty string rather than failing.
    EXPECT_EQ(view.ItemUIN(99), QString());

    // the rows stay sound when the list is read anew, also for pictures not yet shown
    list.FillListView(view, "Nature");
    // Row 1 is the second "Nature" project in list order. Its UIN and image index are kept, so the
    // row can be checked after the list is reloaded and cleared.
    const QString uin = view.ItemUIN(1);
    const int image = view.index(1).data(TProjectListModel::ImageIndexRole).toInt();
    // The expected colour is rebuilt from that project's title digit, the same way SolidJpeg was
    // given it.
    const QColor colour(50 * (GetString(list.ProjectAt(image)->Options(), Option::Title)[1] - '0'), 100, 100);
    // Reloading and then clearing the list drops the projects the row was built from, yet the
    // row's UIN is unchanged afterwards.
    list.LoadProjects();
    list.Clear();
    EXPECT_EQ(view.ItemUIN(1), uin);
    // The spy is attached before the decoration is first asked for, so the later dataChanged for
    // row 1 is caught.
    QSignalSpy changed(&view, &QAbstractItemModel::dataChanged);
    // asked for now, decoded later: an empty picture of the same size until then
    const QImage pending = view.index(1).data(Qt::DecorationRole).value<QImage>();
    EXPECT_EQ(pending.size(), QSize(160, 120));
    EXPECT_EQ(qAlpha(pending.pixel(80, 60)), 0);
    // Runs events until dataChanged names row 1, which is when the decoded picture has reached the
    // model.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const QList<QVariant>& arguments : changed)
            if (arguments.at(0).value<QModelIndex>().row() == 1)
                return true;
        return false;
    }));
    EXPECT_TRUE(Near(view.index(1).data(Qt::DecorationRole).value<QImage>().pixel(80, 60), colour));
}

// A project in folder "Hostile" whose stored folder name points elsewhere.
void WriteHostileProject(const std::string& storedDiskName)
{
    // Saves normally so that the folder Hostile exists, then rewrites its project file with a
    // different stored DiskName. The folder on disk and the name stored in the file therefore
    // disagree.
    TProject project;
    SetString(project.Options(), Option::Title, "Hostile");
    ASSERT_TRUE(project.Save());
    SetString(project.Options(), Option::DiskName, storedDiskName);
    QFile file(ProjectsFolder() + "Hostile/Info/project.dat");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(project.SaveToStream(file));
}

// For each stored name tried, deleting the project removes only the folder Hostile. The stored
// names include parent references, an absolute path, one that resolves back to the projects
// folder, "." and an empty name. The other project, a folder beside the projects folder and a file
// loose in the projects folder all survive.
TEST(ProjectList, DeletingNeverReachesOutsideTheProjectsOwnFolder)
{
    for (const std::string stored : {"Target", "..", "../Outside", "/tmp", "Target/..", ".", ""}) {
        SCOPED_TRACE(stored);
        // Each case gets a fresh home, so one case's deletions cannot affect the next.
        TTempHome home;
        SaveProject("Target", "Nature");
        const QString target = ProjectsFolder() + "Target/";
        ASSERT_TRUE(WriteFileBytes(target + "0001.jpg", "picture"));
        const QString outside = home.Path() + "Outside/";
        ASSERT_TRUE(WriteFileBytes(outside + "0002.jpg", "picture"));
        ASSERT_TRUE(WriteFileBytes(outside + "Info/keep.dat", "data"));
        ASSERT_TRUE(WriteFileBytes(ProjectsFolder() + "0003.jpg", "picture"));
        WriteHostileProject(stored);
        ASSERT_TRUE(WriteFileBytes(ProjectsFolder() + "Hostile/0004.jpg", "picture"));

        TProjectList list;
        list.LoadProjects();
        ASSERT_EQ(list.Count(), 2);
        // The list order is not fixed, so the hostile project's index is found by its title.
        const int hostile = GetString(list.ProjectAt(0)->Options(), Option::Title) == "Hostile" ? 0 : 1;
        list.DeleteProject(GetString(list.ProjectAt(hostile)->Options(), Option::UIN));

        EXPECT_FALSE(QFileInfo::exists(ProjectsFolder() + "Hostile"));
        EXPECT_TRUE(QFileInfo::exists(target + "0001.jpg"));
        EXPECT_TRUE(QFileInfo::exists(target + "Info/project.dat"));
        EXPECT_TRUE(QFileInfo::exists(outside + "0002.jpg"));
        EXPECT_TRUE(QFileInfo::exists(outside + "Info/keep.dat"));
        EXPECT_TRUE(QFileInfo::exists(ProjectsFolder() + "0003.jpg"));
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(GetString(list.ProjectAt(0)->Options(), Option::Title), "Target");
    }
}

// Deleting a project whose folder is a symbolic link removes the link but keeps the target folder
// and its files. Deleting a project whose Info folder is a link removes the project's folder but
// keeps the files in the folder that link led to.
TEST(ProjectList, DeletingALinkedFolderRemovesTheLinkNotWhatItLeadsTo)
{
    TTempHome home;
    // a project kept elsewhere and linked into the projects folder
    SaveProject("Elsewhere", "Nature");
    const QString elsewhere = home.Path() + "Elsewhere/";
    // The project is moved out of the projects folder and linked back under the name Linked, so
    // the list finds it only through the link.
    ASSERT_TRUE(QDir().rename(ProjectsFolder() + "Elsewhere", elsewhere));
    ASSERT_TRUE(WriteFileBytes(elsewhere + "0001.jpg", "picture"));
    // chopped(1) drops the trailing slash, so the link points at the folder path itself.
    ASSERT_TRUE(QFile::link(elsewhere.chopped(1), ProjectsFolder() + "Linked"));
    // a project whose Info folder is a link to a folder of other data
    SaveProject("InfoLink", "Nature");
    const QString info = ProjectsFolder() + "InfoLink/Info";
    const QString data = home.Path() + "Data/";
    // The Info folder is moved out and replaced by a link, so the project file now lives in Data.
    ASSERT_TRUE(QDir().rename(info, data.chopped(1)));
    ASSERT_TRUE(WriteFileBytes(data + "other.dat", "other"));
    ASSERT_TRUE(QFile::link(data.chopped(1), info));

    TProjectList list;
    list.LoadProjects();
    ASSERT_EQ(list.Count(), 2);
    for (const char* title : {"Elsewhere", "InfoLink"}) {
        for (int i = 0; i < list.Count(); ++i)
            if (GetString(list.ProjectAt(i)->Options(), Option::Title) == title) {
                list.DeleteProject(GetString(list.ProjectAt(i)->Options(), Option::UIN));
                break;
            }
    }
    EXPECT_EQ(list.Count(), 0);
    // isSymLink is checked here because exists would follow the link to its target, which still
    // exists.
    EXPECT_FALSE(QFileInfo(ProjectsFolder() + "Linked").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(ProjectsFolder() + "InfoLink"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "0001.jpg"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "Info/project.dat"));
    EXPECT_TRUE(QFileInfo::exists(data + "other.dat"));
    EXPECT_TRUE(QFileInfo::exists(data + "project.dat"));
}

// Unknown UINs delete nothing, including a real UIN with one character added, so a project must
// match on its whole UIN.
TEST(ProjectList, DeletingAnUnknownUINChangesNothing)
{
    TTempHome home;
    SaveProject("Kept", "Nature");
    TProjectList list;
    list.LoadProjects();
    list.DeleteProject("PRJ-NOT-THERE");
    list.DeleteProject(GetString(list.ProjectAt(0)->Options(), Option::UIN) + "x");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(QFileInfo::exists(ProjectsFolder() + "Kept/Info/project.dat"));
}

// GuessCategory walks the category lines in file order and returns the first one whose keywords
// occur in the page text or the address. Matching is case-sensitive, quoted keywords may hold
// spaces, and empty keywords and lines without '=' match nothing. A match on Miscellaneous does
// not stop the search, and when nothing else matches the result falls back to Miscellaneous.
TEST(CategoryGuess, FirstCategoryInFileOrderWithAMatchingKeyword)
{
    TLineStore file;
    for (const char* line : {"Nature=forest,lake", "Travels=lake,beach", "Miscellaneous=misc,\"odd one\"",
                                        "Motors=Ferrari,\"race car\",,cars", "NoKeywords", "Humor=funny"})
        file.Add(line);
    struct TCase {
        const char* page;
        const char* address;
        const char* expected;
    } cases[] = {
        {"<p>a lake</p>", "http://h/", "Nature"},
        {"<p>the beach</p>", "http://h/", "Travels"},
        {"<p>nothing here</p>", "http://h/", "Miscellaneous"},
        {"", "http://h/forest/", "Nature"},             // the address counts too
        {"ferrari", "http://h/", "Miscellaneous"},      // case-sensitive: the page is lower case
        {"", "http://h/Ferrari.html", "Motors"},        // capitals can match the address
        {"a race car", "http://h/", "Motors"},          // a quoted keyword holds its space
        {"race", "http://h/", "Miscellaneous"},
        {"misc and funny", "http://h/", "Humor"},       // a Miscellaneous match goes on searching
        {"odd one", "http://h/", "Miscellaneous"},
        {"NoKeywords", "http://h/", "Miscellaneous"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.page + std::string(" | ") + c.address);
        EXPECT_EQ(GuessCategory(file, c.page, c.address), c.expected);
    }
}

} // namespace

// The project manager window on the offscreen platform: real project folders in
// a temporary home, real thumbnails, the wizard with its real browser engine
// against the local test server, and repository downloads from it.
#include "pictures/interface_pictures.h"
#include "project/project.h"
#include "project/project_list.h"
#include "description/description.h"
#include "settings/app_settings.h"
#include "base/busy_progress.h"
#include "base/options_list.h"
#include "ui/dialogs/project_manager.h"
#include "ui/dialogs/project_wizard.h"
#include "ui/widgets/header_bar.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/tool_image32.h"

#include "support/http_test_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

namespace {

// The longest wait, in milliseconds, for the wizard to signal ProcessingDone. The real browser
// engine loads a page from the local server within it: 30000 ms is 30 s.
constexpr int kWaitMs = 30000;

// Encodes a 160x120 picture of one colour as JPEG at quality 90. That is the icon size of the
// projects view, so a thumbnail made from it fills a row's icon. JPEG is lossy, so the colour read
// back is only near the one given, which is why checks go through Near.
QByteArray SolidJpeg(QColor colour)
{
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    // The buffer writes into bytes. It must be open for writing before save, or nothing is written
    // and an empty array comes back.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// True when each of red, green and blue is within tolerance of the colour; alpha is not looked at.
// Example: pixel (36,150,55) against (30,140,60) with 14 differs by 6, 10 and 5, so it is near.
bool Near(QRgb pixel, QColor colour, int tolerance = 14)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
           && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// Where ShowError and AskYesNo go: recorded, with the answer the test chooses.
class TMessages final : public TMessageSink {
public:
    // Construction makes this the message sink, so ShowError and AskYesNo land in the lists below.
    // Destruction sets no sink again, so an instance never stays registered after it is gone.
    TMessages() { SetMessageSink(this); }
    ~TMessages() override { SetMessageSink(nullptr); }
    QStringList errors;
    QStringList questions;
    // Returned to every question. It is false unless a test sets it, so an unprepared question
    // gets No.
    bool answer = false;
    void Error(const QString& text) override { errors.append(text); }
    bool YesNo(const QString& text) override
    {
        questions.append(text);
        return answer;
    }
};

// Counts the readings of the project list (its busy progress is shown once each).
class TLoadCounter final : public TBusyProgress {
public:
    // Becomes the application's busy progress while it lives. OnShow counts only shows captioned
    // "Loading projects", so other busy work never adds to loads.
    TLoadCounter() { SetAppBusy(this); }
    ~TLoadCounter() override { SetAppBusy(nullptr); }
    int loads = 0;

protected:
    void OnShow() override
    {
        if (Caption() == QLatin1String("Loading projects"))
            ++loads;
    }
};

// What a test needs to find a saved project again: its UIN and the folder name it has on disk.
struct TSaved {
    std::string uin;
    std::string folder;
};

// Builds a project with a title, UIN, category and one-colour thumbnail, then saves it in the
// temporary home. A failed save marks the test failed but still returns. The folder is read from
// the project after the save.
TSaved SaveProject(const std::string& title, const std::string& category, QColor colour, const std::string& uin)
{
    TProject project;
    SetString(project.Options(), Option::Title, title);
    SetString(project.Options(), Option::UIN, uin);
    SetString(project.Options(), Option::Category, category);  // "" removes the default "Other"
    project.ThumbnailStream() = SolidJpeg(colour);
    EXPECT_TRUE(project.Save());
    return {uin, project.GetDiskName()};
}

// The manager is made by its member initializer before SetUp runs. It therefore reads the
// categories before these projects exist, and sees projects only when ReloadProjects runs, through
// Open or Execute.
class ProjectManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two projects in Nature, one in Travels and one without a category, each with a distinct
        // UIN and colour. Four projects on disk is the count most tests expect.
        nature1 = SaveProject("Forest walks", "Nature", QColor(30, 140, 60), "PRJ-0A01");
        travels = SaveProject("Old towns", "Travels", QColor(200, 120, 40), "PRJ-0A02");
        nature2 = SaveProject("Garden birds", "Nature", QColor(40, 80, 200), "PRJ-0A03");
        plain = SaveProject("No category", "", QColor(120, 120, 120), "PRJ-0A04");
    }

    // Finds a named child anywhere below the manager. A missing name is reported with the name,
    // and nullptr is returned.
    template <class T>
    T* Child(const char* name)
    {
        T* child = manager->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QTreeWidget* Categories() { return Child<QTreeWidget>("lvCategories"); }
    QListView* Projects() { return Child<QListView>("lvProjects"); }
    QAction* Action(const char* name) { return Child<QAction>(name); }
    QToolButton* Button(const char* name) { return Child<QToolButton>(name); }

    // The display texts of column 0, in row order. This is what the view shows, not what the
    // project list holds.
    QStringList ShownTitles()
    {
        QStringList titles;
        QAbstractItemModel* model = Projects()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            titles.append(model->index(row, 0).data().toString());
        return titles;
    }
    // -1 when no shown row has the title. indexOf returns qsizetype, hence the cast.
    int RowOf(const QString& title) { return static_cast<int>(ShownTitles().indexOf(title)); }
    // The thumbnail a row shows once it has come in from the background pool.
    QImage ThumbOf(const QString& title)
    {
        const QModelIndex index = Projects()->model()->index(RowOf(title), 0);
        QVariant picture;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            picture = index.data(Qt::DecorationRole);
            return !picture.value<QImage>().hasAlphaChannel();
        })) << title.toStdString();
        return picture.value<QImage>();
    }
    // The centre of a row's rectangle, in viewport coordinates, which is what mouse clicks on the
    // viewport expect.
    QPoint RowCentre(int row) { return Projects()->visualRect(Projects()->model()->index(row, 0)).center(); }

    // Clicks the category's row as a user would, so the manager's own selection handling runs. The
    // name must match exactly and be found once. A failed ASSERT returns only from this helper.
    void SelectCategory(const QString& name)
    {
        const QList<QTreeWidgetItem*> rows = Categories()->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(rows.size(), 1) << name.toStdString();
        const QRect place = Categories()->visualItemRect(rows.first());
        ASSERT_TRUE(place.isValid());
        QTest::mouseClick(Categories()->viewport(), Qt::LeftButton, {}, place.center());
    }
    void ClickProject(const QString& title)
    {
        const int row = RowOf(title);
        ASSERT_GE(row, 0) << title.toStdString();
        QTest::mouseClick(Projects()->viewport(), Qt::LeftButton, {}, RowCentre(row));
    }
    // A point 5 px in from the viewport's lower right corner. The view lays its few icons out from
    // the top left, and the assert checks that no row lies there before clicking.
    void ClickEmptySpace()
    {
        const QPoint corner(Projects()->viewport()->width() - 5, Projects()->viewport()->height() - 5);
        ASSERT_FALSE(Projects()->indexAt(corner).isValid());
        QTest::mouseClick(Projects()->viewport(), Qt::LeftButton, {}, corner);
    }
    // Opens the window as Execute does, without its modal loop.
    void Open()
    {
        manager->ReloadProjects();
        manager->resize(1000, 700);
        manager->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(manager.get()));
    }
    // Runs Execute with the test's steps inside its modal loop.
    bool Execute(const std::function<void()>& steps)
    {
        bool ran = false;
        QTimer::singleShot(0, manager.get(), [&] {
            EXPECT_EQ(QApplication::activeModalWidget(), manager.get());
            steps();
            ran = true;
            if (manager->isVisible())
                manager->reject();
        });
        const bool result = manager->Execute();
        EXPECT_TRUE(ran);
        return result;
    }
    // The status text shown while no project is selected: a leading space, then the number of
    // projects the list holds now.
    QString CountText() const { return QStringLiteral(" %1 projects found on local disks").arg(manager->ProjectList().Count()); }

    // Declared first, so the temporary home is built before the other members and torn down after
    // them.
    TTempHome home;
    TMessages messages;
    TSaved nature1, travels, nature2, plain;
    // Built with the fixture; the test's steps drive it either through Open or through Execute.
    std::unique_ptr<TfrmProjMan> manager = std::make_unique<TfrmProjMan>();
};

TEST_F(ProjectManager, TheWindowAsDesigned)
{
    EXPECT_EQ(manager->windowTitle(), "Project Manager");
    // the categories of catnames.dat, in file order, read once
    QStringList categories;
    for (int i = 0; i < Categories()->topLevelItemCount(); ++i)
        categories.append(Categories()->topLevelItem(i)->text(0));
    // Catnames.dat holds eleven names, and the list keeps them in the file's order rather than
    // sorting them.
    EXPECT_EQ(categories, QStringList({"Clipart", "Erotic", "Fine Arts", "Humor", "Memorabilia", "Miscellaneous", "Motors",
                                       "Nature", "Other", "Photo Art", "Travels"}));
    EXPECT_EQ(Categories()->headerItem()->text(0), "Category name");
    EXPECT_TRUE(Categories()->isHeaderHidden());
    EXPECT_EQ(Categories()->editTriggers(), QAbstractItemView::NoEditTriggers);

    // the four buttons, left to right, with their captions, hints, images and states
    struct TButton {
        const char* button;
        const char* action;
        const char* caption;
        const char* hint;
        int image;
        bool enabled;
    } const buttons[] = {
        {"ToolButton2", "actOpen", "Open", "Open project", 0, false},
        {"btNewProject", "actNew", "New", "Create new project", 1, true},
        {"ToolButton1", "actRepository", "Repository", "Download projects from the Repository", 2, true},
        {"btDelete", "actDelete", "Delete", "Delete project", 3, false},
    };
    auto* toolBar = Child<QToolBar>("ToolBar");
    // Four button actions at indexes 0 to 3, then a separator at index 4.
    ASSERT_EQ(toolBar->actions().size(), 5);
    EXPECT_TRUE(toolBar->actions().at(4)->isSeparator());
    EXPECT_EQ(toolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(toolBar->iconSize(), QSize(24, 24));
    for (int i = 0; i < 4; ++i) {
        const TButton& b = buttons[i];
        SCOPED_TRACE(b.button);
        QAction* action = Action(b.action);
        EXPECT_EQ(toolBar->actions().at(i), action);
        EXPECT_EQ(toolBar->widgetForAction(action), Button(b.button));
        EXPECT_EQ(action->text(), b.caption);
        EXPECT_EQ(action->toolTip(), b.hint);
        EXPECT_EQ(action->isEnabled(), b.enabled);
        EXPECT_EQ(action->property("ImageIndex").toInt(), b.image);
        EXPECT_FALSE(action->icon().isNull());
        // The buttons may grow past these constants but never be smaller.
        EXPECT_GE(Button(b.button)->minimumWidth(), TfrmProjMan::ToolButtonWidth);
        EXPECT_GE(Button(b.button)->minimumHeight(), TfrmProjMan::ToolButtonHeight);
    }
    // the images are the strip's cells
    auto* images = Child<TToolImage32>("tiProjman");
    QImage strip;
    ASSERT_TRUE(LoadPNGToBitmap32(ImagesFolder() + "toolbar_projman.png", strip));
    ASSERT_EQ(strip.size(), QSize(96, 24));
    EXPECT_EQ(images->Bitmap(), strip);
    EXPECT_EQ(images->ImageCount(), 4);
    for (int i = 0; i < 4; ++i) {
        const QImage icon = Action(buttons[i].action)->icon().pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(icon.size(), QSize(24, 24));
        // A pixel counts as differing when its alpha differs at all, or when it is at least half
        // opaque and a colour channel is off by more than 3.
        int differing = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                const QRgb a = icon.pixel(x, y);
                const QRgb b = strip.pixel(i * 24 + x, y);
                // premultiplied on the way: colours of faint pixels round
                differing += qAlpha(a) != qAlpha(b) || (qAlpha(b) >= 128 && !Near(a, QColor(b), 3));
            }
        EXPECT_EQ(differing, 0) << buttons[i].button;
    }

    // the header bars and the texts of an empty category, in their faces
    auto* header1 = Child<THeaderBar>("acHeader1");
    auto* header2 = Child<THeaderBar>("acHeader2");
    EXPECT_EQ(header1->Caption(), "Categories");
    EXPECT_EQ(header2->Caption(), "Projects");
    // Both bars are 30 px high and bold, at 18 px. QFontInfo reports the family actually matched,
    // so a missing Comic Neue fails here.
    for (THeaderBar* header : {header1, header2}) {
        EXPECT_EQ(header->height(), 30);
        EXPECT_EQ(header->font().pixelSize(), 18);
        EXPECT_TRUE(header->font().bold());
        EXPECT_EQ(QFontInfo(header->font()).family(), "Comic Neue");
    }
    EXPECT_EQ(Categories()->font().pixelSize(), 17);
    EXPECT_EQ(Projects()->font().pixelSize(), 13);
    EXPECT_EQ(QFontInfo(Projects()->font()).family(), "Comic Neue");
    auto* text1 = Child<QLabel>("StaticText1");
    auto* text2 = Child<QLabel>("StaticText2");
    EXPECT_EQ(text1->text(), "No projects found\nin this category.");
    EXPECT_EQ(text2->text(), "Create a new project using the \"New\" button\nor browse the shared projects repository \n"
                             "using the \"Repository\" button.");
    // Line heights are bounded on both sides: text1's is 41 to 47 px and text2's is 23 to 27 px.
    EXPECT_LE(QFontMetrics(text1->font()).height(), 47);
    EXPECT_GT(QFontMetrics(text1->font()).height(), 40);
    EXPECT_LE(QFontMetrics(text2->font()).height(), 27);
    EXPECT_GT(QFontMetrics(text2->font()).height(), 22);
    EXPECT_EQ(text1->palette().color(QPalette::WindowText), QColor(0, 0, 64));
    // every line of the texts has room
    for (QLabel* text : {text1, text2})
        EXPECT_TRUE(text->contentsRect().contains(QRect(QPoint(0, 0), QFontMetrics(text->font()).size(0, text->text()))))
            << text->objectName().toStdString();

    // The panel width and icon size are checked only after Open, once the window has been laid out
    // and shown.
    Open();
    EXPECT_EQ(Child<QWidget>("panLeft")->width(), TfrmProjMan::LeftPanelWidth);
    EXPECT_EQ(Projects()->iconSize(), QSize(160, 120));
    EXPECT_EQ(Projects()->viewMode(), QListView::IconMode);
}

TEST_F(ProjectManager, TheHeaderBarIsACaptionOnABand)
{
    // A font of its own, so the check does not depend on the manager's fonts.
    THeaderBar bar(QStringLiteral("Categories"));
    bar.setFont(QFont(QStringLiteral("DejaVu Sans"), 12, QFont::Bold));
    bar.resize(185, 30);
    // Renders the bar at the 185x30 size just given.
    const QImage image = bar.grab().toImage();
    EXPECT_EQ(image.height(), 30);
    // the band runs from dark blue at the left to a lighter blue at the right
    EXPECT_TRUE(Near(image.pixel(1, 15), THeaderBar::BandStart, 8));
    EXPECT_TRUE(Near(image.pixel(183, 15), THeaderBar::BandEnd, 8));
    // the caption is white, indented, in the band's middle rows
    int white = 0;
    // Starts at the full width, so the first white pixel found lowers it.
    int left = image.width();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qRed(image.pixel(x, y)) > 230 && qBlue(image.pixel(x, y)) > 230) {
                ++white;
                left = std::min(left, x);
                EXPECT_GT(y, 3);
                EXPECT_LT(y, 27);
            }
    EXPECT_GT(white, 40);
    EXPECT_GE(left, THeaderBar::Indent);
    EXPECT_LE(left, THeaderBar::Indent + 3);
    EXPECT_EQ(bar.sizeHint().height(), 30);
}

TEST_F(ProjectManager, ACategoriesListThatCannotBeReadIsReported)
{
    // The categories are read when a window is constructed, so the error appears before it is
    // shown.
    ASSERT_TRUE(QFile::remove(DataFolder() + "catnames.dat"));
    TfrmProjMan missing;
    EXPECT_EQ(messages.errors, QStringList({"Cannot load the categories list"}));
    EXPECT_EQ(missing.findChild<QTreeWidget*>("lvCategories")->topLevelItemCount(), 0);

    // a folder in its place cannot be read either
    messages.errors.clear();
    // Mkpath makes a directory with the file's name, so the same read fails a second way.
    ASSERT_TRUE(QDir().mkpath(DataFolder() + "catnames.dat"));
    TfrmProjMan folder;
    EXPECT_EQ(messages.errors, QStringList({"Cannot load the categories list"}));
    // only projects without a category can be shown
    folder.ReloadProjects();
    // The one row is the project saved with an empty category in SetUp.
    EXPECT_EQ(folder.findChild<QListView*>("lvProjects")->model()->rowCount(), 1);
}

TEST_F(ProjectManager, TheFirstOpeningShowsTheProjectsWithoutACategoryAndTheCount)
{
    // Escape closes the window, so the helper's reject is skipped and Execute reports false.
    const bool result = Execute([&] {
        EXPECT_TRUE(manager->windowState() & Qt::WindowMaximized);
        // Before any click no category is selected: SelectedCategory is "", and only the
        // uncategorised project shows.
        EXPECT_EQ(manager->SelectedCategory(), "");
        EXPECT_EQ(ShownTitles(), QStringList({"No category"}));
        EXPECT_EQ(manager->StatusText(), " 4 projects found on local disks");
        EXPECT_EQ(manager->SelectedProject(), nullptr);
        EXPECT_FALSE(Action("actOpen")->isEnabled());
        EXPECT_FALSE(Action("actDelete")->isEnabled());
        QTest::keyClick(manager.get(), Qt::Key_Escape);
    });
    EXPECT_FALSE(result);
    EXPECT_FALSE(manager->ProjectChosen());
}

TEST_F(ProjectManager, ACategoryShowsItsProjectsWithTheirThumbnailsAndTitles)
{
    Open();
    SelectCategory("Nature");
    EXPECT_EQ(manager->SelectedCategory(), "Nature");
    EXPECT_TRUE(Projects()->isVisible());
    // Two rows in an unchecked order, hence contains rather than a fixed list.
    ASSERT_EQ(ShownTitles().size(), 2);
    EXPECT_TRUE(ShownTitles().contains("Forest walks"));
    EXPECT_TRUE(ShownTitles().contains("Garden birds"));
    // each row its own thumbnail, as saved
    const QImage forest = ThumbOf("Forest walks");
    const QImage birds = ThumbOf("Garden birds");
    ASSERT_EQ(forest.size(), QSize(160, 120));
    // (80,60) is the centre of the 160x120 thumbnail.
    EXPECT_TRUE(Near(forest.pixel(80, 60), QColor(30, 140, 60)));
    EXPECT_TRUE(Near(birds.pixel(80, 60), QColor(40, 80, 200)));
    // and drawn in the view
    const QRect birdsIcon = Projects()->visualRect(Projects()->model()->index(RowOf("Garden birds"), 0));
    const QImage shown = Projects()->viewport()->grab().toImage();
    EXPECT_TRUE(Near(shown.pixel(birdsIcon.center().x(), birdsIcon.top() + 40), QColor(40, 80, 200), 24));
    // the count stays until a project is clicked
    EXPECT_EQ(manager->StatusText(), " 4 projects found on local disks");

    // letter case counts: "nature" is not "Nature"
    SaveProject("Lower case", "nature", Qt::white, "PRJ-0A05");
    manager->ReloadProjects();
    // Still two rows, but the count reads 5: it counts every project read, whatever its category.
    EXPECT_EQ(ShownTitles().size(), 2);
    EXPECT_EQ(manager->StatusText(), " 5 projects found on local disks");
}

TEST_F(ProjectManager, ACategoryWithoutProjectsShowsTheTwoTexts)
{
    Open();
    auto* text1 = Child<QLabel>("StaticText1");
    auto* text2 = Child<QLabel>("StaticText2");
    // Humor has no project from SetUp.
    SelectCategory("Humor");
    EXPECT_EQ(manager->SelectedCategory(), "Humor");
    EXPECT_FALSE(Projects()->isVisible());
    EXPECT_TRUE(text1->isVisible());
    EXPECT_TRUE(text2->isVisible());
    // the texts are what the user sees where the projects were
    const QImage pane = Child<QWidget>("panRight")->grab().toImage();
    int dark = 0;
    for (int y = 40; y < 40 + 100; ++y)
        for (int x = 16; x < 300; ++x)
            dark += qBlue(pane.pixel(x, y)) < 120;
    EXPECT_GT(dark, 200);

    // Choosing a category with projects brings the view back over the texts.
    SelectCategory("Travels");
    EXPECT_TRUE(Projects()->isVisible());
    EXPECT_EQ(ShownTitles(), QStringList({"Old towns"}));
}

// Beyond the Part: a reload keeps the view as it was, except that the texts of an
// empty category never cover projects that have come since.
TEST_F(ProjectManager, TheEmptyCategoryTextsNeverCoverProjectsMadeSince)
{
    // The first run ends with Humor selected and the view hidden; the helper then rejects the
    // window.
    Execute([&] {
        SelectCategory("Humor");
        EXPECT_FALSE(Projects()->isVisible());
    });
    // the main window's New saves a project of that category meanwhile
    SaveProject("Cartoons", "Humor", Qt::magenta, "PRJ-0A08");
    // The second run shows Cartoons, so each Execute reads the list again and keeps the selected
    // category.
    Execute([&] {
        EXPECT_EQ(manager->SelectedCategory(), "Humor");
        EXPECT_TRUE(Projects()->isVisible());  // over the two texts
        EXPECT_EQ(ShownTitles(), QStringList({"Cartoons"}));
    });
    // a reload that finds no rows does not hide the view
    ASSERT_TRUE(QDir(ProjectsFolder() + "Cartoons").removeRecursively());
    Execute([&] {
        EXPECT_TRUE(Projects()->isVisible());
        EXPECT_TRUE(ShownTitles().isEmpty());
    });
}

TEST_F(ProjectManager, ClickingAProjectShowsItsTitleAndEnablesOpenAndDelete)
{
    Open();
    SelectCategory("Nature");
    ClickProject("Garden birds");
    // A selected title is shown after two spaces; the count has one.
    EXPECT_EQ(manager->StatusText(), "  Garden birds");
    EXPECT_TRUE(Action("actOpen")->isEnabled());
    EXPECT_TRUE(Action("actDelete")->isEnabled());
    EXPECT_TRUE(Button("ToolButton2")->isEnabled());
    ASSERT_NE(manager->SelectedProject(), nullptr);
    EXPECT_EQ(GetString(manager->SelectedProject()->Options(), Option::UIN), nature2.uin);
    // ItemUIN reads the UIN by row, matching the one in the selected project's options.
    EXPECT_EQ(manager->ItemUIN(RowOf("Garden birds")), QString::fromStdString(nature2.uin));

    ClickProject("Forest walks");
    EXPECT_EQ(manager->StatusText(), "  Forest walks");
    EXPECT_EQ(GetString(manager->SelectedProject()->Options(), Option::UIN), nature1.uin);

    // empty space: the count again, Open and Delete disabled
    ClickEmptySpace();
    EXPECT_EQ(manager->StatusText(), CountText());
    EXPECT_FALSE(Action("actOpen")->isEnabled());
    EXPECT_FALSE(Action("actDelete")->isEnabled());
    EXPECT_EQ(manager->SelectedProject(), nullptr);

    // another category refills the view: nothing stays selected
    ClickProject("Garden birds");
    SelectCategory("Travels");
    EXPECT_FALSE(Action("actOpen")->isEnabled());
    EXPECT_EQ(manager->StatusText(), CountText());
    // Open without a selection does nothing
    manager->actOpenExecute();
    EXPECT_TRUE(manager->isVisible());
    EXPECT_FALSE(manager->ProjectChosen());
}

TEST_F(ProjectManager, LosingTheCategorySelectionMakesItNoneWithoutARefill)
{
    Open();
    SelectCategory("Nature");
    const QStringList shown = ShownTitles();
    // 3 px above the viewport's bottom edge, where the assert checks that no category row lies.
    const QPoint below(10, Categories()->viewport()->height() - 3);
    ASSERT_FALSE(Categories()->indexAt(below).isValid());
    QTest::mouseClick(Categories()->viewport(), Qt::LeftButton, {}, below);
    // After the selection is lost the value is "None", not the "" of a fresh window, and the view
    // keeps its rows until the next reload.
    EXPECT_EQ(manager->SelectedCategory(), "None");
    EXPECT_EQ(ShownTitles(), shown);
    // a reload now shows the projects of "None": there are none
    manager->ReloadProjects();
    EXPECT_TRUE(ShownTitles().isEmpty());
    EXPECT_TRUE(Projects()->isVisible());  // a reload does not hide the view
}

TEST_F(ProjectManager, DoubleClickingAProjectOpensIt)
{
    const bool result = Execute([&] {
        SelectCategory("Nature");
        const int row = RowOf("Garden birds");
        // The single click selects the row before the double click opens it.
        QTest::mouseClick(Projects()->viewport(), Qt::LeftButton, {}, RowCentre(row));
        QTest::mouseDClick(Projects()->viewport(), Qt::LeftButton, {}, RowCentre(row));
    });
    // Opening ends the modal loop with true, so the helper's reject is skipped.
    EXPECT_TRUE(result);
    EXPECT_TRUE(manager->ProjectChosen());
    // the caller's protocol: the selected project's folder, then a load from it
    TProject* chosen = manager->SelectedProject();
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->GetDiskName(), nature2.folder);
    TProject opened;
    EXPECT_TRUE(opened.Load(chosen->GetDiskName()));
    EXPECT_EQ(GetString(opened.Options(), Option::Title), "Garden birds");

    // the window keeps its category and selection; ProjectChosen starts false again
    const bool again = Execute([&] {
        EXPECT_FALSE(manager->ProjectChosen());
        EXPECT_EQ(manager->SelectedCategory(), "Nature");
        EXPECT_EQ(Categories()->currentItem()->text(0), "Nature");
        EXPECT_EQ(ShownTitles().size(), 2);
        // Enter on a project opens it as well
        ClickProject("Forest walks");
        QTest::keyClick(Projects(), Qt::Key_Return);
    });
    EXPECT_TRUE(again);
    EXPECT_EQ(GetString(manager->SelectedProject()->Options(), Option::UIN), nature1.uin);
    // the Open button does the same
    const bool byButton = Execute([&] {
        ClickProject("Garden birds");
        // ToolButton2 is the Open button.
        QTest::mouseClick(Button("ToolButton2"), Qt::LeftButton);
    });
    EXPECT_TRUE(byButton);
    EXPECT_EQ(GetString(manager->SelectedProject()->Options(), Option::UIN), nature2.uin);
}

// The arrow keys move the selection among the projects as the mouse does, and
// Enter opens the selected one.
TEST_F(ProjectManager, ArrowKeysSelectAndEnterOpens)
{
    QStringList selected;
    // The selected project's title, or an empty string when nothing is selected.
    auto title = [&] {
        TProject* project = manager->SelectedProject();
        return project ? QString::fromStdString(GetString(project->Options(), Option::Title)) : QString();
    };
    const bool opened = Execute([&] {
        SelectCategory("Nature");
        const QStringList shown = ShownTitles();
        ASSERT_EQ(shown.size(), 2);
        Projects()->setFocus();
        // With two rows, Right and Left step between them, and End and Home jump to the last and
        // first. The first Right, with nothing selected, lands on the first row.
        for (Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_End, Qt::Key_Home, Qt::Key_Right}) {
            QTest::keyClick(Projects(), key);
            selected << title();
        }
        EXPECT_EQ(selected, (QStringList{shown.at(0), shown.at(1), shown.at(0), shown.at(1), shown.at(0), shown.at(1)}));
        EXPECT_TRUE(Action("actOpen")->isEnabled());
        QTest::keyClick(Projects(), Qt::Key_Return);
    });
    EXPECT_TRUE(opened);
    EXPECT_TRUE(manager->ProjectChosen());
    // The project that Return opened is the last one the keys selected.
    EXPECT_EQ(title(), selected.last());
}

TEST_F(ProjectManager, DeleteNamesTheProjectAndNoKeepsEverythingAsItWas)
{
    // Installed before Open, so the reads made by Open and SelectCategory are counted before the
    // baseline is taken.
    TLoadCounter loads;
    Open();
    SelectCategory("Nature");
    // nothing selected: the error, nothing read
    const int before = loads.loads;
    // Called directly with nothing selected: an error instead of a question.
    manager->actDeleteExecute();
    EXPECT_EQ(messages.errors, QStringList({"Select a project first"}));
    EXPECT_TRUE(messages.questions.isEmpty());
    EXPECT_EQ(loads.loads, before);

    // No: nothing deleted, nothing read again, the project stays selected
    ClickProject("Forest walks");
    messages.answer = false;
    QTest::mouseClick(Button("btDelete"), Qt::LeftButton);
    EXPECT_EQ(messages.questions,
              QStringList({"Delete the project \"Forest walks\"?\r\nIts folder and every picture saved in it are "
                           "deleted from the disk."}));
    // Answering No reads nothing again and leaves the folder, the selection and the title as they
    // were.
    EXPECT_EQ(loads.loads, before);
    EXPECT_TRUE(QFileInfo::exists(ProjectsFolder() + QString::fromStdString(nature1.folder)));
    ASSERT_NE(manager->SelectedProject(), nullptr);
    EXPECT_EQ(GetString(manager->SelectedProject()->Options(), Option::Title), "Forest walks");
    EXPECT_TRUE(Action("actDelete")->isEnabled());
    EXPECT_EQ(manager->StatusText(), "  Forest walks");

    // the real box: Enter takes its default, No
    SetMessageSink(nullptr);
    QString asked;
    // Fires inside the box's loop, once the click has opened it. If the active modal widget is
    // still the manager, no box is up and nothing is pressed. Qt gives the box's text label the
    // name qt_msgbox_label.
    QTimer::singleShot(0, manager.get(), [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || box == manager.get())
            return;
        asked = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::mouseClick(Button("btDelete"), Qt::LeftButton);
    // The recording sink is restored for the rest of the test.
    SetMessageSink(&messages);
    EXPECT_TRUE(asked.startsWith("Delete the project \"Forest walks\"?")) << asked.toStdString();
    EXPECT_TRUE(QFileInfo::exists(ProjectsFolder() + QString::fromStdString(nature1.folder)));
    ASSERT_NE(manager->SelectedProject(), nullptr);
    EXPECT_EQ(GetString(manager->SelectedProject()->Options(), Option::Title), "Forest walks");

    // a project saved meanwhile shows once the list is read again (after Yes)
    SaveProject("Meadows", "Nature", Qt::yellow, "PRJ-0A06");
    // Yes: the project's folder goes, the view and the count follow
    ClickProject("Forest walks");
    // Yes deletes the folder, then reads the list again. The count is 4: four from SetUp, plus
    // Meadows, minus Forest walks.
    messages.answer = true;
    QTest::mouseClick(Button("btDelete"), Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(ProjectsFolder() + QString::fromStdString(nature1.folder)));
    EXPECT_EQ(manager->ProjectList().IndexOfUIN(nature1.uin), -1);
    EXPECT_EQ(ShownTitles(), QStringList({"Garden birds", "Meadows"}));
    EXPECT_EQ(manager->StatusText(), " 4 projects found on local disks");
    EXPECT_FALSE(Action("actOpen")->isEnabled());
    EXPECT_EQ(manager->SelectedProject(), nullptr);
    // The other projects' folders stay.
    EXPECT_TRUE(QFileInfo::exists(ProjectsFolder() + QString::fromStdString(travels.folder)));
}

TEST_F(ProjectManager, AProjectWithABrokenThumbnailShowsThePlaceholder)
{
    {
        TProject broken;
        SetString(broken.Options(), Option::Title, "Broken picture");
        SetString(broken.Options(), Option::UIN, "PRJ-0A07");
        SetString(broken.Options(), Option::Category, "Nature");
        // Thumbnail bytes that do not decode as a picture. The length is given, so the literal is
        // taken as 17 bytes.
        broken.ThumbnailStream() = QByteArray("\xFF\xD8\xFF not a picture", 17);
        ASSERT_TRUE(broken.Save());
    }
    Open();
    SelectCategory("Nature");
    ASSERT_EQ(ShownTitles().size(), 3);
    // The placeholder also waits for an image without alpha, and fills the 160x120 icon.
    const QImage placeholder = ThumbOf("Broken picture");
    EXPECT_EQ(placeholder.size(), QSize(160, 120));
    // The broken row does not keep the other rows from getting their thumbnails.
    const QImage forest = ThumbOf("Forest walks");
    EXPECT_TRUE(Near(forest.pixel(80, 60), QColor(30, 140, 60)));
}

TEST_F(ProjectManager, RepositoryWithoutABrowserOrWithCancelDoesNothing)
{
    Open();
    SelectCategory("Nature");
    ClickProject("Garden birds");
    // No repository browser has been set yet.
    EXPECT_FALSE(manager->HasRepositoryBrowser());
    EXPECT_TRUE(Action("actRepository")->isEnabled());
    TLoadCounter loads;
    // With no browser, the click shows no error, reads nothing and leaves the window and title as
    // they were.
    QTest::mouseClick(Button("ToolButton1"), Qt::LeftButton);
    EXPECT_TRUE(messages.errors.isEmpty());
    EXPECT_EQ(loads.loads, 0);
    EXPECT_TRUE(manager->isVisible());
    EXPECT_EQ(manager->StatusText(), "  Garden birds");

    int asked = 0;
    // A browser that returns false is a cancel. It is asked once, with the manager as parent, and
    // nothing is downloaded.
    manager->SetRepositoryBrowser([&](QWidget* parent, QString*) {
        EXPECT_EQ(parent, manager.get());
        ++asked;
        return false;
    });
    QTest::mouseClick(Button("ToolButton1"), Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(messages.errors.isEmpty());
    EXPECT_EQ(loads.loads, 0);
    EXPECT_TRUE(manager->isVisible());
    EXPECT_TRUE(Action("actRepository")->isEnabled());
}

TEST_F(ProjectManager, RepositoryDownloadsSavesSelectsAndOpensTheProject)
{
    THttpTestServer server;
    // The description the download reads: key=value lines separated by CR LF, URL-encoded values,
    // and IMAGE as hex text of a red JPEG.
    const QByteArray description = "UIN=PRJ-0BEEF\r\nTitle=Shared+harbours\r\nURL=http%3A%2F%2Fpics.example%2Fharbours%2F\r\n"
                                   "Category=Travels\r\nIMAGE="
                                   + QByteArray::fromStdString(HexText(SolidJpeg(QColor(200, 30, 30)))) + "\r\n";
    server.SetRoute("/plm/project.php?UIN=PRJ-0BEEF", THttpTestResponse::Content("text/plain", description));
    server.SetRoute("/plm/broken", THttpTestResponse::Status(404));
    // The browser lambda captures address by reference, so setting address below changes what the
    // next click downloads.
    QString address = server.Url("/plm/broken");
    manager->SetRepositoryBrowser([&](QWidget*, QString* chosen) {
        *chosen = address;
        return true;
    });

    // a failed download: the error with the address, nothing changes
    const bool failed = Execute([&] {
        SelectCategory("Nature");
        QTest::mouseClick(Button("ToolButton1"), Qt::LeftButton);
        EXPECT_EQ(messages.errors, QStringList({"Error downloading project\r\n" + server.Url("/plm/broken")}));
        EXPECT_TRUE(manager->isVisible());
        EXPECT_EQ(manager->SelectedCategory(), "Nature");
        EXPECT_EQ(manager->ProjectList().Count(), 4);
    });
    EXPECT_FALSE(failed);

    address = server.Url("/plm/project.php?UIN=PRJ-0BEEF");
    // A good download selects the project and closes the window with true.
    const bool fetched = Execute([&] { QTest::mouseClick(Button("ToolButton1"), Qt::LeftButton); });
    EXPECT_TRUE(fetched);
    // The selected category becomes the description's Travels.
    EXPECT_EQ(manager->SelectedCategory(), "Travels");
    TProject* chosen = manager->SelectedProject();
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(GetString(chosen->Options(), Option::UIN), "PRJ-0BEEF");
    EXPECT_EQ(GetString(chosen->Options(), Option::Title), "Shared harbours");
    // saved in a folder of its own, ready to crawl
    TProject opened;
    ASSERT_TRUE(opened.Load(chosen->GetDiskName()));
    EXPECT_EQ(opened.Documents()->Count(), 1);
    // the categories view keeps its selection
    EXPECT_EQ(Categories()->currentItem()->text(0), "Nature");

    // fetched again: a second copy in a new folder; the list keeps the copy listed first
    const bool again = Execute([&] { QTest::mouseClick(Button("ToolButton1"), Qt::LeftButton); });
    EXPECT_TRUE(again);
    int copies = 0;
    for (const QString& folder : QDir(ProjectsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        TProject copy;
        if (copy.LoadInfo(folder.toStdString()) && GetString(copy.Options(), Option::UIN) == "PRJ-0BEEF")
            ++copies;
    }
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(manager->ProjectList().Count(), 5);
    ASSERT_NE(manager->SelectedProject(), nullptr);
    // The selected project is the list's entry for that UIN.
    EXPECT_EQ(manager->SelectedProject(), manager->ProjectList().ProjectAt(manager->ProjectList().IndexOfUIN("PRJ-0BEEF")));
}

// New runs the program's wizard with its real browser engine on a page of the
// local test server; the new project is in the view at once.
TEST_F(ProjectManager, NewThroughTheWizardShowsTheProjectInPlace)
{
    // A category file for the wizard: the lake page is expected to land in Nature and the beach
    // page in Travels.
    ASSERT_TRUE(WriteFileBytes(DataFolder() + "categories.dat", "Nature=forest,lake\r\nTravels=beach\r\n"));
    THttpTestServer server;
    server.SetRoute("/lake/", THttpTestResponse::Html("<html><head><title>Lake shores</title></head>"
                                                       "<body style=\"margin:0;background:#3060c0\">A lake</body></html>"));
    TdlgProjWizard wizard(manager.get());
    wizard.SetTickInterval(100);
    // New uses this wizard, made with the manager as its parent.
    manager->SetProjectWizard(&wizard);
    EXPECT_EQ(manager->ProjectWizard(), &wizard);

    TLoadCounter loads;
    const bool result = Execute([&] {
        SelectCategory("Nature");
        ASSERT_EQ(ShownTitles().size(), 2);
        // Cancel in the wizard: the list is read again, nothing is added
        QTimer::singleShot(0, &wizard, [&] { wizard.findChild<QPushButton*>("btCancel")->click(); });
        const int before = loads.loads;
        QTest::mouseClick(Button("btNewProject"), Qt::LeftButton);
        // Even after a cancel in the wizard, the list is read once more; no row is added.
        EXPECT_EQ(loads.loads, before + 1);
        EXPECT_EQ(ShownTitles().size(), 2);

        // Types the page's address, has the wizard process it, and waits up to kWaitMs for
        // ProcessingDone. Then three Next clicks lead to Finish, with the category page checked on
        // the way.
        QTimer::singleShot(0, &wizard, [&] {
            EXPECT_EQ(QApplication::activeModalWidget(), &wizard);
            QTest::keyClicks(wizard.findChild<QLineEdit*>("edURL"), server.Url("/lake/"));
            QSignalSpy done(&wizard, &TdlgProjWizard::ProcessingDone);
            QTest::mouseClick(wizard.findChild<QPushButton*>("btProcessURL"), Qt::LeftButton);
            ASSERT_TRUE(done.wait(kWaitMs));
            auto* next = wizard.findChild<QPushButton*>("btNext");
            QTest::mouseClick(next, Qt::LeftButton);
            EXPECT_EQ(wizard.findChild<QComboBox*>("cmbCategory")->currentText(), "Nature");
            QTest::mouseClick(next, Qt::LeftButton);
            QTest::mouseClick(next, Qt::LeftButton);  // Finish
        });
        // The click returns only once the wizard has closed.
        QTest::mouseClick(Button("btNewProject"), Qt::LeftButton);
        // the window stays open and shows the new project among the others
        EXPECT_TRUE(manager->isVisible());
        EXPECT_EQ(ShownTitles().size(), 3);
        EXPECT_TRUE(ShownTitles().contains("Lake shores"));
        // selected, as a click selects it
        ASSERT_NE(manager->SelectedProject(), nullptr);
        EXPECT_EQ(GetString(manager->SelectedProject()->Options(), Option::Title), "Lake shores");
        EXPECT_EQ(manager->StatusText(), "  Lake shores");
        EXPECT_TRUE(Action("actOpen")->isEnabled());
        // its thumbnail is the page as the engine drew it
        const QImage thumb = ThumbOf("Lake shores");
        // A point inside the page's blue background, as the engine drew it; the tolerance is 30.
        EXPECT_TRUE(Near(thumb.pixel(120, 100), QColor(0x30, 0x60, 0xc0), 30));
        // saved with its starting address queued
        ClickProject("Lake shores");
        TProject* made = manager->SelectedProject();
        ASSERT_NE(made, nullptr);
        TProject opened;
        ASSERT_TRUE(opened.Load(made->GetDiskName()));
        ASSERT_EQ(opened.Documents()->Count(), 1);
        // The project's URL option is the address typed into the wizard.
        EXPECT_EQ(GetString(opened.Options(), Option::URL), server.Url("/lake/").toStdString());

        // made in another category than the one shown: the manager moves to it
        server.SetRoute("/beach/", THttpTestResponse::Html("<html><head><title>Beach days</title></head>"
                                                            "<body>a beach</body></html>"));
        QTimer::singleShot(0, &wizard, [&] {
            QTest::keyClicks(wizard.findChild<QLineEdit*>("edURL"), server.Url("/beach/"));
            QSignalSpy done(&wizard, &TdlgProjWizard::ProcessingDone);
            QTest::mouseClick(wizard.findChild<QPushButton*>("btProcessURL"), Qt::LeftButton);
            ASSERT_TRUE(done.wait(kWaitMs));
            auto* next = wizard.findChild<QPushButton*>("btNext");
            QTest::mouseClick(next, Qt::LeftButton);
            EXPECT_EQ(wizard.findChild<QComboBox*>("cmbCategory")->currentText(), "Travels");
            QTest::mouseClick(next, Qt::LeftButton);
            QTest::mouseClick(next, Qt::LeftButton);  // Finish
        });
        QTest::mouseClick(Button("btNewProject"), Qt::LeftButton);
        // Both the selected category and the categories view move to Travels, the highlighted row
        // included.
        EXPECT_EQ(manager->SelectedCategory(), "Travels");
        auto* categories = manager->findChild<QTreeWidget*>("lvCategories");
        ASSERT_NE(categories->currentItem(), nullptr);
        EXPECT_EQ(categories->currentItem()->text(0), "Travels");
        EXPECT_TRUE(categories->currentItem()->isSelected());
        EXPECT_TRUE(ShownTitles().contains("Beach days"));
        // Lake shores is in Nature, so the Travels view does not show it.
        EXPECT_FALSE(ShownTitles().contains("Lake shores"));
        ASSERT_NE(manager->SelectedProject(), nullptr);
        EXPECT_EQ(GetString(manager->SelectedProject()->Options(), Option::Title), "Beach days");
    });
    // The steps leave the window open, so the helper's reject makes Execute return false.
    EXPECT_FALSE(result);
}

} // namespace

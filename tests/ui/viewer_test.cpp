/*
 * Tests TfrmViewer, the full-screen picture viewer, against a TPictureProject of file records with
 * statuses, set up inside a TTempHome. The Viewer fixture binds a viewer to the project and
 * installs TRecordedBoxes as the message sink, so error boxes are collected instead of shown and
 * questions are answered no. Pictures are decoded on a worker, so Show and Settle pump the event
 * loop until PictureLoading turns false, and WaitFor polls any condition against a deadline. The
 * tests cover how the window is built, how a picture is fitted and framed, stepping over succeeded
 * records only, missing and undecodable files, the information panel's text and meter bars, slide
 * shows, minimising and closing, modal windows opened above the viewer, and BuildViewerInfo's
 * lines.
 */
#include "ui/viewer/viewer_window.h"

#include "pictures/bitmap32.h"
#include "pictures/interface_pictures.h"
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "ui/viewer/slide_show.h"
#include "ui/viewer/slide_show_dialog.h"
#include "ui/viewer/viewer_info.h"
#include "ui/widgets/layered_view.h"
#include "ui/widgets/message_boxes.h"

#include "support/picture_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QWindow>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// Registers itself as the message sink while it lives and unregisters when destroyed, collecting
// error texts and noting whether an override cursor was active while any box was up.
class TRecordedBoxes final : public TMessageSink {
public:
    TRecordedBoxes() { SetMessageSink(this); }
    ~TRecordedBoxes() override { SetMessageSink(nullptr); }
    void Error(const QString& text) override
    {
        errors << text;
        // The OR keeps the flag set once seen, whatever later errors find.
        waitCursorShown = waitCursorShown || QApplication::overrideCursor() != nullptr;
    }
    // Every yes/no question is answered no.
    bool YesNo(const QString&) override { return false; }
    QStringList errors;
    bool waitCursorShown = false;  // while the box was up
};

class Viewer : public ::testing::Test {
protected:
    // The viewer is handed the project it steps through; the explicit reset destroys it before the
    // project, sink and home it refers to.
    Viewer() : m_viewer(std::make_unique<TfrmViewer>()) { m_viewer->SetProject(&m_pictures.Project()); }
    ~Viewer() override { m_viewer.reset(); }

    QToolButton* Button(const char* name) { return m_viewer->findChild<QToolButton*>(name); }
    // Grabbing renders the display widget; converting to RGB32 makes every pixel opaque, so screen
    // pixels compare as plain colours.
    QImage Screen() { return m_viewer->Display()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QSize Box() { return m_viewer->Display()->size(); }
    // the colour of the top left quadrant of the picture on screen
    QRgb ShownColour()
    {
        // A point a quarter of the way in from the top left corner of the picture's pixel
        // rectangle lies inside its top left quadrant, whose colour is the one the picture was
        // added with.
        const QRect r = m_viewer->PictureLayer()->PixelRect();
        return Screen().pixel(r.left() + r.width() / 4, r.top() + r.height() / 4);
    }
    // the picture is decoded on a worker: each showing waits for it to come in
    void Show(const TFileRecord& record)
    {
        m_viewer->ShowPicture(&record);
        Settle();
    }
    // An ASSERT inside a helper returns from the helper only; the failure is still recorded
    // against the test.
    void Settle() { ASSERT_TRUE(WaitFor([&] { return !m_viewer->PictureLoading(); })); }
    bool WaitFor(const std::function<bool()>& done, int ms = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        // Each pass handles events for up to 10 ms, letting the worker's results reach the GUI
        // thread; done is asked once more after the deadline so the result reflects the final
        // state.
        while (!done() && timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    TTempHome m_home;
    TPictureProject m_pictures;
    TRecordedBoxes m_boxes;
    std::unique_ptr<TfrmViewer> m_viewer;
};

TEST_F(Viewer, IsAFramelessTopmostFullScreenWindowBuiltHidden)
{
    EXPECT_FALSE(m_viewer->isVisible());
    EXPECT_EQ(m_viewer->windowTitle(), "Fotoloom Viewer");
    EXPECT_TRUE(m_viewer->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(m_viewer->windowFlags() & Qt::WindowStaysOnTopHint);
    // The display fills the whole primary screen.
    EXPECT_EQ(Box(), QGuiApplication::primaryScreen()->size());
    // the controls at the top right, the six buttons with their hints and states
    QWidget* controls = m_viewer->findChild<QWidget*>("panControls");
    ASSERT_NE(controls, nullptr);
    EXPECT_EQ(controls->size(), QSize(166, 34));
    // The 166-pixel control panel sits against the right edge, one pixel in.
    EXPECT_EQ(controls->x(), m_viewer->width() - 166 - 1);
    // Before any picture is shown Previous and Next are disabled; only the info and slide show
    // buttons are checkable.
    const struct {
        const char* name;
        const char* hint;
        bool check;
        bool enabled;
    } buttons[] = {{"btShowInfo", "Show/Hide Info Panel", true, true}, {"btPrev", "Previous", false, false},
                   {"btNext", "Next", false, false},   {"btSlideShow", "Start/Stop SlideShow", true, true},
                   {"btMinimize", "Minimize", false, true}, {"btClose", "Close Viewer", false, true}};
    for (const auto& b : buttons) {
        QToolButton* button = Button(b.name);
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->toolTip(), b.hint);
        EXPECT_EQ(button->isCheckable(), b.check) << b.name;
        EXPECT_EQ(button->isEnabled(), b.enabled) << b.name;
        EXPECT_FALSE(button->isChecked());
        EXPECT_FALSE(button->icon().isNull()) << b.name;
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
    }
    auto* bar = m_viewer->findChild<QProgressBar*>("ProgressBar1");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->size(), QSize(166, 8));
    // The second progress bar exists but stays hidden within the viewer.
    EXPECT_FALSE(m_viewer->findChild<QProgressBar*>("pbNextPic")->isVisibleTo(m_viewer.get()));
    // layers in order, the panel hidden at the lower left corner, 5 pixels in
    EXPECT_EQ(m_viewer->Display()->LayerCount(), 3);
    EXPECT_EQ(m_viewer->Display()->Layer(0), m_viewer->PictureLayer());
    EXPECT_EQ(m_viewer->Display()->Layer(2), m_viewer->InfoLayer());
    EXPECT_FALSE(m_viewer->InfoLayer()->Visible());
    const QSize panel = m_viewer->InfoTemplate().size();
    ASSERT_FALSE(panel.isEmpty());
    const TFloatRect at = m_viewer->InfoLayer()->Location();
    // Right and Bottom are inclusive, so a 300-pixel-wide panel at Left 5 ends at Right 304, and
    // the panel sits 5 pixels above the bottom edge.
    EXPECT_EQ(at.Left, 5);
    EXPECT_EQ(at.Top, Box().height() - panel.height() - 5);
    EXPECT_EQ(at.Right, panel.width() + 5 - 1);
    EXPECT_EQ(at.Bottom, at.Top + panel.height() - 1);
    // The frame is blended over the picture and stretched without smoothing; the picture itself is
    // drawn opaque.
    EXPECT_EQ(m_viewer->FrameLayer()->DrawMode(), TDrawMode::dmBlend);
    EXPECT_EQ(m_viewer->FrameLayer()->StretchFilter(), TStretchFilter::sfNearest);
    EXPECT_EQ(m_viewer->PictureLayer()->DrawMode(), TDrawMode::dmOpaque);
}

TEST_F(Viewer, ShowPictureOpensTheViewerWithThePictureFittedAndFramed)
{
    // Each Add puts a record with that status into the project, backed by a picture of the given
    // size and colour.
    const TFileRecord first = m_pictures.Add(flsSucceed, QSize(400, 300), QColor(200, 40, 40));
    m_pictures.Add(flsSucceed, QSize(300, 400), QColor(40, 200, 40));
    QSignalSpy changed(m_viewer.get(), &TfrmViewer::PictureChanged);
    Show(first);
    EXPECT_TRUE(m_viewer->isVisible());
    EXPECT_TRUE(m_viewer->isFullScreen());
    EXPECT_EQ(m_viewer->CurrentRecord().FileID, first.FileID);
    EXPECT_FALSE(Button("btPrev")->isEnabled());  // the first succeeded picture
    EXPECT_TRUE(Button("btNext")->isEnabled());
    // Opening emits PictureChanged once, carrying the shown record.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<TFileRecord>().FileID, first.FileID);

    // The picture layer must take exactly the rectangle LayoutPicture computes for this size on
    // this display.
    const TPictureLayout layout = LayoutPicture(QSize(400, 300), Box());
    EXPECT_EQ(m_viewer->PictureLayer()->Location(), layout.rect);
    // the frame lies around the picture, grown by the template's border
    const int border = FrameBorder(m_viewer->FrameTemplate());
    ASSERT_GT(border, 0);
    // The frame grows the picture's rectangle by the border on every side.
    EXPECT_EQ(m_viewer->FrameLayer()->Location(), GrownRect(layout.rect, border));
    QImage frame;
    // The expected frame is the template stretched to the fitted size plus a border on each side,
    // and the layer's bitmap must match it pixel for pixel.
    SetBitmapSize(frame, layout.fitted + QSize(2 * border, 2 * border));
    StretchFrame(frame, m_viewer->FrameTemplate());
    EXPECT_EQ(m_viewer->FrameLayer()->Bitmap(), frame);

    const QImage screen = Screen();
    const QRect r = layout.rect.PixelRect();
    // The pixel rectangle's width comes out one below the fitted width.
    EXPECT_EQ(r.width(), layout.fitted.width() - 1);
    // the picture the right way round inside its frame; the frame's middle lets it through
    EXPECT_TRUE(Near(screen.pixel(r.left() + r.width() / 4, r.top() + r.height() / 4), qRgb(200, 40, 40)));
    EXPECT_TRUE(Near(screen.pixel(r.right() - r.width() / 4, r.top() + r.height() / 4), kTopRight));
    EXPECT_TRUE(Near(screen.pixel(r.left() + r.width() / 4, r.bottom() - r.height() / 4), kBottomLeft));
    // the frame meets the picture: its edge pixels show unhidden, and the pixels
    // beyond them, on the screen, are the frame's opaque border
    const int upper = r.top() + r.height() / 4;  // rows of the red quadrant
    const int left = r.left() + r.width() / 4;   // columns of the red quadrant
    EXPECT_TRUE(Near(screen.pixel(r.left(), upper), qRgb(200, 40, 40))) << std::hex << screen.pixel(r.left(), upper);
    EXPECT_TRUE(Near(screen.pixel(left, r.top()), qRgb(200, 40, 40))) << std::hex << screen.pixel(left, r.top());
    // rim is the frame's outermost column at mid height and inner the last border column beside
    // the picture; alpha is forced to 255 to match the opaque grab.
    const QRgb rim = frame.pixel(0, frame.height() / 2) | 0xFF000000u;
    const QRgb inner = frame.pixel(border - 1, frame.height() / 2) | 0xFF000000u;
    // The frame's border shows on screen only where the picture lies at least a border's width in
    // from the edge; a picture that fills a side skips that side's checks.
    if (r.left() >= border) {
        EXPECT_TRUE(Near(screen.pixel(r.left() - 1, upper), inner)) << std::hex << screen.pixel(r.left() - 1, upper);
        EXPECT_TRUE(Near(screen.pixel(r.left() - border, upper), rim)) << std::hex << screen.pixel(r.left() - border, upper);
    }
    if (r.top() >= border) {
        EXPECT_TRUE(Near(screen.pixel(left, r.top() - 1), inner)) << std::hex << screen.pixel(left, r.top() - 1);
        EXPECT_TRUE(Near(screen.pixel(left, r.top() - border), rim));
    }
    // outside the picture the tiled background
    QImage tiles;
    LoadGIFToBitmap32(TTempHome::InstallFolder() + "images/viewer_bg.gif", tiles);
    // Whichever side leaves a gap is checked: the background tiles repeat from the display's
    // origin, so the screen pixel equals the tile pixel taken modulo the tile's size.
    if (r.left() > border) {
        EXPECT_EQ(screen.pixel(0, r.center().y()) | 0xFF000000u, tiles.pixel(0, r.center().y() % tiles.height()));
    } else {
        EXPECT_EQ(screen.pixel(r.center().x(), 0) | 0xFF000000u, tiles.pixel(r.center().x() % tiles.width(), 0));
    }
}

TEST_F(Viewer, StepsThroughSucceededPicturesOnly)
{
    // Failed, initial, deferred and processing records lie between the succeeded ones, and each
    // step must pass over them.
    const TFileRecord a = m_pictures.Add(flsSucceed, QSize(320, 240), QColor(200, 0, 0));
    m_pictures.Add(flsFailed);
    m_pictures.Add(flsInitial);
    const TFileRecord d = m_pictures.Add(flsSucceed, QSize(320, 240), QColor(0, 200, 0));
    m_pictures.Add(flsDeferred);
    m_pictures.Add(flsProcessing);
    const TFileRecord f = m_pictures.Add(flsSucceed, QSize(320, 240), QColor(0, 0, 200));
    Show(a);
    EXPECT_TRUE(Near(ShownColour(), qRgb(200, 0, 0)));
    Button("btNext")->click();
    Settle();
    EXPECT_EQ(m_viewer->CurrentRecord().FileID, d.FileID);
    EXPECT_TRUE(Near(ShownColour(), qRgb(0, 200, 0)));
    EXPECT_TRUE(Button("btPrev")->isEnabled());
    EXPECT_TRUE(Button("btNext")->isEnabled());
    // Right steps forward; PageUp and then Backspace each step back, from f through d to a, with
    // one settle for both.
    QTest::keyClick(m_viewer.get(), Qt::Key_Right);
    Settle();
    EXPECT_EQ(m_viewer->CurrentRecord().FileID, f.FileID);
    EXPECT_TRUE(Near(ShownColour(), qRgb(0, 0, 200)));
    EXPECT_FALSE(Button("btNext")->isEnabled());  // the last succeeded picture
    QTest::keyClick(m_viewer.get(), Qt::Key_PageUp);
    QTest::keyClick(m_viewer.get(), Qt::Key_Backspace);
    Settle();
    EXPECT_EQ(m_viewer->CurrentRecord().FileID, a.FileID);
    EXPECT_FALSE(Button("btPrev")->isEnabled());
    // the wheel steps too: down is forward
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // A wheel turned down by one notch, a y delta of -120, steps forward from a to d.
    QApplication::sendEvent(m_viewer.get(), &wheel);
    Settle();
    EXPECT_EQ(m_viewer->CurrentRecord().FileID, d.FileID);
    // a step that finds nothing only disables its button
    Show(f);
    // Forcing Next on at the last picture shows that a step finding nothing keeps f current and
    // switches the button off again.
    Button("btNext")->setEnabled(true);
    m_viewer->ShowNextPicture();
    Settle();
    EXPECT_EQ(m_viewer->CurrentRecord().FileID, f.FileID);
    EXPECT_FALSE(Button("btNext")->isEnabled());
}

TEST_F(Viewer, OneSucceededPictureLeavesBothStepsDisabled)
{
    m_pictures.Add(flsFailed);
    // The failed and deferred neighbours do not count, so the single succeeded record has nothing
    // to step to.
    const TFileRecord only = m_pictures.Add(flsSucceed);
    m_pictures.Add(flsDeferred);
    Show(only);
    EXPECT_FALSE(Button("btPrev")->isEnabled());
    EXPECT_FALSE(Button("btNext")->isEnabled());
}

TEST_F(Viewer, WorksOnItsOwnCopyOfTheRecord)
{
    TFileRecord record = m_pictures.Add(flsSucceed);
    Show(record);
    // Changing the caller's record after showing must not reach the viewer's own copy.
    record.FileName = "changed.jpg";
    record.Status = std::string(flsFailed);
    EXPECT_EQ(m_viewer->CurrentRecord().FileName, m_pictures.Records()[0].FileName);
    EXPECT_EQ(m_viewer->CurrentRecord().Status, flsSucceed);
}

TEST_F(Viewer, AMissingFileChangesNothingOnScreenButBecomesCurrent)
{
    const TFileRecord a = m_pictures.Add(flsSucceed, QSize(320, 240), QColor(200, 0, 0));
    // gone has no file to load.
    const TFileRecord gone = m_pictures.Add(flsSucceed, QSize(320, 240), Qt::green, false);
    const TFileRecord c = m_pictures.Add(flsSucceed, QSize(320, 240), QColor(0, 0, 200));
    TFileRecord hostile = m_pictures.Add(flsSucceed, QSize(320, 240), Qt::green, false);
    hostile.FileName = "../" + a.FileName;  // names a file outside the project's folder
    Show(a);
    // The cache key identifies the image's data, so an unchanged key means the picture layer's
    // bitmap was never replaced.
    const qint64 shown = m_viewer->PictureLayer()->Bitmap().cacheKey();
    QSignalSpy changed(m_viewer.get(), &TfrmViewer::PictureChanged);
    for (const TFileRecord& record : {gone, hostile}) {
        Show(record);
        EXPECT_EQ(m_viewer->CurrentRecord().FileID, record.FileID);
        EXPECT_EQ(m_viewer->PictureLayer()->Bitmap().cacheKey(), shown);
        EXPECT_TRUE(Near(ShownColour(), qRgb(200, 0, 0)));
        EXPECT_FALSE(Button("btPrev")->isEnabled());  // not probed again
    }
    // Neither record changed the picture, so no PictureChanged fired, and a missing file raises no
    // error box.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(m_boxes.errors.isEmpty());
    // the next step goes on from the missing picture
    Show(gone);
    // The step starts from gone, now current though a is still on screen, and so reaches c.
    m_viewer->ShowNextPicture();
    Settle();
    EXPECT_EQ(m_viewer->CurrentRecord().FileID, c.FileID);
}

// The picture is decoded on a worker: showing returns before it is in, and one the
// viewer has moved on from by the time it comes in is never laid out.
TEST_F(Viewer, DecodesOnAWorkerAndDropsAPictureItHasMovedOnFrom)
{
    // Pictures this large take long enough to decode that showing returns first and b and c are
    // asked for while a is still under way.
    const TFileRecord a = m_pictures.Add(flsSucceed, QSize(2400, 1800), QColor(200, 0, 0));
    const TFileRecord b = m_pictures.Add(flsSucceed, QSize(2400, 1800), QColor(0, 200, 0));
    const TFileRecord c = m_pictures.Add(flsSucceed, QSize(320, 240), QColor(0, 0, 200));
    QSignalSpy changed(m_viewer.get(), &TfrmViewer::PictureChanged);
    // The loader's counters are read before and after, so only this test's decodes are compared.
    const TPictureLoader::TStats before = m_viewer->Loader().Stats();
    m_viewer->ShowPicture(&a);
    EXPECT_TRUE(m_viewer->PictureLoading());
    EXPECT_TRUE(m_viewer->PictureLayer()->Bitmap().isNull()) << "decoded on the GUI thread";
    m_viewer->ShowPicture(&b);
    m_viewer->ShowPicture(&c);
    Settle();
    EXPECT_EQ(m_viewer->CurrentRecord().FileID, c.FileID);
    EXPECT_TRUE(Near(ShownColour(), qRgb(0, 0, 200)));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<TFileRecord>().FileID, c.FileID);
    // the decodes of the pictures left behind end without replacing it
    ASSERT_TRUE(WaitFor([&] { return !m_viewer->Loader().Busy(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(Near(ShownColour(), qRgb(0, 0, 200)));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_viewer->Loader().Stats().here, before.here);
    // a record without a file to show forgets the picture awaited
    m_viewer->ShowPicture(&a);
    TFileRecord hostile = c;
    hostile.FileName = "../" + c.FileName;
    m_viewer->ShowPicture(&hostile);
    EXPECT_FALSE(m_viewer->PictureLoading());
    ASSERT_TRUE(WaitFor([&] { return !m_viewer->Loader().Busy(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(Near(ShownColour(), qRgb(0, 0, 200)));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(Viewer, APictureThatCannotBeDecodedIsReportedAndThePreviousOneStays)
{
    const TFileRecord a = m_pictures.Add(flsSucceed, QSize(320, 240), QColor(200, 0, 0));
    // A header followed by 100 filler bytes gives a file the decoder must reject.
    const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    const TFileRecord bad = m_pictures.Add(flsSucceed, png + QByteArray(100, 'x'));
    m_pictures.Add(flsSucceed);
    Show(a);
    EXPECT_TRUE(Button("btNext")->isEnabled());
    EXPECT_FALSE(Button("btPrev")->isEnabled());
    m_viewer->ShowNextPicture();
    Settle();
    // Exactly one error box appears and it names the file; the bad record still becomes current
    // while the previous picture stays on screen.
    ASSERT_EQ(m_boxes.errors.size(), 1);
    EXPECT_TRUE(m_boxes.errors[0].contains(QString::fromStdString(bad.FileName))) << m_boxes.errors[0].toStdString();
    EXPECT_EQ(m_viewer->CurrentRecord().FileID, bad.FileID);
    EXPECT_TRUE(Near(ShownColour(), qRgb(200, 0, 0)));
    EXPECT_FALSE(Button("btPrev")->isEnabled());  // the buttons were not probed again
    EXPECT_FALSE(m_boxes.waitCursorShown);  // the hourglass went before the box came
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---- the information panel ---------------------------------------------------------

class InfoPanel : public Viewer {
protected:
    QImage Panel() { return m_viewer->InfoLayer()->Bitmap(); }
    const QImage& Template() { return m_viewer->InfoTemplate(); }
    // Alpha 0xA0 is 160: both colours are blended over the panel with BlendColour rather than
    // written.
    static constexpr std::uint32_t kBlack = 0xA0000000u;
    static constexpr std::uint32_t kWhite = 0xA0FFFFFFu;
};

TEST_F(InfoPanel, MeterBarsFollowTheRoundedPercentage)
{
    // The worked values fit percent x 17 / 100 rounded: 3 % is 0.51 bars and draws 1, 56 % is 9.52
    // and draws 10, 50 % is exactly 8.5 and draws 8; 150 % and -5 % clamp to 17 and 0.
    const struct {
        int percent;
        int bars;
    } cases[] = {{0, 0}, {3, 1}, {50, 8}, {56, 10}, {100, 17}, {150, 17}, {-5, 0}};
    const QStringList dot{"."};
    const QStringList other{":"};
    for (const auto& c : cases) {
        // a clean panel: lines that differ from the last ones clear it
        m_viewer->DrawInfoPanel(m_viewer->LastInfoText() == "." ? &other : &dot, 0);
        // Lines differing from the last ones reset the panel to its template, and the alternating
        // dot and colon always differ; the null lines then draw the meter alone.
        m_viewer->DrawInfoPanel(nullptr, c.percent);
        EXPECT_EQ(m_viewer->LastBarCount(), c.bars) << c.percent;
        // the top bar is drawn, the one above it is not
        const QImage panel = Panel();
        if (c.bars > 0) {
            // Column 348 is covered only by a bar's black part: the top of b bars is checked at
            // row 185 - 10 (b - 1), so 8 bars check row 115, and the next bar up, 10 rows higher,
            // must still match the template.
            const int y = 184 - 10 * (c.bars - 1);
            EXPECT_EQ(panel.pixel(348, y + 1), BlendColour(kBlack, Template().pixel(348, y + 1))) << c.percent;
        }
        if (c.bars < 17) {
            const int y = 184 - 10 * c.bars;
            EXPECT_EQ(panel.pixel(348, y + 1), Template().pixel(348, y + 1)) << c.percent;
        }
    }
}

TEST_F(InfoPanel, BarsArePixelExactAndDeepenWhenDrawnAgain)
{
    const QImage t = Panel();  // the panel as it was: bars are drawn over it
    // 6 % gives 1.02 bars, so one; both progress bars take the value too.
    m_viewer->UpdateDownloadProgress(6);  // one bar, k = 0, rows 178-183
    EXPECT_EQ(m_viewer->findChild<QProgressBar*>("ProgressBar1")->value(), 6);
    EXPECT_EQ(m_viewer->findChild<QProgressBar*>("pbNextPic")->value(), 6);
    const QImage once = Panel();
    // black and white give each colour blended once over the panel's original pixel; where the two
    // overlap, white lies over black, so black is drawn first.
    const auto black = [&](int x, int y) { return BlendColour(kBlack, t.pixel(x, y)); };
    const auto white = [&](int x, int y) { return BlendColour(kWhite, t.pixel(x, y)); };
    // white alone: columns 333-334 of rows 178-183, and every white column on rows 178-179
    EXPECT_EQ(once.pixel(333, 178), white(333, 178));
    EXPECT_EQ(once.pixel(346, 179), white(346, 179));
    // black under white where they overlap (columns 335-346, rows 180-183)
    EXPECT_EQ(once.pixel(340, 181), BlendColour(kWhite, black(340, 181)));
    // black alone: columns 347-348, and rows 184-185
    EXPECT_EQ(once.pixel(348, 180), black(348, 180));
    EXPECT_EQ(once.pixel(335, 185), black(335, 185));
    // untouched around it
    for (QPoint p : {QPoint(332, 180), QPoint(349, 182), QPoint(340, 177), QPoint(340, 186), QPoint(334, 184)})
        EXPECT_EQ(once.pixel(p), t.pixel(p)) << p.x() << "," << p.y();
    // drawn again without lines, over what is there
    m_viewer->UpdateDownloadProgress(6);
    // Without new lines the panel is not reset, so the second drawing blends over the first and
    // each part deepens.
    EXPECT_EQ(Panel().pixel(348, 180), BlendColour(kBlack, black(348, 180)));
    EXPECT_EQ(Panel().pixel(333, 178), BlendColour(kWhite, white(333, 178)));
    // the top bar at 100 %: rows 18-23
    m_viewer->UpdateDownloadProgress(100);
    // At 100 % the seventeenth bar's white part begins at row 18, and row 17 above it stays as it
    // was.
    EXPECT_EQ(Panel().pixel(333, 18), white(333, 18));
    EXPECT_EQ(Panel().pixel(333, 17), t.pixel(333, 17));
}

// A download's progress sets the bar's value at once and leaves its painting to
// the window's next repaint: QProgressBar paints synchronously otherwise, and the
// many small steps of a crawl would keep the GUI thread painting.
TEST_F(Viewer, DownloadProgressIsPaintedWithTheWindowNotAtEachStep)
{
    m_pictures.Add(flsSucceed);
    Show(m_pictures.Records()[0]);
    auto* bar = m_viewer->findChild<QProgressBar*>("ProgressBar1");
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    class TPaints final : public QObject {
    public:
        // Counts every paint event reaching the bar; returning false lets each one through.
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
        int count = 0;
    } paints;
    bar->installEventFilter(&paints);
    // Pending paints from the showing are flushed first, so only paints after the updates are
    // counted.
    QCoreApplication::processEvents();
    paints.count = 0;
    for (int percent : {5, 10, 30, 60})
        m_viewer->UpdateDownloadProgress(percent);
    EXPECT_EQ(bar->value(), 60);
    EXPECT_EQ(paints.count, 0) << "painted at each step";
    // The window's own repaint paints the bar, once or twice, after the four updates.
    ASSERT_TRUE(WaitFor([&] { return paints.count > 0; }));
    EXPECT_LE(paints.count, 2);
    bar->removeEventFilter(&paints);
}

TEST_F(InfoPanel, LinesClearThePanelAndTheSameDrawingIsSkipped)
{
    // Bars are drawn first, so the test can see the lines clear them.
    m_viewer->UpdateDownloadProgress(100);
    const QStringList lines{"picture1.jpg", "320x240 pixels", "", "Links f/p :     3      1",
                            "Images f/p:     7      2"};
    // With lines and 0 % the panel is reset and the text drawn without bars; the lines are kept
    // joined with CRLF for the next comparison.
    m_viewer->DrawInfoPanel(&lines, 0);
    EXPECT_EQ(m_viewer->LastBarCount(), 0);
    EXPECT_EQ(m_viewer->LastInfoText(), lines.join("\r\n"));
    const QImage panel = Panel();
    const QImage& t = Template();
    // the bars of the earlier download are gone
    EXPECT_EQ(panel.pixel(340, 20), t.pixel(340, 20));
    // the text lies in its lines: from (30, 40 + 20 i), its shadow 2 pixels down and right
    int changed = 0;
    int fullWhite = 0;
    int fullShadow = 0;
    for (int y = 0; y < panel.height(); ++y)
        for (int x = 0; x < panel.width(); ++x) {
            const QRgb was = t.pixel(x, y);
            const QRgb now = panel.pixel(x, y);
            if (now == was)
                continue;
            ++changed;
            // Every changed pixel must lie within the text's area, from two pixels above and left
            // of the first line's origin to below the fifth line and its shadow.
            EXPECT_GE(x, 28) << x << "," << y;
            EXPECT_GE(y, 38) << x << "," << y;
            EXPECT_LT(y, 40 + 20 * 5 + 4) << x << "," << y;
            EXPECT_EQ(qAlpha(now), qAlpha(was));  // the panel keeps its translucency
            // where a glyph covers a pixel whole: white (or the black shadow) at alpha 160
            fullWhite += now == BlendColour(kWhite, was) || now == BlendColour(kWhite, BlendColour(kBlack, was));
            // A pixel fully covered by a glyph is white over the template or white over the
            // shadow; one covered only by the shadow is black over the template.
            fullShadow += now == BlendColour(kBlack, was);
        }
    EXPECT_GT(changed, 300);
    EXPECT_GT(fullWhite, 100);
    EXPECT_GT(fullShadow, 20);
    // Identical lines and meter skip the drawing, keeping the same bitmap; a changed meter draws
    // it again with 8 bars.
    const qint64 key = m_viewer->InfoLayer()->Bitmap().cacheKey();
    m_viewer->DrawInfoPanel(&lines, 0);
    EXPECT_EQ(m_viewer->InfoLayer()->Bitmap().cacheKey(), key);  // skipped
    m_viewer->DrawInfoPanel(&lines, 50);  // the meter differs: drawn
    EXPECT_NE(m_viewer->InfoLayer()->Bitmap().cacheKey(), key);
    EXPECT_EQ(m_viewer->LastBarCount(), 8);
}

TEST_F(InfoPanel, TheButtonTogglesItAndADragMovesIt)
{
    m_pictures.Add(flsSucceed);
    Show(m_pictures.Records()[0]);
    QToolButton* info = Button("btShowInfo");
    info->click();
    EXPECT_TRUE(m_viewer->InfoLayer()->Visible());
    EXPECT_TRUE(info->isChecked());
    QTest::keyClick(m_viewer.get(), Qt::Key_I);
    EXPECT_FALSE(m_viewer->InfoLayer()->Visible());
    EXPECT_FALSE(info->isChecked());
    info->click();

    TLayeredView* display = m_viewer->Display();
    const TFloatRect start = m_viewer->InfoLayer()->Location();
    const QPoint grip(static_cast<int>(start.Left) + 50, static_cast<int>(start.Top) + 50);
    // Presses and releases carry the left button as the changing one; moves carry none and report
    // the held buttons only.
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), display->mapToGlobal(QPointF(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(display, &event);
    };
    // The picture layer's stretch count is read now and again after repainting.
    const int stretches = m_viewer->PictureLayer()->StretchCount();
    send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
    send(QEvent::MouseMove, grip + QPoint(30, -40), Qt::LeftButton);
    TFloatRect moved = m_viewer->InfoLayer()->Location();
    // The panel moves by exactly the mouse's offset and keeps its width.
    EXPECT_EQ(moved.Left, start.Left + 30);
    EXPECT_EQ(moved.Top, start.Top - 40);
    EXPECT_EQ(moved.Right, moved.Left + m_viewer->InfoLayer()->Bitmap().width() - 1);
    // a move that would put its corner at (1, 1) is not applied
    send(QEvent::MouseMove, grip - QPoint(static_cast<int>(start.Left) - 1, static_cast<int>(start.Top) - 1),
         Qt::LeftButton);
    // The grip's offset into the panel is taken off, so the panel's corner, not the mouse, lands
    // on the point named.
    EXPECT_EQ(m_viewer->InfoLayer()->Location(), moved);
    // (0, 2) is far enough
    send(QEvent::MouseMove, grip - QPoint(static_cast<int>(start.Left), static_cast<int>(start.Top) - 2), Qt::LeftButton);
    EXPECT_EQ(m_viewer->InfoLayer()->Location().Left, 0);
    EXPECT_EQ(m_viewer->InfoLayer()->Location().Top, 2);
    send(QEvent::MouseButtonRelease, grip, Qt::NoButton);
    // painting the moved panel over the picture resamples no picture
    m_viewer->Display()->repaint();
    // Grabbing renders the display again, and the picture must still not have been resampled.
    Screen();
    EXPECT_EQ(m_viewer->PictureLayer()->StretchCount(), stretches);
    const QImage screen = Screen();
    // The panel now sits at (0, 2), so (50, 50) shows it while a point 400 rows lower does not.
    EXPECT_NE(screen.pixel(50, 50), screen.pixel(50, 50 + 400));  // the panel is drawn there
}

// ---- slide show, closing --------------------------------------------------------------

TEST_F(Viewer, ForwardSlideShowStopsWhenTheLastPictureIsOnScreen)
{
    const TFileRecord a = m_pictures.Add(flsSucceed, QSize(320, 240), QColor(200, 0, 0));
    m_pictures.Add(flsFailed);
    const TFileRecord b = m_pictures.Add(flsSucceed, QSize(320, 240), QColor(0, 200, 0));
    const TFileRecord c = m_pictures.Add(flsSucceed, QSize(320, 240), QColor(0, 0, 200));
    Show(a);
    // The interval is set to 60 ms and the direction to 0, forward.
    SetInteger(Settings(), Setting::SlideShowInterval, 60);
    SetInteger(Settings(), Setting::SlideShowDirection, 0);
    QStringList shown;
    QElapsedTimer clock;
    std::vector<qint64> at;
    // Each change is recorded with its time since the show started.
    QObject::connect(m_viewer.get(), &TfrmViewer::PictureChanged, [&](const TFileRecord& r) {
        shown << QString::fromStdString(r.FileID);
        at.push_back(clock.elapsed());
    });
    clock.start();
    m_viewer->StartSlideShow();
    EXPECT_TRUE(Button("btSlideShow")->isChecked());
    ASSERT_TRUE(WaitFor([&] { return !m_viewer->SlideShowRunning(); }));
    // From a the show skips the failed record, shows b and then c, and stops itself with the last
    // succeeded picture on screen.
    EXPECT_EQ(shown, QStringList({QString::fromStdString(b.FileID), QString::fromStdString(c.FileID)}));
    // Each step comes at least 59 ms after the one before.
    EXPECT_GE(at[0], 59);
    EXPECT_GE(at[1] - at[0], 59);
    EXPECT_FALSE(Button("btSlideShow")->isChecked());
    EXPECT_FALSE(Button("btNext")->isEnabled());
    EXPECT_TRUE(Near(ShownColour(), qRgb(0, 0, 200)));
}

TEST_F(Viewer, ReverseShowOnTheFirstPictureTicksWithoutEffect)
{
    const TFileRecord a = m_pictures.Add(flsSucceed);
    m_pictures.Add(flsSucceed);
    Show(a);
    SetInteger(Settings(), Setting::SlideShowInterval, 20);
    SetInteger(Settings(), Setting::SlideShowDirection, 1);
    QSignalSpy changed(m_viewer.get(), &TfrmViewer::PictureChanged);
    m_viewer->StartSlideShow();
    // Going back from the first picture, each 20 ms tick does nothing, and after 150 ms the show
    // is still running.
    QTest::qWait(150);
    EXPECT_TRUE(m_viewer->SlideShowRunning());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(m_viewer->CurrentRecord().FileID, a.FileID);
    // the button stops it without the dialog
    Button("btSlideShow")->click();
    // A click while running stops the show without opening the options dialog.
    EXPECT_FALSE(m_viewer->SlideShowRunning());
    EXPECT_FALSE(Button("btSlideShow")->isChecked());
}

TEST_F(Viewer, RandomShowOnlyEverShowsSucceededPictures)
{
    m_pictures.Add(flsFailed);
    m_pictures.Add(flsInitial);
    const TFileRecord only = m_pictures.Add(flsSucceed, QSize(320, 240), QColor(0, 0, 200));
    m_pictures.Add(flsDeferred);
    m_pictures.Add(flsFailed);
    Show(only);
    SetInteger(Settings(), Setting::SlideShowInterval, 10);
    SetInteger(Settings(), Setting::SlideShowDirection, 2);
    QStringList shown;
    QObject::connect(m_viewer.get(), &TfrmViewer::PictureChanged,
            [&](const TFileRecord& r) { shown << QString::fromStdString(r.FileID); });
    m_viewer->StartSlideShow();
    // With a single succeeded picture, each of the five random showings must be that one.
    ASSERT_TRUE(WaitFor([&] { return shown.size() >= 5; }));
    EXPECT_TRUE(m_viewer->SlideShowRunning());  // a random show never stops by itself
    m_viewer->StopSlideShow();
    EXPECT_EQ(shown.count(QString::fromStdString(only.FileID)), shown.size());
}

TEST_F(Viewer, TheSlideShowButtonAsksForOptionsFirst)
{
    m_pictures.Add(flsSucceed);
    m_pictures.Add(flsSucceed);
    Show(m_pictures.Records()[0]);
    const auto press = [&](const char* name) {
        // The zero-delay timer fires once the dialog's modal loop runs, so the named button is
        // clicked inside it; an ASSERT there returns only from the lambda.
        QTimer::singleShot(0, [name] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QPushButton*>(name)->click();
        });
        Button("btSlideShow")->click();
    };
    press("btCancel");
    EXPECT_FALSE(m_viewer->SlideShowRunning());
    EXPECT_FALSE(Button("btSlideShow")->isChecked());
    press("btOk");
    EXPECT_TRUE(m_viewer->SlideShowRunning());
    EXPECT_TRUE(Button("btSlideShow")->isChecked());
    // After OK the show runs with the options as the dialog left them, a 4000 ms interval.
    EXPECT_EQ(m_viewer->SlideShowTimer()->Interval(), 4000);
}

TEST_F(Viewer, EscWhileASlideShowRunsHidesTheViewerAndStopsTheShow)
{
    m_pictures.Add(flsSucceed);
    m_pictures.Add(flsSucceed);
    Show(m_pictures.Records()[0]);
    m_viewer->StartSlideShow();
    QSignalSpy closed(m_viewer.get(), &TfrmViewer::Closed);
    // Esc hides the viewer, stops the show, unchecks its button and emits Closed once.
    QTest::keyClick(m_viewer.get(), Qt::Key_Escape);
    EXPECT_FALSE(m_viewer->isVisible());
    EXPECT_FALSE(m_viewer->SlideShowRunning());
    EXPECT_FALSE(Button("btSlideShow")->isChecked());
    EXPECT_EQ(closed.count(), 1);
    // the state survives hiding, and the next picture shows it again
    m_viewer->ShowPicture(&m_pictures.Records()[1]);
    // Showing a picture after Esc brings the viewer back, and Close hides it again.
    EXPECT_TRUE(m_viewer->isVisible());
    Button("btClose")->click();
    EXPECT_FALSE(m_viewer->isVisible());
}

// Minimise takes the viewer alone down; showing a picture asked for brings it
// back, one that arrives by itself waits in it.
TEST_F(Viewer, MinimizeTakesTheViewerAloneAndShowingBringsItBack)
{
    m_pictures.Add(flsSucceed);
    m_pictures.Add(flsSucceed);
    QWidget other;
    other.show();
    Show(m_pictures.Records()[0]);
    QTest::mouseClick(Button("btMinimize"), Qt::LeftButton);
    EXPECT_TRUE(m_viewer->isMinimized());
    EXPECT_FALSE(other.isMinimized());
    // false shows the record without raising the window: it becomes current while the viewer stays
    // minimised.
    m_viewer->ShowPicture(&m_pictures.Records()[1], false);
    EXPECT_TRUE(m_viewer->isMinimized());
    EXPECT_EQ(m_viewer->CurrentRecord().FileID, m_pictures.Records()[1].FileID);
    Show(m_pictures.Records()[0]);
    EXPECT_FALSE(m_viewer->isMinimized());
    EXPECT_TRUE(m_viewer->isVisible());
    // Raised again, the viewer is back in full screen.
    EXPECT_TRUE(m_viewer->windowState() & Qt::WindowFullScreen);
}

// A box or dialog opened while the viewer is up lies above it, takes the keys,
// and the viewer closes as before once it has gone.
TEST_F(Viewer, BoxesAndDialogsOpenAboveTheViewerWhichStillCloses)
{
    m_pictures.Add(flsSucceed);
    Show(m_pictures.Records()[0]);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_viewer.get()));
    QWidget owner;  // the main window, under the viewer
    owner.show();
    // With no sink, ShowMessage and the dialog open real modal windows; the recorder is put back
    // afterwards.
    SetMessageSink(nullptr);
    struct TSeen {
        bool found = false;
        bool tied = false;
        bool onTop = false;
        bool active = false;
    };
    // 50 ms after a modal loop starts, the active modal window is checked for the viewer as its
    // transient parent, a stays-on-top flag and focus, then closed with Esc sent to the focused
    // widget, or else to the window itself.
    const auto answer = [this](TSeen& seen) {
        QTimer::singleShot(50, [this, &seen] {
            QWidget* modal = QApplication::activeModalWidget();
            seen.found = modal != nullptr && modal->windowHandle() != nullptr;
            if (seen.found) {
                seen.tied = modal->windowHandle()->transientParent() == m_viewer->windowHandle();
                seen.onTop = modal->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
                seen.active = QApplication::activeWindow() == modal;
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : modal, Qt::Key_Escape);
            }
        });
    };
    TSeen box;
    answer(box);
    // The box names the main window as owner, yet while the viewer is up it must be tied to the
    // viewer.
    ShowMessage(QStringLiteral("Process Finished"), &owner);
    TSeen dialog;
    answer(dialog);
    QDialog plain(&owner);
    plain.exec();
    SetMessageSink(&m_boxes);
    for (const TSeen* seen : {&box, &dialog}) {
        EXPECT_TRUE(seen->found);
        EXPECT_TRUE(seen->tied);
        EXPECT_TRUE(seen->onTop);
        EXPECT_TRUE(seen->active);
    }
    QTest::mouseClick(Button("btClose"), Qt::LeftButton);
    EXPECT_FALSE(m_viewer->isVisible());
    // with the viewer gone, a dialog is the owner's again
    TSeen later;
    answer(later);
    // The same dialog, run with the viewer hidden, is tied neither to the viewer nor kept on top.
    plain.exec();
    EXPECT_TRUE(later.found);
    EXPECT_FALSE(later.tied);
    EXPECT_FALSE(later.onTop);
}

TEST_F(Viewer, AForwardShowDecodesTheNextPictureAheadAndHoldsAtMostThree)
{
    // Six large pictures of hues 50 apart give the show five steps to decode ahead.
    for (int i = 0; i < 6; ++i)
        m_pictures.Add(flsSucceed, QSize(1600, 1200), QColor::fromHsv(i * 50, 200, 200));
    Show(m_pictures.Records()[0]);
    SetInteger(Settings(), Setting::SlideShowInterval, 30);
    SetInteger(Settings(), Setting::SlideShowDirection, 0);
    int most = 0;
    // The largest number of decoded pictures held is sampled at each prefetch and each change.
    const auto count = [&] { most = std::max(most, m_viewer->DecodedPicturesHeld()); };
    QObject::connect(&m_viewer->Loader(), &TPictureLoader::Prefetched, count);
    QObject::connect(m_viewer.get(), &TfrmViewer::PictureChanged, count);
    const TPictureLoader::TStats before = m_viewer->Loader().Stats();
    m_viewer->StartSlideShow();
    ASSERT_TRUE(WaitFor([&] { return !m_viewer->SlideShowRunning(); }, 10000));
    EXPECT_EQ(m_viewer->CurrentRecord().FileID, m_pictures.Records()[5].FileID);
    // every step of the show found its picture decoded ahead (or under way)
    const TPictureLoader::TStats after = m_viewer->Loader().Stats();
    // None of the five steps from the first to the sixth picture was counted under here; each was
    // counted as decoded ahead or under way.
    EXPECT_EQ(after.here, before.here);
    EXPECT_EQ((after.ahead - before.ahead) + (after.underWay - before.underWay), 5);
    // At least two pictures are held at once, the shown one and the next, and never more than
    // three.
    EXPECT_GE(most, 2);
    EXPECT_LE(most, 3);
    EXPECT_LE(m_viewer->DecodedPicturesHeld(), 3);
}

TEST(ViewerInfo, BuildsTheLinesOfAPicture)
{
    TTempHome home;
    TPictureProject pictures;
    TFileRecord record = pictures.Add(flsSucceed);
    record.URL = "http://pictures.example/a/very-long-name-of-a-picture-that-goes-on-and-on.jpg";
    record.PicWidth = 1024;
    record.PicHeight = 768;
    pictures.Add(flsFailed);
    // The numbers are right-aligned, the first in six characters and the second in seven; the
    // second column shows the options set here, and the 3 matches the three records in the
    // project.
    SetInteger(pictures.Project().Options(), Option::LinksFinished, 12);
    SetInteger(pictures.Project().Options(), Option::PicsFinished, 1);
    pictures.Add(flsSucceed);
    const QStringList lines = BuildViewerInfo(record, pictures.Project());
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QString("very-long-name-of-a-picture-that-goes-on-and-on.jpg").left(40));
    EXPECT_EQ(lines[1], "1024x768 pixels");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Links f/p :     0     12");
    EXPECT_EQ(lines[4], "Images f/p:     3      1");
    // its place among the downloaded pictures
    EXPECT_EQ(lines[5], "1 of 2");
    // a picture that is not downloaded has no place
    record.Status = flsFailed;
    // Once the record is failed it has no place among the downloaded pictures, so the sixth line
    // goes.
    EXPECT_EQ(BuildViewerInfo(record, pictures.Project()).size(), 5);
}

} // namespace

/*
 * A frameless, always-on-top window covering the screen that shows one project picture at a time
 * on a layered view: a picture layer, a frame layer and a draggable info-panel layer, with a small
 * control panel in the top right corner. A step through m_sequence sets the current record, and
 * ShowCurrentPicture asks the background loader for that picture decoded at the view's size.
 * ShowDecoded lays the picture out when it is available, updates the buttons, may end a slide show
 * and prefetches the neighbour in the direction of travel. m_wantedPath holds the awaited picture
 * while it decodes, and PictureLoading is checked before each prefetch and each slide-show tick.
 * Keys, the wheel, the toolbar buttons and the slide-show timer all go through the same step
 * methods.
 */
#include "ui/viewer/viewer_window.h"

#include "crawl/fetch_worker.h"
#include "pictures/bitmap32.h"
#include "pictures/interface_pictures.h"
#include "project/project.h"
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "settings/settings_keys.h"
#include "ui/viewer/slide_show.h"
#include "ui/viewer/slide_show_dialog.h"
#include "ui/widgets/layered_view.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/progress_value.h"
#include "ui/widgets/tool_image32.h"
#include "ui/widgets/ui_fonts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QWindow>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr int kControlsWidth = 166;
// The 26-pixel toolbar with the 8-pixel progress bar under it fills this height.
constexpr int kControlsHeight = 34;
constexpr int kToolbarHeight = 26;
constexpr int kButtonSize = 23;
constexpr int kPanelAlpha = 160;
// Number of bars in the info panel's download meter.
constexpr int kMeterBars = 17;

// Indexes into the 16-pixel picture strip loaded into imToolbar.
enum TToolbarImage { imClose = 0, imMinimize = 1, imPrevious = 2, imNext = 3, imInfo = 4, imSlideShow = 5 };

} // namespace

TfrmViewer::TfrmViewer(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmViewer"));
    setWindowTitle(QStringLiteral("Fotoloom Viewer"));
    setFont(InterfaceFont(15));
    setFocusPolicy(Qt::StrongFocus);
    FormCreate();
    // Application-wide, so eventFilter sees every dialog shown while the viewer exists.
    qApp->installEventFilter(this);
}

TfrmViewer::~TfrmViewer() = default;

QToolButton* TfrmViewer::AddButton(const char* name, const char* caption, const char* hint, int image, bool check)
{
    auto* button = new QToolButton(tbCaption);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(QString::fromLatin1(caption));
    button->setToolTip(QString::fromLatin1(hint));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    button->setCheckable(check);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(kButtonSize, kButtonSize - 1);
    // Stored under TToolImage32's own property name, as the button's index into the strip.
    button->setProperty(TToolImage32::kImageIndexProperty, image);
    tbCaption->addWidget(button);
    return button;
}

void TfrmViewer::FormCreate()
{
    // the window covers the screen; the view lies under the controls
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the window takes a 1024x768 rectangle.
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    setGeometry(screenRect);

    LoadPNGToBitmap32(ImagesFolder() + QStringLiteral("infopanel.png"), m_infoTemplate);
    LoadPNGToBitmap32(ImagesFolder() + QStringLiteral("frame.png"), m_frameTemplate);
    // the frame around each picture is built with it on the worker: its inner edge
    // on the picture's edge, drawn at the frame layer's pixels
    m_loader.SetFinish([frameTemplate = m_frameTemplate](TDecodedPicture& picture) {
        if (!picture.Ok())
            return;
        const int border = FrameBorder(frameTemplate);
        // For example, a picture fitted to 800x600 with a 12-pixel border gets an 824x624 frame
        // bitmap.
        const QSize fitted = picture.layout.fitted + QSize(2 * border, 2 * border);
        SetBitmapSize(picture.frame, fitted);
        StretchFrame(picture.frame, frameTemplate);
        // The target is one pixel smaller each way, like layer locations, whose right and bottom
        // edges are inclusive, as the info panel's location shows.
        picture.frameDrawn = StretchBitmap(picture.frame, QSize(fitted.width() - 1, fitted.height() - 1),
                                           TStretchFilter::sfNearest, TDrawMode::dmBlend);
    });
    // Prefetched comes for every finished decode; OnPictureDecoded picks out the one awaited.
    connect(&m_loader, &TPictureLoader::Prefetched, this, &TfrmViewer::OnPictureDecoded);

    m_display = new TLayeredView(this);
    m_display->setObjectName(QStringLiteral("Display"));
    m_display->setGeometry(0, 0, screenRect.width(), screenRect.height());
    LoadGIFToBitmap32(ImagesFolder() + QStringLiteral("viewer_bg.gif"), m_display->Bitmap());

    // Any value above 0 makes DrawPanelText antialias the panel text.
    m_textQuality = 3;
    m_pictureLayer = m_display->AddLayer();
    // A placeholder location until the first picture is laid out.
    m_pictureLayer->SetLocation({0, 0, 10, 10});
    m_pictureLayer->SetDrawMode(TDrawMode::dmOpaque);
    m_pictureLayer->SetStretchFilter(TStretchFilter::sfLinear2);
    m_frameLayer = m_display->AddLayer();
    m_frameLayer->SetLocation({0, 0, 10, 10});
    m_frameLayer->SetDrawMode(TDrawMode::dmBlend);
    m_frameLayer->SetStretchFilter(TStretchFilter::sfNearest);

    m_infoLayer = m_display->AddLayer();
    m_infoLayer->SetStretchFilter(TStretchFilter::sfNearest);
    m_infoLayer->SetDrawMode(TDrawMode::dmBlend);
    QImage panel = m_infoTemplate;
    LoadPNGToBitmap32(ImagesFolder() + QStringLiteral("infopanel.png"), panel);
    m_infoLayer->SetBitmap(panel);
    // the lower left corner of the screen, 5 pixels in
    const float panelWidth = static_cast<float>(panel.width());
    const float panelHeight = static_cast<float>(panel.height());
    // For example, a 768-pixel view and a 200-pixel panel give top 563 and bottom 762, leaving 5
    // pixels below.
    const float top = static_cast<float>(m_display->height()) - panelHeight - 5;
    m_infoLayer->SetLocation({5, top, panelWidth + 5 - 1, top + panelHeight - 1});
    // Hidden until Show Info is pressed.
    m_infoLayer->SetVisible(false);
    m_infoLayer->OnMouseDown = [this](QMouseEvent& event) { InfoPanelMouseDown(event); };
    m_infoLayer->OnMouseMove = [this](QMouseEvent& event) { InfoPanelMouseMove(event); };
    m_infoLayer->SetCursor(Qt::SizeAllCursor);
    connect(m_display, &TLayeredView::CanResize, this, &TfrmViewer::DisplayCanResize);

    panControls = new QWidget(this);
    panControls->setObjectName(QStringLiteral("panControls"));
    panControls->setFixedSize(kControlsWidth, kControlsHeight);
    panControls->setAutoFillBackground(true);
    tbCaption = new QToolBar(panControls);
    tbCaption->setObjectName(QStringLiteral("tbCaption"));
    tbCaption->setFont(InterfaceFont(13));
    tbCaption->setGeometry(0, 0, kControlsWidth, kToolbarHeight);
    tbCaption->setMovable(false);
    tbCaption->setFloatable(false);
    tbCaption->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // six buttons and three separators within the panel's 166 pixels
    tbCaption->setStyleSheet(QStringLiteral("QToolBar#tbCaption { border: 1px solid palette(mid); spacing: 0px; padding: 1px; }"
                                            "QToolBar#tbCaption::separator { width: 1px; margin: 3px 2px; background: palette(mid); }"));

    btShowInfo = AddButton("btShowInfo", "Show Info", "Show/Hide Info Panel", imInfo, true);
    tbCaption->addSeparator();
    btPrev = AddButton("btPrev", "Previous", "Previous", imPrevious, false);
    btNext = AddButton("btNext", "Next", "Next", imNext, false);
    tbCaption->addSeparator();
    btSlideShow = AddButton("btSlideShow", "btSlideShow", "Start/Stop SlideShow", imSlideShow, true);
    tbCaption->addSeparator();
    btMinimize = AddButton("btMinimize", "Minimize", "Minimize", imMinimize, false);
    btClose = AddButton("btClose", "Close", "Close Viewer", imClose, false);
    // Enabled later by ShowDecoded, from the neighbour probe.
    btPrev->setEnabled(false);
    btNext->setEnabled(false);
    connect(btShowInfo, &QToolButton::clicked, this, &TfrmViewer::btShowInfoClick);
    connect(btPrev, &QToolButton::clicked, this, &TfrmViewer::btPrevClick);
    connect(btNext, &QToolButton::clicked, this, &TfrmViewer::btNextClick);
    connect(btSlideShow, &QToolButton::clicked, this, &TfrmViewer::btSlideShowClick);
    connect(btMinimize, &QToolButton::clicked, this, &TfrmViewer::btMinimizeClick);
    connect(btClose, &QToolButton::clicked, this, &TfrmViewer::btCloseClick);

    imToolbar = new TToolImage32(this);
    imToolbar->setObjectName(QStringLiteral("imToolbar"));
    QImage strip;
    LoadPNGToBitmap32(ImagesFolder() + QStringLiteral("viewer_toolbar.png"), strip);
    imToolbar->SetBitmap(strip);
    imToolbar->SetWidth(16);
    imToolbar->SetHeight(16);
    imToolbar->SetToolBar(tbCaption);

    ProgressBar1 = new QProgressBar(panControls);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(0, kToolbarHeight, kControlsWidth, kControlsHeight - kToolbarHeight);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    pbNextPic = new QProgressBar(this);
    pbNextPic->setObjectName(QStringLiteral("pbNextPic"));
    pbNextPic->setOrientation(Qt::Vertical);
    pbNextPic->setGeometry(8, 8, 12, 198);
    pbNextPic->setRange(0, 100);
    pbNextPic->setTextVisible(false);
    pbNextPic->hide();

    tmSlideShow = new TSlideShowTimer(this);
    tmSlideShow->setObjectName(QStringLiteral("tmSlideShow"));
    connect(tmSlideShow, &TSlideShowTimer::Timer, this, &TfrmViewer::tmSlideShowTimer);

    panControls->raise();
    // One pixel from the right edge; resizeEvent keeps it there after a resize.
    panControls->move(width() - kControlsWidth - 1, 0);
}

TdlgSS* TfrmViewer::SlideShowDialog()
{
    // Created on first use and parented to the viewer, so it is reused for later shows.
    if (!dlgSS)
        dlgSS = new TdlgSS(this);
    return dlgSS;
}

void TfrmViewer::SetProject(TProject* project)
{
    m_sequence.SetProject(project);
}

int TfrmViewer::DecodedPicturesHeld() const
{
    // The loader's held pictures plus the one on the picture layer, if it holds any.
    return m_loader.HeldPictures() + (m_pictureLayer->Bitmap().isNull() ? 0 : 1);
}

void TfrmViewer::ShowPicture(const TFileRecord* record, bool restore)
{
    // A null record changes nothing.
    if (!record)
        return;
    m_sequence.SetCurrent(*record);
    // A picture chosen from outside counts as forward travel for prefetching.
    m_lastStepBackward = false;
    ProgressBar1->setValue(0);
    pbNextPic->setValue(0);
    ShowCurrentPicture();
    // restore matters only for a minimized viewer; a visible one that is not minimized is left as
    // it is.
    if (!isVisible() || (restore && isMinimized())) {
        showFullScreen();
        activateWindow();  // for the keys
    }
}

void TfrmViewer::ShowCurrentPicture()
{
    const QString path = m_sequence.CurrentPath();
    // An unusable record ends the wait, so a later decode of the old picture is dropped.
    if (path.isEmpty()) {
        m_wantedPath.clear();
        return;
    }
    // the worker decodes the picture and builds its frame; it is laid out when it
    // comes in (OnPictureDecoded), unless the viewer has moved on by then
    m_wantedPath = path;
    // A picture is looked up by path and display size together, so one decoded for another size is
    // not taken.
    m_wantedBox = m_display->size();
    if (m_loader.Ahead(m_wantedPath, m_wantedBox)) {
        ShowDecoded(m_loader.Take(m_wantedPath, m_wantedBox));
        return;
    }
    m_loader.Prefetch(m_wantedPath, m_wantedBox);
}

void TfrmViewer::OnPictureDecoded(const QString& path)
{
    // a picture decoded ahead, or one the viewer no longer wants, waits or is dropped
    if (m_wantedPath.isEmpty() || path != m_wantedPath || !m_loader.Ahead(m_wantedPath, m_wantedBox))
        return;
    ShowDecoded(m_loader.Take(m_wantedPath, m_wantedBox));
}

void TfrmViewer::ShowDecoded(TDecodedPicture picture)
{
    // Cleared first, so any result, a failure included, ends the wait.
    m_wantedPath.clear();
    // a missing file changes nothing on screen
    if (picture.missing)
        return;
    if (!picture.Ok()) {
        ShowError(QStringLiteral("The picture %1 cannot be shown: %2").arg(picture.path, picture.error), this);
        return;
    }
    // the frame of the last size is kept: the same pixels, and its drawing stays cached
    if (m_frame.isNull() || m_frame.size() != picture.frame.size()) {
        m_frame = std::move(picture.frame);
        m_frameDrawn = std::move(picture.frameDrawn);
    }
    m_pictureLayer->SetStretchFilter(TStretchFilter::sfLinear2);
    m_pictureLayer->SetBitmap(picture.image, picture.stretched);
    m_pictureLayer->SetLocation(picture.layout.rect);
    m_frameLayer->SetLocation(GrownRect(picture.layout.rect, FrameBorder(m_frameTemplate)));
    m_frameLayer->SetBitmap(m_frame, m_frameDrawn);
    m_frameLayer->SetHollow(FrameInterior(m_frame.size(), m_frameTemplate.size()));
    m_pictureShown = true;

    const TPictureSequence::TNeighbours neighbours = m_sequence.Probe();
    btNext->setEnabled(neighbours.hasNext);
    btPrev->setEnabled(neighbours.hasPrevious);
    // the direction as the settings hold it now
    if (tmSlideShow->Enabled()
        && SlideShowEnds(GetInteger(Settings(), Setting::SlideShowDirection), neighbours.hasNext, neighbours.hasPrevious))
        StopSlideShow();
    // Runs after any stop, so a show that has just ended prefetches by m_lastStepBackward instead.
    PrefetchNeighbour(neighbours);
    // Emits the sequence's own record, not one of the project's.
    emit PictureChanged(m_sequence.Current());
}

void TfrmViewer::PrefetchNeighbour(const TPictureSequence::TNeighbours& neighbours)
{
    // By hand, the last step's direction; a running show's setting overrides it.
    bool backward = m_lastStepBackward;
    if (tmSlideShow->Enabled()) {
        const TSlideShowStep step = SlideShowStep(GetInteger(Settings(), Setting::SlideShowDirection));
        // A random or unknown direction has no predictable neighbour, so nothing is prefetched.
        if (step != TSlideShowStep::Next && step != TSlideShowStep::Previous)
            return;
        backward = step == TSlideShowStep::Previous;
    }
    // Nothing to prefetch at that end of the list.
    if (backward ? !neighbours.hasPrevious : !neighbours.hasNext)
        return;
    // the picture awaited comes first
    if (PictureLoading())
        return;
    const QString path = m_sequence.PathOf(backward ? neighbours.previous : neighbours.next);
    // The path is empty for a neighbour whose name is no plain file name.
    if (!path.isEmpty())
        m_loader.Prefetch(path, m_display->size());
}

void TfrmViewer::ShowNextPicture()
{
    if (m_sequence.StepNext()) {
        m_lastStepBackward = false;
        ShowCurrentPicture();
    } else {
        // At the end only the button is greyed; the picture on screen stays.
        btNext->setEnabled(false);
    }
}

void TfrmViewer::ShowPreviousPicture()
{
    if (m_sequence.StepPrevious()) {
        m_lastStepBackward = true;
        ShowCurrentPicture();
    } else {
        btPrev->setEnabled(false);
    }
}

void TfrmViewer::ShowRandomPicture()
{
    // m_lastStepBackward is left as it was, so manual prefetching keeps the last direction.
    if (m_sequence.StepRandom())
        ShowCurrentPicture();
}

void TfrmViewer::DrawPanelText(const QString& text, int x, int y, QRgb colour)
{
    QFont font = InterfaceFontForCell(20, true);
    font.setStyleStrategy(m_textQuality > 0 ? QFont::PreferAntialias : QFont::NoAntialias);
    const QFontMetrics metrics(font);
    // glyph coverage first, then the colour blended by coverage and alpha
    constexpr int kMargin = 4;
    // A 4-pixel margin on every side keeps glyph overhang inside the mask.
    QImage mask(metrics.horizontalAdvance(text) + 2 * kMargin, metrics.height() + 2 * kMargin,
                QImage::Format_ARGB32_Premultiplied);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setFont(font);
        // A white pen on a cleared premultiplied image leaves each pixel's alpha equal to the
        // glyph's coverage, the only channel read below.
        painter.setPen(Qt::white);
        painter.drawText(kMargin, kMargin + metrics.ascent(), text);
    }
    QImage& bitmap = m_infoLayer->Bitmap();
    const std::uint32_t alpha = static_cast<std::uint32_t>(qAlpha(colour));
    const std::uint32_t rgb = colour & 0x00FFFFFFu;
    for (int my = 0; my < mask.height(); ++my) {
        // The mask's margin is taken off, so text drawn at mask point (4, 4) lands at (x, y); rows
        // and columns outside the panel are skipped.
        const int by = y + my - kMargin;
        if (by < 0 || by >= bitmap.height())
            continue;
        const auto* cover = reinterpret_cast<const QRgb*>(mask.constScanLine(my));
        auto* row = reinterpret_cast<std::uint32_t*>(bitmap.scanLine(by));
        for (int mx = 0; mx < mask.width(); ++mx) {
            const int bx = x + mx - kMargin;
            const std::uint32_t c = static_cast<std::uint32_t>(qAlpha(cover[mx]));
            if (c == 0 || bx < 0 || bx >= bitmap.width())
                continue;
            // For example, alpha 160 with full coverage 255 gives 160, and coverage 128 gives (160
            // * 128 + 127) / 255 = 80.
            row[bx] = BlendColour((((alpha * c + 127) / 255) << 24) | rgb, row[bx]);
        }
    }
}

void TfrmViewer::FillBlended(const QRect& rect, QRgb colour)
{
    QImage& bitmap = m_infoLayer->Bitmap();
    // The rectangle is clipped to the panel; an empty overlap runs no rows.
    const QRect area = rect & bitmap.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(bitmap.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x)
            row[x] = BlendColour(colour, row[x]);
    }
}

void TfrmViewer::DrawInfoPanel(const QStringList* lines, int percent)
{
    const int p = std::clamp(percent, 0, 100);
    // Rounded to the nearest bar: for example 40 percent gives 6.8, which becomes 7 bars, and 100
    // percent gives 17.
    const int bars = RoundHalfEven(p / 100.0 * kMeterBars);
    const QString text = lines ? lines->join(QStringLiteral("\r\n")) : QString();
    // With a list, unchanged text and bar count skip the redraw; a null list draws only the meter
    // onto the panel as it stands, keeping the last text.
    if (lines && bars == m_lastBarCount && text == m_lastInfoText)
        return;
    if (lines) {
        // Restarting from the template keeps blended text from piling up over earlier text.
        m_infoLayer->Bitmap() = m_infoTemplate;
        MakeBitmap32(m_infoLayer->Bitmap());
        for (int i = 0; i < lines->size(); ++i) {
            // Lines are 20 pixels apart from y 40; the black shadow goes 2 pixels right and down,
            // under the white text.
            const int y = 40 + 20 * i;
            DrawPanelText(lines->at(i), 32, y + 2, qRgba(0, 0, 0, kPanelAlpha));
            DrawPanelText(lines->at(i), 30, y, qRgba(255, 255, 255, kPanelAlpha));
        }
        m_lastInfoText = text;
    }
    for (int k = 0; k < bars; ++k) {
        // Bar 0 sits lowest at y 184 and bar 16 at y 24; each is a 14x6 block with its shadow 2
        // pixels right and down.
        const int y = 184 - 10 * k;
        FillBlended(QRect(QPoint(335, y - 4), QPoint(348, y + 1)), qRgba(0, 0, 0, kPanelAlpha));
        FillBlended(QRect(QPoint(333, y - 6), QPoint(346, y - 1)), qRgba(255, 255, 255, kPanelAlpha));
    }
    m_lastBarCount = bars;
    m_infoLayer->Changed();
}

void TfrmViewer::UpdateDownloadProgress(int percent)
{
    const int p = std::clamp(percent, 0, 100);
    // The panel's bar and the side bar always show the same value.
    SetProgressValue(ProgressBar1, p);
    SetProgressValue(pbNextPic, p);
    DrawInfoPanel(nullptr, p);
}

void TfrmViewer::UpdateDownloadProgress(const TSlotProgress& progress)
{
    UpdateDownloadProgress(progress.percentsDone);
}

bool TfrmViewer::SlideShowRunning() const
{
    return tmSlideShow->Enabled();
}

void TfrmViewer::StartSlideShow()
{
    // The settings hold milliseconds; SetInterval raises values under 1 to 1.
    tmSlideShow->SetInterval(GetInteger(Settings(), Setting::SlideShowInterval));
    tmSlideShow->SetEnabled(true);
    btSlideShow->setChecked(true);
    // the picture the show goes to next is decoded while the first interval runs
    PrefetchNeighbour(m_sequence.Probe());
}

void TfrmViewer::StopSlideShow()
{
    tmSlideShow->SetEnabled(false);
    btSlideShow->setChecked(false);
}

void TfrmViewer::btShowInfoClick()
{
    const bool down = !m_infoLayer->Visible();
    btShowInfo->setChecked(down);
    m_infoLayer->SetVisible(down);
    m_display->Changed();
}

void TfrmViewer::btPrevClick()
{
    ShowPreviousPicture();
}

void TfrmViewer::btNextClick()
{
    ShowNextPicture();
}

void TfrmViewer::btSlideShowClick()
{
    // A running show stops at once, without the dialog.
    if (tmSlideShow->Enabled()) {
        StopSlideShow();
        return;
    }
    if (SlideShowDialog()->Execute())
        StartSlideShow();
    else
        btSlideShow->setChecked(false);
}

void TfrmViewer::btMinimizeClick()
{
    // the viewer alone: the main window stays where it is, and View brings it back
    showMinimized();
}

void TfrmViewer::btCloseClick()
{
    close();
}

void TfrmViewer::tmSlideShowTimer()
{
    // the show steps on from a picture that is on screen, never past one still decoding
    if (PictureLoading())
        return;
    // The direction is read on each tick, so a changed setting applies from the next one.
    switch (SlideShowStep(GetInteger(Settings(), Setting::SlideShowDirection))) {
    case TSlideShowStep::Next:
        ShowNextPicture();
        break;
    case TSlideShowStep::Previous:
        ShowPreviousPicture();
        break;
    case TSlideShowStep::Random:
        ShowRandomPicture();
        break;
    case TSlideShowStep::Nothing:
        break;
    }
}

void TfrmViewer::InfoPanelMouseDown(QMouseEvent& event)
{
    if (!(event.buttons() & Qt::LeftButton))
        return;
    // Screen coordinates, so moving the layer under the cursor does not skew the drag.
    const QPoint cursor = event.globalPosition().toPoint();
    m_dragStartX = cursor.x();
    m_dragStartY = cursor.y();
    m_dragStartLeft = m_infoLayer->Location().Left;
    m_dragStartTop = m_infoLayer->Location().Top;
}

void TfrmViewer::InfoPanelMouseMove(QMouseEvent& event)
{
    if (!(event.buttons() & Qt::LeftButton))
        return;
    const QPoint cursor = event.globalPosition().toPoint();
    TFloatRect location;
    location.Left = static_cast<float>(cursor.x() - m_dragStartX) + m_dragStartLeft;
    location.Top = static_cast<float>(cursor.y() - m_dragStartY) + m_dragStartTop;
    location.Right = location.Left + static_cast<float>(m_infoLayer->Bitmap().width()) - 1;
    location.Bottom = location.Top + static_cast<float>(m_infoLayer->Bitmap().height()) - 1;
    // never at, or one pixel from, the view's top left corner
    const float distance = location.Left * location.Left + location.Top * location.Top;
    // For example, Left 1 and Top 1 give 2, squared 4, and the panel stays; Left 2 and Top 0 give
    // 4, squared 16, and it moves.
    if (distance * distance >= 10)
        m_infoLayer->SetLocation(location);
}

void TfrmViewer::DisplayCanResize()
{
    // Guards against a resize arriving before FormCreate has made the picture layer.
    if (!m_pictureLayer)
        return;
    // The bitmap laid out for the old size is dropped.
    m_pictureLayer->SetBitmap(QImage());
    m_pictureLayer->SetStretchFilter(TStretchFilter::sfLinear2);
    // the picture on screen is laid out again for the new size
    if (m_pictureShown && isVisible())
        QMetaObject::invokeMethod(this, &TfrmViewer::ShowCurrentPicture, Qt::QueuedConnection);
}

bool TfrmViewer::eventFilter(QObject* watched, QEvent* event)
{
    // Only show events of widgets other than the viewer itself.
    if (event->type() == QEvent::Show && watched != this && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // Only top-level windows that are dialogs or modal.
        if (widget->isWindow() && (qobject_cast<QDialog*>(widget) || widget->isModal()))
            KeepAbove(widget);
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmViewer::KeepAbove(QWidget* dialog)
{
    QWindow* window = dialog->windowHandle();
    QWindow* own = windowHandle();
    if (!window || !own)
        return;
    // a box under an always-on-top viewer would block it unseen; tied to the
    // viewer and kept on top itself, it opens above it and takes the keys
    const bool above = isVisible() && !isMinimized();
    if (above) {
        window->setTransientParent(own);
        window->setFlag(Qt::WindowStaysOnTopHint, true);
    } else if (window->transientParent() == own) {
        QWidget* parent = dialog->parentWidget();
        window->setTransientParent(parent ? parent->window()->windowHandle() : nullptr);
        window->setFlag(Qt::WindowStaysOnTopHint, dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }
}

void TfrmViewer::closeEvent(QCloseEvent* event)
{
    // Stopped first, so no later tick steps a closed viewer.
    if (tmSlideShow->Enabled())
        StopSlideShow();
    QWidget::closeEvent(event);
    emit Closed();
}

void TfrmViewer::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Right:
    case Qt::Key_Space:
    case Qt::Key_PageDown:
        ShowNextPicture();
        return;
    case Qt::Key_Left:
    case Qt::Key_Backspace:
    case Qt::Key_PageUp:
        ShowPreviousPicture();
        return;
    case Qt::Key_Home:
    case Qt::Key_End:
        if (event->key() == Qt::Key_Home ? m_sequence.StepFirst() : m_sequence.StepLast()) {
            // End counts as backward travel, so prefetching takes the picture before the last one.
            m_lastStepBackward = event->key() == Qt::Key_End;
            ShowCurrentPicture();
        }
        return;
    case Qt::Key_I:
        // click() runs the same handler as the mouse and toggles the checkable button.
        btShowInfo->click();
        return;
    case Qt::Key_S:
        btSlideShow->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TfrmViewer::wheelEvent(QWheelEvent* event)
{
    // Small deltas from fine-grained wheels add up; each full 120 is one step, a turn toward the
    // user going forward: -240 gives two next pictures.
    m_wheelDelta += event->angleDelta().y();
    while (m_wheelDelta <= -120) {
        m_wheelDelta += 120;
        ShowNextPicture();
    }
    while (m_wheelDelta >= 120) {
        m_wheelDelta -= 120;
        ShowPreviousPicture();
    }
    event->accept();
}

void TfrmViewer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // FormCreate sets the window's geometry before these children exist, so both are checked.
    if (m_display)
        m_display->setGeometry(0, 0, width(), height());
    if (panControls)
        panControls->move(width() - panControls->width() - 1, 0);
}

#pragma once

#include "pictures/picture_decode.h"
#include "ui/viewer/picture_sequence.h"

#include <QImage>
#include <QStringList>
#include <QWidget>

class QMouseEvent;
class QProgressBar;
class QToolBar;
class QToolButton;
class TBitmapLayer;
class TLayeredView;
class TProject;
class TSlideShowTimer;
class TToolImage32;
class TdlgSS;
struct TSlotProgress;

// "Fotoloom Viewer": the project's downloaded pictures one at a time, full screen
// and on top of every window, fitted to the screen inside a frame, with an
// information panel, stepping and a slide show. Closing it only hides it.
//
// The main window gives it the project (SetProject) and hands it pictures with
// ShowPicture, then their information lines with DrawInfoPanel; download progress
// goes to UpdateDownloadProgress. The viewer works on its own copy of a record.
class TfrmViewer final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmViewer)

public:
    explicit TfrmViewer(QWidget* parent = nullptr);
    ~TfrmViewer() override;

    void SetProject(TProject* project);
    TProject* Project() const { return m_sequence.Project(); }

    // Makes a copy of the record the current picture, shows it, and shows the
    // viewer when it is hidden. A viewer the user minimised comes back only when
    // asked for (restore); a picture arriving by itself waits in it. Nothing for a
    // null record.
    void ShowPicture(const TFileRecord* record, bool restore = true);
    // Has the current picture decoded on a worker, then lays it out and probes its
    // neighbours (at once when it was decoded ahead); a missing file changes nothing
    // on screen, a picture that cannot be decoded is reported and the previous one
    // stays. A picture that comes in after the viewer moved on is dropped.
    void ShowCurrentPicture();
    // The current picture is still being decoded.
    bool PictureLoading() const { return !m_wantedPath.isEmpty(); }
    void ShowNextPicture();
    void ShowPreviousPicture();
    void ShowRandomPicture();
    // Redraws the information panel: its lines when given, then the meter of the
    // percentage. Skipped when the lines and the meter are what it already shows.
    void DrawInfoPanel(const QStringList* lines, int percent);
    void UpdateDownloadProgress(int percent);
    void UpdateDownloadProgress(const TSlotProgress& progress);
    void StartSlideShow();
    void StopSlideShow();
    bool SlideShowRunning() const;

    const TFileRecord& CurrentRecord() const { return m_sequence.Current(); }
    int LastBarCount() const { return m_lastBarCount; }
    const QString& LastInfoText() const { return m_lastInfoText; }
    const QImage& InfoTemplate() const { return m_infoTemplate; }
    const QImage& FrameTemplate() const { return m_frameTemplate; }
    TLayeredView* Display() const { return m_display; }
    TBitmapLayer* PictureLayer() const { return m_pictureLayer; }
    TBitmapLayer* FrameLayer() const { return m_frameLayer; }
    TBitmapLayer* InfoLayer() const { return m_infoLayer; }
    // The slide-show options dialog: the one made at start-up (SetSlideShowDialog),
    // or one of the viewer's own, made when first needed.
    TdlgSS* SlideShowDialog();
    void SetSlideShowDialog(TdlgSS* dialog) { dlgSS = dialog; }
    TSlideShowTimer* SlideShowTimer() const { return tmSlideShow; }
    // Decoded pictures held: the one on screen and those decoded ahead or under way.
    int DecodedPicturesHeld() const;
    TPictureLoader& Loader() { return m_loader; }

    void btShowInfoClick();
    void btPrevClick();
    void btNextClick();
    void btSlideShowClick();
    void btMinimizeClick();
    void btCloseClick();
    void tmSlideShowTimer();

signals:
    // A picture has been laid out on screen: shown, stepped to, or drawn at random.
    void PictureChanged(const TFileRecord& record);
    // The viewer has been closed (it is hidden).
    void Closed();

protected:
    // Every dialog and message box shown while the viewer is up lies above it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void FormCreate();
    QToolButton* AddButton(const char* name, const char* caption, const char* hint, int image, bool check);
    void InfoPanelMouseDown(QMouseEvent& event);
    void InfoPanelMouseMove(QMouseEvent& event);
    void DisplayCanResize();
    void KeepAbove(QWidget* dialog);
    void OnPictureDecoded(const QString& path);
    void ShowDecoded(TDecodedPicture picture);
    void PrefetchNeighbour(const TPictureSequence::TNeighbours& neighbours);
    void DrawPanelText(const QString& text, int x, int y, QRgb colour);
    void FillBlended(const QRect& rect, QRgb colour);

    TPictureSequence m_sequence;
    TPictureLoader m_loader;
    QString m_wantedPath;   // the picture awaited from the loader
    QSize m_wantedBox;
    QImage m_infoTemplate;
    QImage m_frameTemplate;
    QImage m_frame;         // StretchFrame of the fitted size
    QImage m_frameDrawn;    // that frame as the frame layer draws it
    int m_textQuality = 3;
    int m_lastBarCount = 0;
    QString m_lastInfoText;
    int m_dragStartX = 0;
    int m_dragStartY = 0;
    float m_dragStartLeft = 0;
    float m_dragStartTop = 0;
    bool m_lastStepBackward = false;
    bool m_pictureShown = false;
    int m_wheelDelta = 0;

    TLayeredView* m_display = nullptr;
    TBitmapLayer* m_pictureLayer = nullptr;
    TBitmapLayer* m_frameLayer = nullptr;
    TBitmapLayer* m_infoLayer = nullptr;
    QWidget* panControls = nullptr;
    QToolBar* tbCaption = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QProgressBar* pbNextPic = nullptr;
    TToolImage32* imToolbar = nullptr;
    TSlideShowTimer* tmSlideShow = nullptr;
    QToolButton* btShowInfo = nullptr;
    QToolButton* btPrev = nullptr;
    QToolButton* btNext = nullptr;
    QToolButton* btSlideShow = nullptr;
    QToolButton* btMinimize = nullptr;
    QToolButton* btClose = nullptr;
    TdlgSS* dlgSS = nullptr;
};

#pragma once

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QToolBar>
#include <QRect>

#include <cstdint>
#include <functional>

class QToolBar;

// The states of a toolbar button that change how its image looks.
struct TButtonLook {
    bool enabled = true;
    bool hot = false;   // under the mouse
    bool down = false;  // a check button that is down
};

// Gives a toolbar its button images from one 32-bit strip with alpha: cells of
// Width x Height side by side, cell i at x = i * Width. Qt draws icons with alpha
// everywhere, so every toolbar gets an icon per cell, whose disabled and down
// looks follow the component's own pixel rules. The self-drawn path is kept as
// CustomDrawButton, which draws one button image onto the toolbar's pixels and
// measures how long that takes.
class TToolImage32 final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TToolImage32)

public:
    // The toolbar button property that names a button's cell.
    static constexpr const char* kImageIndexProperty = "ImageIndex";

    explicit TToolImage32(QObject* owner = nullptr);
    ~TToolImage32() override;

    // The strip, kept as Format_ARGB32 (alpha not premultiplied).
    const QImage& Bitmap() const { return m_bitmap; }
    void SetBitmap(const QImage& bitmap);
    QToolBar* ToolBar() const { return m_toolBar; }
    // Gives every button of the toolbar that names a cell (property "ImageIndex")
    // that cell's icon, and sizes the toolbar's icons to the cells.
    void SetToolBar(QToolBar* toolBar);
    int Width() const { return m_width; }
    void SetWidth(int width);
    int Height() const { return m_height; }
    void SetHeight(int height);

    // Bitmap width div Width; 0 without a bitmap or with Width not positive.
    int ImageCount() const;
    // Copies cell index of the strip to the target's top left corner, pixels as they are.
    void CopyCell(int index, QImage& target) const;
    // The icon of a cell: as drawn, disabled (grey), down (over near-white) and
    // down under the mouse (over green). A null icon for a cell that does not exist.
    QIcon Icon(int index) const;
    // The picture of a cell in one look, over a transparent background; the down
    // looks are opaque.
    QImage CellLook(int index, const TButtonLook& look) const;

    bool AlphaListsSupported() const { return true; }
    // Bits per pixel of the toolbar's screen; 16 without a toolbar.
    int ColorDepth() const { return m_colorDepth; }

    // The self-drawn path: draws button image imageIndex, centred in the button
    // rectangle, onto the toolbar's pixels in canvas. Returns whether the toolbar
    // should still draw the button's face (false for a down button).
    bool CustomDrawButton(QImage& canvas, const QRect& button, int imageIndex, const TButtonLook& look);
    qint64 DrawCount() const { return m_drawCount; }
    qint64 TotalTicks() const { return m_totalTicks; }
    qint64 AverageTicks() const { return m_averageTicks; }
    // Called after each image the component draws itself: (component, images
    // drawn so far, average milliseconds per image).
    std::function<void(TToolImage32*, qint64, qint64)> OnStateUpdated;

private:
    // One row of a cell drawn over dst by the rules of the look.
    void DrawRow(const std::uint32_t* src, std::uint32_t* dst, int count, const TButtonLook& look) const;
    void ApplyIcons();

    QImage m_bitmap;
    QImage m_workBitmap;
    QPointer<QToolBar> m_toolBar;
    int m_width = 16;
    int m_height = 16;
    int m_colorDepth = 16;
    qint64 m_drawCount = 0;
    qint64 m_totalTicks = 0;
    qint64 m_averageTicks = 0;
};

/*
 * Turns a 32-bit alpha strip into toolbar icons and, on request, draws a cell straight onto
 * toolbar pixels. SetToolBar records the screen depth and calls ApplyIcons. ApplyIcons gives each
 * button or action that names a cell an Icon built from six CellLook pictures. DrawRow holds the
 * pixel rules shared by CellLook and CustomDrawButton, which also counts its draws and their ticks
 * for OnStateUpdated. Changing the strip or the sizes does not refresh icons already set;
 * SetToolBar must be called again.
 */
#include "ui/widgets/tool_image32.h"

#include "pictures/bitmap32.h"
#include "base/tick_clock.h"

#include <QAction>
#include <QPixmap>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr std::uint32_t kNearWhite = 0xFFFEFEFEu;
constexpr std::uint32_t kGreen = 0xFF00FF00u;

} // namespace

TToolImage32::TToolImage32(QObject* owner) : QObject(owner)
{
    SetBitmapSize(m_workBitmap, QSize(m_width, m_height));
}

TToolImage32::~TToolImage32() = default;

void TToolImage32::SetBitmap(const QImage& bitmap)
{
    m_bitmap = bitmap;
    MakeBitmap32(m_bitmap);
}

// The width is stored as given, but the work image is sized with a negative taken as 0; ImageCount
// then reports no cells.
void TToolImage32::SetWidth(int width)
{
    m_width = width;
    SetBitmapSize(m_workBitmap, QSize(std::max(m_width, 0), std::max(m_height, 0)));
}

void TToolImage32::SetHeight(int height)
{
    m_height = height;
    SetBitmapSize(m_workBitmap, QSize(std::max(m_width, 0), std::max(m_height, 0)));
}

int TToolImage32::ImageCount() const
{
    if (m_bitmap.isNull() || m_width <= 0)
        return 0;
    // Whole cells only: a 100-pixel strip with 16-pixel cells gives 6, and its last 4 columns are
    // never used.
    return m_bitmap.width() / m_width;
}

void TToolImage32::CopyCell(int index, QImage& target) const
{
    if (m_bitmap.isNull() || target.isNull() || index < 0)
        return;
    MakeBitmap32(target);
    // The copy is bounded by the cell, the strip and the target, so a 10 x 10 target receives only
    // the cell's top left 10 x 10.
    const int rows = std::min({m_height, m_bitmap.height(), target.height()});
    const int x0 = index * m_width;
    // Past the strip x0 exceeds its width, columns drops to zero or below and nothing is copied; a
    // partial last cell copies only what exists.
    const int columns = std::min({m_width, m_bitmap.width() - x0, target.width()});
    for (int y = 0; y < rows && columns > 0; ++y)
        std::copy_n(reinterpret_cast<const std::uint32_t*>(m_bitmap.constScanLine(y)) + x0, columns,
                    reinterpret_cast<std::uint32_t*>(target.scanLine(y)));
}

// src is strip pixels and dst what lies beneath them; each branch overwrites dst in place.
void TToolImage32::DrawRow(const std::uint32_t* src, std::uint32_t* dst, int count, const TButtonLook& look) const
{
    if (!look.enabled) {
        for (int x = 0; x < count; ++x) {
            // Grey is lightened by 50 and capped, so a grey level of 220 gives 255 and 100 gives
            // 150; alpha comes from the source.
            const std::uint32_t g = static_cast<std::uint32_t>(std::min(GrayLevel(src[x]) + 50, 255));
            dst[x] = BlendPixel((src[x] & 0xFF000000u) | (g << 16) | (g << 8) | g, dst[x]);
        }
    } else if (look.hot && AlphaListsSupported() && m_colorDepth == 16) {
        for (int x = 0; x < count; ++x)
            dst[x] = BlendPixel(src[x], kGreen);
    } else if (look.down) {
        // A down button ignores what dst held: its cell goes over green when hot, else over
        // near-white.
        const std::uint32_t under = look.hot ? kGreen : kNearWhite;
        for (int x = 0; x < count; ++x)
            dst[x] = BlendPixel(src[x], under);
    } else {
        BlendRow(src, dst, count);
    }
}

QImage TToolImage32::CellLook(int index, const TButtonLook& look) const
{
    if (index < 0 || index >= ImageCount() || m_height <= 0)
        return QImage();
    QImage cell(m_width, m_height, QImage::Format_ARGB32);
    cell.fill(0);
    CopyCell(index, cell);
    // The plain and hot-only looks need no pixel work and return the copied cell; only disabled
    // and down looks are redrawn into out.
    if (!look.down && look.enabled)
        return cell;
    QImage out(m_width, m_height, QImage::Format_ARGB32);
    out.fill(0);
    for (int y = 0; y < m_height; ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(cell.constScanLine(y));
        auto* dst = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        if (!look.enabled) {
            // the grey picture keeps its alpha; the toolbar's own drawing blends it
            for (int x = 0; x < m_width; ++x) {
                const std::uint32_t g = static_cast<std::uint32_t>(std::min(GrayLevel(src[x]) + 50, 255));
                dst[x] = (src[x] & 0xFF000000u) | (g << 16) | (g << 8) | g;
            }
        } else {
            DrawRow(src, dst, m_width, look);
        }
    }
    return out;
}

QIcon TToolImage32::Icon(int index) const
{
    if (index < 0 || index >= ImageCount())
        return QIcon();
    QIcon icon;
    const auto add = [&](const TButtonLook& look, QIcon::Mode mode, QIcon::State state) {
        icon.addPixmap(QPixmap::fromImage(CellLook(index, look)), mode, state);
    };
    // Looks are {enabled, hot, down}: the Off states are the button up and the On states the
    // button down, each in normal, hover and disabled modes.
    add({true, false, false}, QIcon::Normal, QIcon::Off);
    add({true, true, false}, QIcon::Active, QIcon::Off);
    add({false, false, false}, QIcon::Disabled, QIcon::Off);
    add({true, false, true}, QIcon::Normal, QIcon::On);
    add({true, true, true}, QIcon::Active, QIcon::On);
    add({false, false, true}, QIcon::Disabled, QIcon::On);
    return icon;
}

void TToolImage32::SetToolBar(QToolBar* toolBar)
{
    m_toolBar = toolBar;
    const QScreen* screen = toolBar ? toolBar->screen() : nullptr;
    // Without a toolbar or a screen the depth falls back to 16, which turns on the green hot rule
    // in DrawRow and CustomDrawButton.
    m_colorDepth = screen ? screen->depth() : 16;
    ApplyIcons();
}

void TToolImage32::ApplyIcons()
{
    if (!m_toolBar)
        return;
    m_toolBar->setIconSize(QSize(m_width, m_height));
    for (QToolButton* button : m_toolBar->findChildren<QToolButton*>()) {
        bool ok = false;
        // toInt fails for a missing or non-numeric property, leaving that icon untouched; buttons
        // and actions are both scanned, since either may carry the index.
        const int index = button->property(kImageIndexProperty).toInt(&ok);
        if (ok && index >= 0 && index < ImageCount())
            button->setIcon(Icon(index));
    }
    for (QAction* action : m_toolBar->actions()) {
        bool ok = false;
        const int index = action->property(kImageIndexProperty).toInt(&ok);
        if (ok && index >= 0 && index < ImageCount())
            action->setIcon(Icon(index));
    }
}

bool TToolImage32::CustomDrawButton(QImage& canvas, const QRect& button, int imageIndex, const TButtonLook& look)
{
    // With AlphaListsSupported true, this is false for a down button and for a hot button on a
    // 16-bit screen, and true otherwise; it is returned even when nothing is drawn.
    const bool defaultDraw = !(look.down || (AlphaListsSupported() && m_colorDepth == 16 && (look.hot || look.down)));
    if (imageIndex < 0 || imageIndex >= ImageCount() || canvas.isNull())
        return defaultDraw;
    ++m_drawCount;
    const std::uint32_t t0 = AppClock().Now();
    MakeBitmap32(canvas);
    // the image centred in the button, both halves truncated toward zero
    const int left = button.left() + (button.width() - m_width) / 2;
    // For example, a 23-pixel button and a 16-pixel cell give an offset of 3, and a 10-pixel
    // button gives -3; the intersection below clips what falls off the canvas.
    const int top = button.top() + (button.height() - m_height) / 2;
    SetBitmapSize(m_workBitmap, QSize(m_width, m_height));
    const QRect place = QRect(left, top, m_width, m_height) & canvas.rect();
    for (int y = place.top(); y <= place.bottom(); ++y) {
        const int r = y - top;
        // r is the cell row, and the column offset skips cell pixels clipped off the canvas's left
        // edge, keeping dst and src aligned.
        auto* dst = reinterpret_cast<std::uint32_t*>(m_workBitmap.scanLine(r)) + (place.left() - left);
        const auto* from = reinterpret_cast<const std::uint32_t*>(canvas.constScanLine(y)) + place.left();
        // Canvas pixels are read into the work image first so that DrawRow blends over the real
        // background, then written back below.
        std::copy_n(from, place.width(), dst);
        // Rows below the strip's height keep their canvas pixels unchanged.
        if (r < m_bitmap.height()) {
            const auto* src = reinterpret_cast<const std::uint32_t*>(m_bitmap.constScanLine(r)) + imageIndex * m_width
                              + (place.left() - left);
            DrawRow(src, dst, place.width(), look);
        }
        std::copy_n(dst, place.width(), reinterpret_cast<std::uint32_t*>(canvas.scanLine(y)) + place.left());
    }
    m_totalTicks += TicksSince(t0, AppClock().Now());
    // m_drawCount was raised above, so the division never meets zero; the average truncates, so 7
    // ticks over 2 draws gives 3.
    m_averageTicks = m_totalTicks / m_drawCount;
    if (OnStateUpdated)
        OnStateUpdated(this, m_drawCount, m_averageTicks);
    return defaultDraw;
}

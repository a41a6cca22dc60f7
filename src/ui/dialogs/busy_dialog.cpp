/*
 * Implements the progress window as the widget side of TBusyProgress. Its OnShow, OnHide and
 * OnChanged overrides turn the caption, bar visibility, maximum and position into the title and a
 * progress bar. Showing disables every enabled top-level window and remembers them, along with the
 * window and widget that had focus. Hiding enables those windows again and gives the focus back.
 * Cancel, Enter, Esc and a close from the window manager all end in RequestCancel only, so the
 * running operation has to hide the window itself.
 */
#include "ui/dialogs/busy_dialog.h"

#include "ui/widgets/ui_fonts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <limits>
#include <utility>

namespace {

// A progress bar counts in int: larger ranges are shown in proportion.
constexpr qint64 kBarRange = 1'000'000;

} // namespace

TdlgAppBusy::TdlgAppBusy(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("dlgAppBusy"));
    setWindowTitle(Caption());
    setModal(false);
    setFont(InterfaceFont(kInterfaceFontPx));
    setCursor(Qt::WaitCursor);
    setFixedSize(417, 31);

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar"));
    m_progressBar->setGeometry(8, 8, 321, 16);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);

    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(336, 6, 75, 20);
    btnCancel->setCursor(Qt::ArrowCursor);
    // the default button: Enter presses it, and Esc (reject) does the same
    btnCancel->setDefault(true);
    btnCancel->setAutoDefault(true);
    connect(btnCancel, &QPushButton::clicked, this, &TdlgAppBusy::btnCancelClick);
}

TdlgAppBusy::~TdlgAppBusy()
{
    // A dialog destroyed while shown still enables the windows again and restores the cursor.
    if (IsVisible())
        Hide();
}

void TdlgAppBusy::ProcessEvents()
{
    QCoreApplication::processEvents();
}

QList<QWidget*> TdlgAppBusy::DisabledWindows() const
{
    QList<QWidget*> windows;
    // A QPointer becomes null when its window is destroyed in the meantime, so such windows are
    // left out.
    for (const QPointer<QWidget>& window : m_disabledWindows)
        if (window)
            windows << window.data();
    return windows;
}

void TdlgAppBusy::btnCancelClick()
{
    RequestCancel();
}

void TdlgAppBusy::reject()
{
    btnCancelClick();
}

void TdlgAppBusy::closeEvent(QCloseEvent* event)
{
    // no title-bar buttons; a close asked of the window manager counts as Cancel
    btnCancelClick();
    // The window stays up; it goes only when the operation hides it.
    event->ignore();
}

void TdlgAppBusy::OnShow()
{
    // The caption and bar are updated even when the window is already visible.
    OnChanged();
    if (!isVisible()) {
        // the keys go back where they were once the work is done (disabling the
        // window takes its focus)
        m_returnWindow = QApplication::activeWindow();
        m_returnFocus = QApplication::focusWidget();
        // a second show while shown keeps the windows of the first, so that the
        // hide enables them all again
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // Windows that were already disabled are skipped, so the hide does not enable a window
            // that something else disabled.
            if (window == this || !window->isEnabled())
                continue;
            window->setEnabled(false);
            m_disabledWindows << window;
        }
        // The flag makes sure the override cursor is pushed only once, so the single restore in
        // OnHide balances it.
        if (!m_cursorSet) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            m_cursorSet = true;
        }
        // The window is centred on the primary screen's free area; with no screen it stays where
        // it is.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
        show();
        activateWindow();
    }
}

void TdlgAppBusy::OnHide()
{
    hide();
    // The list is taken out and cleared before any window is enabled, so the next show starts with
    // an empty list.
    const QList<QPointer<QWidget>> windows = std::move(m_disabledWindows);
    m_disabledWindows.clear();
    for (const QPointer<QWidget>& window : windows)
        if (window)
            window->setEnabled(true);
    const QPointer<QWidget> returnWindow = std::exchange(m_returnWindow, nullptr);
    const QPointer<QWidget> returnFocus = std::exchange(m_returnFocus, nullptr);
    // Focus goes back only if the remembered window is still visible and no other modal widget is
    // active. The widget gets it only if it is still in that window, visible and enabled.
    if (returnWindow && returnWindow != this && returnWindow->isVisible()
        && (!QApplication::activeModalWidget() || QApplication::activeModalWidget() == returnWindow)) {
        returnWindow->activateWindow();
        if (returnFocus && returnFocus->window() == returnWindow && returnFocus->isVisible() && returnFocus->isEnabled())
            returnFocus->setFocus(Qt::OtherFocusReason);
    }
    if (m_cursorSet) {
        m_cursorSet = false;
        QApplication::restoreOverrideCursor();
    }
}

void TdlgAppBusy::OnChanged()
{
    if (windowTitle() != Caption())
        setWindowTitle(Caption());
    m_progressBar->setVisible(BarVisible());
    if (!BarVisible())
        return;
    // A negative maximum counts as 0, and the position is clamped to the range 0 to maximum.
    const qint64 maximum = std::max<qint64>(Maximum(), 0);
    const qint64 position = std::clamp<qint64>(Position(), 0, maximum);
    // A range that fits in an int is used as it is; a larger one is scaled to kBarRange steps. For
    // example, maximum 5,000,000,000 and position 2,500,000,000 give 2,500,000,000 × 1,000,000 /
    // 5,000,000,000 = 500,000 of 1,000,000, which is half the bar.
    if (maximum <= std::numeric_limits<int>::max()) {
        m_progressBar->setRange(0, static_cast<int>(maximum));
        m_progressBar->setValue(static_cast<int>(position));
    } else {
        m_progressBar->setRange(0, static_cast<int>(kBarRange));
        m_progressBar->setValue(static_cast<int>(position * kBarRange / maximum));
    }
}

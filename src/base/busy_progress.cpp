/*
 * Keeps the process's one busy progress: SetAppBusy installs a display, and AppBusy falls back to
 * a static instance whose hooks do nothing. Setters store state and call OnChanged; SetProgress
 * updates at most once per clock tick and only while shown; TBusyScope pairs Show and Hide for a
 * scope.
 */
#include "base/busy_progress.h"

#include "base/tick_clock.h"

namespace {

TBusyProgress& SilentBusy()
{
    static TBusyProgress busy;
    return busy;
}

TBusyProgress* g_busy = nullptr;

} // namespace

TBusyProgress::TBusyProgress() = default;
TBusyProgress::~TBusyProgress()
{
    // An installed progress that is destroyed uninstalls itself, so AppBusy returns the silent one
    // rather than a dangling pointer.
    if (g_busy == this)
        g_busy = nullptr;
}

void TBusyProgress::SetCaption(const QString& caption)
{
    m_caption = caption;
    OnChanged();
}

void TBusyProgress::SetMaximum(qint64 maximum)
{
    m_maximum = maximum;
    OnChanged();
}

void TBusyProgress::SetPosition(qint64 position)
{
    m_position = position;
    OnChanged();
}

void TBusyProgress::SetProgress(qint64 position, qint64 maximum)
{
    if (!m_visible)
        return;
    const std::uint32_t now = (m_clock ? *m_clock : AppClock()).Now();
    if (now == m_lastProgressTick)
        return;
    m_lastProgressTick = now;
    // A position of -1 or a maximum of 0 hides the bar and leaves the earlier range and position
    // as they were.
    m_barVisible = position >= 0 && maximum > 0;
    if (m_barVisible) {
        m_maximum = maximum;
        m_position = position;
    }
    OnChanged();
    ProcessEvents();
}

void TBusyProgress::Show()
{
    // each operation starts with the bar shown: one that sets its range and
    // position itself (a save) must not inherit a bar an earlier SetProgress hid
    if (!m_visible)
        m_barVisible = true;
    m_visible = true;
    OnShow();
}

void TBusyProgress::Hide()
{
    if (!m_visible)
        return;
    m_visible = false;
    OnHide();
}

TBusyProgress& AppBusy()
{
    return g_busy ? *g_busy : SilentBusy();
}

void SetAppBusy(TBusyProgress* busy)
{
    g_busy = busy;
}

TBusyScope::TBusyScope(TBusyProgress& busy, const QString& caption) : m_busy(busy)
{
    m_busy.SetCaption(caption);
    m_busy.Show();
}

TBusyScope::~TBusyScope()
{
    m_busy.Hide();
}

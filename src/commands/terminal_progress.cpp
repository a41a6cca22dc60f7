/*
 * Shows TBusyProgress as one rewritten stderr line. Show forces a draw, changes redraw at most
 * once per 100 ticks, and Hide erases the line.
 */
#include "commands/terminal_progress.h"

#include "base/tick_clock.h"

#include <cstdio>
#include <string>

TTerminalProgress::TTerminalProgress() = default;

void TTerminalProgress::OnShow()
{
    Draw(true);
}

void TTerminalProgress::OnHide()
{
    if (m_drawn) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    m_drawn = false;
}

void TTerminalProgress::OnChanged()
{
    Draw(false);
}

void TTerminalProgress::Draw(bool force)
{
    if (!IsVisible())
        return;
    const std::uint32_t now = AppClock().Now();
    // TicksSince takes the difference of the tick counts, so the throttle survives the clock's
    // wrap.
    if (!force && m_drawn && TicksSince(m_lastDraw, now) < 100)
        return;
    m_lastDraw = now;
    std::string line = "\r\033[K" + Caption().toStdString();
    if (BarVisible() && Maximum() > 0) {
        // The fraction is clamped to 0..1 and rounded, so Position 45 of 90 gives 15 '#' of 30 and
        // "50%".
        const double fraction = std::min(1.0, std::max(0.0, double(Position()) / double(Maximum())));
        const int width = 30;
        const int filled = static_cast<int>(fraction * width + 0.5);
        line += " [" + std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(width - filled), ' ')
            + "] " + std::to_string(static_cast<int>(fraction * 100 + 0.5)) + "%";
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    m_drawn = true;
}

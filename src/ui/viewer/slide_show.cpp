/*
 * Maps the direction setting to what one slide-show tick does, decides when a running show has
 * reached its end, and drives a single-shot timer that starts its next interval only after every
 * handler of the previous tick has returned.
 */
#include "ui/viewer/slide_show.h"

#include <algorithm>

TSlideShowStep SlideShowStep(int direction)
{
    switch (direction) {
    case 0:
        return TSlideShowStep::Next;
    case 1:
        return TSlideShowStep::Previous;
    case 2:
        return TSlideShowStep::Random;
    default:
        return TSlideShowStep::Nothing;
    }
}

bool SlideShowEnds(int direction, bool hasNext, bool hasPrevious)
{
    // Direction 2 and any unknown value give false, so a random or unknown show never ends here.
    return (direction == 0 && !hasNext) || (direction == 1 && !hasPrevious);
}

TSlideShowTimer::TSlideShowTimer(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TSlideShowTimer::OnTimeout);
}

void TSlideShowTimer::SetInterval(int ms)
{
    // A zero or negative setting becomes 1 ms, so a gap remains between ticks.
    ms = std::max(ms, 1);
    // A changed interval switches a running timer off; the caller must switch it on again, as
    // StartSlideShow does.
    if (ms != m_interval)
        SetEnabled(false);
    m_interval = ms;
}

void TSlideShowTimer::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    if (enabled)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}

void TSlideShowTimer::OnTimeout()
{
    // Ignores a timeout that was already queued when the timer was switched off.
    if (!m_enabled)
        return;
    emit Timer();
    // re-armed only now, unless the tick switched the timer off or on again
    if (m_enabled && !m_timer.isActive())
        m_timer.start(m_interval);
}

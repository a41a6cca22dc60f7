#pragma once

#include <QProgressBar>

// Sets a progress bar's value with its painting left to the next repaint of the
// window: QProgressBar::setValue paints at once, and a download's many small steps
// on several bars would otherwise keep the GUI thread painting between its events.
inline void SetProgressValue(QProgressBar* bar, int value)
{
    if (bar->value() == value)
        return;
    if (!bar->updatesEnabled()) {
        bar->setValue(value);
        return;
    }
    bar->setUpdatesEnabled(false);
    bar->setValue(value);
    bar->setUpdatesEnabled(true);  // schedules the painting (update)
}

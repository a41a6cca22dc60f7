#pragma once

#include "base/busy_progress.h"

#include <QString>
#include <QStringList>

#include <functional>

// Records what long operations show: every show, hide and change, as text.
class TBusyRecorder final : public TBusyProgress {
public:
    TBusyRecorder();
    ~TBusyRecorder() override;

    QStringList events;
    int processEventsCalls = 0;
    qint64 maxPositionSeen = -1;
    // Let pending events run as the windows' busy dialog does, so that what a
    // test posted arrives in the middle of the long operation.
    bool runEvents = false;
    // Called at every event processing, before the events run.
    std::function<void(int call)> onProcessEvents;
    void ProcessEvents() override;

protected:
    void OnShow() override;
    void OnHide() override;
    void OnChanged() override;
};

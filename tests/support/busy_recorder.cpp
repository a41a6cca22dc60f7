/*
 * Installs the recorder as the application's busy progress for its lifetime and turns each show,
 * hide and position rise into data that tests check.
 */
#include "support/busy_recorder.h"

#include <QCoreApplication>

TBusyRecorder::TBusyRecorder()
{
    SetAppBusy(this);
}

TBusyRecorder::~TBusyRecorder()
{
    SetAppBusy(nullptr);
}

void TBusyRecorder::OnShow()
{
    events.append(QStringLiteral("show %1").arg(Caption()));
}

void TBusyRecorder::OnHide()
{
    events.append(QStringLiteral("hide %1").arg(Caption()));
}

void TBusyRecorder::OnChanged()
{
    if (Position() > maxPositionSeen)
        maxPositionSeen = Position();
}

void TBusyRecorder::ProcessEvents()
{
    ++processEventsCalls;
    // The hook gets the call's number, which starts at 1.
    if (onProcessEvents)
        onProcessEvents(processEventsCalls);
    if (runEvents)
        QCoreApplication::processEvents();
}

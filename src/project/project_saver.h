#pragma once

#include "project/project.h"
#include "base/background.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// Saves a project without holding up the GUI thread: the project is captured on
// the calling thread (a snapshot costs a pointer per line, not a copy of the
// text), then compressed and written by a low-priority job of the background pool, beside the old file and
// renamed over it only when whole, exactly as TProject::Save writes it. The busy
// progress shows "Compressing data..." meanwhile; its progress and the result
// come back as queued signals.
class TProjectSaver final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TProjectSaver)

public:
    explicit TProjectSaver(QObject* parent = nullptr);
    // Waits for a save that is still running.
    ~TProjectSaver() override;

    // Starts saving the project as it is now. False, with the reason, when a save
    // is running already or the project's folder cannot be made; Finished then
    // does not follow.
    // beforeWrite, when given, runs on the worker before the file is written (the
    // pictures the project names are made to reach the disk first); showBusy false:
    // a save in the background of a crawl, with no busy progress shown.
    bool Start(TProject& project, QString* error = nullptr, std::function<void()> beforeWrite = {}, bool showBusy = true);
    bool Busy() const { return m_running; }
    // Blocks until the running save has ended and delivers its Finished at once.
    void Wait();

signals:
    // Bytes of list text compressed so far, of total.
    void Progress(qint64 bytesIn, qint64 total);
    // The save has ended; the old file stays as it was when it failed.
    void Finished(bool ok, const QString& error);

private:
    struct TJob;
    void OnProgress(quint64 job, qint64 bytesIn);
    void OnInputDone(quint64 job);
    void Deliver(quint64 job);

    // shared with the worker, which may still be returning when its result is taken
    std::shared_ptr<TJob> m_job;
    TBackgroundTask m_task;
    quint64 m_jobSerial = 0;
    bool m_running = false;
    bool m_busyShown = false;
};

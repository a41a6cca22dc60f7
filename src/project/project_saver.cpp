#include "project/project_saver.h"

#include "base/busy_progress.h"
#include "base/persist.h"

#include <QElapsedTimer>

namespace {

// Progress reaches the GUI thread at most this often.
constexpr qint64 kProgressEveryMs = 15;

} // namespace

// One save: what the worker writes and what it found.
struct TProjectSaver::TJob {
    TProjectSnapshot snapshot;
    QString path;
    qint64 total = 0;
    bool ok = false;
    QString error;

    bool SaveToStream(QIODevice& stream) { return WriteProjectFile(stream, snapshot, progress); }

    TProjectFileProgress progress;
};

TProjectSaver::TProjectSaver(QObject* parent) : QObject(parent) {}

TProjectSaver::~TProjectSaver()
{
    // the worker reports to this object: it ends first
    m_task.Wait();
    if (m_busyShown) {
        AppBusy().Hide();
        AppBusy().SetMaximum(100);
    }
}

bool TProjectSaver::Start(TProject& project, QString* error, std::function<void()> beforeWrite, bool showBusy)
{
    if (m_running) {
        if (error)
            *error = QStringLiteral("A save of the project is running already");
        return false;
    }
    auto job = std::make_shared<TJob>();
    if (!project.PrepareSave(&job->path, error))
        return false;
    job->snapshot = project.Snapshot();
    job->total = job->snapshot.lists.SectionedSize();

    const quint64 serial = ++m_jobSerial;
    // the worker posts its progress and its end; the GUI thread reads them in order
    job->progress.begin = [](qint64) {};
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    job->progress.step = [this, serial, clock](qint64 bytesIn) {
        if (clock->elapsed() < kProgressEveryMs)
            return;
        clock->restart();
        QMetaObject::invokeMethod(this, [this, serial, bytesIn] { OnProgress(serial, bytesIn); }, Qt::QueuedConnection);
    };
    job->progress.inputDone = [this, serial] {
        QMetaObject::invokeMethod(this, [this, serial] { OnInputDone(serial); }, Qt::QueuedConnection);
    };

    if (showBusy) {
        TBusyProgress& busy = AppBusy();
        busy.SetCaption(QStringLiteral("Compressing data..."));
        busy.SetMaximum(job->total);
        busy.SetPosition(0);
        busy.Show();
        m_busyShown = true;
    }

    m_job = job;
    m_running = true;
    // batch work behind the GUI thread; the last save's job may still be on its way
    // out, but it touches nothing of this one
    m_task = RunInBackgroundLow("save project", [this, job, serial, beforeWrite = std::move(beforeWrite)] {
        if (beforeWrite)
            beforeWrite();
        job->ok = SaveObjectToFile(*job, job->path, &job->error);
        // the snapshot lets go of the line texts as soon as the file is written
        job->snapshot = TProjectSnapshot();
        QMetaObject::invokeMethod(this, [this, serial] { Deliver(serial); }, Qt::QueuedConnection);
    });
    return true;
}

void TProjectSaver::OnProgress(quint64 job, qint64 bytesIn)
{
    if (job != m_jobSerial || !m_running || !m_busyShown)
        return;
    AppBusy().SetPosition(bytesIn);
    emit Progress(bytesIn, m_job ? m_job->total : 0);
}

void TProjectSaver::OnInputDone(quint64 job)
{
    if (job != m_jobSerial || !m_busyShown)
        return;
    m_busyShown = false;
    AppBusy().Hide();
    AppBusy().SetMaximum(100);
}

void TProjectSaver::Wait()
{
    if (!m_running)
        return;
    // a save no worker has begun yet is written here
    m_task.Wait();
    Deliver(m_jobSerial);
}

void TProjectSaver::Deliver(quint64 job)
{
    if (job != m_jobSerial || !m_running)
        return;
    // the worker queued this call just before its end; its end is what hands over
    // the outcome (a moment at most)
    m_task.Wait();
    OnInputDone(job);
    const bool ok = m_job->ok;
    const QString error = ok ? QString() : m_job->error;
    m_job.reset();
    m_running = false;
    emit Finished(ok, error);
}

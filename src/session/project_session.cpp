#include "session/project_session.h"

#include <QMetaObject>

#include <utility>

#include <pthread.h>
#include <sched.h>

// A request that replaces the current project.
struct TProjectSession::TRequest {
    enum class TKind { Open, Adopt, Close };
    TKind kind = TKind::Close;
    std::string diskName;
    std::unique_ptr<TProject> project;
    bool startCrawl = false;
};

namespace {

// Marks a piece of work as under way for the life of a scope, errors included.
class TFlag final {
public:
    explicit TFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~TFlag() { m_flag = false; }
    TFlag(const TFlag&) = delete;
    TFlag& operator=(const TFlag&) = delete;

private:
    bool& m_flag;
};

class TDepth final {
public:
    explicit TDepth(int& depth) : m_depth(depth) { ++m_depth; }
    ~TDepth() { --m_depth; }
    TDepth(const TDepth&) = delete;
    TDepth& operator=(const TDepth&) = delete;

private:
    int& m_depth;
};

} // namespace

TProjectSession::TProjectSession(QObject* parent) : QObject(parent)
{
    // the crawl's end is saved here, off the GUI thread
    m_scheduler.SetSaveAtEnd(false);
    m_scheduler.SetContributor(&m_contributor);
    connect(&m_scheduler, &TCrawlScheduler::CrawlStarted, this, [this] {
        emit CrawlStarted();
        emit StateChanged();
    });
    connect(&m_scheduler, &TCrawlScheduler::CrawlFinished, this, &TProjectSession::OnCrawlEnded);
    connect(&m_scheduler, &TCrawlScheduler::ProjectInfo, this, &TProjectSession::ProjectInfo);
    connect(&m_scheduler, &TCrawlScheduler::SaveDue, this, &TProjectSession::OnSaveDue);
    connect(&m_scheduler, &TCrawlScheduler::WriteFailed, this, &TProjectSession::WriteFailed);
    connect(&m_saver, &TProjectSaver::Finished, this, &TProjectSession::OnSaveFinished);
    connect(&m_saver, &TProjectSaver::Progress, this, &TProjectSession::SaveProgress);
}

TProjectSession::~TProjectSession()
{
    // the slots go before the project they work on
    m_scheduler.SetProject(nullptr);
    if (m_disposer.joinable())
        m_disposer.join();
}

TProjectSession::TPhase TProjectSession::Phase() const
{
    if (m_opening)
        return TPhase::Opening;
    if (m_finishing)
        return TPhase::Finishing;
    if (m_scheduler.Active())
        return m_scheduler.StopRequested() ? TPhase::Stopping : TPhase::Running;
    return m_project ? TPhase::Ready : TPhase::NoProject;
}

bool TProjectSession::CanStart() const
{
    return Phase() == TPhase::Ready && !m_pending && !m_closeRequested;
}

bool TProjectSession::CanStop() const
{
    return Phase() == TPhase::Running;
}

bool TProjectSession::CanSave() const
{
    return m_project && !m_opening;
}

bool TProjectSession::CanOpen() const
{
    const TPhase phase = Phase();
    return (phase == TPhase::NoProject || phase == TPhase::Ready) && !m_closeRequested;
}

void TProjectSession::OpenProject(const std::string& diskName, bool startCrawl)
{
    TRequest request;
    request.kind = TRequest::TKind::Open;
    request.diskName = diskName;
    request.startCrawl = startCrawl;
    Carry(std::move(request));
}

void TProjectSession::AdoptProject(std::unique_ptr<TProject> project, bool startCrawl)
{
    TRequest request;
    request.kind = TRequest::TKind::Adopt;
    request.project = std::move(project);
    request.startCrawl = startCrawl;
    Carry(std::move(request));
}

void TProjectSession::CloseProject()
{
    Carry(TRequest());
}

void TProjectSession::Carry(TRequest request)
{
    // once the window is closing, nothing new is opened
    if (m_closeRequested)
        return;
    m_pending = std::make_unique<TRequest>(std::move(request));
    emit StateChanged();
    Advance();
}

bool TProjectSession::QueryClose()
{
    if (m_closeApproved)
        return true;
    const TPhase phase = Phase();
    if (!m_closeRequested && (phase == TPhase::NoProject || phase == TPhase::Ready) && !Saving() && !m_saveQueued)
        return true;
    if (m_closeRequested)
        return false;
    m_closeRequested = true;
    m_pending.reset();
    emit StateChanged();
    Advance();
    return false;
}

bool TProjectSession::StartCrawl()
{
    if (!CanStart())
        return false;
    return m_scheduler.StartCrawl();
}

void TProjectSession::StopCrawl()
{
    if (!CanStop())
        return;
    m_scheduler.StopCrawl();
    emit StateChanged();
}

bool TProjectSession::Save()
{
    if (!m_project)
        return false;
    // the crawl's own save is under way, or about to be
    if (m_finishing)
        return true;
    if (m_opening || m_depth > 0 || m_saver.Busy()) {
        m_saveQueued = true;
        return true;
    }
    return StartSave();
}

void TProjectSession::OnSaveDue()
{
    // told inside a write-back, perhaps inside a client's report: the save starts
    // from the event loop
    if (m_backgroundSavePosted)
        return;
    m_backgroundSavePosted = true;
    QMetaObject::invokeMethod(this, &TProjectSession::SaveInBackground, Qt::QueuedConnection);
}

void TProjectSession::SaveInBackground()
{
    m_backgroundSavePosted = false;
    // a save under way is left to finish (the crawl tells again while the save is
    // due); a project about to be stopped, replaced or closed is saved at the
    // crawl's end
    if (!m_project || !m_scheduler.Active() || m_scheduler.StopRequested() || m_finishing || m_opening || m_pending
        || m_closeRequested || m_depth > 0 || m_saveQueued || m_saver.Busy())
        return;
    QString error;
    if (!m_saver.Start(*m_project, &error, PictureSync(), false)) {
        m_scheduler.FailWrite(error);
        return;
    }
    m_backgroundSave = true;
    KeepLock();
    m_scheduler.MarkSaved();
}

bool TProjectSession::StartSave()
{
    QString error;
    if (m_scheduler.Active())
        m_scheduler.MarkSaved();
    if (!m_saver.Start(*m_project, &error, PictureSync())) {
        const TDepth depth(m_depth);
        emit SaveFinished(false, error);
        return false;
    }
    KeepLock();
    emit SaveStarted();
    emit StateChanged();
    return true;
}

bool TProjectSession::SaveNow(QString* error)
{
    if (!m_project || m_opening) {
        if (error)
            *error = m_project ? QStringLiteral("The project is being opened") : QStringLiteral("No project is open");
        return false;
    }
    bool ok = false;
    {
        // nothing replaces the project while it is written
        const TDepth depth(m_depth);
        WaitForSave();
        ok = m_project->Save(error);
        KeepLock();
    }
    Advance();
    return ok;
}

void TProjectSession::WaitForSave()
{
    while (m_saver.Busy())
        m_saver.Wait();
}

void TProjectSession::Advance()
{
    // work on the stack (an open, our own signals, a plain save) finishes first
    // and calls again
    if (m_depth > 0 || m_opening)
        return;
    if (m_saveQueued && !m_finishing && !m_saver.Busy()) {
        m_saveQueued = false;
        if (m_project)
            StartSave();
    }
    if (m_scheduler.Active()) {
        // a project that is to go stops its crawl first; the crawl's end comes back here
        if ((m_pending || m_closeRequested) && !m_scheduler.StopRequested()) {
            m_scheduler.StopCrawl();
            emit StateChanged();
        }
        return;
    }
    if (m_finishing || m_saver.Busy())
        return;
    if (m_closeRequested) {
        if (!m_closeApproved) {
            m_closeApproved = true;
            // the window closes from the event loop, not from inside our caller
            QMetaObject::invokeMethod(this, &TProjectSession::CloseApproved, Qt::QueuedConnection);
        }
        return;
    }
    if (!m_pending)
        return;
    std::unique_ptr<TRequest> request = std::move(m_pending);
    // the project to come is locked before the current one goes: a refusal keeps it
    TProjectLock lock;
    QString refusal;
    const std::string lockName = request->kind == TRequest::TKind::Open ? request->diskName
        : request->project && GetBoolean(request->project->Options(), "WasSaved") ? request->project->GetDiskName()
                                                                              : std::string();
    if (!lockName.empty() && !lock.Acquire(lockName, &refusal)) {
        {
            const TDepth depth(m_depth);
            emit OpenRefused(refusal);
            emit StateChanged();
        }
        Advance();
        return;
    }
    bool loaded = true;
    {
        const TFlag opening(m_opening);
        emit StateChanged();
        if (m_project)
            emit ProjectClosing();
        ReleaseProject();
        if (request->kind != TRequest::TKind::Close) {
            std::unique_ptr<TProject> project = std::move(request->project);
            if (request->kind == TRequest::TKind::Open) {
                project = std::make_unique<TProject>();
                // events run while a big project is read
                loaded = project->Load(request->diskName);
            }
            m_project = std::move(project);
            m_lock = std::move(lock);
            m_scheduler.SetProject(m_project.get());
            // and while its lists are filled; without a window only the records
            // left processing are mended
            m_project->LoadDocumentsView(m_listsShown ? &m_documents : nullptr);
            m_project->LoadPicturesView(m_listsShown ? &m_pictures : nullptr);
        }
    }
    {
        const TDepth depth(m_depth);
        if (m_project) {
            emit ProjectInfo(m_project->GetInfo());
            emit ProjectOpened(loaded);
        }
        emit StateChanged();
    }
    if (m_project && request->startCrawl && !m_pending && !m_closeRequested)
        StartCrawl();
    Advance();
}

void TProjectSession::ReleaseProject()
{
    if (!m_project)
        return;
    m_scheduler.SetProject(nullptr);
    m_lock.Release();
    // once no view and no slot refers to it, nothing else does: a big project's
    // hundreds of thousands of lines are freed on a worker, as batch work, while
    // the GUI thread goes on
    m_project->ReleaseViews();
    if (m_disposer.joinable())
        m_disposer.join();
    m_disposer = std::thread([project = std::move(m_project)]() mutable {
        sched_param batch{};
        pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
        project.reset();
    });
    emit ProjectClosed();
}

std::function<void()> TProjectSession::PictureSync()
{
    if (!m_scheduler.TakePicturesWritten())
        return {};
    // the crawl renames pictures into place without waiting for the disk at each
    return [folder = m_project->Folder()] { SyncPicturesIn(folder); };
}

void TProjectSession::OnCrawlEnded()
{
    m_finishing = true;
    emit StateChanged();
    if (m_saver.Busy()) {
        // a save asked for during the crawl is still writing: the crawl's follows it
        m_finishSaveWaits = true;
        return;
    }
    QString error;
    if (m_saver.Start(*m_project, &error, PictureSync())) {
        KeepLock();
        emit SaveStarted();
        return;
    }
    // told from the event loop: the scheduler's tick is still on the stack
    QMetaObject::invokeMethod(
        this, [this, error] { OnSaveFinished(false, error); }, Qt::QueuedConnection);
}

void TProjectSession::OnSaveFinished(bool ok, const QString& error)
{
    if (std::exchange(m_backgroundSave, false)) {
        // nobody asked for it: a failure stops the crawl, whose end tells it
        if (!ok)
            m_scheduler.FailWrite(error);
    } else {
        const TDepth depth(m_depth);
        emit SaveFinished(ok, error);
    }
    if (m_finishing && m_finishSaveWaits) {
        m_finishSaveWaits = false;
        QString startError;
        if (m_saver.Start(*m_project, &startError, PictureSync())) {
            emit SaveStarted();
            return;
        }
        const TDepth depth(m_depth);
        emit SaveFinished(false, startError);
        ok = false;
    }
    if (m_finishing) {
        EndFinishing(ok);
        return;
    }
    emit StateChanged();
    Advance();
}

void TProjectSession::EndFinishing(bool ok)
{
    m_finishing = false;
    if (!ok) {
        // the project could not be written: it stays open, nothing is let go
        m_pending.reset();
        m_closeRequested = false;
    }
    {
        const TDepth depth(m_depth);
        emit StateChanged();
        emit CrawlFinished();
    }
    Advance();
}

void TProjectSession::KeepLock()
{
    if (m_project && !m_lock.Held() && GetBoolean(m_project->Options(), "WasSaved"))
        m_lock.Acquire(m_project->GetDiskName());
}

#include "session/project_session.h"

#include <QMetaObject>
#include <QtGlobal>

#include <algorithm>
#include <utility>

// A request that replaces the current project, or the window's close.
struct TProjectSession::TNext {
    enum class TKind { Open, Adopt, Close, CloseWindow };
    TKind kind = TKind::Close;
    std::string diskName;
    std::unique_ptr<TProject> project;
    bool startCrawl = false;
};

namespace {

using TState = TProjectSession::TState;
using TWaiting = TProjectSession::TWaiting;
using TRequest = TProjectSession::TRequest;

// Our signals on the stack for the life of a scope, errors included.
class TTelling final {
public:
    explicit TTelling(int& depth) : m_depth(depth) { ++m_depth; }
    ~TTelling() { --m_depth; }
    TTelling(const TTelling&) = delete;
    TTelling& operator=(const TTelling&) = delete;

private:
    int& m_depth;
};

} // namespace

bool TProjectSession::CanTransition(TState from, TState to)
{
    switch (from) {
    case TState::NoProject:
        return to == TState::Opening || to == TState::Closed;
    case TState::Opening:
        // a project that cannot be read opens empty
        return to == TState::Open;
    case TState::Open:
        return to == TState::Closing || to == TState::Crawling || to == TState::Closed;
    case TState::Crawling:
        // stopped, or ended by itself when nothing is left
        return to == TState::Stopping || to == TState::Saving;
    case TState::Stopping:
        return to == TState::Saving;
    case TState::Saving:
        // written or not, the project stays open
        return to == TState::Open;
    case TState::Closing:
        return to == TState::NoProject || to == TState::Opening;
    case TState::Closed:
        return false;
    }
    return false;
}

const char* TProjectSession::Refusal(TState state, TWaiting waiting, TRequest request)
{
    const bool windowClosing = state == TState::Closed || waiting == TWaiting::Window;
    switch (request) {
    case TRequest::Open:
    case TRequest::Close:
        return windowClosing ? "The window is closing" : nullptr;
    case TRequest::CloseWindow:
        if (state == TState::Closed)
            return nullptr;
        // a second close must not lose the crawl's save
        return waiting == TWaiting::Window ? "The window is closing already" : nullptr;
    case TRequest::Start:
        if (windowClosing)
            return "The window is closing";
        if (waiting == TWaiting::Project)
            return "Another project is to replace this one";
        switch (state) {
        case TState::Open:
            return nullptr;
        case TState::NoProject:
            return "No project is open";
        case TState::Opening:
            return "The project is being opened";
        case TState::Closing:
            return "The project is being closed";
        case TState::Crawling:
        case TState::Stopping:
            return "A crawl runs";
        case TState::Saving:
            return "The crawl's save is under way";
        case TState::Closed:
            break;
        }
        return "The window is closing";
    case TRequest::Stop:
        if (state == TState::Crawling)
            return nullptr;
        return state == TState::Stopping ? "The crawl is stopping already" : "No crawl runs";
    case TRequest::Save:
    case TRequest::SaveNow:
        if (state == TState::NoProject)
            return "No project is open";
        if (state == TState::Closing)
            return "The project is being closed";
        // a save asked for follows the open; one written here cannot
        if (state == TState::Opening && request == TRequest::SaveNow)
            return "The project is being opened";
        return nullptr;
    }
    return "Unknown request";
}

const char* TProjectSession::StateName(TState state)
{
    switch (state) {
    case TState::NoProject:
        return "NoProject";
    case TState::Opening:
        return "Opening";
    case TState::Open:
        return "Open";
    case TState::Crawling:
        return "Crawling";
    case TState::Stopping:
        return "Stopping";
    case TState::Saving:
        return "Saving";
    case TState::Closing:
        return "Closing";
    case TState::Closed:
        return "Closed";
    }
    return "?";
}

TProjectSession::TProjectSession(QObject* parent) : QObject(parent)
{
    m_scheduler.SetContributor(&m_contributor);
    m_saveDue.setSingleShot(true);
    m_saveDue.setInterval(0);
    connect(&m_saveDue, &QTimer::timeout, this, &TProjectSession::SaveInBackground);
    connect(&m_scheduler, &TCrawlScheduler::CrawlStarted, this, &TProjectSession::OnCrawlStarted);
    connect(&m_scheduler, &TCrawlScheduler::CrawlFinished, this, &TProjectSession::OnCrawlEnded);
    connect(&m_scheduler, &TCrawlScheduler::ProjectInfo, this, &TProjectSession::ProjectInfo);
    // told inside a write-back, perhaps inside a client's report, and again while
    // it stays due: the save starts once, from the event loop
    connect(&m_scheduler, &TCrawlScheduler::SaveDue, this, [this] {
        if (!m_saveDue.isActive())
            m_saveDue.start();
    });
    connect(&m_scheduler, &TCrawlScheduler::WriteFailed, this, &TProjectSession::OnWriteFailed);
    connect(&m_saver, &TProjectSaver::Finished, this, &TProjectSession::OnSaveFinished);
    connect(&m_saver, &TProjectSaver::Progress, this, &TProjectSession::SaveProgress);
}

TProjectSession::~TProjectSession()
{
    // the slots go before the project they work on
    m_scheduler.SetProject(nullptr);
    // nothing of a closed project outlives its owner
    for (TBackgroundTask& freeing : m_freeing)
        freeing.Wait();
}

void TProjectSession::Enter(TState to)
{
    if (!CanTransition(m_state, to))
        qCritical("TProjectSession: no transition from %s to %s", StateName(m_state), StateName(to));
    m_state = to;
}

TProjectSession::TWaiting TProjectSession::Waiting() const
{
    if (!m_next)
        return TWaiting::Nothing;
    return m_next->kind == TNext::TKind::CloseWindow ? TWaiting::Window : TWaiting::Project;
}

bool TProjectSession::CanStart() const
{
    return !Refusal(m_state, Waiting(), TRequest::Start);
}

bool TProjectSession::CanStop() const
{
    return !Refusal(m_state, Waiting(), TRequest::Stop);
}

bool TProjectSession::CanSave() const
{
    return m_project && m_state != TState::Opening && !Refusal(m_state, Waiting(), TRequest::Save);
}

bool TProjectSession::CanOpen() const
{
    return (m_state == TState::NoProject || m_state == TState::Open) && Waiting() != TWaiting::Window;
}

void TProjectSession::OpenProject(const std::string& diskName, bool startCrawl)
{
    TNext next;
    next.kind = TNext::TKind::Open;
    next.diskName = diskName;
    next.startCrawl = startCrawl;
    Carry(std::move(next));
}

void TProjectSession::AdoptProject(std::unique_ptr<TProject> project, bool startCrawl)
{
    TNext next;
    next.kind = TNext::TKind::Adopt;
    next.project = std::move(project);
    next.startCrawl = startCrawl;
    Carry(std::move(next));
}

void TProjectSession::CloseProject()
{
    Carry(TNext());
}

void TProjectSession::Carry(TNext next)
{
    const TRequest request = next.kind == TNext::TKind::Close ? TRequest::Close : TRequest::Open;
    if (Refusal(m_state, Waiting(), request))
        return;
    m_next = std::make_unique<TNext>(std::move(next));
    emit StateChanged();
    Advance();
}

bool TProjectSession::QueryClose()
{
    if (m_state == TState::Closed)
        return true;
    if (Refusal(m_state, Waiting(), TRequest::CloseWindow))
        return false;
    if ((m_state == TState::NoProject || m_state == TState::Open) && !m_saver.Busy() && !m_saveRequested)
        return true;
    // the window's close replaces whatever was to be opened
    m_next = std::make_unique<TNext>();
    m_next->kind = TNext::TKind::CloseWindow;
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

void TProjectSession::OnCrawlStarted()
{
    Enter(TState::Crawling);
    emit CrawlStarted();
    emit StateChanged();
}

void TProjectSession::StopCrawl()
{
    if (!CanStop())
        return;
    Enter(TState::Stopping);
    m_scheduler.StopCrawl();
    emit StateChanged();
}

void TProjectSession::OnWriteFailed(const QString& error)
{
    // the scheduler stops a crawl whose files cannot be written
    if (m_state == TState::Crawling)
        Enter(TState::Stopping);
    emit WriteFailed(error);
    emit StateChanged();
}

bool TProjectSession::Save()
{
    if (Refusal(m_state, Waiting(), TRequest::Save))
        return false;
    // the crawl's own save is under way, or about to be
    if (m_state == TState::Saving)
        return true;
    if (m_state == TState::Opening || m_telling > 0 || m_saver.Busy()) {
        m_saveRequested = true;
        return true;
    }
    return StartSave();
}

void TProjectSession::SaveInBackground()
{
    // a save under way is left to finish (the crawl tells again while the save is
    // due); a project about to be stopped, replaced or closed is saved at the
    // crawl's end
    if (m_state != TState::Crawling || m_next || m_telling > 0 || m_saveRequested || m_saver.Busy())
        return;
    QString error;
    if (!m_saver.Start(*m_project, &error, PictureSync(), false)) {
        m_scheduler.FailWrite(error);
        return;
    }
    // nobody asked for it: a failure stops the crawl, whose end tells it
    m_afterSave = [this](bool ok, const QString& error) {
        if (!ok)
            m_scheduler.FailWrite(error);
        emit StateChanged();
        Advance();
    };
    m_scheduler.MarkSaved();
}

bool TProjectSession::StartSave()
{
    QString error;
    if (m_state == TState::Crawling || m_state == TState::Stopping)
        m_scheduler.MarkSaved();
    if (!m_saver.Start(*m_project, &error, PictureSync())) {
        const TTelling telling(m_telling);
        emit SaveFinished(false, error);
        return false;
    }
    m_afterSave = [this](bool ok, const QString& error) {
        {
            const TTelling telling(m_telling);
            emit SaveFinished(ok, error);
        }
        emit StateChanged();
        Advance();
    };
    emit SaveStarted();
    emit StateChanged();
    return true;
}

bool TProjectSession::SaveNow(QString* error)
{
    if (const char* refusal = Refusal(m_state, Waiting(), TRequest::SaveNow)) {
        if (error)
            *error = QString::fromLatin1(refusal);
        return false;
    }
    bool ok = false;
    {
        // nothing replaces the project while it is written
        const TTelling telling(m_telling);
        WaitForSave();
        ok = m_project->Save(error);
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
    if (m_telling > 0 || m_state == TState::Opening || m_state == TState::Closing)
        return;
    if (m_saveRequested && m_state != TState::Saving && !m_saver.Busy()) {
        m_saveRequested = false;
        if (m_project)
            StartSave();
    }
    switch (m_state) {
    case TState::Crawling:
        // a project that is to go stops its crawl first; the crawl's end comes back here
        if (m_next) {
            Enter(TState::Stopping);
            m_scheduler.StopCrawl();
            emit StateChanged();
        }
        return;
    case TState::Stopping:
    case TState::Saving:
    case TState::Closed:
    case TState::Opening:
    case TState::Closing:
        return;
    case TState::NoProject:
    case TState::Open:
        break;
    }
    if (!m_next || m_saver.Busy())
        return;
    if (m_next->kind == TNext::TKind::CloseWindow) {
        m_next.reset();
        Enter(TState::Closed);
        // the window closes from the event loop, not from inside our caller
        QMetaObject::invokeMethod(this, &TProjectSession::CloseApproved, Qt::QueuedConnection);
        return;
    }
    CarryOut(std::move(m_next));
}

void TProjectSession::CarryOut(std::unique_ptr<TNext> next)
{
    bool loaded = true;
    if (m_project) {
        Enter(TState::Closing);
        emit StateChanged();
        emit ProjectClosing();
        ReleaseProject();
    }
    if (next->kind == TNext::TKind::Close) {
        // closing with nothing open leaves nothing open
        if (m_state != TState::NoProject)
            Enter(TState::NoProject);
    } else {
        Enter(TState::Opening);
        emit StateChanged();
        std::unique_ptr<TProject> project = std::move(next->project);
        if (next->kind == TNext::TKind::Open) {
            project = std::make_unique<TProject>();
            // events run while a big project is read
            loaded = project->Load(next->diskName);
        }
        m_project = std::move(project);
        m_scheduler.SetProject(m_project.get());
        // and while its lists are filled: the models observe the project, which
        // tells them its records; without a window only the records left
        // processing are mended
        if (m_listsShown) {
            m_documents.SetSource(m_project.get(), false);
            m_pictures.SetSource(m_project.get(), true);
        }
        m_project->LoadDocumentsView();
        m_project->LoadPicturesView();
        Enter(TState::Open);
    }
    {
        const TTelling telling(m_telling);
        if (m_project) {
            emit ProjectInfo(m_project->GetInfo());
            emit ProjectOpened(loaded);
        }
        emit StateChanged();
    }
    if (m_project && next->startCrawl && !m_next)
        StartCrawl();
    Advance();
}

void TProjectSession::ReleaseProject()
{
    m_scheduler.SetProject(nullptr);
    // once no view and no slot refers to it, nothing else does: a big project's
    // hundreds of thousands of lines are freed in the background while the GUI
    // thread goes on
    m_project->ReleaseObservers();
    m_freeing.erase(std::remove_if(m_freeing.begin(), m_freeing.end(), [](const TBackgroundTask& t) { return t.Done(); }),
                    m_freeing.end());
    m_freeing.push_back(RunInBackgroundLow(
        "free project", [project = std::shared_ptr<TProject>(std::move(m_project))]() mutable { project.reset(); }));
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
    Enter(TState::Saving);
    emit StateChanged();
    if (m_saver.Busy()) {
        // a save asked for during the crawl is still writing: the crawl's follows it
        m_afterSave = [this, before = std::move(m_afterSave)](bool ok, const QString& error) {
            if (before)
                before(ok, error);
            StartCrawlSave();
        };
        return;
    }
    StartCrawlSave();
}

void TProjectSession::StartCrawlSave()
{
    QString error;
    if (m_saver.Start(*m_project, &error, PictureSync())) {
        m_afterSave = [this](bool ok, const QString& error) { EndCrawl(ok, error); };
        emit SaveStarted();
        return;
    }
    // told from the event loop: the scheduler's tick is still on the stack
    QMetaObject::invokeMethod(
        this, [this, error] { EndCrawl(false, error); }, Qt::QueuedConnection);
}

void TProjectSession::EndCrawl(bool ok, const QString& error)
{
    {
        const TTelling telling(m_telling);
        emit SaveFinished(ok, error);
    }
    // the project could not be written: it stays open, nothing is let go
    if (!ok)
        m_next.reset();
    Enter(TState::Open);
    {
        const TTelling telling(m_telling);
        emit StateChanged();
        emit CrawlFinished();
    }
    Advance();
}

void TProjectSession::OnSaveFinished(bool ok, const QString& error)
{
    if (TAfterSave then = std::exchange(m_afterSave, TAfterSave()))
        then(ok, error);
}

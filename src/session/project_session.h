#pragma once

#include "crawl/crawl_scheduler.h"
#include "project/project.h"
#include "project/project_saver.h"
#include "project/row_model.h"
#include "repository/repository_contributor.h"
#include "base/background.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The one open project and everything that works on it: the project itself
// (the current project), its two lists as models, the crawl scheduler with its
// four slots, and the saver that writes the project file off the GUI thread.
// The main window holds one and shows it; the headless crawl drives one.
//
// What it does now is one state (TState); every change of it is a transition
// that CanTransition allows. Requests may arrive at any moment, also while events
// run in the middle of a tick, a write-back, the filling of the lists or a save.
// Refusal says which requests a state refuses; one that it takes but cannot carry
// out at once is remembered beside the state and carried out as soon as it can:
// - Open, Adopt and Close of a project while a crawl runs stop the crawl first,
//   and wait until the crawl has finished and its save has ended; while a save or
//   another open is under way they wait for it. The latest of them wins.
// - QueryClose (the window is closing) while a crawl runs or a save is under way
//   refuses, stops the crawl and emits CloseApproved once the crawl's save has
//   ended; the window then closes for good. A second one meanwhile is refused.
// - Save while a save runs saves once more after it; while the crawl's own save
//   runs it is that save; while a project is being opened it follows the open.
// - Start is refused unless a project is open and nothing above is under way.
// When the crawl's save fails, the requests that would release the project are
// dropped: the project stays open so that nothing is lost, and SaveFinished
// tells why.
class TProjectSession final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TProjectSession)

public:
    enum class TState {
        NoProject,  // nothing open
        Opening,    // the next project is read and its lists filled (events run meanwhile)
        Open,       // a project is open, no crawl runs (a save asked for may be under way)
        Crawling,   // a crawl runs; its project may be saved in the background meanwhile
        Stopping,   // the crawl is to end at its next tick
        Saving,     // the crawl has ended and its save is under way (or follows the one that was)
        Closing,    // the current project is let go
        Closed,     // the window's close was approved: nothing new is carried out
    };
    // The requests a window (or the command line) makes.
    enum class TRequest { Open, Close, CloseWindow, Start, Stop, Save, SaveNow };
    // What is remembered beside the state, waiting to be carried out.
    enum class TWaiting {
        Nothing,
        Project,  // a project to open, adopt or close
        Window,   // the window's close
    };

    // The transitions there are; any other change of state is a fault.
    static bool CanTransition(TState from, TState to);
    // Why the request is refused in that state with that waiting; null when it is
    // taken (carried out at once, or remembered until it can be).
    static const char* Refusal(TState state, TWaiting waiting, TRequest request);
    static const char* StateName(TState state);

    explicit TProjectSession(QObject* parent = nullptr);
    // Waits for a save that is still under way.
    ~TProjectSession() override;

    // The current project, or null.
    TProject* Project() const { return m_project.get(); }
    // The rows of the Links list (lvDocs) and of the Images list (lvPics).
    TListRowModel& DocumentsModel() { return m_documents; }
    TListRowModel& PicturesModel() { return m_pictures; }
    // The scheduler, for its slot, information panel and new-picture signals.
    TCrawlScheduler& Scheduler() { return m_scheduler; }

    // Whether the lists' models get rows for the projects opened from now on (on
    // unless set): a crawl with no window to show them leaves them empty.
    void SetListsShown(bool shown) { m_listsShown = shown; }

    TState State() const { return m_state; }
    TWaiting Waiting() const;
    // A save is under way (the crawl's, one asked for or one in the background).
    bool Saving() const { return m_saver.Busy(); }
    // What the window's actions may do now.
    bool CanStart() const;
    bool CanStop() const;
    bool CanSave() const;
    // New, Open and Repository: not while a crawl runs or ends.
    bool CanOpen() const;

    // Opens the project saved under this disk name; startCrawl starts its crawl
    // once it is open. A project that cannot be read opens as an empty project
    // (ProjectOpened(false)).
    void OpenProject(const std::string& diskName, bool startCrawl = false);
    // Makes a project made elsewhere (new, downloaded) the current one.
    void AdoptProject(std::unique_ptr<TProject> project, bool startCrawl = false);
    // Lets go of the current project (the crawl stopped and saved first).
    void CloseProject();
    // The window is about to close: true when it may close now. Otherwise the
    // close is remembered, a running crawl is stopped, and CloseApproved follows
    // when the crawl's save has ended.
    bool QueryClose();

    bool StartCrawl();
    void StopCrawl();
    // Saves the current project on a worker thread; SaveFinished tells the end.
    // False when there is no project or its folder cannot be made.
    bool Save();
    // Saves at once on this thread (the command line, tests), after a save that
    // is under way has ended.
    bool SaveNow(QString* error = nullptr);
    // Blocks until a save that is under way has ended and its signals are out.
    void WaitForSave();

    // The record of a list row, read from the project's line; false when there is
    // none (no such row, its line is missing or does not read).
    bool PictureAt(int row, TFileRecord& record) const { return m_pictures.RecordAt(row, record); }
    bool DocumentAt(int row, TFileRecord& record) const { return m_documents.RecordAt(row, record); }

signals:
    // The phase or the saving changed: the actions' states may have changed.
    void StateChanged();
    // The current project is about to go: the window lets go of its selection.
    void ProjectClosing();
    void ProjectClosed();
    // A project is current and both lists are filled; loaded is false when its
    // file could not be read (it shows as an empty project).
    void ProjectOpened(bool loaded);
    // The project's information text, for the information panel.
    void ProjectInfo(const QStringList& lines);
    void CrawlStarted();
    // The crawl has ended and its save has ended (SaveFinished came just before):
    // "Process Finished".
    void CrawlFinished();
    void SaveStarted();
    // Bytes of list text compressed so far, of total.
    void SaveProgress(qint64 bytesIn, qint64 total);
    void SaveFinished(bool ok, const QString& error);
    // A file of the crawl could not be written (the file and the system's reason):
    // the crawl stops, saves what it can, and the window says so at its end.
    void WriteFailed(const QString& error);
    // A close refused by QueryClose may now go ahead.
    void CloseApproved();

private:
    struct TNext;
    using TAfterSave = std::function<void(bool ok, const QString& error)>;

    void Enter(TState to);
    void Advance();
    void Carry(TNext next);
    void CarryOut(std::unique_ptr<TNext> next);
    void ReleaseProject();
    bool StartSave();
    // What a save does first on its worker: the pictures written since the last
    // save reach the disk before the project file that names them.
    std::function<void()> PictureSync();
    void OnCrawlStarted();
    void OnWriteFailed(const QString& error);
    void OnCrawlEnded();
    void StartCrawlSave();
    void EndCrawl(bool ok, const QString& error);
    // A running crawl's project is saved in the background, by the saver's rules:
    // never beside another save, nor while the project is to be replaced.
    void SaveInBackground();
    void OnSaveFinished(bool ok, const QString& error);

    TListRowModel m_documents{TListRowModel::TKind::Documents};
    TListRowModel m_pictures{TListRowModel::TKind::Pictures};
    TCrawlScheduler m_scheduler;
    // the automatic contribution and rating during a crawl ("AutoContribute")
    TRepositoryContributor m_contributor;
    TProjectSaver m_saver;
    std::unique_ptr<TProject> m_project;
    // closed projects being freed in the background
    std::vector<TBackgroundTask> m_freeing;
    bool m_listsShown = true;

    TState m_state = TState::NoProject;
    // beside the state: the request that replaces the project (or closes the
    // window) once nothing is under way, and a Save that could not start yet
    std::unique_ptr<TNext> m_next;
    bool m_saveRequested = false;
    // what the running save was for: told its end, it goes on from there
    TAfterSave m_afterSave;
    // the crawl's save is due: it starts from the event loop, not inside a write-back
    QTimer m_saveDue;
    // our signals on the stack: what their slots ask for waits until they return
    int m_telling = 0;
};

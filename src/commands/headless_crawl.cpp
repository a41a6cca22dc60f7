/*
 * Runs a project's crawl to its end from the command line. It takes the project's lock, hands the
 * project to a session whose scheduler is set up from the flags, and runs an event loop until the
 * session reports CrawlFinished. While the loop runs, a terminal gets a status line on stderr
 * redrawn every 200 ms, and each stored picture is printed on stdout. SIGINT or SIGTERM stops the
 * crawl through the session. Afterwards the project's info is printed, and the status is 1 when a
 * write or the save failed.
 */
#include "commands/headless_crawl.h"

#include "commands/new_project.h"
#include "commands/stop_signals.h"
#include "web/address.h"
#include "crawl/crawl_scheduler.h"
#include "session/project_session.h"
#include "project/project.h"
#include "project/project_lock.h"
#include "settings/app_settings.h"
#include "base/text_convert.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <string>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Columns of the terminal on stderr. It is 100 when the ioctl fails (stderr is no terminal) or
// reports 20 columns or fewer.
int TerminalWidth()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20)
        return size.ws_col;
    return 100;
}

// One live line on a terminal: the counts and what each slot fetches.
class TStatusLine final {
public:
    TStatusLine(TProject& project, TCrawlScheduler& scheduler) : m_project(project), m_scheduler(scheduler) {}

    void Draw()
    {
        const TOptionsList& o = m_project.Options();
        std::string line = "Links " + std::to_string(m_project.Documents()->Count()) + "/"
            + std::to_string(GetInteger(o, Option::LinksFinished)) + "  Images " + std::to_string(m_project.Pictures()->Count()) + "/"
            + std::to_string(GetInteger(o, Option::PicsFinished));
        for (int i = 1; i <= TCrawlScheduler::kSlots; ++i) {
            const TThreadHeader* slot = m_scheduler.Slot(i);
            if (!slot || slot->State == slotIdle)
                continue;
            std::string link = slot->SlotRecord.Link;
            const std::size_t path = link.find('/', 7);
            if (path != std::string::npos)
                link = link.substr(path);
            line += "  " + std::to_string(i) + (slot->SlotRecord.IsPicture ? ":pic " : ":doc ") + link;
        }
        // The line is cut to one less than the terminal's width, so it does not reach the last
        // column and wrap onto a second row.
        const std::size_t width = static_cast<std::size_t>(TerminalWidth() - 1);
        if (line.size() > width)
            line.resize(width);
        // "\r\033[K" goes back to the start of the line and erases it, so each draw replaces the
        // previous one in place.
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
        m_drawn = true;
    }

    // Erases only when Draw has put a line there, so calling it after a run without a terminal
    // writes nothing.
    void Clear()
    {
        if (m_drawn)
            std::fputs("\r\033[K", stderr);
        m_drawn = false;
    }

private:
    TProject& m_project;
    TCrawlScheduler& m_scheduler;
    bool m_drawn = false;
};

} // namespace

// adopted must not be null: its disk name is read at once.
int RunHeadlessCrawl(std::unique_ptr<TProject> adopted, bool eager, bool noRobots, bool keepCopies)
{
    // held before anything of the project is touched; the session shares it
    TProjectLock lock;
    QString refusal;
    // A refused lock ends the run with status 1 before any session exists.
    if (!lock.Acquire(adopted->GetDiskName(), &refusal)) {
        std::fprintf(stderr, "fotoloom: %s\n", refusal.toLocal8Bit().constData());
        return 1;
    }
    TProjectSession session;
    // no list rows without a window: only the records left processing are mended
    session.SetListsShown(false);
    TCrawlScheduler& scheduler = session.Scheduler();
    scheduler.SetCacheFolder(HomeFolder() + QStringLiteral("cache/"));
    // Without the flag nothing is set, so the scheduler keeps its own choice.
    if (eager)
        scheduler.SetEager(true);
    scheduler.SetRobotsPolicy(noRobots ? TCrawlScheduler::TRobotsPolicy::Ignore
                                       : TCrawlScheduler::TRobotsPolicy::FollowSetting);
    // keepCopies turns off keeping only the largest copy, so every copy of a photograph stays.
    if (keepCopies)
        scheduler.SetKeepLargestCopy(false);
    // the lists are filled as the main window fills them: records left processing become deferred
    session.AdoptProject(std::move(adopted));
    TProject& project = *session.Project();

    // Decides whether the status line, its erase sequences and the stdout flushes are used at all.
    const bool terminal = isatty(STDERR_FILENO);
    std::fprintf(stderr, "Crawling %s (%s) into %s\n",
                 Printable(ToQString(GetString(project.Options(), Option::Title))).toLocal8Bit().constData(),
                 Printable(ToQString(GetString(project.Options(), Option::URL))).toLocal8Bit().constData(),
                 project.Folder().toLocal8Bit().constData());

    // Runs from the event loop rather than inside the signal handler, so it may call into the
    // session. The loop still waits for CrawlFinished, so the stopped crawl is saved before the
    // program goes on.
    const TStopSignals stopSignals([&] {
        std::fputs(terminal ? "\r\033[KStopping: running fetches are kept for the next run...\n"
                            : "Stopping: running fetches are kept for the next run...\n",
                   stderr);
        session.StopCrawl();
    });

    TStatusLine status(project, scheduler);
    QTimer redraw;
    if (terminal) {
        QObject::connect(&redraw, &QTimer::timeout, [&] { status.Draw(); });
        redraw.start(200);
    }
    // results on stdout, so that "fotoloom crawl ... > log" keeps them; progress on stderr
    QObject::connect(&scheduler, &TCrawlScheduler::RecordStored, [&](const TFileRecord& r) {
        if (!r.IsPicture || r.Status != flsSucceed)
            return;
        if (terminal)
            status.Clear();
        std::fprintf(stdout, "picture %s  %dx%d  %d Kb  %s\n", r.FileName.c_str(), r.PicWidth, r.PicHeight,
                     static_cast<int>(RoundKb(r.ContentSize)), r.URL.c_str());
        if (terminal)
            std::fflush(stdout);  // before the status line is drawn again
    });
    QString writeError;
    // The error is kept so that the exit status is 1 even when the save that follows succeeds.
    QObject::connect(&session, &TProjectSession::WriteFailed, [&](const QString& error) {
        if (terminal)
            status.Clear();
        std::fprintf(stderr, "%s: the crawl stops and keeps what it has\n", error.toLocal8Bit().constData());
        writeError = error;
    });
    QString saveError;
    // Only the last save counts: a successful one clears an earlier error.
    QObject::connect(&session, &TProjectSession::SaveFinished, [&](bool ok, const QString& error) {
        saveError = ok ? QString() : error;
    });
    QEventLoop loop;
    // "Process Finished" comes once the crawl's save has ended
    QObject::connect(&session, &TProjectSession::CrawlFinished, &loop, &QEventLoop::quit);
    // When the crawl cannot start, the loop is skipped and the failure takes the path of a failed
    // save, exit status 1.
    if (session.StartCrawl())
        loop.exec();
    else
        saveError = QStringLiteral("the crawl could not start");

    // The timer is stopped before the erase, so no redraw comes after it.
    redraw.stop();
    status.Clear();

    std::fputs("Process Finished\n", stdout);
    for (const QString& line : project.GetInfo())
        std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
    if (!writeError.isEmpty())
        std::fprintf(stderr,
                     "fotoloom: %s\nThe crawl stopped. Make room and run it again: what could not be written is "
                     "fetched then.\n",
                     writeError.toLocal8Bit().constData());
    if (!saveError.isEmpty()) {
        std::fprintf(stderr, "fotoloom: %s\n", saveError.toLocal8Bit().constData());
        return 1;
    }
    std::fprintf(stdout, "Saved in %s\n", project.Folder().toLocal8Bit().constData());
    std::fflush(stdout);
    return writeError.isEmpty() ? 0 : 1;
}

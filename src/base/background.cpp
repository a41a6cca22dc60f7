#include "base/background.h"

#include <QThread>
#include <QThreadPool>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

struct TBackgroundTask::TJob {
    enum TPhase { Queued, Running, Ended };

    const char* name = "";
    bool low = false;
    std::function<void()> work;
    std::atomic<int> phase{Queued};
    std::mutex mutex;
    std::condition_variable ended;
};

namespace {

using TJob = TBackgroundTask::TJob;

struct TJobLists {
    std::mutex mutex;
    // the jobs handed over and not yet ended, for WaitForBackground
    std::vector<std::shared_ptr<TJob>> outstanding;
    // the jobs no worker has taken yet, per set of workers: a job reaches its worker
    // through these, never through the thread pool's own queue, so that what is
    // handed over is guarded by our own lock (the pool only lends the thread)
    std::deque<std::shared_ptr<TJob>> queued[2];
};

// Never destroyed: the pool's workers may still be on their way out when the
// program's statics go.
TJobLists& Lists()
{
    static TJobLists* const lists = new TJobLists;
    return *lists;
}

QThreadPool& Workers(bool low)
{
    static QThreadPool normal;
    static QThreadPool lowPriority;
    static std::once_flag once;
    std::call_once(once, [] {
        normal.setObjectName(QStringLiteral("fotoloom background"));
        // at least two, so that a decode ahead and a stretch may run side by side
        normal.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        lowPriority.setObjectName(QStringLiteral("fotoloom background (low priority)"));
        // a save and the freeing of a closed project at once; more wait their turn
        lowPriority.setMaxThreadCount(2);
    });
    return low ? lowPriority : normal;
}

// Once per low-priority worker: when the cores are busy the GUI thread goes first,
// and the worker never takes the core from it on waking. A worker of that set runs
// nothing else, so its priority is never raised again (which it could not be).
void LowerThisWorker()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 5);
}

void NameThisThread(const char* name)
{
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
}

// Runs the job unless another thread has begun it; true when this thread ran it.
bool RunJob(const std::shared_ptr<TJob>& job, bool onWorker)
{
    int expected = TJob::Queued;
    if (!job->phase.compare_exchange_strong(expected, TJob::Running, std::memory_order_acq_rel))
        return false;
    if (onWorker) {
        if (job->low)
            LowerThisWorker();
        NameThisThread(job->name);
    }
    try {
        job->work();
    } catch (const std::exception& e) {
        qWarning("background job \"%s\" failed: %s", job->name, e.what());
    } catch (...) {
        qWarning("background job \"%s\" failed with an unknown exception", job->name);
    }
    // its captures go here, on the thread that ran it (a closed project is freed so)
    job->work = nullptr;
    {
        const std::lock_guard<std::mutex> lock(job->mutex);
        job->phase.store(TJob::Ended, std::memory_order_release);
    }
    job->ended.notify_all();
    {
        TJobLists& lists = Lists();
        const std::lock_guard<std::mutex> lock(lists.mutex);
        lists.outstanding.erase(std::remove(lists.outstanding.begin(), lists.outstanding.end(), job), lists.outstanding.end());
    }
    return true;
}

template <bool low>
void RunNextQueued()
{
    std::shared_ptr<TJob> job;
    {
        const std::lock_guard<std::mutex> lock(Lists().mutex);
        std::deque<std::shared_ptr<TJob>>& queued = Lists().queued[low ? 1 : 0];
        job = std::move(queued.front());
        queued.pop_front();
    }
    // a job a waiting thread has run already is passed over
    RunJob(job, true);
}

TBackgroundTask Hand(const char* name, std::function<void()> work, bool low)
{
    auto job = std::make_shared<TJob>();
    job->name = name;
    job->low = low;
    job->work = std::move(work);
    {
        const std::lock_guard<std::mutex> lock(Lists().mutex);
        Lists().outstanding.push_back(job);
        Lists().queued[low ? 1 : 0].push_back(job);
    }
    // one run of the pool per job handed over; each takes the oldest job of its set
    Workers(low).start(low ? &RunNextQueued<true> : &RunNextQueued<false>);
    return TBackgroundTask(job);
}

} // namespace

bool TBackgroundTask::Done() const
{
    return !m_job || m_job->phase.load(std::memory_order_acquire) == TJob::Ended;
}

void TBackgroundTask::Wait()
{
    if (!m_job || RunJob(m_job, false))
        return;
    std::unique_lock<std::mutex> lock(m_job->mutex);
    m_job->ended.wait(lock, [this] { return m_job->phase.load(std::memory_order_acquire) == TJob::Ended; });
}

TBackgroundTask RunInBackground(const char* name, std::function<void()> job)
{
    return Hand(name, std::move(job), false);
}

TBackgroundTask RunInBackgroundLow(const char* name, std::function<void()> job)
{
    return Hand(name, std::move(job), true);
}

void WaitForBackground()
{
    for (;;) {
        std::vector<std::shared_ptr<TJob>> jobs;
        {
            const std::lock_guard<std::mutex> lock(Lists().mutex);
            jobs = Lists().outstanding;
        }
        if (jobs.empty())
            return;
        for (const std::shared_ptr<TJob>& job : jobs)
            TBackgroundTask(job).Wait();
    }
}

int BackgroundJobs()
{
    const std::lock_guard<std::mutex> lock(Lists().mutex);
    return static_cast<int>(Lists().outstanding.size());
}

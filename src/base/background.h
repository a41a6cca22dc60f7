#pragma once

#include <functional>
#include <memory>

// The background pool: the one way work leaves the GUI thread. Saving a project,
// freeing a closed one, decoding and stretching pictures all run as named jobs on
// its workers; nothing else in the program starts a thread (Qt's network thread
// and the repository server's request threads are the libraries' own).
//
// The pool has two sets of workers. Normal jobs (decoding, stretching) run at the
// GUI thread's priority; low-priority jobs (saving, freeing) run on workers that
// are batch work a little behind the GUI thread, so that a long save never takes
// a core from it when the cores are busy.
//
// A job is handed what it needs and touches nothing else; its owner keeps the
// TBackgroundTask and waits for it before the state the job reports to goes.
// Waiting never queues behind other jobs: a job that no worker has begun yet is
// run by the waiting thread itself.

// One job handed to the pool.
class TBackgroundTask final {
public:
    TBackgroundTask() = default;

    // A job was handed over (a default task has none).
    bool Valid() const { return m_job != nullptr; }
    // The job has ended (or there is none).
    bool Done() const;
    // Blocks until the job has ended; a job still queued runs here, now.
    void Wait();

    // the pool's own record of a job
    struct TJob;
    explicit TBackgroundTask(std::shared_ptr<TJob> job) : m_job(std::move(job)) {}

private:
    std::shared_ptr<TJob> m_job;
};

// Runs job on a worker of the pool. name says what it is (a string literal): the
// worker's thread carries it while the job runs, and an exception that escapes the
// job is logged with it. The job's captures are destroyed on the thread that ran it.
TBackgroundTask RunInBackground(const char* name, std::function<void()> job);
// The same on the low-priority workers: batch work, behind the GUI thread.
TBackgroundTask RunInBackgroundLow(const char* name, std::function<void()> job);

// Blocks until every job handed over so far has ended (shut-down, tests); jobs
// still queued run on the calling thread.
void WaitForBackground();
// Jobs queued or running now.
int BackgroundJobs();

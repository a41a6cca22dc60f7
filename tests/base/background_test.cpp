#include "base/background.h"

#include <QThread>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace {

// A gate jobs wait at until it is opened.
class TGate {
public:
    void Open()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

std::string ThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// A job runs on a worker that carries its name; the normal workers keep the
// caller's scheduling, the low-priority ones are batch work behind it.
TEST(Background, JobsRunOnNamedWorkersAndLowOnesBehindTheGuiThread)
{
    for (const bool low : {false, true}) {
        std::thread::id ranOn;
        std::string name;
        int policy = -1;
        int nice = -100;
        std::atomic<bool> ran{false};
        auto job = [&] {
            ranOn = std::this_thread::get_id();
            name = ThreadName();
            policy = sched_getscheduler(0);
            nice = getpriority(PRIO_PROCESS, 0);
            ran = true;
        };
        TBackgroundTask task = low ? RunInBackgroundLow("low job", job) : RunInBackground("normal job", job);
        ASSERT_TRUE(task.Valid());
        // left to the worker: a wait now would run it here
        while (!ran)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        task.Wait();
        EXPECT_TRUE(task.Done());
        EXPECT_NE(ranOn, std::this_thread::get_id());
        EXPECT_EQ(name, low ? "low job" : "normal job");
        EXPECT_EQ(policy, low ? SCHED_BATCH : sched_getscheduler(0));
        EXPECT_EQ(nice, low ? 5 : getpriority(PRIO_PROCESS, 0));
    }
    WaitForBackground();
    EXPECT_EQ(BackgroundJobs(), 0);
}

// With every worker held up, waiting for a queued job does not wait behind them:
// the waiting thread runs it itself, once, and the pool later skips it.
TEST(Background, AWaitRunsAQueuedJobItselfInsteadOfQueuingBehindOthers)
{
    TGate gate;
    std::vector<TBackgroundTask> blockers;
    const int workers = std::max(2, QThread::idealThreadCount());
    for (int i = 0; i < workers; ++i)
        blockers.push_back(RunInBackground("blocker", [&gate] { gate.Pass(); }));
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    TBackgroundTask queued = RunInBackground("queued", [&] {
        ++runs;
        ranOn = std::this_thread::get_id();
    });
    queued.Wait();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    gate.Open();
    WaitForBackground();
    EXPECT_EQ(runs.load(), 1) << "a job the waiter ran is not run again";
    for (TBackgroundTask& blocker : blockers)
        EXPECT_TRUE(blocker.Done());
}

// The job's captures are let go on the thread that ran it (a closed project is
// freed on the worker, not on the GUI thread), and an exception that escapes a
// job is logged with its name and ends only that job.
TEST(Background, CapturesGoWithTheJobAndAnEscapedErrorIsLogged)
{
    struct TTracked {
        explicit TTracked(std::thread::id* where) : freedOn(where) {}
        ~TTracked() { *freedOn = std::this_thread::get_id(); }
        std::thread::id* freedOn;
    };
    std::thread::id freedOn;
    std::thread::id ranOn;
    TGate gate;
    auto tracked = std::make_shared<TTracked>(&freedOn);
    TBackgroundTask task = RunInBackgroundLow("free", [tracked = std::move(tracked), &ranOn, &gate]() mutable {
        gate.Pass();
        ranOn = std::this_thread::get_id();
    });
    EXPECT_EQ(freedOn, std::thread::id()) << "held by the job";
    gate.Open();
    task.Wait();
    EXPECT_EQ(freedOn, ranOn);

    static std::vector<std::string> logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        logged.push_back(m.toStdString());
    });
    TBackgroundTask failing = RunInBackground("parse page", [] { throw std::runtime_error("bad bytes"); });
    failing.Wait();
    std::atomic<bool> after{false};
    RunInBackground("after", [&] { after = true; }).Wait();
    WaitForBackground();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(after.load());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("parse page"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("bad bytes"), std::string::npos) << logged[0];
}

} // namespace

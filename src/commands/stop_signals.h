#pragma once

#include <functional>
#include <memory>

#include <csignal>

class QSocketNotifier;

// SIGINT and SIGTERM reach the event loop: while one of these lives, the first
// such signal calls onSignal from the event loop, and a second one ends the
// program at once. The handlers that were there before come back when it goes.
class TStopSignals final {
public:
    explicit TStopSignals(std::function<void()> onSignal);
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
    bool m_installed = false;
};

/*
 * Turns SIGINT and SIGTERM into a call on the event loop. The handler only writes one byte to a
 * socket pair, and a QSocketNotifier on the other end reads it and calls onSignal. The pair and
 * the count are globals the constructor overwrites, so one instance works at a time.
 */
#include "commands/stop_signals.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_signals = 0;

// Does only async-signal-safe work: it sets a flag and writes a byte. A second signal restores the
// default action and raises the signal again, ending the process with it.
void OnSignal(int signal)
{
    // a second signal ends the program at once
    const bool again = g_signals > 0;
    g_signals = 1;
    if (again) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

TStopSignals::TStopSignals(std::function<void()> onSignal)
{
    g_signals = 0;
    // When socketpair fails, no handler is installed and m_installed stays false, so the signals
    // keep their old behaviour.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        g_signalPipe[0] = g_signalPipe[1] = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [onSignal = std::move(onSignal)] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(g_signalPipe[0], &byte, 1);
        onSignal();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &m_oldInt);
    sigaction(SIGTERM, &action, &m_oldTerm);
    m_installed = true;
}

TStopSignals::~TStopSignals()
{
    if (m_installed) {
        sigaction(SIGINT, &m_oldInt, nullptr);
        sigaction(SIGTERM, &m_oldTerm, nullptr);
    }
    m_notifier.reset();
    for (int& fd : g_signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    g_signals = 0;
}

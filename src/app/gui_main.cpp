#include "app/gui_main.h"

#include "app/demo_gallery.h"
#include "app/demo_repository.h"
#include "project/project.h"
#include "settings/app_settings.h"
#include "settings/options_list.h"
#include "settings/settings_keys.h"
#include "ui/main/app_windows.h"
#include "ui/main/main_window.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The demo site answers at the pace of a site far away, so that the slots can be
// watched at work.
constexpr int kDemoLatencyMs = 250;
constexpr int kDemoBytesPerSecond = 160 * 1024;

int g_signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_signals = 0;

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

// SIGINT and SIGTERM reach the event loop as a close of the main window.
class TSignalClose final {
public:
    explicit TSignalClose(TfrmMain& window)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &window, [&window] {
            char byte = 0;
            [[maybe_unused]] const ssize_t got = ::read(g_signalPipe[0], &byte, 1);
            window.CloseWithoutQuestions();
        });
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &m_oldInt);
        sigaction(SIGTERM, &action, &m_oldTerm);
        m_installed = true;
    }
    ~TSignalClose()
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
    TSignalClose(const TSignalClose&) = delete;
    TSignalClose& operator=(const TSignalClose&) = delete;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
    bool m_installed = false;
};

// Points this run at another repository; the address the settings held comes
// back when the run ends, so that config.dat keeps it. An address the user chose
// in the preferences meanwhile is kept.
class TRunRepositoryAddress final {
public:
    explicit TRunRepositoryAddress(const QString& address)
        : m_before(GetString(Settings(), RepositoryURL.name)), m_address(address.toStdString())
    {
        SetString(Settings(), RepositoryURL.name, m_address);
    }
    ~TRunRepositoryAddress()
    {
        if (GetString(Settings(), RepositoryURL.name) == m_address)
            SetString(Settings(), RepositoryURL.name, m_before);
    }
    TRunRepositoryAddress(const TRunRepositoryAddress&) = delete;
    TRunRepositoryAddress& operator=(const TRunRepositoryAddress&) = delete;

private:
    std::string m_before;
    std::string m_address;
};

// The demo's own repository, holding the demo project, so that the repository
// browser, its search page and a download work on this one machine. Without the
// repository program the demo goes on without it.
std::unique_ptr<TDemoRepository> StartDemoRepository(TProject& demo, std::unique_ptr<TRunRepositoryAddress>& address)
{
    auto repository = std::make_unique<TDemoRepository>();
    QString error;
    if (!repository->Start(&error)) {
        std::fprintf(stderr, "fotoloom: the demo goes on without a repository of its own: %s\n", error.toLocal8Bit().constData());
        return nullptr;
    }
    address = std::make_unique<TRunRepositoryAddress>(repository->BaseUrl());
    demo.Contribute();
    std::fprintf(stderr, "Demo repository on %ssearch.php, holding the demo project\n",
                 repository->BaseUrl().toLocal8Bit().constData());
    return repository;
}

} // namespace

int RunMainWindow(const TMainWindowStart& start)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        std::fprintf(stderr, "fotoloom: the windows need a display\n");
        return 1;
    }
    // the demo site lives as long as the windows that crawl it
    std::unique_ptr<TDemoGallery> site;
    std::unique_ptr<TProject> demo;
    // the demo's repository outlives the windows, which may wait on it
    std::unique_ptr<TDemoRepository> repository;
    std::unique_ptr<TRunRepositoryAddress> repositoryAddress;
    if (start.kind == TMainWindowStart::TKind::Demo) {
        site = std::make_unique<TDemoGallery>();
        site->SetPace(kDemoLatencyMs, kDemoBytesPerSecond);
        int status = 0;
        demo = DemoProject(*site, &status);
        if (!demo)
            return status;
        repository = StartDemoRepository(*demo, repositoryAddress);
    }

    TAppWindows windows;
    TfrmMain& main = windows.frmMain();
    // the program ends with the main window, whatever else is open
    QApplication::setQuitOnLastWindowClosed(false);
    // exit, not quit: quit would first ask every window to close, and a busy
    // dialog that shows refuses
    QObject::connect(&main, &TfrmMain::Closed, app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    const TSignalClose signalClose(main);
    main.ShowMaximised();
    // the project opens once the window is on the screen, its progress in the busy dialog
    QMetaObject::invokeMethod(
        &main,
        [&] {
            switch (start.kind) {
            case TMainWindowStart::TKind::Empty:
                break;
            case TMainWindowStart::TKind::Project:
                main.OpenProject(start.diskName);
                break;
            case TMainWindowStart::TKind::Demo:
                if (start.eager)
                    main.Session().Scheduler().SetEager(true);
                main.Session().AdoptProject(std::move(demo), true);
                break;
            }
        },
        Qt::QueuedConnection);
    app->exec();
    return 0;
}

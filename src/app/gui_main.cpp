#include "app/gui_main.h"

#include "commands/demo_gallery.h"
#include "app/demo_repository.h"
#include "commands/stop_signals.h"
#include "project/project.h"
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "settings/settings_keys.h"
#include "ui/main/app_windows.h"
#include "ui/main/main_window.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>

namespace {

// The demo site answers at the pace of a site far away, so that the slots can be
// watched at work.
constexpr int kDemoLatencyMs = 250;
constexpr int kDemoBytesPerSecond = 160 * 1024;

// Points this run at another repository; the address the settings held comes
// back when the run ends, so that config.dat keeps it. An address the user chose
// in the preferences meanwhile is kept.
class TRunRepositoryAddress final {
public:
    explicit TRunRepositoryAddress(const QString& address)
        : m_before(GetString(Settings(), Setting::RepositoryURL)), m_address(address.toStdString())
    {
        SetString(Settings(), Setting::RepositoryURL, m_address);
    }
    ~TRunRepositoryAddress()
    {
        if (GetString(Settings(), Setting::RepositoryURL) == m_address)
            SetString(Settings(), Setting::RepositoryURL, m_before);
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
std::unique_ptr<TDemoRepository> StartDemoRepository(TProject& demo, int pictures,
                                                     std::unique_ptr<TRunRepositoryAddress>& address)
{
    auto repository = std::make_unique<TDemoRepository>();
    QString error;
    if (!repository->Start(&error)) {
        std::fprintf(stderr, "fotoloom: the demo goes on without a repository of its own: %s\n", error.toLocal8Bit().constData());
        return nullptr;
    }
    address = std::make_unique<TRunRepositoryAddress>(repository->BaseUrl());
    // listed with the pictures its crawl keeps, not the none found before it starts;
    // the project itself counts its own from where it stands
    TOptionsList& options = demo.Options();
    const int found = GetInteger(options, Option::PicsFinished);
    SetInteger(options, Option::PicsFinished, std::max(found, pictures));
    demo.Contribute();
    if (found < 0)
        Unset(options, Option::PicsFinished);
    else
        SetInteger(options, Option::PicsFinished, found);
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
        repository = StartDemoRepository(*demo, site->KeptPictures(), repositoryAddress);
    }

    TAppWindows windows;
    TfrmMain& main = windows.frmMain();
    // the program ends with the main window, whatever else is open
    QApplication::setQuitOnLastWindowClosed(false);
    // exit, not quit: quit would first ask every window to close, and a busy
    // dialog that shows refuses
    QObject::connect(&main, &TfrmMain::Closed, app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    // SIGINT and SIGTERM reach the event loop as a close of the main window
    const TStopSignals signalClose([&main] { main.CloseWithoutQuestions(); });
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

#include "ui/main/app_windows.h"

#include "project/project.h"
#include "project/project_list.h"
#include "base/busy_progress.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/busy_dialog.h"
#include "ui/dialogs/preferences_dialog.h"
#include "ui/dialogs/project_manager.h"
#include "ui/dialogs/project_wizard.h"
#include "ui/dialogs/repository_browser.h"
#include "ui/main/main_window.h"
#include "ui/viewer/slide_show_dialog.h"
#include "ui/viewer/viewer_window.h"

#include <QApplication>
#include <QGuiApplication>

namespace {

// Made hidden, as every window is until it is asked for.
template <typename TWindow>
std::unique_ptr<TWindow> Make(QStringList& order, QWidget* parent = nullptr)
{
    auto window = std::make_unique<TWindow>(parent);
    window->hide();
    order << window->objectName();
    return window;
}

} // namespace

TAppWindows::TAppWindows()
{
    m_busy = std::make_unique<TdlgAppBusy>();
    m_order << m_busy->objectName();
    SetAppBusy(m_busy.get());
    m_projectList = std::make_unique<TProjectList>();
    m_order << QStringLiteral("ProjectList");

    QCoreApplication::setApplicationName(QStringLiteral("Fotoloom"));
    QGuiApplication::setDesktopFileName(QStringLiteral("fotoloom"));

    m_main = Make<TfrmMain>(m_order);
    m_projectManager = Make<TfrmProjMan>(m_order, m_main.get());
    m_wizard = Make<TdlgProjWizard>(m_order, m_main.get());
    m_viewer = Make<TfrmViewer>(m_order);
    m_repository = Make<TdlgRepository>(m_order, m_main.get());
    m_preferences = Make<TdlgPreferences>(m_order, m_main.get());
    m_about = Make<TdlgAbout>(m_order, m_main.get());
    // the slide show's options open over the full-screen viewer
    m_slideShow = Make<TdlgSS>(m_order, m_viewer.get());

    m_main->SetViewer(m_viewer.get());
    m_main->SetWizard(m_wizard.get());
    m_main->SetPreferences(m_preferences.get());
    m_main->SetAbout(m_about.get());
    // Open leads through the project manager, Repository through the repository
    // browser, whose chosen address the main window downloads
    m_main->SetOpenCommand([manager = m_projectManager.get()]() -> std::optional<std::string> {
        if (!manager->Execute())
            return std::nullopt;
        TProject* chosen = manager->SelectedProject();
        if (!chosen)
            return std::nullopt;
        return chosen->GetDiskName();
    });
    m_main->SetRepositoryCommand([repository = m_repository.get()]() -> std::optional<QString> {
        if (!repository->Execute())
            return std::nullopt;
        return repository->ProjectAddress();
    });
    m_viewer->SetSlideShowDialog(m_slideShow.get());
    // the manager's New runs the program's wizard, its Repository the program's browser
    m_projectManager->SetProjectWizard(m_wizard.get());
    m_projectManager->SetRepositoryBrowser([repository = m_repository.get()](QWidget*, QString* projectAddress) {
        if (!repository->Execute())
            return false;
        *projectAddress = repository->ProjectAddress();
        return true;
    });
    // a project deleted in the manager is closed in the main window first
    m_projectManager->SetReleaseProject(
        [main = m_main.get()](const std::string& diskName, QString* reason) { return main->ReleaseProject(diskName, reason); });
    if (const QIcon icon = m_main->windowIcon(); !icon.isNull())
        QApplication::setWindowIcon(icon);
}

TAppWindows::~TAppWindows()
{
    // a save under way ends before its project goes
    if (m_main)
        m_main->Session().WaitForSave();
    m_viewer->SetSlideShowDialog(nullptr);
    m_slideShow.reset();
    m_about.reset();
    m_preferences.reset();
    m_repository.reset();
    m_viewer.reset();
    m_wizard.reset();
    m_projectManager.reset();
    m_main.reset();
    m_projectList.reset();
    SetAppBusy(nullptr);
    m_busy.reset();
}

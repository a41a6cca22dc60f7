#pragma once

#include <QStringList>

#include <memory>

class TProjectList;
class TdlgAbout;
class TdlgAppBusy;
class TdlgPreferences;
class TdlgProjWizard;
class TdlgRepository;
class TdlgSS;
class TfrmMain;
class TfrmProjMan;
class TfrmViewer;

// The program's shared objects and windows, each made once and reused for the
// whole run. Made after the settings have started, in this order:
//   the busy dialog (installed as the busy progress of long operations),
//   the empty project list,
//   the application's title "Fotoloom",
//   the windows, hidden: the main window, the project manager, the new-project
//   wizard, the viewer, the repository browser, the preferences, the about box
//   and the slide-show dialog.
// Going, the windows go in the reverse order and the busy progress is
// uninstalled.
class TAppWindows final {
public:
    TAppWindows();
    ~TAppWindows();
    TAppWindows(const TAppWindows&) = delete;
    TAppWindows& operator=(const TAppWindows&) = delete;

    TdlgAppBusy& dlgAppBusy() const { return *m_busy; }
    TProjectList& ProjectList() const { return *m_projectList; }
    TfrmMain& frmMain() const { return *m_main; }
    TfrmProjMan& frmProjMan() const { return *m_projectManager; }
    TdlgProjWizard& dlgProjWizard() const { return *m_wizard; }
    TfrmViewer& frmViewer() const { return *m_viewer; }
    TdlgRepository& dlgRepository() const { return *m_repository; }
    TdlgPreferences& dlgPreferences() const { return *m_preferences; }
    TdlgAbout& dlgAbout() const { return *m_about; }
    TdlgSS& dlgSS() const { return *m_slideShow; }

    // The object names of what was made, in the order it was made.
    const QStringList& CreationOrder() const { return m_order; }

private:
    QStringList m_order;
    std::unique_ptr<TdlgAppBusy> m_busy;
    std::unique_ptr<TProjectList> m_projectList;
    std::unique_ptr<TfrmMain> m_main;
    std::unique_ptr<TfrmProjMan> m_projectManager;
    std::unique_ptr<TdlgProjWizard> m_wizard;
    std::unique_ptr<TfrmViewer> m_viewer;
    std::unique_ptr<TdlgRepository> m_repository;
    std::unique_ptr<TdlgPreferences> m_preferences;
    std::unique_ptr<TdlgAbout> m_about;
    std::unique_ptr<TdlgSS> m_slideShow;
};

#pragma once

#include "project/project.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QItemSelection;
class QLabel;
class QListView;
class QSplitter;
class QStatusBar;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class TdlgProjWizard;
class THeaderBar;
class TProjectList;
class TProjectListModel;
class TToolImage32;

// "Project Manager": the modal window from which the user picks the project to
// work on. The categories of catnames.dat on the left, the projects of the
// selected category as thumbnails with titles on the right; its toolbar opens a
// project, makes a new one through the wizard, fetches one from the shared
// repository or deletes one.
//
// The caller's protocol (the main window's Open command): when Execute returns
// true, take SelectedProject, ask it for GetDiskName and load the project from
// that folder. The project returned stays owned by the manager's list until the
// next opening.
class TfrmProjMan final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmProjMan)

public:
    // The repository browser, as the Repository command uses it: runs the browser
    // modally over parent and returns true with the address of the project
    // description the user chose (dlgRepository.Execute, then its ProjectAddress);
    // false when the user left it without choosing.
    using TRepositoryBrowse = std::function<bool(QWidget* parent, QString* projectAddress)>;

    static constexpr int ToolButtonWidth = 59;
    static constexpr int ToolButtonHeight = 44;
    static constexpr int LeftPanelWidth = 185;

    explicit TfrmProjMan(QWidget* parent = nullptr);
    ~TfrmProjMan() override;

    // Reloads the projects, shows the window modally (maximized); true when a
    // project was opened, or fetched from the repository and selected.
    bool Execute();
    // The project of the selected row of lvProjects; null when no row is selected.
    TProject* SelectedProject() const;
    bool ProjectChosen() const { return m_projectChosen; }

    // The wizard New runs: the program's one dlgProjWizard. Without one the
    // manager makes its own at the first New.
    void SetProjectWizard(TdlgProjWizard* wizard);
    TdlgProjWizard* ProjectWizard();
    // The repository browser the Repository command asks for a project. Without
    // one the command finds no project chosen and does nothing; the button keeps
    // its states (enabled at all times) either way.
    void SetRepositoryBrowser(TRepositoryBrowse browse) { m_repositoryBrowse = std::move(browse); }
    bool HasRepositoryBrowser() const { return static_cast<bool>(m_repositoryBrowse); }
    // Asked before a project is deleted: lets go of it where it is open (the main
    // window), or refuses with the reason. Without one every project may go.
    using TReleaseProject = std::function<bool(const std::string& diskName, QString* reason)>;
    void SetReleaseProject(TReleaseProject release) { m_releaseProject = std::move(release); }

    // The projects read at the last reload (the program's ProjectList).
    TProjectList& ProjectList() const { return *m_projectList; }
    const QString& SelectedCategory() const { return m_selectedCategory; }
    // The status bar's one panel.
    QString StatusText() const;

    void ReloadProjects();
    void ShowCategoryProjects();
    void LoadCategories();
    // The "UIN" kept in a row of lvProjects.
    QString ItemUIN(int row) const;

public slots:
    void actOpenExecute();
    void actNewExecute();
    void actRepositoryExecute();
    void actDeleteExecute();
    void lvProjectsDblClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void lvCategoriesSelectItem(const QItemSelection& selected, const QItemSelection& deselected);
    void lvProjectsSelectItem(const QItemSelection& selected, const QItemSelection& deselected);
    void ProjectSelectionLost();
    void ShowProjectCount();
    QAction* AddAction(const char* name, const char* buttonName, const char* caption, const char* hint, int image);
    int SelectedRow() const;

    std::unique_ptr<TProjectList> m_projectList;
    std::unique_ptr<TProjectList> m_retiredList;
    QString m_selectedCategory;
    bool m_projectChosen = false;
    QPointer<TdlgProjWizard> m_wizard;
    TRepositoryBrowse m_repositoryBrowse;
    TReleaseProject m_releaseProject;

    QToolBar* ToolBar = nullptr;
    QAction* actOpen = nullptr;
    QAction* actNew = nullptr;
    QAction* actRepository = nullptr;
    QAction* actDelete = nullptr;
    QStatusBar* Status = nullptr;
    QSplitter* Splitter1 = nullptr;
    QWidget* panLeft = nullptr;
    THeaderBar* acHeader1 = nullptr;
    QTreeWidget* lvCategories = nullptr;
    QWidget* panRight = nullptr;
    THeaderBar* acHeader2 = nullptr;
    QLabel* StaticText1 = nullptr;
    QLabel* StaticText2 = nullptr;
    QListView* lvProjects = nullptr;
    TProjectListModel* m_projectsModel = nullptr;
    TToolImage32* tiProjman = nullptr;
};

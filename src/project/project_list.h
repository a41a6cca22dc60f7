#pragma once

#include "project/project.h"
#include "settings/persist.h"

#include <string>
#include <vector>

// A project folder whose project file is there but could not be read.
struct TUnreadableProject {
    std::string folder;
    TLoadState state = TLoadState::Damaged;
    QString reason;
};

// Every project found in the projects folder, each read only as far as its
// options and thumbnail.
class TProjectList final : public TPersistObjList<TProject> {
public:
    TProject* ProjectAt(int index) const { return At(index); }
    // Reads every project folder anew; a folder without a readable project file is
    // passed over (and listed in Unreadable when the file is there), and of two
    // folders with the same UIN the first listed wins.
    void LoadProjects();
    const std::vector<TUnreadableProject>& Unreadable() const { return m_unreadable; }
    int IndexOfUIN(const std::string& uin) const;
    // Deletes that project's files and reads the list anew.
    void DeleteProject(const std::string& uin);

protected:
    TProject* CreateItem() override { return new TProject; }

private:
    std::vector<TUnreadableProject> m_unreadable;
};

#pragma once

#include <QtGlobal>

#include <cstdint>
#include <string_view>

class TProject;

// The two lists of a project whose records are shown as rows.
enum class TRecordList : std::uint8_t { Documents, Pictures };

// One who shows a list of a project (the main window's list models): the project
// tells it of the records added to the list and changed in it, of the list read
// anew and of the project's going. The project knows those who show its lists
// only through this interface; it calls them on the GUI thread, in the order the
// changes were made.
class TProjectObserver {
public:
    // A view loader was handed this observer (TProject::LoadDocumentsView): it
    // shows that list of the project from now on (TProject::Observe) and leaves
    // the project it showed before.
    virtual void ShowList(TProject* project, TRecordList list) = 0;
    // The list is read anew from its first line: the rows shown so far go, its
    // count lines follow as records added.
    virtual void ListReset(TRecordList list, int count) = 0;
    // A record was added to the list (its line follows before the changes are
    // released). The row reference returned is what the record's ListItem
    // stores; 0 for no row.
    virtual qint64 RecordAdded(TRecordList list, std::string_view fileID) = 0;
    // The line of fileID was written again; listItem is the row reference it stores.
    virtual void RecordChanged(TRecordList list, std::string_view fileID, qint64 listItem) = 0;
    // Records added and changed between these reach the views in one batch when
    // the last hold is released; holds nest.
    virtual void HoldChanges(TRecordList list) = 0;
    virtual void ReleaseChanges(TRecordList list) = 0;
    // The project is going away, or lets go of those who show it
    // (TProject::ReleaseObservers): nothing may refer to it any more.
    virtual void ProjectGone(TProject* project) = 0;

protected:
    ~TProjectObserver() = default;
};

/*
 * Computes the main window's command states in one pure function from the session's project and
 * phase and the two selection flags.
 */
#include "ui/main/main_actions.h"

#include "project/check_again.h"
#include "session/project_session.h"

TMainActionStates MainActionStates(const TProjectSession& session, bool pictureRead, bool documentRead)
{
    TMainActionStates states;
    const TProject* project = session.Project();
    const bool readable = project && !project->SaveForbidden();
    states.start = readable && session.CanStart();
    states.stop = session.CanStop();
    states.save = readable && session.CanSave();
    states.projects = session.CanOpen();
    states.viewPicture = pictureRead;
    states.openDocument = documentRead;
    states.folder = project != nullptr;
    states.showFile = pictureRead;
    // states.start is true only with a project open, so the dereference runs only then.
    states.checkNew = states.start && !HasWaitingRecords(*project);
    states.properties = readable && session.CanOpen();
    states.copies = readable;
    return states;
}

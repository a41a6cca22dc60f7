#include "ui/main/main_actions.h"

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
    return states;
}

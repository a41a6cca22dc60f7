#pragma once

class TProjectSession;

// Which of the main window's commands may run now. Decided from the open
// project's phase and the selections of the two lists, never from the widgets,
// so that the rules are tested without a screen.
struct TMainActionStates {
    bool start = false;       // btStart
    bool stop = false;        // btStop
    bool save = false;        // actSaveProj
    bool projects = true;     // actNewProj, actOpenProj, actRepository
    bool viewPicture = false; // actOpenPic, actOpenPicURL
    bool openDocument = false;  // actOpenDocURL
    bool folder = false;      // actOpenFolder: a project is open
    bool showFile = false;    // actShowFile: a picture row is selected
    bool checkNew = false;    // actCheckNew: Start may run and nothing waits in the queue
    bool properties = false;  // actProjProps: a readable project whose crawl does not run
    bool copies = false;      // actFindCopies: a readable project (while its crawl runs it says why not)

    bool operator==(const TMainActionStates&) const = default;
};

// pictureRead / documentRead: a row of the list is selected and its record could
// be read. A project whose file could not be read (shown empty) can be neither
// crawled nor saved: either would end in writing over the file it came from.
TMainActionStates MainActionStates(const TProjectSession& session, bool pictureRead, bool documentRead);

#pragma once

#include <QString>

class TProject;

// "fotoloom copies NAME": the groups of copies among a loaded project's saved
// pictures, each with the file kept (the largest) and the smaller ones, with
// their sizes, on stdout. With remove the smaller copies go to the desktop's
// trash, their records end as the crawl ends them, and the project is saved
// (error says why not). The caller holds the project's lock for remove.
// Returns the exit status: 0, or 1 when something could not be removed or saved.
int RunCopies(TProject& project, bool remove, QString* error);

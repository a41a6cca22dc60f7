#pragma once

#include <string>

// Checks what a project file on disk holds after any sequence of requests: it
// loads; every line reads as a record named by its FileID; no record and no
// address twice; every queued document known to Links; LinksFinished counts each
// ended document once; every saved picture's file is in the folder. With
// expectedLists, the file also holds exactly those lists (in their sectioned text).
void ExpectConsistentProjectOnDisk(const std::string& diskName, const std::string& expectedLists = {});

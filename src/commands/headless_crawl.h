#pragma once

#include <memory>

class TProject;

// Crawls a project to its end without a window, as the main window's owner of
// the open project does: mends its lists as the main window's loading does
// (records left processing become deferred) without filling list rows, shows the
// crawl's progress on stderr and its results (a line per saved picture, "Process
// Finished" and the summary) on stdout, stops as Stop does on SIGINT or SIGTERM,
// and saves. Returns the exit status (0, or 1 when the project could not be saved).
// Each site's robots.txt is obeyed as the setting "ObeyRobots" says, unless noRobots;
// keepCopies: every copy of a photograph is kept in this run.
int RunHeadlessCrawl(std::unique_ptr<TProject> project, bool eager, bool noRobots = false, bool keepCopies = false);

#pragma once

#include <memory>

class TProject;

// Crawls a project to its end without a window, as the main window's owner of
// the open project does: fills its lists as the main window does (records left processing become deferred), shows the
// crawl on stderr, stops as Stop does on SIGINT or SIGTERM, and saves. Returns
// the exit status (0, or 1 when the project could not be saved).
int RunHeadlessCrawl(std::unique_ptr<TProject> project, bool eager);

#pragma once

#include "commands/command_line.h"

// Runs the program's windows, the main window shown maximised, until the main
// window closes. SIGINT and SIGTERM close it as File > Exit does (a running crawl
// is stopped and saved first), without waiting for questions. The settings have
// started; shutting them down is the caller's. Returns the exit status.
int RunMainWindow(const TMainWindowStart& start);

#pragma once

#include <string>

// What the main window opens with.
struct TMainWindowStart {
    enum class TKind {
        Empty,    // no project
        Project,  // the saved project of diskName
        Demo,     // the demo site served by the program, its project crawled
    };
    TKind kind = TKind::Empty;
    std::string diskName;
    bool eager = false;
};

// Runs the program's windows, the main window shown maximised, until the main
// window closes. SIGINT and SIGTERM close it as File > Exit does (a running crawl
// is stopped and saved first), without waiting for questions. The settings have
// started; shutting them down is the caller's. Returns the exit status.
int RunMainWindow(const TMainWindowStart& start);

#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

// The command line of fotoloom, read from one table of commands (src/commands/
// command_line.cpp): each command with its options, the windows it needs and
// what it runs. --help is written from the table.

// Which windows the command line asks for: none (a command that runs without a
// screen, --help, --version, a usage error), the viewer ("view"), or the main
// window (no command, "demo", or a project's name).
enum class TWindowsWanted { None, Viewer, MainWindow };
TWindowsWanted WindowsWanted(const QStringList& arguments);
// Whether a display can be reached: a Qt platform named in QT_QPA_PLATFORM, or an
// X or Wayland display.
bool DisplayAvailable();
// Whether windows would be seen: an X or Wayland display, or a Qt platform other
// than one that draws off the screen (offscreen, minimal). Without one the
// program runs its commands on the terminal.
bool DisplayVisible();
// Whether the windows asked for can be shown: the viewer wherever a display can
// be reached, the main window where it would be seen.
bool WindowsShown(TWindowsWanted wanted);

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

// The windows of the program, for the commands that open one. shown: the
// windows can be shown in this run (the program's application object is a
// QApplication); else a command that wants a window runs on the terminal, or
// says it needs a display. handOver, when set, runs instead of the windows once
// the command line is read and checked (the terminal program hands the whole
// command line to the windows' program); else mainWindow and viewer run them.
struct TWindowPrograms {
    bool shown = false;
    std::function<int()> handOver;
    std::function<int(const TMainWindowStart& start)> mainWindow;
    std::function<int(const std::string& folder, const QString& name)> viewer;
};

// Runs the command line (the program's arguments without its name). Returns the
// exit status: 0 done; 1 the program cannot run, could not write, or found a
// project it cannot read; 2 a usage error, a home that is not a folder or a
// missing project (nothing written then).
int RunCommandLine(const QStringList& arguments, const TWindowPrograms& windows);

// The text of fotoloom --help.
QString HelpText();

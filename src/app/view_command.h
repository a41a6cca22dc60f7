#pragma once

#include <QString>
#include <QStringList>

#include <string>

// Which windows the command line asks for: none (a command that runs without a
// screen, --help, --version), the viewer ("view"), or the main window (no
// command, "demo", or a project's name).
enum class TWindowsWanted { None, Viewer, MainWindow };
TWindowsWanted WindowsWanted(const QStringList& arguments);
// Whether a display can be reached: a Qt platform named in QT_QPA_PLATFORM, or an
// X or Wayland display.
bool DisplayAvailable();
// Whether windows would be seen: an X or Wayland display, or a Qt platform other
// than one that draws off the screen (offscreen, minimal). Without one the
// program runs its commands on the terminal.
bool DisplayVisible();

// fotoloom view NAME: the viewer on the first downloaded picture of the saved
// project in folder; closing it ends the program. Returns the exit status.
int RunView(const std::string& folder, const QString& name);

#pragma once

#include <QString>
#include <QStringList>

#include <string>

// Whether the command line names a command that opens windows ("view"), so that
// the program must start with a GUI application.
bool CommandNeedsDisplay(const QStringList& arguments);
// Whether a display can be reached: a Qt platform named in QT_QPA_PLATFORM, or an
// X or Wayland display.
bool DisplayAvailable();

// fotoloom view NAME: the viewer on the first downloaded picture of the saved
// project in folder; closing it ends the program. Returns the exit status.
int RunView(const std::string& folder, const QString& name);

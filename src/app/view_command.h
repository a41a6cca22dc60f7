#pragma once

#include <QString>

#include <string>

// fotoloom view NAME: the viewer on the first downloaded picture of the saved
// project in folder; closing it ends the program. Returns the exit status.
int RunView(const std::string& folder, const QString& name);

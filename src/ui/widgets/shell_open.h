#pragma once

#include <QString>

// How the opened program's window is shown; the desktop decides on Linux.
enum class TShowCommand { Normal };

// Hands a web page, a document or a "mailto:" address to the desktop's default
// program for it (its default action). Parameters and folder name what the
// opened program is started with and in; the desktop's handlers take neither,
// and callers pass them empty. Only http, https and mailto addresses are handed
// over: an address read from a project or a page could name anything else (a
// local file, a script); such an address and one the desktop cannot open get an
// error box. False when nothing was opened; callers may ignore it.
bool OpenWithShell(const QString& target, const QString& parameters = QString(), const QString& folder = QString(),
                   TShowCommand show = TShowCommand::Normal);

// Shows a local folder in the desktop's file manager; an error box when nothing
// could be started. False when nothing was opened.
bool OpenFolder(const QString& folder);
// Shows a local file selected in its folder: through the freedesktop file
// manager interface (org.freedesktop.FileManager1.ShowItems) where a file
// manager offers it on the session bus, else its folder alone (OpenFolder).
void ShowFileInFolder(const QString& file);

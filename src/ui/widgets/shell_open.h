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

#pragma once

#include <QKeyCombination>
#include <QString>

// What the repository browser makes of the addresses, status texts and keys its
// browser reports. Pure rules, apart from the window.

// The address a project link stands for: a link in the "plm:" scheme (lower case,
// as the repository's pages write it) with "http:" in place of its scheme, so that
// plm://x/y gives http://x/y; one in the "plms:" scheme of an https repository
// with "https:", so that plms://x/y gives https://x/y. Empty for any other address.
QString ProjectLinkAddress(const QString& address);

// The text the status bar shows after the browser reported text while shown was
// on it: a text naming an http address is ignored, one naming a project link
// says what following it does, anything else is shown as it is.
QString RepositoryStatusText(const QString& text, const QString& shown);

// The keys by which a web browser acts on its own (reload, history, find, print,
// zoom, new windows, the browser keys of a multimedia keyboard, function keys).
// Typing, editing and moving about a page are not among them.
bool IsBrowserShortcut(QKeyCombination key);

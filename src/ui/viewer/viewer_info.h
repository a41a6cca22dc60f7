#pragma once

#include <QStringList>

class TFileRecord;
class TProject;

// The viewer's information lines for a picture: its file name (at most 40
// characters, left out when the address has none), its size in pixels, an empty
// line, and the project's counters of links and images (records, finished).
QStringList BuildViewerInfo(const TFileRecord& record, const TProject& project);

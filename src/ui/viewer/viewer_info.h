#pragma once

#include <QStringList>

class TFileRecord;
class TProject;

// The viewer's information lines for a picture: its file name (at most 40
// characters, left out when the address has none), its size in pixels, an empty
// line, the project's counters of links and images (records, finished), and
// where the picture stands among the downloaded ones ("n of N", left out for a
// picture that is not one of them).
QStringList BuildViewerInfo(const TFileRecord& record, const TProject& project);
// The place (from 1) of a downloaded picture among the project's downloaded
// pictures in list order, and their number; place 0 when it is not one of them.
struct TPicturePlace {
    int place = 0;
    int count = 0;
};
TPicturePlace PicturePlace(const TFileRecord& record, const TProject& project);

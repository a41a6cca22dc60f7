#pragma once

#include "project/file_record.h"

#include <QString>

class TProject;

// The file of a downloaded picture: the project's folder and the record's
// FileName; empty without a project, or when the name is no plain file name (a
// record read from a damaged or hostile project file must not name a file elsewhere).
QString PictureFilePath(TProject* project, const TFileRecord& record);

// The picture a viewer shows and its neighbours: the project's succeeded
// pictures in the order of its Pictures list. Holds its own copy of the record,
// never one of the project's.
class TPictureSequence final {
public:
    void SetProject(TProject* project) { m_project = project; }
    TProject* Project() const { return m_project; }

    TFileRecord& Current() { return m_current; }
    const TFileRecord& Current() const { return m_current; }
    void SetCurrent(const TFileRecord& record);

    // The picture file of a record: the project's folder and the record's
    // FileName; empty without a project, or when the name is no plain file name.
    QString PathOf(const TFileRecord& record) const;
    QString CurrentPath() const { return PathOf(m_current); }

    // The succeeded pictures just after and just before the current one.
    struct TNeighbours {
        bool hasNext = false;
        bool hasPrevious = false;
        TFileRecord next;
        TFileRecord previous;
    };
    TNeighbours Probe() const;

    // Make the next, previous or a randomly drawn succeeded picture the current
    // one; false, with nothing changed, when there is none.
    bool StepNext();
    bool StepPrevious();
    bool StepRandom();
    // Make the first or the last succeeded picture of the list the current one.
    bool StepFirst();
    bool StepLast();

private:
    bool Step(bool backward);

    TProject* m_project = nullptr;
    TFileRecord m_current;
};

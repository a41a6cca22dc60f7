/*
 * Moves a current picture record through an open project's succeeded pictures: next and previous
 * through the project's own stepping, a random pick, or the first and last succeeded entries of
 * its picture list. Each move replaces the current record only when a picture is found, so a
 * failed step leaves it unchanged. Without a project every step returns false. It also builds a
 * picture's file path inside the project folder.
 */
#include "ui/viewer/picture_sequence.h"

#include "base/options_list.h"
#include "project/project.h"
#include "base/text_convert.h"

void TPictureSequence::SetCurrent(const TFileRecord& record)
{
    TFileRecord copy = record;
    m_current.Assign(copy);
}

QString PictureFilePath(TProject* project, const TFileRecord& record)
{
    if (!project)
        return QString();
    const QString name = ToQString(record.FileName);
    // Names that could reach outside the folder or be cut short (empty, ".", "..", any slash or
    // backslash, a NUL) get an empty path.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return QString();
    return project->Folder() + name;
}

QString TPictureSequence::PathOf(const TFileRecord& record) const
{
    return PictureFilePath(m_project, record);
}

TPictureSequence::TNeighbours TPictureSequence::Probe() const
{
    TNeighbours neighbours;
    if (!m_project)
        return neighbours;
    m_project->StepPicture(m_current, neighbours.next, false);
    // StepPicture reports that no picture was found by setting Link to NoMorePictures, so each
    // flag is read from that.
    neighbours.hasNext = neighbours.next.Link != NoMorePictures;
    m_project->StepPicture(m_current, neighbours.previous, true);
    neighbours.hasPrevious = neighbours.previous.Link != NoMorePictures;
    return neighbours;
}

bool TPictureSequence::Step(bool backward)
{
    if (!m_project)
        return false;
    TFileRecord found;
    m_project->StepPicture(m_current, found, backward);
    if (found.Link == NoMorePictures)
        return false;
    m_current.Assign(found);
    return true;
}

bool TPictureSequence::StepNext()
{
    return Step(false);
}

bool TPictureSequence::StepPrevious()
{
    return Step(true);
}

bool TPictureSequence::StepRandom()
{
    if (!m_project)
        return false;
    TFileRecord found;
    m_project->RandomPicture(found);
    // A random pick counts only when its status is succeed; otherwise the current record stays.
    if (found.Status != flsSucceed)
        return false;
    m_current.Assign(found);
    return true;
}

bool TPictureSequence::StepFirst()
{
    const TOptionsList* pictures = m_project ? m_project->Pictures() : nullptr;
    TFileRecord found;
    // Walks the entries tagged succeed from index 0 onward, skipping any whose text does not parse
    // or whose status is not succeed.
    for (int i = pictures ? pictures->FindTagged(tagSucceed, 0) : -1; i >= 0; i = pictures->FindTagged(tagSucceed, i + 1))
        if (found.FromText(pictures->Get(i)) && found.Status == flsSucceed) {
            m_current.Assign(found);
            return true;
        }
    return false;
}

bool TPictureSequence::StepLast()
{
    const TOptionsList* pictures = m_project ? m_project->Pictures() : nullptr;
    TFileRecord found;
    // The same search runs backward from the last index, and the loop ends once a negative index
    // comes back.
    for (int i = pictures ? pictures->FindTaggedBefore(tagSucceed, pictures->Count() - 1) : -1; i >= 0;
         i = pictures->FindTaggedBefore(tagSucceed, i - 1))
        if (found.FromText(pictures->Get(i)) && found.Status == flsSucceed) {
            m_current.Assign(found);
            return true;
        }
    return false;
}

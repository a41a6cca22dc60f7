/*
 * Builds the text lines of the viewer's info panel from a picture record and its project, and
 * finds where a succeeded picture stands among the project's succeeded pictures by walking the
 * succeed tags of the Pictures list.
 */
#include "ui/viewer/viewer_info.h"

#include "web/address.h"
#include "project/file_record.h"
#include "project/project.h"
#include "base/text_convert.h"

QStringList BuildViewerInfo(const TFileRecord& record, const TProject& project)
{
    QStringList lines;
    const QString name = ToQString(FileNameOf(record.URL));
    if (!name.isEmpty())
        lines << name.left(40);
    lines << QStringLiteral("%1x%2 pixels").arg(record.PicWidth).arg(record.PicHeight);
    lines << QString();
    const TOptionsList* documents = project.Documents();
    const TOptionsList* pictures = project.Pictures();
    // Each count is right-aligned in four characters; a project without the list counts 0.
    lines << QStringLiteral("Links f/p :  %1   %2")
                 .arg(documents ? documents->Count() : 0, 4)
                 .arg(GetInteger(project.Options(), Option::LinksFinished), 4);
    lines << QStringLiteral("Images f/p:  %1   %2")
                 .arg(pictures ? pictures->Count() : 0, 4)
                 .arg(GetInteger(project.Options(), Option::PicsFinished), 4);
    const TPicturePlace place = PicturePlace(record, project);
    // Place 0 means the picture is not among the succeeded ones, so the line is left out.
    if (place.place > 0)
        lines << QStringLiteral("%1 of %2").arg(place.place).arg(place.count);
    return lines;
}

TPicturePlace PicturePlace(const TFileRecord& record, const TProject& project)
{
    TPicturePlace place;
    const TOptionsList* pictures = project.Pictures();
    // A record that has not succeeded gets place 0 and count 0, without scanning.
    if (!pictures || record.Status != flsSucceed)
        return place;
    // When no tagged index equals this one, place stays 0 while count still reaches the total.
    const int at = pictures->IndexOfName(record.FileID);
    // the tags are read, not the lines: a long list is counted in a moment
    for (int i = pictures->FindTagged(tagSucceed, 0); i >= 0; i = pictures->FindTagged(tagSucceed, i + 1)) {
        ++place.count;
        if (i == at)
            place.place = place.count;
    }
    return place;
}

#include "project/project_list.h"

#include "project/project_list_model.h"
#include "project/project_lock.h"
#include "settings/app_settings.h"
#include "base/busy_progress.h"
#include "base/text_convert.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <unordered_set>

namespace {

// A thumbnail as the list shows it: 160 x 120, opaque.
QImage ListThumbnail(const QImage& decoded)
{
    QImage image = decoded;
    if (image.size() != QSize(TProjectList::ThumbnailWidth, TProjectList::ThumbnailHeight))
        image = image.scaled(TProjectList::ThumbnailWidth, TProjectList::ThumbnailHeight, Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_RGB32);
}

const QImage& PlaceholderPicture()
{
    static const QImage picture = [] {
        QByteArray bytes = TProject::PlaceholderThumbnail();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        return ListThumbnail(reader.read());
    }();
    return picture;
}

} // namespace

TThumbnailList::TThumbnailList(std::vector<QByteArray> jpegs) : m_jpegs(std::move(jpegs)), m_images(m_jpegs.size()) {}

const QImage& TThumbnailList::At(int index)
{
    QImage& image = m_images.at(static_cast<std::size_t>(index));
    if (image.isNull()) {
        QByteArray& jpeg = m_jpegs[static_cast<std::size_t>(index)];
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        const QImage decoded = reader.read();
        // one damaged thumbnail must not keep every other project from the list
        image = decoded.isNull() ? PlaceholderPicture() : ListThumbnail(decoded);
        jpeg = QByteArray();  // not needed any more
    }
    return image;
}

void TProjectList::LoadProjects()
{
    Clear();
    m_unreadable.clear();
    QStringList folders;
    ListFiles(ProjectsFolder() + QStringLiteral("*"), folders, true, true, true);
    TBusyProgress& busy = AppBusy();
    busy.SetCaption(QStringLiteral("Loading projects"));
    busy.SetMaximum(folders.size());
    busy.Show();
    struct TRestore {
        TBusyProgress& busy;
        ~TRestore()
        {
            busy.SetMaximum(100);
            busy.Hide();
        }
    } restore{busy};
    std::unordered_set<std::string> uins;
    for (int i = 0; i < folders.size(); ++i) {
        busy.SetPosition(i);
        busy.ProcessEvents();
        auto project = std::make_unique<TProject>();
        const std::string folder = ToStdString(folders.at(i));
        if (!project->LoadInfo(folder)) {
            if (project->LoadState() != TLoadState::Missing)
                m_unreadable.push_back({folder, project->LoadState(), project->LoadFailure()});
            continue;
        }
        if (!uins.insert(GetString(project->Options(), Option::UIN)).second)
            continue;
        Append(std::move(project));
    }
    BuildThumbnails();
}

void TProjectList::BuildThumbnails()
{
    std::vector<QByteArray> jpegs;
    jpegs.reserve(static_cast<std::size_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        jpegs.push_back(ProjectAt(i)->ThumbnailStream());
    m_thumbnails = std::make_shared<TThumbnailList>(std::move(jpegs));
}

int TProjectList::IndexOfUIN(const std::string& uin) const
{
    for (int i = 0; i < Count(); ++i)
        if (GetString(ProjectAt(i)->Options(), Option::UIN) == uin)
            return i;
    return -1;
}

bool TProjectList::DeleteProject(const std::string& uin, QString* error)
{
    const int i = IndexOfUIN(uin);
    if (i < 0)
        return true;
    // held while the files go; the delete removes the lock file with Info/*.dat
    TProjectLock lock;
    if (!lock.Acquire(ProjectAt(i)->GetDiskName(), error))
        return false;
    // a linked folder loses only its link: no lock file stays behind where it leads
    const QString folder = ProjectAt(i)->Folder();
    if (QFileInfo(folder.chopped(1)).isSymLink() || QFileInfo(folder + QStringLiteral("Info")).isSymLink())
        lock.Release();
    ProjectAt(i)->DeleteFiles();
    Remove(i);
    LoadProjects();
    return true;
}

void TProjectList::FillListView(TProjectListModel& view, const std::string& category)
{
    m_shownCategory = category;
    m_shownView = &view;
    std::vector<TProjectListModel::TRow> rows;
    for (int i = 0; i < Count(); ++i) {
        const TOptionsList& options = ProjectAt(i)->Options();
        if (GetString(options, Option::Category) != category)
            continue;
        TProjectListModel::TRow row;
        row.imageIndex = i < m_thumbnails->Count() ? i : -1;
        row.title = ToQString(GetString(options, Option::Title));
        row.uin = ToQString(GetString(options, Option::UIN));
        rows.push_back(std::move(row));
    }
    view.SetRows(std::move(rows), m_thumbnails);
}

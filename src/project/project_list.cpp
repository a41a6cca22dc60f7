/*
 * Loads the list of projects from the projects folder and decodes their thumbnails off the main
 * thread. LoadProjects reads each folder's summary, records the folders that failed, and skips any
 * later folder that repeats a UIN; BuildThumbnails then hands the JPEG bytes of every listed
 * project to a new TThumbnailList. At decodes a thumbnail on demand in a background task, results
 * gather under a mutex in a shared object, and a queued call to TakeResults moves them into place
 * and emits Decoded. FillListView shows one category's projects, each row pointing at its
 * project's thumbnail.
 */
#include "project/project_list.h"

#include "project/project_list_model.h"
#include "project/project_lock.h"
#include "settings/app_settings.h"
#include "base/busy_progress.h"
#include "base/text_convert.h"
#include "description/description.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <unordered_set>
#include <utility>

namespace {

// A thumbnail as the list shows it: 160 x 120, opaque.
QImage ListThumbnail(const QImage& decoded)
{
    // Any other size is stretched to fit rather than cropped, and every image is converted to
    // RGB32, dropping any alpha.
    QImage image = decoded;
    if (image.size() != QSize(TProjectList::ThumbnailWidth, TProjectList::ThumbnailHeight))
        image = image.scaled(TProjectList::ThumbnailWidth, TProjectList::ThumbnailHeight, Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_RGB32);
}

const QImage& PlaceholderPicture()
{
    // Decoded once, on first use; C++ runs a function-local static's initializer once even when
    // several decoding tasks reach it together.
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

// Each index starts with a null image and no request; its bytes stay here until At hands them to a
// task.
TThumbnailList::TThumbnailList(std::vector<QByteArray> jpegs)
    : m_jpegs(std::move(jpegs)), m_images(m_jpegs.size()), m_requested(m_jpegs.size(), false)
{
}

TThumbnailList::~TThumbnailList()
{
    // a decoding not begun yet finds the flag and returns at once
    m_results->cancelled = true;
    // Running tasks are waited for, so none outlives the list it posts back to.
    for (TBackgroundTask& task : m_tasks)
        task.Wait();
}

// Returns the decoded image when ready and the null image otherwise, starting a decode only the
// first time an index is asked for; callers learn of the result through Decoded.
const QImage& TThumbnailList::At(int index)
{
    const auto i = static_cast<std::size_t>(index);
    QImage& image = m_images.at(i);
    if (!image.isNull() || m_requested[i])
        return image;
    // The flag, and the bytes emptied by std::exchange below, keep an index from being decoded
    // twice.
    m_requested[i] = true;
    // the job owns its bytes and the results; this list may be gone when it ends
    m_tasks.push_back(RunInBackground("decode thumbnail", [jpeg = std::exchange(m_jpegs[i], QByteArray()), index,
                                                           results = m_results, this] {
        if (results->cancelled)
            return;
        QImage decoded;
        // the markers first: a thumbnail of thousands of scans would cost seconds
        if (JpegThumbnailShapeFits(jpeg)) {
            // The captured bytes are const inside the non-mutable lambda, so a copy is made for
            // QBuffer, which needs a writable array.
            QByteArray bytes = jpeg;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, "jpeg");
            decoded = reader.read();
        }
        // one damaged thumbnail must not keep every other project from the list
        QImage shown = decoded.isNull() ? PlaceholderPicture() : ListThumbnail(decoded);
        {
            std::lock_guard lock(results->mutex);
            results->done.emplace_back(index, std::move(shown));
        }
        // the list outlives this job (its destructor waits), so the call lands or
        // is dropped with the list
        QMetaObject::invokeMethod(this, &TThumbnailList::TakeResults, Qt::QueuedConnection);
    }));
    return image;
}

// The mutex is held only for the swap; Decoded is emitted after it is released, so a slot may call
// At and start new tasks.
void TThumbnailList::TakeResults()
{
    std::vector<std::pair<int, QImage>> done;
    {
        std::lock_guard lock(m_results->mutex);
        done.swap(m_results->done);
    }
    for (auto& [index, image] : done) {
        m_images.at(static_cast<std::size_t>(index)) = std::move(image);
        emit Decoded(index);
    }
    // ended tasks are no longer waited for
    std::erase_if(m_tasks, [](const TBackgroundTask& task) { return task.Done(); });
}

// Takes all results at once instead of waiting for the queued calls, which then find nothing new.
void TThumbnailList::WaitForDecoding()
{
    for (TBackgroundTask& task : m_tasks)
        task.Wait();
    TakeResults();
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
    // TRestore's destructor sets the maximum back to 100 and hides the progress on every exit from
    // the method.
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
        // Lets the window repaint and respond between folders.
        busy.ProcessEvents();
        auto project = std::make_unique<TProject>();
        const std::string folder = ToStdString(folders.at(i));
        if (!project->LoadInfo(folder)) {
            // A folder with no project file is passed over silently; any other failure is kept
            // with its state and reason.
            if (project->LoadState() != TLoadState::Missing)
                m_unreadable.push_back({folder, project->LoadState(), project->LoadFailure()});
            continue;
        }
        // When two folders hold the same UIN, only the first one read is listed.
        if (!uins.insert(GetString(project->Options(), Option::UIN)).second)
            continue;
        Append(std::move(project));
    }
    // Thumbnails are rebuilt after every load, so their indices follow the projects' positions.
    BuildThumbnails();
}

void TProjectList::BuildThumbnails()
{
    std::vector<QByteArray> jpegs;
    jpegs.reserve(static_cast<std::size_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        jpegs.push_back(ProjectAt(i)->ThumbnailStream());
    // The new shared list replaces the old one; a view still holding the previous list keeps it
    // alive until it is given this one.
    m_thumbnails = std::make_shared<TThumbnailList>(std::move(jpegs));
}

int TProjectList::IndexOfUIN(const std::string& uin) const
{
    for (int i = 0; i < Count(); ++i)
        if (GetString(ProjectAt(i)->Options(), Option::UIN) == uin)
            return i;
    return -1;
}

// An unknown UIN counts as already deleted; failing to take the lock leaves everything in place
// and returns false, with error as Acquire fills it.
bool TProjectList::DeleteProject(const std::string& uin, QString* error)
{
    const int i = IndexOfUIN(uin);
    if (i < 0)
        return true;
    // held while the files go; its file goes last, with the rest of Info/*.dat
    TProjectLock lock;
    if (!lock.Acquire(ProjectAt(i)->GetDiskName(), error))
        return false;
    // a linked folder loses only its link: no lock file stays behind where it leads
    const QString folder = ProjectAt(i)->Folder();
    // chopped(1) drops the trailing "/", so the check looks at the folder entry itself and not
    // through it.
    if (QFileInfo(folder.chopped(1)).isSymLink() || QFileInfo(folder + QStringLiteral("Info")).isSymLink())
        lock.Release();
    ProjectAt(i)->DeleteFiles(lock);
    Remove(i);
    // Reading the list again from disk also rebuilds the thumbnails, so positions and thumbnail
    // indices agree again.
    LoadProjects();
    return true;
}

// The category and view are remembered for later refills.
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
        // imageIndex is the project's position in the whole list, not the row's, because there is
        // one thumbnail for every project; it is -1 when the thumbnail list is shorter.
        row.imageIndex = i < m_thumbnails->Count() ? i : -1;
        row.title = ToQString(GetString(options, Option::Title));
        row.uin = ToQString(GetString(options, Option::UIN));
        rows.push_back(std::move(row));
    }
    view.SetRows(std::move(rows), m_thumbnails);
}

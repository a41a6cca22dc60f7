#pragma once

#include "project/project.h"
#include "base/background.h"
#include "base/persist.h"

#include <QByteArray>
#include <QImage>
#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TProjectListModel;

// The thumbnails of a project list, in list order, each decoded when it is first
// asked for: a list of a thousand projects opens without decoding pictures that
// no one looks at, and none is decoded twice. Decoding runs on the background
// pool, never on the GUI thread: a thumbnail may have come from another machine,
// and one whose markers promise more than a small JPEG (too large, too many scans)
// is not decoded at all. Such a thumbnail, and one that cannot be decoded, is
// shown as a new project's placeholder. Decoded(index) says when a picture has
// come in. Used from the GUI thread.
class TThumbnailList final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TThumbnailList)

public:
    explicit TThumbnailList(std::vector<QByteArray> jpegs);
    // Waits for the decodings still running; those not begun are dropped.
    ~TThumbnailList() override;
    int Count() const { return static_cast<int>(m_jpegs.size()); }
    // The 160 x 120 opaque picture of project index once it is decoded; until
    // then a null image, and its decoding is begun.
    const QImage& At(int index);
    // At has been asked for index.
    bool IsRequested(int index) const { return m_requested.at(static_cast<std::size_t>(index)); }
    bool IsDecoded(int index) const { return !m_images.at(static_cast<std::size_t>(index)).isNull(); }
    // Blocks until every decoding begun so far has ended and its picture is in,
    // with its Decoded sent (tests, benchmarks, screenshots).
    void WaitForDecoding();

signals:
    void Decoded(int index);

private:
    // what the workers hand back, under its own lock
    struct TResults {
        std::mutex mutex;
        std::vector<std::pair<int, QImage>> done;
        std::atomic<bool> cancelled{false};
    };
    void TakeResults();

    std::vector<QByteArray> m_jpegs;
    std::vector<QImage> m_images;
    std::vector<bool> m_requested;
    std::vector<TBackgroundTask> m_tasks;
    std::shared_ptr<TResults> m_results = std::make_shared<TResults>();
};

// A project folder whose project file is there but could not be read.
struct TUnreadableProject {
    std::string folder;
    TLoadState state = TLoadState::Damaged;
    QString reason;
};

// Every project found in the projects folder, each read only as far as its
// options and thumbnail.
class TProjectList final : public TPersistObjList<TProject> {
public:
    static constexpr int ThumbnailWidth = 160;
    static constexpr int ThumbnailHeight = 120;

    TProject* ProjectAt(int index) const { return At(index); }
    // Reads every project folder anew, showing its progress folder by folder; a
    // folder without a readable project file is passed over (and listed in
    // Unreadable when the file is there), and of two folders with the same UIN the
    // first listed wins. Ends with BuildThumbnails.
    void LoadProjects();
    const std::vector<TUnreadableProject>& Unreadable() const { return m_unreadable; }
    // One 160 x 120 picture per project, in list order: picture i belongs to
    // project i. Views filled earlier keep the pictures they were filled with.
    void BuildThumbnails();
    const std::shared_ptr<TThumbnailList>& Thumbnails() const { return m_thumbnails; }
    // The picture of project index if decoded, a null image while it is decoded.
    const QImage& Thumbnail(int index) const { return m_thumbnails->At(index); }
    int IndexOfUIN(const std::string& uin) const;
    // Deletes that project's files and reads the list anew. Nothing outside the
    // project's own folder is touched, whatever its options say. False, with the
    // message, when another Fotoloom process has the project open.
    bool DeleteProject(const std::string& uin, QString* error = nullptr);
    // Shows the projects whose "Category" is exactly category (letter case
    // counts) in view, as one batch: thumbnail, title and UIN per row. The rows
    // stay sound when the list is read anew or freed.
    void FillListView(TProjectListModel& view, const std::string& category);
    const std::string& ShownCategory() const { return m_shownCategory; }
    TProjectListModel* ShownView() const { return m_shownView; }

protected:
    TProject* CreateItem() override { return new TProject; }

private:
    std::vector<TUnreadableProject> m_unreadable;
    std::shared_ptr<TThumbnailList> m_thumbnails = std::make_shared<TThumbnailList>(std::vector<QByteArray>());
    std::string m_shownCategory;
    TProjectListModel* m_shownView = nullptr;
};

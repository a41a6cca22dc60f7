/*
 * Shows the photographs a project saved more than once and can remove the smaller copies. Execute
 * starts FindCopies and the thumbnail decoding on a background task and then runs the dialog. Each
 * result comes back to the dialog's thread through a queued call. There the tree gets one
 * top-level row for each kept picture and a child row for each smaller copy. Removal asks the
 * user, checks the project, runs ConfirmCopies in the background, checks the project again, then
 * removes the confirmed copies and saves. Every run shares a TJob with its task; m_job names the
 * current one, and results of any other job, or of a cancelled one, are dropped.
 */
#include "ui/dialogs/copies_dialog.h"

#include "project/project.h"
#include "session/project_session.h"
#include "base/text_convert.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/ui_fonts.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMetaObject>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The small pictures: at most this many, each within this box.
constexpr std::size_t kMaxThumbnails = 400;
constexpr QSize kThumbnailBox(64, 48);

// The column order of tvCopies. FitColumns sizes every column but colAddress, which stretches as
// the last section.
enum TColumn { colPicture, colRole, colPixels, colBytes, colAddress };

QImage Thumbnail(const QString& path)
{
    QFile file(path);
    // Returns a null image when the file cannot be opened or decoded; such a picture then gets no
    // icon.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // libjpeg's DCT scaling decodes an eighth, a quarter or a half of the picture
    const QImage image = DecodeJpegScaled(file.readAll(), kThumbnailBox.width());
    if (image.isNull())
        return {};
    // Fits the picture in the box and keeps its proportions: a 640 × 480 picture becomes 64 × 48,
    // and a 480 × 640 one becomes 36 × 48.
    return image.scaled(kThumbnailBox, Qt::KeepAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
}

// The small picture of each picture of the groups (of the first ones when there
// are many), decoded on the pool's workers.
std::map<std::string, QImage> Thumbnails(const QString& folder, const std::vector<TCopyGroup>& groups,
                                         const std::atomic<bool>& cancel)
{
    // Each kept picture comes before its smaller copies, so when there are more than
    // kMaxThumbnails pictures, only the first groups get icons.
    std::vector<const TCopyPicture*> pictures;
    for (const TCopyGroup& group : groups) {
        pictures.push_back(&group.kept);
        for (const TCopyPicture& copy : group.smaller)
            pictures.push_back(&copy);
    }
    pictures.resize(std::min(pictures.size(), kMaxThumbnails));
    std::vector<QImage> images(pictures.size());
    // The jobs take interleaved indices: job 0 does 0, 4, 8…, job 1 does 1, 5, 9…. Each job writes
    // only its own slots of images, so no two jobs touch the same slot.
    constexpr std::size_t kJobs = 4;
    std::vector<TBackgroundTask> tasks;
    for (std::size_t job = 0; job < kJobs && job < pictures.size(); ++job)
        tasks.push_back(RunInBackground("copy thumbnails", [&, job] {
            // The cancel flag is checked before each picture, so a cancel leaves the remaining
            // images null.
            for (std::size_t k = job; k < pictures.size() && !cancel; k += kJobs)
                images[k] = Thumbnail(folder + ToQString(pictures[k]->print.fileName));
        }));
    // The tasks capture the locals by reference, so all of them must end before this function
    // returns.
    for (TBackgroundTask& task : tasks)
        task.Wait();
    std::map<std::string, QImage> thumbnails;
    // The result is keyed by fileID; a picture that failed to decode gets no entry.
    for (std::size_t k = 0; k < pictures.size(); ++k)
        if (!images[k].isNull())
            thumbnails.emplace(pictures[k]->fileID, std::move(images[k]));
    return thumbnails;
}

QString Bytes(qint64 bytes)
{
    // Shows one decimal, with traditional units counted in steps of 1024.
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QString Copies(int count)
{
    return count == 1 ? QStringLiteral("1 smaller copy") : QStringLiteral("%1 smaller copies").arg(count);
}

} // namespace

// What one job of the pool is handed and gives back; the dialog reads it once the
// job has ended.
struct TdlgCopies::TJob {
    // What the search reads. For a removal, only its folder is set.
    TCopySearchInput input;
    // Written by the task and read on this thread by ShowProgress; Cancel raises its cancel flag.
    TCopySearchProgress progress;
    TCopySearch found;
    std::map<std::string, QImage> thumbnails;
    // The groups a confirmation checks again. The names of files that changed since the search
    // collect in changed, and those files stay.
    std::vector<TCopyGroup> groups;
    std::vector<TCopyRemoval> confirmed;
    QStringList changed;
};

TdlgCopies::TdlgCopies(TProjectSession& session, QWidget* parent) : QDialog(parent), m_session(session)
{
    setObjectName(QStringLiteral("dlgCopies"));
    setWindowTitle(QStringLiteral("Copies of photographs"));
    setFont(InterfaceFont(kInterfaceFontPx));
    resize(900, 500);

    lbSummary = new QLabel(this);
    lbSummary->setObjectName(QStringLiteral("lbSummary"));
    lbSummary->setWordWrap(true);
    lbSummary->setTextFormat(Qt::PlainText);
    lbStep = new QLabel(this);
    lbStep->setObjectName(QStringLiteral("lbStep"));
    lbStep->setTextFormat(Qt::PlainText);
    pbSearch = new QProgressBar(this);
    pbSearch->setObjectName(QStringLiteral("pbSearch"));
    pbSearch->setTextVisible(false);
    pbSearch->setFixedHeight(14);

    tvCopies = new QTreeWidget(this);
    tvCopies->setObjectName(QStringLiteral("tvCopies"));
    tvCopies->setColumnCount(5);
    tvCopies->setHeaderLabels({QStringLiteral("Picture"), QStringLiteral("Copy"), QStringLiteral("Pixels"),
                               QStringLiteral("Bytes"), QStringLiteral("Address")});
    tvCopies->setIconSize(kThumbnailBox);
    tvCopies->setUniformRowHeights(true);
    tvCopies->setRootIsDecorated(false);
    tvCopies->setItemsExpandable(false);
    tvCopies->setSelectionMode(QAbstractItemView::NoSelection);
    tvCopies->setFocusPolicy(Qt::NoFocus);
    tvCopies->header()->setStretchLastSection(true);
    tvCopies->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    btRemove = new QPushButton(QStringLiteral("Remove smaller copies"), this);
    btRemove->setObjectName(QStringLiteral("btRemove"));
    btRemove->setEnabled(false);
    btRemove->setAutoDefault(false);
    btClose = new QPushButton(QStringLiteral("Close"), this);
    btClose->setObjectName(QStringLiteral("btClose"));
    btClose->setDefault(true);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(btRemove, QDialogButtonBox::ActionRole);
    buttons->addButton(btClose, QDialogButtonBox::RejectRole);
    connect(btRemove, &QPushButton::clicked, this, &TdlgCopies::btRemoveClick);
    connect(btClose, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbSummary);
    layout->addWidget(lbStep);
    layout->addWidget(pbSearch);
    layout->addWidget(tvCopies, 1);
    layout->addWidget(buttons);

    // Polls the job's progress every 100 ms while a task runs, because the task sends no progress
    // signals.
    tmProgress = new QTimer(this);
    tmProgress->setObjectName(QStringLiteral("tmProgress"));
    tmProgress->setInterval(100);
    connect(tmProgress, &QTimer::timeout, this, &TdlgCopies::ShowProgress);
    // The dialog starts idle: the step line and bar are hidden and Remove is disabled.
    SetWorking(false);
}

TdlgCopies::~TdlgCopies()
{
    // The task captures this, so it must have ended before the dialog is destroyed.
    Cancel();
}

int TdlgCopies::Execute()
{
    StartSearch();
    exec();
    // The number of copies removed, or 0 when nothing was removed.
    return m_removed;
}

void TdlgCopies::done(int result)
{
    // a search or a confirmation under way ends before the window does
    Cancel();
    QDialog::done(result);
}

void TdlgCopies::Cancel()
{
    // A raised flag makes the running search or confirmation stop early, and its queued result is
    // then dropped. Waiting keeps the task from using the dialog afterwards, and releasing the
    // lock undoes one that a removal took.
    if (m_job)
        m_job->progress.cancel = true;
    m_task.Wait();
    m_lock.Release();
    // The working state is cleared only for a task whose end was not handled yet, so a second
    // Cancel, or a Cancel after the result arrived, changes nothing more.
    if (m_task.Valid() && !m_taskEnded) {
        m_taskEnded = true;
        SetWorking(false);
    }
}

void TdlgCopies::SetWorking(bool working)
{
    lbStep->setVisible(working);
    pbSearch->setVisible(working);
    btRemove->setEnabled(!working && m_found.Smaller() > 0 && m_removed == 0);
    if (working) {
        // A range of 0 to 0 shows a busy bar until the first ShowProgress sets the real range.
        pbSearch->setRange(0, 0);
        lbStep->clear();
        tmProgress->start();
    } else {
        tmProgress->stop();
    }
}

void TdlgCopies::ShowProgress()
{
    if (!m_job || !Working())
        return;
    const TCopySearchProgress& progress = m_job->progress;
    const int total = progress.total;
    // done is clamped to total, and the range is at least 1, so a total of 0 shows an empty bar
    // rather than a busy one.
    const int done = std::min<int>(progress.done, total);
    const char* step = progress.step == TCopySearchProgress::Fingerprinting ? "Fingerprinting pictures"
                       : progress.step == TCopySearchProgress::Comparing    ? "Comparing pictures"
                                                                            : "Looking at the copies once more";
    lbStep->setText(QStringLiteral("%1: %2 of %3").arg(QLatin1String(step)).arg(done).arg(total));
    pbSearch->setRange(0, std::max(total, 1));
    pbSearch->setValue(done);
}

void TdlgCopies::StartSearch()
{
    // Remembered so that a removal can check that the session still has this same project open.
    m_project = m_session.Project();
    if (!m_project) {
        lbSummary->setText(QStringLiteral("No project is open."));
        return;
    }
    auto job = std::make_shared<TJob>();
    // The input is taken from the project here, on this thread, before the task starts; the task
    // reads only the job.
    job->input = CopySearchInput(*m_project);
    lbSummary->setText(QStringLiteral("Looking for copies among %1 saved pictures\u2026").arg(job->input.saved.size()));
    m_job = job;
    m_taskEnded = false;
    // the job reads files only; what it found comes back to this thread
    m_task = RunInBackground("find copies", [this, job] {
        job->found = FindCopies(job->input, &job->progress);
        // Thumbnails are decoded only for a search that was not cancelled.
        if (!job->found.cancelled)
            job->thumbnails = Thumbnails(job->input.folder, job->found.groups, job->progress.cancel);
        // With the dialog as context, the call runs on the dialog's thread and is not run at all
        // if the dialog has been destroyed.
        QMetaObject::invokeMethod(this, [this, job] {
            if (job == m_job && !job->progress.cancel)
                OnSearchEnded();
        }, Qt::QueuedConnection);
    });
    SetWorking(true);
}

void TdlgCopies::OnSearchEnded()
{
    // The queued call can arrive before the task has fully returned, so the task is waited for
    // before its results are moved out.
    m_task.Wait();
    m_taskEnded = true;
    m_found = std::move(m_job->found);
    m_thumbnails = std::move(m_job->thumbnails);
    // A failure to keep the fingerprints is only logged; the groups found are still shown.
    if (!m_found.keepError.isEmpty())
        qWarning("copies: the fingerprints could not be kept: %s", qPrintable(m_found.keepError));
    ShowGroups();
    SetWorking(false);
}

void TdlgCopies::ShowGroups()
{
    tvCopies->clear();
    QString summary;
    if (m_found.groups.empty()) {
        summary = QStringLiteral("No copies found among %1 saved pictures.").arg(m_found.pictures);
    } else {
        const int groups = static_cast<int>(m_found.groups.size());
        // For example, with 2 groups and 3 smaller copies the text reads "2 photographs are saved
        // more than once: 3 smaller copies (…)" followed by their total size.
        summary = QStringLiteral("%1 saved more than once: %2 (%3). The largest copy of each is kept.")
                      .arg(groups == 1 ? QStringLiteral("1 photograph is") : QStringLiteral("%1 photographs are").arg(groups),
                           Copies(m_found.Smaller()), Bytes(m_found.SmallerBytes()));
    }
    if (m_found.missing > 0)
        summary += QStringLiteral(" %1 saved pictures are missing from the project's folder.").arg(m_found.missing);
    lbSummary->setText(summary);

    QFont bold = tvCopies->font();
    bold.setBold(true);
    auto item = [&](const TCopyPicture& picture, bool kept) {
        auto* row = new QTreeWidgetItem;
        row->setText(colPicture, ToQString(picture.print.fileName));
        row->setText(colRole, kept ? QStringLiteral("kept") : QStringLiteral("smaller copy"));
        row->setText(colPixels, QStringLiteral("%1 \u00d7 %2").arg(picture.print.width).arg(picture.print.height));
        row->setText(colBytes, Bytes(picture.print.fileSize));
        row->setText(colAddress, ToQString(picture.address));
        row->setToolTip(colAddress, ToQString(picture.address));
        // The picture's fileID is kept in the row's user data.
        row->setData(colPicture, Qt::UserRole, ToQString(picture.fileID));
        // Pictures past kMaxThumbnails, or whose decode failed, have no icon.
        if (const auto thumbnail = m_thumbnails.find(picture.fileID); thumbnail != m_thumbnails.end())
            row->setIcon(colPicture, QIcon(QPixmap::fromImage(thumbnail->second)));
        if (kept) {
            row->setFont(colPicture, bold);
            row->setFont(colRole, bold);
        }
        return row;
    };
    for (const TCopyGroup& group : m_found.groups) {
        QTreeWidgetItem* kept = item(group.kept, true);
        tvCopies->addTopLevelItem(kept);
        for (const TCopyPicture& copy : group.smaller)
            kept->addChild(item(copy, false));
    }
    // The copies always show under their kept picture, since the user cannot expand or collapse
    // rows.
    tvCopies->expandAll();
    FitColumns();
    const int smaller = m_found.Smaller();
    btRemove->setText(smaller > 0 ? QStringLiteral("Remove %1\u2026").arg(Copies(smaller)) : QStringLiteral("Remove smaller copies"));
}

void TdlgCopies::FitColumns()
{
    // each column as wide as its widest cell, with room between the columns
    for (int column = colPicture; column < colAddress; ++column) {
        tvCopies->resizeColumnToContents(column);
        tvCopies->setColumnWidth(column, tvCopies->columnWidth(column) + 12);
    }
}

QString TdlgCopies::RemovalRefusal()
{
    // Refuses when the project changed, a crawl is running, stopping or saving, or the lock cannot
    // be taken; the lock's message is the text Acquire put in held. An empty result means the lock
    // is now held, and the caller must release it.
    if (!m_project || m_session.Project() != m_project)
        return QStringLiteral("Nothing was removed: the project is no longer open.");
    switch (m_session.State()) {
    case TProjectSession::TState::Crawling:
    case TProjectSession::TState::Stopping:
    case TProjectSession::TState::Saving:
        return QStringLiteral("Nothing was removed: the project's crawl runs. Stop it first, then look for the copies again.");
    default:
        break;
    }
    QString held;
    if (!m_lock.Acquire(m_project->GetDiskName(), &held))
        return QStringLiteral("Nothing was removed: %1. Close it there first.").arg(held);
    return {};
}

void TdlgCopies::btRemoveClick()
{
    const int smaller = m_found.Smaller();
    // Refuses a second removal and any click while a task runs.
    if (smaller == 0 || Working() || m_removed > 0)
        return;
    const QString question = smaller == 1
        ? QStringLiteral("Remove 1 smaller copy? Its file is moved to the trash; the largest copy of the photograph stays.")
        : QStringLiteral("Remove %1 smaller copies? Their files are moved to the trash; the largest copy of each "
                         "photograph stays.")
              .arg(smaller);
    if (!AskYesNo(question, this, TDefaultAnswer::No))
        return;
    // When this check passes, the lock stays held while the confirmation runs.
    if (const QString refusal = RemovalRefusal(); !refusal.isEmpty()) {
        m_lock.Release();
        ShowError(refusal, this);
        return;
    }
    // the files are looked at once more on the pool; the records end on this thread
    auto job = std::make_shared<TJob>();
    job->input.folder = m_project->Folder();
    job->groups = m_found.groups;
    m_job = job;
    m_taskEnded = false;
    m_task = RunInBackground("confirm copies", [this, job] {
        job->confirmed = ConfirmCopies(job->input.folder, job->groups, &job->changed, &job->progress);
        QMetaObject::invokeMethod(this, [this, job] {
            if (job == m_job && !job->progress.cancel)
                OnConfirmEnded();
        }, Qt::QueuedConnection);
    });
    SetWorking(true);
}

void TdlgCopies::OnConfirmEnded()
{
    m_task.Wait();
    m_taskEnded = true;
    const std::shared_ptr<TJob> job = m_job;
    // The session may have changed while the files were checked, so the checks run again before
    // the project is touched.
    if (const QString refusal = RemovalRefusal(); !refusal.isEmpty()) {
        m_lock.Release();
        SetWorking(false);
        ShowError(refusal, this);
        return;
    }
    // Only the copies that were confirmed are removed; files that changed since the search stay.
    const TCopiesRemoved removed = RemoveCopies(*m_project, job->confirmed);
    m_lock.Release();
    m_removed = removed.removed;
    // The project is saved only when something was removed.
    if (removed.removed > 0)
        m_session.Save();
    SetWorking(false);

    // each smaller copy says where it went
    const QString folder = job->input.folder;
    for (int g = 0; g < tvCopies->topLevelItemCount(); ++g) {
        QTreeWidgetItem* kept = tvCopies->topLevelItem(g);
        for (int c = 0; c < kept->childCount(); ++c) {
            QTreeWidgetItem* copy = kept->child(c);
            // Each copy's role comes from whether its file is still in the folder, not from the
            // removal count, so a copy that stayed for any reason reads "stays".
            const bool gone = !QFileInfo::exists(folder + copy->text(colPicture));
            copy->setText(colRole, gone ? QStringLiteral("in the trash") : QStringLiteral("stays"));
            copy->setDisabled(gone);
        }
    }
    FitColumns();
    QString summary = removed.removed == 1 ? QStringLiteral("1 smaller copy was moved to the trash.")
                                           : QStringLiteral("%1 smaller copies were moved to the trash.").arg(removed.removed);
    if (!job->changed.isEmpty())
        summary += QStringLiteral(" %1 changed since they were looked at and stay.").arg(job->changed.size());
    lbSummary->setText(summary);
    // Disabled even when nothing was removed, a case in which SetWorking would have left it
    // enabled; each run of the dialog allows one removal.
    btRemove->setEnabled(false);
    // The errors are shown together, one per line.
    if (!removed.errors.isEmpty())
        ShowError(removed.errors.join(QLatin1Char('\n')), this);
}

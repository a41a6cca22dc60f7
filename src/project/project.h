#pragma once

#include "project/project_observer.h"
#include "base/multi_options.h"
#include "base/options_list.h"
#include "base/persist.h"
#include "description/project_options.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QFile;
class TFileRecord;
class TBusyProgress;
class TProjectLock;

// A project as it was at one moment, for writing its file on another thread: the
// lists share the project's line texts (see TLinesSnapshot), the rest is copied.
struct TProjectSnapshot {
    TListsSnapshot lists;
    QByteArray thumbnail;
    QByteArray options;
};

// What writing a project file reports: the size of the list text before
// compressing, the bytes the compressor has taken in so far, and the end of the
// compressing (also when it failed).
struct TProjectFileProgress {
    std::function<void(qint64 total)> begin;
    std::function<void(qint64 bytesIn)> step;
    std::function<void()> inputDone;
};

// Writes a whole project file from a snapshot; any thread may call it.
bool WriteProjectFile(QIODevice& stream, const TProjectSnapshot& project, const TProjectFileProgress& progress);

// How reading a project's file into a TProject ended.
enum class TLoadState {
    NotLoaded,    // a project made here, never read from a file
    Loaded,       // the whole file was read
    SummaryOnly,  // only the thumbnail and options were read (LoadInfo)
    Missing,      // there is no project file of that name
    Unreadable,   // the file is there but the system would not read it
    Damaged,      // the file was read but does not hold a whole project
};

// One crawl project: its starting address and filters, counters, the lists of
// documents, pictures and every queued address, a thumbnail and the name of the
// folder that holds its pictures.
class TProject final : public TPersistObj {
public:
    TProject();
    ~TProject() override;
    TProject(const TProject&) = delete;
    TProject& operator=(const TProject&) = delete;

    TMultiOptions& Lists() { return m_lists; }
    const TMultiOptions& Lists() const { return m_lists; }
    TOptionsList& Options() { return m_options; }
    const TOptionsList& Options() const { return m_options; }
    TOptionsList* Documents() const { return m_lists.FindList(ProjectList::Documents); }
    TOptionsList* Pictures() const { return m_lists.FindList(ProjectList::Pictures); }
    TOptionsList* Links() const { return m_lists.FindList(ProjectList::Links); }

    bool Running() const { return m_running; }
    void SetRunning(bool running) { m_running = running; }

    QStringList GetInfo() const;
    // The folder name; made from the title (or the UIN) and stored when empty.
    std::string GetDiskName();
    void SetDiskName(std::string_view name);
    // The project's folder: ProjectsFolder + disk name + "/".
    QString Folder();

    // The thumbnail's JPEG bytes.
    QByteArray& ThumbnailStream() { return m_thumbnail; }
    const QByteArray& ThumbnailStream() const { return m_thumbnail; }
    // Decodes the thumbnail; a null image when its bytes are not a picture.
    const QImage& GetThumbnail();
    void ReleaseThumbnail();

    // Queues the starting address as the first document.
    void AddEntryPoint();
    // Those who show the Documents or the Pictures list: they are told of the
    // records added to it and changed in it, of its reading anew and of the
    // project's going (TProjectObserver). An observer shows the project's lines
    // until it leaves (StopObserving) or the project goes (which empties it).
    void Observe(TProjectObserver* observer, TRecordList list);
    void StopObserving(TProjectObserver* observer);
    // Whether anyone shows the list: then every record in it has a row.
    bool Shown(TRecordList list) const;
    // Tells those who show the lists that the project goes and lets go of them,
    // so that nothing refers to the project any more (it may then be freed on
    // another thread).
    void ReleaseObservers();
    // Read the lists anew for those who show them; records left processing become
    // deferred. A view, when given, shows the list from now on (ShowList). When
    // nobody shows a list (a crawl with no window) only its records are mended.
    void LoadDocumentsView(TProjectObserver* view = nullptr);
    void LoadPicturesView(TProjectObserver* view = nullptr);

    // The project file. Loading reads into fresh lists and takes them over only
    // when the whole file has been read.
    bool SaveToStream(QIODevice& stream) override;
    bool LoadFromStream(QIODevice& stream) override;
    bool LoadSummary(QIODevice& stream);
    bool LoadInfo(const std::string& name);
    bool Load(const std::string& name);
    // How the last Load or LoadInfo ended, and why it failed: "the file is damaged",
    // the system's reason, ... ("" after a success).
    TLoadState LoadState() const { return m_loadState; }
    QString LoadFailure() const;
    // True when this object does not hold what its project file holds (a Load
    // failed, or only the summary was read): Save then refuses to write, so that a
    // damaged file is never replaced by an empty project.
    bool SaveForbidden() const;
    // Gives the project its folder on the first save and writes the project file
    // beside the old one, renaming it over the old one only when complete and
    // flushed to the disk. False with a message naming the file and the reason.
    bool Save(QString* error = nullptr);
    // The first steps of a save: gives the project its folder on the first save,
    // makes the folder and tells the path of the project file. Refused, as Save
    // is, for a project whose file was not read whole.
    bool PrepareSave(QString* path, QString* error = nullptr);
    // The project as it is now, for a save on another thread.
    TProjectSnapshot Snapshot() const;
    // Removes from the project's folder the picture files that no succeeded picture
    // record names (a run killed after writing them and before saving the records
    // that name them), and pictures left half-written; files of other names stay.
    // Only for a project that was saved and read whole. Gives the count removed.
    int RemoveStrayPictures();
    // Removes the project's pictures, its Info/*.dat and its folders. The lock held
    // on it is let go once everything else is removed, and its file with it.
    void DeleteFiles(TProjectLock& lock);
    void CompressProgress(qint64 bytesTakenIn);

    // The crawl queue: the Documents and Pictures lists are the queue, a record's
    // state says whether it still waits.
    bool AcceptLink(std::string_view address) const;
    // Keeps, in their order, the addresses AcceptLink admits.
    void FilterLinks(std::vector<std::string>& links) const;
    // The starting document landed, through redirects, at landingAddress: when that
    // host, in lower case, is not within "Domain", it is added after a space, so that
    // the site the project moved to (https, www.) is harvested. True when it was added.
    bool AdmitLandingHost(std::string_view landingAddress);
    // Queues every address not queued before as a document; gallery-like ones go
    // to the front, each after the one queued early before it.
    void AddLinks(const std::vector<std::string>& links, std::string_view referer);
    // Makes an admitted address known (in Links) without queuing it: the final
    // address of a redirected document, fetched already under the one it was
    // queued with, so that a link to it does not fetch it again.
    void AddKnownAddress(std::string_view address);
    int GetInsertIndex() const;
    void SetInsertIndex(int index);
    // Fill record with the next waiting document or picture; its Link is "NO MORE
    // DOCUMENTS" or "NO MORE PICTURES" when there is none.
    void NextDocument(TFileRecord& record);
    void NextPicture(TFileRecord& record);
    // Writes a record back under its FileID, in Pictures or in Documents, and tells
    // those who show that list that it changed.
    void StoreRecord(TFileRecord& record);
    // Stores a record new to its list (Pictures or Documents) and tells those who
    // show the list that it was added: its ListItem names the row it was given,
    // 0 when nobody shows the list.
    void AddRecord(TFileRecord& record);
    // The next (or previous) downloaded picture after current.
    void StepPicture(const TFileRecord& current, TFileRecord& found, bool backward);
    // A downloaded picture drawn at random (up to 200 draws); record.Status is
    // "flsSucceed" when one was found.
    void RandomPicture(TFileRecord& record);

    // The repository exchange (repository/exchange.cpp). Contribute posts the
    // project's description; Rate reports a milestone of pictures found (10 to 50,
    // each once, in increasing order); DownloadFrom fills this fresh project from
    // the description at an address and readies it to crawl. Each request waits
    // with the event loop running.
    void Contribute();
    void Rate(int rating);
    bool DownloadFrom(const QString& address);

    // The placeholder thumbnail of a new project: a 160 x 120 JPEG.
    static QByteArray PlaceholderThumbnail();

private:
    // Documents or Pictures, made when missing, with their lines tagged by state.
    TOptionsList& QueueList(bool pictures);
    void LoadView(TRecordList which, TProjectObserver* view, const QString& caption);
    // What the project tells those who show a list (see TProjectObserver).
    class TTelling;
    // Holds the changes of one list for those who show it, for the scope.
    class THeldChanges {
    public:
        THeldChanges(TProject& project, TRecordList list) : m_project(project), m_list(list) { project.TellHold(list); }
        ~THeldChanges() { m_project.TellRelease(m_list); }
        THeldChanges(const THeldChanges&) = delete;
        THeldChanges& operator=(const THeldChanges&) = delete;

    private:
        TProject& m_project;
        TRecordList m_list;
    };
    void TellHold(TRecordList list);
    void TellRelease(TRecordList list);
    // The row reference the first of them gives the record, 0 for none.
    qint64 TellAdded(TRecordList list, std::string_view fileID);
    void TellChanged(TRecordList list, std::string_view fileID, qint64 listItem);
    // Opens the project file of that folder; the load state says why not.
    bool OpenProjectFile(const std::string& name, QFile& file, QIODevice::OpenMode mode);
    void ReadFailed(const QFile& file);

    QByteArray m_thumbnail;
    TMultiOptions m_lists;
    QImage m_thumbnailImage;
    TOptionsList m_options;
    struct TObserverEntry {
        TProjectObserver* observer;  // null once it left during a notification
        TRecordList list;
    };
    std::vector<TObserverEntry> m_observers;
    int m_telling = 0;            // notifications under way
    bool m_observerLeft = false;  // one left during them: its entry waits to go
    bool m_running = false;
    TLoadState m_loadState = TLoadState::NotLoaded;
    QString m_loadPath;
    QString m_loadReason;
};

// The folder name that a title gives: letters, digits and "-_=!" kept, Cyrillic
// letters transliterated, everything else "_", cut to 11 characters.
std::string DiskNameFromTitle(std::string_view title);
// A folder name that cannot leave the projects folder.
bool IsSafeDiskName(std::string_view name);
std::string SanitizeDiskName(std::string_view name);

// Addresses holding any of these are never admitted (letter case matters).
inline constexpr std::string_view ExcludedExtensions[] = {
    ".gif", ".png", ".zip", ".gz",  ".bin", ".rar", ".ace", ".bmp", ".tiff", ".tif", ".pdf", ".doc",
    ".txt", ".rtf", ".mp",  ".avi", ".mov", ".ra",  ".plm", ".tar", ".wri",  ".ico", ".css"};
inline constexpr std::string_view NoMoreDocuments = "NO MORE DOCUMENTS";
inline constexpr std::string_view NoMorePictures = "NO MORE PICTURES";

// The address sent as the referrer of a project's starting document.
inline constexpr std::string_view EntryPointReferer = "http://www.fotoloom.org/";
// The Origin of a project's starting document.
inline constexpr std::string_view EntryPointOrigin = "Entry Point";

// Disk helpers. ListFiles fills names with the entries of mask's folder: with
// withFolders its sub-folders, unless foldersOnly the files matching the mask;
// bare names or the folder + the name.
void ListFiles(const QString& mask, QStringList& names, bool withFolders, bool namesOnly, bool foldersOnly);
void DeleteListedFiles(const QStringList& names);

#pragma once

#include "crawl/fetch_worker.h"
#include "crawl/polite_crawl.h"
#include "project/copy_finder.h"
#include "project/file_record.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>
#include <utility>

class QAbstractNetworkCache;
class QNetworkAccessManager;
class QThread;
class TProject;
class TTickClock;

// The repository's side of a crawl: contributing a project that has harvested
// enough pictures, and rating it as it goes on.
class TContributor {
public:
    virtual ~TContributor() = default;
    virtual void Contribute(TProject& project) = 0;
    virtual void Rate(TProject& project, int picsFinished) = 0;
};

// Drives the crawl of one project with four download slots on a 500 ms tick:
// writes finished slots back, hands idle slots the next picture or document,
// abandons fetches that ran too long, and ends the crawl when nothing is left.
// The main window (or the command line) owns one and shows its signals.
class TCrawlScheduler final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TCrawlScheduler)

public:
    static constexpr int kSlots = 4;
    static constexpr int kIdleIcon = 0;
    static constexpr int kPictureIcon = 1;
    static constexpr int kDocumentIcon = 5;

    explicit TCrawlScheduler(QObject* parent = nullptr);
    ~TCrawlScheduler() override;

    // The project to crawl; another project (or none) lets go of the slots, which
    // work on the old one. Not while a crawl runs.
    void SetProject(TProject* project);
    TProject* Project() const { return m_project; }
    void SetClock(TTickClock* clock) { m_clock = clock; }
    void SetContributor(TContributor* contributor) { m_contributor = contributor; }
    void SetTickInterval(int ms) { m_interval = ms; }
    // Eager slots: the crawl starts at once, a slot that becomes done is serviced at
    // once, pictures may be fetched in every slot, a picture found behind a
    // document's link is fetched in that same transfer, and the crawl ends as soon
    // as nothing is left. Unset: the setting "EagerSlots".
    void SetEager(std::optional<bool> eager) { m_eagerOverride = eager; }
    bool Eager() const;
    // Keep only the largest copy of each photograph a crawl saves. Unset: the
    // setting "KeepLargestCopy".
    void SetKeepLargestCopy(std::optional<bool> keep) { m_keepCopyOverride = keep; }
    // Whether the crawl reads and obeys each site's robots.txt: never (a scheduler
    // of its own, as the tests of the crawl's mechanics have it), as the setting
    // "ObeyRobots" says (the program's windows and commands), or always.
    enum class TRobotsPolicy { Ignore, FollowSetting, Obey };
    void SetRobotsPolicy(TRobotsPolicy policy) { m_robotsPolicy = policy; }
    bool ObeysRobots() const;
    // The folder of the HTTP cache the slots share; empty (the default) for none.
    // Each slot has a network of its own (and so a network thread of its own).
    void SetCacheFolder(const QString& folder) { m_cacheFolder = folder; }
    // The bounds every slot's client holds an answer to (tests set small ones).
    void SetHttpLimits(const THttpClient::TLimits& limits) { m_httpLimits = limits; }
    // Whether pictures were written since this was last asked: a save must then wait
    // until they are on the disk before it writes the project file that names them.
    bool TakePicturesWritten() { return std::exchange(m_picturesWritten, false); }
    // The owner's save of the running crawl's project has started: the time and the
    // records that make the next one due count from now.
    void MarkSaved();
    // A file of the crawl could not be written (a picture, the project file): the
    // first such failure is kept, told (WriteFailed) and stops the crawl, so that
    // nothing more is fetched to be lost; the crawl's end saves what it can.
    void FailWrite(const QString& error);
    // The first write failure of the current (or last) crawl; empty when none.
    const QString& WriteError() const { return m_writeError; }

    // Starts a crawl of the project; false when there is none or it runs already.
    // The owner of the open project saves it when the crawl has ended (and refuses
    // a start until that save has ended).
    bool StartCrawl();
    // Stops the crawl: running fetches are kept for the next crawl; the next tick
    // finishes it.
    void StopCrawl();
    bool Active() const { return m_active; }
    // Stop was asked for: the next tick ends the crawl.
    bool StopRequested() const { return m_active && m_stopRequested; }
    // One tick of the scheduler (the timer calls it; tests may too).
    void Tick();
    TThreadHeader* Slot(int slotIndex) const;

signals:
    void CrawlStarted();
    // The crawl has ended: every finished slot is written back, nothing is fetched.
    void CrawlFinished();
    // A running crawl's project is due to be saved ("AutoSaveInterval",
    // "AutoSaveRecords"); told again while it stays due.
    void SaveDue();
    // The first file of this crawl that could not be written: the file and the
    // system's reason.
    void WriteFailed(const QString& error);
    void SlotIcon(int slotIndex, int icon);
    void SlotAddress(int slotIndex, const QString& text);
    void SlotInfo(int slotIndex, const QString& text);
    void SlotProgress(int slotIndex, int percent);
    void ProjectInfo(const QStringList& lines);
    // A finished fetch was written back into the project.
    void RecordStored(const TFileRecord& record);
    // A new picture that has a row (its ListItem): to be shown in the viewer, or
    // its row selected in the list.
    void ShowInViewer(const TFileRecord& record);
    void SelectPicture(const TFileRecord& record);
    // Progress of a picture's download, for the viewer.
    void PictureProgress(const TSlotProgress& progress);

private:
    void CreateSlots();
    void ServiceSlot(TThreadHeader& h);
    // Writes a finished record back: its state and row, the counters, its links;
    // letEventsRun: pending events are processed after the links were queued.
    void WriteBack(TThreadHeader& h, bool letEventsRun);
    void StartNext(TThreadHeader& h);
    void HandOut(TThreadHeader& h);
    void FinishCrawl();
    // WriteBack of a slot whose record is to be kept whatever happens: a record
    // that cannot be written back is logged and the crawl goes on.
    void WriteBackOrLog(TThreadHeader& h, bool letEventsRun);
    // "AutoContribute": contributes the project once it has 8 pictures and hands
    // the contributor every picture count reached since it was last called.
    void ContributeAndRate();
    bool SlotHandling() const;
    void DeferRunning();
    void ClearSlotDisplay(TThreadHeader& h);
    void ShowSlotStatus(TDocThread& worker, const QString& text);
    void OnThreadProgress(const TSlotProgress& progress);
    void OnSlotDone(TThreadHeader& h);
    void ServiceAtOnce(int slotIndex, int crawlNumber);
    // Eager slots: every idle slot is given the next record, if there is one.
    void OfferIdleSlots();
    // Eager slots: a document found to be a picture is written back, and the slot
    // goes on fetching the picture in the same transfer. False in paced mode.
    bool OnPictureFound(TThreadHeader& h, TFileRecord& picture);
    void ProcessPendingEvents();
    // The slot's network is let go of and the slot given a new one.
    void RenewNetwork(TThreadHeader& h);
    // Deletes a network off this thread: Qt waits up to 5 s for a network's thread
    // when the network goes, and a server may still hold that thread.
    void Retire(std::unique_ptr<QNetworkAccessManager> network);
    void CheckSaveDue();
    // The polite crawl (crawl_scheduler_polite.cpp): a handed-out record waits in its
    // slot while its host asked for a pause or its site's robots.txt is being read,
    // and ends refused when that file forbids it.
    void BeginFetch(TThreadHeader& h);
    bool SlotWaits(const TThreadHeader& h) const;
    void GoOnWaiting();
    void CheckRedirects(TThreadHeader& h, bool obeyRobots);
    void HoldHostAsked(TThreadHeader& h);
    void ShowWait(TThreadHeader& h, const QString& text);
    std::uint32_t Now() const;

    TProject* m_project = nullptr;
    TTickClock* m_clock = nullptr;
    TContributor* m_contributor = nullptr;
    // the thread on which networks let go of are deleted; made when first needed
    std::unique_ptr<QThread> m_retired;
    // lives in m_retired: what is queued to it runs after every retirement queued before
    std::unique_ptr<QObject> m_retiredQueue;
    // declared before the slots, so that their clients go first, and the cache
    // before the networks that use it
    std::unique_ptr<QAbstractNetworkCache> m_cache;
    std::array<std::unique_ptr<QNetworkAccessManager>, kSlots> m_networks;
    std::array<std::unique_ptr<TThreadHeader>, kSlots> m_slots;
    std::array<QString, kSlots> m_addressLabels;
    QTimer m_timer;
    int m_interval = 500;
    std::optional<bool> m_eagerOverride;
    std::optional<bool> m_keepCopyOverride;
    // told of each picture the crawl saves, while the crawl runs
    std::unique_ptr<TSavedPictureHook> m_savedPictures;
    QString m_cacheFolder;
    THttpClient::TLimits m_httpLimits;
    int m_crawlNumber = 0;  // tells a report of an earlier crawl's slot from one of this crawl
    bool m_active = false;
    bool m_stopRequested = false;
    bool m_crawlFinished = false;
    bool m_noSlotBusy = true;
    bool m_noFetchStarted = true;
    bool m_contributing = false;     // a contribution or rating waits for its answer
    int m_ratedCount = 0;            // the last picture count handed to Rate
    bool m_picturesWritten = false;  // since the project was last saved
    int m_storedSinceSave = 0;       // records written back since the project was last saved
    std::uint32_t m_savedTick = 0;   // when it was last saved (or the crawl started)
    QString m_writeError;
    TRobotsPolicy m_robotsPolicy = TRobotsPolicy::Ignore;
    THostWaits m_hostWaits;
    TRobotsCache m_robots;
    std::array<bool, kSlots> m_slotWaits{};  // the slot's record waits to be fetched
};

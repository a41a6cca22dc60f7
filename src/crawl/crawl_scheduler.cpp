#include "crawl/crawl_scheduler.h"

#include "project/project.h"
#include "settings/app_settings.h"
#include "settings/settings_keys.h"
#include "base/text_convert.h"
#include "base/tick_clock.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QAbstractNetworkCache>
#include <QNetworkAccessManager>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

// Marks a piece of work as under way for the life of a scope, errors included.
class TFlagScope final {
public:
    explicit TFlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~TFlagScope() { m_flag = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& m_flag;
};

} // namespace

TCrawlScheduler::TCrawlScheduler(QObject* parent) : QObject(parent)
{
    // re-armed after each tick, so that ticks never overlap
    m_timer.setSingleShot(true);
    // a coarse timer may fire a few per cent early: the pacing of the slots is a minimum
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TCrawlScheduler::Tick);
    connect(&m_robots, &TRobotsCache::Known, this, &TCrawlScheduler::GoOnWaiting, Qt::QueuedConnection);
}

TCrawlScheduler::~TCrawlScheduler()
{
    m_timer.stop();
    for (auto& slot : m_slots)
        if (slot) {
            slot->OnDone = nullptr;
            slot->OnPictureFound = nullptr;
        }
    for (auto& slot : m_slots)
        slot.reset();
    for (auto& network : m_networks)
        Retire(std::move(network));
    if (m_retired) {
        // the thread ends behind what is queued to it, so that a network moved there
        // gets its timers handed over and is deleted: a quit at once would drop the
        // hand-over (and what it holds) with the thread's other queued calls
        QMetaObject::invokeMethod(m_retiredQueue.get(), [thread = m_retired.get()] { thread->quit(); }, Qt::QueuedConnection);
        m_retired->wait();
        m_retiredQueue.reset();
    }
}

void TCrawlScheduler::SetProject(TProject* project)
{
    if (project != m_project && !m_active) {
        for (auto& slot : m_slots)
            slot.reset();
        m_robots.Clear();
        m_hostWaits.Clear();
    }
    m_project = project;
}

std::uint32_t TCrawlScheduler::Now() const
{
    return (m_clock ? *m_clock : AppClock()).Now();
}

bool TCrawlScheduler::Eager() const
{
    if (m_eagerOverride)
        return *m_eagerOverride;
    return GetBoolean(Settings(), Setting::EagerSlots);
}

TThreadHeader* TCrawlScheduler::Slot(int slotIndex) const
{
    if (slotIndex < 1 || slotIndex > kSlots)
        return nullptr;
    return m_slots[static_cast<std::size_t>(slotIndex - 1)].get();
}

void TCrawlScheduler::ProcessPendingEvents()
{
    QCoreApplication::processEvents();
}

void TCrawlScheduler::CreateSlots()
{
    // the old slots' clients go before the network access their transfers used
    for (auto& slot : m_slots)
        slot.reset();
    for (auto& network : m_networks)
        Retire(std::move(network));
    // a network for each slot, so that a server that holds the network thread of one
    // (an endless header sent faster than Qt reads it) holds no other; one HTTP cache
    m_cache = THttpClient::MakeCache(m_cacheFolder);
    for (int i = 0; i < kSlots; ++i) {
        auto& network = m_networks[static_cast<std::size_t>(i)];
        network = THttpClient::MakeSlotNetwork(m_cache.get());
        auto slot = std::make_unique<TThreadHeader>(m_project);
        slot->SlotIndex = i + 1;
        slot->Network = network.get();
        slot->HttpLimits = m_httpLimits;
        slot->OnDone = [this](TThreadHeader& h) { OnSlotDone(h); };
        slot->OnPictureFound = [this](TThreadHeader& h, TFileRecord& picture) { return OnPictureFound(h, picture); };
        m_slots[static_cast<std::size_t>(i)] = std::move(slot);
        m_addressLabels[static_cast<std::size_t>(i)].clear();
        m_slotWaits[static_cast<std::size_t>(i)] = false;
    }
}

bool TCrawlScheduler::StartCrawl()
{
    if (!m_project || m_project->Running())
        return false;
    m_project->SetRunning(true);
    m_stopRequested = false;
    m_crawlFinished = false;
    m_writeError.clear();
    ++m_crawlNumber;
    m_storedSinceSave = 0;
    m_savedTick = Now();
    m_ratedCount = GetInteger(m_project->Options(), Option::PicsFinished) - 1;
    // pictures an interrupted run wrote after its last save are named by no record
    m_project->RemoveStrayPictures();
    m_savedPictures.reset();
    if (m_keepCopyOverride.value_or(GetBoolean(Settings(), Setting::KeepLargestCopy)))
        m_savedPictures = MakeCopyKeeper(*m_project);
    CreateSlots();
    for (auto& slot : m_slots)
        ClearSlotDisplay(*slot);
    m_active = true;
    emit CrawlStarted();
    // eager slots start their first fetches at once
    m_timer.start(Eager() ? 0 : m_interval);
    return true;
}

void TCrawlScheduler::StopCrawl()
{
    if (!m_active)
        return;
    m_stopRequested = true;
    DeferRunning();
    if (Eager())
        m_timer.start(0);
}

void TCrawlScheduler::DeferRunning()
{
    for (auto& slot : m_slots) {
        if (!slot || slot->State != slotBusy)
            continue;
        // the interrupted attempt does not count (a record that waited made none)
        TFileRecord& r = slot->SlotRecord;
        if (!SlotWaits(*slot))
            r.Attempts -= 1;
        m_slotWaits[static_cast<std::size_t>(slot->SlotIndex - 1)] = false;
        r.ResultText = "Stopped";
        r.Status = flsDeferred;
        try {
            m_project->StoreRecord(r);
        } catch (const std::exception& e) {
            // the record stays processing in the file: the next open defers it
            qWarning("crawl: the stopped record %s (%s) could not be stored: %s", r.FileID.c_str(), r.Link.c_str(),
                     e.what());
        }
        if (slot->Worker)
            slot->Worker->Abort();
        // its record is kept as stopped: nothing of it is left to write back, also
        // when Stop came in the middle of a tick that goes on to the other slots
        slot->State = slotIdle;
    }
}

void TCrawlScheduler::Tick()
{
    if (!m_active)
        return;
    m_noSlotBusy = true;
    m_noFetchStarted = true;
    if (m_stopRequested || m_crawlFinished) {
        // a write-back or a request that let events run (and so this tick) ends
        // before the crawl does
        if (SlotHandling() || m_contributing)
            m_timer.start(m_interval);
        else
            FinishCrawl();
        return;
    }
    ContributeAndRate();
    // the requests let events run: the crawl may have ended meanwhile
    if (!m_active)
        return;
    CheckSaveDue();
    const int maxTimeOut = GetInteger(Settings(), Setting::MaxTimeOut);
    const int maxAttempts = GetInteger(Settings(), Setting::MaxAttempts);
    for (auto& slot : m_slots) {
        TThreadHeader& h = *slot;
        if (h.State != slotBusy) {
            ServiceSlot(h);
            continue;
        }
        m_noSlotBusy = false;
        if (SlotWaits(h)) {
            BeginFetch(h);
            continue;
        }
        // differences of the unsigned 32-bit tick count, so its wrap does no harm
        if (h.Worker && h.Worker->HTTP().Busy() && TicksSince(h.StartTick, Now()) > static_cast<std::uint32_t>(maxTimeOut)) {
            h.SlotRecord.Status = h.SlotRecord.Attempts > maxAttempts ? flsFailed : flsDeferred;
            h.Worker->Abort();
        }
        if (!m_active)
            return;
    }
    // eager slots: a slot passed over before a later one's write-back queued its links
    // takes them now rather than at the next tick
    if (Eager())
        OfferIdleSlots();
    if (m_noSlotBusy && m_noFetchStarted)
        m_crawlFinished = true;
    ProcessPendingEvents();
    // eager slots end the crawl at once when nothing is left
    if (m_active && !m_timer.isActive())
        m_timer.start(m_crawlFinished && Eager() ? 0 : m_interval);
}

void TCrawlScheduler::ServiceSlot(TThreadHeader& h)
{
    if (h.State == slotHandling)
        return;
    if (h.State == slotDone) {
        h.State = slotHandling;
        // eager slots hand out the next fetch first: the events wait, not the slot
        WriteBackOrLog(h, !Eager());
        h.State = slotIdle;
    }
    if (!m_active || m_stopRequested)
        return;
    StartNext(h);
}

void TCrawlScheduler::WriteBack(TThreadHeader& h, bool letEventsRun)
{
    TFileRecord& r = h.SlotRecord;
    ClearSlotDisplay(h);
    if (r.Status == flsProcessing)
        r.Status = flsFailed;
    if (!r.IsPicture && r.Status == flsSucceed) {
        // a redirected document was fetched already: its final address is known, not queued
        if (r.URL != r.Link)
            m_project->AddKnownAddress(r.URL);
        m_project->AddLinks(h.FoundLinks, r.URL);
        if (letEventsRun)
            ProcessPendingEvents();
    }
    TOptionsList& options = m_project->Options();
    if (r.IsPicture) {
        if (r.Status == flsSucceed || r.Status == flsDeferred)
            SetInteger(options, Option::PicsFinished, GetInteger(options, Option::PicsFinished) + 1);
        m_picturesWritten = m_picturesWritten || r.Status == flsSucceed;
    } else if (r.Status == flsSucceed || r.Status == flsFailed) {
        SetInteger(options, Option::LinksFinished, GetInteger(options, Option::LinksFinished) + 1);
    }
    m_project->StoreRecord(r);
    // the saved bytes are the file's, taken here rather than read back from the disk
    const QByteArray savedBytes = std::exchange(h.SavedBytes, QByteArray());
    if (m_savedPictures && r.IsPicture && r.Status == flsSucceed)
        m_savedPictures->PictureSaved(r, savedBytes);
    ++m_storedSinceSave;
    static const QMetaMethod projectInfo = QMetaMethod::fromSignal(&TCrawlScheduler::ProjectInfo);
    if (isSignalConnected(projectInfo))
        emit ProjectInfo(m_project->GetInfo());
    emit RecordStored(r);
    // a record has a row when someone shows its list (the main window)
    if (r.IsPicture && r.ListItem != 0 && r.Status == flsSucceed) {
        if (GetBoolean(Settings(), Setting::OpenNewPic))
            emit ShowInViewer(r);
        else if (GetBoolean(Settings(), Setting::SelectNewPic))
            emit SelectPicture(r);
    }
    if (!h.WriteError.isEmpty())
        FailWrite(std::exchange(h.WriteError, QString()));
    CheckSaveDue();
}

void TCrawlScheduler::CheckSaveDue()
{
    if (!m_active || m_stopRequested)
        return;
    const int interval = GetInteger(Settings(), Setting::AutoSaveInterval);
    const int records = GetInteger(Settings(), Setting::AutoSaveRecords);
    const bool byTime = interval > 0 && TicksSince(m_savedTick, Now()) >= static_cast<std::uint32_t>(interval);
    const bool byCount = records > 0 && m_storedSinceSave >= records;
    if (byTime || byCount)
        emit SaveDue();
}

void TCrawlScheduler::MarkSaved()
{
    m_storedSinceSave = 0;
    m_savedTick = Now();
}

void TCrawlScheduler::FailWrite(const QString& error)
{
    if (!m_writeError.isEmpty())
        return;
    m_writeError = error;
    emit WriteFailed(error);
    StopCrawl();
}

void TCrawlScheduler::StartNext(TThreadHeader& h)
{
    TFileRecord& r = h.SlotRecord;
    bool pictureBusy = false;
    int documentsBusy = 0;
    for (auto& slot : m_slots) {
        if (slot->State != slotBusy)
            continue;
        if (slot->SlotRecord.IsPicture)
            pictureBusy = true;
        else
            ++documentsBusy;
    }
    // at most one picture at a time, and a document beside it (eager slots: any mix)
    if (Eager() || !pictureBusy)
        m_project->NextPicture(r);
    else if (documentsBusy > 0)
        return;
    else
        m_project->NextDocument(r);
    if (r.Link == NoMorePictures)
        m_project->NextDocument(r);
    if (r.Link == NoMoreDocuments) {
        h.State = slotIdle;
        ClearSlotDisplay(h);
        return;
    }
    HandOut(h);
    BeginFetch(h);
}

// The slot's record is handed out: stored as processing, so that the queue does
// not hand it out twice, shown in the slot's row, and the slot busy from now on.
void TCrawlScheduler::HandOut(TThreadHeader& h)
{
    TFileRecord& r = h.SlotRecord;
    m_noSlotBusy = false;
    m_noFetchStarted = false;
    m_crawlFinished = false;
    r.Status = flsProcessing;
    m_project->StoreRecord(r);
    emit SlotIcon(h.SlotIndex, r.IsPicture ? kPictureIcon : kDocumentIcon);
    h.Activate();
    // a transfer dropped before its answer's header came may have left a server
    // holding the network's thread: the slot's next fetch goes out on a new one
    if (h.Worker->HTTP().DroppedUnanswered() && !h.Worker->HTTP().Busy())
        RenewNetwork(h);
    h.Worker->ProgressHandler = [this](const TSlotProgress& p) { OnThreadProgress(p); };
    static const QMetaMethod slotAddress = QMetaMethod::fromSignal(&TCrawlScheduler::SlotAddress);
    if (isSignalConnected(slotAddress))
        h.Worker->StatusHandler = [this](TDocThread& worker, const QString& text) { ShowSlotStatus(worker, text); };
    else
        h.Worker->StatusHandler = nullptr;
    h.StartTick = Now();
}

void TCrawlScheduler::RenewNetwork(TThreadHeader& h)
{
    auto& network = m_networks[static_cast<std::size_t>(h.SlotIndex - 1)];
    Retire(std::move(network));
    network = THttpClient::MakeSlotNetwork(m_cache.get());
    h.Network = network.get();
    if (h.Worker)
        h.Worker->HTTP().SetNetwork(network.get());
}

void TCrawlScheduler::Retire(std::unique_ptr<QNetworkAccessManager> network)
{
    if (!network)
        return;
    // the cache is this thread's: the network lets go of its view of it here
    network->setCache(nullptr);
    if (!m_retired) {
        m_retired = std::make_unique<QThread>();
        m_retired->setObjectName(QStringLiteral("Retired networks"));
        m_retiredQueue = std::make_unique<QObject>();
        m_retiredQueue->moveToThread(m_retired.get());
        m_retired->start();
    }
    QNetworkAccessManager* retired = network.release();
    retired->moveToThread(m_retired.get());
    retired->deleteLater();
}

bool TCrawlScheduler::OnPictureFound(TThreadHeader& h, TFileRecord& picture)
{
    if (!Eager() || !m_active || m_stopRequested)
        return false;
    // the document ends as it would have; the picture is handed out as the queue
    // would have handed it out, and its fetch is the transfer under way
    h.State = slotHandling;
    WriteBackOrLog(h, false);  // inside the client's report: no events may run here
    h.SlotRecord.Assign(picture);
    if (const TOptionsList* pictures = m_project->Pictures())
        SetInteger(m_project->Options(), Option::LastPicProcessed, pictures->IndexOfName(picture.FileID));
    HandOut(h);
    return true;
}

void TCrawlScheduler::OnSlotDone(TThreadHeader& h)
{
    HoldHostAsked(h);
    if (!Eager())
        return;
    // serviced at once, after the client's report has been handled
    QMetaObject::invokeMethod(
        this, [this, index = h.SlotIndex, crawl = m_crawlNumber] { ServiceAtOnce(index, crawl); }, Qt::QueuedConnection);
}

void TCrawlScheduler::ServiceAtOnce(int slotIndex, int crawlNumber)
{
    TThreadHeader* slot = Slot(slotIndex);
    if (crawlNumber != m_crawlNumber || !m_active || m_stopRequested || !slot)
        return;
    // a tick may have written the slot back already: the links it queued are offered
    // to the idle slots all the same
    if (slot->State == slotDone)
        ServiceSlot(*slot);
    OfferIdleSlots();
    // nothing busy and nothing left to start: the crawl ends now, not ticks later
    const bool allIdle = std::all_of(m_slots.begin(), m_slots.end(), [](const auto& s) { return s->State == slotIdle; });
    if (m_active && !m_stopRequested && allIdle) {
        m_crawlFinished = true;
        m_timer.start(0);
    }
}

void TCrawlScheduler::OfferIdleSlots()
{
    for (auto& slot : m_slots)
        if (m_active && !m_stopRequested && slot->State == slotIdle)
            ServiceSlot(*slot);
}

void TCrawlScheduler::WriteBackOrLog(TThreadHeader& h, bool letEventsRun)
{
    try {
        WriteBack(h, letEventsRun);
    } catch (const std::exception& e) {
        // the slot goes on; the record keeps what the project last stored of it
        const TFileRecord& r = h.SlotRecord;
        qWarning("crawl: the record %s (%s) could not be written back: %s", r.FileID.c_str(), r.URL.c_str(), e.what());
    }
}

bool TCrawlScheduler::SlotHandling() const
{
    for (const auto& slot : m_slots)
        if (slot && slot->State == slotHandling)
            return true;
    return false;
}

void TCrawlScheduler::ContributeAndRate()
{
    if (m_contributing || !GetBoolean(Settings(), Setting::AutoContribute))
        return;
    const TFlagScope contributing(m_contributing);
    TOptionsList& options = m_project->Options();
    const int pictures = GetInteger(options, Option::PicsFinished);
    if (!GetBoolean(options, Option::Contributed) && pictures > 7) {
        // marked first, so that a failed contribution is not repeated
        SetBoolean(options, Option::Contributed, true);
        if (m_contributor)
            m_contributor->Contribute(*m_project);
    }
    // every count reached since the last time, so that a milestone passed between
    // two ticks (eager slots finish several pictures at once) is rated all the same
    const int from = std::min(m_ratedCount + 1, pictures);
    m_ratedCount = std::max(m_ratedCount, pictures);
    for (int count = from; m_contributor && count <= pictures; ++count)
        m_contributor->Rate(*m_project, count);
}

void TCrawlScheduler::FinishCrawl()
{
    m_timer.stop();
    // slots that finished since they were last serviced keep their results; no
    // events run meanwhile: an Open or Close let in now would take the project
    // from under the write-back
    for (auto& slot : m_slots) {
        if (!slot || slot->State != slotDone)
            continue;
        slot->State = slotHandling;
        WriteBackOrLog(*slot, false);
        slot->State = slotIdle;
    }
    // what the last pictures earned is sent as a tick would have sent it, also when
    // the crawl ends between ticks; the crawl is still active while the requests
    // let events run, so the project stays where it is and a tick waits
    ContributeAndRate();
    m_timer.stop();
    m_active = false;
    m_project->SetRunning(false);
    for (auto& slot : m_slots) {
        if (!slot)
            continue;
        slot->State = slotIdle;
        ClearSlotDisplay(*slot);
    }
    m_stopRequested = false;
    // the copies found among the last pictures are settled before the project is saved
    if (m_savedPictures) {
        m_savedPictures->CrawlEnding();
        m_savedPictures.reset();
    }
    emit CrawlFinished();
}

void TCrawlScheduler::ClearSlotDisplay(TThreadHeader& h)
{
    const int slot = h.SlotIndex;
    m_addressLabels[static_cast<std::size_t>(slot - 1)] = QStringLiteral("Empty");
    emit SlotAddress(slot, QStringLiteral("Empty"));
    emit SlotInfo(slot, QString());
    emit SlotProgress(slot, 0);
    emit SlotIcon(slot, kIdleIcon);
}

void TCrawlScheduler::ShowSlotStatus(TDocThread& worker, const QString& text)
{
    const int slot = worker.Header().SlotIndex;
    QString& label = m_addressLabels[static_cast<std::size_t>(slot - 1)];
    if (label == text)
        return;
    label = text;
    emit SlotAddress(slot, text);
}

void TCrawlScheduler::OnThreadProgress(const TSlotProgress& p)
{
    // the label's text is made only for a display that shows it
    static const QMetaMethod slotInfo = QMetaMethod::fromSignal(&TCrawlScheduler::SlotInfo);
    if (isSignalConnected(slotInfo)) {
        char info[160];
        std::snprintf(info, sizeof info, "Downloaded: %.1f of %.1f Kb  Speed: %.1f Kb/s", p.bytesRead / 1024.0,
                      p.dataSize / 1024.0, static_cast<double>(p.transferRate));
        emit SlotInfo(p.slotIndex, QString::fromLatin1(info));
    }
    emit SlotProgress(p.slotIndex, p.percentsDone);
    const TThreadHeader* slot = Slot(p.slotIndex);
    if (slot && slot->SlotRecord.IsPicture)
        emit PictureProgress(p);
}

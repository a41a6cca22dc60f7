#pragma once

#include "crawl/http_client.h"
#include "project/file_record.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QNetworkAccessManager;
class TProject;
class TDocThread;

// A download slot's state.
enum TSlotState : std::uint8_t {
    slotIdle = 0,
    slotBusy = 1,
    slotDone = 2,
    slotHandling = 3,
};

// One of the four download slots: the record it works on, the links of the
// last document it fetched, and its worker.
class TThreadHeader final {
public:
    explicit TThreadHeader(TProject* project);
    ~TThreadHeader();
    TThreadHeader(const TThreadHeader&) = delete;
    TThreadHeader& operator=(const TThreadHeader&) = delete;

    TSlotState State = slotIdle;
    int SlotIndex = 0;
    std::unique_ptr<TDocThread> Worker;
    TFileRecord SlotRecord;
    TProject* Project = nullptr;
    std::vector<std::string> FoundLinks;
    std::uint32_t StartTick = 0;
    // Set when the slot's picture could not be written: the file and the system's
    // reason. The scheduler takes it when it writes the slot back.
    QString WriteError;
    // The bytes of the picture the slot has just saved, for its fingerprint; the
    // scheduler takes them when it writes the slot back.
    QByteArray SavedBytes;
    // The seconds the server's last 429 or 503 answer asked to wait ("Retry-After");
    // -1 when it asked for nothing that reads.
    std::int64_t RetryAfterSeconds = -1;

    // Called whenever the worker marks the slot done (the scheduler's eager mode).
    std::function<void(TThreadHeader&)> OnDone;
    // Called when a document turns out to be a picture whose record was just made;
    // true when the slot now holds that record and the transfer goes on as its fetch.
    std::function<bool(TThreadHeader&, TFileRecord& picture)> OnPictureFound;
    // The slot's network access (its own, beside the other slots'); none: the worker's client makes one.
    QNetworkAccessManager* Network = nullptr;
    // The bounds the worker's client holds every answer to.
    THttpClient::TLimits HttpLimits;

    // Marks the slot busy and gives it its worker (made at the first fetch).
    void Activate();
    void MarkDone();
};

// Progress of a slot's transfer, as the main window shows it.
struct TSlotProgress {
    int slotIndex = 0;
    qint64 dataSize = 0;
    qint64 bytesRead = 0;
    int elapsedTime = 0;
    int estimatedTimeLeft = 0;
    int percentsDone = 0;
    float transferRate = 0;
};

// The worker behind a slot: fetches the slot's record with its HTTP client and
// turns the client's reports into the record's state and result text.
class TDocThread final {
public:
    explicit TDocThread(TThreadHeader& header);
    ~TDocThread();
    TDocThread(const TDocThread&) = delete;
    TDocThread& operator=(const TDocThread&) = delete;

    std::function<void(const TSlotProgress&)> ProgressHandler;
    std::function<void(TDocThread&, const QString&)> StatusHandler;

    TThreadHeader& Header() { return m_header; }
    THttpClient& HTTP() { return *m_http; }
    TFileRecord* FileRecord = nullptr;
    TProject* Project = nullptr;

    // Starts the transfer of the record as queued; counts the attempt and presets
    // the outcome a transfer that never reports would leave.
    void Fetch();
    void Abort();

    // The handlers of the client's events.
    void HandleStatusChanged(const QString& text);
    void HandleHeaderInfo(const QString& contentType, qint64 contentLength, bool* continueDownload);
    void HandleProgress(const THttpClient::TProgress& progress, const QByteArray& received);
    void HandleDone(const QString& contentType, qint64 fileSize, const QByteArray& body);
    void HandleHTTPError(int code);
    void HandleHostUnreachable();
    void HandleConnLost();
    void HandleRedirectRefused(const QString& target);
    void HandleAnswerRefused(const QString& reason);
    void HandleStalled(const QString& reason);
    void HandleDoneInterrupted();
    void HandleAborted();

private:
    void Done() { m_header.MarkDone(); }
    void BeginAttempt();
    void SavePicture(const QByteArray& body);
    // The picture stays to be fetched again once it can be written.
    void WriteFailed(const QString& path, const QString& reason);
    void ParseDocument(const QByteArray& body);
    // A 429 or 503 answer's "Retry-After": the wait the slot's header tells the scheduler.
    void NoteRetryAfter();

    // The project's bounds a body is held to while it arrives; -1: not read yet.
    struct TBounds {
        int maxPicSize = -1;
        int maxDocSize = -1;
        int minWidth = -1;
        int minHeight = -1;
    };

    TThreadHeader& m_header;
    std::unique_ptr<THttpClient> m_http;
    QMetaObject::Connection m_statusConnection;
    TBounds m_bounds;
};

// A picture's file name comes from its FileID, which must be "FILE-" and hex digits.
bool IsPictureFileID(std::string_view fileID);

// Waits until the pictures written into the project's folder are on the disk, so
// that a saved project names no picture a power cut could take back.
void SyncPictures(TProject& project);
// The same for a project folder, from any thread.
void SyncPicturesIn(const QString& folder);

#include "crawl/fetch_worker.h"

#include "web/image_info.h"
#include "web/link_extraction.h"
#include "web/retry_after.h"
#include "project/project.h"
#include "settings/app_settings.h"
#include "base/disk_write.h"
#include "base/text_convert.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::int32_t ClampToInt(qint64 value)
{
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

std::string Kb(const char* format, qint64 bytes)
{
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, static_cast<int>(bytes / 1024));
    return buffer;
}

} // namespace

bool IsPictureFileID(std::string_view fileID)
{
    if (fileID.size() <= 5 || fileID.size() > 5 + 32 || fileID.substr(0, 5) != "FILE-")
        return false;
    for (char c : fileID.substr(5))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

TThreadHeader::TThreadHeader(TProject* project) : Project(project) {}

TThreadHeader::~TThreadHeader() = default;

void TThreadHeader::Activate()
{
    State = slotBusy;
    if (!Worker)
        Worker = std::make_unique<TDocThread>(*this);
    Worker->FileRecord = &SlotRecord;
    Worker->Project = Project;
}

void TThreadHeader::MarkDone()
{
    State = slotDone;
    if (OnDone)
        OnDone(*this);
}

TDocThread::TDocThread(TThreadHeader& header)
    : FileRecord(&header.SlotRecord), Project(header.Project), m_header(header),
      m_http(std::make_unique<THttpClient>(header.Network))
{
    THttpClient* http = m_http.get();
    http->SetLimits(header.HttpLimits);
    QObject::connect(http, &THttpClient::HeaderInfo, http,
                     [this](const QString& type, qint64 length, bool* go) { HandleHeaderInfo(type, length, go); });
    QObject::connect(http, &THttpClient::Progress, http,
                     [this](const THttpClient::TProgress& p, const QByteArray& received) { HandleProgress(p, received); });
    QObject::connect(http, &THttpClient::Done, http,
                     [this](const QString& type, qint64 size, const QByteArray& body) { HandleDone(type, size, body); });
    QObject::connect(http, &THttpClient::HTTPError, http, [this](int code) { HandleHTTPError(code); });
    QObject::connect(http, &THttpClient::HostUnreachable, http, [this] { HandleHostUnreachable(); });
    QObject::connect(http, &THttpClient::ConnLost, http, [this] { HandleConnLost(); });
    QObject::connect(http, &THttpClient::RedirectRefused, http,
                     [this](const QString& target) { HandleRedirectRefused(target); });
    QObject::connect(http, &THttpClient::AnswerRefused, http, [this](const QString& reason) { HandleAnswerRefused(reason); });
    QObject::connect(http, &THttpClient::Stalled, http, [this](const QString& reason) { HandleStalled(reason); });
    QObject::connect(http, &THttpClient::DoneInterrupted, http, [this] { HandleDoneInterrupted(); });
    QObject::connect(http, &THttpClient::Aborted, http, [this] { HandleAborted(); });
}

TDocThread::~TDocThread()
{
    m_http->disconnect();
}

void TDocThread::Fetch()
{
    TFileRecord& r = *FileRecord;
    // the client makes its status texts only while someone shows them
    if (StatusHandler && !m_statusConnection)
        m_statusConnection = QObject::connect(m_http.get(), &THttpClient::StatusChanged, m_http.get(),
                                              [this](const QString& text) { HandleStatusChanged(text); });
    else if (!StatusHandler && m_statusConnection)
        QObject::disconnect(m_statusConnection);
    m_http->SetAddress(ToQString(r.Link));
    m_http->SetReferer(ToQString(r.Referer));
    BeginAttempt();
    m_http->Start();
}

void TDocThread::BeginAttempt()
{
    TFileRecord& r = *FileRecord;
    r.Attempts += 1;
    // the outcome that stands when the client never reports
    r.Status = flsFailed;
    r.ResultText = "Unknown";
    // a retry of the header test belongs to the transfer that asked for it
    r.HeaderRetry = false;
    m_header.RetryAfterSeconds = -1;
    m_header.FoundLinks.clear();
    m_bounds = TBounds();  // read again from the project at the first block
}

void TDocThread::Abort()
{
    if (m_http->Busy())
        m_http->Abort();
}

void TDocThread::HandleStatusChanged(const QString& text)
{
    if (StatusHandler)
        StatusHandler(*this, text);
}

void TDocThread::HandleHeaderInfo(const QString& contentType, qint64 contentLength, bool* continueDownload)
{
    TFileRecord& r = *FileRecord;
    *continueDownload = true;
    r.URL = ToStdString(m_http->CurrentAddress());
    r.ContentSize = ClampToInt(contentLength);
    const QString type = contentType.toLower();
    const TOptionsList& o = Project->Options();
    if (r.IsPicture) {
        if (!type.contains(QLatin1String("image/jpeg"))) {
            *continueDownload = false;
            r.ResultText = "Wrong content: " + ToStdString(contentType);
            r.Status = flsFailed;
        }
        return;
    }
    if (type.contains(QLatin1String("text/html")) || type.contains(QLatin1String("application/x-javascript"))) {
        if (r.ContentSize > 0 && r.ContentSize > GetInteger(o, Option::MaxDocSize)) {
            *continueDownload = false;
            r.ResultText = Kb("Document too big (%d Kb)", r.ContentSize);
            r.Status = flsFailed;
        }
        return;
    }
    *continueDownload = false;
    r.ResultText = "Wrong content: " + ToStdString(contentType);
    r.Status = flsFailed;
    if (type.contains(QLatin1String("image/jpeg"))) {
        if (r.ContentSize <= 0
            || (GetInteger(o, Option::MinPicSize) <= r.ContentSize && r.ContentSize <= GetInteger(o, Option::MaxPicSize))) {
            // the document is a picture: it becomes a picture record of its own
            r.Status = flsSucceed;
            r.ResultText = ToStdString(contentType);
            TFileRecord p;
            p.FromText(r.ToText());
            p.IsPicture = true;
            p.Status = flsInitial;
            p.Attempts = 0;
            p.ResultText.clear();
            // those who show the pictures give it a row (its ListItem)
            Project->AddRecord(p);
            if (m_header.OnPictureFound && m_header.OnPictureFound(m_header, p)) {
                // the slot holds the picture now: this transfer is its fetch
                BeginAttempt();
                HandleHeaderInfo(contentType, contentLength, continueDownload);
                return;
            }
        } else {
            r.ResultText = Kb("Size out of bounds (%d Kb)", r.ContentSize);
            r.Status = flsFailed;
        }
    }
    Done();
}

void TDocThread::HandleProgress(const THttpClient::TProgress& progress, const QByteArray& received)
{
    if (ProgressHandler)
        ProgressHandler(TSlotProgress{m_header.SlotIndex, progress.dataSize, progress.bytesRead, progress.elapsedTime,
                                      progress.estimatedTimeLeft, progress.percentsDone, progress.transferRate});
    TFileRecord& r = *FileRecord;
    if (m_bounds.maxPicSize < 0) {
        const TOptionsList& o = Project->Options();
        m_bounds = {GetInteger(o, Option::MaxPicSize), GetInteger(o, Option::MaxDocSize), GetInteger(o, Option::MinWidth),
                    GetInteger(o, Option::MinHeight)};
    }
    // a body may not grow beyond its bound, whatever its length said
    if (r.IsPicture && progress.bytesRead > m_bounds.maxPicSize) {
        r.Status = flsFailed;
        r.ResultText = Kb("Size out of bounds (%d Kb)", progress.bytesRead);
        Abort();
        return;
    }
    if (!r.IsPicture && progress.bytesRead > m_bounds.maxDocSize) {
        r.Status = flsFailed;
        r.ResultText = Kb("Document too big (%d Kb)", progress.bytesRead);
        Abort();
        return;
    }
    if (!r.IsPicture || r.PicWidth != 0 || r.PicHeight != 0 || progress.bytesRead < 1024)
        return;
    if (r.HeaderRetry && progress.bytesRead < progress.dataSize)
        return;
    TDCImageInfo info;
    info.ReadInfo(std::string_view(received.constData(), static_cast<std::size_t>(received.size())));
    if (info.ImageType == itNone) {
        if (!r.HeaderRetry) {
            // the header may lie beyond the first bytes: try again with the whole body
            r.HeaderRetry = true;
            return;
        }
        r.Status = flsFailed;
        r.ResultText = "Bad header";
        Abort();
        return;
    }
    r.PicWidth = info.Width;
    r.PicHeight = info.Height;
    const int minWidth = m_bounds.minWidth;
    const int minHeight = m_bounds.minHeight;
    if (r.PicWidth < minWidth || r.PicHeight < minHeight) {
        char text[128];
        std::snprintf(text, sizeof text, "Dimensions are out of bounds ( %dx%d  %dx%d )", r.PicWidth, r.PicHeight, minWidth,
                      minHeight);
        r.Status = flsFailed;
        r.ResultText = text;
        Abort();
    }
}

void TDocThread::SavePicture(const QByteArray& body)
{
    TFileRecord& r = *FileRecord;
    // a crafted project must not name a file outside the project's folder
    if (!IsPictureFileID(r.FileID)) {
        r.Status = flsFailed;
        r.ResultText = "Invalid file name";
        return;
    }
    r.FileName = r.FileID.substr(5) + ".jpg";
    const QString folder = Project->Folder();
    const QString path = folder + ToQString(r.FileName);
    // written beside its final name and renamed over it only when whole; it reaches
    // the disk before the project that names it is saved (SyncPictures), rather than
    // the crawl waiting for the disk at every picture
    const QString part = path + QStringLiteral(".part");
    const QByteArray partName = QFile::encodeName(part);
    int fd = ::open(partName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT) {
        QDir().mkpath(folder);
        fd = ::open(partName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
        WriteFailed(path, SystemReason(errno));
        return;
    }
    // the system's own reason for a short write (a full disk, a size limit) is what the user sees
    int error = 0;
    for (qsizetype done = 0; done < body.size() && error == 0;) {
        const ssize_t n = ::write(fd, body.constData() + done, static_cast<std::size_t>(body.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = EIO;
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == 0 && std::rename(partName.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(partName.constData());
        WriteFailed(path, SystemReason(error));
        return;
    }
    r.Status = flsSucceed;
    r.ResultText = "OK";
    m_header.SavedBytes = body;
}

void TDocThread::WriteFailed(const QString& path, const QString& reason)
{
    TFileRecord& r = *FileRecord;
    // the server gave the picture: this attempt does not count against it
    r.Attempts -= 1;
    r.Status = flsDeferred;
    r.ResultText = "Cannot write: " + ToStdString(reason);
    m_header.WriteError = QStringLiteral("Cannot write %1: %2").arg(path, reason);
}

void SyncPicturesIn(const QString& path)
{
    const int folder = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    ::syncfs(folder);
    ::close(folder);
}

void SyncPictures(TProject& project)
{
    SyncPicturesIn(project.Folder());
}

void TDocThread::ParseDocument(const QByteArray& body)
{
    TFileRecord& r = *FileRecord;
    m_header.FoundLinks.clear();
    // the text a document is read as ends at its first NUL byte
    const qsizetype nul = body.indexOf('\0');
    const std::string_view text(body.constData(), static_cast<std::size_t>(nul < 0 ? body.size() : nul));
    TOptionsList& o = Project->Options();
    if (GetInteger(o, Option::LinksFinished) < 20 && ContainsAdultWord(text))
        SetString(o, Option::Category, Setting::AdultCategory);
    // the links begin with the document's own address, the final one when it was
    // redirected; the scheduler makes that one known without queuing it
    ExtractLinks(text, m_header.FoundLinks, r.URL);
    // a starting address that moved (to https, to www.) leaves a project of the site it landed on
    if (r.Origin == EntryPointOrigin && r.URL != r.Link)
        Project->AdmitLandingHost(r.URL);
    Project->FilterLinks(m_header.FoundLinks);
    r.Status = flsSucceed;
    r.ResultText = "OK";
}

void TDocThread::HandleDone(const QString& contentType, qint64 fileSize, const QByteArray& body)
{
    Q_UNUSED(contentType);
    Done();
    TFileRecord& r = *FileRecord;
    if (fileSize == 0 || body.isEmpty()) {
        r.Status = flsFailed;
        r.ResultText = "Data stream is broken";
        return;
    }
    if (r.IsPicture) {
        // a picture whose length was not announced meets its size bounds now
        const TOptionsList& o = Project->Options();
        if (fileSize < GetInteger(o, Option::MinPicSize) || fileSize > GetInteger(o, Option::MaxPicSize)) {
            r.Status = flsFailed;
            r.ResultText = Kb("Size out of bounds (%d Kb)", fileSize);
            return;
        }
        SavePicture(body);
        return;
    }
    try {
        ParseDocument(body);
    } catch (const std::exception& e) {
        qWarning("crawl: the document %s (%s) cannot be parsed: %s", r.FileID.c_str(), r.URL.c_str(), e.what());
        r.Status = flsFailed;
        r.ResultText = "Parsing error";
    }
}

void TDocThread::HandleHTTPError(int code)
{
    TFileRecord& r = *FileRecord;
    r.HTTPCode = code;
    r.Status = r.Attempts > GetInteger(Settings(), Setting::MaxAttempts) ? flsFailed : flsDeferred;
    r.ResultText = "HTTP Error: " + std::to_string(code);
    if (code == 404 || code == 401)
        r.Status = flsFailed;
    if (code == 429 || code == 503)
        NoteRetryAfter();
    Done();
}

void TDocThread::NoteRetryAfter()
{
    const QByteArray& value = m_http->RetryAfter();
    const std::optional<std::int64_t> seconds =
        RetryAfterSeconds(std::string_view(value.constData(), static_cast<std::size_t>(value.size())),
                          QDateTime::currentDateTimeUtc());
    if (!seconds)
        return;
    m_header.RetryAfterSeconds = *seconds;
    // the attempt counts all the same: a server that always asks to wait ends as before
    TFileRecord& r = *FileRecord;
    if (r.Status == flsDeferred)
        r.ResultText = "Retry after " + std::to_string(*seconds) + " s";
}

void TDocThread::HandleHostUnreachable()
{
    FileRecord->Status = flsFailed;
    FileRecord->ResultText = "Host Unreachable";
    Done();
}

void TDocThread::HandleConnLost()
{
    FileRecord->Status = flsFailed;
    FileRecord->ResultText = "Connection Lost";
    Done();
}

void TDocThread::HandleRedirectRefused(const QString& target)
{
    FileRecord->Status = flsFailed;
    if (target.isEmpty()) {
        FileRecord->ResultText = "Too many redirects";
    } else {
        // the target as the server sent it, short enough for a list's column
        constexpr qsizetype kShown = 100;
        QString shown = target.left(kShown);
        for (QChar& c : shown)
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                c = QLatin1Char('?');
        if (target.size() > kShown)
            shown += QStringLiteral("...");
        FileRecord->ResultText = "Redirect refused: " + ToStdString(shown);
    }
    Done();
}

void TDocThread::HandleAnswerRefused(const QString& reason)
{
    FileRecord->Status = flsFailed;
    FileRecord->ResultText = ToStdString(reason);
    Done();
}

void TDocThread::HandleStalled(const QString& reason)
{
    // as the crawl's own time-out: tried again until the attempts are spent
    TFileRecord& r = *FileRecord;
    r.Status = r.Attempts > GetInteger(Settings(), Setting::MaxAttempts) ? flsFailed : flsDeferred;
    r.ResultText = ToStdString(reason);
    Done();
}

void TDocThread::HandleDoneInterrupted()
{
    Done();
}

void TDocThread::HandleAborted()
{
    Done();
}

// The project's exchange with the shared repository: contributing its
// description, rating it, and downloading a description into a fresh project.

#include "project/project.h"

#include "web/address.h"
#include "description/description.h"
#include "repository/repository_request.h"
#include "settings/app_settings.h"
#include "base/background.h"
#include "base/busy_progress.h"
#include "base/text_convert.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QPointer>

#include <atomic>
#include <memory>

#include <exception>

namespace {

QString RepositoryAddress(std::string_view page)
{
    return ToQString(GetString(Settings(), Setting::RepositoryURL)) + ToQString(page);
}

// Shows the busy progress for a download and closes it on every way out.
class TDownloadProgress final {
public:
    TDownloadProgress() : m_busy(AppBusy())
    {
        m_busy.SetCaption(QStringLiteral("Downloading project"));
        m_busy.SetMaximum(100);
        m_busy.SetPosition(0);
        m_busy.Show();
    }
    ~TDownloadProgress() { m_busy.Hide(); }
    TDownloadProgress(const TDownloadProgress&) = delete;
    TDownloadProgress& operator=(const TDownloadProgress&) = delete;
    void Step(int position) { m_busy.SetPosition(position); }

private:
    TBusyProgress& m_busy;
};

// The reply file, when it exists and is not bigger than a reply may be.
bool ReadReplyFile(QByteArray& text)
{
    QFile file(ReplyFilePath());
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxReplyBytes)
        return false;
    text = file.read(kMaxReplyBytes + 1);
    return text.size() <= kMaxReplyBytes && file.error() == QFileDevice::NoError;
}

// Whether a downloaded thumbnail decodes as a JPEG: decoded on a pooled thread
// while this one's events run, as a request's wait lets them run.
bool CheckedOffThisThread(const QByteArray& thumbnail)
{
    struct TCheck {
        std::atomic<bool> done = false;
        std::atomic<bool> reads = false;
    };
    if (!QCoreApplication::instance())
        return ReadsAsJpeg(thumbnail);
    const auto check = std::make_shared<TCheck>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    RunInBackground("check thumbnail", [check, thumbnail, waiting] {
        check->reads = ReadsAsJpeg(thumbnail);
        check->done = true;
        // queued to the waiting thread; a loop that is gone by then is not woken
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiting] {
                if (waiting)
                    waiting->quit();
            },
            Qt::QueuedConnection);
    });
    while (!check->done)
        loop.exec();
    return check->reads;
}

} // namespace

void TProject::Contribute()
{
    // the body is made before the request: while it waits, events run and the
    // project may be closed
    const std::string body = ContributionBody(m_options, GetString(m_options, Option::UIN), m_thumbnail);
    RepositoryExchange(TRepositoryMethod::Post, RepositoryAddress("index.php"), QByteArray::fromStdString(body));
}

void TProject::Rate(int rating)
{
    if (rating < 10 || rating > 50 || rating % 10 != 0 || rating <= GetInteger(m_options, Option::LastVote))
        return;
    // marked before the request, so that a tick running during the wait does not send it again
    SetInteger(m_options, Option::LastVote, rating);
    const std::string page = "rate.php?UIN=" + GetString(m_options, Option::UIN) + "&Rate=" + std::to_string(rating);
    RepositoryExchange(TRepositoryMethod::Get, RepositoryAddress(page));
}

bool TProject::DownloadFrom(const QString& address)
{
    TDownloadProgress progress;
    try {
        RepositoryExchange(TRepositoryMethod::Get, address);
        progress.Step(70);

        QByteArray text;
        if (!ReadReplyFile(text))
            return false;
        TReadDescription description;
        if (!ReadDescription(ToView(text), description))
            return false;

        // filled aside and taken over only when the whole description reads
        TOptionsList options;
        options.Assign(m_options);
        for (const auto& [name, value] : description.options)
            SetString(options, name, value);
        const QByteArray thumbnail = description.thumbnail;
        progress.Step(90);

        // a downloaded project starts its own crawl, in a folder of its own
        SetString(options, Option::DiskName, "");
        SetBoolean(options, Option::Complete, false);
        SetInteger(options, Option::PicsFinished, 0);
        SetInteger(options, Option::LinksFinished, 0);
        Unset(options, Option::LastDocProcessed);
        Unset(options, Option::LastPicProcessed);
        Unset(options, Option::LastInsertedLinkIndex);
        SetBoolean(options, Option::Contributed, true);
        SetBoolean(options, Option::WasSaved, false);
        // the description is remote input: an identifier of another form gets a
        // fresh one, and only a web address is crawled
        if (!IsProjectUin(GetString(options, Option::UIN)))
            SetString(options, Option::UIN, "PRJ-" + NewFileID());
        if (!IsWebAddress(GetString(options, Option::URL)))
            return false;
        if (!thumbnail.isEmpty() && !CheckedOffThisThread(thumbnail))
            return false;

        m_options.SwapLines(options);
        m_thumbnail = thumbnail;
        ReleaseThumbnail();
        AddEntryPoint();
        return true;
    } catch (const std::exception& e) {
        // the window tells the user that the download failed; the log says why
        qWarning("the project at %s cannot be taken over: %s", qPrintable(address), e.what());
        return false;
    }
}

// The project's exchange with the shared repository: contributing its
// description, rating it, and downloading a description into a fresh project.

#include "project/project.h"

#include "web/address.h"
#include "description/description.h"
#include "repository/repository_request.h"
#include "settings/app_settings.h"
#include "base/busy_progress.h"
#include "base/text_convert.h"

#include <QFile>

#include <exception>

namespace {

QString RepositoryAddress(std::string_view page)
{
    return ToQString(GetString(Settings(), "RepositoryURL")) + ToQString(page);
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

bool IsOptionName(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

} // namespace

void TProject::Contribute()
{
    // the body is made before the request: while it waits, events run and the
    // project may be closed
    const std::string body = ContributionBody(m_options, GetString(m_options, "UIN"), m_thumbnail);
    RepositoryExchange(TRepositoryMethod::Post, RepositoryAddress("index.php"), QByteArray::fromStdString(body));
}

void TProject::Rate(int rating)
{
    if (rating < 10 || rating > 50 || rating % 10 != 0 || rating <= GetInteger(m_options, "LastVote"))
        return;
    // marked before the request, so that a tick running during the wait does not send it again
    SetInteger(m_options, "LastVote", rating);
    const std::string page = "rate.php?UIN=" + GetString(m_options, "UIN") + "&Rate=" + std::to_string(rating);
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
        TOptionsList lines;
        lines.SetText(ToView(text));

        std::string hex;
        const int imageLine = lines.IndexOfName("IMAGE");
        if (imageLine >= 0) {
            hex = std::string(LineValue(lines.Get(imageLine)));
            lines.Delete(imageLine);
        }
        // a description carries a small thumbnail; a bigger one is not read
        if (static_cast<qsizetype>(hex.size()) > 2 * kMaxThumbnailBytes + 1)
            return false;
        QByteArray thumbnail;
        if (!ReadHexPairs(hex, thumbnail))
            return false;

        // filled aside and taken over only when the whole description reads
        TOptionsList options;
        options.Assign(m_options);
        for (int i = 0; i < lines.Count(); ++i) {
            bool hasName = false;
            const std::string name(LineName(lines.Get(i), &hasName));
            if (!hasName || !IsOptionName(name))
                continue;
            std::string_view value;
            lines.FindValue(name, &value);
            SetString(options, name, FormDecode(value));
        }
        progress.Step(90);

        // a downloaded project starts its own crawl, in a folder of its own
        SetString(options, "DiskName", "");
        SetBoolean(options, "Complete", false);
        SetInteger(options, "PicsFinished", 0);
        SetInteger(options, "LinksFinished", 0);
        SetString(options, "LastDocProcessed", "");
        SetString(options, "LastPicProcessed", "");
        SetString(options, "LastInsertedLinkIndex", "");
        SetBoolean(options, "Contributed", true);
        SetBoolean(options, "WasSaved", false);
        // the description is remote input: an identifier of another form gets a
        // fresh one, and only a web address is crawled
        if (!IsProjectUin(GetString(options, "UIN")))
            SetString(options, "UIN", "PRJ-" + NewFileID());
        if (!IsWebAddress(GetString(options, "URL")))
            return false;
        if (!thumbnail.isEmpty() && !ReadsAsJpeg(thumbnail))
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

#include "project/project.h"

#include "project/file_record.h"
#include "project/row_model.h"
#include "description/description.h"
#include "settings/app_settings.h"
#include "base/busy_progress.h"
#include "base/text_convert.h"

#include <QBuffer>
#include <QDateTime>
#include <QImageReader>

#include <cstdio>


namespace {

constexpr std::string_view kDiskNameChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_=!";
// Latin letters of the Cyrillic small letters U+0430 to U+044F; "_" for the
// short i, which has none.
constexpr std::string_view kCyrillicLatin = "abvgdezzi_klmnoprstufhccssjyjeua";

char TransliterateCyrillic(char32_t c)
{
    if (c >= 0x0410 && c <= 0x042F)
        c += 0x20;
    if (c == 0x0401 || c == 0x0451)
        return 'e';
    if (c >= 0x0430 && c <= 0x044F)
        return kCyrillicLatin[c - 0x0430];
    return '\0';
}

} // namespace

std::string DiskNameFromTitle(std::string_view title)
{
    const QString text = ToQString(title);
    std::string name;
    for (qsizetype i = 0; i < text.size() && name.size() < 11; ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (c < 0x80 && kDiskNameChars.find(static_cast<char>(c)) != std::string_view::npos) {
            name.push_back(static_cast<char>(c));
            continue;
        }
        const char latin = TransliterateCyrillic(c);
        name.push_back(latin && latin != '_' ? latin : '_');
    }
    return name;
}

bool IsSafeDiskName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string SanitizeDiskName(std::string_view name)
{
    if (IsSafeDiskName(name))
        return std::string(name);
    std::string safe = DiskNameFromTitle(name);
    return safe.empty() ? std::string("Project") : safe;
}

QByteArray TProject::PlaceholderThumbnail()
{
    return ::PlaceholderThumbnail();
}

TProject::TProject()
{
    m_lists.GetList(ProjectList::Documents);
    m_lists.GetList(ProjectList::Pictures);
    TOptionsList* links = m_lists.GetList(ProjectList::Links);
    links->SetSorted(true);
    links->SetCaseSensitive(true);
    m_thumbnail = PlaceholderThumbnail();
    m_thumbnail.detach();

    TOptionsList& o = m_options;
    Option::WriteNew(o, "PRJ-" + NewFileID(),
                     ToStdString(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm"))));
}

TProject::~TProject()
{
    if (m_docsView && m_docsView->Project() == this)
        m_docsView->Detach();
    if (m_picsView && m_picsView->Project() == this)
        m_picsView->Detach();
}

void TProject::ReleaseViews()
{
    if (m_docsView && m_docsView->Project() == this)
        m_docsView->Detach();
    if (m_picsView && m_picsView->Project() == this)
        m_picsView->Detach();
    m_docsView = nullptr;
    m_picsView = nullptr;
}

void TProject::ForgetView(TListRowModel* view)
{
    if (m_docsView == view)
        m_docsView = nullptr;
    if (m_picsView == view)
        m_picsView = nullptr;
}

QStringList TProject::GetInfo() const
{
    const TOptionsList* documents = Documents();
    const TOptionsList* pictures = Pictures();
    char links[96];
    char images[96];
    std::snprintf(links, sizeof links, "Links found/processed :  %4d   %4d", documents ? documents->Count() : 0,
                  GetInteger(m_options, Option::LinksFinished));
    std::snprintf(images, sizeof images, "Images found/processed:  %4d   %4d", pictures ? pictures->Count() : 0,
                  GetInteger(m_options, Option::PicsFinished));
    return {QStringLiteral("PROJECT INFO"), QStringLiteral("Title: ") + ToQString(GetString(m_options, Option::Title)),
            QStringLiteral("Created: ") + ToQString(GetString(m_options, Option::CreationDate)), QString::fromLatin1(links),
            QString::fromLatin1(images)};
}

std::string TProject::GetDiskName()
{
    std::string name = GetString(m_options, Option::DiskName);
    if (!name.empty()) {
        if (IsSafeDiskName(name))
            return name;
        name = SanitizeDiskName(name);
    } else {
        const std::string title = GetString(m_options, Option::Title);
        name = title.empty() ? SanitizeDiskName(GetString(m_options, Option::UIN)) : DiskNameFromTitle(title);
        if (name.empty())
            name = SanitizeDiskName(name);
    }
    SetString(m_options, Option::DiskName, name);
    return name;
}

void TProject::SetDiskName(std::string_view name)
{
    SetString(m_options, Option::DiskName, SanitizeDiskName(name));
}

QString TProject::Folder()
{
    return ProjectsFolder() + ToQString(GetDiskName()) + QLatin1Char('/');
}

const QImage& TProject::GetThumbnail()
{
    QBuffer buffer(&m_thumbnail);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    m_thumbnailImage = reader.read();
    return m_thumbnailImage;
}

void TProject::ReleaseThumbnail()
{
    m_thumbnailImage = QImage();
}

void TProject::AddEntryPoint()
{
    TFileRecord record;
    record.Link = GetString(m_options, Option::URL);
    record.Referer = EntryPointReferer;
    record.Status = flsInitial;
    record.Attempts = 0;
    record.Origin = "Entry Point";
    SetString(*m_lists.GetList(ProjectList::Documents), record.FileID, record.ToText());
    m_lists.GetList(ProjectList::Links)->Add(record.Link);
}

void TProject::LoadView(TOptionsList& list, TListRowModel* view, const QString& caption, bool byName)
{
    if (view) {
        view->BeginUpdate();
        view->ClearRows();
    }
    TBusyProgress& busy = AppBusy();
    try {
        TBusyScope scope(busy, caption);
        busy.SetProgress(0, 0);
        // one record for every line: FromText fills every stored field of a line
        // that reads, and a line that does not read is left as it is
        TFileRecord record;
        std::string text;
        if (view)
            view->Reserve(list.Count());
        // events run inside SetProgress: a line added meanwhile gets a row of its own
        for (int i = 0; i < list.Count(); ++i) {
            busy.SetProgress(i, list.Count() - 1);
            const std::string_view line = list.Get(i);
            const std::string_view name = LineName(line);
            bool read = false;
            if (byName) {
                // as GetString reads it, without a copy when there is nothing to decode
                std::string_view value;
                if (list.FindValue(name, &value))
                    read = NeedsDecoding(value) ? record.FromText(DecodeValue(value)) : record.FromText(value);
            } else {
                read = record.FromText(line);
            }
            if (!read) {
                // the row shows the line's name
                if (view)
                    view->AddRow(name);
                continue;
            }
            if (!view && record.Status != flsProcessing && record.ListItem == 0)
                continue;
            if (record.Status == flsProcessing)
                record.Status = flsDeferred;
            // without a view (the command line) only the records are mended
            record.ListItem = view ? view->AddRow(record.FileID) : 0;
            record.UpdateListItem();
            text.assign(record.FileID);
            text.push_back('=');
            record.AppendText(text);
            list.Put(i, text);
        }
    } catch (...) {
        if (view)
            view->EndUpdate();
        throw;
    }
    if (view)
        view->EndUpdate();
}

void TProject::LoadDocumentsView(TListRowModel* view)
{
    if (m_docsView && m_docsView != view && m_docsView->Project() == this)
        m_docsView->Detach();
    m_docsView = view;
    if (view)
        view->SetSource(this, false);
    // the crawl queue's state tags are made here, while the lists fill, and not in
    // the first tick of a crawl
    LoadView(QueueList(false), view, QStringLiteral("Loading links"), false);
}

void TProject::LoadPicturesView(TListRowModel* view)
{
    if (m_picsView && m_picsView != view && m_picsView->Project() == this)
        m_picsView->Detach();
    m_picsView = view;
    if (view)
        view->SetSource(this, true);
    LoadView(QueueList(true), view, QStringLiteral("Loading images"), true);
}

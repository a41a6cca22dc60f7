/*
 * Derives project folder names from titles, and keeps a crawl project's lists, options, thumbnail
 * and the observers that show its Documents or Pictures lists. Every notification method wraps its
 * loop in a TTelling, so an observer that calls StopObserving while being told only has its entry
 * nulled, and the vector is compacted when the outermost notification ends; that is why the loops
 * index by position and re-read the size on each pass. LoadView combines these parts: it holds
 * changes for the list's observers, resets their rows, then walks the queue list, mending stale
 * records and taking a row reference for each from TellAdded. GetDiskName stores the folder name
 * it derives, so later calls return the same name.
 */
#include "project/project.h"

#include "project/file_record.h"
#include "description/description.h"
#include "settings/app_settings.h"
#include "base/busy_progress.h"
#include "base/text_convert.h"

#include <QBuffer>
#include <QDateTime>
#include <QImageReader>

#include <algorithm>
#include <cstdio>

namespace {

// The ASCII characters a folder name keeps as they are; any other character is transliterated or
// becomes "_".
constexpr std::string_view kDiskNameChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_=!";
// Latin letters of the Cyrillic small letters U+0430 to U+044F; "_" for the
// short i, which has none.
constexpr std::string_view kCyrillicLatin = "abvgdezzi_klmnoprstufhccssjyjeua";

// Gives a Latin letter for a Cyrillic one, or '\0' for anything else: capitals U+0410 to U+042F
// are first shifted by 0x20 onto the small letters, and both U+0401 and U+0451 give 'e'.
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

// Each input character adds exactly one output character, and the loop stops at 11; for example
// "My Photos 2024" gives "My_Photos_2", since each space becomes "_" and the rest is cut off.
std::string DiskNameFromTitle(std::string_view title)
{
    const QString text = ToQString(title);
    std::string name;
    for (qsizetype i = 0; i < text.size() && name.size() < 11; ++i) {
        char32_t c = text.at(i).unicode();
        // A character beyond U+FFFF arrives as two UTF-16 units; joining them into one code point
        // makes it yield a single "_" rather than two.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        // The c < 0x80 test keeps the narrowing cast from turning a larger code point into an
        // allowed ASCII byte.
        if (c < 0x80 && kDiskNameChars.find(static_cast<char>(c)) != std::string_view::npos) {
            name.push_back(static_cast<char>(c));
            continue;
        }
        const char latin = TransliterateCyrillic(c);
        // A character with no transliteration and the letter whose table entry is "_" both give
        // "_".
        name.push_back(latin && latin != '_' ? latin : '_');
    }
    return name;
}

bool IsSafeDiskName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length 3 is needed: built from the bare literal, the view would stop at the
    // embedded NUL and never search for it.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// A name that passes IsSafeDiskName is kept unchanged; otherwise it is rebuilt as a title would
// be, and "Project" is used when that gives nothing (an empty name).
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

// The GetList calls are made only for their effect, so that the lists exist before Documents(),
// Pictures() or Links() look them up.
TProject::TProject()
{
    m_lists.GetList(ProjectList::Documents);
    m_lists.GetList(ProjectList::Pictures);
    TOptionsList* links = m_lists.GetList(ProjectList::Links);
    // Links compares case-sensitively, so addresses that differ only in letter case stay separate
    // entries.
    links->SetSorted(true);
    links->SetCaseSensitive(true);
    m_thumbnail = PlaceholderThumbnail();
    // detach gives this project its own copy of the bytes, so writing through ThumbnailStream does
    // not touch data shared with other copies of the placeholder.
    m_thumbnail.detach();

    TOptionsList& o = m_options;
    // The new project's options receive an identifier made of "PRJ-" and a new file ID, and the
    // current time as "yyyy-MM-dd hh:mm".
    Option::WriteNew(o, "PRJ-" + NewFileID(),
                     ToStdString(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm"))));
}

TProject::~TProject()
{
    // Observers are told and dropped before the members go, so none keeps a pointer to a destroyed
    // project.
    ReleaseObservers();
}

// ---- those who show the lists

// Counts the notifications under way: an observer that leaves meanwhile is only
// marked, and the entries are compacted when the last one ends.
class TProject::TTelling {
public:
    explicit TTelling(TProject& project) : m_project(project) { ++project.m_telling; }
    ~TTelling()
    {
        // Nested notifications only decrement; the outermost one compacts, and only when
        // StopObserving ran during the notifications.
        if (--m_project.m_telling > 0 || !m_project.m_observerLeft)
            return;
        m_project.m_observerLeft = false;
        std::erase_if(m_project.m_observers, [](const TObserverEntry& e) { return !e.observer; });
    }
    TTelling(const TTelling&) = delete;
    TTelling& operator=(const TTelling&) = delete;

private:
    TProject& m_project;
};

// A null observer is ignored and a repeated (observer, list) pair is added once; one observer may
// hold two entries, one for each list.
void TProject::Observe(TProjectObserver* observer, TRecordList list)
{
    if (!observer)
        return;
    for (const TObserverEntry& e : m_observers)
        if (e.observer == observer && e.list == list)
            return;
    m_observers.push_back({observer, list});
}

void TProject::StopObserving(TProjectObserver* observer)
{
    for (TObserverEntry& e : m_observers)
        if (e.observer == observer)
            e.observer = nullptr;
    // While a notification runs, the nulled entries stay so that the Tell loops keep valid
    // positions; with none running they are erased at once.
    m_observerLeft = m_telling > 0;
    if (m_telling == 0)
        std::erase_if(m_observers, [](const TObserverEntry& e) { return !e.observer; });
}

bool TProject::Shown(TRecordList list) const
{
    return std::any_of(m_observers.begin(), m_observers.end(),
                       [list](const TObserverEntry& e) { return e.observer && e.list == list; });
}

// The TTelling keeps nulled entries in place during this loop, so i keeps pointing at the right
// entry until compaction at the end.
void TProject::ReleaseObservers()
{
    const TTelling telling(*this);
    // each observer is told once, also when it shows both lists
    for (std::size_t i = 0; i < m_observers.size(); ++i) {
        TProjectObserver* observer = m_observers[i].observer;
        if (!observer)
            continue;
        // StopObserving nulls every entry of this observer before ProjectGone, so an observer
        // showing both lists is skipped at its second entry, and a StopObserving call from inside
        // ProjectGone finds nothing left.
        StopObserving(observer);
        observer->ProjectGone(this);
    }
}

void TProject::TellHold(TRecordList list)
{
    const TTelling telling(*this);
    for (std::size_t i = 0; i < m_observers.size(); ++i)
        if (m_observers[i].observer && m_observers[i].list == list)
            m_observers[i].observer->HoldChanges(list);
}

void TProject::TellRelease(TRecordList list)
{
    const TTelling telling(*this);
    for (std::size_t i = 0; i < m_observers.size(); ++i)
        if (m_observers[i].observer && m_observers[i].list == list)
            m_observers[i].observer->ReleaseChanges(list);
}

// Every matching observer is told, but the record gets the first non-zero reference: if the first
// observer returns 0 and the second 7, the result is 7.
qint64 TProject::TellAdded(TRecordList list, std::string_view fileID)
{
    const TTelling telling(*this);
    qint64 ref = 0;
    for (std::size_t i = 0; i < m_observers.size(); ++i) {
        if (!m_observers[i].observer || m_observers[i].list != list)
            continue;
        const qint64 given = m_observers[i].observer->RecordAdded(list, fileID);
        if (ref == 0)
            ref = given;
    }
    return ref;
}

void TProject::TellChanged(TRecordList list, std::string_view fileID, qint64 listItem)
{
    const TTelling telling(*this);
    for (std::size_t i = 0; i < m_observers.size(); ++i)
        if (m_observers[i].observer && m_observers[i].list == list)
            m_observers[i].observer->RecordChanged(list, fileID, listItem);
}

QStringList TProject::GetInfo() const
{
    const TOptionsList* documents = Documents();
    const TOptionsList* pictures = Pictures();
    // snprintf truncates to the 96 bytes rather than overrun them; each line holds its label and
    // two counts padded to four digits.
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

// A stored name that passes the check is returned as is, and a stored but unfit one is rebuilt;
// with none stored it comes from the title, or from the UIN when the title is empty, and an empty
// result becomes "Project". The result is written back, so the folder keeps its name if the title
// later changes.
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
    // Unlike GetDiskName, this replaces whatever was stored, running it through SanitizeDiskName
    // first.
    SetString(m_options, Option::DiskName, SanitizeDiskName(name));
}

QString TProject::Folder()
{
    return ProjectsFolder() + ToQString(GetDiskName()) + QLatin1Char('/');
}

// Decodes the JPEG bytes again on every call and keeps the image until ReleaseThumbnail; the
// returned reference changes with the next call of either.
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

// The starting document gets the URL option as its address, status flsInitial and no attempts. Its
// address also goes into Links, so a later link to the same address is known and not queued again.
void TProject::AddEntryPoint()
{
    TFileRecord record;
    record.Link = GetString(m_options, Option::URL);
    record.Referer = EntryPointReferer;
    record.Status = flsInitial;
    record.Attempts = 0;
    record.Origin = EntryPointOrigin;
    SetString(*m_lists.GetList(ProjectList::Documents), record.FileID, record.ToText());
    m_lists.GetList(ProjectList::Links)->Add(record.Link);
}

// ShowList runs before the hold and the reset, so a view that starts observing there receives
// both, and then its rows.
void TProject::LoadView(TRecordList which, TProjectObserver* view, const QString& caption)
{
    if (view)
        view->ShowList(this, which);
    // Pictures lines are read through their stored value, which may need decoding; Documents lines
    // are parsed whole by FromText.
    const bool byName = which == TRecordList::Pictures;
    TOptionsList& list = QueueList(byName);
    // the rows reach the views in one batch when the lines have been read
    const THeldChanges hold(*this, which);
    const bool shown = Shown(which);
    // ListReset gives each observer the line count before any row arrives.
    if (shown) {
        const TTelling telling(*this);
        for (std::size_t i = 0; i < m_observers.size(); ++i)
            if (m_observers[i].observer && m_observers[i].list == which)
                m_observers[i].observer->ListReset(which, list.Count());
    }
    TBusyProgress& busy = AppBusy();
    TBusyScope scope(busy, caption);
    busy.SetProgress(0, 0);
    // one record for every line: FromText fills every stored field of a line
    // that reads, and a line that does not read is left as it is
    TFileRecord record;
    std::string text;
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
            if (shown)
                TellAdded(which, name);
            continue;
        }
        // Without observers, a record needs rewriting only when it was left processing or still
        // names a row; every other line stays untouched.
        if (!shown && record.Status != flsProcessing && record.ListItem == 0)
            continue;
        if (record.Status == flsProcessing)
            record.Status = flsDeferred;
        // when nobody shows the list (the command line) only the records are mended
        record.ListItem = shown ? TellAdded(which, record.FileID) : 0;
        // The line is rebuilt as FileID=record text and written back in place, so the status and
        // the new ListItem persist; for example, with nobody showing the list, a record left
        // processing with ListItem 12 becomes deferred with ListItem 0.
        text.assign(record.FileID);
        text.push_back('=');
        record.AppendText(text);
        list.Put(i, text);
    }
}

void TProject::LoadDocumentsView(TProjectObserver* view)
{
    // the crawl queue's state tags are made here, while the lists fill, and not in
    // the first tick of a crawl
    LoadView(TRecordList::Documents, view, QStringLiteral("Loading links"));
}

void TProject::LoadPicturesView(TProjectObserver* view)
{
    LoadView(TRecordList::Pictures, view, QStringLiteral("Loading images"));
}

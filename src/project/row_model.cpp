#include "project/row_model.h"

#include "project/project.h"
#include "base/options_list.h"
#include "base/text_convert.h"

#include <algorithm>
#include <functional>
#include <random>

namespace {

// Row references are serial << 32 | (row + 1). Serials are drawn from one counter
// for the process, so two models never share a reference; they start at a random
// point, so a reference read from a project saved by another run names no row here.
qint64 NextSerial()
{
    static qint64 serial = [] {
        std::mt19937 generator(std::random_device{}());
        return static_cast<qint64>(std::uniform_int_distribution<int>(1 << 20, 1 << 30)(generator));
    }();
    if (++serial >= (qint64(1) << 31))
        serial = 1;
    return serial;
}

// A slot of the FileID map: the top 8 bits of the FileID's hash above row + 1.
constexpr int kRowBits = 24;
constexpr std::uint32_t kRowMask = (std::uint32_t(1) << kRowBits) - 1;
// rows past this one are not entered: a look-up scans them
constexpr int kMaxIndexedRows = static_cast<int>(kRowMask) - 1;

std::size_t HashOf(std::string_view fileID)
{
    return std::hash<std::string_view>{}(fileID);
}

std::uint32_t TagOf(std::size_t hash)
{
    return static_cast<std::uint32_t>(hash >> (sizeof(std::size_t) * 8 - 8)) << kRowBits;
}

// The host of an address as a line holds it (item 1 of its text, quoted or not),
// without reading the rest of the line.
std::string_view HostInLine(std::string_view line)
{
    const std::size_t scheme = line.find("://");
    if (scheme == std::string_view::npos)
        return {};
    const std::string_view rest = line.substr(scheme + 3);
    return rest.substr(0, rest.find_first_of("/,\" :?"));
}

// The address without its scheme: the host and the path.
QString HostAndPath(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    return ToQString(scheme == std::string::npos ? std::string_view(url) : std::string_view(url).substr(scheme + 3));
}

QString CaptionOf(const std::string& url)
{
    // the path after "http://" (or "https://") and the host; the whole address when there is none
    const std::size_t from = AsciiLower(std::string_view(url).substr(0, 8)) == "https://" ? 8 : 7;
    const std::size_t slash = url.size() > from ? url.find('/', from) : std::string::npos;
    return ToQString(slash == std::string::npos ? std::string_view(url) : std::string_view(url).substr(slash));
}

} // namespace

TListRowModel::TListRowModel(TKind kind, QObject* parent) : QAbstractTableModel(parent)
{
    auto add = [this](const auto& columns) {
        for (const TListColumn& column : columns) {
            m_headers.append(QString::fromLatin1(column.caption));
            m_widths.push_back(column.width);
        }
    };
    if (kind == TKind::Pictures)
        add(PictureColumns);
    else
        add(DocumentColumns);
    NewSerial();
}

TListRowModel::TListRowModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), m_headers(std::move(headers)), m_widths(static_cast<std::size_t>(m_headers.size()), 0)
{
    NewSerial();
}

TListRowModel::~TListRowModel()
{
    if (m_project)
        m_project->StopObserving(this);
}

void TListRowModel::NewSerial()
{
    m_serial = NextSerial();
}

void TListRowModel::SetSource(TProject* project, bool pictures)
{
    const bool same = m_project == project && m_pictures == pictures;
    if (m_project && !same)
        m_project->StopObserving(this);
    beginResetModel();
    m_project = project;
    m_pictures = pictures;
    m_cacheRow = -1;
    if (!same) {
        // a hold of the project left is never released: every row is shown now
        m_holds = 0;
        m_committed = Count();
        m_dirtyFirst = m_dirtyLast = -1;
    }
    endResetModel();
    if (project)
        project->Observe(this, pictures ? TRecordList::Pictures : TRecordList::Documents);
}

void TListRowModel::Detach()
{
    // the project is going: its rows name lines that are no more
    m_project = nullptr;
    m_holds = 0;
    ClearRows();
}

// ---- what the project tells

void TListRowModel::ShowList(TProject* project, TRecordList list)
{
    SetSource(project, list == TRecordList::Pictures);
}

void TListRowModel::ListReset(TRecordList list, int count)
{
    if (!Shows(list))
        return;
    ClearRows();
    Reserve(count);
}

qint64 TListRowModel::RecordAdded(TRecordList list, std::string_view fileID)
{
    return Shows(list) ? AddRow(fileID) : 0;
}

void TListRowModel::RecordChanged(TRecordList list, std::string_view fileID, qint64 listItem)
{
    if (!Shows(list))
        return;
    const int row = RowOfFileID(fileID);
    if (row >= 0) {
        RowChanged(row);
        return;
    }
    // a row added for the record before its line was stored is tied to it now
    const int added = RowOf(listItem);
    if (added >= 0 && RowFileID(added).empty())
        BindRow(added, fileID);
}

void TListRowModel::HoldChanges(TRecordList list)
{
    if (Shows(list))
        BeginUpdate();
}

void TListRowModel::ReleaseChanges(TRecordList list)
{
    if (Shows(list))
        EndUpdate();
}

void TListRowModel::ProjectGone(TProject* project)
{
    if (project == m_project)
        Detach();
}

// ---- the rows

qint64 TListRowModel::AddRow(std::string_view fileID)
{
    const int row = Count();
    TRowKey key;
    key.offset = static_cast<std::uint32_t>(m_names.size());
    key.size = static_cast<std::uint32_t>(fileID.size());
    m_names.append(fileID);
    if (m_holds == 0)
        beginInsertRows(QModelIndex(), row, row);
    m_rows.push_back(key);
    if (m_holds == 0) {
        m_committed = Count();
        endInsertRows();
    }
    return RowRef(row);
}

void TListRowModel::ClearRows()
{
    beginResetModel();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_names.clear();
    m_names.shrink_to_fit();
    m_index.clear();
    m_index.shrink_to_fit();
    m_indexed = 0;
    m_indexUsed = 0;
    m_committed = 0;
    m_dirtyFirst = m_dirtyLast = -1;
    m_cacheRow = -1;
    m_hostsScanned = 0;
    m_firstHost.clear();
    m_manyHosts = false;
    NewSerial();
    endResetModel();
}

void TListRowModel::Reserve(int rows)
{
    if (rows <= Count())
        return;
    const std::size_t more = static_cast<std::size_t>(rows - Count());
    m_rows.reserve(m_rows.size() + more);
    // a FileID is "FILE-" and 12 or 13 hexadecimal digits
    m_names.reserve(m_names.size() + more * 18);
}

qint64 TListRowModel::RowRef(int row) const
{
    return (m_serial << 32) | static_cast<qint64>(row + 1);
}

int TListRowModel::RowOf(qint64 ref) const
{
    if ((ref >> 32) != m_serial)
        return -1;
    const qint64 row = (ref & 0xFFFFFFFFLL) - 1;
    return (row >= 0 && row < Count()) ? static_cast<int>(row) : -1;
}

int TListRowModel::RowOfFileID(std::string_view fileID) const
{
    if (fileID.empty())
        return -1;
    IndexRows();
    if (!m_index.empty()) {
        const std::size_t mask = m_index.size() - 1;
        const std::size_t hash = HashOf(fileID);
        const std::uint32_t tag = TagOf(hash);
        for (std::size_t i = hash & mask; m_index[i] != 0; i = (i + 1) & mask) {
            const std::uint32_t slot = m_index[i];
            if ((slot & ~kRowMask) != tag)
                continue;
            const int row = static_cast<int>(slot & kRowMask) - 1;
            if (RowFileID(row) == fileID)
                return row;
        }
    }
    // rows of a model too big for the map
    for (int row = Count() - 1; row >= m_indexed; --row)
        if (RowFileID(row) == fileID)
            return row;
    return -1;
}

void TListRowModel::IndexRows() const
{
    const int rows = std::min(Count(), kMaxIndexedRows);
    if (m_indexed >= rows)
        return;
    // at most three slots of four in use
    if ((m_indexUsed + static_cast<std::size_t>(rows - m_indexed)) * 4 > m_index.size() * 3) {
        RebuildIndex(static_cast<std::size_t>(rows));
        return;
    }
    for (int row = m_indexed; row < rows; ++row)
        IndexRow(row);
    m_indexed = rows;
}

void TListRowModel::RebuildIndex(std::size_t rows) const
{
    // half full at most, so that it grows by half at least before the next rebuild
    std::size_t size = 16;
    while (size < rows * 2)
        size *= 2;
    m_index.assign(size, 0);
    m_indexUsed = 0;
    for (std::size_t row = 0; row < rows; ++row)
        IndexRow(static_cast<int>(row));
    m_indexed = static_cast<int>(rows);
}

void TListRowModel::IndexRow(int row) const
{
    const std::string_view fileID = RowFileID(row);
    if (fileID.empty())
        return;
    const std::size_t mask = m_index.size() - 1;
    const std::size_t hash = HashOf(fileID);
    const std::uint32_t slot = TagOf(hash) | static_cast<std::uint32_t>(row + 1);
    std::size_t i = hash & mask;
    for (; m_index[i] != 0; i = (i + 1) & mask) {
        const std::uint32_t other = m_index[i];
        const int otherRow = static_cast<int>(other & kRowMask) - 1;
        if ((other & ~kRowMask) == (slot & ~kRowMask) && RowFileID(otherRow) == fileID) {
            // the last row of a FileID is the one found
            if (row > otherRow)
                m_index[i] = slot;
            return;
        }
    }
    m_index[i] = slot;
    ++m_indexUsed;
}

std::string_view TListRowModel::RowFileID(int row) const
{
    if (row < 0 || row >= Count())
        return {};
    const TRowKey& key = m_rows[static_cast<std::size_t>(row)];
    return std::string_view(m_names).substr(key.offset, key.size);
}

void TListRowModel::BindRow(int row, std::string_view fileID)
{
    if (row < 0 || row >= Count() || RowFileID(row) == fileID)
        return;
    TRowKey& key = m_rows[static_cast<std::size_t>(row)];
    key.offset = static_cast<std::uint32_t>(m_names.size());
    key.size = static_cast<std::uint32_t>(fileID.size());
    m_names.append(fileID);
    if (row < m_indexed) {
        // its former FileID's slot names a row of another FileID now: look-ups pass it
        if ((m_indexUsed + 1) * 4 > m_index.size() * 3)
            RebuildIndex(static_cast<std::size_t>(m_indexed));
        else
            IndexRow(row);
    }
    RowChanged(row);
}

void TListRowModel::RowChanged(int row)
{
    if (row < 0 || row >= m_committed)
        return;
    if (row == m_cacheRow)
        m_cacheRow = -1;
    if (m_holds > 0) {
        m_dirtyFirst = m_dirtyFirst < 0 ? row : std::min(m_dirtyFirst, row);
        m_dirtyLast = std::max(m_dirtyLast, row);
        return;
    }
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

const TFileRecord* TListRowModel::Record(int row) const
{
    if (!m_project || row < 0 || row >= Count())
        return nullptr;
    const TOptionsList* list = m_pictures ? m_project->Pictures() : m_project->Documents();
    std::string_view line;
    const std::string_view fileID = RowFileID(row);
    if (!list || fileID.empty() || !list->FindValue(fileID, &line)) {
        m_cacheRow = -1;
        return nullptr;
    }
    // a view asks for every cell and role of a row in turn: read the line once
    if (row != m_cacheRow || line != m_cacheLine) {
        m_cacheRow = row;
        m_cacheLine.assign(line);
        // read as the view loaders read: pictures through their name, documents whole
        m_cacheRead = m_pictures ? m_cacheRecord.FromText(DecodeValue(line)) : m_cacheRecord.FromText(line);
    }
    return m_cacheRead ? &m_cacheRecord : nullptr;
}

bool TListRowModel::RecordAt(int row, TFileRecord& record) const
{
    const TFileRecord* r = Record(row);
    if (!r)
        return false;
    record = *r;
    return true;
}

int TListRowModel::ImageIndex(int row) const
{
    const TFileRecord* r = Record(row);
    return r ? StateImage(r->Status) : -1;
}

QString TListRowModel::Caption(int row) const
{
    const TFileRecord* r = Record(row);
    return r ? CaptionOf(r->URL) : ToQString(RowFileID(row));
}

QStringList TListRowModel::SubItems(int row) const
{
    const TFileRecord* r = Record(row);
    if (!r)
        return {};
    QStringList items{QString::number(r->Attempts), ToQString(r->ResultText)};
    if (r->IsPicture)
        items << QStringLiteral("%1 x %2").arg(r->PicWidth).arg(r->PicHeight) << QString::number(RoundKb(r->ContentSize))
              << ToQString(r->Referer);
    else
        items << ToQString(r->Referer);
    items << ToQString(r->FileID);
    return items;
}

bool TListRowModel::ManyHosts() const
{
    if (m_manyHosts || !m_project || m_hostsScanned >= m_committed)
        return m_manyHosts;
    const TOptionsList* list = m_pictures ? m_project->Pictures() : m_project->Documents();
    if (!list)
        return false;
    // each row is looked at once; the scan stops at the second host
    for (; m_hostsScanned < m_committed && !m_manyHosts; ++m_hostsScanned) {
        std::string_view line;
        const std::string_view fileID = RowFileID(m_hostsScanned);
        if (fileID.empty() || !list->FindValue(fileID, &line))
            continue;
        const std::string_view host = HostInLine(line);
        if (host.empty())
            continue;
        if (m_firstHost.empty())
            m_firstHost.assign(host);
        else if (host != m_firstHost)
            m_manyHosts = true;
    }
    if (m_manyHosts && m_committed > 0) {
        // rows already shown by their path alone are shown again with their host
        auto* self = const_cast<TListRowModel*>(this);
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self->m_committed > 0)
                    emit self->dataChanged(self->index(0, 0), self->index(self->m_committed - 1, 0), {Qt::DisplayRole});
            },
            Qt::QueuedConnection);
    }
    return m_manyHosts;
}

QString TListRowModel::Cell(int row, int column) const
{
    const TFileRecord* r = Record(row);
    if (column == 0) {
        if (!r)
            return ToQString(RowFileID(row));
        // the same path on two hosts is told apart by its host
        return ManyHosts() ? HostAndPath(r->URL) : CaptionOf(r->URL);
    }
    if (!r)
        return {};
    switch (column) {
    case 1:
        return QString::number(r->Attempts);
    case 2:
        return ToQString(r->ResultText);
    }
    if (!r->IsPicture)
        return column == 3 ? ToQString(r->Referer) : QString();
    switch (column) {
    case 3:
        // nothing until the picture's size is known
        if (r->PicWidth == 0 && r->PicHeight == 0)
            return {};
        return QStringLiteral("%1 x %2").arg(r->PicWidth).arg(r->PicHeight);
    case 4:
        return QString::number(RoundKb(r->ContentSize));
    case 5:
        return ToQString(r->Referer);
    }
    return {};
}

void TListRowModel::SetStateIcons(QList<QIcon> icons)
{
    m_icons = std::move(icons);
    if (m_committed > 0)
        emit dataChanged(index(0, 0), index(m_committed - 1, 0), {Qt::DecorationRole});
}

void TListRowModel::BeginUpdate()
{
    ++m_holds;
}

void TListRowModel::EndUpdate()
{
    if (m_holds == 0 || --m_holds > 0)
        return;
    if (m_committed < Count()) {
        // rows were added while held: tell the views in one batch
        beginInsertRows(QModelIndex(), m_committed, Count() - 1);
        m_committed = Count();
        endInsertRows();
    }
    if (m_dirtyFirst >= 0) {
        const int first = m_dirtyFirst;
        const int last = std::min(m_dirtyLast, m_committed - 1);
        m_dirtyFirst = m_dirtyLast = -1;
        if (first <= last)
            emit dataChanged(index(first, 0), index(last, columnCount() - 1));
    }
}

int TListRowModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_committed;
}

int TListRowModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

QVariant TListRowModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_committed || index.column() >= columnCount())
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return Cell(row, index.column());
    case Qt::DecorationRole: {
        if (index.column() != 0)
            return {};
        const int image = ImageIndex(row);
        if (image >= 0 && image < m_icons.size())
            return m_icons.at(image);
        return {};
    }
    case ImageIndexRole:
        return ImageIndex(row);
    case RowRefRole:
        return RowRef(row);
    case SubItemsRole:
        return SubItems(row);
    case FileIDRole:
        return ToQString(RowFileID(row));
    default:
        return {};
    }
}

QVariant TListRowModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_headers.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_headers.at(section);
    if (role == ColumnWidthRole)
        return m_widths.at(static_cast<std::size_t>(section));
    return {};
}

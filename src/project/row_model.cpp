#include "project/row_model.h"

#include "project/project.h"
#include "base/options_list.h"
#include "base/text_convert.h"

#include <QHash>

#include <random>

namespace {

// Row references are serial << 32 | (row + 1). Serials start at a random point,
// so a reference read from a project saved by another run names no row here.
QHash<qint64, TListRowModel*>& Registry()
{
    static QHash<qint64, TListRowModel*> registry;
    return registry;
}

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

QString CaptionOf(const std::string& url)
{
    // the path after "http://" and the host; the whole address when there is none
    const std::size_t slash = url.size() > 7 ? url.find('/', 7) : std::string::npos;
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
    Registry().remove(m_serial);
    if (m_project)
        m_project->ForgetView(this);
}

void TListRowModel::NewSerial()
{
    Registry().remove(m_serial);
    m_serial = NextSerial();
    Registry().insert(m_serial, this);
}

void TListRowModel::SetSource(TProject* project, bool pictures)
{
    if (m_project && m_project != project)
        m_project->ForgetView(this);
    beginResetModel();
    m_project = project;
    m_pictures = pictures;
    m_cacheRow = -1;
    endResetModel();
}

void TListRowModel::Detach()
{
    // the project is going: its rows name lines that are no more
    m_project = nullptr;
    ClearRows();
}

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
    m_committed = 0;
    m_dirtyFirst = m_dirtyLast = -1;
    m_cacheRow = -1;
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

TListRowModel* TListRowModel::FindRow(qint64 ref, int* row)
{
    TListRowModel* model = Registry().value(ref >> 32, nullptr);
    if (!model)
        return nullptr;
    const int found = model->RowOf(ref);
    if (found < 0)
        return nullptr;
    if (row)
        *row = found;
    return model;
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

QString TListRowModel::Cell(int row, int column) const
{
    const TFileRecord* r = Record(row);
    if (column == 0)
        return r ? CaptionOf(r->URL) : ToQString(RowFileID(row));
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

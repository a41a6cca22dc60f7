/*
 * Hands the project manager's rows to Qt views. SetRows swaps the rows and the shared thumbnail
 * list in one reset and listens to that list's Decoded signal. data asks the list for a row's
 * picture, which starts its decoding, and ThumbnailDecoded turns each finished picture into a
 * dataChanged on the rows that show it.
 */
#include "project/project_list_model.h"

#include "project/project_list.h"

TProjectListModel::TProjectListModel(QObject* parent) : QAbstractListModel(parent) {}

TProjectListModel::~TProjectListModel() = default;

void TProjectListModel::SetRows(std::vector<TRow> rows, std::shared_ptr<TThumbnailList> thumbnails)
{
    beginResetModel();
    // A Decoded from the old list would otherwise still arrive, with indexes that belong to a list
    // these rows no longer use.
    if (m_thumbnails)
        disconnect(m_thumbnails.get(), nullptr, this, nullptr);
    m_rows = std::move(rows);
    m_thumbnails = std::move(thumbnails);
    if (m_thumbnails)
        connect(m_thumbnails.get(), &TThumbnailList::Decoded, this, &TProjectListModel::ThumbnailDecoded);
    endResetModel();
}

void TProjectListModel::ThumbnailDecoded(int imageIndex)
{
    // Every row whose imageIndex matches gets its own dataChanged, not only the first match.
    for (int i = 0; i < Count(); ++i)
        if (Row(i).imageIndex == imageIndex) {
            const QModelIndex changed = index(i);
            emit dataChanged(changed, changed, {Qt::DecorationRole});
        }
}

QString TProjectListModel::ItemUIN(int row) const
{
    if (row < 0 || row >= Count())
        return {};
    return Row(row).uin;
}

int TProjectListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

QVariant TProjectListModel::data(const QModelIndex& index, int role) const
{
    // An index from another model, a child index or a row out of range gets an empty variant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TRow& row = Row(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return row.title;
    case Qt::DecorationRole:
        // A row marked -1, or one whose index lies past the shared list's end, shows no picture.
        if (!m_thumbnails || row.imageIndex < 0 || row.imageIndex >= m_thumbnails->Count())
            return {};
        {
            // an empty picture of the same size until it is in, so that the rows keep
            // their layout; dataChanged follows the picture
            static const QImage pending = [] {
                QImage image(TProjectList::ThumbnailWidth, TProjectList::ThumbnailHeight, QImage::Format_ARGB32);
                image.fill(Qt::transparent);
                return image;
            }();
            // At starts decoding on the first request, so only the rows a view actually draws get
            // decoded.
            const QImage& picture = m_thumbnails->At(row.imageIndex);
            return picture.isNull() ? pending : picture;
        }
    case UinRole:
        return row.uin;
    case ImageIndexRole:
        return row.imageIndex;
    default:
        return {};
    }
}

Qt::ItemFlags TProjectListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // read-only: titles are not edited in place
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

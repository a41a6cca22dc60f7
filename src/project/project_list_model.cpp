#include "project/project_list_model.h"

#include "project/project_list.h"

TProjectListModel::TProjectListModel(QObject* parent) : QAbstractListModel(parent) {}

TProjectListModel::~TProjectListModel() = default;

void TProjectListModel::SetRows(std::vector<TRow> rows, std::shared_ptr<TThumbnailList> thumbnails)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_thumbnails = std::move(thumbnails);
    endResetModel();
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
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TRow& row = Row(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return row.title;
    case Qt::DecorationRole:
        if (!m_thumbnails || row.imageIndex < 0 || row.imageIndex >= m_thumbnails->Count())
            return {};
        return m_thumbnails->At(row.imageIndex);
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

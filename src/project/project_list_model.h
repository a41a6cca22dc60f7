#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QString>

#include <memory>
#include <vector>

class TThumbnailList;

// The rows of the project manager's large-icon view: per project its thumbnail
// (decoration, decoded off the GUI thread when first asked for: an empty picture
// of the same size stands for it until dataChanged says it is in), its title (display) and its UIN.
// Rows hold their own copies and share the thumbnails, so the model stays sound
// when the project list it was filled from is replaced. Every thumbnail has the
// same size: a view should lay the rows out with uniform item sizes, or it asks
// for every picture before it shows the first.
class TProjectListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TProjectListModel)

public:
    enum Role {
        UinRole = Qt::UserRole + 1,  // the row's sub-item: the project's UIN
        ImageIndexRole,              // the project's position in the list it came from
    };

    struct TRow {
        int imageIndex = -1;  // the project's thumbnail, -1 for none
        QString title;
        QString uin;
    };

    explicit TProjectListModel(QObject* parent = nullptr);
    ~TProjectListModel() override;

    // Replaces every row at once: the views see one reset.
    void SetRows(std::vector<TRow> rows, std::shared_ptr<TThumbnailList> thumbnails);
    void Clear() { SetRows({}, nullptr); }
    int Count() const { return static_cast<int>(m_rows.size()); }
    const TRow& Row(int row) const { return m_rows.at(static_cast<std::size_t>(row)); }
    // The UIN kept in a row; "" for a row that is not there.
    QString ItemUIN(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void ThumbnailDecoded(int imageIndex);

    std::vector<TRow> m_rows;
    std::shared_ptr<TThumbnailList> m_thumbnails;
};

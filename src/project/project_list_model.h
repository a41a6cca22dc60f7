#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QString>

#include <vector>

// The rows of the project manager's large-icon view: per project its thumbnail
// (decoration), its title (display) and its UIN. Rows hold their own copies, so
// the model stays sound when the project list it was filled from is replaced.
class TProjectListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TProjectListModel)

public:
    enum Role {
        UinRole = Qt::UserRole + 1,  // the row's sub-item: the project's UIN
        ImageIndexRole,              // the project's position in the list it came from
    };

    struct TRow {
        int imageIndex = -1;
        QImage thumbnail;
        QString title;
        QString uin;
    };

    explicit TProjectListModel(QObject* parent = nullptr);
    ~TProjectListModel() override;

    // Replaces every row at once: the views see one reset.
    void SetRows(std::vector<TRow> rows);
    void Clear() { SetRows({}); }
    int Count() const { return static_cast<int>(m_rows.size()); }
    const TRow& Row(int row) const { return m_rows.at(static_cast<std::size_t>(row)); }
    // The UIN kept in a row; "" for a row that is not there.
    QString ItemUIN(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<TRow> m_rows;
};

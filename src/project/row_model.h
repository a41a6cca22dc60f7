#pragma once

#include "project/file_record.h"
#include "project/project_observer.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TProject;

// One column of a list: its caption and its width in pixels (0 for the view's
// default width, -1 for a column that fills the rest of the view).
struct TListColumn {
    const char* caption;
    int width;
};

inline constexpr TListColumn PictureColumns[] = {{"Path", 250},  {"Attempt", 20},  {"Result", 100},
                                                 {"Info", 70},   {"File Size", 0}, {"Referer", -1}};
inline constexpr TListColumn DocumentColumns[] = {{"URL", 350}, {"Attempt", 30}, {"Result", 180}, {"Referer", -1}};

// The rows of one of the main window's lists, over the lines of a project's
// Documents or Pictures list. A row holds only the FileID of the line it shows;
// its cells are read from the line when a view asks, so a big project keeps no
// second copy of its text. The model observes its project (SetSource): the
// project tells it of the records added to the list and changed in it
// (TProjectObserver), and the model finds a changed record's row by its FileID in
// a map of its own.
//
// A row is known by a reference (a record's ListItem) that is unique within the
// process: clearing the rows makes every earlier reference name no row, and a
// reference read from a project saved by another run names none either.
class TListRowModel final : public QAbstractTableModel, public TProjectObserver {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TListRowModel)

public:
    enum class TKind { Documents, Pictures };
    enum Role {
        // the state image of the row's record: 0 initial, 1 succeed, 2 failed,
        // 3 processing, 4 deferred; -1 for none
        ImageIndexRole = Qt::UserRole + 1,
        RowRefRole,
        // the cells after the caption, as the record's row carries them, the FileID last
        SubItemsRole,
        FileIDRole,
        // header data: the column's width as TListColumn gives it
        ColumnWidthRole,
    };

    // The columns of the pictures list or of the links list.
    explicit TListRowModel(TKind kind, QObject* parent = nullptr);
    // Columns with these captions and the views' default widths.
    explicit TListRowModel(QStringList headers, QObject* parent = nullptr);
    ~TListRowModel() override;

    // The project and the list whose lines the rows show: the model observes that
    // list of the project from now on (and no other), until the project goes.
    // The rows stay until the project reads the list anew (LoadDocumentsView,
    // LoadPicturesView). Without a project every row shows only its FileID.
    void SetSource(TProject* project, bool pictures);
    TProject* Project() const { return m_project; }

    // Adds a row at the end for the line of fileID (empty: tied later, when the
    // project stores a record whose ListItem is the reference) and returns its
    // reference.
    qint64 AddRow(std::string_view fileID = {});
    void ClearRows();
    // Room for this many rows.
    void Reserve(int rows);
    int Count() const { return static_cast<int>(m_rows.size()); }
    // The row a reference names in this model, -1 when none.
    int RowOf(qint64 ref) const;
    qint64 RowRef(int row) const;
    // The row that shows the line of fileID, -1 when none (the last one when
    // several do).
    int RowOfFileID(std::string_view fileID) const;
    // The FileID of the line a row shows ("" for none).
    std::string_view RowFileID(int row) const;
    // Ties a row to another line.
    void BindRow(int row, std::string_view fileID);
    // The line a row shows has changed: the views repaint the row.
    void RowChanged(int row);

    // The record of a row, read from its line; false when the row's line is
    // missing or does not read (the record may then hold part of it).
    bool RecordAt(int row, TFileRecord& record) const;
    // What a row shows: its state image, its caption and the cells after it.
    int ImageIndex(int row) const;
    QString Caption(int row) const;
    QStringList SubItems(int row) const;

    // The pictures of the state images (index 0 to 4), shown beside the caption.
    void SetStateIcons(QList<QIcon> icons);

    // Holds notifications: rows added and changed meanwhile reach the views in one
    // batch when the last hold is released.
    void BeginUpdate();
    void EndUpdate();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // What the project tells (TProjectObserver), for this model's list only.
    void ShowList(TProject* project, TRecordList list) override;
    void ListReset(TRecordList list, int count) override;
    qint64 RecordAdded(TRecordList list, std::string_view fileID) override;
    void RecordChanged(TRecordList list, std::string_view fileID, qint64 listItem) override;
    void HoldChanges(TRecordList list) override;
    void ReleaseChanges(TRecordList list) override;
    void ProjectGone(TProject* project) override;
    bool Shows(TRecordList list) const { return list == (m_pictures ? TRecordList::Pictures : TRecordList::Documents); }

    // Where a row's FileID lies in m_names.
    struct TRowKey {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };

    // The row's record from its line, read once for all the cells a view asks of
    // one row; null when the line is missing or does not read.
    const TFileRecord* Record(int row) const;
    QString Cell(int row, int column) const;
    // Whether the rows' addresses name more than one host: then the first column
    // shows each one's host before its path.
    bool ManyHosts() const;
    void NewSerial();
    void Detach();
    // The FileID map: open addressing over the rows, each slot a tag of the
    // FileID's hash above the row + 1 (0: empty). Rows are entered when a
    // FileID is first looked up, all that were added since at once.
    void IndexRows() const;
    void IndexRow(int row) const;
    void RebuildIndex(std::size_t rows) const;

    QStringList m_headers;
    std::vector<int> m_widths;
    QList<QIcon> m_icons;
    TProject* m_project = nullptr;
    bool m_pictures = false;
    std::vector<TRowKey> m_rows;
    std::string m_names;  // every row's FileID, one after the other
    mutable std::vector<std::uint32_t> m_index;  // FileID -> row
    mutable int m_indexed = 0;                   // rows entered in m_index
    mutable std::size_t m_indexUsed = 0;         // slots in use, stale ones too
    qint64 m_serial = 0;
    int m_holds = 0;
    int m_committed = 0;  // rows the views know of
    int m_dirtyFirst = -1;
    int m_dirtyLast = -1;

    mutable int m_cacheRow = -1;
    mutable int m_hostsScanned = 0;  // rows whose host has been compared
    mutable std::string m_firstHost;
    mutable bool m_manyHosts = false;
    mutable std::string m_cacheLine;
    mutable bool m_cacheRead = false;
    mutable TFileRecord m_cacheRecord;
};

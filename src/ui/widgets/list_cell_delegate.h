#pragma once

#include <QStyledItemDelegate>

// Paints the cells of a big list exactly as QStyledItemDelegate does, for less.
// The style lays a cell's text out up to six times (its size for each of three
// sub-rectangles, a layout to find whether it fits, the eliding and the drawing):
// here a one-line text is laid out once and drawn from that layout, or laid out
// once more when it has to be elided. The style still paints the background, the
// icon and the focus frame; a cell this does not cover in the same way (a check
// box, wrapped or multi-line text, an editor, the cell with the focus frame)
// is painted by the style alone.
class TListCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TListCellDelegate)

public:
    explicit TListCellDelegate(QObject* parent = nullptr);
    ~TListCellDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

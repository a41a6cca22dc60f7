#include "ui/widgets/list_cell_delegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>

namespace {

// Lays text out as one line of width; the line, invalid for an empty text.
QTextLine LayOutOneLine(QTextLayout& layout, const QTextOption& textOption, int width)
{
    layout.setTextOption(textOption);
    // the glyphs shaped for the layout are the ones drawn: kept, not shaped again
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    return line;
}

} // namespace

TListCellDelegate::TListCellDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
}

TListCellDelegate::~TListCellDelegate() = default;

void TListCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const bool plain = !opt.text.isEmpty() && opt.showDecorationSelected &&
                       !(opt.features & (QStyleOptionViewItem::WrapText | QStyleOptionViewItem::HasCheckIndicator)) &&
                       !(opt.state & (QStyle::State_HasFocus | QStyle::State_Editing)) &&
                       !opt.text.contains(QChar::LineSeparator) && !opt.text.contains(QChar(0x9C)) &&
                       !style->inherits("QStyleSheetStyle");
    if (!plain) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        return;
    }

    // Without its text the style lays the cell out as with it: the decoration
    // shown selected, the text has all the room beside the icon.
    QStyleOptionViewItem bare = opt;
    bare.text.clear();
    bare.features &= ~QStyleOptionViewItem::HasDisplay;
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &bare, widget).adjusted(margin, 0, -margin, 0);

    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(opt.direction);
    textOption.setAlignment(QStyle::visualAlignment(opt.direction, opt.displayAlignment));
    QTextLayout layout(opt.text, opt.font);
    const QTextLine line = LayOutOneLine(layout, textOption, room.width());
    const bool oneLine = line.textLength() == opt.text.size();
    const bool elided = line.naturalTextWidth() > room.width();
    if (!oneLine) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        return;
    }

    style->drawControl(QStyle::CE_ItemViewItem, &bare, painter, widget);

    // the text where the style puts it: at the left of its room, centred as the
    // whole text's layout is
    const QRect aligned = QStyle::alignedRect(Qt::LayoutDirectionAuto, opt.displayAlignment,
                                              layout.boundingRect().size().toSize(), room);
    const QPointF at(room.x(), aligned.top());
    QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
        group = QPalette::Inactive;
    painter->save();
    painter->setClipRect(opt.rect, Qt::IntersectClip);
    painter->setPen(opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    if (!elided) {
        layout.draw(painter, at);
    } else {
        QTextLayout shown(QFontMetrics(opt.font).elidedText(opt.text, opt.textElideMode, room.width()), opt.font);
        LayOutOneLine(shown, textOption, room.width());
        shown.draw(painter, at);
    }
    painter->restore();
}

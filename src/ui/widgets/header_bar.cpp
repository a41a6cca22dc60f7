/*
 * Draws a fixed-height caption band: a horizontal gradient between the two class colours, a light
 * line along the top and a dark one along the bottom, and the caption elided to fit between the
 * indents. SetCaption triggers a relayout and repaint only when the text actually changes. The
 * size hints report the caption's width plus both indents, always at the fixed height.
 */
#include "ui/widgets/header_bar.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>

// the dark blue of the wizard's side panel, lightening to the right
const QColor THeaderBar::BandStart(5, 12, 86);
const QColor THeaderBar::BandEnd(58, 92, 168);

THeaderBar::THeaderBar(const QString& caption, QWidget* parent) : QWidget(parent), m_caption(caption)
{
    setFixedHeight(DefaultHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The gradient fill covers the whole rectangle before anything else is drawn, so Qt need not
    // clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

THeaderBar::~THeaderBar() = default;

void THeaderBar::SetCaption(const QString& caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    // sizeHint depends on the caption's width, so the layout must be told to ask for it again.
    updateGeometry();
    update();
}

QSize THeaderBar::sizeHint() const
{
    // For example, a caption 100 pixels wide gives a hint of 116 by 30.
    return {QFontMetrics(font()).horizontalAdvance(m_caption) + 2 * Indent, DefaultHeight};
}

QSize THeaderBar::minimumSizeHint() const
{
    return {2 * Indent, DefaultHeight};
}

void THeaderBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient band(0, 0, width(), 0);
    band.setColorAt(0, BandStart);
    band.setColorAt(1, BandEnd);
    painter.fillRect(rect(), band);
    // a lighter line along the top and a darker one along the bottom, as a raised band
    painter.setPen(BandEnd.lighter(140));
    painter.drawLine(0, 0, width() - 1, 0);
    painter.setPen(BandStart.darker(160));
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Base));
    // Inset 1 pixel vertically so the text never covers the two edge lines.
    const QRect text = rect().adjusted(Indent, 1, -Indent, -1);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(font()).elidedText(m_caption, Qt::ElideRight, text.width()));
}

#include "ui/widgets/ui_fonts.h"

#include <QFontMetrics>

QFont InterfaceFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QFont InterfaceFontForCell(int cellHeight, bool bold)
{
    QFont best = InterfaceFont(std::max(cellHeight / 2, 1), bold);
    for (int size = std::max(cellHeight / 2, 1); size <= cellHeight; ++size) {
        const QFont font = InterfaceFont(size, bold);
        if (QFontMetrics(font).height() > cellHeight)
            break;
        best = font;
    }
    return best;
}

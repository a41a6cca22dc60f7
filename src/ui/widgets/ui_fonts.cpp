#include "ui/widgets/ui_fonts.h"

#include <QFontMetrics>
#include <QStringList>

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

QFont MonospaceFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setFamilies(QStringList{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono")});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

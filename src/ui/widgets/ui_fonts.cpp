/*
 * Builds the windows' QFont faces with pixel sizes and fallback families. For a given cell height
 * it finds the largest face whose metrics fit.
 */
#include "ui/widgets/ui_fonts.h"

#include <QFontMetrics>
#include <QStringList>

#include <algorithm>

namespace {

template <class MakeFont>
QFont LargestForCell(int cellHeight, bool bold, MakeFont make)
{
    // Sizes climb from half the cell, and the first size that is too tall stops the search. A face
    // is therefore never below half the cell, even when that size is already too tall. A cell of 0
    // or less gives size 1.
    QFont best = make(std::max(cellHeight / 2, 1), bold);
    for (int size = std::max(cellHeight / 2, 1); size <= cellHeight; ++size) {
        const QFont font = make(size, bold);
        if (QFontMetrics(font).height() > cellHeight)
            break;
        best = font;
    }
    return best;
}

} // namespace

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
    return LargestForCell(cellHeight, bold, InterfaceFont);
}

QFont FriendlyFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("Comic Neue"));
    // Families are tried in order, so DejaVu Sans is used only when neither Comic face is
    // installed.
    font.setFamilies(QStringList{QStringLiteral("Comic Neue"), QStringLiteral("Comic Sans MS"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QFont FriendlyFontForCell(int cellHeight, bool bold)
{
    return LargestForCell(cellHeight, bold, FriendlyFont);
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

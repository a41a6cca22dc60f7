/*
 * Paints one table view, set up like the main window's list, once with QStyledItemDelegate and
 * once with TListCellDelegate, and requires the two grabs to match pixel for pixel. The fixture
 * takes a Qt style name as its parameter, so each comparison runs under both Fusion and Windows.
 * The model mixes icons, fitting and elided texts, empty cells, other scripts, a two-line text, a
 * disabled cell and a right-aligned cell. Between comparisons the test changes the selection,
 * focus, column widths, scroll position and window activation, so each comparison sees another
 * state of the same view.
 */
#include "ui/widgets/list_cell_delegate.h"
#include "ui/widgets/ui_fonts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>

#include <memory>

namespace {

// Draws a black diagonal over the single colour, so the icon is not uniform and a shifted or
// flipped icon would change pixels.
QIcon Square(QColor colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.drawLine(0, 0, 15, 15);
    return QIcon(pixmap);
}

// A list set up as the main window's, over texts that fit, texts to elide, empty
// cells, text in other scripts, text of two lines, disabled and aligned cells.
class ListCellDelegate : public ::testing::TestWithParam<const char*> {
protected:
    // QStyleFactory::create returns null for an unknown name, and the test asserts on that first.
    // The view only points at its style, so m_style owns it. m_style is declared before m_view, so
    // it is destroyed after the view.
    ListCellDelegate() : m_style(QStyleFactory::create(QString::fromLatin1(GetParam())))
    {
        const QStringList texts = {
            QStringLiteral("/gallery/photos/images/img123.jpg"),
            QStringLiteral("1"),
            QStringLiteral("Dimensions are out of bounds ( 200x150  320x200 )"),
            QStringLiteral("1024 x 768"),
            QStringLiteral("117"),
            QStringLiteral("http://www.summer42.com/travel/page6.html"),
            QString(),
            QStringLiteral("0"),
            QStringLiteral("OK"),
            QString(),
            QStringLiteral("5"),
            QStringLiteral("http://www.night7.com/beach/index.html?a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9"),
            QStringLiteral("/\u05D2\u05DC\u05E8\u05D9\u05D4/\u05EA\u05DE\u05D5\u05E0\u05D4.jpg"),
            QStringLiteral("2"),
            QStringLiteral("HTTP Error: 404"),
            QStringLiteral("\u0635\u0648\u0631\u0629 x \u0635\u0648\u0631\u0629"),
            QStringLiteral("two\nlines"),
            QStringLiteral("http://\u4F8B\u5B50.\u6D4B\u8BD5/\u56FE\u7247/\u76F8\u518C.html"),
        };
        // With 18 texts and 6 columns, the index (row * 6 + c) % 18 gives column c the texts c, c
        // + 6 and c + 12 in turn. For example, row 3, column 0 gives 18 % 18 = 0, the first path
        // again.
        const int columns = 6;
        m_model.setColumnCount(columns);
        m_model.setHorizontalHeaderLabels(
            {QStringLiteral("Path"), QStringLiteral("Attempt"), QStringLiteral("Result"), QStringLiteral("Info"),
             QStringLiteral("File Size"), QStringLiteral("Referer")});
        // The icons repeat every four rows, and the third is a null QIcon. Rows 2, 6 and 10
        // therefore keep column 0 without an icon, because the setIcon call below is skipped.
        const QList<QIcon> icons = {Square(Qt::green), Square(Qt::red), QIcon(), Square(Qt::blue)};
        for (int row = 0; row < 12; ++row) {
            QList<QStandardItem*> items;
            for (int c = 0; c < columns; ++c) {
                auto* item = new QStandardItem(texts.at((row * columns + c) % texts.size()));
                item->setEditable(false);
                if (c == 0 && !icons.at(row % icons.size()).isNull())
                    item->setIcon(icons.at(row % icons.size()));
                items << item;
            }
            // Only one cell is disabled (row 7, column 2) and only one is right-aligned (row 8,
            // column 4), so each of these states is drawn in a single place.
            if (row == 7)
                items.at(2)->setEnabled(false);
            if (row == 8)
                items.at(4)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_model.appendRow(items);
        }
        m_view.setStyle(m_style.get());
        m_view.setModel(&m_model);
        m_view.setFont(InterfaceFont(kInterfaceFontPx));
        m_view.setSelectionBehavior(QAbstractItemView::SelectRows);
        m_view.setSelectionMode(QAbstractItemView::SingleSelection);
        m_view.setWordWrap(false);
        m_view.setIconSize(QSize(16, 16));
        m_view.verticalHeader()->hide();
        m_view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        // The row is the font height plus 4 but never under 18 px, so the 16 px icons always fit
        // inside a row.
        m_view.verticalHeader()->setDefaultSectionSize(std::max(18, m_view.fontMetrics().height() + 4));
        // Only five widths are set; the sixth column, Referer, takes the rest of the view through
        // setStretchLastSection.
        const int widths[] = {150, 20, 100, 70, 40};
        for (int c = 0; c < 5; ++c)
            m_view.setColumnWidth(c, widths[c]);
        m_view.horizontalHeader()->setStretchLastSection(true);
        m_view.resize(620, 280);
        m_view.show();
    }

    // Converting to RGB32 puts both grabs in one format, so the comparison sees colour only and no
    // alpha or format difference.
    QImage Painted(QAbstractItemDelegate* delegate)
    {
        m_view.setItemDelegate(delegate);
        return m_view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Both delegates are locals and the view does not own its delegate, so the delegate is reset
    // to null before they go. ASSERT_EQ on the sizes stops the test before the loop could read
    // outside the smaller image.
    void ExpectSameAsStyle()
    {
        QStyledItemDelegate styled;
        TListCellDelegate ours;
        const QImage expected = Painted(&styled);
        const QImage actual = Painted(&ours);
        m_view.setItemDelegate(nullptr);
        ASSERT_EQ(expected.size(), actual.size());
        // Every differing pixel is counted, but `differing++ == 0` is true only once, so `first`
        // keeps the first mismatch in row order for the failure message.
        int differing = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                if (expected.pixel(x, y) != actual.pixel(x, y) && differing++ == 0)
                    first = QPoint(x, y);
        EXPECT_EQ(differing, 0) << "first at " << first.x() << "," << first.y();
    }

    std::unique_ptr<QStyle> m_style;
    QStandardItemModel m_model;
    QTableView m_view;
};

TEST_P(ListCellDelegate, PaintsEveryCellAsTheStyle)
{
    ASSERT_TRUE(m_style);
    // nothing selected
    ExpectSameAsStyle();
    // a selected row, with the current cell framed while the list has the focus
    m_view.selectionModel()->setCurrentIndex(m_model.index(2, 2),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Activation and focus arrive as events. processEvents delivers them before the grab, so the
    // current cell is drawn with its focus frame.
    m_view.activateWindow();
    m_view.setFocus();
    QApplication::processEvents();
    ExpectSameAsStyle();
    // narrower columns elide more; a wider one elides nothing
    m_view.setColumnWidth(0, 60);
    m_view.setColumnWidth(2, 300);
    m_view.horizontalScrollBar()->setValue(30);
    ExpectSameAsStyle();
    // a column narrower than its margins
    m_view.setColumnWidth(1, 4);
    ExpectSameAsStyle();
    // the list without the focus: the selection in its inactive colours
    m_view.clearFocus();
    // The list loses activation only when another window takes it. That makes the palette switch
    // to its Inactive group, which draws the selection in its inactive colours.
    QWidget other;
    other.show();
    other.activateWindow();
    QApplication::processEvents();
    ExpectSameAsStyle();
}

// The two style names give each test case two runs; gtest names them with the suffixes 0 and 1
// under the prefix Styles.
INSTANTIATE_TEST_SUITE_P(Styles, ListCellDelegate, ::testing::Values("Fusion", "Windows"));

} // namespace

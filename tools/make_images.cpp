// Draws the interface pictures of the installation into a folder:
//   infopanel.png  the viewer's information panel (translucent)
//   frame.png      the frame template laid over pictures (transparent middle)
//   nopic.png      the thumbnail shown when a picture cannot be shown
//   viewer_bg.gif  the tiled background of the viewer and the thumbnail view
//   placeholder_thumbnail.jpg  a new project's thumbnail, 160 x 120
//   toolbar_main.png, toolbar_projman.png, toolbar_repository.png
//                  toolbar strips of 24 x 24 cells with alpha
//   viewer_toolbar.png  the viewer's six 16 x 16 icons
//   wizard.png     the picture on the new-project wizard's dark-blue side panel
//   list_states.png  the main window's list icons, 16 x 16: a record initial,
//                  succeeded, failed, processing, deferred (also the tab icons)
//   slot_icons.png the slot panel's 8 x 8 icons: idle, picture, (done, failed,
//                  deferred,) document
//   fotoloom.png   the program's icon, 256 x 256
// Run by scripts/make-images.sh; the results are kept in images/.
#include <QColor>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <vector>

namespace {

// Reports a failed write on standard error and returns false, so main can go on with the other
// files; a quality of -1 leaves the format's default.
bool Save(const QImage& image, const QString& path, const char* format, int quality = -1)
{
    if (!image.save(path, format, quality)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// A landscape glyph: hills and a sun, as drawn on empty picture frames.
void DrawLandscape(QPainter& p, const QRectF& box, const QColor& ink)
{
    // The glyph scales with box: the sun's radius is 8 percent of the width, the peaks lie at 45
    // and 55 percent of the height with the valley between them at 70 percent, and the caller sets
    // antialiasing and any clip.
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    const qreal w = box.width();
    const qreal h = box.height();
    p.drawEllipse(QPointF(box.left() + w * 0.70, box.top() + h * 0.30), w * 0.08, w * 0.08);
    QPainterPath hills;
    hills.moveTo(box.left(), box.bottom());
    hills.lineTo(box.left() + w * 0.30, box.top() + h * 0.45);
    hills.lineTo(box.left() + w * 0.50, box.top() + h * 0.70);
    hills.lineTo(box.left() + w * 0.68, box.top() + h * 0.55);
    hills.lineTo(box.right(), box.bottom());
    hills.closeSubpath();
    p.drawPath(hills);
}

QImage Placeholder()
{
    // RGB32 carries no alpha, which suits a picture saved as JPEG; 160 x 120 is the thumbnail
    // size.
    QImage image(160, 120, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 120);
    sky.setColorAt(0, QColor(58, 74, 102));
    sky.setColorAt(1, QColor(24, 30, 44));
    p.fillRect(image.rect(), sky);
    // The empty frame and its landscape share one colour; the landscape box sits 6 pixels inside
    // the frame at the left and 8 pixels inside at the top.
    p.setPen(QPen(QColor(120, 140, 170), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(40, 26, 80, 64), 6, 6);
    DrawLandscape(p, QRectF(46, 34, 68, 52), QColor(120, 140, 170));
    return image;
}

QImage NoPicture()
{
    // Drawn with alpha but filled opaque first; main converts it to RGB32 before saving, which
    // changes nothing visible because every pixel is already opaque.
    QImage image(160, 120, QImage::Format_ARGB32);
    image.fill(QColor(40, 40, 40));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(110, 110, 110), 3));
    p.setBrush(Qt::NoBrush);
    const QRectF frame(45, 30, 70, 56);
    p.drawRoundedRect(frame, 5, 5);
    // The landscape sits 6 pixels inside the frame on every side, and the red stroke drawn after
    // it crosses both frame and glyph.
    DrawLandscape(p, frame.adjusted(6, 6, -6, -6), QColor(90, 90, 90));
    p.setPen(QPen(QColor(170, 60, 60), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(40, 95), QPointF(120, 22));
    return image;
}

QImage InfoPanel()
{
    // the viewer writes its lines from (30, 40) and stacks its meter bars up to
    // column 348 and row 184
    QImage image(370, 200, QImage::Format_ARGB32);
    // Starting transparent leaves the rounded corners see-through, while the body itself is about
    // 80 percent opaque.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 200);
    fill.setColorAt(0, QColor(30, 36, 48, 200));
    fill.setColorAt(1, QColor(10, 12, 18, 210));
    p.setBrush(fill);
    p.setPen(QPen(QColor(255, 255, 255, 90), 2));
    // The rectangle is inset by 1 so that the 2-pixel outline, centred on its path, stays inside
    // the 370 x 200 image.
    p.drawRoundedRect(QRectF(1, 1, 368, 198), 14, 14);
    p.setPen(QPen(QColor(255, 255, 255, 50), 1));
    // A rule under the first line of text and a divider to the left of the meter column.
    p.drawLine(QPointF(20, 30), QPointF(318, 30));
    p.drawLine(QPointF(326, 14), QPointF(326, 188));
    return image;
}

QImage Frame()
{
    // corners in the quadrants, edges in the middle rows and columns; the border
    // is opaque from the outer edge and ends at a fully transparent middle, so a
    // frame laid around a picture neither hides it nor lets it show outside
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const struct {
        int inset;
        QColor colour;
    } rings[] = {{0, QColor(58, 52, 44)},    {1, QColor(235, 228, 210)}, {2, QColor(242, 237, 222)},
                 {3, QColor(242, 237, 222)}, {4, QColor(225, 217, 196)}, {5, QColor(96, 88, 74)}};
    // Each ring fills a rectangle one pixel further in, over the previous fill, so ring n ends up
    // as a 1-pixel band at inset n; the result is a 6-pixel border in six shades.
    for (const auto& ring : rings) {
        const QRect r = image.rect().adjusted(ring.inset, ring.inset, -ring.inset, -ring.inset);
        // Source mode writes the colour and alpha as given instead of blending them, which the
        // last fill below depends on.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(r, ring.colour);
    }
    // Still in Source mode, this writes transparent pixels into the 28 x 28 middle; with ordinary
    // blending, a transparent fill would change nothing and leave the last ring's colour there.
    p.fillRect(image.rect().adjusted(6, 6, -6, -6), Qt::transparent);
    return image;
}

// GIF writer: a 256-colour palette and an LZW stream that clears its table
// before every code would widen, so all codes stay 9 bits wide.
class TBitWriter {
public:
    // Codes are packed least significant bit first, as GIF's LZW stream requires: the new code
    // goes above the bits already held, and whole bytes leave from the bottom. m_count is below 8
    // on entry, so a 9-bit code never needs more than 17 bits of m_acc.
    void Put(unsigned code, int bits)
    {
        m_acc |= code << m_count;
        m_count += bits;
        while (m_count >= 8) {
            m_bytes.push_back(static_cast<unsigned char>(m_acc & 0xFF));
            m_acc >>= 8;
            m_count -= 8;
        }
    }
    // Call once, after the last Put: it pads any final partial byte with zero bits.
    std::vector<unsigned char> Finish()
    {
        if (m_count > 0)
            m_bytes.push_back(static_cast<unsigned char>(m_acc & 0xFF));
        return m_bytes;
    }

private:
    // m_acc holds the bits not yet written, and m_count says how many of them are valid.
    unsigned m_acc = 0;
    int m_count = 0;
    std::vector<unsigned char> m_bytes;
};

bool SaveGif(const QImage& source, const QString& path)
{
    // Threshold dithering maps each pixel to the nearest colour in the table Qt builds, without
    // adding noise, and leaves at most 256 colours, which is all a GIF can hold.
    const QImage image = source.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    QByteArray out("GIF89a");
    auto le16 = [&](int v) {
        out.append(static_cast<char>(v & 0xFF));
        out.append(static_cast<char>((v >> 8) & 0xFF));
    };
    // Logical screen size, little-endian like every number in a GIF.
    le16(image.width());
    le16(image.height());
    out.append(static_cast<char>(0xF7));  // global table of 256 colours, 8 bits
    // Background colour index 0 and no aspect ratio.
    out.append('\0');
    out.append('\0');
    // Padding the table with zero entries up to 256 keeps its size equal to the 256 colours
    // promised in the screen descriptor.
    QVector<QRgb> table = image.colorTable();
    table.resize(256);
    for (QRgb c : table) {
        out.append(static_cast<char>(qRed(c)));
        out.append(static_cast<char>(qGreen(c)));
        out.append(static_cast<char>(qBlue(c)));
    }
    // Image descriptor: placed at 0,0, full size, and a zero flag byte, meaning no local table and
    // no interlace.
    out.append(',');
    le16(0);
    le16(0);
    le16(image.width());
    le16(image.height());
    out.append('\0');
    // With a minimum code size of 8, codes 0 to 255 are pixel indexes, 256 clears and 257 ends,
    // and codes start at 9 bits.
    out.append(static_cast<char>(8));  // minimum code size
    TBitWriter bits;
    const unsigned clear = 256;
    const unsigned stop = 257;
    // Every pixel goes out as a literal code, so the encoder never looks strings up; a decoder
    // still adds one table entry for each code after the first since a clear.
    bits.Put(clear, 9);
    int sinceClear = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            bits.Put(image.pixelIndex(x, y), 9);
            // After a clear the first code adds no entry, so 254 codes fill entries 258 to 510;
            // the clear then comes before the table reaches 512, where a decoder would switch to
            // 10-bit codes.
            if (++sinceClear == 254) {
                bits.Put(clear, 9);
                sinceClear = 0;
            }
        }
    bits.Put(stop, 9);
    const std::vector<unsigned char> data = bits.Finish();
    // The stream is cut into sub-blocks of at most 255 bytes, each led by its length; for example,
    // 600 bytes become blocks of 255, 255 and 90.
    for (std::size_t i = 0; i < data.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - i);
        out.append(static_cast<char>(n));
        out.append(reinterpret_cast<const char*>(data.data() + i), static_cast<qsizetype>(n));
    }
    // A zero-length block ends the image data, and ';' ends the file.
    out.append('\0');
    out.append(';');
    QFile file(path);
    // A short write counts as a failure, like a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QImage ViewerBackground()
{
    QImage image(64, 64, QImage::Format_RGB32);
    // Adding 64 keeps x - y non-negative for x and y in 0 to 63, so the division and remainder
    // never see a negative number; x = 0, y = 63 gives (15 + 0) % 2 = 1. The grey then runs from
    // 22 to 32: 22, plus 6 on odd bands, plus a ripple of 0 to 4, with blue 3 higher.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // a fine diagonal weave in dark greys
            const int band = ((x + y) / 4 + (x - y + 64) / 8) % 2;
            const int v = 22 + band * 6 + ((x * 7 + y * 13) % 5);
            image.setPixel(x, y, qRgb(v, v, v + 3));
        }
    return image;
}


// Toolbar icons, drawn on a 24-unit grid and scaled to the cell.
enum class TIcon { Open, New, Repository, Save, Start, Stop, Delete, Back, Forward, Halt, Refresh, Home,
                   Close, Minimise, Previous, Next, Info, SlideShow };

const QColor kInk(40, 44, 52);

// Every icon outline shares this ink; the round caps and joins keep stroke ends rounded at both
// cell sizes.
QPen Outline(qreal width = 1.2)
{
    return QPen(kInk, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QPainterPath Arrow(bool right)
{
    // a thick arrow pointing left or right
    QPainterPath path;
    // Drawn pointing left inside the 24-unit box, with the tip at (3, 12), the head reaching back
    // to x = 11 and the shaft running from y = 9 to y = 15.
    const QPolygonF left({QPointF(3, 12), QPointF(11, 4.5), QPointF(11, 9), QPointF(20.5, 9), QPointF(20.5, 15),
                          QPointF(11, 15), QPointF(11, 19.5)});
    path.addPolygon(left);
    path.closeSubpath();
    if (right)
        path = QTransform(-1, 0, 0, 1, 24, 0).map(path);
    return path;
}

// Every icon is drawn in 24-unit coordinates; Strip has already translated and scaled the painter
// to the cell and restores it afterwards, so pens and brushes set here do not carry over to the
// next icon.
void DrawIcon(QPainter& p, TIcon icon)
{
    p.setRenderHint(QPainter::Antialiasing);
    switch (icon) {
    case TIcon::Open: {
        p.setPen(Outline());
        p.setBrush(QColor(214, 160, 40));
        // A lambda builds the folder's back with its tab; the lighter front flap drawn next covers
        // its lower part.
        p.drawPath([] {
            QPainterPath back;
            back.moveTo(2.5, 19.5);
            back.lineTo(2.5, 5.5);
            back.lineTo(8.5, 5.5);
            back.lineTo(10.5, 7.5);
            back.lineTo(18.5, 7.5);
            back.lineTo(18.5, 19.5);
            back.closeSubpath();
            return back;
        }());
        p.setBrush(QColor(250, 206, 90));
        p.drawPolygon(QPolygonF({QPointF(2.5, 19.5), QPointF(6.5, 11.5), QPointF(22.5, 11.5), QPointF(18.5, 19.5)}));
        break;
    }
    case TIcon::New: {
        p.setPen(Outline());
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({QPointF(4.5, 2.5), QPointF(14.5, 2.5), QPointF(19.5, 7.5), QPointF(19.5, 21.5),
                                 QPointF(4.5, 21.5)}));
        p.setBrush(QColor(210, 214, 222));
        p.drawPolygon(QPolygonF({QPointF(14.5, 2.5), QPointF(14.5, 7.5), QPointF(19.5, 7.5)}));
        // A green plus on the lower half of the page.
        p.setPen(QPen(QColor(40, 150, 60), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 15), QPointF(12, 20.5));
        p.drawLine(QPointF(9.25, 17.75), QPointF(14.75, 17.75));
        break;
    }
    case TIcon::Repository: {
        QRadialGradient sea(QPointF(9, 8), 12);
        sea.setColorAt(0, QColor(120, 190, 250));
        sea.setColorAt(1, QColor(30, 100, 190));
        p.setPen(Outline());
        p.setBrush(sea);
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.setPen(QPen(QColor(235, 245, 255, 220), 1.1));
        p.setBrush(Qt::NoBrush);
        // A narrow ellipse and three lines lay a meridian and parallels over the globe.
        p.drawEllipse(QPointF(12, 12), 4.2, 9.5);
        p.drawLine(QPointF(2.5, 12), QPointF(21.5, 12));
        p.drawLine(QPointF(4.2, 7), QPointF(19.8, 7));
        p.drawLine(QPointF(4.2, 17), QPointF(19.8, 17));
        break;
    }
    case TIcon::Save: {
        p.setPen(Outline());
        p.setBrush(QColor(60, 110, 190));
        p.drawPolygon(QPolygonF({QPointF(3.5, 3.5), QPointF(18.5, 3.5), QPointF(20.5, 5.5), QPointF(20.5, 20.5),
                                 QPointF(3.5, 20.5)}));
        p.setBrush(QColor(235, 238, 244));
        p.drawRect(QRectF(6.5, 3.5, 10, 6));
        p.setBrush(QColor(250, 250, 250));
        p.drawRect(QRectF(6.5, 13.5, 11, 7));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 110, 190));
        // A blue slot without outline, drawn over the label at the top.
        p.drawRect(QRectF(13, 4.5, 2.5, 4));
        break;
    }
    case TIcon::Start:
    case TIcon::Next: {
        // Start and Next share the triangle; Next gets a thinner outline and a blue fill for the
        // viewer strip.
        p.setPen(Outline(icon == TIcon::Next ? 1.0 : 1.2));
        p.setBrush(icon == TIcon::Next ? QColor(70, 130, 210) : QColor(60, 170, 70));
        p.drawPolygon(QPolygonF({QPointF(6.5, 3.5), QPointF(20, 12), QPointF(6.5, 20.5)}));
        break;
    }
    case TIcon::Previous: {
        p.setPen(Outline(1.0));
        p.setBrush(QColor(70, 130, 210));
        p.drawPolygon(QPolygonF({QPointF(17.5, 3.5), QPointF(4, 12), QPointF(17.5, 20.5)}));
        break;
    }
    case TIcon::Stop: {
        p.setPen(Outline());
        p.setBrush(QColor(210, 50, 45));
        p.drawRoundedRect(QRectF(4.5, 4.5, 15, 15), 2, 2);
        break;
    }
    case TIcon::Delete:
    case TIcon::Halt:
    case TIcon::Close: {
        // Halt is a white cross on a red disc. Delete and Close are a red cross over a wider dark
        // cross, with ends further out, at 5 and 19.
        const bool round = icon == TIcon::Halt;
        if (round) {
            p.setPen(Outline());
            p.setBrush(QColor(210, 50, 45));
            p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        }
        const qreal a = round ? 7.5 : 5;
        const qreal b = round ? 16.5 : 19;
        if (!round) {
            // a dark rim under the cross keeps it readable on light and dark bars
            p.setPen(QPen(kInk, icon == TIcon::Close ? 6 : 6.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(a, a), QPointF(b, b));
            p.drawLine(QPointF(b, a), QPointF(a, b));
        }
        p.setPen(QPen(round ? QColor(Qt::white) : QColor(220, 60, 50), round ? 2.6 : 3.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(a, a), QPointF(b, b));
        p.drawLine(QPointF(b, a), QPointF(a, b));
        break;
    }
    case TIcon::Back:
    case TIcon::Forward: {
        QLinearGradient fill(0, 4, 0, 20);
        fill.setColorAt(0, QColor(110, 200, 110));
        fill.setColorAt(1, QColor(40, 140, 60));
        p.setPen(Outline());
        p.setBrush(fill);
        p.drawPath(Arrow(icon == TIcon::Forward));
        break;
    }
    case TIcon::Refresh: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kInk, 5.2, Qt::SolidLine, Qt::FlatCap));
        // Angles are in sixteenths of a degree: the arc starts at 100 degrees and runs for 280,
        // which leaves an 80-degree gap at the top where the arrowhead sits. The wide dark arc
        // under the narrow green one gives it an outline.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 100 * 16, 280 * 16);
        p.setPen(QPen(QColor(50, 150, 70), 3, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 100 * 16, 280 * 16);
        p.setPen(Outline());
        p.setBrush(QColor(50, 150, 70));
        p.drawPolygon(QPolygonF({QPointF(10, 1.5), QPointF(16.5, 4.5), QPointF(10, 8.5)}));
        break;
    }
    case TIcon::Home: {
        p.setPen(Outline());
        p.setBrush(QColor(245, 240, 225));
        p.drawRect(QRectF(5.5, 11.5, 13, 9));
        p.setBrush(QColor(200, 70, 50));
        p.drawPolygon(QPolygonF({QPointF(2.5, 12.5), QPointF(12, 3.5), QPointF(21.5, 12.5)}));
        p.setBrush(QColor(140, 90, 50));
        p.drawRect(QRectF(10.5, 14.5, 4, 6));
        break;
    }
    case TIcon::Minimise: {
        p.setPen(Outline(1.2));
        p.setBrush(QColor(70, 130, 210));
        p.drawRect(QRectF(4, 14.5, 16, 6));
        break;
    }
    case TIcon::Info: {
        p.setPen(Outline(1.0));
        p.setBrush(QColor(60, 120, 200));
        p.drawEllipse(QPointF(12, 12), 10, 10);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(12, 6.8), 2, 2);
        p.drawRoundedRect(QRectF(10.2, 10, 3.6, 9), 1, 1);
        break;
    }
    case TIcon::SlideShow: {
        // a picture on a screen with a play mark
        p.setPen(Outline(1.0));
        p.setBrush(QColor(250, 250, 250));
        p.drawRect(QRectF(2, 3, 20, 15));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(120, 180, 240));
        p.drawRect(QRectF(3.5, 4.5, 17, 12));
        p.setBrush(QColor(70, 150, 70));
        p.drawPolygon(QPolygonF({QPointF(3.5, 16.5), QPointF(9, 10), QPointF(13, 14), QPointF(16, 11.5), QPointF(20.5, 16.5)}));
        p.setPen(Outline(1.0));
        p.setBrush(QColor(230, 80, 40));
        p.drawPolygon(QPolygonF({QPointF(9.5, 14), QPointF(18, 18.5), QPointF(9.5, 23)}));
        break;
    }
    }
}

QImage Strip(std::initializer_list<TIcon> icons, int cell)
{
    // One cell per icon in a single row; six icons at 24 give a 144 x 24 image.
    QImage image(cell * static_cast<int>(icons.size()), cell, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    int i = 0;
    for (TIcon icon : icons) {
        // save and restore keep each cell's translate and scale from piling up onto the next cell.
        p.save();
        p.translate(i * cell, 0);
        // Scaling by cell / 24 fits the 24-unit drawings to the cell; at 16 the factor is 2/3.
        p.scale(cell / 24.0, cell / 24.0);
        DrawIcon(p, icon);
        p.restore();
        ++i;
    }
    return image;
}

// A small framed photograph of hills under the sky, centred on the origin.
void DrawPhoto(QPainter& p, qreal width, qreal height, const QColor& sky, const QColor& land)
{
    // Centred on the origin so callers can translate and rotate before drawing. The shadow is the
    // same rectangle moved 3 right and 4 down, and it lies under a light border 6 pixels wide.
    const QRectF outer(-width / 2, -height / 2, width, height);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawRoundedRect(outer.translated(3, 4), 3, 3);
    p.setBrush(QColor(246, 244, 236));
    p.drawRoundedRect(outer, 3, 3);
    const QRectF inner = outer.adjusted(6, 6, -6, -6);
    QLinearGradient air(inner.topLeft(), inner.bottomLeft());
    air.setColorAt(0, sky.lighter(140));
    air.setColorAt(1, sky);
    p.setBrush(air);
    p.drawRect(inner);
    p.save();
    // The clip keeps the landscape, which starts 20 percent of the way down the inner rectangle,
    // from spilling over the border; save and restore drop the clip afterwards.
    p.setClipRect(inner);
    DrawLandscape(p, inner.adjusted(0, inner.height() * 0.2, 0, 0), land);
    p.restore();
}

QImage WizardSide()
{
    // the side panel is dark blue (5, 12, 86); the picture fades into it at its edges
    const QColor panel(5, 12, 86);
    QImage image(164, 376, QImage::Format_RGB32);
    image.fill(panel);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The glow fades to the panel colour at radius 150, so the edges of the image match the panel
    // around them.
    QRadialGradient glow(QPointF(82, 170), 150);
    glow.setColorAt(0, QColor(40, 70, 170));
    glow.setColorAt(0.6, QColor(16, 30, 118));
    glow.setColorAt(1, panel);
    p.fillRect(image.rect(), glow);

    // a few faint stars
    p.setPen(Qt::NoPen);
    const QPointF stars[] = {{18, 30}, {140, 22}, {120, 64}, {30, 300}, {146, 330}, {70, 350}, {12, 190}, {152, 200}};
    for (const QPointF& star : stars) {
        p.setBrush(QColor(200, 215, 255, 150));
        p.drawEllipse(star, 1.4, 1.4);
    }

    // a loom's shuttle thread weaving through the photographs: under the first and
    // the last, over the middle one
    QPainterPath thread;
    // The thread is drawn before the photographs, so they cover it wherever they lie; it is drawn
    // again further down, clipped to a band over the middle photograph.
    thread.moveTo(10, 60);
    thread.cubicTo(170, 120, -10, 230, 154, 318);
    const QPen threadPen(QColor(255, 205, 90, 210), 2.2, Qt::SolidLine, Qt::RoundCap);
    p.setBrush(Qt::NoBrush);
    p.setPen(threadPen);
    p.drawPath(thread);

    // three photographs fanned out
    struct TPhoto {
        QPointF at;
        qreal angle;
        QColor sky;
        QColor land;
    } const photos[] = {
        {{78, 110}, -11, QColor(120, 170, 220), QColor(60, 120, 70)},
        {{88, 182}, 7, QColor(230, 150, 90), QColor(110, 70, 60)},
        {{80, 254}, -4, QColor(90, 140, 200), QColor(40, 90, 120)},
    };
    for (const TPhoto& photo : photos) {
        p.save();
        p.translate(photo.at);
        p.rotate(photo.angle);
        // Each photograph is placed by translating to its centre and rotating, since DrawPhoto
        // draws around the origin.
        DrawPhoto(p, 112, 84, photo.sky, photo.land);
        p.restore();
    }

    p.save();
    // The band from row 150 to row 212 lies across the middle photograph, whose centre is at row
    // 182, so the thread shows over a picture only there.
    p.setClipRect(QRectF(0, 150, 164, 62));
    p.setBrush(Qt::NoBrush);
    p.setPen(threadPen);
    p.drawPath(thread);
    p.restore();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 220, 120));
    // A dot marks the end of the thread, at the last point of the curve.
    p.drawEllipse(QPointF(154, 318), 3.5, 3.5);
    return image;
}


// A state disc of the lists, on a 16-unit cell.
enum class TState { Initial, Succeed, Failed, Processing, Deferred };

void DrawState(QPainter& p, TState state)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(8, 8);
    // The gradient's centre lies up and to the left of the disc's centre, which gives a highlight
    // at the top left; the rim is the dark colour darkened further.
    auto disc = [&](const QColor& light, const QColor& dark) {
        QRadialGradient fill(QPointF(6, 5.5), 8);
        fill.setColorAt(0, light);
        fill.setColorAt(1, dark);
        p.setPen(QPen(dark.darker(150), 1));
        p.setBrush(fill);
        p.drawEllipse(centre, 6.5, 6.5);
    };
    // Every mark shares one white pen.
    const QPen mark(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (state) {
    case TState::Initial:
        p.setPen(QPen(QColor(120, 124, 132), 1.4));
        p.setBrush(QColor(236, 238, 242));
        // Initial is a plain light ring, a little smaller than the coloured discs.
        p.drawEllipse(centre, 5.8, 5.8);
        break;
    case TState::Succeed:
        disc(QColor(120, 210, 110), QColor(40, 140, 50));
        p.setPen(mark);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(4.8, 8.2), QPointF(7.1, 10.5), QPointF(11.2, 5.6)}));
        break;
    case TState::Failed:
        disc(QColor(240, 120, 110), QColor(180, 40, 35));
        p.setPen(mark);
        p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
        p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
        break;
    case TState::Processing:
        disc(QColor(120, 180, 245), QColor(40, 100, 190));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({QPointF(6, 4.5), QPointF(11.5, 8), QPointF(6, 11.5)}));
        break;
    case TState::Deferred:
        disc(QColor(250, 210, 110), QColor(200, 130, 20));
        p.setPen(mark);
        p.setBrush(Qt::NoBrush);
        // Two strokes from the centre form the hands of a clock.
        p.drawLine(QPointF(8, 4.5), QPointF(8, 8.3));
        p.drawLine(QPointF(8, 8.3), QPointF(10.6, 9.8));
        break;
    }
}

QImage StateStrip()
{
    // Cell i holds the i-th state of the list below, so this order fixes each state's offset in
    // the saved strip.
    QImage image(16 * 5, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    int i = 0;
    for (TState state : {TState::Initial, TState::Succeed, TState::Failed, TState::Processing, TState::Deferred}) {
        p.save();
        p.translate(16 * i++, 0);
        DrawState(p, state);
        p.restore();
    }
    return image;
}

// The slot panel's lamps: grey while idle, green while a picture arrives, blue
// while a document does.
QImage SlotStrip()
{
    // Six lamps in cell order; lamp i is drawn in the 8-pixel cell that starts at x = 8 i.
    const QColor lamps[] = {QColor(150, 150, 150), QColor(40, 170, 60), QColor(230, 190, 40),
                            QColor(210, 50, 45),   QColor(235, 140, 30), QColor(40, 110, 220)};
    QImage image(8 * 6, 8, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 6; ++i) {
        // The gradient centre sits one unit up and to the left of the lamp's centre, which gives
        // it a highlight.
        QRadialGradient fill(QPointF(8 * i + 3, 3), 5);
        fill.setColorAt(0, lamps[i].lighter(160));
        fill.setColorAt(1, lamps[i]);
        p.setPen(QPen(lamps[i].darker(160), 0.8));
        p.setBrush(fill);
        p.drawEllipse(QPointF(8 * i + 4, 4), 3.4, 3.4);
    }
    return image;
}

// The program's icon: photographs woven on a loom's warp threads.
QImage AppIcon()
{
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, 0, 256);
    back.setColorAt(0, QColor(44, 82, 170));
    back.setColorAt(1, QColor(14, 28, 92));
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    // The rounded background leaves 8 transparent pixels on each side.
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
    // the warp
    p.setPen(QPen(QColor(255, 255, 255, 60), 4));
    // Seven warp lines, 28 apart, at x = 44, 72, … up to 212.
    for (int x = 44; x <= 212; x += 28)
        p.drawLine(QPointF(x, 24), QPointF(x, 232));
    struct TPhoto {
        QPointF at;
        qreal angle;
        QColor sky;
        QColor land;
    } const photos[] = {
        {{112, 104}, -9, QColor(120, 170, 220), QColor(60, 120, 70)},
        {{146, 160}, 8, QColor(230, 150, 90), QColor(110, 70, 60)},
    };
    for (const TPhoto& photo : photos) {
        p.save();
        p.translate(photo.at);
        p.rotate(photo.angle);
        // Scaled by 1.6, each 86 x 64 photograph covers about 138 x 102 pixels.
        p.scale(1.6, 1.6);
        DrawPhoto(p, 86, 64, photo.sky, photo.land);
        p.restore();
    }
    // the weft thread over and under the pictures
    QPainterPath thread;
    thread.moveTo(22, 206);
    thread.cubicTo(90, 150, 150, 250, 234, 70);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 205, 90), 7, Qt::SolidLine, Qt::RoundCap));
    // Drawn last, the thread lies over both photographs.
    p.drawPath(thread);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 means wrong arguments, and 1 means that some file failed.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_images FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    // Each Save comes before && ok, so every file is attempted even after an earlier failure.
    bool ok = Save(InfoPanel(), folder + "infopanel.png", "PNG");
    ok = Save(Frame(), folder + "frame.png", "PNG") && ok;
    // The no-picture image is saved without alpha.
    ok = Save(NoPicture().convertToFormat(QImage::Format_RGB32), folder + "nopic.png", "PNG") && ok;
    ok = SaveGif(ViewerBackground(), folder + "viewer_bg.gif") && ok;
    ok = Save(Placeholder(), folder + "placeholder_thumbnail.jpg", "JPEG", 75) && ok;
    using T = TIcon;
    // Each strip holds its icons in the order given here, one cell each, from left to right.
    ok = Save(Strip({T::Open, T::New, T::Repository, T::Save, T::Start, T::Stop}, 24), folder + "toolbar_main.png", "PNG") && ok;
    ok = Save(Strip({T::Open, T::New, T::Repository, T::Delete}, 24), folder + "toolbar_projman.png", "PNG") && ok;
    ok = Save(Strip({T::Back, T::Forward, T::Halt, T::Refresh, T::Home}, 24), folder + "toolbar_repository.png", "PNG") && ok;
    // The viewer's strip uses 16-pixel cells; the other strips use 24.
    ok = Save(Strip({T::Close, T::Minimise, T::Previous, T::Next, T::Info, T::SlideShow}, 16), folder + "viewer_toolbar.png",
              "PNG") && ok;
    ok = Save(WizardSide(), folder + "wizard.png", "PNG") && ok;
    ok = Save(StateStrip(), folder + "list_states.png", "PNG") && ok;
    ok = Save(SlotStrip(), folder + "slot_icons.png", "PNG") && ok;
    ok = Save(AppIcon(), folder + "fotoloom.png", "PNG") && ok;
    return ok ? 0 : 1;
}

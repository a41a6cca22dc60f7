/*
 * Draws a repeatable, photograph-like test picture from a seed and encodes pictures to JPEG in
 * memory. DrawScene feeds one Mersenne Twister from the seed, so the sky, hill and object draws
 * always come in the same order. The camera transform is set after the sky, so a shift or turn
 * moves the hills and objects but not the sky. Grain is then added to the pixels from a separate
 * xorshift state, and the canvas is scaled to the requested size.
 */
#include "support/photo_scenes.h"

#include <QBuffer>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

QImage DrawScene(int seed, QSize size, const TSceneView& view)
{
    // drawn on a fixed canvas and scaled, so that every size shows the same photograph
    const QSize canvas(1600, 1200);
    QImage image(canvas, QImage::Format_RGB32);
    // Every uniform and colour call advances this generator, so the draws must keep their order.
    // Views of one seed differ only in transform and in the changedRegion offset, and neither
    // takes a draw, so they show the same objects.
    std::mt19937 random(static_cast<unsigned>(seed) * 7919u + 13u);
    auto uniform = [&](double from, double to) { return std::uniform_real_distribution<double>(from, to)(random); };
    auto colour = [&] { return QColor::fromHsv(int(uniform(0, 359)), int(uniform(60, 230)), int(uniform(70, 250))); };
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, canvas.height());
    sky.setColorAt(0, colour());
    sky.setColorAt(0.6, colour());
    sky.setColorAt(1, colour());
    painter.fillRect(image.rect(), sky);
    // the camera: moved sideways or turned about the centre
    QTransform camera;
    camera.translate(canvas.width() / 2.0, canvas.height() / 2.0);
    camera.rotate(view.turn);
    // The point is moved by the last translate first, then rotated about the centre, then moved
    // back. With turn 0 and shiftX 0.1, content moves 160 pixels left on the 1600-wide canvas.
    camera.translate(-canvas.width() / 2.0 - view.shiftX * canvas.width(), -canvas.height() / 2.0);
    painter.setTransform(camera);
    // hills
    for (int h = 0; h < 3; ++h) {
        QPainterPath hill;
        const double base = canvas.height() * uniform(0.55, 0.8);
        // The hill path reaches 400 pixels past both sides and below the bottom, which leaves
        // margin for the camera's shift and turn.
        hill.moveTo(-400, canvas.height() + 400);
        // A new wavelength between 150 and 400 is drawn at every 100-pixel vertex, so the ridge is
        // jagged rather than one sine. The + h shifts the phase for each hill.
        for (int x = -400; x <= canvas.width() + 400; x += 100)
            hill.lineTo(x, base + 120 * std::sin(x / uniform(150, 400) + h));
        hill.lineTo(canvas.width() + 400, canvas.height() + 400);
        QLinearGradient fill(0, base - 150, 0, canvas.height());
        fill.setColorAt(0, colour());
        fill.setColorAt(1, colour().darker(200));
        painter.fillPath(hill, fill);
    }
    // objects: lit discs and blocks
    const int objects = 14;
    for (int i = 0; i < objects; ++i) {
        const bool last = i == objects - 1;
        // the last one is drawn on top, well inside the picture: the one a burst sees move
        double x = last ? uniform(0.2, 0.5) * canvas.width() : uniform(0, canvas.width());
        // For the last object, x lies in 320..800, y in 360..720 and the radius in 120..160.
        const double y = last ? uniform(0.3, 0.6) * canvas.height() : uniform(0, canvas.height());
        const double r = last ? uniform(120, 160) : uniform(40, 190);
        // Index 13 is odd, so the last object is a block 1.4r wide, and a move of 2.5r clears its
        // old place. With r = 140 it moves 350 pixels, past its 196-pixel width.
        if (view.changedRegion && last)
            x += 2.5 * r;
        // Even indices draw discs lit from the upper left. Odd indices draw outlined blocks.
        if (i % 2 == 0) {
            QRadialGradient light(x - r / 3, y - r / 3, r * 1.3);
            light.setColorAt(0, colour().lighter(150));
            light.setColorAt(1, colour().darker(150));
            painter.setBrush(light);
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QPointF(x, y), r, r * uniform(0.6, 1.0));
        } else {
            QLinearGradient side(x, y, x + r, y + r);
            side.setColorAt(0, colour());
            side.setColorAt(1, colour().darker(170));
            painter.setBrush(side);
            painter.setPen(QPen(colour().darker(250), 4));
            painter.drawRect(QRectF(x, y, r * 1.4, r * uniform(0.5, 1.6)));
        }
    }
    // The painter is ended before the scanlines are edited directly.
    painter.end();
    // grain of the film, the same for every view of the scene
    std::uint32_t grain = static_cast<unsigned>(seed) * 2654435761u + 1u;
    // Grain follows pixel order on the unscaled canvas and ignores the camera, so it stays fixed
    // in the frame while the view moves.
    for (int y = 0; y < canvas.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < canvas.width(); ++x) {
            grain ^= grain << 13;
            grain ^= grain >> 17;
            grain ^= grain << 5;
            // n lies in -12..12. The same n is added to all three channels, and each is clamped to
            // 0..255.
            const int n = int(grain % 25) - 12;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255), std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    // A 1600x1200 request returns the canvas unscaled.
    if (size == canvas)
        return image;
    // With IgnoreAspectRatio, a size that is not 4:3 stretches the picture.
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QByteArray EncodeJpeg(const QImage& image, int quality, bool progressive)
{
    // The buffer writes into bytes, which hold the whole JPEG once write returns.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

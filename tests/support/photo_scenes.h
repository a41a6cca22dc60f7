#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QTransform>

// Photograph-like pictures drawn for the tests of copies: a sky gradient, hills,
// lit discs and blocks in gradients, fine grain. A scene is a seed; the same seed
// draws the same photograph at any size, and the view can be moved (a shifted
// view, another angle) or a region changed (the next frame of a burst).
struct TSceneView {
    double shiftX = 0;      // the camera moved by this share of the width
    double turn = 0;        // degrees the camera turned (another angle)
    bool changedRegion = false;  // one object moved, as in the next frame of a burst
};

QImage DrawScene(int seed, QSize size, const TSceneView& view = {});
// A JPEG of the picture: quality 0..100, progressive or baseline.
QByteArray EncodeJpeg(const QImage& image, int quality, bool progressive = false);

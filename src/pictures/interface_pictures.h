#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// The pictures of the interface (panels, frame, background, toolbar strips) as
// 32-bit bitmaps.

// A decoded PNG file: its pixels (Format_ARGB32, transparency applied whatever
// its kind) and the colour type its header names (0, 2, 3, 4 or 6).
struct TPngPicture {
    QImage image;
    int colourType = -1;

    // Greyscale with alpha and truecolour with alpha carry an alpha channel.
    bool HasAlphaChannel() const { return colourType == 4 || colourType == 6; }
};

// Decodes the bytes of a PNG file; false when they are not a whole PNG picture.
bool DecodePNG(const QByteArray& bytes, TPngPicture* png);

// Copies a PNG into the bitmap: the bitmap takes the PNG's size (all pixels zero
// when the size changes), the PNG is drawn over it, and every pixel becomes
// opaque; a PNG with an alpha channel then gives each pixel its alpha.
bool PNGToBitmap32(const TPngPicture& png, QImage& bitmap);
// Loads a PNG file into the bitmap; false (no message) when the file is missing
// or is no PNG, and the bitmap is then left as it was.
bool LoadPNGToBitmap32(const QString& path, QImage& bitmap);
bool LoadPNGBytesToBitmap32(const QByteArray& bytes, QImage& bitmap);

// Loads a GIF file into the bitmap: the GIF's size, its pixels drawn over what
// the bitmap held (transparent ones keep it), all opaque. A missing or damaged
// file changes nothing and reports nothing.
void LoadGIFToBitmap32(const QString& path, QImage& bitmap);
void LoadGIFBytesToBitmap32(const QByteArray& bytes, QImage& bitmap);

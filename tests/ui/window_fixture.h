#pragma once

#include "project/file_record.h"
#include "project/project.h"
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "ui/widgets/message_boxes.h"

#include "support/gallery_site.h"
#include "support/http_test_server.h"
#include "support/temp_home.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

// Where the program's boxes go in the window tests: recorded, never shown.
class TRecordedBoxes final : public TMessageSink {
public:
    TRecordedBoxes() { SetMessageSink(this); }
    ~TRecordedBoxes() override { SetMessageSink(nullptr); }
    TRecordedBoxes(const TRecordedBoxes&) = delete;
    TRecordedBoxes& operator=(const TRecordedBoxes&) = delete;

    void Error(const QString& text) override { errors << text; }
    bool YesNo(const QString& text) override
    {
        questions << text;
        return answer;
    }
    void Message(const QString& text) override { messages << text; }

    QStringList errors;
    QStringList questions;
    QStringList messages;
    bool answer = false;
};

// A JPEG of one colour.
inline QByteArray PlainJpeg(int width, int height, QColor colour = QColor(90, 140, 200), int quality = 85)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// A site of galleries on the test server: a catalogue linking each gallery,
// each gallery linking its pictures (640 x 480, padded to 25 KB); every answer
// comes after latencyMs.
// The picture a gallery site's photographs are drawn over (640 x 480, 25 KB).
inline const QByteArray& GalleryPicture()
{
    static const QByteArray jpeg = [] {
        QByteArray bytes = PlainJpeg(640, 480);
        // a comment segment makes it big enough for the default lower bound of 20 Kb
        QByteArray comment = "\xFF\xFE";
        const int length = 25000;
        comment += static_cast<char>((length >> 8) & 0xFF);
        comment += static_cast<char>(length & 0xFF);
        comment += QByteArray(length - 2, 'c');
        return bytes.left(2) + comment + bytes.mid(2);
    }();
    return jpeg;
}

inline void MakeGallerySite(THttpTestServer& server, int galleries, int pictures, int latencyMs)
{
    MakeGallerySite(server, galleries, pictures, latencyMs, GalleryPicture());
}

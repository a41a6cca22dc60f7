#pragma once

#include "project/project.h"
#include "base/options_list.h"

#include "support/http_test_server.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

// A picture of jpeg's size and at least its bytes, drawn for one address alone: a
// gradient of hues by number and the number's bits as light and dark blocks, so
// that no two addresses serve copies of one photograph.
inline QByteArray DistinctPicture(const QByteArray& jpeg, int number)
{
    QImage image = QImage::fromData(jpeg, "JPEG");
    if (image.isNull())
        return jpeg;
    image = image.convertToFormat(QImage::Format_RGB32);
    {
        QPainter painter(&image);
        QLinearGradient fill(0, 0, image.width(), image.height());
        fill.setColorAt(0, QColor::fromHsv((number * 37) % 360, 160, 220));
        fill.setColorAt(1, QColor::fromHsv((number * 73 + 180) % 360, 200, 90));
        painter.fillRect(image.rect(), fill);
        const int w = image.width() / 8;
        for (int bit = 0; bit < 8; ++bit)
            painter.fillRect(bit * w, image.height() / 4, w, image.height() / 2,
                             (number >> bit) & 1 ? QColor(250, 250, 240) : QColor(15, 20, 30));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    writer.write(image);
    // a comment segment after the start marker brings it to the bytes of the original
    if (bytes.size() < jpeg.size()) {
        const int length = std::min<int>(65000, int(jpeg.size() - bytes.size()) + 2);
        QByteArray comment = "\xFF\xFE";
        comment += char((length >> 8) & 0xFF);
        comment += char(length & 0xFF);
        comment += QByteArray(length - 2, 'd');
        bytes = bytes.left(2) + comment + bytes.mid(2);
    }
    return bytes;
}

// A site of galleries: a catalogue linking each gallery, each gallery linking
// its pictures, every picture drawn for its own address at jpeg's size; every
// answer comes after latencyMs.
inline void MakeGallerySite(THttpTestServer& server, int galleries, int pictures, int latencyMs, const QByteArray& jpeg)
{
    QByteArray catalogue = "<html><body>\n";
    for (int g = 0; g < galleries; ++g) {
        const QByteArray gallery = "/g" + QByteArray::number(g) + "/index.html";
        catalogue += "<a href=\"" + gallery + "\">g</a>\n";
        QByteArray page = "<html><body>\n";
        for (int p = 0; p < pictures; ++p)
            page += "<a href=\"p" + QByteArray::number(p) + ".jpg\">p</a>\n";
        server.SetRoute(gallery, THttpTestResponse::Html(page + "</body></html>"));
        for (int p = 0; p < pictures; ++p)
            server.SetRoute("/g" + QByteArray::number(g) + "/p" + QByteArray::number(p) + ".jpg",
                            THttpTestResponse::Content("image/jpeg", DistinctPicture(jpeg, g * pictures + p)));
    }
    server.SetRoute("/", THttpTestResponse::Html(catalogue + "</body></html>"));
    server.SetLatency(latencyMs);
}

// A saved project whose starting address is the server's catalogue; its disk name.
inline std::string MakeSavedProject(THttpTestServer& server, const std::string& title)
{
    TProject project;
    SetString(project.Options(), Option::Title, title);
    SetString(project.Options(), Option::URL, server.Url("/").toStdString());
    SetString(project.Options(), Option::Domain, "127.0.0.1");
    project.AddEntryPoint();
    EXPECT_TRUE(project.Save());
    return project.GetDiskName();
}

#include "support/picture_fixture.h"

#include "support/temp_home.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <cstdio>
#include <cstdlib>

QByteArray MakeQuadrantJpeg(QSize size, QColor colour, int quality)
{
    QImage image(size, QImage::Format_RGB32);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    QPainter painter(&image);
    painter.fillRect(0, 0, w, h, colour);
    painter.fillRect(w, 0, size.width() - w, h, QColor::fromRgb(kTopRight));
    painter.fillRect(0, h, w, size.height() - h, QColor::fromRgb(kBottomLeft));
    painter.fillRect(w, h, size.width() - w, size.height() - h, QColor::fromRgb(kBottomRight));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

bool Near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TPictureProject::TPictureProject(const char* title)
{
    SetString(m_project.Options(), Option::Title, title);
    QDir().mkpath(m_project.Folder());
    // the folder is made here, so that a save keeps it
    SetBoolean(m_project.Options(), Option::WasSaved, true);
}

TFileRecord TPictureProject::Add(std::string_view state, QSize size, QColor colour, bool writeFile)
{
    const bool file = writeFile && state == flsSucceed;
    return Add(state, file ? MakeQuadrantJpeg(size, colour) : QByteArray());
}

TFileRecord TPictureProject::Add(std::string_view state, const QByteArray& fileBytes)
{
    char id[32];
    std::snprintf(id, sizeof id, "%012X", ++m_next);
    TFileRecord record;
    record.FileID = std::string("FILE-") + id;
    record.FileName = std::string(id) + ".jpg";
    record.URL = "http://pictures.example/photos/picture" + std::to_string(m_next) + ".jpg";
    record.Referer = "http://pictures.example/";
    record.Status = std::string(state);
    record.IsPicture = true;
    record.PicWidth = 320;
    record.PicHeight = 240;
    record.ResultText = "OK";
    if (!fileBytes.isEmpty())
        WriteFileBytes(PathOf(record), fileBytes);
    m_project.StoreRecord(record);
    m_records.push_back(record);
    return record;
}

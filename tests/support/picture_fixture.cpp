/*
 * Builds fixture pictures and picture projects for tests. MakeQuadrantJpeg paints four flat
 * quadrants, and Near compares decoded colours within a per-channel tolerance. ProgressiveJpeg
 * drives libjpeg directly with a hand-made scan script. Each TPictureProject::Add numbers a record
 * from m_next and writes its JPEG to PathOf(record) when given bytes. It then stores the record in
 * the project and keeps a copy in m_records.
 */
#include "support/picture_fixture.h"

#include "support/temp_home.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

QByteArray MakeQuadrantJpeg(QSize size, QColor colour, int quality)
{
    QImage image(size, QImage::Format_RGB32);
    // The halves round down, so with an odd size the right and bottom quadrants take the extra
    // column or row. For example, width 5 gives widths 2 and 3.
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
    // Alpha is not compared.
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
    // Only a succeeded record with writeFile true gets a file. Every other case passes empty
    // bytes, which the other Add treats as no file.
    const bool file = writeFile && state == flsSucceed;
    return Add(state, file ? MakeQuadrantJpeg(size, colour) : QByteArray());
}

TFileRecord TPictureProject::Add(std::string_view state, const QByteArray& fileBytes)
{
    char id[32];
    // m_next is incremented first, so the first record is numbered 1, as 000000000001 in twelve
    // uppercase hex digits. The ID and file name use this hex form, while the URL uses the decimal
    // number.
    std::snprintf(id, sizeof id, "%012X", ++m_next);
    TFileRecord record;
    record.FileID = std::string("FILE-") + id;
    record.FileName = std::string(id) + ".jpg";
    record.URL = "http://pictures.example/photos/picture" + std::to_string(m_next) + ".jpg";
    record.Referer = "http://pictures.example/";
    record.Status = std::string(state);
    record.IsPicture = true;
    // The record's size is fixed at 320x240, whatever size the written file has.
    record.PicWidth = 320;
    record.PicHeight = 240;
    record.ResultText = "OK";
    if (!fileBytes.isEmpty())
        WriteFileBytes(PathOf(record), fileBytes);
    m_project.StoreRecord(record);
    m_records.push_back(record);
    return record;
}

QByteArray ProgressiveJpeg(int scans, int width, int height)
{
    // The standard libjpeg error handler ends the process on a fatal error, so failures do not
    // return here.
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates buffer itself and sets size when compression finishes. The bytes are
    // copied out, and the buffer is then released with free.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    // Scan 0 is DC only (Ss 0, Se 0), each middle scan i covers coefficient i alone, and the last
    // covers i through 63. For example, 4 scans give the ranges 0-0, 1-1, 2-2 and 3-63.
    std::vector<jpeg_scan_info> script(static_cast<std::size_t>(scans));
    for (int i = 0; i < scans; ++i) {
        jpeg_scan_info& s = script[static_cast<std::size_t>(i)];
        s.comps_in_scan = 1;
        s.component_index[0] = 0;
        s.Ss = i;
        s.Se = i == 0 ? 0 : (i == scans - 1 ? 63 : i);
        s.Ah = 0;
        s.Al = 0;
    }
    // scan_info points into script, which lives until the function returns, past
    // jpeg_finish_compress.
    info.scan_info = script.data();
    info.num_scans = scans;
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        // Each grey value is the low byte of a pattern in x and y, so every coefficient band
        // carries detail.
        for (int x = 0; x < width; ++x)
            row[static_cast<std::size_t>(x)] = static_cast<unsigned char>((x * 7 + y * 13) ^ (x * y));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
    std::free(buffer);
    return bytes;
}

#pragma once

#include "project/file_record.h"
#include "project/project.h"

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>

#include <string_view>
#include <vector>

// A baseline JPEG of four flat quadrants, top left in colour and the others in
// fixed colours, so that a test sees which picture is shown and which way round.
QByteArray MakeQuadrantJpeg(QSize size, QColor colour, int quality = 92);
inline constexpr QRgb kTopRight = 0xFF2040C0u;
inline constexpr QRgb kBottomLeft = 0xFF20A040u;
inline constexpr QRgb kBottomRight = 0xFFE0E0E0u;

// A grey progressive JPEG of scans scans: the DC scan, then single-coefficient AC
// bands, the last band taking the rest. Thousands of scans make a small file that
// costs seconds to decode.
QByteArray ProgressiveJpeg(int scans, int width = 160, int height = 120);

// Whether two colours differ by at most tolerance in every channel (JPEG is lossy).
bool Near(QRgb a, QRgb b, int tolerance = 12);

// A project of the running home whose Pictures list holds records in chosen
// states, the succeeded ones with their files on disk.
class TPictureProject final {
public:
    explicit TPictureProject(const char* title = "Pictures");
    TProject& Project() { return m_project; }
    // Adds a picture record; a picture that succeeded gets a JPEG of that size and
    // colour unless writeFile is false.
    TFileRecord Add(std::string_view state, QSize size = QSize(320, 240), QColor colour = Qt::red, bool writeFile = true);
    TFileRecord Add(std::string_view state, const QByteArray& fileBytes);
    QString PathOf(const TFileRecord& record) { return m_project.Folder() + QString::fromStdString(record.FileName); }
    const std::vector<TFileRecord>& Records() const { return m_records; }

private:
    TProject m_project;
    std::vector<TFileRecord> m_records;
    int m_next = 0;
};

// The copies command on a project of many saved pictures against decoding every
// picture at full size once with QImageReader, in the same run: with the
// fingerprint file missing (a project harvested before fingerprints, rebuilt from
// the pictures) and present. Prints the times, their ratios and the peak memory.
//
//   copies_bench [PICTURES (10000)] [WIDTH (1024)] [HEIGHT (768)]
//
// Every tenth picture is a smaller copy (half the size, lower quality) of the one
// before it, so that the groups are found and printed as the command does.

#include "commands/copies_command.h"
#include "project/copy_finder.h"
#include "project/file_record.h"
#include "project/project.h"
#include "base/options_list.h"
#include "settings/app_settings.h"

#include "support/temp_home.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>
#include <ctime>
#include <random>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// JPEG bytes of the image, encoded in memory at the given quality; main writes them to the
// picture's file and also takes ContentSize from their size.
QByteArray Encode(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// The seed fixes every colour and disc, so a seed always draws the same picture, and main's seed
// of i + 1 gives each original picture a different one.
QImage Draw(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor::fromHsv(int(random() % 360), 150, 230));
    sky.setColorAt(1, QColor::fromHsv(int(random() % 360), 200, 70));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 25; ++i) {
        painter.setBrush(QColor::fromHsv(int(random() % 360), int(random() % 200) + 40, int(random() % 200) + 50));
        const int r = 10 + int(random() % unsigned(height / 5));
        painter.drawEllipse(QPoint(int(random() % unsigned(width)), int(random() % unsigned(height))), r, r * 2 / 3);
    }
    return image;
}

// CPU seconds of the whole process, every thread
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives megabytes; it is a peak, so the
// three figures main prints can only grow from one to the next.
long PeakMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Arguments are read by position, and a value atoi cannot read becomes 0.
    const int pictures = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int width = argc > 2 ? std::atoi(argv[2]) : 1024;
    const int height = argc > 3 ? std::atoi(argv[3]) : 768;
    TTempHome home;
    TProject project;
    SetString(project.Options(), Option::Title, "Copies bench");
    if (!project.Save()) {
        std::fprintf(stderr, "copies_bench: the project cannot be saved\n");
        return 1;
    }
    const QString folder = project.Folder();
    QImage last;
    for (int i = 0; i < pictures; ++i) {
        TFileRecord r;
        r.IsPicture = true;
        r.Status = flsSucceed;
        r.Link = "http://bench.example/p" + std::to_string(i) + ".jpg";
        // The file on disk is named from the record's FileID, from its sixth character on, and the
        // decode loop later reads it back by that name.
        r.FileName = r.FileID.substr(5) + ".jpg";
        // With i = 8 an original is drawn and kept in last; with i = 9 a half-size copy of it is
        // made instead, so pictures 9, 19, 29 and so on are copies of 8, 18, 28.
        const bool copy = i % 10 == 9;
        const QImage image = copy ? last.scaled(width / 2, height / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  : Draw(width, height, unsigned(i) + 1);
        if (!copy)
            last = image;
        // Copies are saved at quality 70 and originals at 85, so a copy's bytes never match its
        // original's.
        const QByteArray bytes = Encode(image, copy ? 70 : 85);
        QFile file(folder + QString::fromStdString(r.FileName));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "copies_bench: cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
        r.PicWidth = image.width();
        r.PicHeight = image.height();
        r.ContentSize = int(bytes.size());
        project.AddRecord(r);
    }
    project.Save();
    // This is the peak after every picture was drawn, encoded and written, before any timing
    // starts.
    const long before = PeakMb();
    std::fprintf(stderr, "%d pictures of %dx%d written; peak %ld MB\n", pictures, width, height, before);

    QElapsedTimer timer;
    timer.start();
    double cpu = CpuSeconds();
    // The baseline: each saved picture decoded at full size once, the image thrown away, and a
    // failure only reported.
    for (const auto& [id, name] : SavedPictures(project)) {
        QImageReader reader(folder + QString::fromStdString(name));
        if (reader.read().isNull())
            std::fprintf(stderr, "copies_bench: %s does not decode\n", name.c_str());
    }
    const double decode = double(timer.nsecsElapsed()) / 1e9;
    const double decodeCpu = CpuSeconds() - cpu;
    const long afterDecode = PeakMb();

    // With the fingerprint file removed, the first RunCopies has to rebuild it from the pictures;
    // the second finds it in place.
    QFile::remove(Fingerprints::FilePath(folder));
    QString error;
    // The groups RunCopies prints go to /dev/null so that printing them is not timed and does not
    // mix with the results; stdout is flushed before the switch and again before dup2 restores the
    // saved descriptor.
    const int old = dup(STDOUT_FILENO);
    std::fflush(stdout);
    std::freopen("/dev/null", "w", stdout);
    timer.restart();
    cpu = CpuSeconds();
    RunCopies(project, false, &error);
    const double rebuilt = double(timer.nsecsElapsed()) / 1e9;
    const double rebuiltCpu = CpuSeconds() - cpu;
    timer.restart();
    cpu = CpuSeconds();
    RunCopies(project, false, &error);
    const double present = double(timer.nsecsElapsed()) / 1e9;
    const double presentCpu = CpuSeconds() - cpu;
    std::fflush(stdout);
    dup2(old, STDOUT_FILENO);
    const long peak = PeakMb();

    std::printf("full decode (QImageReader) of %d pictures: %.2f s wall, %.2f s CPU\n", pictures, decode, decodeCpu);
    // A ratio below 1 means faster than the full decode: for example, 2 s against 20 s prints
    // 0.100 x.
    std::printf("copies, fingerprints rebuilt:  %.2f s wall (%.3f x), %.2f s CPU (%.3f x)\n", rebuilt, rebuilt / decode,
                rebuiltCpu, rebuiltCpu / decodeCpu);
    std::printf("copies, fingerprints present:  %.2f s wall (%.3f x), %.2f s CPU (%.3f x)\n", present, present / decode,
                presentCpu, presentCpu / decodeCpu);
    std::printf("peak memory: %ld MB after writing, %ld MB after the decode, %ld MB after copies\n", before, afterDecode, peak);
    return 0;
}

// Measures reading the project list as the project manager does at every opening
// (LoadProjects with BuildThumbnails, FillListView of a category that holds every
// project, and the thumbnails of the first screen of rows decoded for their first
// painting), against reading the same projects' LoadInfo alone, in the same run.
// It also times decoding every thumbnail, as scrolling through the whole view does.
//
//   project_list_bench [--projects N] [--runs R] [--docs N] [--pics N] [--screen ROWS]
//
// Each project has a 160 x 120 JPEG thumbnail drawn like a page capture and lists of
// --docs documents and --pics pictures (which LoadInfo skips). Runs are interleaved so
// that the machine's noise falls on both sides alike; the medians and their ratio are
// printed.
#include "bench/project_fixture.h"

#include "project/project.h"
#include "project/project_list.h"
#include "project/project_list_model.h"
#include "settings/app_settings.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A thumbnail like the wizard's: a page with a banner, text lines and pictures.
QByteArray PageThumbnail(std::mt19937& random)
{
    QImage page(640, 480, QImage::Format_RGB32);
    page.fill(QColor::fromHsv(static_cast<int>(random() % 360), 20, 245));
    QPainter p(&page);
    p.fillRect(0, 0, 640, 70, QColor::fromHsv(static_cast<int>(random() % 360), 160, 140));
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(34);
    p.setFont(font);
    p.drawText(20, 48, QStringLiteral("Gallery %1").arg(random() % 1000));
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(Qt::black);
    for (int line = 0; line < 6; ++line)
        p.drawText(20, 100 + line * 20, QStringLiteral("Pictures of the coast, the mountains and the old town, %1").arg(random()));
    for (int i = 0; i < 8; ++i) {
        const QRect box(20 + (i % 4) * 152, 230 + (i / 4) * 120, 140, 105);
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, QColor::fromHsv(static_cast<int>(random() % 360), 150, 200));
        fill.setColorAt(1, QColor::fromHsv(static_cast<int>(random() % 360), 200, 90));
        p.fillRect(box, fill);
    }
    p.end();
    const QImage thumb = page.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    thumb.save(&buffer, "JPEG", 75);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    int projects = 1000;
    int runs = 7;
    int documents = 100;
    int pictures = 100;
    int screen = 60;  // a maximized window of 1920 x 1080 shows about 10 x 6 thumbnails
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--projects"))
            projects = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--docs"))
            documents = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--pics"))
            pictures = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--screen"))
            screen = args[i + 1].toInt();
    }

    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("data"));
    QFile::copy(QStringLiteral(FOTOLOOM_SOURCE_DIR "/data/categories.dat"), home.filePath(QStringLiteral("data/categories.dat")));
    QString error;
    if (!AppStartup(TAppFolders{home.path(), home.path()}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    std::mt19937 random(7);
    qint64 thumbBytes = 0;
    qint64 fileBytes = 0;
    for (int i = 0; i < projects; ++i) {
        TProject project;
        SetString(project.Options(), "Title", "Gallery " + std::to_string(i));
        // identifiers of their own: two projects made in the same second may draw the same one
        SetString(project.Options(), "UIN", "PRJ-BENCH" + std::to_string(i));
        SetString(project.Options(), "URL", "http://www.gallery" + std::to_string(i) + ".com/index.html");
        SetString(project.Options(), "Category", "Nature");
        project.ThumbnailStream() = PageThumbnail(random);
        thumbBytes += project.ThumbnailStream().size();
        FillCrawledProject(project, documents, pictures, static_cast<unsigned>(i + 1));
        if (!project.Save(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        fileBytes += QFileInfo(project.Folder() + QStringLiteral("Info/project.dat")).size();
    }
    std::printf("%d projects: thumbnails %.1f KB on average, project files %.1f KB on average\n", projects,
                thumbBytes / 1024.0 / projects, fileBytes / 1024.0 / projects);

    QStringList folders;
    ListFiles(ProjectsFolder() + QStringLiteral("*"), folders, true, true, true);
    std::vector<double> infoOnly, manager, thumbsOnly;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        int read = 0;
        for (const QString& folder : folders) {
            TProject project;
            read += project.LoadInfo(folder.toStdString());
        }
        infoOnly.push_back(timer.nsecsElapsed() / 1e6);
        if (read != projects) {
            std::fprintf(stderr, "LoadInfo read %d of %d\n", read, projects);
            return 1;
        }

        timer.restart();
        TProjectList list;
        TProjectListModel view;
        list.LoadProjects();
        list.FillListView(view, "Nature");
        qint64 pixels = 0;
        for (int row = 0; row < std::min(screen, view.Count()); ++row)
            pixels += view.index(row).data(Qt::DecorationRole).value<QImage>().width();
        manager.push_back(timer.nsecsElapsed() / 1e6);
        if (list.Count() != projects || view.Count() != projects || pixels != 160LL * std::min(screen, projects)) {
            std::fprintf(stderr, "the list holds %d projects, the view %d rows\n", list.Count(), view.Count());
            return 1;
        }
        timer.restart();
        for (int i = 0; i < list.Count(); ++i)
            pixels += list.Thumbnail(i).width();
        thumbsOnly.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double base = Median(infoOnly);
    const double whole = Median(manager);
    std::printf("LoadInfo alone                                  %8.1f ms\n", base);
    std::printf("opening: LoadProjects + FillListView + %3d shown %8.1f ms  (%.2fx LoadInfo alone; target <= 2x)\n",
                screen, whole, whole / base);
    std::printf("decoding the other %4d thumbnails (scrolling)   %8.1f ms  (%.2fx LoadInfo alone)\n",
                projects - std::min(screen, projects), Median(thumbsOnly), Median(thumbsOnly) / base);
    return 0;
}

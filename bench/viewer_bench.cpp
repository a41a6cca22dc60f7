// Measures the viewer in a 1920 x 1080 window (offscreen platform) on a 12 MP
// (4000 x 3000) and an 800 x 600 baseline JPEG, each figure against
// QImageReader::read() of the same file at full size, interleaved in the same run:
//
//   show   ShowPicture of a picture nothing was decoded ahead for, until its
//          first paint has ended
//   step   one tick of a forward slide show with its paint: the next picture was
//          decoded ahead while the interval ran
//   drag   the information panel moved by a drag over the 12 MP picture: the
//          region the drag repaints, and the whole view repainted
//   held   the most decoded pictures the viewer held during the slide show
//
//   viewer_bench [--runs R] [--noise N] [--quality Q]
//
// The pictures are drawn here, photo-like: soft gradients, shapes with edges, a
// fine texture and per-pixel noise of +-N (default 6), saved at quality Q (90).
#include "pictures/picture_decode.h"
#include "project/file_record.h"
#include "project/project.h"
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "ui/viewer/viewer_info.h"
#include "ui/viewer/viewer_window.h"
#include "ui/widgets/layered_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QByteArray MakePhoto(QSize size, unsigned seed, int noise, int quality)
{
    QImage image(size, QImage::Format_RGB32);
    std::mt19937 random(seed);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(90, 140, 210));
    sky.setColorAt(0.55, QColor(200, 220, 240));
    sky.setColorAt(0.56, QColor(60, 110, 50));
    sky.setColorAt(1, QColor(30, 60, 20));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = size.width() / 4000.0;
    for (int i = 0; i < 1500; ++i) {
        const QColor c = QColor::fromHsv(static_cast<int>(random() % 360), static_cast<int>(random() % 200 + 30),
                                         static_cast<int>(random() % 200 + 40));
        painter.setBrush(c);
        painter.setPen(QPen(c.darker(150), 3 * scale));
        const double r = (random() % 120 + 10) * scale;
        painter.drawEllipse(QPointF(random() % size.width(), random() % size.height()), r, r * 0.7);
    }
    painter.end();
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            int n = static_cast<int>(8 * std::sin(x * 0.05 / scale) * std::sin(y * 0.07 / scale));
            if (noise > 0)
                n += static_cast<int>(random() % static_cast<unsigned>(2 * noise + 1)) - noise;
            row[x] = qRgb(std::clamp(qRed(row[x]) + n, 0, 255), std::clamp(qGreen(row[x]) + n, 0, 255),
                          std::clamp(qBlue(row[x]) + n, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

double FullDecodeMs(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    QImageReader reader(path);
    const QImage image = reader.read();
    const double ms = timer.nsecsElapsed() / 1e6;
    if (image.isNull()) {
        std::fprintf(stderr, "cannot decode %s\n", qPrintable(path));
        std::exit(1);
    }
    return ms;
}

// A project of copies of one picture, all downloaded.
struct TBenchProject {
    TProject project;
    std::vector<TFileRecord> records;
    QString PathOf(const TFileRecord& r) { return project.Folder() + QString::fromStdString(r.FileName); }
};

void FillProject(TBenchProject& p, const char* title, const QByteArray& jpeg, QSize size, int copies)
{
    SetString(p.project.Options(), Option::Title, title);
    QDir().mkpath(p.project.Folder());
    for (int i = 0; i < copies; ++i) {
        TFileRecord r;
        char id[32];
        std::snprintf(id, sizeof id, "%012X", i + 1);
        r.FileID = std::string("FILE-") + id;
        r.FileName = std::string(id) + ".jpg";
        r.URL = "http://bench.example/" + r.FileName;
        r.Status = std::string(flsSucceed);
        r.IsPicture = true;
        r.PicWidth = size.width();
        r.PicHeight = size.height();
        QFile file(p.PathOf(r));
        if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            std::exit(1);
        }
        p.project.StoreRecord(r);
        p.records.push_back(r);
    }
}

void WaitUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct TFigures {
    double full = 0;
    double show = 0;
    double step = 0;
    int held = 0;
};

TFigures Measure(TfrmViewer& viewer, TBenchProject& p, int runs)
{
    TFigures f;
    const QString path = p.PathOf(p.records.back());
    viewer.SetProject(&p.project);
    std::vector<double> full;
    std::vector<double> show;
    // the last picture has no next one, so nothing is decoded ahead for it; a
    // decode still under way for another project ends first
    WaitUntil([&] { return !viewer.Loader().Busy(); });
    viewer.ShowPicture(&p.records.back());
    viewer.repaint();
    for (int i = 0; i < runs; ++i) {
        full.push_back(FullDecodeMs(path));
        QElapsedTimer timer;
        timer.start();
        viewer.ShowPicture(&p.records.back());
        viewer.repaint();
        show.push_back(timer.nsecsElapsed() / 1e6);
        if (viewer.Loader().HeldPictures() != 0) {
            std::fprintf(stderr, "something was decoded ahead of the measured showing\n");
            std::exit(1);
        }
    }

    std::vector<double> step;
    SetInteger(Settings(), Setting::SlideShowInterval, 100000000);  // the bench gives the ticks itself
    SetInteger(Settings(), Setting::SlideShowDirection, 0);
    QObject::connect(&viewer.Loader(), &TPictureLoader::Prefetched, &viewer,
                     [&] { f.held = std::max(f.held, viewer.DecodedPicturesHeld()); });
    while (static_cast<int>(step.size()) < runs) {
        if (!viewer.SlideShowRunning()) {
            viewer.ShowPicture(&p.records.front());
            viewer.StartSlideShow();
        }
        TFileRecord next;
        p.project.StepPicture(viewer.CurrentRecord(), next, false);
        const QString nextPath = p.PathOf(next);
        // the interval: the next picture is decoded ahead meanwhile
        WaitUntil([&] { return viewer.Loader().Ahead(nextPath, viewer.Display()->size()); });
        full.push_back(FullDecodeMs(nextPath));
        f.held = std::max(f.held, viewer.DecodedPicturesHeld());
        QElapsedTimer timer;
        timer.start();
        viewer.tmSlideShowTimer();
        viewer.repaint();
        step.push_back(timer.nsecsElapsed() / 1e6);
        f.held = std::max(f.held, viewer.DecodedPicturesHeld());
        if (viewer.CurrentRecord().FileID != next.FileID) {
            std::fprintf(stderr, "the slide show did not step\n");
            std::exit(1);
        }
    }
    viewer.StopSlideShow();
    QObject::disconnect(&viewer.Loader(), &TPictureLoader::Prefetched, &viewer, nullptr);
    f.full = Median(full);
    f.show = Median(show);
    f.step = Median(step);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 15;
    int noise = 6;
    int quality = 90;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray option(argv[i]);
        const int value = std::atoi(argv[i + 1]);
        if (option == "--runs")
            runs = value;
        else if (option == "--noise")
            noise = value;
        else if (option == "--quality")
            quality = value;
    }
    QTemporaryDir work;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // an offscreen screen of 1920 x 1080
        QFile config(work.filePath("screen.json"));
        config.open(QIODevice::WriteOnly);
        config.write(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080, "dpi": 96, "dpr": 1}]})");
        config.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.fileName()).toLocal8Bit());
    }
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", work.path().toLocal8Bit());
    QApplication app(argc, argv);
    QString error;
    if (!AppStartup({work.path() + "/home/", QStringLiteral(FOTOLOOM_SHARE_DIR)}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    std::printf("drawing the pictures...\n");
    const QByteArray big = MakePhoto(QSize(4000, 3000), 7, noise, quality);
    const QByteArray small = MakePhoto(QSize(800, 600), 8, noise, quality);
    TBenchProject bigProject;
    TBenchProject smallProject;
    FillProject(bigProject, "Big", big, QSize(4000, 3000), 6);
    FillProject(smallProject, "Small", small, QSize(800, 600), 6);

    TfrmViewer viewer;
    viewer.ShowPicture(nullptr);
    if (QGuiApplication::primaryScreen()->size() != QSize(1920, 1080))
        std::printf("note: the screen is %dx%d, not 1920x1080\n", QGuiApplication::primaryScreen()->size().width(),
                    QGuiApplication::primaryScreen()->size().height());

    const TFigures bigFigures = Measure(viewer, bigProject, runs);
    const TFigures smallFigures = Measure(viewer, smallProject, runs);

    // the drag: the panel moved by one pixel at a time over the 12 MP picture
    viewer.SetProject(&bigProject.project);
    viewer.ShowPicture(&bigProject.records.back());
    const QStringList lines = BuildViewerInfo(bigProject.records.back(), bigProject.project);
    viewer.DrawInfoPanel(&lines, 40);
    viewer.findChild<QToolButton*>(QStringLiteral("btShowInfo"))->click();
    TLayeredView* display = viewer.Display();
    TBitmapLayer* panel = viewer.InfoLayer();
    panel->SetLocation({800, 400, 800 + static_cast<float>(panel->Bitmap().width()) - 1,
                        400 + static_cast<float>(panel->Bitmap().height()) - 1});
    viewer.repaint();
    const int stretchesBefore = viewer.PictureLayer()->StretchCount();
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), display->mapToGlobal(QPointF(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(display, &event);
    };
    QPoint grip(850, 450);
    send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
    std::vector<double> dragRegion;
    std::vector<double> dragWhole;
    for (int i = 0; i < 10 * runs; ++i) {
        const QRect before = panel->PixelRect();
        grip += QPoint(i % 2 ? -3 : 3, i % 2 ? -2 : 2);
        QElapsedTimer timer;
        timer.start();
        send(QEvent::MouseMove, grip, Qt::LeftButton);
        display->repaint(QRegion(before) + panel->PixelRect());
        dragRegion.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        display->repaint();
        dragWhole.push_back(timer.nsecsElapsed() / 1e6);
    }
    send(QEvent::MouseButtonRelease, grip, Qt::NoButton);
    const int stretches = viewer.PictureLayer()->StretchCount() - stretchesBefore;

    std::printf("\nviewer %dx%d, %d runs, pictures: 12 MP %lld bytes, 800x600 %lld bytes (noise %d, quality %d)\n",
                display->width(), display->height(), runs, static_cast<long long>(big.size()),
                static_cast<long long>(small.size()), noise, quality);
    std::printf("%-44s %10s %10s %8s\n", "", "ms", "full ms", "ratio");
    const auto row = [](const char* what, double ms, double full) {
        std::printf("%-44s %10.2f %10.2f %8.3f\n", what, ms, full, ms / full);
    };
    row("12 MP ShowPicture until first paint", bigFigures.show, bigFigures.full);
    row("12 MP slide-show step with its paint", bigFigures.step, bigFigures.full);
    row("800x600 ShowPicture until first paint", smallFigures.show, smallFigures.full);
    row("800x600 slide-show step with its paint", smallFigures.step, smallFigures.full);
    row("drag over 12 MP: the region repainted", Median(dragRegion), bigFigures.full);
    row("drag over 12 MP: the whole view repainted", Median(dragWhole), bigFigures.full);
    std::printf("pictures resampled during the drags: %d\n", stretches);
    std::printf("most decoded pictures held during the slide shows: %d (12 MP), %d (800x600)\n", bigFigures.held,
                smallFigures.held);
    viewer.close();
    AppShutdown();
    return 0;
}

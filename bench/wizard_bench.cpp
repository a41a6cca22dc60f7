// Times the new-project wizard from Process to the captured thumbnail of a local
// gallery page (served by the test server), against a bare browser view loading the
// same page and grabbing it once, in the same run. The browser engine starts once,
// at the first Process; that first run is reported apart.
//
//   wizard_bench [--runs R]
#include "settings/app_settings.h"
#include "ui/dialogs/project_wizard.h"

#include "support/http_test_server.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Takes the values by copy, so sorting leaves the caller's vector in its order. For an even count
// it returns the upper of the two middle values: for 4 sorted values it returns index 2, the
// third.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Builds a 200x150 picture filled with one colour of the given hue and encodes it in memory as a
// JPEG at quality 80. The gallery passes hues 0, 40, … 280.
QByteArray Jpeg(int hue)
{
    QImage image(200, 150, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(hue, 160, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

// Registers one page per run at /<run>/index.html, each showing eight pictures at /<run>/p0.jpg …
// /<run>/p7.jpg. For example, run 3 serves /3/index.html, which links /3/p0.jpg through /3/p7.jpg.
void ServeGallery(THttpTestServer& server, int runs)
{
    for (int run = 0; run < runs; ++run) {
        // a page of its own for every run, so that no run is served from a cache
        QByteArray page = "<html><head><title>Gallery of the coast</title><meta name=\"keywords\" content=\"beaches, travel\"></head>"
                          "<body style=\"margin:0;font-family:sans-serif\"><h1>Summer on the coast</h1>";
        for (int i = 0; i < 8; ++i) {
            const QByteArray path = "/" + QByteArray::number(run) + "/p" + QByteArray::number(i) + ".jpg";
            server.SetRoute(path, THttpTestResponse::Content("image/jpeg", Jpeg(i * 40)));
            page += "<img src=\"" + path + "\" width=\"150\" height=\"112\">";
        }
        page += "</body></html>";
        server.SetRoute("/" + QByteArray::number(run) + "/index.html", THttpTestResponse::Html(page));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Runs headless by default, with no sandbox and no GPU, but keeps any values the caller
    // already set in the environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    // Set before QApplication is constructed, because the WebEngine views created later share
    // OpenGL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    int runs = 7;
    const QStringList args = app.arguments();
    // Reads the arguments in pairs from index 1, and only --runs is recognised. A trailing lone
    // argument is ignored, and a non-numeric count becomes 0 through toInt.
    for (int i = 1; i + 1 < args.size(); i += 2)
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();

    // Gives the application a throwaway home whose data folder holds categories.dat, so that
    // AppStartup and the wizard read category data from there.
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("data"));
    QFile::copy(QStringLiteral(FOTOLOOM_SOURCE_DIR "/data/categories.dat"), home.filePath(QStringLiteral("data/categories.dat")));
    QString error;
    if (!AppStartup(TAppFolders{home.path(), home.path()}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    THttpTestServer server;
    // Serves page indices 0 to 2*runs+1: 0 for the first Process, 1 for the bare warm-up, then
    // 2+2r for the wizard and 3+2r for the bare view. With runs=7 that is 16 pages, indices 0 to
    // 15.
    ServeGallery(server, 2 * runs + 2);

    TdlgProjWizard wizard;
    auto* url = wizard.findChild<QLineEdit*>(QStringLiteral("edURL"));
    // Restarts the wizard and points it at the page. It then times from the Process click to
    // ProcessingDone; the spy is made before the click.
    auto process = [&](int page, double* completed) {
        wizard.Start();
        url->setText(server.Url("/" + QByteArray::number(page) + "/index.html"));
        QSignalSpy done(&wizard, &TdlgProjWizard::ProcessingDone);
        QElapsedTimer timer;
        timer.start();
        wizard.btProcessURLClick();
        // Stays -1 when the wizard has no browser or DocumentComplete never fires before
        // processing ends.
        double completeMs = -1;
        QMetaObject::Connection seen;
        if (wizard.Browser())
            seen = QObject::connect(wizard.Browser(), &TWizardBrowser::DocumentComplete, &wizard,
                                    [&] { completeMs = timer.nsecsElapsed() / 1e6; });
        if (!done.wait(60000)) {
            std::fprintf(stderr, "the wizard did not finish processing\n");
            std::exit(1);
        }
        QObject::disconnect(seen);
        if (completed)
            *completed = completeMs;
        // A wrong category or an empty thumbnail exits with 1, so no timing is printed for a run
        // that gave the wrong result.
        if (GetString(wizard.Project()->Options(), Option::Category) != "Travels" || wizard.ThumbCapture().isNull()) {
            std::fprintf(stderr, "the wizard's result is wrong\n");
            std::exit(1);
        }
        // Returns milliseconds with a fraction, counted up to after the result checks.
        return timer.nsecsElapsed() / 1e6;
    };
    // The first call includes the engine's start-up, so it is kept out of the medians and printed
    // on its own.
    const double first = process(0, nullptr);

    // the bare engine: the same settings, load, then one grab of the rendering
    QWebEngineProfile profile;
    QWebEnginePage page(&profile);
    page.settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    QWebEngineView view;
    // Lets show() lay out and render the view for grab() without putting a window on screen. The
    // fixed 640x480 size keeps every grab the same size.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.setPage(&page);
    view.resize(640, 480);
    view.show();
    auto bare = [&](int pageIndex) {
        QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
        QElapsedTimer timer;
        timer.start();
        page.load(QUrl(server.Url("/" + QByteArray::number(pageIndex) + "/index.html")));
        if (!finished.wait(60000)) {
            std::fprintf(stderr, "the bare view did not finish loading\n");
            std::exit(1);
        }
        // Grabs once, only after loadFinished; a null image exits with 1.
        const QImage grabbed = view.grab().toImage();
        if (grabbed.isNull())
            std::exit(1);
        return timer.nsecsElapsed() / 1e6;
    };
    // Warms the bare view with page 1, so its first load stays out of the medians.
    bare(1);

    std::vector<double> wizardMs, completeMs, bareMs;
    // Alternates wizard and bare runs on fresh pages, so any drift during the run touches both
    // series alike.
    for (int run = 0; run < runs; ++run) {
        double complete = 0;
        wizardMs.push_back(process(2 + 2 * run, &complete));
        completeMs.push_back(complete);
        bareMs.push_back(bare(3 + 2 * run));
    }
    // The ratio is wizard over bare. For example, medians of 900 ms and 300 ms print 3.00x.
    const double w = Median(wizardMs);
    const double b = Median(bareMs);
    std::printf("first Process, the engine's start-up included   %7.1f ms\n", first);
    std::printf("Process to captured thumbnail (median of %d)     %7.1f ms  (%.2fx the bare view)\n", runs, w, w / b);
    std::printf("  of which Process to completed document        %7.1f ms\n", Median(completeMs));
    std::printf("bare view: load to loadFinished and one grab    %7.1f ms\n", b);
    std::printf("the picture is taken %d ms after the document completed, so that the engine has painted it\n",
                TdlgProjWizard::PaintSettleMs);
    return 0;
}

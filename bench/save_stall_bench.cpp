// How long saving a large project keeps the GUI thread from its events. A 10 ms
// timer on the thread that owns the open project records the gaps between its
// ticks: first with nothing running (the baseline), then while the project is
// saved by the owner of the open project (captured on the GUI thread, compressed
// and written on a worker), then while it is saved on the GUI thread itself with
// a busy progress that lets events run after every piece, as a window's busy
// dialog does (the way without the worker); last, while a crawl runs and saves the
// project in the background every second ("AutoSaveInterval"), its one fetch
// waiting on a server that never answers.
//
//   save_stall_bench [--docs N] [--pics N] [--runs R] [--trace]
//
// --trace prints every gap over 20 ms with the moment it ended, counted from the
// start of its save.
#include "bench/project_fixture.h"

#include "session/project_session.h"
#include "project/project.h"
#include "settings/app_settings.h"
#include "base/busy_progress.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kProbeMs = 10;

// The busy dialog's behaviour without a screen: progress shown, events let run.
class TEventBusy final : public TBusyProgress {
public:
    void ProcessEvents() override { QCoreApplication::processEvents(); }
};

struct TGaps {
    std::vector<double> ms;
    double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double Percentile(double p) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p / 100.0 * (sorted.size() - 1) + 0.5))];
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int documents = 200000;
    int pictures = 200000;
    int runs = 3;
    const QStringList args = app.arguments();
    const bool trace = args.contains(QStringLiteral("--trace"));
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--docs"))
            documents = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--pics"))
            pictures = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--trace"))
            --i;
    }

    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("data"));
    QFile::copy(QStringLiteral(FOTOLOOM_SOURCE_DIR "/data/categories.dat"), home.filePath(QStringLiteral("data/categories.dat")));
    QString error;
    if (!AppStartup(TAppFolders{home.path(), home.path()}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    TEventBusy busy;
    SetAppBusy(&busy);

    auto made = std::make_unique<TProject>();
    SetString(made->Options(), Option::Title, "Big");
    FillCrawledProject(*made, documents, pictures);
    const qint64 textSize = made->Lists().SectionedSize();
    TProjectSession session;
    // the project as the main window holds it: open, both lists filled
    session.AdoptProject(std::move(made));
    TProject& project = *session.Project();
    if (!session.SaveNow(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    enum { kIdle, kWorker, kGuiThread, kCrawl, kPhases };
    std::vector<TGaps> gaps(kPhases);
    int phase = kIdle;
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 phaseStart = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0) {
            gaps[static_cast<std::size_t>(phase)].ms.push_back((now - last) / 1e6);
            if (trace && now - last > 20000000)
                std::fprintf(stderr, "phase %d: gap %.2f ms ending %.0f ms after the phase began\n", phase, (now - last) / 1e6,
                             (now - phaseStart) / 1e6);
        }
        last = now;
    });
    auto runFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    auto enter = [&](int next) {
        // a gap that straddles two phases belongs to neither
        runFor(50);
        last = -1;
        phase = next;
        phaseStart = clock.nsecsElapsed();
    };

    std::vector<double> workerMs, guiMs, startMs;
    clock.start();
    probe.start();
    for (int run = 0; run < runs; ++run) {
        enter(kIdle);
        runFor(2000);

        enter(kWorker);
        bool finished = false;
        bool ok = false;
        const QMetaObject::Connection done = QObject::connect(&session, &TProjectSession::SaveFinished, [&](bool saved, const QString&) {
            finished = true;
            ok = saved;
        });
        QElapsedTimer timer;
        timer.start();
        session.Save();
        startMs.push_back(timer.nsecsElapsed() / 1e6);
        while (!finished)
            runFor(5);
        workerMs.push_back(timer.nsecsElapsed() / 1e6);
        QObject::disconnect(done);
        if (!ok) {
            std::fprintf(stderr, "the save on the worker failed\n");
            return 1;
        }

        enter(kGuiThread);
        timer.restart();
        if (!project.Save(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        guiMs.push_back(timer.nsecsElapsed() / 1e6);
    }

    // a crawl whose one fetch waits on a server that takes the request and never answers
    QTcpServer stall;
    std::vector<QTcpSocket*> held;
    QObject::connect(&stall, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = stall.nextPendingConnection())
            held.push_back(socket);
    });
    stall.listen(QHostAddress::LocalHost);
    TFileRecord waiting;
    waiting.Link = QStringLiteral("http://127.0.0.1:%1/never.html").arg(stall.serverPort()).toStdString();
    project.StoreRecord(waiting);
    SetInteger(Settings(), Setting::AutoSaveInterval, 1000);
    SetInteger(Settings(), Setting::AutoSaveRecords, 0);
    int backgroundSaves = 0;
    bool wasSaving = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (wasSaving && !session.Saving())
            ++backgroundSaves;
        wasSaving = session.Saving();
    });
    enter(kCrawl);
    watch.start(1);
    QElapsedTimer crawlTimer;
    crawlTimer.start();
    if (!session.StartCrawl()) {
        std::fprintf(stderr, "the crawl did not start\n");
        return 1;
    }
    while (backgroundSaves < runs && crawlTimer.elapsed() < 120000)
        runFor(20);
    const double crawlSeconds = crawlTimer.elapsed() / 1000.0;
    watch.stop();
    enter(kIdle);
    probe.stop();
    session.StopCrawl();
    bool crawlEnded = false;
    QObject::connect(&session, &TProjectSession::CrawlFinished, [&] { crawlEnded = true; });
    while (!crawlEnded)
        runFor(20);

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("project: %d documents, %d pictures; list text %.1f MB; %d runs; a %d ms probe timer\n", documents, pictures,
                textSize / 1e6, runs, kProbeMs);
    std::printf("save on the worker: %.0f ms (median), of which %.1f ms on the GUI thread to begin it\n", median(workerMs),
                median(startMs));
    std::printf("save on the GUI thread with events after every piece: %.0f ms (median)\n\n", median(guiMs));
    std::printf("%-34s %7s %8s %8s %8s\n", "gaps in ms", "ticks", "p50", "p99", "max");
    std::printf("background saves during the crawl: %d in %.1f s\n", backgroundSaves, crawlSeconds);
    const char* const names[] = {"idle (baseline)", "saving on the worker", "saving on the GUI thread",
                                 "crawl saving in the background"};
    for (int p = 0; p < kPhases; ++p)
        std::printf("%-34s %7zu %8.2f %8.2f %8.2f\n", names[p], gaps[static_cast<std::size_t>(p)].ms.size(),
                    gaps[static_cast<std::size_t>(p)].Percentile(50), gaps[static_cast<std::size_t>(p)].Percentile(99),
                    gaps[static_cast<std::size_t>(p)].Max());
    const double baseline = gaps[kIdle].Max();
    const double worker = gaps[kWorker].Max();
    std::printf("\nlongest GUI stall while saving on the worker: %.2f ms = %.2f x the idle baseline's longest (%.2f ms), "
                "%.2f x the GUI-thread save's (%.2f ms); target < 50 ms: %s\n",
                worker, baseline > 0 ? worker / baseline : 0.0, baseline, gaps[kGuiThread].Max() > 0 ? worker / gaps[kGuiThread].Max() : 0.0,
                gaps[kGuiThread].Max(), worker < 50 ? "met" : "MISSED");
    const double crawl = gaps[kCrawl].Max();
    std::printf("longest GUI stall while a crawl saves in the background: %.2f ms = %.2f x the idle baseline's longest; "
                "target < 50 ms: %s\n",
                crawl, baseline > 0 ? crawl / baseline : 0.0, crawl < 50 && backgroundSaves > 0 ? "met" : "MISSED");
    SetAppBusy(nullptr);
    return 0;
}

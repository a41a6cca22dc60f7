// The main window on a large project and during a crawl, each figure against a
// baseline measured in the same run. It runs on the offscreen platform with a
// 1920 x 1080 screen unless QT_QPA_PLATFORM is set (under Xvfb, say).
//
//   main_window_bench [--docs N] [--pics N] [--runs R] [--only open,memory,save,scroll,crawl]
//                     [--conditions quiet,busy,database] [--crawl-seconds S] [--latency MS] [--trace]
//
// save, scroll and crawl are measured in each condition: quiet, busy beside two
// CPU-bound processes (stress-ng --cpu 2), and (not by default) database, beside
// a mixed load of database reads and writes: a throwaway PostgreSQL cluster
// (initdb into a temporary folder, served on 127.0.0.1 only, as "nobody" when
// run as root, fsync and synchronous commit off: a load of the cores more than
// of the disk), a scale-10 pgbench database, and pgbench -c 4 -j 2 running while
// each section does. The load is started and stopped here around each section;
// the cluster is made at the first database section and removed when the bench
// ends (idle in between: give database last). Each figure is the median over
// the runs of each run's longest gap, with the GUI thread's own CPU time within
// that gap beside it: a long gap with little CPU is a thread that waited for a
// core, not one that worked.
//
// open    opening a project of --docs documents and --pics pictures in the window
//         until both lists are shown, against TProject::Load of the same file
// memory  peak RSS of a child with the window and that project open, minus the same
//         child with the window empty, against the size of the list text; beside it
//         the same for the project loaded without any view
// save    the GUI thread's longest stall (a 10 ms probe timer) while the project is
//         saved from the window with the busy dialog showing progress: Save, the end
//         of a crawl, opening another project during a crawl; against the idle probe
// scroll  lvPics scrolled from its top to its bottom a page at a time, each page
//         painted; against the same view over a table of ready texts
// crawl   the GUI thread's longest stall during a crawl with every slot at work and a
//         picture arriving about every 100 ms, new pictures shown as thumbnails, then
//         opened in the viewer; against the idle probe
#include "bench/project_fixture.h"

#include "crawl/crawl_scheduler.h"
#include "session/project_session.h"
#include "project/project.h"
#include "project/row_model.h"
#include "settings/app_settings.h"
#include "ui/dialogs/busy_dialog.h"
#include "ui/main/main_window.h"
#include "ui/viewer/viewer_window.h"
#include "ui/widgets/message_boxes.h"

#include "support/http_test_server.h"
#include "support/postgres_cluster.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <time.h>
#include <vector>

namespace {

constexpr int kProbeMs = 10;

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p / 100.0 * (values.size() - 1) + 0.5))];
}

double Max(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The CPU time of the calling thread.
qint64 ThreadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

long PeakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // the wait sleeps in the event loop between looks: a spinning wait would take
    // the core the save's worker needs
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        RunFor(5);
    }
    return true;
}

// The boxes a window would show: counted, never waited for.
class TQuietBoxes final : public TMessageSink {
public:
    TQuietBoxes() { SetMessageSink(this); }
    ~TQuietBoxes() override { SetMessageSink(nullptr); }
    void Error(const QString& text) override { std::fprintf(stderr, "error box: %s\n", qPrintable(text)); }
    bool YesNo(const QString&) override { return false; }
    void Message(const QString&) override { ++messages; }
    int messages = 0;
};

// The gaps between the ticks of a 10 ms timer, by phase.
class TProbe final {
public:
    explicit TProbe(bool trace) : m_trace(trace)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kProbeMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 cpu = ThreadCpuNs();
            if (m_last >= 0 && m_gaps) {
                m_gaps->push_back((now - m_last) / 1e6);
                if (m_cpu)
                    m_cpu->push_back((cpu - m_lastCpu) / 1e6);
                // the thread's own CPU time across the gap tells work on the GUI
                // thread from a thread that waited for a core
                if (m_trace && now - m_last > 20000000)
                    std::fprintf(stderr, "  gap %.1f ms ending %.0f ms into the phase (%.1f ms of it on the CPU)\n",
                                 (now - m_last) / 1e6, (now - m_phaseStart) / 1e6, (cpu - m_lastCpu) / 1e6);
            }
            m_last = now;
            m_lastCpu = cpu;
        });
        m_clock.start();
        m_timer.start();
    }
    // With --trace, a mark of what happened when, on the phase's clock.
    void Mark(const char* what)
    {
        if (m_trace)
            std::fprintf(stderr, "  %s at %.0f ms\n", what, (m_clock.nsecsElapsed() - m_phaseStart) / 1e6);
    }
    // Gaps from now on go to gaps; a gap across two phases belongs to neither.
    void Enter(std::vector<double>* gaps, std::vector<double>* cpu = nullptr)
    {
        RunFor(50);
        m_last = -1;
        m_gaps = gaps;
        m_cpu = cpu;
        m_phaseStart = m_clock.nsecsElapsed();
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_lastCpu = 0;
    qint64 m_phaseStart = 0;
    std::vector<double>* m_gaps = nullptr;
    std::vector<double>* m_cpu = nullptr;
    bool m_trace = false;
};

// One figure over several runs: each run's longest gap and the GUI thread's own
// CPU time within that gap.
struct TFigure {
    std::vector<double> longest;
    std::vector<double> cpu;

    // Takes one run's gaps (and the CPU time of each).
    void AddRun(const std::vector<double>& gaps, const std::vector<double>& gapCpu)
    {
        if (gaps.empty())
            return;
        const auto at = std::max_element(gaps.begin(), gaps.end()) - gaps.begin();
        longest.push_back(gaps[static_cast<std::size_t>(at)]);
        cpu.push_back(static_cast<std::size_t>(at) < gapCpu.size() ? gapCpu[static_cast<std::size_t>(at)] : 0);
    }
    double Value() const { return Median(longest); }
    // the CPU time of the run whose longest gap is the median
    double CpuOfMedian() const
    {
        if (longest.empty())
            return 0;
        std::vector<std::size_t> order(longest.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return longest[a] < longest[b]; });
        return cpu[order[order.size() / 2]];
    }
    QString Runs() const
    {
        QStringList parts;
        for (std::size_t i = 0; i < longest.size(); ++i)
            parts << QStringLiteral("%1/%2").arg(longest[i], 0, 'f', 1).arg(cpu[i], 0, 'f', 1);
        return parts.join(QLatin1Char(' '));
    }
};

// "median 38.5 ms (GUI CPU 12.0 ms; runs gap/cpu: ...)"
void PrintFigure(const char* what, const TFigure& figure, const TFigure* idle)
{
    std::printf("  %-32s %6.1f ms", what, figure.Value());
    if (idle && idle->Value() > 0)
        std::printf(" = %5.2f x idle", figure.Value() / idle->Value());
    std::printf("  GUI CPU in it %5.1f ms   [runs gap/cpu: %s]\n", figure.CpuOfMedian(), qPrintable(figure.Runs()));
}

// A throwaway PostgreSQL cluster with a pgbench database of scale 10, made on
// first use and removed when the bench ends.
class TBenchDatabase final {
public:
    TBenchDatabase() = default;
    TBenchDatabase(const TBenchDatabase&) = delete;
    TBenchDatabase& operator=(const TBenchDatabase&) = delete;
    // Starts the cluster and fills its database once; exits on failure.
    quint16 Port()
    {
        if (m_cluster.IsRunning())
            return m_cluster.Port();
        QString error;
        if (!m_cluster.Start(&error) || !m_cluster.CreateDatabase(QStringLiteral("pgbench"), &error)) {
            std::fprintf(stderr, "no PostgreSQL cluster for the database load: %s\n", qPrintable(error));
            std::exit(1);
        }
        QProcess init;
        init.setProcessChannelMode(QProcess::MergedChannels);
        init.start(QStringLiteral("pgbench"), Arguments({QStringLiteral("-i"), QStringLiteral("-s"), QStringLiteral("10"),
                                                         QStringLiteral("-q")}));
        if (!init.waitForFinished(600000) || init.exitStatus() != QProcess::NormalExit || init.exitCode() != 0) {
            std::fprintf(stderr, "pgbench -i failed (apt-get install postgresql-client): %s\n", init.readAll().constData());
            std::exit(1);
        }
        return m_cluster.Port();
    }
    QStringList Arguments(QStringList options) const
    {
        return options << QStringLiteral("-h") << QStringLiteral("127.0.0.1") << QStringLiteral("-p")
                       << QString::number(m_cluster.Port()) << QStringLiteral("-U") << QStringLiteral("fotoloom")
                       << QStringLiteral("pgbench");
    }

private:
    TPostgresCluster m_cluster;
};

// What runs beside the bench while this lives: nothing ("quiet"), two CPU-bound
// processes ("busy": stress-ng --cpu 2) or a database under a mixed load of
// reads and writes ("database": pgbench -c 4 -j 2 on a scale-10 database, the
// server and its clients on this machine's two cores).
class TLoadBeside final {
public:
    TLoadBeside(const QString& condition, TBenchDatabase& database)
    {
        if (condition == QLatin1String("busy")) {
            m_process.start(QStringLiteral("stress-ng"), {QStringLiteral("--cpu"), QStringLiteral("2"), QStringLiteral("--quiet")});
            if (!m_process.waitForStarted(5000)) {
                std::fprintf(stderr, "stress-ng cannot be started (apt-get install stress-ng)\n");
                std::exit(1);
            }
        } else if (condition == QLatin1String("database")) {
            database.Port();
            // longer than any section: it is stopped when the section ends
            m_process.start(QStringLiteral("pgbench"),
                            database.Arguments({QStringLiteral("-c"), QStringLiteral("4"), QStringLiteral("-j"),
                                                QStringLiteral("2"), QStringLiteral("-T"), QStringLiteral("7200")}));
            if (!m_process.waitForStarted(5000)) {
                std::fprintf(stderr, "pgbench cannot be started (apt-get install postgresql-client)\n");
                std::exit(1);
            }
        } else {
            return;
        }
        RunFor(1000);
        if (m_process.state() != QProcess::Running) {
            std::fprintf(stderr, "the load beside the bench ended at once: %s\n", m_process.readAll().constData());
            std::exit(1);
        }
    }
    ~TLoadBeside()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    static const char* Description(const QString& condition)
    {
        if (condition == QLatin1String("busy"))
            return " (stress-ng --cpu 2 beside the bench)";
        if (condition == QLatin1String("database"))
            return " (pgbench -c 4 -j 2 on a scale-10 PostgreSQL database beside the bench)";
        return "";
    }

private:
    QProcess m_process;
};

bool WindowIdle(TfrmMain& window)
{
    const TProjectSession::TState phase = window.Session().State();
    return (phase == TProjectSession::TState::Open || phase == TProjectSession::TState::NoProject)
           && !window.Session().Saving();
}

// Opens a project in the window and waits until it is open and idle.
bool OpenAndWait(TfrmMain& window, const std::string& name)
{
    window.OpenProject(name);
    return WaitFor([&] { return WindowIdle(window) && window.CurrentProject()
                                && window.CurrentProject()->GetDiskName() == name; },
                   600000);
}

// Both lists painted: the pictures list, then the links list on its tab.
void PaintLists(TfrmMain& window)
{
    auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("pcLists"));
    auto* pics = window.findChild<QTableView*>(QStringLiteral("lvPics"));
    auto* docs = window.findChild<QTableView*>(QStringLiteral("lvDocs"));
    tabs->setCurrentIndex(0);
    pics->viewport()->repaint();
    tabs->setCurrentIndex(1);
    docs->viewport()->repaint();
    tabs->setCurrentIndex(0);
    pics->viewport()->repaint();
}

// The window as the program shows it: maximised on the screen, the busy dialog in use.
struct TShownWindow {
    TdlgAppBusy busy;
    TfrmMain window;
    TShownWindow()
    {
        SetAppBusy(&busy);
        window.ShowMaximised();
        RunFor(200);
    }
    ~TShownWindow()
    {
        window.Session().WaitForSave();
        SetAppBusy(nullptr);
    }
};

// ---- the child processes of the memory figure

int ChildMain(const QString& home, const QString& mode)
{
    QString error;
    if (!AppStartup(TAppFolders{home, home}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    TQuietBoxes boxes;
    TShownWindow shown;
    TProject loaded;
    if (mode == QLatin1String("window")) {
        if (!OpenAndWait(shown.window, "Big"))
            return 1;
        PaintLists(shown.window);
        // a crawl looks records up by name at once: count the name index too
        GetString(*shown.window.CurrentProject()->Documents(), TOptionName::Unchecked("FILE-none"));
        GetString(*shown.window.CurrentProject()->Pictures(), TOptionName::Unchecked("FILE-none"));
    } else if (mode == QLatin1String("load")) {
        if (!loaded.Load("Big"))
            return 1;
        GetString(*loaded.Documents(), TOptionName::Unchecked("FILE-none"));
        GetString(*loaded.Pictures(), TOptionName::Unchecked("FILE-none"));
    }
    RunFor(100);
    std::printf("%ld\n", PeakRssKb());
    return 0;
}

// ---- the scrolling baseline: the same view over ready texts

class TReadyTextModel final : public QAbstractTableModel {
public:
    TReadyTextModel(const TListRowModel& source, QList<QIcon> icons) : m_icons(std::move(icons))
    {
        m_columns = source.columnCount();
        for (int c = 0; c < m_columns; ++c)
            m_headers << source.headerData(c, Qt::Horizontal).toString();
        m_rows.reserve(static_cast<std::size_t>(source.rowCount()));
        for (int row = 0; row < source.rowCount(); ++row) {
            TRow r;
            for (int c = 0; c < m_columns; ++c)
                r.cells << source.data(source.index(row, c)).toString();
            r.icon = source.data(source.index(row, 0), TListRowModel::ImageIndexRole).toInt();
            m_rows.push_back(std::move(r));
        }
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : m_columns; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const TRow& row = m_rows[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole)
            return row.cells.at(index.column());
        if (role == Qt::DecorationRole && index.column() == 0 && row.icon >= 0 && row.icon < m_icons.size())
            return m_icons.at(row.icon);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_headers.size())
            return m_headers.at(section);
        return {};
    }

private:
    struct TRow {
        QStringList cells;
        int icon = -1;
    };
    std::vector<TRow> m_rows;
    QStringList m_headers;
    QList<QIcon> m_icons;
    int m_columns = 0;
};

// Scrolls a view a page at a time from its top to its bottom; the time of each
// page, and in cpu the GUI thread's own CPU time of each.
std::vector<double> ScrollPages(QTableView& view, bool trace, std::vector<double>* cpu = nullptr)
{
    std::vector<double> pages;
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(0);
    view.viewport()->repaint();
    const int step = std::max(1, bar->pageStep());
    for (int value = step; ; value += step) {
        QElapsedTimer clock;
        clock.start();
        const qint64 cpuStart = ThreadCpuNs();
        bar->setValue(std::min(value, bar->maximum()));
        view.viewport()->repaint();
        pages.push_back(clock.nsecsElapsed() / 1e6);
        const double cpuMs = (ThreadCpuNs() - cpuStart) / 1e6;
        if (cpu)
            cpu->push_back(cpuMs);
        if (trace && pages.back() > 16) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            // the monotonic clock, to find the page in a profile taken with perf record -k CLOCK_MONOTONIC
            std::fprintf(stderr, "  page %zu (row %d) took %.1f ms (%.1f ms of it on the CPU), ended at %ld.%06ld s\n",
                         pages.size(), value, pages.back(), cpuMs, long(now.tv_sec), long(now.tv_nsec / 1000));
        }
        if (value >= bar->maximum())
            break;
    }
    return pages;
}

// ---- the crawl

// A photo-like JPEG of the given size and about the given bytes.
QByteArray Photo(QSize size, unsigned seed)
{
    std::mt19937 random(seed);
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor::fromHsv(static_cast<int>(random() % 360), 120, 230));
    sky.setColorAt(1, QColor::fromHsv(static_cast<int>(random() % 360), 160, 90));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 60; ++i) {
        painter.setBrush(QColor::fromHsv(static_cast<int>(random() % 360), 150, 200, 160));
        painter.setPen(Qt::NoPen);
        const int r = 8 + static_cast<int>(random() % 80);
        painter.drawEllipse(QPoint(static_cast<int>(random() % size.width()), static_cast<int>(random() % size.height())), r, r);
    }
    painter.end();
    for (int y = 0; y < size.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int n = static_cast<int>(random() % 13) - 6;
            line[x] = qRgb(std::clamp(qRed(line[x]) + n, 0, 255), std::clamp(qGreen(line[x]) + n, 0, 255),
                           std::clamp(qBlue(line[x]) + n, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(88);
    writer.write(image);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    // an offscreen screen of 1920 x 1080 unless a platform is named
    QTemporaryDir work;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        QFile config(work.filePath(QStringLiteral("screen.json")));
        config.open(QIODevice::WriteOnly);
        config.write(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080, "dpi": 96, "dpr": 1}]})");
        config.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.fileName()).toLocal8Bit());
    }
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", work.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Fotoloom"));
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--child"))
        return ChildMain(args[2], args[3]);

    int documents = 200000;
    int pictures = 200000;
    int runs = 5;
    int crawlSeconds = 10;
    QStringList conditions = {"quiet", "busy"};
    int latencyMs = 150;
    bool trace = false;
    QStringList only = {"open", "memory", "save", "scroll", "crawl"};
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString next = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == QLatin1String("--docs"))
            documents = next.toInt(), ++i;
        else if (a == QLatin1String("--pics"))
            pictures = next.toInt(), ++i;
        else if (a == QLatin1String("--runs"))
            runs = std::max(1, next.toInt()), ++i;
        else if (a == QLatin1String("--only"))
            only = next.split(QLatin1Char(',')), ++i;
        else if (a == QLatin1String("--crawl-seconds"))
            crawlSeconds = std::max(2, next.toInt()), ++i;
        else if (a == QLatin1String("--latency"))
            latencyMs = std::max(0, next.toInt()), ++i;
        else if (a == QLatin1String("--conditions"))
            conditions = next.split(QLatin1Char(',')), ++i;
        else if (a == QLatin1String("--trace"))
            trace = true;
    }

    const QString home = work.filePath(QStringLiteral("home")) + QLatin1Char('/');
    QDir().mkpath(home + QStringLiteral("data"));
    QFile::copy(QStringLiteral(FOTOLOOM_SOURCE_DIR "/data/categories.dat"), home + QStringLiteral("data/categories.dat"));
    QString error;
    if (!AppStartup(TAppFolders{home, QStringLiteral(FOTOLOOM_SHARE_DIR)}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    TQuietBoxes boxes;
    TBenchDatabase database;
    std::printf("screen %dx%d on %s\n", QGuiApplication::primaryScreen()->size().width(),
                QGuiApplication::primaryScreen()->size().height(), qPrintable(QGuiApplication::platformName()));

    qint64 textSize = 0;
    const bool needBig = only.contains("open") || only.contains("memory") || only.contains("save") || only.contains("scroll");
    if (needBig) {
        TProject big;
        SetString(big.Options(), Option::Title, "Big");
        SetString(big.Options(), Option::URL, "http://www.gallery1.com/");
        FillCrawledProject(big, documents, pictures);
        // nothing left to fetch: a crawl of it only ends and saves
        for (TOptionsList* list : {big.Documents(), big.Pictures()}) {
            for (int i = 0; i < list->Count(); ++i) {
                TFileRecord r;
                if (r.FromText(list->Get(i)) && (r.Status == flsInitial || r.Status == flsDeferred)) {
                    r.Status = std::string(flsFailed);
                    big.StoreRecord(r);
                }
            }
        }
        textSize = big.Lists().SectionedSize();
        if (!big.Save(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        TProject small;
        SetString(small.Options(), Option::Title, "Small");
        SetString(small.Options(), Option::URL, "http://www.gallery2.com/");
        small.AddEntryPoint();
        small.Save();
        std::printf("project: %d documents, %d pictures, %.1f MB of list text\n\n", documents, pictures, textSize / 1e6);
    }

    // ---- open
    if (only.contains("open")) {
        std::vector<double> load, open, ratio, session;
        for (int run = 0; run < runs; ++run) {
            {
                // the owner of the open project alone, without a window or busy dialog
                QElapsedTimer t;
                t.start();
                TProjectSession alone;
                alone.OpenProject("Big");
                session.push_back(t.nsecsElapsed() / 1e6);
            }
            auto loadOnly = [&] {
                QElapsedTimer t;
                t.start();
                TProject p;
                if (!p.Load("Big"))
                    std::exit(1);
                load.push_back(t.nsecsElapsed() / 1e6);
            };
            auto inWindow = [&] {
                TShownWindow shown;
                QElapsedTimer t;
                t.start();
                if (!OpenAndWait(shown.window, "Big"))
                    std::exit(1);
                PaintLists(shown.window);
                open.push_back(t.nsecsElapsed() / 1e6);
            };
            if (run % 2 == 0) {
                loadOnly();
                inWindow();
            } else {
                inWindow();
                loadOnly();
            }
            ratio.push_back(open.back() / load.back());
        }
        std::printf("open in the window until both lists are shown: %.0f ms; Load alone %.0f ms (medians of %d)\n",
                    Median(open), Median(load), runs);
        std::printf("  ratio %.2f (median of the runs' own ratios %.2f); target <= 1.3: %s\n", Median(open) / Median(load),
                    Median(ratio), Median(ratio) <= 1.3 ? "met" : "MISSED");
        std::printf("  the same open without a window (read and both lists filled): %.0f ms = %.2f x Load\n\n",
                    Median(session), Median(session) / Median(load));
    }

    // ---- memory
    if (only.contains("memory")) {
        auto child = [&](const char* mode) {
            QProcess process;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            process.setProcessEnvironment(env);
            process.start(app.applicationFilePath(), {QStringLiteral("--child"), home, QLatin1String(mode)});
            process.waitForFinished(-1);
            return process.readAllStandardOutput().trimmed().toLong();
        };
        const long empty = child("empty");
        const long window = child("window");
        const long loaded = child("load");
        std::printf("memory: window empty %ld kB; with the project open and both lists shown %ld kB; project loaded "
                    "without views %ld kB\n",
                    empty, window, loaded);
        std::printf("  window with the project: %.1f MB = %.2f x the list text (%.1f MB); target <= 1.6: %s\n",
                    (window - empty) / 1024.0, (window - empty) * 1024.0 / textSize, textSize / 1e6,
                    (window - empty) * 1024.0 / textSize <= 1.6 ? "met" : "MISSED");
        std::printf("  the project without views, same run: %.2f x the list text\n\n", (loaded - empty) * 1024.0 / textSize);
    }

    // The figures below are measured in each condition, with its load beside the
    // bench, each a median over the runs of each run's longest gap.
    for (const QString& condition : conditions) {
    if (!only.contains("save") && !only.contains("scroll") && !only.contains("crawl"))
        break;
    std::printf("==== %s%s\n\n", qPrintable(condition), TLoadBeside::Description(condition));
    std::fflush(stdout);

    // ---- save
    if (only.contains("save")) {
        TShownWindow shown;
        TfrmMain& window = shown.window;
        if (!OpenAndWait(window, "Big"))
            return 1;
        PaintLists(window);
        window.Session().Scheduler().SetTickInterval(100);
        TLoadBeside load(condition, database);
        TProbe probe(trace);
        TProjectSession& session = window.Session();
        QObject::connect(&session, &TProjectSession::SaveStarted, [&] { probe.Mark("save started"); });
        QObject::connect(&session, &TProjectSession::SaveFinished, [&] { probe.Mark("save finished"); });
        QObject::connect(&session, &TProjectSession::ProjectClosing, [&] { probe.Mark("project closing"); });
        QObject::connect(&session, &TProjectSession::ProjectClosed, [&] { probe.Mark("project closed"); });
        QObject::connect(&session, &TProjectSession::ProjectOpened, [&] { probe.Mark("project opened"); });
        QObject::connect(&session, &TProjectSession::CrawlFinished, [&] { probe.Mark("crawl finished"); });
        QObject::connect(&session, &TProjectSession::CrawlStarted, [&] { probe.Mark("crawl started"); });
        class TShowMarks final : public QObject {
        public:
            explicit TShowMarks(TProbe& probe) : m_probe(probe) {}
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Show)
                    m_probe.Mark("busy dialog shown");
                if (event->type() == QEvent::Hide)
                    m_probe.Mark("busy dialog hidden");
                return false;
            }

        private:
            TProbe& m_probe;
        } marks(probe);
        shown.busy.installEventFilter(&marks);
        TFigure idle, save, crawlEnd, openOther;
        std::vector<double> saveMs, crawlEndMs, openOtherMs;
        for (int run = 0; run < runs; ++run) {
            std::vector<double> gaps, cpu;
            auto enter = [&](TFigure* last) {
                probe.Enter(nullptr);
                if (last)
                    last->AddRun(gaps, cpu);
                gaps.clear();
                cpu.clear();
                probe.Enter(&gaps, &cpu);
            };
            enter(nullptr);
            RunFor(2000);

            enter(&idle);
            QElapsedTimer t;
            t.start();
            window.findChild<QAction*>(QStringLiteral("actSaveProj"))->trigger();
            WaitFor([&] { return WindowIdle(window); }, 600000);
            saveMs.push_back(t.elapsed());

            enter(&save);
            t.restart();
            const int before = boxes.messages;
            window.StartCrawl();
            window.StopCrawl();
            WaitFor([&] { return boxes.messages > before && WindowIdle(window); }, 600000);
            crawlEndMs.push_back(t.elapsed());

            enter(&crawlEnd);
            t.restart();
            window.StartCrawl();
            RunFor(100);
            if (!OpenAndWait(window, "Small"))
                return 1;
            openOtherMs.push_back(t.elapsed());
            probe.Enter(nullptr);
            openOther.AddRun(gaps, cpu);
            if (!OpenAndWait(window, "Big"))
                return 1;
        }
        std::printf("saving from the window, the GUI thread's longest stall (a %d ms probe; median of %d runs' longest):\n",
                    kProbeMs, runs);
        PrintFigure("idle", idle, nullptr);
        PrintFigure("Save", save, &idle);
        PrintFigure("the end of a crawl", crawlEnd, &idle);
        PrintFigure("another project during a crawl", openOther, &idle);
        std::printf("  the save took %.0f ms, the end of a crawl %.0f ms, the other project %.0f ms (medians)\n",
                    Median(saveMs), Median(crawlEndMs), Median(openOtherMs));
        const double worst = std::max({save.Value(), crawlEnd.Value(), openOther.Value()});
        std::printf("  target < 50 ms: %s\n\n", worst < 50 ? "met" : "MISSED");
        std::fflush(stdout);
    }

    // ---- scroll
    if (only.contains("scroll")) {
        TShownWindow shown;
        TfrmMain& window = shown.window;
        if (!OpenAndWait(window, "Big"))
            return 1;
        auto* pics = window.findChild<QTableView*>(QStringLiteral("lvPics"));
        QList<QIcon> icons;
        for (int state = 0; state < 5; ++state) {
            // the icons the window gave its model, one per state image
            TListRowModel& model = window.Session().PicturesModel();
            QIcon icon;
            for (int row = 0; row < model.rowCount() && icon.isNull(); ++row)
                if (model.data(model.index(row, 0), TListRowModel::ImageIndexRole).toInt() == state)
                    icon = model.data(model.index(row, 0), Qt::DecorationRole).value<QIcon>();
            icons << icon;
        }
        TReadyTextModel ready(window.Session().PicturesModel(), icons);
        // the same view settings, in the same place
        QTableView baseline;
        baseline.setModel(&ready);
        baseline.setFont(pics->font());
        baseline.setShowGrid(true);
        baseline.setSelectionBehavior(QAbstractItemView::SelectRows);
        baseline.setWordWrap(false);
        baseline.setIconSize(pics->iconSize());
        baseline.verticalHeader()->hide();
        baseline.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        baseline.verticalHeader()->setDefaultSectionSize(pics->verticalHeader()->defaultSectionSize());
        for (int c = 0; c < ready.columnCount(); ++c)
            baseline.setColumnWidth(c, pics->columnWidth(c));
        baseline.horizontalHeader()->setStretchLastSection(true);
        baseline.setGeometry(QRect(pics->mapToGlobal(QPoint(0, 0)), pics->size()));
        TLoadBeside load(condition, database);
        std::vector<double> ours, theirs, oursCpu;
        TFigure oursLongest, theirsLongest;
        for (int run = 0; run < runs; ++run) {
            baseline.hide();
            window.raise();
            std::vector<double> aCpu;
            const std::vector<double> a = ScrollPages(*pics, trace, &aCpu);
            baseline.show();
            RunFor(100);
            std::vector<double> bCpu;
            const std::vector<double> b = ScrollPages(baseline, trace, &bCpu);
            oursLongest.AddRun(a, aCpu);
            theirsLongest.AddRun(b, bCpu);
            ours.insert(ours.end(), a.begin(), a.end());
            oursCpu.insert(oursCpu.end(), aCpu.begin(), aCpu.end());
            theirs.insert(theirs.end(), b.begin(), b.end());
        }
        std::printf("scrolling lvPics a page at a time over %d rows (%zu pages a run, %d rows a page):\n",
                    window.Session().PicturesModel().rowCount(), ours.size() / static_cast<std::size_t>(runs),
                    pics->verticalScrollBar()->pageStep());
        std::printf("  lvPics            median %.2f ms  p99 %.2f ms  max %.2f ms\n", Median(ours), Percentile(ours, 99), Max(ours));
        std::printf("  ready texts       median %.2f ms  p99 %.2f ms  max %.2f ms\n", Median(theirs), Percentile(theirs, 99),
                    Max(theirs));
        std::printf("  lvPics, the GUI thread's own CPU time per page: median %.2f ms  p99 %.2f ms  max %.2f ms\n",
                    Median(oursCpu), Percentile(oursCpu, 99), Max(oursCpu));
        PrintFigure("lvPics, longest page", oursLongest, nullptr);
        PrintFigure("ready texts, longest page", theirsLongest, nullptr);
        std::printf("  ratio of medians %.2f, of maxima %.2f; every page under 16 ms: %s\n\n", Median(ours) / Median(theirs),
                    Max(ours) / Max(theirs), Max(ours) < 16 ? "met" : "MISSED");
        std::fflush(stdout);
    }

    // ---- crawl
    if (only.contains("crawl")) {
        THttpTestServer server;
        // a catalogue of galleries of photos of 1024 x 768
        std::vector<QByteArray> photos;
        for (unsigned i = 0; i < 8; ++i)
            photos.push_back(Photo(QSize(1024, 768), i + 1));
        const int galleries = 40;
        const int perGallery = 25;
        QByteArray catalogue = "<html><body>\n";
        for (int g = 0; g < galleries; ++g) {
            const QByteArray gallery = "/g" + QByteArray::number(g) + "/";
            catalogue += "<a href=\"" + gallery + "\">gallery</a>\n";
            QByteArray page = "<html><body>\n";
            for (int p = 0; p < perGallery; ++p) {
                const QByteArray path = gallery + "photo" + QByteArray::number(p) + ".jpg";
                page += "<a href=\"" + path + "\">photo</a>\n";
                server.SetRoute(path, THttpTestResponse::Content("image/jpeg", photos[static_cast<std::size_t>(p) % photos.size()]));
            }
            server.SetRoute(gallery, THttpTestResponse::Html(page + "</body></html>"));
        }
        server.SetRoute("/", THttpTestResponse::Html(catalogue + "</body></html>"));
        server.SetLatency(latencyMs);

        TLoadBeside load(condition, database);
        TFigure idle, thumbs, viewed;
        std::vector<double> thumbRates, viewerRates;
        for (int run = 0; run < runs; ++run) {
            // a fresh project each run, so that every run crawls the same pictures
            TProject project;
            SetString(project.Options(), Option::Title, QStringLiteral("Crawled %1 %2").arg(condition).arg(run).toStdString());
            SetString(project.Options(), Option::URL, server.Url("/").toStdString());
            SetString(project.Options(), Option::Domain, "127.0.0.1");
            project.AddEntryPoint();
            project.Save();
            const std::string name = project.GetDiskName();

            TShownWindow shown;
            TfrmMain& window = shown.window;
            TfrmViewer viewer;
            window.SetViewer(&viewer);
            if (!OpenAndWait(window, name))
                return 1;
            window.Session().Scheduler().SetEager(true);
            int picturesStored = 0;
            QObject::connect(&window.Session().Scheduler(), &TCrawlScheduler::RecordStored, [&](const TFileRecord& r) {
                if (r.IsPicture && r.Status == flsSucceed)
                    ++picturesStored;
            });
            TProbe probe(trace);
            QElapsedTimer storedAt;
            QObject::connect(&window.Session().Scheduler(), &TCrawlScheduler::RecordStored, [&](const TFileRecord& r) {
                if (r.IsPicture && r.Status == flsSucceed)
                    storedAt.start();
            });
            // connected after the window: these run once it has shown the picture
            auto shownAfter = [&](const char* how) {
                if (trace && storedAt.isValid() && storedAt.nsecsElapsed() > 15000000)
                    std::fprintf(stderr, "  %s took %.1f ms\n", how, storedAt.nsecsElapsed() / 1e6);
            };
            QObject::connect(&window.Session().Scheduler(), &TCrawlScheduler::ShowInViewer, [&] { shownAfter("showing in the viewer"); });
            QObject::connect(&window.Session().Scheduler(), &TCrawlScheduler::SelectPicture, [&] { shownAfter("selecting"); });
            std::vector<double> gaps, cpu;
            probe.Enter(&gaps, &cpu);
            RunFor(2000);
            probe.Enter(nullptr);
            idle.AddRun(gaps, cpu);

            SetBoolean(Settings(), Setting::OpenNewPic, false);
            SetBoolean(Settings(), Setting::SelectNewPic, true);
            window.StartCrawl();
            // the first pictures arrive after the catalogue and a gallery
            WaitFor([&] { return picturesStored > 0; }, 60000);
            gaps.clear();
            cpu.clear();
            probe.Enter(&gaps, &cpu);
            int start = picturesStored;
            QElapsedTimer t;
            t.start();
            RunFor(crawlSeconds * 1000);
            thumbRates.push_back((picturesStored - start) / (t.elapsed() / 1000.0));
            probe.Enter(nullptr);
            thumbs.AddRun(gaps, cpu);

            SetBoolean(Settings(), Setting::OpenNewPic, true);
            gaps.clear();
            cpu.clear();
            probe.Enter(&gaps, &cpu);
            start = picturesStored;
            t.restart();
            RunFor(crawlSeconds * 1000);
            viewerRates.push_back((picturesStored - start) / (t.elapsed() / 1000.0));
            probe.Enter(nullptr);
            viewed.AddRun(gaps, cpu);
            window.StopCrawl();
            WaitFor([&] { return WindowIdle(window); }, 120000);
            viewer.close();
            window.SetViewer(nullptr);
        }

        std::printf("a crawl with the window shown (eager slots, %d ms latency, photos of 1024 x 768, %.0f KB each; "
                    "median of %d runs' longest gap):\n",
                    latencyMs, photos.front().size() / 1024.0, runs);
        PrintFigure("idle", idle, nullptr);
        PrintFigure(qPrintable(QStringLiteral("thumbnails, %1 pic/s").arg(Median(thumbRates), 0, 'f', 1)), thumbs, &idle);
        PrintFigure(qPrintable(QStringLiteral("viewer, %1 pic/s").arg(Median(viewerRates), 0, 'f', 1)), viewed, &idle);
        std::printf("  target < 50 ms: %s\n\n", std::max(thumbs.Value(), viewed.Value()) < 50 ? "met" : "MISSED");
        std::fflush(stdout);
    }
    }
    AppShutdown();
    return 0;
}

// What the crawl's HTTP cache costs and what it saves: one eager crawl of a site in
// a home of its own, as "fotoloom crawl" makes it, with the cache the slots share or
// without any. The benchmark script (crawl_bench.sh, scenario E) runs it against
// crawl_site under /usr/bin/time and reads the site's counters.
//
//   cache_bench --home DIR --url URL [--project NAME] [--no-cache] [--stop-after N]
//
// The project NAME (a folder name) is made for URL when the home holds none of that
// name, and crawled on where it stopped when it does. --stop-after stops the crawl,
// as Stop or Ctrl+C does, once N pictures have been saved. Prints one line: the
// pictures saved and documents written back in this run, and the bytes the cache
// folder holds.

#include "crawl/crawl_scheduler.h"
#include "project/project.h"
#include "project/row_model.h"
#include "settings/app_settings.h"
#include "base/text_convert.h"

#include "support/temp_home.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDirIterator>
#include <QEventLoop>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>

namespace {

qint64 FolderBytes(const QString& folder)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        bytes += QFileInfo(it.next()).size();
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("One eager crawl with or without the HTTP cache."));
    parser.addHelpOption();
    const QCommandLineOption homeOption(QStringLiteral("home"), QStringLiteral("the home folder"), QStringLiteral("DIR"));
    const QCommandLineOption urlOption(QStringLiteral("url"), QStringLiteral("the starting address"), QStringLiteral("URL"));
    const QCommandLineOption projectOption(QStringLiteral("project"), QStringLiteral("the project's folder name (Cache_bench)"),
                                           QStringLiteral("NAME"), QStringLiteral("Cache_bench"));
    const QCommandLineOption noCacheOption(QStringLiteral("no-cache"), QStringLiteral("crawl without an HTTP cache"));
    const QCommandLineOption stopOption(QStringLiteral("stop-after"), QStringLiteral("stop after N pictures saved"),
                                        QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({homeOption, urlOption, projectOption, noCacheOption, stopOption});
    parser.process(app);
    const QString home = parser.value(homeOption);
    const QString url = parser.value(urlOption);
    const QString name = parser.value(projectOption);
    const int stopAfter = parser.value(stopOption).toInt();
    if (home.isEmpty() || url.isEmpty()) {
        std::fprintf(stderr, "cache_bench: --home and --url are needed\n");
        return 2;
    }
    QDir().mkpath(home);
    if (!TTempHome::StartIn(home + QLatin1Char('/'))) {
        std::fprintf(stderr, "cache_bench: the home could not be set up\n");
        return 1;
    }

    auto loaded = std::make_unique<TProject>();
    const std::string folder = ToStdString(name);
    if (!loaded->Load(folder)) {
        if (loaded->LoadState() != TLoadState::Missing) {
            std::fprintf(stderr, "cache_bench: the project could not be read\n");
            return 1;
        }
        // a new project in place of the one that is not there
        loaded = std::make_unique<TProject>();
        TProject& project = *loaded;
        TOptionsList& o = project.Options();
        SetString(o, Option::Title, folder);
        SetString(o, Option::URL, ToStdString(url));
        SetString(o, Option::Domain, ToStdString(QUrl(url).host()));
        project.SetDiskName(folder);
        project.AddEntryPoint();
        if (!project.Save()) {
            std::fprintf(stderr, "cache_bench: the project could not be saved\n");
            return 1;
        }
    }
    TProject& project = *loaded;
    TListRowModel docsView({"URL", "Attempt", "Result", "Referer"});
    TListRowModel picsView({"Path", "Attempt", "Result", "Info", "File Size", "Referer"});
    project.LoadDocumentsView(&docsView);
    project.LoadPicturesView(&picsView);

    TCrawlScheduler scheduler;
    scheduler.SetProject(&project);
    scheduler.SetEager(true);
    const QString cacheFolder = HomeFolder() + QStringLiteral("cache/");
    if (!parser.isSet(noCacheOption))
        scheduler.SetCacheFolder(cacheFolder);
    int pictures = 0;
    int documents = 0;
    QObject::connect(&scheduler, &TCrawlScheduler::RecordStored, [&](const TFileRecord& r) {
        if (!r.IsPicture) {
            ++documents;
        } else if (r.Status == flsSucceed && ++pictures == stopAfter) {
            scheduler.StopCrawl();
        }
    });
    QEventLoop loop;
    QObject::connect(&scheduler, &TCrawlScheduler::CrawlFinished, &loop, &QEventLoop::quit);
    if (!scheduler.StartCrawl()) {
        std::fprintf(stderr, "cache_bench: the crawl did not start\n");
        return 1;
    }
    loop.exec();
    std::printf("pictures=%d documents=%d cache_bytes=%lld\n", pictures, documents,
                static_cast<long long>(FolderBytes(cacheFolder)));
    AppShutdown();
    return 0;
}

/*
 * Keeps the program's process-wide state in one function-local static: the home, data, projects
 * and install folders, the settings read from config.dat, and the adult keywords from
 * categories.dat. ResolveHomeFolder, ResolveInstallFolder and CheckHomeFolder work on paths alone,
 * before start-up. AppStartup fills the state and sets started; AppShutdown writes config.dat and
 * clears it. WriteSettings and AppShutdown do nothing while started is false. The accessors hand
 * out references into the same state, so before AppStartup they read empty strings. NewFileID
 * builds identifiers from the local date and one shared random generator, unless a test source has
 * been set.
 */
#include "settings/app_settings.h"

#include "base/comma_list.h"
#include "base/disk_write.h"
#include "settings/settings_keys.h"
#include "web/link_extraction.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <memory>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Its folder members end with "/" once AppStartup has set them; started is what lets AppShutdown
// and WriteSettings write.
struct TAppState {
    bool started = false;
    QString home;
    QString data;
    QString projects;
    QString install;
    QString version;
    TOptionsList settings;
    std::vector<std::string> adultWords;
};

TAppState& State()
{
    static TAppState state;
    return state;
}

// Seeded once, from the clock XORed with a draw of std::random_device.
std::mt19937& IdGenerator()
{
    static std::mt19937 generator(static_cast<unsigned>(
        std::chrono::system_clock::now().time_since_epoch().count() ^ std::random_device{}()));
    return generator;
}

// QDir::cleanPath drops a trailing slash and resolves "..", so one slash is added back:
// "a//b/../c/" becomes "a/c/".
QString WithSlash(QString folder)
{
    folder = QDir::cleanPath(folder);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

} // namespace

QString ResolveHomeFolder(const QString& commandLineHome, const QString& exeFolder)
{
    if (!commandLineHome.isEmpty())
        return WithSlash(QDir(commandLineHome).absolutePath());
    const QString env = qEnvironmentVariable("FOTOLOOM_HOME");
    if (!env.isEmpty())
        return WithSlash(QDir(env).absolutePath());
    // A file named "portable" beside the executable keeps the home in the executable's own folder.
    if (!exeFolder.isEmpty() && QFileInfo::exists(QDir(exeFolder).filePath(QStringLiteral("portable"))))
        return WithSlash(exeFolder);
    QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // An XDG_DATA_HOME that is not absolute is ignored, as the XDG base directory rules require.
    if (xdg.isEmpty() || !QDir::isAbsolutePath(xdg))
        xdg = QDir::homePath() + QStringLiteral("/.local/share");
    return WithSlash(xdg + QStringLiteral("/fotoloom"));
}

QString ResolveInstallFolder(const QString& exeFolder)
{
    const QDir exe(exeFolder);
    if (QFileInfo::exists(exe.filePath(QStringLiteral("data/categories.dat"))))
        return WithSlash(exe.absolutePath());
    // For an executable in /usr/bin this gives /usr/share/fotoloom/, because WithSlash resolves
    // the "..".
    return WithSlash(exe.absoluteFilePath(QStringLiteral("../share/fotoloom")));
}

THomeProblem CheckHomeFolder(const QString& home, bool forWriting, QString* reason)
{
    const QString folder = QDir::cleanPath(home);
    struct stat info {};
    int error = 0;
    // ENOENT is no problem, since the home may be made later; a file in the way (ENOTDIR) or any
    // other stat error gives NotAFolder.
    if (::stat(QFile::encodeName(folder).constData(), &info) == 0)
        error = S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    else if (errno != ENOENT)
        error = errno;
    if (error != 0) {
        *reason = SystemReason(error);
        return THomeProblem::NotAFolder;
    }
    if (!forWriting)
        return THomeProblem::None;
    // a file in the way is found before anything is made
    for (const char* sub : {"/data", "/Projects"}) {
        const QString path = folder + QLatin1String(sub);
        if (::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            *reason = QStringLiteral("%1: %2").arg(path, SystemReason(ENOTDIR));
            return THomeProblem::CannotWrite;
        }
    }
    // Each folder is made and then probed in turn; the first failure stops the loop and names that
    // path.
    for (const char* sub : {"/data", "/Projects"}) {
        const QString path = folder + QLatin1String(sub);
        error = MakeFolderError(path);
        if (error == 0) {
            // permissions or a read-only mount: only making a real file tells
            QByteArray probe = QFile::encodeName(path) + "/.fotoloom-write-XXXXXX";
            // mkstemp replaces the six X characters in probe itself, so probe then holds the real
            // name for unlink.
            const int fd = ::mkstemp(probe.data());
            if (fd < 0) {
                error = errno;
            } else {
                ::close(fd);
                ::unlink(probe.constData());
            }
        }
        if (error != 0) {
            *reason = QStringLiteral("%1: %2").arg(path, SystemReason(error));
            return THomeProblem::CannotWrite;
        }
    }
    return THomeProblem::None;
}

bool AppStartup(const TAppFolders& folders, QString* error)
{
    TAppState& s = State();
    // Calling it here seeds the generator at start-up rather than at the first identifier.
    IdGenerator();
    // Clearing first lets a second AppStartup begin from nothing.
    s.settings.Clear();
    s.adultWords.clear();
    s.home = WithSlash(folders.home);
    s.install = WithSlash(folders.install);
    s.data = s.home + QStringLiteral("data/");
    s.projects = s.home + QStringLiteral("Projects/");
    QDir().mkpath(s.data);
    QDir().mkpath(s.projects);
    s.version = QStringLiteral(FOTOLOOM_VERSION);

    // the installed keyword files seed a new home
    for (const char* name : {"categories.dat", "catnames.dat"}) {
        const QString target = s.data + QLatin1String(name);
        const QString source = s.install + QStringLiteral("data/") + QLatin1String(name);
        // The QFileInfo comparison skips the copy when the home's data/ and the installation's
        // data/ are the same folder, as in a portable home.
        if (!QFileInfo::exists(target) && QFileInfo::exists(source) && QFileInfo(source) != QFileInfo(target))
            QFile::copy(source, target);
    }

    const QString config = s.data + QStringLiteral("config.dat");
    // A missing config.dat is first written from the list that was just cleared, then read back.
    if (!QFileInfo::exists(config))
        s.settings.SaveToFile(config);
    s.settings.LoadFromFile(config);

    TOptionsList& settings = s.settings;
    // a value that must be a number but is not counts as not set
    ForEachKey(Setting::WrittenAtStartUp, [&settings](const auto& key) {
        if (!IsSet(settings, key))
            SetValue(settings, key, *key.initial);
    });

    TOptionsList categories;
    const QString categoriesPath = s.data + QStringLiteral("categories.dat");
    // Failing here leaves started false, so a later AppShutdown writes nothing.
    if (!categories.LoadFromFile(categoriesPath)) {
        if (error)
            *error = QStringLiteral("Cannot open %1: the keyword file of the installation is missing").arg(categoriesPath);
        return false;
    }
    std::string_view erotic;
    // The adult keywords are the comma-separated value of Setting::AdultCategory in
    // categories.dat; without that key the list stays empty.
    if (categories.FindValue(Setting::AdultCategory, &erotic))
        ReadCommaList(erotic, s.adultWords);
    s.started = true;
    return true;
}

bool AppShutdown(QString* error)
{
    TAppState& s = State();
    if (!s.started)
        return true;
    const QString config = s.data + QStringLiteral("config.dat");
    const bool ok = s.settings.SaveToFile(config);
    if (!ok && error)
        *error = QStringLiteral("Cannot write %1: the settings of this run are lost").arg(config);
    s.settings.Clear();
    s.adultWords.clear();
    s.started = false;
    return ok;
}

bool WriteSettings(QString* error)
{
    const TAppState& s = State();
    if (!s.started)
        return true;
    const QString config = s.data + QStringLiteral("config.dat");
    if (s.settings.SaveToFile(config))
        return true;
    if (error)
        *error = QStringLiteral("Cannot write %1: the settings are kept until the program ends").arg(config);
    return false;
}

bool AppStarted()
{
    return State().started;
}

TOptionsList& Settings()
{
    return State().settings;
}

const QString& HomeFolder()
{
    return State().home;
}

const QString& DataFolder()
{
    return State().data;
}

const QString& ProjectsFolder()
{
    return State().projects;
}

const QString& InstallFolder()
{
    return State().install;
}

QString ImagesFolder()
{
    return State().install + QStringLiteral("images/");
}

const QString& AppVersion()
{
    return State().version;
}

const std::vector<std::string>& AdultWords()
{
    return State().adultWords;
}

void SetAdultWords(std::vector<std::string> words)
{
    State().adultWords = std::move(words);
}

// For 2024-03-07 at second 5 with random 0x1A: "018", "3", "07", "05" and "001A" give
// "01830705001A". A month fits one hex digit and a day or second fits two, so only a random part
// of 0x10000 or more makes the thirteenth digit.
std::string FormatFileID(int year, int month, int day, int second, unsigned random)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%03X%X%02X%02X%04X", static_cast<unsigned>(year % 1000),
                  static_cast<unsigned>(month), static_cast<unsigned>(day), static_cast<unsigned>(second), random);
    return buffer;
}

namespace {
// While this is null, NewFileID uses the clock and the random generator.
std::string (*g_fileIDSource)() = nullptr;
} // namespace

void SetFileIDSource(std::string (*source)())
{
    g_fileIDSource = source;
}

std::string NewFileID()
{
    if (g_fileIDSource)
        return g_fileIDSource();
    // the local date is looked up once per second: a crawl makes many identifiers in one
    static std::time_t cachedSecond = -1;
    static std::tm local{};
    const std::time_t now = std::time(nullptr);
    // localtime_r runs only when the second has changed since the last identifier.
    if (now != cachedSecond) {
        cachedSecond = now;
        localtime_r(&now, &local);
    }
    // The upper bound 0xFFFFE keeps the random part at five hex digits at most.
    std::uniform_int_distribution<unsigned> draw(0, 0xFFFFE);
    return FormatFileID(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_sec, draw(IdGenerator()));
}

// Checks against the keywords loaded at start-up, or against the list from SetAdultWords; before
// either of these the list is empty.
bool ContainsAdultWord(std::string_view text)
{
    return ContainsAdultWord(text, AdultWords());
}

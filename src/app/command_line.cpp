/*
 * Parses the fotoloom command line and runs one command: new, list, show, crawl, demo, view, or
 * the main window. RunCommandLine first reads the global options up to the first plain word, which
 * becomes the command. It then checks that command's own arguments in full before touching the
 * disk. Only then does it resolve and check the home folder, call AppStartup, dispatch to one Run
 * helper and call AppShutdown, unless the command is read-only or found no project. The helpers
 * share only the TArguments cursor, which the global loop, ParseNew and the command branches
 * consume in order.
 */
#include "app/command_line.h"

#include "app/demo_gallery.h"
#include "app/gui_main.h"
#include "app/headless_crawl.h"
#include "app/new_project.h"
#include "app/terminal_progress.h"
#include "app/view_command.h"
#include "web/address.h"
#include "project/file_record.h"
#include "project/project.h"
#include "project/project_list.h"
#include "settings/app_settings.h"
#include "base/text_convert.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

// Exit statuses: 0 success; 1 a failure while running, or a project that exists but cannot be
// read; 2 wrong usage or a missing project.
constexpr int kExitOk = 0;
constexpr int kExitFatal = 1;
constexpr int kExitUsage = 2;

// Placeholders %1 to %5 are filled by HelpText with a new project's defaults, the last three in
// kilobytes.
const char kHelp[] =
    "Usage: fotoloom [--home DIR] COMMAND [OPTIONS]\n"
    "       fotoloom [--home DIR] [NAME]\n"
    "\n"
    "Fotoloom harvests the pictures of a web site into a project folder.\n"
    "\n"
    "On a desktop, fotoloom alone opens the main window, and fotoloom NAME opens\n"
    "the project NAME (a folder name or UIN) in it; demo crawls the demo site in\n"
    "the main window. Without a display everything runs on the terminal.\n"
    "\n"
    "Commands:\n"
    "  new URL      make a crawl project for a starting address and print its folder name\n"
    "      --title T          the project's title (default: the address's host)\n"
    "      --category C       its category (default: guessed from the address)\n"
    "      --catalog          the address is a catalogue of links to galleries:\n"
    "                         follow documents on any host\n"
    "      --min-width N      smallest picture width in pixels (default %1)\n"
    "      --min-height N     smallest picture height in pixels (default %2)\n"
    "      --min-size KB      smallest picture file (default %3)\n"
    "      --max-size KB      largest picture file (default %4)\n"
    "      --max-doc KB       largest document (default %5)\n"
    "      --path TEXT        follow only documents whose address contains TEXT\n"
    "  list         list every project: UIN, folder name, category, title\n"
    "  show NAME    show a project (by folder name or UIN): its information,\n"
    "               options and the states of its records\n"
    "  crawl URL    make a project as new does (same options) and crawl it\n"
    "  crawl NAME   resume the crawl of a saved project\n"
    "      --eager            service a slot as soon as its fetch ends, and fetch\n"
    "                         pictures in every slot\n"
    "  demo         serve a small gallery site on 127.0.0.1 and crawl it into\n"
    "               the project \"Demo Gallery\" (--eager as for crawl)\n"
    "  view NAME    show a project's downloaded pictures full screen, one at a\n"
    "               time or as a slide show (needs a display; Esc closes)\n"
    "\n"
    "Ctrl+C stops a crawl: running fetches are kept for the next run, and the\n"
    "project is saved.\n"
    "\n"
    "Options:\n"
    "  --home DIR   keep data/ and Projects/ in DIR (else $FOTOLOOM_HOME,\n"
    "               else beside the program when a file 'portable' is there,\n"
    "               else $XDG_DATA_HOME/fotoloom)\n"
    "  --version    print the version\n"
    "  --help       print this help\n"
    "\n"
    "Exit status: 0 done; 1 failed (a project file that cannot be read is left\n"
    "as it is); 2 wrong usage, a home that is not a folder, or no such project.\n";

// the defaults shown are a new project's
std::string HelpText()
{
    // Each arg() fills the lowest-numbered placeholder left, so these calls must stay in the order
    // %1 to %5; the byte defaults are divided by 1024 with truncation, so 20480 bytes shows as 20.
    return QString::fromLatin1(kHelp)
        .arg(*Option::MinWidth.initial)
        .arg(*Option::MinHeight.initial)
        .arg(*Option::MinPicSize.initial / 1024)
        .arg(*Option::MaxPicSize.initial / 1024)
        .arg(*Option::MaxDocSize.initial / 1024)
        .toStdString();
}

// Writes the text as UTF-8 and then a newline; fwrite with the byte count writes every byte,
// embedded NULs included.
void Print(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

// Prints the message to stderr in the local 8-bit encoding and returns the code, so a caller can
// write return Fail(...); the default is the usage status 2.
int Fail(const QString& message, int code = kExitUsage)
{
    std::fprintf(stderr, "fotoloom: %s\n", message.toLocal8Bit().constData());
    return code;
}

// Walks the arguments; an option's value is the next argument or follows "=".
class TArguments {
public:
    // Keeps its own list; m_pos is the index of the next argument to hand out.
    explicit TArguments(const QStringList& list) : m_list(list) {}
    bool AtEnd() const { return m_pos >= m_list.size(); }
    QString Next() { return m_list.at(m_pos++); }
    // The value comes from the text after '=' when the inline string is non-null, even when it is
    // empty; otherwise the next argument is consumed. A null inline_ pointer always takes the next
    // argument, and the result is false only when no argument is left.
    bool Value(const QString& option, QString* inline_, QString* value)
    {
        if (inline_ && !inline_->isNull()) {
            *value = *inline_;
            return true;
        }
        if (AtEnd())
            return false;
        *value = Next();
        return true;
    }

private:
    QStringList m_list;
    int m_pos = 0;
};

// splits "--name=value" into its name and value
QString OptionName(const QString& argument, QString* value)
{
    const int eq = argument.indexOf(QLatin1Char('='));
    // Only an argument starting with '--' that contains '=' is split: '--min-width=5' gives
    // '--min-width' and '5'. '-x=1' or 'a=b' come back whole with a null value, which Value reads
    // as "no inline value".
    if (argument.startsWith(QLatin1String("--")) && eq > 0) {
        *value = argument.mid(eq + 1);
        return argument.left(eq);
    }
    *value = QString();
    return argument;
}

bool ParseCount(const QString& text, qint64 limit, int* value)
{
    // Takes a decimal count from 0 to limit; empty or non-numeric text and values out of range
    // fail and leave *value untouched. Checking the range before the cast keeps the narrowing to
    // int exact, since every limit passed is at most INT32_MAX.
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < 0 || n > limit)
        return false;
    *value = static_cast<int>(n);
    return true;
}

// Reads the options of "new" (and of "crawl", which adds --eager); the first
// argument that is no option goes to request.url. An error message when they are wrong.
QString ParseNew(TArguments& args, TNewRequest& request, bool* eager = nullptr)
{
    // The largest kilobyte count whose byte size (times 1024) stays within INT32_MAX, which is
    // 2097151.
    constexpr qint64 kMaxKb = INT32_MAX / 1024;
    while (!args.AtEnd()) {
        const QString argument = args.Next();
        QString inlineValue;
        const QString name = OptionName(argument, &inlineValue);
        // Reads this option's value from after '=' or from the next argument; in the second case
        // args advances past it.
        auto value = [&](QString* out) { return args.Value(name, &inlineValue, out); };
        QString text;
        // A bare word is the starting address, or for crawl a project name; a second bare word is
        // refused.
        if (!name.startsWith(QLatin1String("--"))) {
            if (!request.url.isEmpty())
                return QStringLiteral("unexpected argument '%1'").arg(Shown(argument));
            request.url = argument;
            continue;
        }
        // Flags take no value: '--catalog=yes' has a non-null inline value, so it falls through
        // and ends as an unknown option.
        if (name == QLatin1String("--catalog") && inlineValue.isNull()) {
            request.catalog = true;
            continue;
        }
        // --eager exists only when the caller passes an eager pointer, so for new it is reported
        // as an unknown option.
        if (eager && name == QLatin1String("--eager") && inlineValue.isNull()) {
            *eager = true;
            continue;
        }
        struct TNumber {
            const char* option;
            std::optional<int>* target;
            qint64 limit;
        };
        // Width and height are pixel counts up to INT32_MAX; the three sizes are kilobytes up to
        // kMaxKb.
        const TNumber numbers[] = {
            {"--min-width", &request.minWidth, INT32_MAX},   {"--min-height", &request.minHeight, INT32_MAX},
            {"--min-size", &request.minSizeKb, kMaxKb},      {"--max-size", &request.maxSizeKb, kMaxKb},
            {"--max-doc", &request.maxDocKb, kMaxKb},
        };
        bool matched = false;
        // At most one entry matches the name; when an option is given twice, the later value
        // overwrites the earlier one.
        for (const TNumber& number : numbers) {
            if (name != QLatin1String(number.option))
                continue;
            matched = true;
            int n = 0;
            if (!value(&text))
                return QStringLiteral("option %1 needs a value").arg(name);
            // For example, '--max-size 3000000' fails because it is above 2097151, and
            // '--min-width -1' fails the lower bound.
            if (!ParseCount(text, number.limit, &n))
                return QStringLiteral("option %1 takes a whole number from 0 to %2, not '%3'").arg(name).arg(number.limit).arg(Shown(text));
            *number.target = n;
        }
        if (matched)
            continue;
        // The text options come last; any other '--' name is an error. An empty text value is
        // accepted and stored as given.
        std::optional<QString>* textTarget = nullptr;
        if (name == QLatin1String("--title"))
            textTarget = &request.title;
        else if (name == QLatin1String("--category"))
            textTarget = &request.category;
        else if (name == QLatin1String("--path"))
            textTarget = &request.path;
        if (!textTarget)
            return QStringLiteral("unknown option '%1'").arg(Shown(argument));
        if (!value(&text))
            return QStringLiteral("option %1 needs a value").arg(name);
        *textTarget = text;
    }
    // A null string means every argument was accepted; request.url may still be empty, and each
    // caller checks that itself.
    return {};
}

// On success prints only the new project's folder name on stdout; on failure the reason from
// MakeNewProject goes to stderr with status 1.
int RunNew(const TNewRequest& request)
{
    QString error;
    const std::unique_ptr<TProject> project = MakeNewProject(request, &error);
    if (!project)
        return Fail(error, kExitFatal);
    Print(ToQString(project->GetDiskName()));
    return kExitOk;
}

// Prints one tab-separated line per readable project in list order: UIN, folder name, category,
// title.
int RunList()
{
    TProjectList list;
    list.LoadProjects();
    for (int i = 0; i < list.Count(); ++i) {
        TProject* project = list.ProjectAt(i);
        const TOptionsList& o = project->Options();
        Print(ToQString(GetString(o, Option::UIN)) + QLatin1Char('\t') + ToQString(project->GetDiskName()) + QLatin1Char('\t')
              + ToQString(GetString(o, Option::Category)) + QLatin1Char('\t') + ToQString(GetString(o, Option::Title)));
    }
    // a damaged project is not a missing one: say so, after the readable ones
    int status = kExitOk;
    // Each unreadable project gets its own message on stderr; the status becomes 1 if there is at
    // least one, else it stays 0.
    for (const TUnreadableProject& bad : list.Unreadable())
        status = Fail(CannotReadMessage(ToQString(bad.folder), bad.state, bad.reason), kExitFatal);
    return status;
}

// The folder of a project named by its folder name or by its UIN; "" when none.
std::string FindProjectFolder(const QString& name)
{
    const std::string asFolder = ToStdString(name);
    // The name is tried as a folder only when IsSafeDiskName accepts it and its Info/project.dat
    // exists; the check runs before the name is joined to the path. Otherwise every project is
    // loaded and the name is looked up as a UIN, giving "" when none matches.
    if (IsSafeDiskName(asFolder) && QFileInfo::exists(ProjectsFolder() + name + QStringLiteral("/Info/project.dat")))
        return asFolder;
    TProjectList list;
    list.LoadProjects();
    const int i = list.IndexOfUIN(asFolder);
    return i < 0 ? std::string() : list.ProjectAt(i)->GetDiskName();
}

// Counts one list's records by status. It prints the five known states in a fixed order, zeros
// included, then any other status found, then the records FromText could not parse. A null list
// prints "0 records" and zero for every known state.
void PrintStates(const char* title, const TOptionsList* list)
{
    static const std::string_view kStates[] = {flsInitial, flsProcessing, flsDeferred, flsSucceed, flsFailed};
    std::map<std::string, int> counts;
    int unreadable = 0;
    const int n = list ? list->Count() : 0;
    for (int i = 0; i < n; ++i) {
        TFileRecord record;
        if (record.FromText(list->Get(i)))
            ++counts[record.Status];
        else
            ++unreadable;
    }
    Print(QStringLiteral("%1: %2 records").arg(QLatin1String(title)).arg(n));
    for (std::string_view state : kStates)
        Print(QStringLiteral("  %1 %2").arg(ToQString(state), -14).arg(counts[std::string(state)], 7));
    for (const auto& [state, count] : counts) {
        bool known = false;
        for (std::string_view s : kStates)
            known = known || state == s;
        if (!known)
            Print(QStringLiteral("  %1 %2").arg(ToQString(state), -14).arg(count, 7));
    }
    if (unreadable > 0)
        Print(QStringLiteral("  %1 %2").arg(QStringLiteral("(unreadable)"), -14).arg(unreadable, 7));
}

// Loads the project named on the command line; the exit status when it cannot
// be: 2 when there is none, 1 when it is there but cannot be read.
std::optional<int> LoadNamedProject(const QString& name, TProject& project)
{
    const std::string folder = FindProjectFolder(name);
    if (folder.empty())
        return Fail(QStringLiteral("no project '%1' in %2").arg(Shown(name), ProjectsFolder()));
    if (project.Load(folder))
        return std::nullopt;
    // Load can still report the state Missing after a folder was found; that case is treated as no
    // project (status 2), while any other load failure is status 1.
    if (project.LoadState() == TLoadState::Missing)
        return Fail(QStringLiteral("no project '%1' in %2").arg(Shown(name), ProjectsFolder()));
    return Fail(CannotReadMessage(name, project.LoadState(), project.LoadFailure()), kExitFatal);
}

// Prints the info lines, every option as stored, the record state counts for documents and
// pictures, and only the number of links; a null links list counts as 0.
int RunShow(const QString& name)
{
    TProject project;
    if (const std::optional<int> status = LoadNamedProject(name, project))
        return *status;
    for (const QString& line : project.GetInfo())
        Print(line);
    Print(QString());
    Print(QStringLiteral("Options:"));
    for (int i = 0; i < project.Options().Count(); ++i)
        Print(QStringLiteral("  ") + ToQString(project.Options().Get(i)));
    Print(QString());
    PrintStates("Documents", project.Documents());
    PrintStates("Pictures", project.Pictures());
    const TOptionsList* links = project.Links();
    Print(QStringLiteral("Links: %1").arg(links ? links->Count() : 0));
    return kExitOk;
}

} // namespace

// Global options are read only up to the first word not starting with '-'. That word is the
// command, and the remaining arguments are left for it. --version, --help and -h end at once with
// 0; a lone '-' is an unknown option.
int RunCommandLine(const QStringList& arguments)
{
    TArguments args(arguments);
    QString home;
    QString command;
    while (!args.AtEnd()) {
        const QString argument = args.Next();
        QString inlineValue;
        const QString name = OptionName(argument, &inlineValue);
        // --home is matched by name, so both '--home=DIR' and '--home DIR' work; an empty folder
        // is refused with status 2. --version and --help are compared whole, so '--version=1' is
        // unknown.
        if (name == QLatin1String("--home")) {
            if (!args.Value(name, &inlineValue, &home) || home.isEmpty())
                return Fail(QStringLiteral("option --home needs a folder"));
        } else if (argument == QLatin1String("--version")) {
            Print(QStringLiteral("Fotoloom %1").arg(QStringLiteral(FOTOLOOM_VERSION)));
            return kExitOk;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            std::fputs(HelpText().c_str(), stdout);
            return kExitOk;
        } else if (argument.startsWith(QLatin1Char('-'))) {
            return Fail(QStringLiteral("unknown option '%1' (see fotoloom --help)").arg(Shown(argument)));
        } else {
            command = argument;
            break;
        }
    }
    // on a desktop the program is its windows; without one, its commands
    const bool withWindows = QCoreApplication::instance()->inherits("QApplication");
    bool mainWindow = false;
    if (command.isEmpty()) {
        if (!withWindows) {
            std::fputs(HelpText().c_str(), stdout);
            return kExitOk;
        }
        mainWindow = true;
    }

    // everything is read and checked before anything is written
    TNewRequest request;
    QString projectName;
    bool eager = false;
    // True when crawl was given an address, so a new project is made; otherwise request.url is
    // taken as a project name.
    bool crawlNew = false;
    if (mainWindow) {
        // no command: the main window with no project
    } else if (command == QLatin1String("new")) {
        // Checks run in order: parse errors, then a missing address, then the address itself.
        QString error = ParseNew(args, request);
        if (error.isEmpty() && request.url.isEmpty())
            error = QStringLiteral("new needs a starting address");
        if (error.isEmpty())
            error = CheckStartingAddress(request.url);
        if (!error.isEmpty())
            return Fail(error);
    } else if (command == QLatin1String("crawl")) {
        QString error = ParseNew(args, request, &eager);
        if (error.isEmpty() && request.url.isEmpty())
            error = QStringLiteral("crawl needs a starting address or a project name");
        if (!error.isEmpty())
            return Fail(error);
        crawlNew = request.url.contains(QLatin1String("://")) || request.url.startsWith(QLatin1String("www."), Qt::CaseInsensitive);
        if (crawlNew) {
            error = CheckStartingAddress(request.url);
            if (!error.isEmpty())
                return Fail(error);
        } else {
            projectName = request.url;
        }
    } else if (command == QLatin1String("demo")) {
        // demo takes only --eager, compared whole, so '--eager=1' is refused.
        while (!args.AtEnd()) {
            const QString argument = args.Next();
            if (argument != QLatin1String("--eager"))
                return Fail(QStringLiteral("unknown option '%1'").arg(Shown(argument)));
            eager = true;
        }
        // With a display the demo runs in the main window; without one it runs on the terminal.
        mainWindow = withWindows;
    } else if (command == QLatin1String("list")) {
        if (!args.AtEnd())
            return Fail(QStringLiteral("unexpected argument '%1'").arg(Shown(args.Next())));
    } else if (command == QLatin1String("show") || command == QLatin1String("view")) {
        if (args.AtEnd())
            return Fail(QStringLiteral("%1 needs a project name").arg(command));
        projectName = args.Next();
        if (!args.AtEnd())
            return Fail(QStringLiteral("unexpected argument '%1'").arg(Shown(args.Next())));
    } else if (withWindows) {
        // a project's name: the main window opens it
        if (!args.AtEnd())
            return Fail(QStringLiteral("unexpected argument '%1'").arg(Shown(args.Next())));
        projectName = command;
        mainWindow = true;
    } else {
        // Without a display an unknown word is an error rather than a project name.
        return Fail(QStringLiteral("unknown command '%1' (see fotoloom --help)").arg(Shown(command)));
    }

    const QString exeFolder = QCoreApplication::applicationDirPath();
    // The home folder comes from ResolveHomeFolder with --home, when given, and the program's
    // folder; it is worked out only after every argument has passed.
    TAppFolders folders{ResolveHomeFolder(home, exeFolder), ResolveInstallFolder(exeFolder)};
    // view writes its settings itself when the viewer closes
    const bool readOnly = command == QLatin1String("list") || command == QLatin1String("show") || command == QLatin1String("view");
    // These commands must find an existing project, so a missing Projects folder fails them with
    // status 2 as "no project".
    const bool needsProject = command == QLatin1String("show") || command == QLatin1String("view")
                              || (command == QLatin1String("crawl") && !crawlNew) || (mainWindow && !projectName.isEmpty());
    // a home that cannot hold the work is refused before any of it starts
    QString reason;
    // The home is checked twice. The check with false fails with status 2 as "cannot use". For
    // commands that write, the check with true fails with status 1 as "cannot write".
    if (CheckHomeFolder(folders.home, false, &reason) != THomeProblem::None)
        return Fail(QStringLiteral("cannot use the home folder %1: %2").arg(QDir::cleanPath(folders.home), reason));
    // Without a Projects folder, read-only commands end with 0 having printed nothing, commands
    // needing a project fail with 2, and the others go on.
    if (!QFileInfo(folders.home + QStringLiteral("Projects")).isDir()) {
        if (needsProject)
            return Fail(QStringLiteral("no project '%1' in %2Projects/").arg(Shown(projectName), folders.home));
        if (readOnly)
            return kExitOk;
    }
    if (!readOnly && CheckHomeFolder(folders.home, true, &reason) != THomeProblem::None)
        return Fail(QStringLiteral("cannot write in the home folder %1: %2").arg(QDir::cleanPath(folders.home), reason), kExitFatal);

    std::unique_ptr<TTerminalProgress> progress;
    // Terminal progress is made only for terminal runs whose stderr is a terminal, and is
    // registered with SetAppBusy.
    if (!mainWindow && isatty(STDERR_FILENO)) {
        progress = std::make_unique<TTerminalProgress>();
        SetAppBusy(progress.get());
    }
    QString error;
    // AppStartup runs only after every check above, so a rejected command line never starts the
    // application.
    if (!AppStartup(folders, &error))
        return Fail(error, kExitFatal);

    int status = kExitOk;
    // Set when the named project was not found or was refused, so AppShutdown is skipped and
    // nothing is saved.
    bool wroteNothing = false;
    if (mainWindow) {
        TMainWindowStart start;
        if (command == QLatin1String("demo")) {
            start.kind = TMainWindowStart::TKind::Demo;
            start.eager = eager;
        } else if (!projectName.isEmpty()) {
            start.kind = TMainWindowStart::TKind::Project;
            // The name is resolved as a folder name or UIN; if neither matches, the window does
            // not open and the status is 2.
            start.diskName = FindProjectFolder(projectName);
        }
        if (start.kind == TMainWindowStart::TKind::Project && start.diskName.empty()) {
            status = Fail(QStringLiteral("no project '%1' in %2").arg(Shown(projectName), ProjectsFolder()));
            wroteNothing = true;
        } else {
            status = RunMainWindow(start);
        }
    } else if (command == QLatin1String("new")) {
        status = RunNew(request);
    } else if (command == QLatin1String("list")) {
        status = RunList();
    } else if (command == QLatin1String("show")) {
        status = RunShow(projectName);
    } else if (command == QLatin1String("demo")) {
        status = RunDemo(eager);
    } else if (command == QLatin1String("view")) {
        const std::string folder = FindProjectFolder(projectName);
        status = folder.empty() ? Fail(QStringLiteral("no project '%1' in %2").arg(projectName, ProjectsFolder()))
                                : RunView(folder, projectName);
    } else if (crawlNew) {
        // A new crawl's project is made from the parsed request only here, after AppStartup, and
        // ownership passes to RunHeadlessCrawl.
        std::unique_ptr<TProject> project = MakeNewProject(request, &error);
        status = project ? RunHeadlessCrawl(std::move(project), eager) : Fail(error, kExitFatal);
    } else {
        // a project that cannot be read is never crawled: the save at the end would replace its file
        auto project = std::make_unique<TProject>();
        // A status comes back only on failure; an empty optional means the project loaded.
        const std::optional<int> refused = LoadNamedProject(projectName, *project);
        if (refused) {
            status = *refused;
            wroteNothing = true;
        } else {
            status = RunHeadlessCrawl(std::move(project), eager);
        }
    }

    // the read-only commands, and a command that found no project, write nothing
    if (!readOnly && !wroteNothing && !AppShutdown(&error) && status == kExitOk)
        status = Fail(error, kExitFatal);
    // Unregisters the terminal progress before it is destroyed on return. A failing AppShutdown
    // above turns only a status of 0 into 1, so an earlier failure's status is kept.
    SetAppBusy(nullptr);
    return status;
}

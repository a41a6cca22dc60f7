#include "commands/command_line.h"
#include "commands/copies_command.h"

#include "commands/demo_gallery.h"
#include "commands/headless_crawl.h"
#include "commands/new_project.h"
#include "commands/terminal_progress.h"
#include "crawl/tls_config.h"
#include "web/address.h"
#include "project/file_record.h"
#include "project/project.h"
#include "project/project_list.h"
#include "project/project_lock.h"
#include "settings/app_settings.h"
#include "base/text_convert.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFatal = 1;
constexpr int kExitUsage = 2;

void Print(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

int Fail(const QString& message, int code = kExitUsage)
{
    std::fprintf(stderr, "fotoloom: %s\n", message.toLocal8Bit().constData());
    return code;
}

bool ParseCount(const QString& text, qint64 limit, int* value)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < 0 || n > limit)
        return false;
    *value = static_cast<int>(n);
    return true;
}

// ---- What the commands run ----

int RunNew(const TNewRequest& request)
{
    QString error;
    const std::unique_ptr<TProject> project = MakeNewProject(request, &error);
    if (!project)
        return Fail(error, kExitFatal);
    Print(ToQString(project->GetDiskName()));
    return kExitOk;
}

int RunList()
{
    TProjectList list;
    list.LoadProjects();
    for (int i = 0; i < list.Count(); ++i) {
        TProject* project = list.ProjectAt(i);
        const TOptionsList& o = project->Options();
        // a project's texts are anybody's (a downloaded description): none reaches the terminal raw
        Print(Printable(ToQString(GetString(o, Option::UIN))) + QLatin1Char('\t') + Printable(ToQString(project->GetDiskName()))
              + QLatin1Char('\t') + Printable(ToQString(GetString(o, Option::Category))) + QLatin1Char('\t')
              + Printable(ToQString(GetString(o, Option::Title))));
    }
    // a damaged project is not a missing one: say so, after the readable ones
    int status = kExitOk;
    for (const TUnreadableProject& bad : list.Unreadable())
        status = Fail(CannotReadMessage(ToQString(bad.folder), bad.state, bad.reason), kExitFatal);
    return status;
}

// The folder of a project named by its folder name or by its UIN; "" when none.
std::string FindProjectFolder(const QString& name)
{
    const std::string asFolder = ToStdString(name);
    if (IsSafeDiskName(asFolder) && QFileInfo::exists(ProjectsFolder() + name + QStringLiteral("/Info/project.dat")))
        return asFolder;
    TProjectList list;
    list.LoadProjects();
    const int i = list.IndexOfUIN(asFolder);
    return i < 0 ? std::string() : list.ProjectAt(i)->GetDiskName();
}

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
            Print(QStringLiteral("  %1 %2").arg(Printable(ToQString(state)), -14).arg(count, 7));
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
    if (project.LoadState() == TLoadState::Missing)
        return Fail(QStringLiteral("no project '%1' in %2").arg(Shown(name), ProjectsFolder()));
    return Fail(CannotReadMessage(name, project.LoadState(), project.LoadFailure()), kExitFatal);
}

int RunShow(const QString& name)
{
    TProject project;
    if (const std::optional<int> status = LoadNamedProject(name, project))
        return *status;
    for (const QString& line : project.GetInfo())
        Print(Printable(line));
    Print(QString());
    Print(QStringLiteral("Options:"));
    for (int i = 0; i < project.Options().Count(); ++i)
        Print(QStringLiteral("  ") + Printable(ToQString(project.Options().Get(i))));
    Print(QString());
    PrintStates("Documents", project.Documents());
    PrintStates("Pictures", project.Pictures());
    const TOptionsList* links = project.Links();
    Print(QStringLiteral("Links: %1").arg(links ? links->Count() : 0));
    return kExitOk;
}


// The CA file https trusts in this run: the one given, else the setting's. A setting
// whose file is refused leaves the system's store alone, and says so.
void TrustCaFileOfRun(const std::optional<QString>& given)
{
    const QString path = given.value_or(ToQString(GetString(Settings(), Setting::CAFile)));
    if (const QString error = TrustCaFile(path); !error.isEmpty())
        std::fprintf(stderr, "fotoloom: %s; https trusts the system's certificates alone\n",
                     error.toLocal8Bit().constData());
}

// ---- The command table ----

// One run of a command: what its arguments said, and what was found on the way.
struct TInvocation {
    bool withWindows = false;   // the windows can be shown in this run
    bool mainWindow = false;    // the command runs in the main window
    TNewRequest request;        // new, crawl URL; the word after any command lands in request.url
    QString projectName;        // show, view, crawl NAME, the main window on a project
    bool needsProject = false;  // a project of that name must be there
    bool eager = false;
    bool keepCopies = false;    // crawl --keep-copies
    bool removeCopies = false;  // copies --remove
    bool noRobots = false;
    bool crawlNew = false;
    bool wroteNothing = false;  // the command found no project: the settings are not saved
    std::optional<QString> caFile;  // trusted for https in this run, in place of the setting "CAFile"
};

// An option of a command. A switch has no value name; an option whose limit is
// above 0 takes a whole number from 0 to limit.
struct TOption {
    const char* name;
    const char* valueName;
    const char* help;
    qint64 limit;
    void (*set)(TInvocation& call, const QString& text, int number);
};

constexpr qint64 kMaxKb = INT32_MAX / 1024;

// A help text showing a new project's value in place of %1; kept for the whole run.
const char* ShownDefault(const char* help, int value)
{
    static std::deque<std::string> texts;
    return texts.emplace_back(QString::fromUtf8(help).arg(value).toStdString()).c_str();
}

const TOption kTitle{"title", "T", "the project's title (default: the address's host)", 0,
                     [](TInvocation& c, const QString& t, int) { c.request.title = t; }};
const TOption kCategory{"category", "C", "its category (default: guessed from the address)", 0,
                        [](TInvocation& c, const QString& t, int) { c.request.category = t; }};
const TOption kCatalog{"catalog", nullptr, "the address is a catalogue of links to galleries:\nfollow documents on any host", 0,
                       [](TInvocation& c, const QString&, int) { c.request.catalog = true; }};
const TOption kMinWidth{"min-width", "N", ShownDefault("smallest picture width in pixels (default %1)", *Option::MinWidth.initial), INT32_MAX,
                        [](TInvocation& c, const QString&, int n) { c.request.minWidth = n; }};
const TOption kMinHeight{"min-height", "N", ShownDefault("smallest picture height in pixels (default %1)", *Option::MinHeight.initial), INT32_MAX,
                         [](TInvocation& c, const QString&, int n) { c.request.minHeight = n; }};
const TOption kMinSize{"min-size", "KB", ShownDefault("smallest picture file (default %1)", *Option::MinPicSize.initial / 1024), kMaxKb,
                       [](TInvocation& c, const QString&, int n) { c.request.minSizeKb = n; }};
const TOption kMaxSize{"max-size", "KB", ShownDefault("largest picture file (default %1)", *Option::MaxPicSize.initial / 1024), kMaxKb,
                       [](TInvocation& c, const QString&, int n) { c.request.maxSizeKb = n; }};
const TOption kMaxDoc{"max-doc", "KB", ShownDefault("largest document (default %1)", *Option::MaxDocSize.initial / 1024), kMaxKb,
                      [](TInvocation& c, const QString&, int n) { c.request.maxDocKb = n; }};
const TOption kPath{"path", "TEXT", "follow only documents whose address contains TEXT", 0,
                    [](TInvocation& c, const QString& t, int) { c.request.path = t; }};
const TOption kEager{"eager", nullptr, "service a slot as soon as its fetch ends, and fetch\npictures in every slot", 0,
                     [](TInvocation& c, const QString&, int) { c.eager = true; }};
const TOption kNoRobots{"no-robots", nullptr, "fetch what the sites' robots.txt refuse (this run only)", 0,
                        [](TInvocation& c, const QString&, int) { c.noRobots = true; }};
const TOption kCaFile{"ca-file", "FILE", "trust the CA certificates of the PEM file FILE for\nhttps besides the system's, in this run (else the\nsetting CAFile)", 0,
                      [](TInvocation& c, const QString& t, int) { c.caFile = t; }};

const TOption kKeepCopies{"keep-copies", nullptr, "keep every copy of a photograph in this run (the\nsetting \"KeepLargestCopy\" stays as it is)", 0,
                          [](TInvocation& c, const QString&, int) { c.keepCopies = true; }};
const TOption kRemoveCopies{"remove", nullptr, "move the smaller copies to the desktop's trash", 0,
                            [](TInvocation& c, const QString&, int) { c.removeCopies = true; }};

// A line of the list of commands in --help: the command as it is typed, and what it does.
struct TUsage {
    const char* synopsis;
    const char* help;
};

// A command: its usage lines (none: it is not listed), its options (--help shows
// an option under the first command that has it), how many words may follow it
// (the word lands in request.url), the windows it wants on a desktop, whether it
// writes nothing, the check of its arguments once read (an error message, or
// empty) and what it runs (the exit status).
struct TCommand {
    const char* name;
    std::vector<TUsage> usages;
    std::vector<const TOption*> options;
    int words;
    TWindowsWanted windows;
    bool readOnly;
    QString (*check)(TInvocation& call);
    int (*run)(TInvocation& call, const TWindowPrograms& windows);
};

QString CheckNew(TInvocation& call)
{
    if (call.request.url.isEmpty())
        return QStringLiteral("new needs a starting address");
    return CheckStartingAddress(call.request.url);
}

QString CheckCrawl(TInvocation& call)
{
    if (call.request.url.isEmpty())
        return QStringLiteral("crawl needs a starting address or a project name");
    const QString& url = call.request.url;
    call.crawlNew = url.contains(QLatin1String("://")) || url.startsWith(QLatin1String("www."), Qt::CaseInsensitive);
    if (call.crawlNew)
        return CheckStartingAddress(call.request.url);
    call.projectName = url;
    call.needsProject = true;
    return {};
}

QString CheckNamed(TInvocation& call, const char* command)
{
    if (call.request.url.isEmpty())
        return QStringLiteral("%1 needs a project name").arg(QLatin1String(command));
    call.projectName = call.request.url;
    call.needsProject = true;
    return {};
}

int RunCrawl(TInvocation& call, const TWindowPrograms&)
{
    if (call.crawlNew) {
        QString error;
        std::unique_ptr<TProject> project = MakeNewProject(call.request, &error);
        return project ? RunHeadlessCrawl(std::move(project), call.eager, call.noRobots, call.keepCopies) : Fail(error, kExitFatal);
    }
    // another process's crawl of the project refuses this one before it reads anything
    TProjectLock lock;
    QString held;
    if (const std::string folder = FindProjectFolder(call.projectName); !folder.empty() && !lock.Acquire(folder, &held)) {
        call.wroteNothing = true;
        return Fail(held, kExitFatal);
    }
    // a project that cannot be read is never crawled: the save at the end would replace its file
    auto project = std::make_unique<TProject>();
    if (const std::optional<int> refused = LoadNamedProject(call.projectName, *project)) {
        call.wroteNothing = true;
        return *refused;
    }
    return RunHeadlessCrawl(std::move(project), call.eager, call.noRobots, call.keepCopies);
}

int RunCopiesCommand(TInvocation& call, const TWindowPrograms&)
{
    // removing waits for no other process to have the project open
    TProjectLock lock;
    QString held;
    if (const std::string folder = FindProjectFolder(call.projectName);
        call.removeCopies && !folder.empty() && !lock.Acquire(folder, &held))
        return Fail(held, kExitFatal);
    TProject project;
    if (const std::optional<int> refused = LoadNamedProject(call.projectName, project))
        return *refused;
    QString error;
    const int status = RunCopies(project, call.removeCopies, &error);
    if (!error.isEmpty())
        return Fail(error, kExitFatal);
    return status;
}

int RunDemoCommand(TInvocation& call, const TWindowPrograms& windows)
{
    if (!call.mainWindow)
        return RunDemo(call.eager);
    TMainWindowStart start;
    start.kind = TMainWindowStart::TKind::Demo;
    start.eager = call.eager;
    return windows.mainWindow(start);
}

int RunViewCommand(TInvocation& call, const TWindowPrograms& windows)
{
    const std::string folder = FindProjectFolder(call.projectName);
    if (folder.empty())
        return Fail(QStringLiteral("no project '%1' in %2").arg(call.projectName, ProjectsFolder()));
    if (!call.withWindows || !windows.viewer)
        return Fail(QStringLiteral("view needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set"), kExitFatal);
    return windows.viewer(folder, call.projectName);
}

int RunMainWindowCommand(TInvocation& call, const TWindowPrograms& windows)
{
    TMainWindowStart start;
    if (!call.projectName.isEmpty()) {
        start.kind = TMainWindowStart::TKind::Project;
        start.diskName = FindProjectFolder(call.projectName);
        if (start.diskName.empty()) {
            call.wroteNothing = true;
            return Fail(QStringLiteral("no project '%1' in %2").arg(Shown(call.projectName), ProjectsFolder()));
        }
    }
    return windows.mainWindow(start);
}

// The commands, in the order --help lists them.
const std::vector<TCommand>& Commands()
{
    static const std::vector<TCommand> commands = {
        {"new",
         {{"new URL", "make a crawl project for a starting address and print its folder name"}},
         {&kTitle, &kCategory, &kCatalog, &kMinWidth, &kMinHeight, &kMinSize, &kMaxSize, &kMaxDoc, &kPath, &kCaFile},
         1,
         TWindowsWanted::None,
         false,
         CheckNew,
         [](TInvocation& call, const TWindowPrograms&) { return RunNew(call.request); }},
        {"list",
         {{"list", "list every project: UIN, folder name, category, title"}},
         {},
         0,
         TWindowsWanted::None,
         true,
         nullptr,
         [](TInvocation&, const TWindowPrograms&) { return RunList(); }},
        {"show",
         {{"show NAME", "show a project (by folder name or UIN): its information,\noptions and the states of its records"}},
         {},
         1,
         TWindowsWanted::None,
         true,
         [](TInvocation& call) { return CheckNamed(call, "show"); },
         [](TInvocation& call, const TWindowPrograms&) { return RunShow(call.projectName); }},
        {"crawl",
         {{"crawl URL", "make a project as new does (same options) and crawl it"},
          {"crawl NAME", "resume the crawl of a saved project"}},
         {&kTitle, &kCategory, &kCatalog, &kMinWidth, &kMinHeight, &kMinSize, &kMaxSize, &kMaxDoc, &kPath, &kEager,
          &kNoRobots, &kCaFile, &kKeepCopies},
         1,
         TWindowsWanted::None,
         false,
         CheckCrawl,
         RunCrawl},
        {"copies",
         {{"copies NAME", "list the copies of each photograph among a project's pictures:\nthe largest, kept, and the smaller ones"},
          {"copies NAME --remove", "keep only the largest copy of each photograph; the smaller\nones go to the desktop's trash"}},
         {&kRemoveCopies},
         1,
         TWindowsWanted::None,
         true,
         [](TInvocation& call) { return CheckNamed(call, "copies"); },
         RunCopiesCommand},
        // in the main window on a desktop, on the terminal elsewhere
        {"demo",
         {{"demo", "serve a small gallery site on 127.0.0.1 and crawl it into\nthe project \"Demo Gallery\" (--eager as for crawl)"}},
         {&kEager, &kCaFile},
         0,
         TWindowsWanted::MainWindow,
         false,
         [](TInvocation& call) {
             call.mainWindow = call.withWindows;
             return QString();
         },
         RunDemoCommand},
        // view writes its settings itself when the viewer closes
        {"view",
         {{"view NAME", "show a project's downloaded pictures full screen, one at a\ntime or as a slide show (needs a display; Esc closes)"}},
         {},
         1,
         TWindowsWanted::Viewer,
         true,
         [](TInvocation& call) { return CheckNamed(call, "view"); },
         RunViewCommand},
    };
    return commands;
}

// No command: the main window with no project. On a desktop a word that names no
// command is a project's name, which the main window opens. Neither is listed.
const TCommand kMainWindow{"", {}, {}, 0, TWindowsWanted::MainWindow, false,
                           [](TInvocation& call) {
                               call.mainWindow = true;
                               return QString();
                           },
                           RunMainWindowCommand};
const TCommand kProjectInMainWindow{"", {}, {}, 0, TWindowsWanted::MainWindow, false,
                                    [](TInvocation& call) {
                                        call.mainWindow = true;
                                        call.needsProject = true;
                                        return QString();
                                    },
                                    RunMainWindowCommand};

const TCommand* FindCommand(const QString& name)
{
    for (const TCommand& command : Commands())
        if (name == QLatin1String(command.name))
            return &command;
    return nullptr;
}

// The program's own options, before the command.
const QCommandLineOption kHomeOption(QStringLiteral("home"), QString(), QStringLiteral("DIR"));
const QCommandLineOption kVersionOption(QStringLiteral("version"));
const QCommandLineOption kHelpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
const TUsage kProgramOptions[] = {
    {"--home DIR",
     "keep data/ and Projects/ in DIR (else $FOTOLOOM_HOME,\nelse beside the program when a file 'portable' is there,\n"
     "else $XDG_DATA_HOME/fotoloom)"},
    {"--version", "print the version"},
    {"--help", "print this help"},
};

const char kHelpHead[] =
    "Usage: fotoloom [--home DIR] COMMAND [OPTIONS]\n"
    "       fotoloom [--home DIR] [NAME]\n"
    "\n"
    "Fotoloom harvests the pictures of a web site into a project folder.\n"
    "\n"
    "On a desktop, fotoloom alone opens the main window, and fotoloom NAME opens\n"
    "the project NAME (a folder name or UIN) in it; demo crawls the demo site in\n"
    "the main window. Without a display everything runs on the terminal.\n";
const char kHelpStopping[] =
    "Ctrl+C stops a crawl: running fetches are kept for the next run, and the\n"
    "project is saved.\n";
const char kHelpExitStatus[] =
    "Exit status: 0 done; 1 failed (a project file that cannot be read is left\n"
    "as it is); 2 wrong usage, a home that is not a folder, or no such project.\n";

// A name in the margin, its help from column on, each further line of the help
// under the first.
QString HelpEntry(int indent, const QString& name, int column, const char* help)
{
    const QStringList lines = QString::fromUtf8(help).split(QLatin1Char('\n'));
    QString entry = QString(indent, QLatin1Char(' ')) + name.leftJustified(column - indent - 1) + QLatin1Char(' ')
                    + lines.first() + QLatin1Char('\n');
    for (int i = 1; i < lines.size(); ++i)
        entry += QString(column, QLatin1Char(' ')) + lines.at(i) + QLatin1Char('\n');
    return entry;
}

// Reads the arguments left to right, as fotoloom always has: the first argument
// that is wrong, or that asks for the help or the version, decides whatever
// follows it. QCommandLineParser reads a whole list at once, so it is given ever
// longer beginnings of the arguments, and decided(parser, parsed, k, lastIsValue)
// is asked after each (not while the last is an option whose value comes next);
// it stops the reading with true. valueOptions: the options that take a value.
bool ReadInOrder(const std::function<void(QCommandLineParser&)>& setUp, const QStringList& arguments,
                 const QStringList& valueOptions,
                 const std::function<bool(QCommandLineParser&, bool, int, bool)>& decided)
{
    bool valueNext = false;
    for (int k = 1; k <= arguments.size(); ++k) {
        const bool isValue = valueNext;
        valueNext = !isValue && valueOptions.contains(arguments.at(k - 1));
        if (valueNext && k < arguments.size())
            continue;
        QCommandLineParser parser;
        setUp(parser);
        const bool parsed = parser.parse(QStringList{QStringLiteral("fotoloom")} + arguments.mid(0, k));
        if (decided(parser, parsed, k, isValue))
            return true;
    }
    return false;
}

// Reads the words after the command into call; an error message when they are wrong.
// A command's options begin with "--": a word that begins with a single "-" is a
// word, and a command without options takes whatever follows it as words.
QString ReadCommandArguments(const TCommand& command, const QStringList& arguments, TInvocation& call)
{
    QStringList valueOptions;
    for (const TOption* option : command.options)
        if (option->valueName)
            valueOptions << QStringLiteral("--") + QLatin1String(option->name);
    // what the parser is given: such words stand in as marks that no option begins with
    QStringList given = arguments;
    bool valueNext = false;
    for (QString& argument : given) {
        const bool isValue = valueNext;
        valueNext = !isValue && valueOptions.contains(argument);
        if (!isValue && argument.startsWith(QLatin1Char('-')) && (command.options.empty() || !argument.startsWith(QLatin1String("--"))))
            argument = QChar(0xE000) + argument;
    }
    auto words = [&](const QCommandLineParser& parser) {
        QStringList list = parser.positionalArguments();
        for (QString& word : list)
            if (word.startsWith(QChar(0xE000)))
                word.remove(0, 1);
        return list;
    };
    auto setUp = [&](QCommandLineParser& parser) {
        for (const TOption* option : command.options) {
            const QString name = QLatin1String(option->name);
            parser.addOption(option->valueName ? QCommandLineOption(name, QString(), QLatin1String(option->valueName))
                                               : QCommandLineOption(name));
        }
    };
    QString error;
    ReadInOrder(setUp, given, valueOptions, [&](QCommandLineParser& parser, bool parsed, int k, bool isValue) {
        const QString& argument = arguments.at(k - 1);
        // "--" ends no options here: it is an option no command has
        if (!parsed || (!isValue && argument == QLatin1String("--"))) {
            if (!isValue && valueOptions.contains(argument))
                error = QStringLiteral("option %1 needs a value").arg(argument);
            else
                error = QStringLiteral("unknown option '%1'").arg(Shown(argument));
            return true;
        }
        for (const TOption* option : command.options) {
            const QString name = QLatin1String(option->name);
            int n = 0;
            if (option->limit > 0 && parser.isSet(name) && !ParseCount(parser.value(name), option->limit, &n)) {
                error = QStringLiteral("option --%1 takes a whole number from 0 to %2, not '%3'")
                            .arg(name)
                            .arg(option->limit)
                            .arg(Shown(parser.value(name)));
                return true;
            }
        }
        const QStringList read = words(parser);
        if (read.size() > command.words) {
            // a command of options alone takes no word but an option
            error = (command.words == 0 && !command.options.empty() ? QStringLiteral("unknown option '%1'")
                                                                    : QStringLiteral("unexpected argument '%1'"))
                        .arg(Shown(read.last()));
            return true;
        }
        return false;
    });
    if (!error.isEmpty())
        return error;
    // read whole: the last value of an option counts
    QCommandLineParser parser;
    setUp(parser);
    parser.parse(QStringList{QStringLiteral("fotoloom")} + given);
    for (const TOption* option : command.options) {
        const QString name = QLatin1String(option->name);
        int n = 0;
        if (parser.isSet(name) && (option->limit == 0 || ParseCount(parser.value(name), option->limit, &n)))
            option->set(call, option->valueName ? parser.value(name) : QString(), n);
    }
    call.request.url = words(parser).value(0);
    return command.check ? command.check(call) : QString();
}

// What the options before the command said.
struct TProgramLine {
    std::optional<int> status;  // the line was answered (help, version, a usage error)
    QString home;
    QString command;
    QStringList rest;  // the words after the command
};

TProgramLine ReadProgramOptions(const QStringList& arguments, bool printing)
{
    TProgramLine line;
    auto setUp = [](QCommandLineParser& parser) {
        parser.addOptions({kHomeOption, kVersionOption, kHelpOption});
        // the command's own options are the command's
        parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    };
    const QStringList valueOptions{QStringLiteral("--home")};
    ReadInOrder(setUp, arguments, valueOptions, [&](QCommandLineParser& parser, bool parsed, int k, bool isValue) {
        const QString& argument = arguments.at(k - 1);
        auto fail = [&](const QString& message) {
            line.status = printing ? Fail(message) : kExitUsage;
            return true;
        };
        if (!isValue && argument == QLatin1String("--home") && !parsed)
            return fail(QStringLiteral("option --home needs a folder"));
        // neither "--" nor "-" is a command, and "--h" is not -h
        const bool oneLetter = argument.startsWith(QLatin1String("--")) && argument.section(QLatin1Char('='), 0, 0).size() == 3;
        if (!parsed || (!isValue && (argument == QLatin1String("--") || argument == QLatin1String("-") || oneLetter)))
            return fail(QStringLiteral("unknown option '%1' (see fotoloom --help)").arg(Shown(argument)));
        if (parser.isSet(kHomeOption) && parser.value(kHomeOption).isEmpty())
            return fail(QStringLiteral("option --home needs a folder"));
        if (parser.isSet(kVersionOption)) {
            if (printing)
                Print(QStringLiteral("Fotoloom %1").arg(QStringLiteral(FOTOLOOM_VERSION)));
            line.status = kExitOk;
            return true;
        }
        if (parser.isSet(kHelpOption)) {
            if (printing)
                std::fputs(HelpText().toUtf8().constData(), stdout);
            line.status = kExitOk;
            return true;
        }
        line.home = parser.value(kHomeOption);
        if (!parser.positionalArguments().isEmpty()) {
            line.command = parser.positionalArguments().first();
            line.rest = arguments.mid(k);
            return true;
        }
        return false;
    });
    return line;
}

// The command of a command line; null when the line asks for none.
const TCommand* CommandOf(const TProgramLine& line, bool withWindows)
{
    if (line.command.isEmpty())
        return withWindows ? &kMainWindow : nullptr;
    if (const TCommand* command = FindCommand(line.command))
        return command;
    return withWindows ? &kProjectInMainWindow : nullptr;
}

} // namespace

QString HelpText()
{
    QString text = QString::fromUtf8(kHelpHead) + QStringLiteral("\nCommands:\n");
    std::vector<const TOption*> shown;
    for (const TCommand& command : Commands()) {
        for (const TUsage& usage : command.usages)
            text += HelpEntry(2, QString::fromUtf8(usage.synopsis), 15, usage.help);
        for (const TOption* option : command.options) {
            if (std::find(shown.begin(), shown.end(), option) != shown.end())
                continue;
            shown.push_back(option);
            QString synopsis = QStringLiteral("--") + QLatin1String(option->name);
            if (option->valueName)
                synopsis += QLatin1Char(' ') + QLatin1String(option->valueName);
            text += HelpEntry(6, synopsis, 25, option->help);
        }
    }
    text += QLatin1Char('\n') + QString::fromUtf8(kHelpStopping) + QStringLiteral("\nOptions:\n");
    for (const TUsage& option : kProgramOptions)
        text += HelpEntry(2, QString::fromUtf8(option.synopsis), 15, option.help);
    return text + QLatin1Char('\n') + QString::fromUtf8(kHelpExitStatus);
}

TWindowsWanted WindowsWanted(const QStringList& arguments)
{
    const TProgramLine line = ReadProgramOptions(arguments, false);
    if (line.status)
        return TWindowsWanted::None;
    // asked with windows at hand: a word that is no command is a project's name
    const TCommand* command = CommandOf(line, true);
    return command ? command->windows : TWindowsWanted::None;
}

bool DisplayAvailable()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool DisplayVisible()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(QLatin1Char(':'), 0, 0).trimmed();
    if (!platform.isEmpty())
        return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool WindowsShown(TWindowsWanted wanted)
{
    return (wanted == TWindowsWanted::Viewer && DisplayAvailable()) || (wanted == TWindowsWanted::MainWindow && DisplayVisible());
}

int RunCommandLine(const QStringList& arguments, const TWindowPrograms& windows)
{
    const TProgramLine line = ReadProgramOptions(arguments, true);
    if (line.status)
        return *line.status;
    const TCommand* command = CommandOf(line, windows.shown);
    if (!command) {
        // on a terminal, fotoloom alone tells how to use it
        if (line.command.isEmpty()) {
            std::fputs(HelpText().toUtf8().constData(), stdout);
            return kExitOk;
        }
        return Fail(QStringLiteral("unknown command '%1' (see fotoloom --help)").arg(Shown(line.command)));
    }

    // everything is read and checked before anything is written
    TInvocation call;
    call.withWindows = windows.shown;
    if (const QString error = ReadCommandArguments(*command, line.rest, call); !error.isEmpty())
        return Fail(error);
    if (command == &kProjectInMainWindow)
        call.projectName = line.command;
    if (call.caFile) {
        QList<QSslCertificate> certificates;
        if (const QString error = ReadCaFile(*call.caFile, &certificates); !error.isEmpty())
            return Fail(error);
    }
    // the windows' own program runs a command that opens them
    const bool opensWindows = call.mainWindow || (command->windows == TWindowsWanted::Viewer && call.withWindows);
    if (opensWindows && windows.handOver)
        return windows.handOver();

    const QString exeFolder = QCoreApplication::applicationDirPath();
    TAppFolders folders{ResolveHomeFolder(line.home, exeFolder), ResolveInstallFolder(exeFolder)};
    // a home that cannot hold the work is refused before any of it starts
    QString reason;
    if (CheckHomeFolder(folders.home, false, &reason) != THomeProblem::None)
        return Fail(QStringLiteral("cannot use the home folder %1: %2").arg(QDir::cleanPath(folders.home), reason));
    if (!QFileInfo(folders.home + QStringLiteral("Projects")).isDir()) {
        if (call.needsProject)
            return Fail(QStringLiteral("no project '%1' in %2Projects/").arg(Shown(call.projectName), folders.home));
        if (command->readOnly)
            return kExitOk;
    }
    if (!command->readOnly && CheckHomeFolder(folders.home, true, &reason) != THomeProblem::None)
        return Fail(QStringLiteral("cannot write in the home folder %1: %2").arg(QDir::cleanPath(folders.home), reason), kExitFatal);

    std::unique_ptr<TTerminalProgress> progress;
    if (!call.mainWindow && isatty(STDERR_FILENO)) {
        progress = std::make_unique<TTerminalProgress>();
        SetAppBusy(progress.get());
    }
    QString error;
    if (!AppStartup(folders, &error))
        return Fail(error, kExitFatal);
    TrustCaFileOfRun(call.caFile);

    int status = command->run(call, windows);

    // the read-only commands, and a command that found no project, write nothing
    if (!command->readOnly && !call.wroteNothing && !AppShutdown(&error) && status == kExitOk)
        status = Fail(error, kExitFatal);
    SetAppBusy(nullptr);
    return status;
}

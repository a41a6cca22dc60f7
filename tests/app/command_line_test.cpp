/*
 * Runs the built fotoloom program as a child process and checks its exit status, its standard
 * output and error, and what it leaves in its home folder. RunFotoloom starts the binary with a
 * chosen environment and collects both streams. Tree takes a snapshot of a folder, so a test can
 * show that a failing command wrote nothing. SaveProject and the damage cases make project files
 * inside the test process, through TTempHome and AppShutdown, before the binary reads them. The
 * tests hold the program to status 0 on success, 2 for usage errors and unknown projects, and 1
 * for failures such as a damaged project, an unwritable home or a broken installation.
 */
#include "project/file_record.h"
#include "project/project.h"
#include "settings/app_settings.h"
#include "base/persist.h"

#include "support/damaged_files.h"
#include "support/http_test_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

#include <unistd.h>

namespace {

// The outcome of one run: the exit status and both output streams decoded as UTF-8.
struct TRun {
    int status = -1;
    QString out;
    QString err;
};

QString Program()
{
    // FOTOLOOM_BIN_DIR is joined straight to the program name, so it must end with a path
    // separator.
    return QStringLiteral(FOTOLOOM_BIN_DIR) + "fotoloom";
}

TRun RunFotoloom(const QStringList& arguments, const QString& program = Program(), const QString& envHome = QString())
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removing any FOTOLOOM_HOME from the runner's own environment keeps the tests from depending
    // on it; only envHome, when given, puts it back.
    env.remove("FOTOLOOM_HOME");
    if (!envHome.isNull())
        env.insert("FOTOLOOM_HOME", envHome);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // Waits up to 60 seconds. The status and streams are read whatever the wait returned.
    process.waitForFinished(60000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

QStringList Tree(const QString& root)
{
    QStringList files;
    // Hidden entries and folders count too. Paths are made relative to root and sorted, so two
    // snapshots are equal only when nothing was added, removed or renamed. Contents are not
    // compared, hence the separate config.dat checks.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(root.size());
    files.sort();
    return files;
}

TEST(CommandLine, NewMakesASavedProjectAsTheWizardWould)
{
    QTemporaryDir home;
    // Per the expected show output, --min-size, --max-size and --max-doc count in units of 1024
    // bytes: 30 becomes 30720, 900 becomes 921600 and 100 becomes 102400.
    const TRun made = RunFotoloom({"--home", home.path(), "new", "http://WWW.Photos.example/albums/index.html", "--title", "Summer 2004!",
                           "--catalog", "--min-width", "640", "--min-height", "480", "--min-size", "30", "--max-size", "900",
                           "--max-doc", "100", "--path", "/albums/"});
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    // The folder name printed is the title with its space turned into "_" and its "!" left out.
    EXPECT_EQ(made.out, "Summer_2004\n");
    EXPECT_TRUE(made.err.isEmpty());

    const TRun shown = RunFotoloom({"--home", home.path(), "show", "Summer_2004"});
    ASSERT_EQ(shown.status, 0) << shown.err.toStdString();
    const QString out = shown.out;
    EXPECT_TRUE(out.startsWith("PROJECT INFO\nTitle: Summer 2004!\nCreated: ")) << out.toStdString();
    EXPECT_TRUE(out.contains("Links found/processed :     1      0\n"));
    // The domain is stored lower-cased while the URL keeps its case, and --catalog shows as
    // URLKind=1.
    for (const char* line : {"  URL=http://WWW.Photos.example/albums/index.html\n", "  Domain=www.photos.example\n",
                             "  URLKind=1\n", "  MinWidth=640\n", "  MinHeight=480\n", "  MinPicSize=30720\n",
                             "  MaxPicSize=921600\n", "  MaxDocSize=102400\n", "  SearchPath=/albums/\n", "  WasSaved=TRUE\n",
                             "  DiskName=Summer_2004\n"})
        EXPECT_TRUE(out.contains(line)) << line;
    EXPECT_TRUE(out.contains("Documents: 1 records\n  flsInitial           1\n"));
    EXPECT_TRUE(out.contains("Pictures: 0 records\n"));
    EXPECT_TRUE(out.endsWith("Links: 1\n"));

    const TRun listed = RunFotoloom({"--home", home.path(), "list"});
    ASSERT_EQ(listed.status, 0);
    // A list line has four tab-separated fields: the UIN, the folder, a third field this test does
    // not check, and the title.
    const QStringList fields = listed.out.trimmed().split('\t');
    ASSERT_EQ(fields.size(), 4);
    EXPECT_TRUE(fields[0].startsWith("PRJ-"));
    EXPECT_EQ(fields[1], "Summer_2004");
    EXPECT_EQ(fields[3], "Summer 2004!");

    // the UIN names the project too
    EXPECT_EQ(RunFotoloom({"--home", home.path(), "show", fields[0]}).status, 0);
}

TEST(CommandLine, NewWithoutOptionsUsesTheHostAndTheDefaults)
{
    QTemporaryDir home;
    const TRun made = RunFotoloom({"--home=" + home.path(), "new", "http://www.nature-photos.example/"});
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    // Without --title, the host becomes the title, and the folder name expected here is cut from
    // it.
    EXPECT_EQ(made.out, "www_nature-\n");
    const TRun shown = RunFotoloom({"--home", home.path(), "show", "www_nature-"});
    // The defaults are MinWidth 320 and MinPicSize 20480 (20 × 1024). With no --path, the
    // SearchPath line is left out entirely.
    for (const char* line : {"  URLKind=0\n", "  MinWidth=320\n", "  MinPicSize=20480\n", "  Category=Nature\n",
                             "  Title=www.nature-photos.example\n"})
        EXPECT_TRUE(shown.out.contains(line)) << line;
    EXPECT_FALSE(shown.out.contains("SearchPath"));
    // a second project of the same name gets the next free folder
    EXPECT_EQ(RunFotoloom({"--home", home.path(), "new", "http://www.nature-photos.example/"}).out, "www_nature-(1)\n");
}

TEST(CommandLine, TheProjectFileIsAPrefixAndABzip2Stream)
{
    // Decompressing needs the external bzip2 tool, so the test is skipped where it is missing.
    const QString bzip2 = QStandardPaths::findExecutable("bzip2");
    if (bzip2.isEmpty())
        GTEST_SKIP() << "no bzip2 tool on this machine";
    QTemporaryDir home;
    ASSERT_EQ(RunFotoloom({"--home", home.path(), "new", "http://h.example/g/"}).status, 0);
    const QByteArray file = ReadFileBytes(home.path() + "/Projects/h_example/Info/project.dat");
    // The first 224 bytes are the prefix; everything after them is fed to bzip2 -dc.
    ASSERT_GT(file.size(), 224);
    QProcess tool;
    tool.start(bzip2, {"-dc"});
    tool.write(file.mid(224));
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0);
    const QByteArray inner = tool.readAllStandardOutput();
    ASSERT_GT(inner.size(), 4);
    // The decompressed text starts with a 32-bit little-endian count of the bytes after it,
    // followed by the sectioned lists with CRLF line ends.
    EXPECT_EQ(FromLE32(inner.constData()), inner.size() - 4);
    EXPECT_TRUE(inner.mid(4).startsWith("[Documents]\r\nFILE-"));
    EXPECT_TRUE(inner.contains("[Links]\r\nhttp://h.example/g/\r\n"));
}

TEST(CommandLine, UsageErrorsAndMissingProjectsWriteNothing)
{
    struct TCase {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"new"}, "new needs a starting address"},
        {{"new", "ftp://h/"}, "must begin with http://"},
        {{"new", "http://h/", "--colour", "red"}, "unknown option '--colour'"},
        {{"new", "http://h/", "--min-width", "wide"}, "--min-width takes a whole number"},
        {{"new", "http://h/", "--max-size", "-5"}, "--max-size takes a whole number"},
        {{"new", "http://h/", "--title"}, "--title needs a value"},
        {{"show"}, "show needs a project name"},
        {{"show", "Nothing"}, "no project 'Nothing'"},
        {{"list", "extra"}, "unexpected argument 'extra'"},
        {{"--home"}, "--home needs a folder"},
        // what the project could not keep: a line break would split the address in two lines of its lists
        {{"new", "http://h/a\nb"}, "the starting address holds a control character (U+000a at position 11)"},
        {{"crawl", "http://h/\tx"}, "holds a control character (U+0009 at position 10)"},
        {{"new", "www.h/\x7f"}, "holds a control character (U+007f at position 7)"},
        {{"new", "http://h:0/"}, "the starting address's port must be a number from 1 to 65535, not '0'"},
        {{"new", "http://h:65536/"}, "port must be a number from 1 to 65535, not '65536'"},
        {{"crawl", "http://u:p@h:99999999999999999999/"}, "not '99999999999999999999'"},
        {{"new", "http://h:-80/x"}, "not '-80'"},
        {{"new", "https://h:65536/"}, "port must be a number from 1 to 65535, not '65536'"},
        {{"new", "https:/h/"}, "must begin with http:// or https://"},
        // a CA file is read before anything is written
        {{"new", "https://h/", "--ca-file", "/nonexistent/ca.pem"}, "cannot read the CA file /nonexistent/ca.pem: "},
        {{"new", "https://h/", "--ca-file", THttpTestServer::TlsFile("server.key")}, "holds no PEM certificate"},
        {{"new", "https://h/", "--ca-file"}, "option --ca-file needs a value"},
        {{"crawl", "https://h/", "--ca-file", "/nonexistent/ca.pem"}, "cannot read the CA file"},
        {{"crawl", "Nothing", "--ca-file", "/"}, "cannot read the CA file /: "},
        {{"demo", "--ca-file", THttpTestServer::TlsFile("server.key")}, "holds no PEM certificate"},
        {{"show", "x", "--ca-file", "/"}, "unexpected argument '--ca-file'"},
        {{"new", "http://h:8o?p=1"}, "not '8o'"},
        {{"new", "http://h/" + QString(100 * 1024, 'a')}, "the starting address is 102409 bytes long; at most 255 are allowed"},
        {{"new", "http://h/" + QString(247, 'a')}, "is 256 bytes long"},
        {{"new", "ftp://" + QString(200, 'a')}, "must begin with http:// or https:// ('ftp://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...')"},
        // nor is anything else echoed whole
        {{"show", QString(100 * 1024, 'n')}, "no project 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...'"},
        {{"crawl", "two\nlines"}, "no project 'two\\x0alines'"},
        {{"new", "http://h/", "--min-width", "1\n2"}, "not '1\\x0a2'"},
    };
    for (const TCase& c : cases) {
        QTemporaryDir home;
        QStringList arguments = c.arguments;
        // Each case gets a fresh home, passed before the case's arguments unless the case is about
        // --home itself.
        if (c.arguments.first() != "--home")
            arguments = QStringList({"--home", home.path()}) + arguments;
        const TRun run = RunFotoloom(arguments);
        // Every usage error must give status 2, print nothing on standard output, write one line
        // under 300 characters on standard error starting "fotoloom: ", and leave the home empty.
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_TRUE(run.out.isEmpty()) << c.message;
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        EXPECT_LT(run.err.size(), 300) << c.message;
        EXPECT_TRUE(run.err.startsWith("fotoloom: ") && run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(Tree(home.path()).isEmpty()) << c.message;
    }

    // a missing project in a home that has projects changes nothing either
    QTemporaryDir home;
    ASSERT_EQ(RunFotoloom({"--home", home.path(), "new", "http://h.example/"}).status, 0);
    const QStringList before = Tree(home.path());
    const QByteArray config = ReadFileBytes(home.path() + "/data/config.dat");
    EXPECT_EQ(RunFotoloom({"--home", home.path(), "show", "Missing"}).status, 2);
    // "../data" must be refused as a project name, not read as a path outside Projects.
    EXPECT_EQ(RunFotoloom({"--home", home.path(), "show", "../data"}).status, 2);
    EXPECT_EQ(Tree(home.path()), before);
    // config.dat is compared byte for byte, since Tree sees only names.
    EXPECT_EQ(ReadFileBytes(home.path() + "/data/config.dat"), config);
}

TEST(CommandLine, AddressesAtTheLimitsAreKept)
{
    QTemporaryDir home;
    const QString longest = "http://h/" + QString(246, 'a');  // 255 bytes
    // Port 1, port 65535 and an empty port after the colon are all accepted, and each URL is shown
    // back unchanged.
    for (const QString& url : {QString("http://h:1/"), QString("http://h:65535/x"), QString("http://h:/"), longest}) {
        const TRun made = RunFotoloom({"--home", home.path(), "new", url, "--title", "T"});
        ASSERT_EQ(made.status, 0) << url.toStdString() << made.err.toStdString();
        const TRun shown = RunFotoloom({"--home", home.path(), "show", made.out.trimmed()});
        EXPECT_TRUE(shown.out.contains("  URL=" + url + "\n")) << url.toStdString();
    }
}

// A saved project of 25 records, made by this process in its own home.
QByteArray SaveProject(const QString& home, const char* title)
{
    // Points the in-process application at home before any project object is made.
    TTempHome::StartIn(home);
    TProject project;
    SetString(project.Options(), Option::Title, title);
    for (int i = 0; i < 25; ++i) {
        TFileRecord r;
        r.Link = "http://h.example/page" + std::to_string(i) + ".html";
        // 20 records are succeeded and 5 are still initial, and each link is also added to the
        // links list.
        r.Status = i < 20 ? "flsSucceed" : "flsInitial";
        project.StoreRecord(r);
        project.Links()->Add(r.Link);
    }
    EXPECT_TRUE(project.Save());
    // The lists' sectioned text is returned so damage cases can build a lists block from it.
    const QByteArray text = QByteArray::fromStdString(project.Lists().SectionedText());
    // Shuts the in-process application down before the caller lets the binary work on the same
    // home.
    AppShutdown();
    return text;
}

// A project's texts come from anywhere (a downloaded description): list and show
// write every control character in them visibly, and nothing else changes.
TEST(CommandLine, ListAndShowNeverWriteAControlCharacterOfAProject)
{
    struct TCase {
        const char* option;
        std::string value;
        const char* printed;
    } cases[] = {
        {"Title", "Clear\x1b[2J\r\nfake line\tX\x7f\u00e9", "Clear\\x1b[2J\\x0d\\x0afake line\\x09X\\x7f\u00e9"},
        {"Category", "Nat\x9b" "31mure", "Nat\\x9b31mure"},          // a single-byte CSI
        {"Category", "Ba\xe2\x80\xaekcab", "Ba\\u202ekcab"},        // a direction override
        {"Category", "Line\xe2\x80\xa8two\x07", "Line\\u2028two\\x07"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.printed);
        QTemporaryDir home;
        TTempHome::StartIn(home.path());
        {
            TProject project;
            SetString(project.Options(), Option::Title, "Plain");
            // The folder name is fixed from "Plain" before the case's option is set. Show
            // therefore finds the project as Plain even when the case replaces the title.
            project.GetDiskName();
            SetString(project.Options(), TOptionName::Unchecked(c.option), c.value);
            ASSERT_TRUE(project.Save());
        }
        // Ends the in-process application before the binary reads the home.
        AppShutdown();
        const TRun listed = RunFotoloom({"--home", home.path(), "list"});
        ASSERT_EQ(listed.status, 0) << listed.err.toStdString();
        const TRun shown = RunFotoloom({"--home", home.path(), "show", "Plain"});
        ASSERT_EQ(shown.status, 0) << shown.err.toStdString();
        EXPECT_TRUE(listed.out.contains(QString::fromUtf8(c.printed))) << listed.out.toStdString();
        // show has the title in its information lines; every option in its stored form
        if (std::string_view(c.option) == "Title")
            EXPECT_TRUE(shown.out.contains("Title: " + QString::fromUtf8(c.printed))) << shown.out.toStdString();
        // Apart from the newline ending each line and the tabs separating list fields, no output
        // character may be a control, format or line-separator character.
        for (const QString& out : {listed.out, shown.out}) {
            for (const QChar ch : out)
                EXPECT_TRUE(ch == '\n' || ch == '\t' || (ch.category() != QChar::Other_Control && ch.category() != QChar::Other_Format
                                                           && ch.category() != QChar::Separator_Line))
                    << "U+" << std::hex << static_cast<int>(ch.unicode()) << " in " << out.toStdString();
        }
        // Exactly three tabs and one newline show that the title's own tab and line breaks added
        // no fields or lines.
        EXPECT_EQ(listed.out.count('\t'), 3);
        EXPECT_EQ(listed.out.count('\n'), 1);
    }
}

TEST(CommandLine, ADamagedProjectIsToldFromAMissingOneAndNeverWrittenOver)
{
    QTemporaryDir home;
    const QByteArray text = SaveProject(home.path(), "Kept");
    const QString path = home.path() + "/Projects/Kept/Info/project.dat";
    const QByteArray good = ReadFileBytes(path);
    // a lists block whose inner length is negative once loaded as an empty project
    const QByteArray damaged = WithListsBlock(good, InnerBlock(-1, text));
    ASSERT_TRUE(WriteFileBytes(path, damaged));
    const QStringList tree = Tree(home.path());
    const QByteArray config = ReadFileBytes(home.path() + "/data/config.dat");

    // The summary is whole, so list still shows the project with status 0; only reading the lists
    // fails.
    const TRun listed = RunFotoloom({"--home", home.path(), "list"});
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    const QString uin = listed.out.section('\t', 0, 0);
    EXPECT_TRUE(listed.out.contains("\tKept\t")) << listed.out.toStdString();
    // The project is asked for both by folder name and by UIN. Each must get status 1 and the
    // damage message, and the file must stay byte for byte as it was.
    for (const QStringList& arguments : {QStringList{"crawl", "Kept"}, QStringList{"show", "Kept"}, QStringList{"crawl", uin}}) {
        const TRun run = RunFotoloom(QStringList({"--home", home.path()}) + arguments);
        EXPECT_EQ(run.status, 1) << arguments.join(' ').toStdString();
        // The message names the project as it was given, so the UIN case echoes the UIN.
        EXPECT_EQ(run.err.toStdString(), ("fotoloom: cannot read project '" + arguments[1] + "': its project file is damaged\n").toStdString());
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_EQ(ReadFileBytes(path), damaged) << arguments.join(' ').toStdString();
    }
    EXPECT_EQ(Tree(home.path()), tree);
    EXPECT_EQ(ReadFileBytes(home.path() + "/data/config.dat"), config);
}

TEST(CommandLine, EveryShapeOfDamageIsReportedAndKept)
{
    using TDamage = std::function<QByteArray(const QByteArray& good, const QByteArray& lists)>;
    // Reads the 32-bit little-endian number at offset 220 as the length of the lists data after
    // the 224-byte prefix. CutInLists and CorruptBz2 use half of it to reach the middle of that
    // data.
    auto listsLength = [](const QByteArray& f) { return FromLE32(f.constData() + 220); };
    struct TCase {
        const char* folder;
        TDamage damage;
        bool listed;  // its summary (thumbnail and options) is still whole
    } cases[] = {
        {"CutShort", [](const QByteArray& f, const QByteArray&) { return f.left(100); }, false},
        {"CutInLists", [&](const QByteArray& f, const QByteArray&) { return f.left(224 + listsLength(f) / 2); }, false},
        {"NegInner", [](const QByteArray& f, const QByteArray& lists) { return WithListsBlock(f, InnerBlock(-7, lists)); }, true},
        {"ZeroInner", [](const QByteArray& f, const QByteArray& lists) { return WithListsBlock(f, InnerBlock(0, lists)); }, true},
        {"CorruptBz2",
         [&](const QByteArray& f, const QByteArray&) {
             QByteArray corrupt = f;
             // Flips bits in one byte in the middle of the compressed stream. The prefix stays
             // whole, so the project is still listed.
             corrupt[224 + listsLength(f) / 2] = static_cast<char>(corrupt[224 + listsLength(f) / 2] ^ 0x5A);
             return corrupt;
         },
         true},
        {"BadThumb", [](const QByteArray& f, const QByteArray&) { return WithNumber(f, FromLE32(f.constData() + 16), -1); }, true},
        {"Trailing", [](const QByteArray& f, const QByteArray&) { return f + "junk"; }, false},
    };
    QTemporaryDir home;
    // "Good" gives list one readable project to show beside the damaged ones.
    SaveProject(home.path(), "Good");
    for (const TCase& c : cases) {
        // Each case saves its own project folder first, then overwrites that folder's file with
        // the damaged bytes.
        const QByteArray lists = SaveProject(home.path(), c.folder);
        const QString path = home.path() + "/Projects/" + c.folder + "/Info/project.dat";
        ASSERT_TRUE(WriteFileBytes(path, c.damage(ReadFileBytes(path), lists))) << c.folder;
    }
    QDir().mkpath(home.path() + "/Projects/NoFile/Info");
    // A folder named project.dat stands where the file should be.
    QDir().mkpath(home.path() + "/Projects/Odd/Info/project.dat");  // there, but not a file

    const TRun listed = RunFotoloom({"--home", home.path(), "list"});
    // One unreadable project is enough to make list end with status 1, while it still prints every
    // readable one.
    EXPECT_EQ(listed.status, 1);
    QStringList folders;
    for (const QString& line : listed.out.split('\n', Qt::SkipEmptyParts))
        folders << line.section('\t', 1, 1);
    folders.sort();
    QStringList expected({"Good"});
    for (const TCase& c : cases)
        if (c.listed)
            expected << c.folder;
    expected.sort();
    // The listed folders are Good and the cases whose summary is whole: NegInner, ZeroInner,
    // CorruptBz2 and BadThumb. NoFile is neither listed nor reported.
    EXPECT_EQ(folders, expected);
    QStringList complaints = listed.err.split('\n', Qt::SkipEmptyParts);
    complaints.sort();
    // Sorted, the four complaints are the three cases that were cut or lengthened, plus Odd, whose
    // reason is a read error rather than damage.
    ASSERT_EQ(complaints.size(), 4) << listed.err.toStdString();
    EXPECT_EQ(complaints[0].toStdString(), "fotoloom: cannot read project 'CutInLists': its project file is damaged");
    EXPECT_EQ(complaints[1].toStdString(), "fotoloom: cannot read project 'CutShort': its project file is damaged");
    EXPECT_TRUE(complaints[2].startsWith("fotoloom: cannot read project 'Odd': ")) << complaints[2].toStdString();
    EXPECT_FALSE(complaints[2].contains("damaged"));
    EXPECT_EQ(complaints[3].toStdString(), "fotoloom: cannot read project 'Trailing': its project file is damaged");

    for (const TCase& c : cases) {
        const QString path = home.path() + "/Projects/" + c.folder + "/Info/project.dat";
        const QByteArray before = ReadFileBytes(path);
        // Both commands must refuse each damaged project with status 1 and leave its file
        // unchanged.
        for (const char* command : {"show", "crawl"}) {
            const TRun run = RunFotoloom({"--home", home.path(), command, c.folder});
            EXPECT_EQ(run.status, 1) << command << " " << c.folder;
            EXPECT_EQ(run.err.toStdString(),
                      QString("fotoloom: cannot read project '%1': its project file is damaged\n").arg(c.folder).toStdString());
            EXPECT_EQ(ReadFileBytes(path), before) << command << " " << c.folder;
        }
    }
    const TRun odd = RunFotoloom({"--home", home.path(), "crawl", "Odd"});
    EXPECT_EQ(odd.status, 1);
    EXPECT_TRUE(odd.err.startsWith("fotoloom: cannot read project 'Odd': ")) << odd.err.toStdString();
    // a folder without a project file holds no project
    const TRun none = RunFotoloom({"--home", home.path(), "show", "NoFile"});
    // A folder without project.dat counts as no project and gives status 2, unlike Odd's status 1.
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(none.err.startsWith("fotoloom: no project 'NoFile'")) << none.err.toStdString();
}

TEST(CommandLine, AHomeThatCannotHoldTheWorkIsRefusedFirst)
{
    QTemporaryDir root;
    const QString file = root.path() + "/a-file";
    ASSERT_TRUE(WriteFileBytes(file, "mine"));
    const QString withFileForData = root.path() + "/data-is-a-file";
    ASSERT_TRUE(WriteFileBytes(withFileForData + "/data", "mine"));
    const QString withFileForProjects = root.path() + "/projects-is-a-file";
    ASSERT_TRUE(WriteFileBytes(withFileForProjects + "/Projects", "mine"));
    // A home that is a file, or lies beneath one, cannot be used and gives status 2. A home whose
    // data or Projects entry is a file gives status 1, with the blocking path named.
    // fromEnvironment passes the home through FOTOLOOM_HOME instead of --home.
    struct TCase {
        QString home;
        bool fromEnvironment;
        QStringList arguments;
        int status;
        QString message;
    } cases[] = {
        {file, false, {"new", "http://h/"}, 2, "cannot use the home folder " + file + ": Not a directory"},
        {file, false, {"list"}, 2, "cannot use the home folder " + file + ": Not a directory"},
        {file, true, {"show", "X"}, 2, "cannot use the home folder " + file + ": Not a directory"},
        {file + "/home", false, {"crawl", "http://127.0.0.1:1/"}, 2, "cannot use the home folder " + file + "/home: Not a directory"},
        {withFileForData, false, {"demo"}, 1,
         "cannot write in the home folder " + withFileForData + ": " + withFileForData + "/data: Not a directory"},
        {withFileForProjects, false, {"new", "http://h/"}, 1,
         "cannot write in the home folder " + withFileForProjects + ": " + withFileForProjects + "/Projects: Not a directory"},
    };
    // Every case must leave root unchanged, which also shows that no home folder was made beneath
    // a file.
    const QStringList tree = Tree(root.path());
    for (const TCase& c : cases) {
        const TRun run = c.fromEnvironment ? RunFotoloom(c.arguments, Program(), c.home)
                                           : RunFotoloom(QStringList({"--home", c.home}) + c.arguments);
        EXPECT_EQ(run.status, c.status) << c.message.toStdString();
        EXPECT_EQ(run.err.toStdString(), ("fotoloom: " + c.message + "\n").toStdString());
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_EQ(Tree(root.path()), tree) << c.message.toStdString();
    }
    // The file that stood in the home's place keeps its contents.
    EXPECT_EQ(ReadFileBytes(file), "mine");
}

TEST(CommandLine, AHomeWithoutWritePermissionIsRefusedFirst)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root from writing; the rows of files in the way stand for this";
    QTemporaryDir root;
    const QString home = root.path() + "/locked";
    ASSERT_TRUE(QDir().mkpath(home));
    // The home can be read and entered by its owner but not written.
    ASSERT_TRUE(QFile::setPermissions(home, QFile::ReadOwner | QFile::ExeOwner));
    const TRun run = RunFotoloom({"--home", home, "new", "http://h/"});
    // Write permission is restored before any check, so a failing expectation still leaves
    // QTemporaryDir able to remove the folder.
    QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.toStdString(),
              ("fotoloom: cannot write in the home folder " + home + ": " + home + "/data: Permission denied\n").toStdString());
    // The refused write is the one for data, so nothing at all is created in the home.
    EXPECT_TRUE(Tree(home).isEmpty());
}

TEST(CommandLine, VersionHelpAndAnEmptyHome)
{
    const TRun version = RunFotoloom({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith("Fotoloom ")) << version.out.toStdString();
    // The version after "Fotoloom " must have four dot-separated parts.
    EXPECT_EQ(version.out.trimmed().split(' ').value(1).count('.'), 3);
    const TRun help = RunFotoloom({"--help"});
    EXPECT_EQ(help.status, 0);
    // Below, the "\n" after "(default 20)" keeps that default from matching the start of "(default
    // 200)".
    EXPECT_TRUE(help.out.contains("new URL"));
    // the defaults shown are a new project's
    for (const char* shown : {"in pixels (default 320)", "in pixels (default 200)", "picture file (default 20)\n",
                              "picture file (default 500)", "document (default 200)"})
        EXPECT_TRUE(help.out.contains(shown)) << shown;
    QTemporaryDir home;
    const TRun list = RunFotoloom({"--home", home.path(), "list"});
    EXPECT_EQ(list.status, 0);
    // A home with no projects lists nothing and still succeeds.
    EXPECT_TRUE(list.out.isEmpty());
}

TEST(CommandLine, HomeFromTheEnvironment)
{
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the environment names the home here; no --home is passed.
    env.insert("FOTOLOOM_HOME", home.path());
    process.setProcessEnvironment(env);
    process.start(Program(), {"new", "http://env.example/"});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    // The folder name is expected from the host "env.example".
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/Projects/env_example/Info/project.dat"));
}

TEST(CommandLine, ABrokenInstallationEndsWithStatusOne)
{
    // the program alone, without the installed keyword files beside it
    QTemporaryDir install;
    // Copying the binary alone into a fresh bin folder leaves out the files it reads from its
    // installation.
    QDir().mkpath(install.path() + "/bin");
    const QString copy = install.path() + "/bin/fotoloom";
    ASSERT_TRUE(QFile::copy(Program(), copy));
    // The copy takes the original's permission bits so that it can still be run.
    QFile::setPermissions(copy, QFile::permissions(Program()));
    QTemporaryDir home;
    const TRun run = RunFotoloom({"--home", home.path(), "new", "http://h.example/"}, copy);
    EXPECT_EQ(run.status, 1);
    // The error must name categories.dat and fit on one line.
    EXPECT_TRUE(run.err.contains("categories.dat")) << run.err.toStdString();
    EXPECT_EQ(run.err.count('\n'), 1);
}

} // namespace

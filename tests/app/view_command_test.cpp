/*
 * Runs the built program as a child process against a temporary home to check its view command.
 * SaveProject writes a project whose pictures are in the given states, Environment builds a
 * process environment with or without a usable display, and RunWith starts the binary and reports
 * its exit status, its standard error and whether it was still running. A viewer still open when
 * the wait ends counts as showing pictures. Refusals are told apart by exit status and error text,
 * and only view may demand a display.
 */
#include "project/project.h"
#include "settings/app_settings.h"

#include "support/picture_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Outcome of one run. Only a finished process sets status, so it stays -1 when the program was
// killed or never finished.
struct TViewRun {
    int status = -1;
    bool running = false;  // still showing pictures when the test looked
    QString err;
};

// Runs fotoloom with the environment given; a program still running after
// waitMs is stopped.
TViewRun RunWith(const QStringList& arguments, const QProcessEnvironment& env, int waitMs = 30000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(FOTOLOOM_BIN_DIR) + "fotoloom", arguments);
    TViewRun run;
    // waitForFinished returns false on timeout. The state is read before kill, so a program that
    // failed to start is reported with running false and status -1.
    if (!process.waitForFinished(waitMs)) {
        run.running = process.state() == QProcess::Running;
        process.kill();
        process.waitForFinished(5000);
    } else {
        run.status = process.exitCode();
    }
    // Standard error is read only after the process has ended or been killed, so it holds all that
    // the run wrote.
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QProcessEnvironment Environment(bool display)
{
    // Being static, one runtime folder serves every run in this test binary and lives until the
    // binary exits.
    static QTemporaryDir runtime;  // Qt warns when a GUI program has no runtime folder
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    // The caller's home and display variables are dropped, so a run's home comes only from --home
    // and its display only from the platform chosen below.
    env.remove("FOTOLOOM_HOME");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // With display true, the offscreen platform gives the program a display that draws nowhere.
    // With false, no platform, X or Wayland variable is left.
    if (display)
        env.insert("QT_QPA_PLATFORM", "offscreen");
    else
        env.remove("QT_QPA_PLATFORM");
    return env;
}

// A saved project in home with pictures in the given states.
void SaveProject(const QString& home, const char* title, std::initializer_list<std::string_view> states)
{
    // An ASSERT in a void helper returns only from this helper; the calling test goes on and fails
    // later.
    ASSERT_TRUE(TTempHome::StartIn(home));
    {
        TPictureProject pictures(title);
        for (std::string_view state : states)
            pictures.Add(state);
        ASSERT_TRUE(pictures.Project().Save());
    }
    // The inner block has already destroyed the project, so AppShutdown runs after it is gone.
    AppShutdown();
}

TEST(ViewCommand, ShowsASavedProjectsPicturesUntilTheViewerCloses)
{
    QTemporaryDir home;
    // Two succeeded pictures give view something to show; the failed one is there alongside them.
    SaveProject(home.path() + "/", "Holiday", {flsFailed, flsSucceed, flsSucceed});
    // The short 1500 ms wait expects the viewer to still be open when RunWith kills it.
    const TViewRun run = RunWith({"--home", home.path(), "view", "Holiday"}, Environment(true), 1500);
    EXPECT_TRUE(run.running) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
}

TEST(ViewCommand, RefusesProjectsWithoutPicturesAndMissingProjects)
{
    QTemporaryDir home;
    // No succeeded picture means nothing downloaded: exit status 1. A missing project or a missing
    // name is an argument error with status 2.
    SaveProject(home.path() + "/", "Empty", {flsFailed, flsInitial, flsDeferred});
    const TViewRun empty = RunWith({"--home", home.path(), "view", "Empty"}, Environment(true));
    EXPECT_EQ(empty.status, 1) << empty.err.toStdString();
    EXPECT_TRUE(empty.err.endsWith("fotoloom: project 'Empty' has no downloaded picture to show\n")) << empty.err.toStdString();
    const TViewRun missing = RunWith({"--home", home.path(), "view", "Nothing"}, Environment(true));
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(missing.err.contains("no project 'Nothing'")) << missing.err.toStdString();
    const TViewRun nameless = RunWith({"--home", home.path(), "view"}, Environment(true));
    EXPECT_EQ(nameless.status, 2);
    EXPECT_TRUE(nameless.err.contains("view needs a project name"));
}

TEST(ViewCommand, OnlyViewNeedsADisplay)
{
    QTemporaryDir home;
    SaveProject(home.path() + "/", "Holiday", {flsSucceed});
    // Without any display, view alone fails with status 1; list and show still exit with 0.
    const TViewRun view = RunWith({"--home", home.path(), "view", "Holiday"}, Environment(false));
    EXPECT_EQ(view.status, 1);
    EXPECT_TRUE(view.err.contains("view needs a display")) << view.err.toStdString();
    for (const QStringList& command : {QStringList{"list"}, QStringList{"show", "Holiday"}}) {
        const TViewRun run = RunWith(QStringList{"--home", home.path()} + command, Environment(false));
        EXPECT_EQ(run.status, 0) << command.join(' ').toStdString() << ": " << run.err.toStdString();
    }
}

} // namespace

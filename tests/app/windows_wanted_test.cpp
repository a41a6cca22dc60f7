#include "commands/command_line.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

struct TWantedCase {
    QStringList arguments;
    TWindowsWanted wanted;
};

// The main window for no command, a project's name and the demo; the viewer for
// view; nothing for the commands of the terminal and for options alone.
TEST(WindowsWanted, FollowTheCommand)
{
    const TWantedCase cases[] = {
        {{}, TWindowsWanted::MainWindow},
        {{"--home", "/tmp/h"}, TWindowsWanted::MainWindow},
        {{"--home=/tmp/h", "Holiday"}, TWindowsWanted::MainWindow},
        {{"Holiday"}, TWindowsWanted::MainWindow},
        {{"demo", "--eager"}, TWindowsWanted::MainWindow},
        {{"--home", "view", "list"}, TWindowsWanted::None},
        {{"view", "Holiday"}, TWindowsWanted::Viewer},
        {{"new", "http://a.example/"}, TWindowsWanted::None},
        {{"list"}, TWindowsWanted::None},
        {{"show", "Holiday"}, TWindowsWanted::None},
        {{"crawl", "Holiday"}, TWindowsWanted::None},
        {{"--help"}, TWindowsWanted::None},
        {{"--version"}, TWindowsWanted::None},
        {{"--bogus", "demo"}, TWindowsWanted::None},
    };
    for (const TWantedCase& c : cases)
        EXPECT_EQ(WindowsWanted(c.arguments), c.wanted) << c.arguments.join(' ').toStdString();
}

// Windows are seen on an X or Wayland display, or on a platform named that draws
// on a screen; not on the offscreen or minimal platforms, whatever else is set.
TEST(WindowsWanted, ADisplayIsVisibleOnlyWhereWindowsWouldBeSeen)
{
    const QByteArray saved[] = {qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY")};
    struct TCase {
        const char* platform;
        const char* display;
        const char* wayland;
        bool visible;
        bool available;
    } const cases[] = {
        {"", "", "", false, false},
        {"", ":0", "", true, true},
        {"", "", "wayland-0", true, true},
        {"offscreen", ":0", "", false, true},
        {"minimal", "", "", false, true},
        {"offscreen:configfile=/tmp/x.json", "", "", false, true},
        {"xcb", ":0", "", true, true},
        {"wayland", "", "", true, true},
    };
    for (const TCase& c : cases) {
        qputenv("QT_QPA_PLATFORM", c.platform);
        qputenv("DISPLAY", c.display);
        qputenv("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(DisplayVisible(), c.visible) << c.platform << " " << c.display << " " << c.wayland;
        EXPECT_EQ(DisplayAvailable(), c.available) << c.platform << " " << c.display << " " << c.wayland;
    }
    qputenv("QT_QPA_PLATFORM", saved[0]);
    qputenv("DISPLAY", saved[1]);
    qputenv("WAYLAND_DISPLAY", saved[2]);
}

} // namespace

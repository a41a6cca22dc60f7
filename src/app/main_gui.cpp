// fotoloom-gui: the same command line as fotoloom, with the windows. fotoloom
// hands it the commands that open a window on a desktop.
#include "app/gui_main.h"
#include "app/view_command.h"
#include "commands/command_line.h"
#include "ui/dialogs/browser_engine.h"
#include "ui/main/application.h"

#include <QCoreApplication>

#include <memory>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // only the commands that open windows need a display; the others run anywhere,
    // and so does everything when no window would be seen
    const TWindowsWanted wanted = WindowsWanted(arguments);
    std::unique_ptr<QCoreApplication> app;
    if (WindowsShown(wanted)) {
        // the browsers' engine is set up before the application exists
        if (wanted == TWindowsWanted::MainWindow)
            PrepareBrowserEngine();
        app = std::make_unique<TFotoloomApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("Fotoloom"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FOTOLOOM_VERSION));
    TWindowPrograms windows;
    windows.shown = app->inherits("QApplication");
    windows.mainWindow = RunMainWindow;
    windows.viewer = RunView;
    return RunCommandLine(QCoreApplication::arguments().mid(1), windows);
}

#include "app/command_line.h"
#include "app/view_command.h"

#include <QApplication>
#include <QCoreApplication>

#include <memory>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // only a command that opens windows needs a display; the others run anywhere
    std::unique_ptr<QCoreApplication> app;
    if (CommandNeedsDisplay(arguments) && DisplayAvailable())
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Fotoloom"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FOTOLOOM_VERSION));
    return RunCommandLine(QCoreApplication::arguments().mid(1));
}

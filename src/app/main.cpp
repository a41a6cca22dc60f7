// fotoloom: the commands of the terminal, linking no window library. A command
// that opens a window on a desktop is handed, whole, to fotoloom-gui beside it.
#include "commands/command_line.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

// Replaces this process by the windows' program, with the same arguments (its
// name too, which the desktop knows the windows by); returns only when it cannot.
int HandOverToWindows(char** argv)
{
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/fotoloom-gui"));
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(program.constData(), argv);
    std::fprintf(stderr, "fotoloom: cannot start the windows' program %s: %s\n", program.constData(), std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool withWindows = WindowsShown(WindowsWanted(arguments));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Fotoloom"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FOTOLOOM_VERSION));
    TWindowPrograms windows;
    windows.shown = withWindows;
    windows.handOver = [argv] { return HandOverToWindows(argv); };
    return RunCommandLine(QCoreApplication::arguments().mid(1), windows);
}

/*
 * Prepares the web page engine before the application object exists. It shares graphics contexts
 * and, for an effective root user, appends --no-sandbox to the engine's flags while keeping any
 * flags already set.
 */
#include "ui/dialogs/browser_engine.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

void PrepareBrowserEngine()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    DisableSandboxWhenRoot(geteuid() == 0);
}

bool DisableSandboxWhenRoot(bool asRoot)
{
    if (!asRoot)
        return false;
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // The flags are split on spaces; if the flag is already there, nothing is added or printed.
    if (flags.split(' ').contains("--no-sandbox"))
        return false;
    if (!flags.isEmpty())
        flags += ' ';
    flags += "--no-sandbox";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    std::fprintf(stderr, "fotoloom: running as root, so the web page engine runs without its sandbox\n");
    return true;
}

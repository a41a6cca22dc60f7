#pragma once

#include <QStringList>

// The command line of fotoloom: new, list, show, crawl, demo, --version, --help.
// Returns the exit status: 0 done; 1 the program cannot run, could not write, or
// found a project it cannot read; 2 a usage error, a home that is not a folder or
// a missing project (nothing written then).
int RunCommandLine(const QStringList& arguments);

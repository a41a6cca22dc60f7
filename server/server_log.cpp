/*
 * Writes each line to stderr under one static mutex, so lines logged by concurrent threads never
 * interleave.
 */
#include "server_log.h"

#include <cstdio>
#include <mutex>

void ServerLog(const QString& line)
{
    static std::mutex mutex;
    const QByteArray bytes = line.toUtf8();
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "fotoloom-repository: %s\n", bytes.constData());
    std::fflush(stderr);
}

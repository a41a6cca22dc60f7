/*
 * Makes folders and commits files so that they survive a power cut. MakeFolderError recurses up to
 * the first existing ancestor and creates each missing level on the way back down. CommitToDisk
 * flushes and fsyncs a QSaveFile, renames it into place, then fsyncs its folder through
 * SyncFolder. Every fsync goes through Sync, which a test can replace with SetSyncCall.
 */
#include "base/disk_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TSyncCall g_syncCall = nullptr;

int Sync(int fd)
{
    return g_syncCall ? g_syncCall(fd) : ::fsync(fd);
}

} // namespace

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int MakeFolderError(const QString& path)
{
    const QByteArray name = QFile::encodeName(QDir::cleanPath(path));
    struct stat info {};
    if (::stat(name.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const QString parent = QFileInfo(QDir::cleanPath(path)).path();
    // At the root the parent equals the path itself, which ends the recursion.
    if (parent != QDir::cleanPath(path)) {
        if (const int error = MakeFolderError(parent))
            return error;
    }
    // EEXIST is not yet taken as success; the stat below decides whether a folder stands there.
    if (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST)
        return errno;
    // another process may have made it meanwhile, or a file may stand there
    if (::stat(name.constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

bool MakeFolder(const QString& path, QString* reason)
{
    const int error = MakeFolderError(path);
    if (error != 0 && reason)
        *reason = SystemReason(error);
    return error == 0;
}

void SetSyncCall(TSyncCall call)
{
    g_syncCall = call;
}

int SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    if (Sync(fd) != 0)
        error = errno;
    ::close(fd);
    // some file systems cannot flush a folder at all; there is nothing more to do then
    if (error == EINVAL || error == ENOTSUP || error == EROFS)
        error = 0;
    return error;
}

bool CommitToDisk(QSaveFile& file, QString* reason, bool* replaced)
{
    if (replaced)
        *replaced = false;
    // Every failure before the commit cancels writing, which removes the unfinished file and
    // leaves the old one.
    auto fail = [&](const QString& why) {
        if (reason)
            *reason = why;
        file.cancelWriting();
        return false;
    };
    // a write that failed earlier (a full disk) is reported by flush or was recorded
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    if (!file.flush())
        return fail(file.errorString());
    if (Sync(file.handle()) != 0)
        return fail(SystemReason(errno));
    if (!file.commit()) {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    // replaced turns true only after the rename, so a caller can tell a failed folder flush, where
    // the new file already stands, from an earlier failure.
    if (replaced)
        *replaced = true;
    const int error = SyncFolder(QFileInfo(file.fileName()).absolutePath());
    if (error != 0) {
        if (reason)
            *reason = QStringLiteral("the folder could not be flushed to the disk: %1").arg(SystemReason(error));
        return false;
    }
    return true;
}

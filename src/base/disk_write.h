#pragma once

#include <QSaveFile>
#include <QString>

// Makes a folder and any missing parents. False with the system's reason ("Not a
// directory" when a file stands where a folder must be).
bool MakeFolder(const QString& path, QString* reason = nullptr);
// The same, giving 0 or the errno of the failure.
int MakeFolderError(const QString& path);
// The system's text for an errno.
QString SystemReason(int error);

// Finishes a QSaveFile so that a power cut at any moment leaves the old file or
// the new one, whole: what was written is flushed to the disk (fsync) before the
// new file is renamed over the old one, and the folder is flushed after the
// rename so that the new name stays. False with the system's reason ("No space
// left on device") when a step fails; until the rename the old file is untouched
// and the unfinished one is removed.
bool CommitToDisk(QSaveFile& file, QString* reason = nullptr, bool* replaced = nullptr);

// Flushes a folder's entries (new names, renames) to the disk. 0, or the errno of
// the failure; file systems that cannot flush a folder count as done.
int SyncFolder(const QString& folder);

// Test seam: the call that flushes an open file or folder to the disk, fsync by
// default; it returns 0 or -1 with errno set. Null restores fsync.
using TSyncCall = int (*)(int fd);
void SetSyncCall(TSyncCall call);

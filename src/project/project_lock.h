#pragma once

#include <QString>

#include <memory>
#include <string>

// Keeps every other Fotoloom process off one project folder while this one works
// on it: a lock file in the project's Info folder, "Info/lock.dat", which the
// delete of a project removes with the rest of Info/*.dat. A lock left by a
// process that died is taken over. Within one process the holders of a folder
// share its lock (the window's session and its project manager, the crawl
// command and its session), so that only other processes are refused.
class TProjectLock final {
public:
    TProjectLock() = default;
    ~TProjectLock();
    TProjectLock(const TProjectLock&) = delete;
    TProjectLock& operator=(const TProjectLock&) = delete;
    TProjectLock(TProjectLock&& other) noexcept = default;
    TProjectLock& operator=(TProjectLock&& other) noexcept;

    // Takes the lock of the project saved under diskName, letting go of the one
    // held before. False, with HeldMessage, when another live process holds it.
    // A lock file that cannot be made (no folder yet, a read-only disk) keeps
    // nobody out: true, and nothing is held.
    bool Acquire(const std::string& diskName, QString* error = nullptr);
    void Release();
    bool Held() const { return m_held != nullptr; }
    // Held, and by no other holder of this process: letting go removes the file.
    bool HeldAlone() const;
    // The disk name whose lock is held; empty when none is.
    std::string DiskName() const;

    // "project 'NAME' is open in another Fotoloom (process PID)"; without the
    // process when it is not known
    static QString HeldMessage(const std::string& diskName, qint64 pid);
    // "Info/lock.dat" under the project's folder.
    static QString FilePath(const std::string& diskName);

    // a lock file of this process and what names it
    struct THeld;

private:
    std::shared_ptr<THeld> m_held;
};

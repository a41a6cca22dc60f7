#include "project/project_lock.h"

#include "settings/app_settings.h"
#include "base/text_convert.h"

#include <QElapsedTimer>
#include <QLockFile>
#include <QThread>

#include <map>
#include <memory>
#include <mutex>

// One lock file held by this process, shared by every TProjectLock of its folder.
struct TProjectLock::THeld {
    explicit THeld(const QString& path) : file(path) {}
    QLockFile file;
    std::string diskName;
    QString path;
};

namespace {

// How long a lock file that names no process yet is waited for.
constexpr qint64 kUnreadableWaitMs = 1000;

// The locks this process holds, by their file's path; a lock goes when its last holder does.
std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<QString, std::weak_ptr<TProjectLock::THeld>>& Registry()
{
    static std::map<QString, std::weak_ptr<TProjectLock::THeld>> registry;
    return registry;
}

} // namespace

TProjectLock::~TProjectLock()
{
    Release();
}

TProjectLock& TProjectLock::operator=(TProjectLock&& other) noexcept
{
    if (this != &other) {
        Release();
        m_held = std::move(other.m_held);
    }
    return *this;
}

QString TProjectLock::FilePath(const std::string& diskName)
{
    return ProjectsFolder() + ToQString(diskName) + QStringLiteral("/Info/lock.dat");
}

QString TProjectLock::HeldMessage(const std::string& diskName, qint64 pid)
{
    if (pid <= 0)
        return QStringLiteral("project '%1' is open in another Fotoloom").arg(ToQString(diskName));
    return QStringLiteral("project '%1' is open in another Fotoloom (process %2)").arg(ToQString(diskName)).arg(pid);
}

bool TProjectLock::Acquire(const std::string& diskName, QString* error)
{
    const QString path = FilePath(diskName);
    if (m_held && m_held->path == path)
        return true;
    Release();
    const std::lock_guard guard(RegistryMutex());
    auto& registry = Registry();
    if (const auto it = registry.find(path); it != registry.end()) {
        if (std::shared_ptr<THeld> held = it->second.lock()) {
            m_held = std::move(held);
            return true;
        }
        registry.erase(it);
    }
    auto held = std::make_shared<THeld>(path);
    held->diskName = diskName;
    held->path = path;
    // a holder may work for hours: only a lock whose process is gone is stale
    held->file.setStaleLockTime(0);
    // A holder writes its process into the file just after making it, and one that
    // lets go removes it: a file that cannot be read yet is tried again for a while.
    // One that stays unreadable was left by a process that died while making it; it
    // is removed unless a live process still holds its lock.
    QElapsedTimer waited;
    waited.start();
    bool removedUnreadable = false;
    while (!held->file.tryLock(0)) {
        if (held->file.error() != QLockFile::LockFailedError)
            return true;
        qint64 pid = 0;
        if (held->file.getLockInfo(&pid, nullptr, nullptr)) {
            if (error)
                *error = HeldMessage(diskName, pid);
            return false;
        }
        if (waited.elapsed() >= kUnreadableWaitMs) {
            if (removedUnreadable || !held->file.removeStaleLockFile()) {
                if (error)
                    *error = HeldMessage(diskName, 0);
                return false;
            }
            removedUnreadable = true;
            continue;
        }
        QThread::msleep(10);
    }
    registry[path] = held;
    m_held = std::move(held);
    return true;
}

void TProjectLock::Release()
{
    if (!m_held)
        return;
    const std::lock_guard guard(RegistryMutex());
    // the last holder's reference unlocks the file, while the registry is guarded
    m_held.reset();
}

bool TProjectLock::HeldAlone() const
{
    const std::lock_guard guard(RegistryMutex());
    return m_held && m_held.use_count() == 1;
}

std::string TProjectLock::DiskName() const
{
    return m_held ? m_held->diskName : std::string();
}

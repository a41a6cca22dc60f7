#include "project/project_lock.h"

#include "settings/app_settings.h"
#include "base/text_convert.h"

#include <QLockFile>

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
    // a holder that lets go between the attempt and the reading of its file is
    // tried again
    for (int attempt = 0; !held->file.tryLock(0); ++attempt) {
        if (held->file.error() != QLockFile::LockFailedError)
            return true;
        qint64 pid = 0;
        if (held->file.getLockInfo(&pid, nullptr, nullptr) || attempt == 2) {
            if (error)
                *error = HeldMessage(diskName, pid);
            return false;
        }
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

std::string TProjectLock::DiskName() const
{
    return m_held ? m_held->diskName : std::string();
}

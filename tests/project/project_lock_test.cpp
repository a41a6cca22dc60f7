// One project folder, one process: the lock in the project's Info folder.

#include "project/project.h"
#include "project/project_list.h"
#include "project/project_lock.h"
#include "settings/app_settings.h"

#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Texts in failure messages as text.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

std::string SaveProject(const char* title)
{
    TProject project;
    SetString(project.Options(), Option::Title, title);
    EXPECT_TRUE(project.Save());
    return project.GetDiskName();
}

// A lock file as another process on this machine leaves it.
void WriteForeignLock(const std::string& diskName, qint64 pid, const QByteArray& program)
{
    const QByteArray text = QByteArray::number(pid) + '\n' + program + '\n' + QSysInfo::machineHostName().toUtf8() + '\n'
        + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
    ASSERT_TRUE(WriteFileBytes(TProjectLock::FilePath(diskName), text));
}

} // namespace

// A lock of a live process refuses, naming it; one whose process is gone, or
// whose number now belongs to another program, is taken over.
TEST(ProjectLock, ALiveHolderRefusesAndADeadOneIsTakenOver)
{
    QProcess live;
    live.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(live.waitForStarted());
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 gonePid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());

    struct TCase {
        const char* what;
        qint64 pid;
        QByteArray program;
        bool refused;
    } cases[] = {
        {"a live holder", live.processId(), "sleep", true},
        {"a holder that is gone", gonePid, "sleep", false},
        {"a number another program has now", live.processId(), "fotoloom", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TTempHome home;
        const std::string name = SaveProject("Held");
        WriteForeignLock(name, c.pid, c.program);
        const QByteArray before = ReadFileBytes(TProjectLock::FilePath(name));
        TProjectLock lock;
        QString error;
        EXPECT_EQ(lock.Acquire(name, &error), !c.refused);
        EXPECT_EQ(lock.Held(), !c.refused);
        if (c.refused) {
            EXPECT_EQ(error, QStringLiteral("project 'Held' is open in another Fotoloom (process %1)").arg(c.pid));
            EXPECT_EQ(ReadFileBytes(TProjectLock::FilePath(name)), before) << "the holder's lock is left alone";
            // nor is the project deleted from under it
            TProjectList list;
            list.LoadProjects();
            QString deleteError;
            EXPECT_FALSE(list.DeleteProject(GetString(list.ProjectAt(0)->Options(), Option::UIN), &deleteError));
            EXPECT_EQ(deleteError, error);
            EXPECT_TRUE(QFileInfo::exists(ProjectsFolder() + "Held/Info/project.dat"));
        } else {
            EXPECT_TRUE(ReadFileBytes(TProjectLock::FilePath(name))
                            .startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
            lock.Release();
            EXPECT_FALSE(QFileInfo::exists(TProjectLock::FilePath(name)));
        }
    }
    live.kill();
    live.waitForFinished();
}

// The holders of one folder in one process share its lock: it goes with the last
// of them. A delete takes it and removes it with the project's files.
TEST(ProjectLock, HoldersInOneProcessShareItAndTheDeleteRemovesIt)
{
    TTempHome home;
    const std::string name = SaveProject("Shared");
    const QString file = TProjectLock::FilePath(name);
    {
        TProjectLock first;
        ASSERT_TRUE(first.Acquire(name));
        TProjectLock second;
        ASSERT_TRUE(second.Acquire(name));
        EXPECT_EQ(second.DiskName(), name);
        first.Release();
        EXPECT_TRUE(QFileInfo::exists(file)) << "still held by the second";
        TProjectList list;
        list.LoadProjects();
        ASSERT_TRUE(list.DeleteProject(GetString(list.ProjectAt(0)->Options(), Option::UIN)));
        EXPECT_FALSE(QFileInfo::exists(ProjectsFolder() + "Shared")) << "the lock file went with Info/*.dat";
    }
    // a project with no folder yet keeps nobody out and holds nothing
    TProjectLock none;
    EXPECT_TRUE(none.Acquire("NotSavedYet"));
    EXPECT_FALSE(none.Held());
    EXPECT_FALSE(QFileInfo::exists(ProjectsFolder() + "NotSavedYet"));
}

// A holder makes its lock file and then writes its process into it: a file read
// in between is waited for. One left unreadable by a process that died between
// the two is taken over, but not while a live process still holds its lock.
TEST(ProjectLock, ALockFileStillBeingWrittenIsWaitedForAndOneLeftEmptyIsTakenOver)
{
    QProcess live;
    live.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(live.waitForStarted());
    enum class TEmpty { FilledLater, LeftEmpty, LeftEmptyButLocked };
    struct TCase {
        const char* what;
        TEmpty empty;
        bool refused;
        QString message;
    } cases[] = {
        {"filled 100 ms later by a live holder", TEmpty::FilledLater, true,
         QStringLiteral("project 'Held' is open in another Fotoloom (process %1)").arg(live.processId())},
        {"left empty by a holder that died", TEmpty::LeftEmpty, false, QString()},
        {"left empty, its lock still held", TEmpty::LeftEmptyButLocked, true,
         QStringLiteral("project 'Held' is open in another Fotoloom")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TTempHome home;
        const std::string name = SaveProject("Held");
        const QString path = TProjectLock::FilePath(name);
        ASSERT_TRUE(WriteFileBytes(path, QByteArray()));
        int lockedFd = -1;
        if (c.empty == TEmpty::LeftEmptyButLocked) {
            lockedFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(lockedFd, 0);
            ASSERT_EQ(::flock(lockedFd, LOCK_EX | LOCK_NB), 0);
        }
        std::thread writer;
        if (c.empty == TEmpty::FilledLater)
            writer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                WriteForeignLock(name, live.processId(), "sleep");
            });
        TProjectLock lock;
        QString error;
        const bool taken = lock.Acquire(name, &error);
        if (writer.joinable())
            writer.join();
        if (lockedFd >= 0)
            ::close(lockedFd);
        EXPECT_EQ(taken, !c.refused);
        EXPECT_EQ(error, c.message);
        if (!c.refused) {
            EXPECT_TRUE(ReadFileBytes(path).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
        }
    }
    live.kill();
    live.waitForFinished();
}

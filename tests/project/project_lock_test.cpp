// One project folder, one process: the lock in the project's Info folder.

#include "project/project.h"
#include "project/project_list.h"
#include "project/project_lock.h"
#include "settings/app_settings.h"

#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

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

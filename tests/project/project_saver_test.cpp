/*
 * Tests TProjectSaver, which writes a project file in the background. It checks that the saver
 * writes the same bytes as TProject::Save and that it runs only one save at a time. The file must
 * hold the project as it stood when Start was called, even if the project changes or is destroyed
 * meanwhile. A failed write must be reported, with the path, exactly once. A last test checks that
 * the plain Save also writes one consistent moment while events run and change the lists; in each
 * test a TBusyRecorder captures the progress shown while compressing.
 */
#include "project/file_record.h"
#include "project/project.h"
#include "project/project_saver.h"
#include "settings/app_settings.h"

#include "support/busy_recorder.h"
#include "support/http_test_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

namespace {

// Documents and pictures with every kind of item, enough text for several
// pieces of the compressor.
void Fill(TProject& project, int count)
{
    // Each round stores a document record and a picture copy of it with its own FileID, so the
    // file holds both kinds of record. The links contain spaces, commas and quotes. Every third
    // record (i = 0, 3, 6...) stays flsInitial and every fifth carries the 404 text.
    for (int i = 0; i < count; ++i) {
        TFileRecord r;
        r.Link = "http://www.h.com/gallery " + std::to_string(i) + "/page,\"" + std::to_string(i) + "\".html";
        r.Referer = "http://www.h.com/";
        r.Origin = "None";
        r.Status = i % 3 ? "flsSucceed" : "flsInitial";
        r.ResultText = i % 5 ? "OK" : "HTTP Error: 404";
        project.StoreRecord(r);
        project.Links()->Add(r.Link);
        TFileRecord p = r;
        p.FileID = "FILE-" + NewFileID();
        p.IsPicture = true;
        p.PicWidth = 640 + i;
        p.PicHeight = 480;
        p.ContentSize = 30000 + i;
        project.StoreRecord(p);
    }
    // PicsFinished is set to count, so a later reading of 3000 shows that the options were taken
    // when Start was called.
    SetInteger(project.Options(), Option::PicsFinished, count);
}

// Reads the project file as it is on disk, or gives an empty array if it cannot be opened, so a
// missing file compares unequal to any real contents.
QByteArray FileBytes(TProject& project)
{
    QFile file(project.Folder() + QStringLiteral("Info/project.dat"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Waits, running events, up to 20 seconds for the first Finished signal, and gives false on
// timeout.
bool WaitFinished(QSignalSpy& spy)
{
    return THttpTestServer::WaitUntil([&] { return spy.count() > 0; }, 20000);
}

TEST(ProjectSaver, WritesTheFileByteForByteAsSaveDoes)
{
    TTempHome home;
    TBusyRecorder busy;
    TProject project;
    SetString(project.Options(), Option::Title, "Same bytes");
    Fill(project, 1500);
    ASSERT_TRUE(project.Save());
    // The bytes written by Save are the reference that the background saver must reproduce
    // exactly.
    const QByteArray expected = FileBytes(project);
    ASSERT_GT(expected.size(), 1000);
    // The file is removed, so the comparison below sees only what the saver wrote and not what
    // Save left behind.
    QFile::remove(project.Folder() + QStringLiteral("Info/project.dat"));

    // Events from the first Save are cleared, which leaves only the saver's own show and hide.
    busy.events.clear();
    TProjectSaver saver;
    QSignalSpy finished(&saver, &TProjectSaver::Finished);
    QSignalSpy progress(&saver, &TProjectSaver::Progress);
    ASSERT_TRUE(saver.Start(project));
    // Busy is true as soon as Start returns, which is why the second Start below is refused.
    EXPECT_TRUE(saver.Busy());
    QString error;
    EXPECT_FALSE(saver.Start(project, &error));  // one at a time
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(WaitFinished(finished));
    // The first argument of Finished is whether the save succeeded.
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(saver.Busy());
    EXPECT_EQ(FileBytes(project), expected);
    // The progress is shown and hidden once, with the same caption that Save uses.
    EXPECT_EQ(busy.events, QStringList({"show Compressing data...", "hide Compressing data..."}));
    EXPECT_EQ(busy.Maximum(), 100);
    EXPECT_FALSE(busy.IsVisible());
    // Only project.dat remains in Info, so no temporary file is left behind.
    EXPECT_TRUE(QDir(project.Folder() + QStringLiteral("Info")).entryList(QDir::Files) == QStringList({"project.dat"}));
}

// What is written is the project at the moment the save began, whatever the
// crawl does to it meanwhile, even if the project is destroyed.
TEST(ProjectSaver, WritesTheProjectAsItWasWhenTheSaveBegan)
{
    TTempHome home;
    TBusyRecorder busy;
    auto project = std::make_unique<TProject>();
    SetString(project->Options(), Option::Title, "Moment");
    Fill(*project, 3000);
    // The lists are captured as text before Start, to compare with what is loaded later.
    const std::string lists = project->Lists().SectionedText();
    TProjectSaver saver;
    QSignalSpy finished(&saver, &TProjectSaver::Finished);
    ASSERT_TRUE(saver.Start(*project));
    EXPECT_TRUE(GetBoolean(project->Options(), Option::WasSaved));  // given its folder at once
    // The options are read right after Start, once the folder is assigned, so they include the
    // disk name the file will carry.
    const std::string options = project->Options().Text();
    const std::string disk = project->GetDiskName();
    std::vector<std::string> found;
    for (int i = 0; i < 300; ++i)
        found.push_back("http://www.h.com/gallery/more" + std::to_string(i) + ".html");
    // These changes are made after Start and must not reach the file.
    project->AddLinks(found, "http://www.h.com/");
    TFileRecord r;
    project->NextDocument(r);
    r.Status = "flsFailed";
    project->StoreRecord(r);
    SetInteger(project->Options(), Option::PicsFinished, 1);
    // Destroying the project before the worker finishes shows that the saver works from its own
    // snapshot.
    project.reset();
    ASSERT_TRUE(WaitFinished(finished));
    ASSERT_TRUE(finished.at(0).at(0).toBool());

    TProject loaded;
    ASSERT_TRUE(loaded.Load(disk));
    EXPECT_EQ(loaded.Lists().SectionedText(), lists);
    // PicsFinished was set to 1 after Start, so reading 3000 shows the options were taken at
    // Start.
    EXPECT_EQ(GetInteger(loaded.Options(), Option::PicsFinished), 3000);
    EXPECT_EQ(loaded.Options().Text(), options);
    // No lines snapshot is still alive once the save has finished.
    EXPECT_EQ(TLinesSnapshot::Live(), 0);
}

TEST(ProjectSaver, AFailedWriteIsReportedWithThePath)
{
    TTempHome home;
    TBusyRecorder busy;
    TProject project;
    SetString(project.Options(), Option::Title, "Blocked");
    Fill(project, 10);
    ASSERT_TRUE(project.Save());
    const QString file = project.Folder() + QStringLiteral("Info/project.dat");
    QFile::remove(file);
    QDir().mkpath(file);  // a folder where the file goes
    TProjectSaver saver;
    QSignalSpy finished(&saver, &TProjectSaver::Finished);
    ASSERT_TRUE(saver.Start(project));
    saver.Wait();  // delivers at once
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    // The second argument of Finished is the error text, which names the blocked path.
    EXPECT_TRUE(finished.at(0).at(1).toString().contains(file));
    EXPECT_FALSE(busy.IsVisible());
    // Any reports the worker sends late must not add a second Finished.
    QCoreApplication::processEvents();  // the worker's late reports change nothing
    EXPECT_EQ(finished.count(), 1);
}

// The same holds for the plain Save: events run while it compresses, and a crawl
// may queue links meanwhile; the file still holds one consistent moment.
TEST(ProjectSaver, SaveWritesOneMomentWhileEventsChangeTheLists)
{
    TTempHome home;
    TBusyRecorder busy;
    // Lets the recorder really run the event loop during compression, so queued timers fire in the
    // middle of the save.
    busy.runEvents = true;
    TProject project;
    SetString(project.Options(), Option::Title, "Events");
    Fill(project, 3000);
    const std::string lists = project.Lists().SectionedText();
    int changes = 0;
    // Each progress report queues one change for the next pass of events, so the lists change
    // between compressor steps.
    busy.onProcessEvents = [&](int) {
        QTimer::singleShot(0, [&] {
            // gallery links go to the front of the list, moving every line
            std::vector<std::string> found;
            for (int i = 0; i < 50; ++i)
                found.push_back("http://www.h.com/gallery/" + std::to_string(changes) + "-" + std::to_string(i) + ".html");
            project.AddLinks(found, "http://www.h.com/");
            ++changes;
        });
    };
    ASSERT_TRUE(project.Save());
    busy.onProcessEvents = nullptr;
    // More than two changes show that the lists really changed during the save, which gives the
    // equality below its meaning.
    EXPECT_GT(changes, 2);
    TProject loaded;
    ASSERT_TRUE(loaded.Load(project.GetDiskName()));
    EXPECT_EQ(loaded.Lists().SectionedText(), lists);
}

} // namespace

#pragma once

#include "crawl/crawl_scheduler.h"
#include "session/project_session.h"
#include "project/file_record.h"
#include "project/project.h"
#include "project/row_model.h"
#include "settings/app_settings.h"
#include "settings/settings_keys.h"

#include "support/http_test_server.h"
#include "support/temp_home.h"

#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QImageWriter>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// A JPEG of the given size in pixels, padded with comment segments to at least
// padTo bytes: before its frame header, or at its end.
inline QByteArray MakeJpeg(int width, int height, int padTo = 0, bool padBeforeFrame = true)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(90, 140, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(80);
    writer.write(image);
    QByteArray comments;
    while (bytes.size() + comments.size() < padTo) {
        const int length = std::min(60000, static_cast<int>(padTo - bytes.size() - comments.size()) + 4);
        comments += "\xFF\xFE";
        comments += static_cast<char>((length >> 8) & 0xFF);
        comments += static_cast<char>(length & 0xFF);
        comments += QByteArray(length - 2, 'c');
    }
    if (!padBeforeFrame)
        return bytes.left(bytes.size() - 2) + comments + bytes.right(2);
    return bytes.left(2) + comments + bytes.mid(2);
}

// A project on a test server's site, open in the owner of an open project as the
// program holds it: its list views, the scheduler that crawls it, and the save at
// the crawl's end.
class TCrawlFixture {
public:
    TTempHome home;
    THttpTestServer server;
    TProjectSession session;
    TCrawlScheduler& scheduler = session.Scheduler();
    TListRowModel& docsView = session.DocumentsModel();
    TListRowModel& picsView = session.PicturesModel();
    // the open project (the session's)
    TProject* project = nullptr;
    // the crawl has ended and its save has ended
    bool finished = false;
    bool saved = false;

    TCrawlFixture()
    {
        QObject::connect(&session, &TProjectSession::CrawlFinished, [this] { finished = true; });
        QObject::connect(&session, &TProjectSession::SaveFinished, [this](bool ok, const QString&) { saved = ok; });
        scheduler.SetTickInterval(15);
        // the sites of these tests serve one drawn picture under many addresses and
        // look at each fetch's own outcome; keeping one copy is tested on its own
        SetBoolean(Settings(), Setting::KeepLargestCopy, false);
    }

    // A saved project whose starting document is path on the server.
    void MakeProject(const QByteArray& path = "/")
    {
        auto made = std::make_unique<TProject>();
        TOptionsList& o = made->Options();
        SetString(o, Option::Title, "Crawl test");
        SetString(o, Option::URL, server.Url(path).toStdString());
        SetString(o, Option::Domain, "127.0.0.1");
        made->AddEntryPoint();
        ASSERT_TRUE(made->Save());
        Adopt(std::move(made));
    }

    // Makes the project the open one.
    void Adopt(std::unique_ptr<TProject> made)
    {
        session.AdoptProject(std::move(made));
        project = session.Project();
        ASSERT_NE(project, nullptr);
    }

    // The lists filled anew, after records were queued straight into the project.
    void ShowLists()
    {
        project->LoadDocumentsView(&docsView);
        project->LoadPicturesView(&picsView);
    }

    // Runs the crawl to its end and its save; false when it did not end in time.
    bool Crawl(int timeoutMs = 30000)
    {
        finished = false;
        if (!session.StartCrawl())
            return false;
        return WaitUntil([this] { return finished; }, timeoutMs);
    }

    // Waits for the end of a crawl that is ending (a tick ended it) and its save.
    bool WaitForEnd(int timeoutMs = 20000)
    {
        return WaitUntil([this] { return finished; }, timeoutMs);
    }

    static bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        return THttpTestServer::WaitUntil(condition, timeoutMs);
    }

    // The record of the line whose Link is link, in Documents or Pictures.
    TFileRecord Find(const std::string& link, bool picture) const
    {
        const TOptionsList& list = picture ? *project->Pictures() : *project->Documents();
        for (int i = 0; i < list.Count(); ++i) {
            TFileRecord r;
            if (r.FromText(list.Get(i)) && r.Link == link)
                return r;
        }
        ADD_FAILURE() << "no " << (picture ? "picture" : "document") << " record for " << link;
        return TFileRecord();
    }
    TFileRecord Doc(const QByteArray& path) const { return Find(server.Url(path).toStdString(), false); }
    TFileRecord Pic(const QByteArray& path) const { return Find(server.Url(path).toStdString(), true); }
    QString PictureFile(const TFileRecord& r) const { return project->Folder() + QString::fromStdString(r.FileName); }
};

#include "crawl/crawl_fixture.h"
#include "session/project_session.h"

#include "support/busy_recorder.h"
#include "support/damaged_files.h"
#include "support/gallery_site.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSignalSpy>

#include <atomic>
#include <map>
#include <random>
#include <set>

namespace {

// A site of galleries with pictures of 640 x 480, padded to 25 KB.
void MakeSite(THttpTestServer& s, int galleries, int pictures, int latencyMs)
{
    static const QByteArray jpeg = MakeJpeg(640, 480, 25000);
    MakeGallerySite(s, galleries, pictures, latencyMs, jpeg);
}

// What a project file on disk must be after any sequence of requests: every line
// reads as a record named by its FileID, no record twice, every queued document
// known to Links, every document counted once when it ended, and every saved
// picture's file in the folder.
void ExpectConsistentOnDisk(const std::string& diskName, const std::string& expectedLists = {})
{
    SCOPED_TRACE(diskName);
    TProject p;
    ASSERT_TRUE(p.Load(diskName));
    if (!expectedLists.empty()) {
        EXPECT_EQ(p.Lists().SectionedText(), expectedLists) << "the file holds what the project held when it went";
    }
    int documentsEnded = 0;
    for (const bool pictures : {false, true}) {
        const TOptionsList& list = pictures ? *p.Pictures() : *p.Documents();
        std::set<std::string> ids;
        std::set<std::string> links;
        for (int i = 0; i < list.Count(); ++i) {
            TFileRecord r;
            ASSERT_TRUE(r.FromText(list.Get(i))) << list.Get(i);
            EXPECT_EQ(LineName(list.Get(i)), r.FileID);
            EXPECT_EQ(r.IsPicture, pictures);
            EXPECT_TRUE(ids.insert(r.FileID).second) << "a record twice: " << r.FileID;
            EXPECT_TRUE(links.insert(r.Link).second) << "an address queued twice: " << r.Link;
            if (!pictures) {
                EXPECT_GE(p.Links()->IndexOf(r.Link), 0) << r.Link;
                if (r.Status == "flsSucceed" || r.Status == "flsFailed")
                    ++documentsEnded;
            } else if (r.Status == "flsSucceed") {
                EXPECT_TRUE(QFileInfo::exists(p.Folder() + QString::fromStdString(r.FileName))) << r.FileName;
            }
        }
    }
    EXPECT_EQ(GetInteger(p.Options(), "LinksFinished"), documentsEnded) << "a document written back twice";
}

using TState = TProjectSession::TState;
using TWaiting = TProjectSession::TWaiting;
using TRequest = TProjectSession::TRequest;

constexpr TState kStates[] = {TState::NoProject, TState::Opening, TState::Open,    TState::Crawling,
                              TState::Stopping,  TState::Saving,  TState::Closing, TState::Closed};

// The life of a session: a project opens, crawls, stops, is saved, and is let go
// for the next; the window's close ends it. Nothing else is a transition.
TEST(SessionStates, OnlyTheNamedTransitionsExist)
{
    const std::set<std::pair<TState, TState>> allowed = {
        {TState::NoProject, TState::Opening}, {TState::NoProject, TState::Closed}, {TState::Opening, TState::Open},
        {TState::Open, TState::Closing},      {TState::Open, TState::Crawling},    {TState::Open, TState::Closed},
        {TState::Crawling, TState::Stopping}, {TState::Crawling, TState::Saving},  {TState::Stopping, TState::Saving},
        {TState::Saving, TState::Open},       {TState::Closing, TState::NoProject}, {TState::Closing, TState::Opening},
    };
    for (const TState from : kStates)
        for (const TState to : kStates)
            EXPECT_EQ(TProjectSession::CanTransition(from, to), allowed.count({from, to}) == 1)
                << TProjectSession::StateName(from) << " -> " << TProjectSession::StateName(to);
}

struct TRefusalCase {
    TState state;
    TWaiting waiting;
    TRequest request;
    const char* refusal;  // null: taken, at once or as soon as it can be
};

// Every request in the states where the windows can make it: what is refused and
// why. A request that is taken while something is under way waits for it.
TEST(SessionStates, RequestsRefusedByState)
{
    const TRefusalCase cases[] = {
        // the window's close: a second one is refused until the first is done
        {TState::Saving, TWaiting::Window, TRequest::CloseWindow, "The window is closing already"},
        {TState::Crawling, TWaiting::Window, TRequest::CloseWindow, "The window is closing already"},
        {TState::Opening, TWaiting::Window, TRequest::CloseWindow, "The window is closing already"},
        {TState::Saving, TWaiting::Nothing, TRequest::CloseWindow, nullptr},
        {TState::Crawling, TWaiting::Project, TRequest::CloseWindow, nullptr},
        {TState::Closed, TWaiting::Nothing, TRequest::CloseWindow, nullptr},
        // once the window is closing nothing new is opened or closed
        {TState::Stopping, TWaiting::Window, TRequest::Open, "The window is closing"},
        {TState::Closed, TWaiting::Nothing, TRequest::Open, "The window is closing"},
        {TState::Saving, TWaiting::Window, TRequest::Close, "The window is closing"},
        {TState::Crawling, TWaiting::Nothing, TRequest::Open, nullptr},
        {TState::Saving, TWaiting::Project, TRequest::Open, nullptr},
        {TState::Opening, TWaiting::Nothing, TRequest::Close, nullptr},
        // Start only on an open project with nothing under way; it waits for the crawl's save
        {TState::Open, TWaiting::Nothing, TRequest::Start, nullptr},
        {TState::NoProject, TWaiting::Nothing, TRequest::Start, "No project is open"},
        {TState::Opening, TWaiting::Nothing, TRequest::Start, "The project is being opened"},
        {TState::Closing, TWaiting::Nothing, TRequest::Start, "The project is being closed"},
        {TState::Crawling, TWaiting::Nothing, TRequest::Start, "A crawl runs"},
        {TState::Stopping, TWaiting::Nothing, TRequest::Start, "A crawl runs"},
        {TState::Saving, TWaiting::Nothing, TRequest::Start, "The crawl's save is under way"},
        {TState::Open, TWaiting::Project, TRequest::Start, "Another project is to replace this one"},
        {TState::Open, TWaiting::Window, TRequest::Start, "The window is closing"},
        {TState::Closed, TWaiting::Nothing, TRequest::Start, "The window is closing"},
        // Stop only while a crawl runs
        {TState::Crawling, TWaiting::Project, TRequest::Stop, nullptr},
        {TState::Stopping, TWaiting::Nothing, TRequest::Stop, "The crawl is stopping already"},
        {TState::Saving, TWaiting::Nothing, TRequest::Stop, "No crawl runs"},
        {TState::Open, TWaiting::Nothing, TRequest::Stop, "No crawl runs"},
        // Save needs a project; it follows an open, joins the crawl's save
        {TState::NoProject, TWaiting::Nothing, TRequest::Save, "No project is open"},
        {TState::Closing, TWaiting::Nothing, TRequest::Save, "The project is being closed"},
        {TState::Opening, TWaiting::Nothing, TRequest::Save, nullptr},
        {TState::Saving, TWaiting::Window, TRequest::Save, nullptr},
        {TState::Crawling, TWaiting::Nothing, TRequest::Save, nullptr},
        {TState::Closed, TWaiting::Nothing, TRequest::Save, nullptr},
        // a save written at once cannot follow an open
        {TState::Opening, TWaiting::Nothing, TRequest::SaveNow, "The project is being opened"},
        {TState::NoProject, TWaiting::Nothing, TRequest::SaveNow, "No project is open"},
        {TState::Stopping, TWaiting::Nothing, TRequest::SaveNow, nullptr},
    };
    for (const TRefusalCase& c : cases) {
        const char* refusal = TProjectSession::Refusal(c.state, c.waiting, c.request);
        EXPECT_EQ(refusal ? std::string(refusal) : std::string("taken"), c.refusal ? std::string(c.refusal) : std::string("taken"))
            << TProjectSession::StateName(c.state) << " waiting " << static_cast<int>(c.waiting) << " request "
            << static_cast<int>(c.request);
    }
}

// Whatever a test does to a session, it never takes a step that is no transition.
QtMessageHandler g_previousHandler = nullptr;
std::atomic<int> g_noTransition{0};

void CountNoTransition(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg && message.contains(QLatin1String("no transition from")))
        ++g_noTransition;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Everything that lets events run reaches the test's posted events as the
// windows' busy dialog would let them through.
class TSessionFixture : public ::testing::Test {
protected:
    TTempHome home;
    THttpTestServer server;
    TBusyRecorder busy;
    TProjectSession session;
    std::vector<std::string> signals_;

    void SetUp() override
    {
        g_noTransition = 0;
        g_previousHandler = qInstallMessageHandler(CountNoTransition);
        busy.runEvents = true;
        session.Scheduler().SetTickInterval(15);
        session.Scheduler().SetCacheFolder(home.Path() + QStringLiteral("cache/"));
        auto note = [this](const char* name) { return [this, name] { signals_.push_back(name); }; };
        QObject::connect(&session, &TProjectSession::ProjectClosing, note("closing"));
        QObject::connect(&session, &TProjectSession::ProjectOpened, note("opened"));
        QObject::connect(&session, &TProjectSession::CrawlStarted, note("started"));
        QObject::connect(&session, &TProjectSession::CrawlFinished, note("finished"));
        QObject::connect(&session, &TProjectSession::SaveStarted, note("save"));
        QObject::connect(&session, &TProjectSession::SaveFinished, [this](bool ok, const QString&) {
            signals_.push_back(ok ? "saved" : "save failed");
        });
        QObject::connect(&session, &TProjectSession::CloseApproved, note("close approved"));
    }

    void TearDown() override
    {
        qInstallMessageHandler(g_previousHandler);
        EXPECT_EQ(g_noTransition.load(), 0) << "a step that is no transition";
    }

    int Count(const char* name) const
    {
        return static_cast<int>(std::count(signals_.begin(), signals_.end(), std::string(name)));
    }

    bool WaitForPhase(TProjectSession::TState phase, int timeoutMs = 20000)
    {
        return TCrawlFixture::WaitUntil([&] { return session.State() == phase && !session.Saving(); }, timeoutMs);
    }

    std::string CurrentDiskName() { return session.Project() ? session.Project()->GetDiskName() : std::string(); }
};

TEST_F(TSessionFixture, OpenDuringACrawlStopsItWaitsForItsSaveThenOpens)
{
    MakeSite(server, 4, 6, 60);
    const std::string a = MakeSavedProject(server, "First");
    const std::string b = MakeSavedProject(server, "Second");
    session.OpenProject(a);
    ASSERT_EQ(CurrentDiskName(), a);
    ASSERT_TRUE(session.StartCrawl());
    EXPECT_FALSE(session.CanOpen());
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return session.Project()->Pictures()->Count() > 0; }));
    signals_.clear();
    session.OpenProject(b);
    EXPECT_EQ(CurrentDiskName(), a) << "not before the crawl has ended";
    EXPECT_EQ(session.State(), TProjectSession::TState::Stopping);
    ASSERT_TRUE(WaitForPhase(TProjectSession::TState::Open));
    EXPECT_EQ(CurrentDiskName(), b);
    EXPECT_EQ(signals_, (std::vector<std::string>{"save", "saved", "finished", "closing", "opened"}));
    ExpectConsistentOnDisk(a);
    // slots that had finished when the crawl was stopped were written back
    TProject first;
    ASSERT_TRUE(first.Load(a));
    for (const TOptionsList* list : {first.Documents(), first.Pictures()})
        for (int i = 0; i < list->Count(); ++i)
            EXPECT_EQ(std::string(list->Get(i)).find("flsProcessing"), std::string::npos) << list->Get(i);
}

// Closing the window during a crawl is refused, every time, until the crawl has
// ended and its save is on disk; then the window may close.
TEST_F(TSessionFixture, CloseDuringACrawlWaitsForTheSaveAndIsRefusedMeanwhile)
{
    MakeSite(server, 3, 5, 60);
    session.OpenProject(MakeSavedProject(server, "Closing"));
    ASSERT_TRUE(session.StartCrawl());
    ASSERT_TRUE(server.WaitForRequests("/", 1));
    EXPECT_FALSE(session.QueryClose());
    EXPECT_FALSE(session.QueryClose()) << "a second close must not lose the crawl's save";
    session.OpenProject("elsewhere");  // nothing new is opened once closing
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return Count("close approved") == 1; }));
    EXPECT_EQ(Count("saved"), 1);
    EXPECT_EQ(Count("opened"), 1);
    EXPECT_TRUE(session.QueryClose());
    ExpectConsistentOnDisk(CurrentDiskName(), session.Project()->Lists().SectionedText());
}

// The requests a window can make, each arriving in the middle of a tick's
// write-back: the scheduler lets events run after queuing a document's links,
// with the slot being written back marked as handled.
enum class TAction { Stop, Close, Open, Save, Select, Start };

struct TMidTickCase {
    TAction action;
    const char* name;
};

class MidWriteBack : public TSessionFixture, public ::testing::WithParamInterface<TMidTickCase> {};

TEST_P(MidWriteBack, ARequestArrivingThereLosesNothingAndWritesNothingTwice)
{
    MakeSite(server, 3, 4, 20);
    const std::string a = MakeSavedProject(server, "Crawled");
    const std::string b = MakeSavedProject(server, "Other");
    session.OpenProject(a);
    bool arrived = false;
    bool handling = false;
    bool startRefused = false;
    int selected = 0;
    // rows are added by AddLinks: the posted request runs in the events right after it
    QObject::connect(&session.DocumentsModel(), &QAbstractItemModel::rowsInserted, [&] {
        if (arrived || !session.Scheduler().Active())
            return;
        arrived = true;
        QTimer::singleShot(0, [&] {
            for (int i = 1; i <= TCrawlScheduler::kSlots; ++i)
                handling = handling || session.Scheduler().Slot(i)->State == slotHandling;
            switch (GetParam().action) {
            case TAction::Stop:
                session.StopCrawl();
                break;
            case TAction::Close:
                EXPECT_FALSE(session.QueryClose());
                break;
            case TAction::Open:
                session.OpenProject(b);
                break;
            case TAction::Save:
                EXPECT_TRUE(session.Save());
                break;
            case TAction::Start:
                startRefused = !session.StartCrawl();
                break;
            case TAction::Select:
                for (int row = 0; row < session.DocumentsModel().rowCount(); ++row) {
                    TFileRecord r;
                    if (session.DocumentAt(row, r)) {
                        EXPECT_EQ(r.FileID, session.DocumentsModel().RowFileID(row));
                        ++selected;
                    }
                    for (int column = 0; column < session.DocumentsModel().columnCount(); ++column)
                        session.DocumentsModel().data(session.DocumentsModel().index(row, column));
                }
                break;
            }
        });
    });
    ASSERT_TRUE(session.StartCrawl());
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return arrived && Count("started") == 1; }));
    // the requests that do not end the crawl let it run to its own end
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return Count("finished") == 1; }, 30000));
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return !session.Saving() && session.State() != TProjectSession::TState::Opening; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(handling) << "the request did not arrive during a write-back";

    const TAction action = GetParam().action;
    if (action == TAction::Save)
        EXPECT_EQ(Count("save"), 2);  // the one asked for, and the crawl's
    else
        EXPECT_EQ(Count("save"), 1);
    EXPECT_EQ(Count("save failed"), 0);
    if (action == TAction::Close) {
        EXPECT_EQ(Count("close approved"), 1);
    }
    if (action == TAction::Open)
        EXPECT_EQ(CurrentDiskName(), b);
    else
        EXPECT_EQ(CurrentDiskName(), a);
    if (action == TAction::Start) {
        EXPECT_TRUE(startRefused);
    }
    if (action == TAction::Select) {
        EXPECT_GT(selected, 1);
    }
    if (action == TAction::Select || action == TAction::Save || action == TAction::Start) {
        // the crawl went on to its own end: everything was fetched
        TProject done;
        ASSERT_TRUE(done.Load(a));
        EXPECT_EQ(GetInteger(done.Options(), "PicsFinished"), 12);
    }
    ExpectConsistentOnDisk(a);
}

INSTANTIATE_TEST_SUITE_P(Requests, MidWriteBack,
                         ::testing::Values(TMidTickCase{TAction::Stop, "Stop"}, TMidTickCase{TAction::Close, "Close"},
                                           TMidTickCase{TAction::Open, "Open"}, TMidTickCase{TAction::Save, "Save"},
                                           TMidTickCase{TAction::Select, "Select"}, TMidTickCase{TAction::Start, "Start"}),
                         [](const ::testing::TestParamInfo<TMidTickCase>& info) { return std::string(info.param.name); });

// The same requests arriving while a project's lists are being filled: the busy
// progress lets events run at its first step.
class MidOpen : public TSessionFixture, public ::testing::WithParamInterface<TMidTickCase> {};

TEST_P(MidOpen, ARequestArrivingWhileTheListsFillIsCarriedOutAfterwards)
{
    MakeSite(server, 1, 1, 0);
    const std::string a = MakeSavedProject(server, "Opened");
    const std::string b = MakeSavedProject(server, "Later");
    bool arrived = false;
    bool refused = false;
    busy.onProcessEvents = [&](int) {
        if (arrived || busy.Caption() != QLatin1String("Loading links"))
            return;
        arrived = true;
        QTimer::singleShot(0, [&] {
            EXPECT_EQ(session.State(), TProjectSession::TState::Opening);
            switch (GetParam().action) {
            case TAction::Stop:
                session.StopCrawl();
                break;
            case TAction::Close:
                refused = !session.QueryClose();
                break;
            case TAction::Open:
                session.OpenProject(b);
                break;
            case TAction::Save:
                EXPECT_TRUE(session.Save());
                break;
            case TAction::Start:
                refused = !session.StartCrawl();
                break;
            case TAction::Select: {
                TFileRecord r;
                refused = !session.DocumentAt(0, r) && !session.PictureAt(0, r)
                    && !session.DocumentsModel().data(session.DocumentsModel().index(0, 0)).isValid();
                break;
            }
            }
        });
    };
    session.OpenProject(a);
    ASSERT_TRUE(arrived);
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return !session.Saving(); }));
    QCoreApplication::processEvents();
    // an approved close is final: the window goes
    EXPECT_EQ(session.State(), GetParam().action == TAction::Close ? TProjectSession::TState::Closed
                                                                   : TProjectSession::TState::Open);
    EXPECT_EQ(CurrentDiskName(), GetParam().action == TAction::Open ? b : a);
    EXPECT_EQ(Count("opened"), GetParam().action == TAction::Open ? 2 : 1);
    EXPECT_EQ(Count("saved"), GetParam().action == TAction::Save ? 1 : 0);
    EXPECT_EQ(Count("close approved"), GetParam().action == TAction::Close ? 1 : 0);
    if (GetParam().action == TAction::Close || GetParam().action == TAction::Start || GetParam().action == TAction::Select) {
        EXPECT_TRUE(refused);
    }
    EXPECT_EQ(Count("started"), 0);
    EXPECT_EQ(session.DocumentsModel().rowCount(), 1);
    ExpectConsistentOnDisk(a);
}

INSTANTIATE_TEST_SUITE_P(Requests, MidOpen,
                         ::testing::Values(TMidTickCase{TAction::Stop, "Stop"}, TMidTickCase{TAction::Close, "Close"},
                                           TMidTickCase{TAction::Open, "Open"}, TMidTickCase{TAction::Save, "Save"},
                                           TMidTickCase{TAction::Select, "Select"}, TMidTickCase{TAction::Start, "Start"}),
                         [](const ::testing::TestParamInfo<TMidTickCase>& info) { return std::string(info.param.name); });

// While a save is written on its worker thread the GUI thread goes on: a Start
// may come, an Open waits for the save, a second Save follows the first.
TEST_F(TSessionFixture, RequestsDuringASaveWaitForItWhereTheyMust)
{
    MakeSite(server, 2, 2, 0);
    const std::string a = MakeSavedProject(server, "Saving");
    const std::string b = MakeSavedProject(server, "Next");
    session.OpenProject(a);
    // enough text that the worker takes a while
    std::vector<std::string> links;
    for (int i = 0; i < 40000; ++i)
        links.push_back(server.Url("/none/page" + QByteArray::number(i) + ".html").toStdString());
    session.Project()->AddLinks(links, "http://127.0.0.1/");
    const std::string lists = session.Project()->Lists().SectionedText();
    ASSERT_TRUE(session.Save());
    EXPECT_TRUE(session.Saving());
    EXPECT_TRUE(session.Save());  // once more after it
    session.OpenProject(b);
    EXPECT_EQ(CurrentDiskName(), a) << "an open waits for the save";
    ASSERT_TRUE(WaitForPhase(TProjectSession::TState::Open));
    EXPECT_EQ(CurrentDiskName(), b);
    EXPECT_EQ(signals_, (std::vector<std::string>{"opened", "save", "saved", "save", "saved", "closing", "opened"}));
    ExpectConsistentOnDisk(a, lists);
}

// A project whose crawl's save fails stays open: nothing the user has is let go.
TEST_F(TSessionFixture, AFailedSaveAtTheCrawlsEndKeepsTheProjectOpen)
{
    MakeSite(server, 1, 1, 0);
    session.OpenProject(MakeSavedProject(server, "Blocked"));
    const QString file = session.Project()->Folder() + QStringLiteral("Info/project.dat");
    QFile::remove(file);
    QDir().mkpath(file);
    QString error;
    QObject::connect(&session, &TProjectSession::SaveFinished, [&](bool, const QString& e) { error = e; });
    ASSERT_TRUE(session.StartCrawl());
    EXPECT_FALSE(session.QueryClose());
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return Count("finished") == 1; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(Count("save failed"), 1);
    EXPECT_TRUE(error.contains(file));
    EXPECT_EQ(Count("close approved"), 0);
    EXPECT_NE(session.Project(), nullptr);
    EXPECT_TRUE(session.CanSave());
    EXPECT_TRUE(session.QueryClose());  // told of the failure, the user may close now
}

// A running crawl saves its project in the background every few records: the
// crawl goes on while the worker compresses, each file written mid-crawl is whole
// and names only pictures on the disk, nothing shows the busy progress or asks the
// user, and the records stored while a save compressed reach the next file.
TEST_F(TSessionFixture, ARunningCrawlSavesInTheBackgroundAndLosesNothingStoredMeanwhile)
{
    SetInteger(Settings(), "AutoSaveRecords", 2);
    SetInteger(Settings(), "AutoSaveInterval", 0);
    MakeSite(server, 4, 10, 20);
    const std::string name = MakeSavedProject(server, "Background");
    session.OpenProject(name);
    // enough text that each save compresses for a while
    std::vector<std::string> links;
    for (int i = 0; i < 60000; ++i)
        links.push_back("http://127.0.0.1:1/known/page" + std::to_string(i) + ".html");
    for (const std::string& link : links)
        session.Project()->AddKnownAddress(link);
    const QString file = session.Project()->Folder() + QStringLiteral("Info/project.dat");
    const QDateTime before = QFileInfo(file).lastModified();
    busy.events.clear();
    ASSERT_TRUE(session.StartCrawl());
    int filesSeen = 0;
    int storedWhileSaving = 0;
    QDateTime seen = before;
    auto pictures = [&] { return session.Project() ? session.Project()->Pictures()->Count() : 0; };
    ASSERT_TRUE(TCrawlFixture::WaitUntil(
        [&] {
            if (session.State() == TProjectSession::TState::Crawling && session.Saving()) {
                const int atStart = pictures();
                TCrawlFixture::WaitUntil([&] { return !session.Saving(); }, 20000);
                storedWhileSaving += pictures() - atStart;
            }
            const QDateTime now = QFileInfo(file).lastModified();
            if (Count("finished") == 0 && now != seen) {
                seen = now;
                ++filesSeen;
                ExpectConsistentOnDisk(name);
            }
            return Count("finished") == 1;
        },
        60000));
    EXPECT_GE(filesSeen, 2) << "saved during the crawl";
    EXPECT_GT(storedWhileSaving, 0) << "the crawl went on while a save compressed";
    EXPECT_EQ(Count("save"), 1) << "only the crawl's end is a save of its own";
    EXPECT_EQ(Count("saved"), 1);
    EXPECT_EQ(busy.events.filter(QStringLiteral("show")).size(), 1) << busy.events.join(' ').toStdString();
    EXPECT_EQ(pictures(), 4 * 10);
    ExpectConsistentOnDisk(name, session.Project()->Lists().SectionedText());
}

// A background save that cannot write stops the crawl and tells why; the crawl's
// end tries once more and tells its own failure.
TEST_F(TSessionFixture, ABackgroundSaveThatCannotWriteStopsTheCrawl)
{
    SetInteger(Settings(), "AutoSaveRecords", 1);
    MakeSite(server, 2, 5, 5);
    session.OpenProject(MakeSavedProject(server, "NoRoom"));
    const QString file = session.Project()->Folder() + QStringLiteral("Info/project.dat");
    QFile::remove(file);
    QDir().mkpath(file);
    QStringList told;
    QObject::connect(&session, &TProjectSession::WriteFailed, [&](const QString& e) { told << e; });
    ASSERT_TRUE(session.StartCrawl());
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return Count("finished") == 1; }, 30000));
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith("Cannot write " + file + ": ")) << told[0].toStdString();
    EXPECT_EQ(session.Scheduler().WriteError(), told[0]);
    EXPECT_EQ(Count("save failed"), 1);
    EXPECT_LT(session.Project()->Pictures()->Count(), 10) << "the crawl stopped";
    EXPECT_NE(session.Project(), nullptr);
}

// A project whose file is damaged opens as an empty project, as the main window
// shows it, and nothing the owner does writes over the file: not Save, not the
// end of a crawl.
TEST_F(TSessionFixture, ADamagedProjectOpensEmptyAndItsFileIsNeverWrittenOver)
{
    MakeSite(server, 1, 1, 0);
    const std::string name = MakeSavedProject(server, "Damaged");
    const QString file = home.Path() + QStringLiteral("Projects/") + QString::fromStdString(name) + QStringLiteral("/Info/project.dat");
    const QByteArray damaged = WithListsBlock(ReadFileBytes(file), InnerBlock(-5, "[Documents]\r\n"));
    ASSERT_TRUE(WriteFileBytes(file, damaged));
    bool loaded = true;
    QObject::connect(&session, &TProjectSession::ProjectOpened, [&](bool ok) { loaded = ok; });
    session.OpenProject(name);
    ASSERT_NE(session.Project(), nullptr);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(session.DocumentsModel().rowCount(), 0);
    QString error;
    QObject::connect(&session, &TProjectSession::SaveFinished, [&](bool, const QString& e) { error = e; });
    EXPECT_FALSE(session.Save());
    EXPECT_TRUE(error.contains(file)) << error.toStdString();
    ASSERT_TRUE(session.StartCrawl());  // nothing queued: it ends at once
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return Count("finished") == 1; }));
    EXPECT_EQ(Count("save failed"), 2);
    EXPECT_FALSE(session.SaveNow());
    EXPECT_EQ(ReadFileBytes(file), damaged);
}

// The automatic contribution waits for the repository inside a tick while events
// run: an Open and a Save that arrive then stop the crawl and wait as they must,
// and the contribution is sent once.
TEST_F(TSessionFixture, RequestsDuringTheContributionsWaitInATick)
{
    MakeSite(server, 2, 3, 20);
    const std::string a = MakeSavedProject(server, "Contributed");
    const std::string b = MakeSavedProject(server, "After");
    THttpTestResponse slow = THttpTestResponse::Html("OK");
    slow.latencyMs = 300;
    server.SetRoute("/repo/index.php", slow);
    SetString(Settings(), "RepositoryURL", server.Url("/repo/").toStdString());
    SetBoolean(Settings(), "AutoContribute", true);
    session.OpenProject(a);
    SetInteger(session.Project()->Options(), "PicsFinished", 8);
    bool arrived = false;
    bool inTick = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // the request is under way: the tick that sent it waits for the answer
        if (arrived || server.RequestCount("/repo/index.php") == 0)
            return;
        arrived = true;
        inTick = session.Scheduler().Active() && GetBoolean(session.Project()->Options(), "Contributed");
        EXPECT_TRUE(session.Save());
        session.OpenProject(b);
        EXPECT_EQ(CurrentDiskName(), a);
    });
    poll.start(5);
    ASSERT_TRUE(session.StartCrawl());
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return arrived && CurrentDiskName() == b && !session.Saving(); }, 20000));
    poll.stop();
    EXPECT_TRUE(inTick);
    EXPECT_EQ(server.RequestCount("/repo/index.php"), 1);
    EXPECT_EQ(Count("finished"), 1);
    EXPECT_EQ(Count("save failed"), 0);
    TProject contributed;
    ASSERT_TRUE(contributed.Load(a));
    EXPECT_TRUE(GetBoolean(contributed.Options(), "Contributed"));
    ExpectConsistentOnDisk(a);
    SetBoolean(Settings(), "AutoContribute", false);
}

// A Stop that comes in the middle of a tick, while a finished document is being
// written back, must not have the tick write the stopped slots back once more:
// a stopped picture is kept as stopped and not counted.
TEST(SchedulerReentry, SlotsStoppedInTheMiddleOfATickAreNotWrittenBackAgain)
{
    TCrawlFixture f;
    TBusyRecorder busy;
    busy.runEvents = true;
    f.scheduler.SetTickInterval(1000000);
    f.server.SetRoute("/", THttpTestResponse::Html("<a href=\"/next.html\">n</a>"));
    THttpTestResponse late = THttpTestResponse::Html("<a href=\"/more.html\">n</a>");
    late.latencyMs = 400;
    f.server.SetRoute("/late.html", late);
    THttpTestResponse stall = THttpTestResponse::Html("never");
    stall.shape = THttpBodyShape::StallBeforeHeaders;
    f.server.SetFallback(stall);
    f.MakeProject("/late.html");
    ASSERT_TRUE(f.scheduler.StartCrawl());
    f.scheduler.Tick();  // slot 1 fetches the document
    ASSERT_TRUE(f.server.WaitForRequests("/late.html", 1));
    TFileRecord picture;
    picture.Link = f.server.Url("/stalls.jpg").toStdString();
    picture.IsPicture = true;
    f.project->StoreRecord(picture);
    f.scheduler.Tick();  // slot 2 fetches the picture
    ASSERT_EQ(f.scheduler.Slot(2)->State, slotBusy);
    ASSERT_TRUE(f.scheduler.Slot(2)->SlotRecord.IsPicture);
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return f.scheduler.Slot(1)->State == slotDone; }));
    int stored = 0;
    QObject::connect(&f.scheduler, &TCrawlScheduler::RecordStored, [&](const TFileRecord& r) { stored += r.IsPicture; });
    bool stopped = false;
    QObject::connect(&f.docsView, &QAbstractItemModel::rowsInserted, [&] {
        QTimer::singleShot(0, [&] {
            if (!stopped)
                f.scheduler.StopCrawl();
            stopped = true;
        });
    });
    f.scheduler.Tick();  // writes slot 1 back; Stop arrives; the tick goes on to slot 2
    ASSERT_TRUE(stopped);
    f.scheduler.Tick();
    EXPECT_FALSE(f.scheduler.Active());
    ASSERT_TRUE(f.WaitForEnd());
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(GetInteger(f.project->Options(), "PicsFinished"), 0);
    EXPECT_EQ(GetInteger(f.project->Options(), "LinksFinished"), 1);
    const TFileRecord p = f.Find(picture.Link, true);
    EXPECT_EQ(p.Status, "flsDeferred");
    EXPECT_EQ(p.ResultText, "Stopped");
    EXPECT_EQ(p.Attempts, 0);
    EXPECT_EQ(f.Doc("/late.html").Status, "flsSucceed");
    f.Doc("/more.html");  // its link was queued
}

// A Start that comes while the crawl's save is written (the GUI thread runs its
// events meanwhile) is refused: it would hand the old crawl's slots to a new one
// mid-save. Once the save has ended a Start goes ahead.
TEST(SchedulerReentry, AStartDuringTheCrawlsOwnSaveIsRefused)
{
    TCrawlFixture f;
    f.server.SetRoute("/", THttpTestResponse::Html("<p>nothing</p>"));
    f.MakeProject("/");
    for (int i = 0; i < 3000; ++i)
        f.project->Links()->Add("http://127.0.0.1/padding/" + std::to_string(i) + "/" + std::string(200, 'x'));
    int starts = 0;
    bool refused = false;
    TProjectSession::TState stateThen = TProjectSession::TState::NoProject;
    QObject::connect(&f.session, &TProjectSession::SaveStarted, [&] {
        // posted before the worker can tell the save's end
        QTimer::singleShot(0, [&] {
            ++starts;
            stateThen = f.session.State();
            refused = !f.session.StartCrawl();
        });
    });
    ASSERT_TRUE(f.Crawl());
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stateThen, TProjectSession::TState::Saving);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(f.scheduler.Active());
    EXPECT_FALSE(f.project->Running());
    EXPECT_EQ(f.session.State(), TProjectSession::TState::Open);
    f.finished = false;
    EXPECT_TRUE(f.session.StartCrawl());
    ASSERT_TRUE(f.WaitForEnd());
}

// Thousands of requests in random order during crawls of two projects: from a
// timer, from inside the busy progress and from inside write-backs. Whatever
// happened, both project files end consistent and hold what was last in memory.
TEST_F(TSessionFixture, RandomRequestsDuringCrawlsEndWithConsistentProjects)
{
    MakeSite(server, 6, 6, 5);
    const std::string names[] = {MakeSavedProject(server, "Alpha"), MakeSavedProject(server, "Beta")};
    // what each save took: the file must hold the last of them
    std::map<std::string, std::string> lastSaved;
    QObject::connect(&session, &TProjectSession::SaveStarted, [&] {
        lastSaved[session.Project()->GetDiskName()] = session.Project()->Lists().SectionedText();
    });
    std::mt19937 random(20240611);
    int done = 0;
    int inside = 0;
    auto act = [&] {
        ++done;
        TListRowModel& model = random() % 2 ? session.PicturesModel() : session.DocumentsModel();
        switch (random() % 10) {
        case 0:
        case 1:
            // paced or eager slots, as the setting says
            if (!session.Scheduler().Active())
                session.Scheduler().SetEager(random() % 2 == 0);
            session.StartCrawl();
            break;
        case 2:
            session.StopCrawl();
            break;
        case 3:
            if (random() % 4 == 0)
                session.OpenProject(names[random() % 2]);
            break;
        case 4:
            if (random() % 8 == 0)
                session.CloseProject();
            break;
        case 5:
            if (random() % 3 == 0)
                session.Save();
            break;
        default:
            if (model.rowCount() > 0) {
                const int row = static_cast<int>(random() % static_cast<unsigned>(model.rowCount()));
                TFileRecord r;
                if (model.RecordAt(row, r)) {
                    EXPECT_EQ(r.FileID, model.RowFileID(row));
                }
                for (int column = 0; column < model.columnCount(); ++column)
                    model.data(model.index(row, column));
            }
            break;
        }
    };
    // some requests arrive inside the busy progress and inside write-backs
    busy.onProcessEvents = [&](int) {
        if (random() % 3 == 0) {
            ++inside;
            QTimer::singleShot(0, act);
        }
    };
    QObject::connect(&session.DocumentsModel(), &QAbstractItemModel::rowsInserted, [&] {
        if (random() % 2 == 0) {
            ++inside;
            QTimer::singleShot(0, act);
        }
    });
    QTimer driver;
    driver.setInterval(2);
    QObject::connect(&driver, &QTimer::timeout, act);
    session.OpenProject(names[0]);
    session.StartCrawl();
    driver.start();
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] { return done >= 3000; }, 60000));
    driver.stop();
    busy.onProcessEvents = nullptr;
    session.StopCrawl();
    ASSERT_TRUE(TCrawlFixture::WaitUntil([&] {
        const TProjectSession::TState phase = session.State();
        return (phase == TProjectSession::TState::Open || phase == TProjectSession::TState::NoProject) && !session.Saving();
    }, 30000));
    EXPECT_GT(inside, 20);
    EXPECT_EQ(Count("save failed"), 0);
    EXPECT_GT(Count("finished"), 2);
    if (session.Project()) {
        ASSERT_TRUE(session.SaveNow());
        lastSaved[session.Project()->GetDiskName()] = session.Project()->Lists().SectionedText();
    }
    EXPECT_EQ(lastSaved.size(), 2u);
    for (const std::string& name : names)
        ExpectConsistentOnDisk(name, lastSaved.count(name) ? lastSaved[name] : std::string());
}

} // namespace

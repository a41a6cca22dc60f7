// A crawl hands its automatic contribution and ratings to the real repository.

#include "crawl/crawl_fixture.h"
#include "description/description.h"
#include "repository/repository_contributor.h"
#include "repository/repository_request.h"

#include "support/repository_server_process.h"

#include <QTemporaryDir>

namespace {

// The real contributor, with a record of what it sent: a rating is sent exactly
// when it moves "LastVote".
class TRecordingContributor final : public TContributor {
public:
    void Contribute(TProject& project) override
    {
        contributedAt << GetInteger(project.Options(), Option::PicsFinished);
        real.Contribute(project);
    }
    void Rate(TProject& project, int picsFinished) override
    {
        const int before = GetInteger(project.Options(), Option::LastVote);
        real.Rate(project, picsFinished);
        const int after = GetInteger(project.Options(), Option::LastVote);
        if (after != before)
            sent << after;
    }
    QList<int> contributedAt;
    QList<int> sent;
    TRepositoryContributor real;
};

} // namespace

// A crawl contributes its project once it has 8 pictures, and rates it at each
// milestone it passes, once. Pictures come slower than the tick, so that every
// count is seen by a tick.
TEST(RepositoryContributor, ACrawlContributesItsProjectAndRatesIt)
{
    TCrawlFixture f;
    QTemporaryDir dir;
    TRepositoryServerProcess repository;
    QString error;
    ASSERT_TRUE(repository.Start(dir.filePath(QStringLiteral("repository.sqlite")), {}, &error)) << error.toStdString();
    SetString(Settings(), Setting::RepositoryURL, repository.BaseUrl().toStdString());
    SetBoolean(Settings(), Setting::AutoContribute, true);
    QByteArray page;
    for (int i = 0; i < 32; ++i) {
        const QByteArray path = "/p" + QByteArray::number(i) + ".jpg";
        f.server.SetRoute(path, THttpTestResponse::Content("image/jpeg", MakeJpeg(640, 480, 21000 + i)));
        page += "<a href=\"" + path + "\">p</a>";
    }
    f.server.SetRoute("/", THttpTestResponse::Html(page));
    f.server.SetLatency(40);
    TRecordingContributor contributor;
    f.scheduler.SetContributor(&contributor);
    f.MakeProject("/");
    ASSERT_TRUE(f.Crawl());
    ASSERT_EQ(GetInteger(f.project->Options(), Option::PicsFinished), 32);
    EXPECT_EQ(contributor.contributedAt, QList<int>{8});
    EXPECT_EQ(contributor.sent, (QList<int>{10, 20, 30}));
    EXPECT_EQ(GetInteger(f.project->Options(), Option::LastVote), 30);

    const std::string uin = GetString(f.project->Options(), Option::UIN);
    const TRepositoryReply description = SendRepositoryRequest(
        TRepositoryMethod::Get, repository.BaseUrl() + QStringLiteral("project.php?UIN=") + QString::fromStdString(uin), {},
        kMaxReplyBytes);
    ASSERT_TRUE(description.completed) << description.error.toStdString();
    EXPECT_TRUE(description.body.contains("\r\nTitle=Crawl+test\r\n"));
    EXPECT_TRUE(description.body.contains("\r\nContributed=TRUE\r\n"));
    EXPECT_TRUE(description.body.contains("\r\nPicsFinished=8\r\n"));

    auto searchPage = [&] {
        const TRepositoryReply search = SendRepositoryRequest(
            TRepositoryMethod::Get, repository.BaseUrl() + QStringLiteral("search.php"), {}, kMaxReplyBytes);
        EXPECT_TRUE(search.completed);
        EXPECT_EQ(search.body.count("<h2>"), 1);
        return search.body;
    };
    // the repository has the last rating sent; a milestone sent is not sent again
    EXPECT_TRUE(searchPage().contains("title=\"Rating 30 of 50\""));
    contributor.Rate(*f.project, 30);
    contributor.Rate(*f.project, 40);
    EXPECT_EQ(contributor.sent, (QList<int>{10, 20, 30, 40}));
    EXPECT_TRUE(searchPage().contains("title=\"Rating 40 of 50\""));
    EXPECT_TRUE(repository.ErrorOutput().isEmpty()) << repository.ErrorOutput().toStdString();
}

// Both slot modes contribute and rate a crawl of ten pictures, also when the
// crawl ends between ticks: the eager one with no tick after its first, the paced
// one right after the tick that wrote its last picture. The marks are saved with
// the project.
TEST(RepositoryContributor, EagerAndPacedCrawlsContributeAndRateWhenTheyEndBetweenTicks)
{
    for (const bool eager : {false, true}) {
        SCOPED_TRACE(eager ? "eager" : "paced");
        TCrawlFixture f;
        QTemporaryDir dir;
        TRepositoryServerProcess repository;
        QString error;
        ASSERT_TRUE(repository.Start(dir.filePath(QStringLiteral("repository.sqlite")), {}, &error))
            << error.toStdString();
        SetString(Settings(), Setting::RepositoryURL, repository.BaseUrl().toStdString());
        SetBoolean(Settings(), Setting::AutoContribute, true);
        QByteArray page;
        for (int i = 0; i < 10; ++i) {
            const QByteArray path = "/p" + QByteArray::number(i) + ".jpg";
            f.server.SetRoute(path, THttpTestResponse::Content("image/jpeg", MakeJpeg(640, 480, 21000 + i)));
            page += "<a href=\"" + path + "\">p</a>";
        }
        f.server.SetRoute("/", THttpTestResponse::Html(page));
        f.scheduler.SetEager(eager);
        if (eager)
            f.scheduler.SetTickInterval(1000000);
        TRecordingContributor contributor;
        f.scheduler.SetContributor(&contributor);
        f.MakeProject("/");
        ASSERT_TRUE(f.Crawl());
        ASSERT_EQ(GetInteger(f.project->Options(), Option::PicsFinished), 10);
        ASSERT_EQ(contributor.contributedAt.size(), 1);
        EXPECT_GE(contributor.contributedAt.front(), 8);
        EXPECT_EQ(contributor.sent, QList<int>{10});

        TProject saved;
        ASSERT_TRUE(saved.Load(f.project->GetDiskName()));
        EXPECT_TRUE(GetBoolean(saved.Options(), Option::Contributed));
        EXPECT_EQ(GetInteger(saved.Options(), Option::LastVote), 10);

        const std::string uin = GetString(f.project->Options(), Option::UIN);
        const TRepositoryReply description = SendRepositoryRequest(
            TRepositoryMethod::Get,
            repository.BaseUrl() + QStringLiteral("project.php?UIN=") + QString::fromStdString(uin), {}, kMaxReplyBytes);
        ASSERT_TRUE(description.completed) << description.error.toStdString();
        EXPECT_TRUE(description.body.contains("\r\nContributed=TRUE\r\n"));
        const TRepositoryReply search = SendRepositoryRequest(
            TRepositoryMethod::Get, repository.BaseUrl() + QStringLiteral("search.php"), {}, kMaxReplyBytes);
        ASSERT_TRUE(search.completed);
        EXPECT_TRUE(search.body.contains("title=\"Rating 10 of 50\"")) << search.body.toStdString();
        EXPECT_TRUE(repository.ErrorOutput().isEmpty()) << repository.ErrorOutput().toStdString();
    }
}

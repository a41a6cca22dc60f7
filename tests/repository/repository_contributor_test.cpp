// A crawl hands its automatic contribution and ratings to the real repository.

#include "crawl/crawl_fixture.h"
#include "repository/description.h"
#include "repository/repository_contributor.h"
#include "repository/repository_request.h"

#include "support/repository_server_process.h"

#include <QTemporaryDir>

TEST(RepositoryContributor, ACrawlContributesItsProjectAndRatesIt)
{
    TCrawlFixture f;
    QTemporaryDir dir;
    TRepositoryServerProcess repository;
    QString error;
    ASSERT_TRUE(repository.Start(dir.filePath(QStringLiteral("repository.sqlite")), {}, &error)) << error.toStdString();
    SetString(Settings(), "RepositoryURL", repository.BaseUrl().toStdString());
    SetBoolean(Settings(), "AutoContribute", true);
    QByteArray page;
    for (int i = 0; i < 12; ++i) {
        const QByteArray path = "/p" + QByteArray::number(i) + ".jpg";
        f.server.SetRoute(path, THttpTestResponse::Content("image/jpeg", MakeJpeg(640, 480, 21000 + i)));
        page += "<a href=\"" + path + "\">p</a>";
    }
    f.server.SetRoute("/", THttpTestResponse::Html(page));
    TRepositoryContributor contributor;
    f.scheduler.SetContributor(&contributor);
    f.MakeProject("/");
    ASSERT_TRUE(f.Crawl());
    ASSERT_EQ(GetInteger(f.project->Options(), "PicsFinished"), 12);
    // the milestone of 10 is sent when a tick sees exactly 10 pictures; under load
    // ticks may see 9 and then 11, and then it is skipped
    const int lastVote = GetInteger(f.project->Options(), "LastVote");
    EXPECT_TRUE(lastVote == 10 || lastVote == -1) << lastVote;

    const std::string uin = GetString(f.project->Options(), "UIN");
    const TRepositoryReply description = SendRepositoryRequest(
        TRepositoryMethod::Get, repository.BaseUrl() + QStringLiteral("project.php?UIN=") + QString::fromStdString(uin), {},
        kMaxReplyBytes);
    ASSERT_TRUE(description.completed) << description.error.toStdString();
    EXPECT_TRUE(description.body.contains("\r\nTitle=Crawl+test\r\n"));
    EXPECT_TRUE(description.body.contains("\r\nContributed=TRUE\r\n"));
    const qsizetype at = description.body.indexOf("\r\nPicsFinished=") + 15;
    const int picsAtContribution = description.body.mid(at, description.body.indexOf('\r', at) - at).toInt();
    EXPECT_GE(picsAtContribution, 8);
    EXPECT_LT(picsAtContribution, 12);

    auto searchPage = [&] {
        const TRepositoryReply search = SendRepositoryRequest(
            TRepositoryMethod::Get, repository.BaseUrl() + QStringLiteral("search.php"), {}, kMaxReplyBytes);
        EXPECT_TRUE(search.completed);
        EXPECT_EQ(search.body.count("<h2>"), 1);
        return search.body;
    };
    // the repository has what the project marked as sent
    EXPECT_TRUE(searchPage().contains(QStringLiteral("title=\"Rating %1 of 50\"").arg(std::max(lastVote, 0)).toUtf8()));
    contributor.Rate(*f.project, 20);
    EXPECT_EQ(GetInteger(f.project->Options(), "LastVote"), 20);
    EXPECT_TRUE(searchPage().contains("title=\"Rating 20 of 50\""));
    EXPECT_TRUE(repository.ErrorOutput().isEmpty()) << repository.ErrorOutput().toStdString();
}

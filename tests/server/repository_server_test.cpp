// The repository server over real HTTP on 127.0.0.1, on SQLite and on PostgreSQL.

#include "server/server_fixture.h"

#include "repository_server.h"

#include "project/project.h"
#include "settings/app_settings.h"

#include "support/temp_home.h"

#include "base/text_convert.h"
#include "web/address.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include <QFileInfo>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

std::string Escaped(const std::string& text)
{
    // Percent-encodes each byte other than letters, digits and "-._~", in uppercase hexadecimal.
    // "100%" gives "100%25", and a space gives "%20" rather than "+", so a "+" in a test value is
    // not read back as a space. hex holds "%", two digits and the terminating NUL.
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        }
    }
    return out;
}

std::string SearchPage(TServerOnDatabase& repo, const std::string& query = "")
{
    // The page body is returned even when the status or type checks fail, so the caller's own
    // expectations still run and report their part.
    const TAnswer r = repo.Get("search.php" + query);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    return r.body;
}

// Every attribute of every tag is quoted.
bool AllAttributesQuoted(const std::string& html)
{
    // tag matches each opening tag (closing tags start with "/" and are skipped). quoted then
    // allows only a name, followed by attributes that are either bare or ="..." with no quote or
    // angle bracket inside. For example, <img src="x" alt=""> passes and <img src=x> fails. The
    // first bad tag is reported and ends the check.
    static const std::regex tag(R"(<[a-zA-Z][^>]*>)");
    static const std::regex quoted(R"re(<[a-zA-Z0-9]+(\s+[a-zA-Z-]+(="[^"<>]*")?)*\s*>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it) {
        if (!std::regex_match(it->str(), quoted)) {
            ADD_FAILURE() << it->str();
            return false;
        }
    }
    return true;
}

} // namespace

TEST_P(RepositoryServerTest, ContributeReplaceRateAndDescribe)
{
    const QByteArray jpeg = SmallJpeg();
    // ProjectOptions supplies UIN, Title, URL, Category and PicsFinished, in that order, as the
    // description below shows. This is why options[1] further down is the Title.
    TOptionPairs options = ProjectOptions("PRJ-00A1", "My pics", "Nature");
    options.push_back({"Comments", "a b&c=d"});
    TAnswer r = repo->Contribute(Body("PRJ-00A1", options, jpeg));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "Stored PRJ-00A1\r\n");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");

    // the description: every option as sent, form-encoded, then the thumbnail in hexadecimal
    r = repo->Get("project.php?UIN=PRJ-00A1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=us-ascii");
    // Each value is form-encoded, with a space as "+", "&" as %26 and "=" as %3D, so no value can
    // break a line or a pair apart.
    EXPECT_EQ(r.body, "UIN=PRJ-00A1\r\nTitle=My+pics\r\nURL=http%3A%2F%2Fpics.example%2Fgallery%2F\r\nCategory=Nature\r\n"
                       "PicsFinished=9\r\nComments=a+b%26c%3Dd\r\nIMAGE=" + HexText(jpeg) + "\r\n");

    r = repo->Get("thumb.php?UIN=PRJ-00A1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "image/jpeg");
    EXPECT_EQ(QByteArray::fromStdString(r.body), jpeg);

    // ratings: the highest reported stands, also when the project is replaced
    for (const char* rate : {"30", "10"}) {
        r = repo->Get(std::string("rate.php?UIN=PRJ-00A1&Rate=") + rate);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "Rating recorded\r\n");
    }
    options[1].second = "Better pics";
    r = repo->Contribute(Body("PRJ-00A1", options, jpeg));
    EXPECT_EQ(r.body, "Replaced PRJ-00A1\r\n");
    r = repo->Get("project.php?UIN=PRJ-00A1");
    EXPECT_NE(r.body.find("\r\nTitle=Better+pics\r\n"), std::string::npos);
    const std::string page = SearchPage(*repo);
    // The rating of 30 survives the replacement, and the new title is shown.
    EXPECT_NE(page.find("title=\"Rating 30 of 50\""), std::string::npos);
    EXPECT_NE(page.find(">Better pics</a>"), std::string::npos);

    r = repo->Get("rate.php?UIN=PRJ-0BAD&Rate=20");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "Unknown project\r\n");
    // Only the exact texts 10, 20, 30, 40 and 50 pass. A sign, a leading zero, an exponent, a
    // decimal point and an empty value are all refused. Escaped keeps "+10" from arriving as "
    // 10".
    for (const char* rate : {"0", "5", "15", "60", "100", "-10", "+10", "010", "1e1", "abc", "", "10.0"}) {
        r = repo->Get(std::string("rate.php?UIN=PRJ-00A1&Rate=") + Escaped(rate));
        EXPECT_EQ(r.status, 400) << rate;
        EXPECT_EQ(r.body, "Rate must be 10, 20, 30, 40 or 50\r\n") << rate;
    }
    r = repo->Get("project.php?UIN=PRJ-0BAD");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "Unknown project\r\n");
    // "..%2Fetc" decodes to "../etc", which fails the UIN shape and gets 400 before any lookup
    // could give 404.
    r = repo->Get("thumb.php?UIN=..%2Fetc");
    EXPECT_EQ(r.status, 400);
}

TEST_P(RepositoryServerTest, SearchFindsSortsAndPages)
{
    auto contribute = [&](const std::string& uin, const std::string& title, const std::string& category,
                          const std::string& url, const std::string& comments = "") {
        TOptionPairs options = ProjectOptions(uin, title, category, url);
        if (!comments.empty())
            options.push_back({"Comments", comments});
        const TAnswer r = repo->Contribute(Body(uin, options, SmallJpeg()));
        ASSERT_EQ(r.status, 200) << r.body;
        // Distinct dates fix the newest-first order among equal ratings that the paging checks
        // below depend on.
        QThread::msleep(3);  // one date each
    };
    contribute("PRJ-A", "Alpine lakes", "Nature", "http://lakes.example/", "Blue water everywhere");
    contribute("PRJ-B", "Old cars", "Motors", "http://cars.example/classic/");
    contribute("PRJ-C", "Lake district", "Travels", "http://walks.example/");
    contribute("PRJ-D", "100% cotton", "Clipart", "http://cloth.example/");
    // Nine fillers and four named projects give 13, one more than a page of ten plus the three on
    // page two.
    for (int i = 0; i < 9; ++i)
        contribute("PRJ-F" + std::to_string(i), "Filler " + std::to_string(i), "Other", "http://filler.example/");
    for (const auto& [uin, rate] : std::vector<std::pair<std::string, int>>{{"PRJ-A", 50}, {"PRJ-B", 20}, {"PRJ-C", 20}})
        ASSERT_EQ(repo->Get("rate.php?UIN=" + uin + "&Rate=" + std::to_string(rate)).status, 200);

    struct TCase {
        std::string query;
        std::vector<std::string> uins;
    };
    const std::vector<TCase> cases = {
        {"?q=lake", {"PRJ-A", "PRJ-C"}},               // titles, best rated first
        {"?q=LAKE", {"PRJ-A", "PRJ-C"}},               // letter case ignored
        {"?q=blue+water", {"PRJ-A"}},                  // comments
        {"?q=classic", {"PRJ-B"}},                     // addresses
        {"?cat=Motors", {"PRJ-B"}},                    // a category
        {"?q=lake&cat=Travels", {"PRJ-C"}},            // both
        {"?q=" + Escaped("100%"), {"PRJ-D"}},          // the text's own % is no wildcard
        {"?q=" + Escaped("%"), {"PRJ-D"}},
        {"?q=" + Escaped("_"), {}},
        {"?q=ca", {"PRJ-B"}},                          // shorter than the text index's three characters
        {"?q=" + Escaped("ke \"d"), {}},              // a quote is a character like any other
        {"?q=" + Escaped("lakes.example/"), {"PRJ-A"}},
        {"?q=" + Escaped("' OR 1=1 --"), {}},          // text, not SQL
        {"?q=nothing+like+it", {}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ResultUins(SearchPage(*repo, c.query)), c.uins) << c.query;
    EXPECT_NE(SearchPage(*repo, "?q=zzz").find("No project matches your search."), std::string::npos);

    // rating first, then the newer of equal ratings, ten to a page
    const std::string first = SearchPage(*repo);
    // A (50) comes first. C and B are both rated 20, and C is newer, so it precedes B. The unrated
    // fillers follow newest first, F8 down to F2. Page two holds F1, F0 and D, which is the oldest
    // unrated project.
    const std::vector<std::string> expectedFirst = {"PRJ-A", "PRJ-C", "PRJ-B", "PRJ-F8", "PRJ-F7",
                                                    "PRJ-F6", "PRJ-F5", "PRJ-F4", "PRJ-F3", "PRJ-F2"};
    EXPECT_EQ(ResultUins(first), expectedFirst);
    // The Next link carries q, cat and page, with its ampersands written as &amp; inside the
    // attribute.
    EXPECT_NE(first.find("<a href=\"search.php?q=&amp;cat=&amp;page=2\">Next"), std::string::npos);
    EXPECT_EQ(first.find("Previous"), std::string::npos);
    const std::string second = SearchPage(*repo, "?page=2");
    EXPECT_EQ(ResultUins(second), (std::vector<std::string>{"PRJ-F1", "PRJ-F0", "PRJ-D"}));
    EXPECT_NE(second.find("page=1\">&larr; Previous"), std::string::npos);
    EXPECT_EQ(second.find("Next"), std::string::npos);
    // a page number that is not one shows the first page
    EXPECT_EQ(ResultUins(SearchPage(*repo, "?page=" + Escaped("2; DROP TABLE projects"))), expectedFirst);
    // an unknown category does not filter
    EXPECT_EQ(ResultUins(SearchPage(*repo, "?cat=" + Escaped("Motors' OR '1'='1"))), expectedFirst);

    // each result shows its thumbnail, title, category, comments, pictures, rating and address
    const std::string lakes = SearchPage(*repo, "?q=alpine");
    for (const char* part : {"<img src=\"thumb.php?UIN=PRJ-A\" width=\"160\" height=\"120\" alt=\"\">", ">Alpine lakes</a>",
                             "<span class=\"category\">Nature</span>", "<p class=\"comments\">Blue water everywhere</p>",
                             "9 pictures found", "title=\"Rating 50 of 50\"", "<div class=\"address\">http://lakes.example/</div>",
                             "<option value=\"Nature\">", "<option value=\"Travels\">"})
        EXPECT_NE(lakes.find(part), std::string::npos) << part;
    // the project link: "plm:" and a rest that, after "http:", is the description's address
    const std::string link = "plm://127.0.0.1:" + std::to_string(repo->Process().Port()) + "/plm/catalog/project.php?UIN=PRJ-A";
    EXPECT_NE(lakes.find("<h2><a href=\"" + link + "\">"), std::string::npos);
    // Fetching the link's path over plain HTTP shows that it serves the description. rfind with
    // position 0 checks that the body starts with the UIN line.
    httplib::Client client("127.0.0.1", repo->Process().Port());
    const TAnswer description = ToAnswer(client.Get("/plm/catalog/project.php?UIN=PRJ-A"));
    EXPECT_EQ(description.status, 200);
    EXPECT_EQ(description.body.rfind("UIN=PRJ-A\r\n", 0), 0u);
}

TEST_P(RepositoryServerTest, HostileTextComesBackEscapedAndSqlStaysText)
{
    TOptionPairs options = {
        {"UIN", "PRJ-BAD"},
        {"Title", "<script>alert(\"t\")</script>"},
        {"URL", "http://evil.example/?q=<script>&x=\"y\"'"},
        {"Category", "<b>Cat</b>"},
        {"Comments", "\"><img src=x onerror=alert(1)> & 'quoted'"},
    };
    // No thumbnail is given here; both contributions must still be stored for the escaping checks
    // below.
    ASSERT_EQ(repo->Contribute(Body("PRJ-BAD", options)).status, 200);
    TOptionPairs injection = ProjectOptions("PRJ-5A1", "'); DROP TABLE projects; --");
    injection.push_back({"Comments", "' OR '1'='1"});
    ASSERT_EQ(repo->Contribute(Body("PRJ-5A1", injection)).status, 200);

    const std::string page = SearchPage(*repo, "?q=" + Escaped("\"><script>x</script>"));
    // The search text comes back in the search box's value attribute, escaped, and the whole page
    // still has every attribute quoted.
    EXPECT_NE(page.find("value=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\""), std::string::npos);
    EXPECT_TRUE(AllAttributesQuoted(page));

    const std::string all = SearchPage(*repo);
    EXPECT_EQ(ResultUins(all).size(), 2u);
    EXPECT_TRUE(AllAttributesQuoted(all));
    for (const char* raw : {"<script", "<img src=x", "<b>Cat", "'quoted'", "x=\"y\""})
        EXPECT_EQ(all.find(raw), std::string::npos) << raw;
    // These are the escaped forms expected: < as &lt;, > as &gt;, & as &amp;, a double quote as
    // &quot; and a single quote as &#39;.
    for (const char* escaped : {">&lt;script&gt;alert(&quot;t&quot;)&lt;/script&gt;</a>",
                                "&quot;&gt;&lt;img src=x onerror=alert(1)&gt; &amp; &#39;quoted&#39;",
                                "<span class=\"category\">&lt;b&gt;Cat&lt;/b&gt;</span>",
                                "http://evil.example/?q=&lt;script&gt;&amp;x=&quot;y&quot;&#39;",
                                ">&#39;); DROP TABLE projects; --</a>", "&#39; OR &#39;1&#39;=&#39;1"})
        EXPECT_NE(all.find(escaped), std::string::npos) << escaped;

    // the host named by the request never goes into the project links
    const std::string own = "href=\"plm://127.0.0.1:" + std::to_string(repo->Process().Port()) + "/plm/catalog/";
    for (const char* host : {"x\"><script>alert(1)</script>", "repository.example:8080"}) {
        // A forged Host header leaves both the script text and the other host name out of the
        // page, and the links keep the listen address.
        const TAnswer forged = repo->Get("search.php", {{"Host", host}});
        EXPECT_EQ(forged.body.find("<script>"), std::string::npos);
        EXPECT_EQ(forged.body.find("repository.example"), std::string::npos);
        EXPECT_NE(forged.body.find(own + "project.php?UIN=PRJ-5A1\""), std::string::npos) << host;
    }

    // every parameter that reaches the database is a value, never SQL
    for (const std::string& request : {std::string("rate.php?UIN=") + Escaped("PRJ-5A1' OR '1'='1") + "&Rate=10",
                                       std::string("rate.php?UIN=PRJ-5A1&Rate=") + Escaped("10; DROP TABLE projects"),
                                       std::string("project.php?UIN=") + Escaped("PRJ-5A1' UNION SELECT 1, 2 --"),
                                       std::string("thumb.php?UIN=") + Escaped("PRJ-5A1'; DROP TABLE projects; --")}) {
        const TAnswer r = repo->Get(request);
        EXPECT_EQ(r.status, 400) << request;
    }
    // The UIN with a quote is refused, and afterwards the search still lists the same two
    // projects.
    EXPECT_EQ(repo->Contribute(Body("PRJ-1' OR '1'='1", ProjectOptions("PRJ-1", "x"))).status, 400);
    EXPECT_EQ(ResultUins(SearchPage(*repo)).size(), 2u);
}

TEST_P(RepositoryServerTest, BadContributionsAreRefusedAndBadThumbnailsDropped)
{
    const std::string uinError = "UIN must be PRJ- followed by hexadecimal digits\r\n";
    const std::string urlError = "URL must be an http or https address\r\n";
    const std::string good = "UIN=PRJ-00A1&Title=x&URL=http%3A%2F%2Fh.example%2F&";
    struct TCase {
        std::string body;
        std::string answer;
    };
    // The UIN must come first and match PRJ- followed by uppercase-prefixed hexadecimal digits; 33
    // digits is already too long. The URL must be http or https with a host. Comments may have at
    // most 2048 bytes and IMAGE at most 131072 characters. An option name is refused when it has
    // other characters or 65 of them.
    const std::vector<TCase> cases = {
        {"", uinError},
        {"Title=x&UIN=PRJ-00A1&URL=http%3A%2F%2Fh.example%2F&", uinError},
        {"UIN=&URL=http%3A%2F%2Fh.example%2F&", uinError},
        {"UIN=PRJ-&URL=http%3A%2F%2Fh.example%2F&", uinError},
        {"UIN=PRJ-XYZ&URL=http%3A%2F%2Fh.example%2F&", uinError},
        {"UIN=prj-00A1&URL=http%3A%2F%2Fh.example%2F&", uinError},
        {"UIN=PRJ-00A1%2F..%2Fx&URL=http%3A%2F%2Fh.example%2F&", uinError},
        {"UIN=PRJ-" + std::string(33, 'A') + "&URL=http%3A%2F%2Fh.example%2F&", uinError},
        {"UIN=PRJ-00A1&UIN=PRJ-00A2&URL=http%3A%2F%2Fh.example%2F&", "The UIN option differs from the UIN\r\n"},
        {"UIN=PRJ-00A1&Title=x&", urlError},
        {"UIN=PRJ-00A1&URL=javascript%3Aalert(1)&", urlError},
        {"UIN=PRJ-00A1&URL=file%3A%2F%2F%2Fetc%2Fpasswd&", urlError},
        {"UIN=PRJ-00A1&URL=ftp%3A%2F%2Fh.example%2F&", urlError},
        {"UIN=PRJ-00A1&URL=http%3A%2F%2F&", urlError},
        {good + "Comments=" + std::string(2049, 'c') + "&", "The value of Comments is longer than 2048 bytes\r\n"},
        {good + "IMAGE=" + std::string(128 * 1024 + 2, 'A') + "&", "The value of IMAGE is longer than 131072 bytes\r\n"},
        {good + "%3Cb%3E=x&",
         "Option names are letters, digits, \"_\", \"-\" and \".\", at most 64 of them\r\n"},
        {good + std::string(65, 'N') + "=x&",
         "Option names are letters, digits, \"_\", \"-\" and \".\", at most 64 of them\r\n"},
    };
    for (const TCase& c : cases) {
        const TAnswer r = repo->Contribute(c.body);
        EXPECT_EQ(r.status, 400) << c.body.substr(0, 80);
        EXPECT_EQ(r.body, c.answer) << c.body.substr(0, 80);
    }
    // None of the refused bodies stored anything.
    EXPECT_NE(SearchPage(*repo).find("The repository holds no projects yet."), std::string::npos);

    // a thumbnail that is not a small JPEG is dropped, and the placeholder stands for it
    const std::vector<std::pair<std::string, std::string>> pictures = {
        {"FFD8", "two bytes"},
        {"3C7363726970743E", "text"},
        {"ZZ", "not hexadecimal"},
        {HexText(SmallJpeg(2000, 10)), "too wide"},
    };
    int n = 0;
    for (const auto& [hex, what] : pictures) {
        const std::string uin = "PRJ-" + std::to_string(++n);
        std::string body = Body(uin, ProjectOptions(uin, what));
        // With no thumbnail, Body ends in "IMAGE=&". That ending is cut off so the test's own
        // IMAGE value takes its place.
        body.resize(body.size() - std::string("IMAGE=&").size());
        const TAnswer r = repo->Contribute(body + "IMAGE=" + hex + "&");
        EXPECT_EQ(r.status, 200) << what;
        const TAnswer d = repo->Get("project.php?UIN=" + uin);
        EXPECT_NE(d.body.find("\r\nIMAGE=\r\n"), std::string::npos) << what;
        const TAnswer t = repo->Get("thumb.php?UIN=" + uin);
        EXPECT_EQ(QByteArray::fromStdString(t.body), TProject::PlaceholderThumbnail()) << what;
    }
}

TEST_P(RepositoryServerTest, BodiesOverTheBoundAreRefusedBeforeTheyAreRead)
{
    const QByteArray head = "POST /plm/catalog/index.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\n";
    // Returns true only when the server closes the connection. After the answer's head arrives, it
    // writes up to 50 more blocks of 64 KiB (3.2 MiB), so a server that kept reading would leave
    // the socket connected and fail the test.
    auto exchange = [&](const QByteArray& headers, const QByteArray& firstPart, QByteArray* answer) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), repo->Process().Port());
        if (!socket.waitForConnected(5000))
            return false;
        socket.write(head + headers + "\r\n" + firstPart);
        socket.waitForBytesWritten(5000);
        while (!answer->contains("\r\n\r\n") && socket.waitForReadyRead(5000))
            *answer += socket.readAll();
        // the server ends the connection instead of reading the rest
        for (int i = 0; i < 50 && socket.state() == QAbstractSocket::ConnectedState; ++i) {
            socket.write(QByteArray(64 * 1024, 'A'));
            socket.waitForBytesWritten(200);
            socket.waitForReadyRead(20);
            *answer += socket.readAll();
        }
        return socket.state() != QAbstractSocket::ConnectedState;
    };
    const QByteArray start = "UIN=PRJ-00A1&Title=" + QByteArray(64 * 1024, 'A');
    QByteArray answer;
    // 10 MiB announced, 64 KiB sent: the answer comes at once
    EXPECT_TRUE(exchange("Content-Length: 10485760\r\n", start, &answer));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413 ")) << answer.left(200).toStdString();
    EXPECT_TRUE(answer.contains("\r\n\r\nThe request is too large\r\n"));

    answer.clear();
    // With Expect: 100-continue and no body sent, the server must answer 413 at once instead of
    // inviting the body.
    EXPECT_TRUE(exchange("Content-Length: 10485760\r\nExpect: 100-continue\r\n", {}, &answer));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413 ")) << answer.left(200).toStdString();

    // a chunked body is counted as it comes
    QByteArray chunks;
    // Each chunk is 0x10000 bytes, named "10000" in hexadecimal, giving 20 chunks or 1.25 MiB with
    // no last chunk. The 413 therefore comes while the chunks are being counted.
    for (int i = 0; i < 20; ++i)
        chunks += "10000\r\n" + QByteArray(0x10000, 'A') + "\r\n";
    answer.clear();
    EXPECT_TRUE(exchange("Transfer-Encoding: chunked\r\n", chunks, &answer));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413 ")) << answer.left(200).toStdString();

    // the server goes on serving, and stored nothing
    EXPECT_NE(SearchPage(*repo).find("The repository holds no projects yet."), std::string::npos);
}

TEST_P(RepositoryServerTest, ContributionsAndRatingsAreLimitedPerClientAddress)
{
    ASSERT_NO_FATAL_FAILURE(Restart({QStringLiteral("--max-per-minute"), QStringLiteral("3"), QStringLiteral("--trusted-proxy"),
             QStringLiteral("127.0.0.1")}));
    const httplib::Headers first = {{"X-Forwarded-For", "192.0.2.1, 10.0.0.1"}};
    const httplib::Headers second = {{"X-Forwarded-For", "10.0.0.2"}};
    EXPECT_EQ(repo->Contribute(Body("PRJ-1", ProjectOptions("PRJ-1", "one")), first).status, 200);
    EXPECT_EQ(repo->Get("rate.php?UIN=PRJ-1&Rate=10", first).status, 200);
    EXPECT_EQ(repo->Contribute(Body("PRJ-2", ProjectOptions("PRJ-2", "two")), first).status, 200);
    // Contributing twice and rating once used the three, so this fourth request is refused.
    // Contributions and ratings share the same count.
    TAnswer r = repo->Get("rate.php?UIN=PRJ-1&Rate=20", first);
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.body, "Too many requests; try again in a minute\r\n");
    EXPECT_EQ(r.Header("Retry-After"), "60");
    r = repo->Contribute(Body("PRJ-3", ProjectOptions("PRJ-3", "three")), first);
    EXPECT_EQ(r.status, 429);
    // another client has its own count, and searching is not counted
    EXPECT_EQ(repo->Contribute(Body("PRJ-4", ProjectOptions("PRJ-4", "four")), second).status, 200);
    // PRJ-1, PRJ-2 and PRJ-4 are stored, and the searches made here did not use up anyone's count.
    EXPECT_EQ(ResultUins(SearchPage(*repo)).size(), 3u);

    // without a trusted proxy the header names nobody: every request counts for the peer
    ASSERT_NO_FATAL_FAILURE(Restart({QStringLiteral("--max-per-minute"), QStringLiteral("2")}));
    // PRJ-1 can still be rated, so the project survived the restart. Since the three forwarded
    // addresses all count for the peer, the third request exceeds two.
    EXPECT_EQ(repo->Get("rate.php?UIN=PRJ-1&Rate=20", {{"X-Forwarded-For", "10.0.0.5"}}).status, 200);
    EXPECT_EQ(repo->Get("rate.php?UIN=PRJ-1&Rate=30", {{"X-Forwarded-For", "10.0.0.6"}}).status, 200);
    EXPECT_EQ(repo->Get("rate.php?UIN=PRJ-1&Rate=40", {{"X-Forwarded-For", "10.0.0.7"}}).status, 429);
}

TEST_P(RepositoryServerTest, AContributionNeverReplacesAnotherContributorsProject)
{
    // --max-per-minute 0 keeps the per-minute limit out of this test, which makes five counted
    // requests from proxied addresses.
    ASSERT_NO_FATAL_FAILURE(Restart({QStringLiteral("--max-per-minute"), QStringLiteral("0"), QStringLiteral("--trusted-proxy"),
             QStringLiteral("127.0.0.1")}));
    const httplib::Headers owner = {{"X-Forwarded-For", "10.0.0.1"}};
    const httplib::Headers other = {{"X-Forwarded-For", "10.0.0.2"}};
    ASSERT_EQ(repo->Contribute(Body("PRJ-00A1", ProjectOptions("PRJ-00A1", "Mine"), SmallJpeg()), owner).body,
              "Stored PRJ-00A1\r\n");
    ASSERT_EQ(repo->Contribute(Body("PRJ-00B2", ProjectOptions("PRJ-00B2", "Theirs")), other).status, 200);
    const std::string before = repo->Get("project.php?UIN=PRJ-00A1").body;

    TAnswer r = repo->Contribute(Body("PRJ-00A1", ProjectOptions("PRJ-00A1", "Taken over")), other);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "This project was contributed from another address\r\n");
    // The refused contribution left the description unchanged, byte for byte.
    EXPECT_EQ(repo->Get("project.php?UIN=PRJ-00A1").body, before);

    r = repo->Contribute(Body("PRJ-00A1", ProjectOptions("PRJ-00A1", "Still mine")), owner);
    EXPECT_EQ(r.body, "Replaced PRJ-00A1\r\n");
    EXPECT_NE(repo->Get("project.php?UIN=PRJ-00A1").body.find("Title=Still+mine"), std::string::npos);
    EXPECT_NE(repo->Get("project.php?UIN=PRJ-00B2").body.find("Title=Theirs"), std::string::npos);
}

TEST_P(RepositoryServerTest, ADatabaseFailureAnswersWithoutInternalsAndPasses)
{
    ASSERT_EQ(repo->Contribute(Body("PRJ-1", ProjectOptions("PRJ-1", "one"))).status, 200);
    QString error;
    // Renaming both tables makes every later query fail, without stopping the server.
    ASSERT_TRUE(repo->Execute(QStringLiteral("ALTER TABLE projects RENAME TO projects_gone; "
                                             "ALTER TABLE descriptions RENAME TO descriptions_gone"),
                              &error))
        << error.toStdString();

    const TAnswer page = repo->Get("search.php?q=one");
    // A failed search answers 503 with a readable page, while every other request answers a bare
    // 500 "Internal error".
    EXPECT_EQ(page.status, 503);
    EXPECT_NE(page.body.find("The repository cannot search just now."), std::string::npos);
    std::vector<TAnswer> answers;
    answers.push_back(repo->Contribute(Body("PRJ-2", ProjectOptions("PRJ-2", "two"))));
    answers.push_back(repo->Get("rate.php?UIN=PRJ-1&Rate=10"));
    answers.push_back(repo->Get("project.php?UIN=PRJ-1"));
    answers.push_back(repo->Get("thumb.php?UIN=PRJ-1"));
    for (const TAnswer& r : answers) {
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, "Internal error\r\n");
    }
    for (const char* internal : {"projects_gone", "descriptions", "projects", "SQL", "sql", "relation", "table", "QSql"})
        EXPECT_EQ(page.body.find(internal, page.body.find("<main>")), std::string::npos) << internal;
    // The detail of the failure goes only to the server's error output.
    EXPECT_TRUE(repo->Process().ErrorOutput().contains("database error")) << repo->Process().ErrorOutput().toStdString();

    // Once the tables are back, search and contribution work again without a restart.
    ASSERT_TRUE(repo->Execute(QStringLiteral("ALTER TABLE projects_gone RENAME TO projects; "
                                             "ALTER TABLE descriptions_gone RENAME TO descriptions"),
                              &error))
        << error.toStdString();
    EXPECT_EQ(ResultUins(SearchPage(*repo, "?q=one")), std::vector<std::string>{"PRJ-1"});
    EXPECT_EQ(repo->Contribute(Body("PRJ-2", ProjectOptions("PRJ-2", "two"))).status, 200);
}

TEST_P(RepositoryServerTest, ContributionsFromManyConnectionsAtOnceAreAllStored)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 15;
    std::atomic<int> stored{0};
    std::vector<std::thread> threads;
    const quint16 port = repo->Process().Port();
    const QByteArray jpeg = SmallJpeg();
    for (int t = 0; t < kThreads; ++t) {
        // Each thread keeps one connection alive for all its requests, so requests from eight
        // connections overlap.
        threads.emplace_back([&, t] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            for (int i = 0; i < kEach; ++i) {
                // The UIN is "PRJ-", then t, then "0", then i; for example t = 3 and i = 12 give
                // PRJ-3012. A single-digit t keeps every UIN distinct and hexadecimal.
                const std::string uin = "PRJ-" + std::to_string(t) + "0" + std::to_string(i);
                const TAnswer r = ToAnswer(client.Post("/plm/catalog/index.php",
                                                       Body(uin, ProjectOptions(uin, "many"), jpeg),
                                                       "application/x-www-form-urlencoded"));
                // Only "Stored" counts, so a clash that ended as "Replaced" would leave the total
                // short.
                if (r.status == 200 && r.body == "Stored " + uin + "\r\n")
                    ++stored;
                const TAnswer rate = ToAnswer(client.Get(("/plm/catalog/rate.php?UIN=" + uin + "&Rate=10").c_str()));
                // A failed rating takes one away, so the total reaches kThreads * kEach, which is
                // 120, only when every contribution was stored and every rating accepted.
                if (rate.status != 200)
                    --stored;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(stored.load(), kThreads * kEach);
    EXPECT_EQ(repo->Process().ErrorOutput(), QByteArray());
}

TEST_P(RepositoryServerTest, TheProgramDownloadsWhatItContributed)
{
    // A temporary home keeps the RepositoryURL setting and the project files away from the user's
    // own.
    TTempHome home;
    SetString(Settings(), Setting::RepositoryURL, repo->Process().BaseUrl().toStdString());
    TProject mine;
    TOptionsList& o = mine.Options();
    SetString(o, Option::Title, "Round trip \xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE 100%");
    SetString(o, Option::URL, "http://pics.example/a b/?x=1&y=2");
    SetString(o, Option::Domain, "pics.example");
    SetString(o, Option::Category, "Photo Art");
    SetString(o, Option::Comments, "a b&c=d\r\nsecond line; 'quotes' \"too\"");
    SetString(o, Option::SearchPath, "/a b/");
    SetInteger(o, Option::PicsFinished, 12);
    SetInteger(o, Option::LastVote, 10);
    SetBoolean(o, Option::WasSaved, true);
    SetString(o, Option::DiskName, "Round_trip");
    mine.ThumbnailStream() = SmallJpeg(160, 120, QColor(200, 80, 40));
    // The assertions below fetch what Contribute sent, which expects the contribution to be stored
    // by the time it returns.
    mine.Contribute();

    const QString address = repo->Process().BaseUrl() + QStringLiteral("project.php?UIN=")
        + QString::fromStdString(GetString(o, Option::UIN));
    TProject fetched;
    ASSERT_TRUE(fetched.DownloadFrom(address));
    const TOptionsList& f = fetched.Options();
    // every option comes back as it was, but the run state of a project that starts
    // afresh and the ratings this installation sent
    const std::set<std::string> reset = {"DiskName", "WasSaved", "PicsFinished", "Contributed", "LastVote"};
    // Every option of the sent project, other than those reset, must come back with the same text,
    // including the UTF-8 title, the "%", the CR LF and the quotes.
    for (int i = 0; i < o.Count(); ++i) {
        const std::string name(o.GetName(i));
        if (!reset.count(name)) {
            EXPECT_EQ(GetString(f, name), GetString(o, name)) << name;
        }
    }
    EXPECT_EQ(GetString(f, Option::DiskName), "");
    EXPECT_EQ(GetText(f, Option::WasSaved), "FALSE");
    EXPECT_EQ(GetInteger(f, Option::PicsFinished), 0);
    EXPECT_EQ(GetText(f, Option::Contributed), "TRUE");
    EXPECT_EQ(GetInteger(f, Option::LastVote), -1);
    EXPECT_EQ(fetched.ThumbnailStream(), mine.ThumbnailStream());
    ASSERT_EQ(fetched.Documents()->Count(), 1);
    // The download makes one document whose link is the project's URL, with its raw spaces as
    // sent.
    EXPECT_EQ(fetched.Links()->Get(0), "http://pics.example/a b/?x=1&y=2");
}

TEST_P(RepositoryServerTest, TheDatabaseOutlivesTheServerAndANewerSchemaIsRefused)
{
    ASSERT_EQ(repo->Contribute(Body("PRJ-1", ProjectOptions("PRJ-1", "kept"), SmallJpeg())).status, 200);
    const std::string description = repo->Get("project.php?UIN=PRJ-1").body;
    // Restart keeps the database, so the description reads back the same.
    ASSERT_NO_FATAL_FAILURE(Restart({}));
    EXPECT_EQ(repo->Get("project.php?UIN=PRJ-1").body, description);
    ASSERT_TRUE(repo->Process().Stop()) << repo->Process().ErrorOutput().toStdString();

    QString error;
    // Setting a higher schema version makes the next start refuse the database.
    ASSERT_TRUE(repo->Execute(QStringLiteral("UPDATE fotoloom_schema SET version = 99"), &error)) << error.toStdString();
    const TProgramRun run = RunRepositoryProgram(
        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"), repo->Database()});
    // A refused database exits with 1, unlike usage errors, which exit with 2.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("the database was made by a newer fotoloom-repository (schema 99)"))
        << run.err.toStdString();
}

// Each TEST_P runs once per database kind, and the test names end in SQLite or PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Databases, RepositoryServerTest,
                         ::testing::Values(TDatabaseKind::SQLite, TDatabaseKind::PostgreSQL),
                         [](const ::testing::TestParamInfo<TDatabaseKind>& info) {
                             return info.param == TDatabaseKind::SQLite ? std::string("SQLite")
                                                                        : std::string("PostgreSQL");
                         });

TEST(RepositoryServerCommandLine, HelpVersionAndUsageErrors)
{
    // --version and --help print to standard output and exit with 0.
    TProgramRun run = RunRepositoryProgram({QStringLiteral("--version")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, QByteArray("fotoloom-repository " FOTOLOOM_VERSION "\n"));
    run = RunRepositoryProgram({QStringLiteral("--help")});
    EXPECT_EQ(run.status, 0);
    for (const char* option : {"--listen", "--database", "--base-path", "--max-per-minute", "--trusted-proxy", "--threads",
                               "--public-url", "--max-projects-per-day", "--max-bytes-per-day", "--max-connections",
                               "--max-per-address", "--request-timeout", "--idle-timeout"})
        EXPECT_TRUE(run.out.contains(option)) << option;
    // Refused arguments include a listen address without a port, a port above 65535, a count that
    // is not a number, zero threads, zero connections per address, a negative daily quota, a zero
    // time-out, a base path with a space or "..", a database URL with an empty database name, an
    // unknown option and a stray argument.
    const std::vector<QStringList> bad = {
        {QStringLiteral("--listen"), QStringLiteral("nowhere")},
        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:70000")},
        {QStringLiteral("--max-per-minute"), QStringLiteral("many")},
        {QStringLiteral("--threads"), QStringLiteral("0")},
        {QStringLiteral("--max-per-address"), QStringLiteral("0")},
        {QStringLiteral("--max-projects-per-day"), QStringLiteral("-1")},
        {QStringLiteral("--request-timeout"), QStringLiteral("0")},
        {QStringLiteral("--base-path"), QStringLiteral("/a b/")},
        {QStringLiteral("--base-path"), QStringLiteral("/a/../b/")},
        {QStringLiteral("--database"), QStringLiteral("postgresql://user@host:5432/")},
        {QStringLiteral("--unknown")},
        {QStringLiteral("extra")},
    };
    for (const QStringList& arguments : bad) {
        run = RunRepositoryProgram(arguments);
        EXPECT_EQ(run.status, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.err.startsWith("fotoloom-repository: ")) << run.err.toStdString();
    }
}

TEST(RepositoryServerCommandLine, ABasePathOfItsOwnAndTheDefaultDatabase)
{
    QTemporaryDir xdg;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With XDG_DATA_HOME pointed at a temporary directory, the default database file lands there,
    // where the last check looks for it.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), xdg.path());
    process.setProcessEnvironment(environment);
    // Port 0 lets the system choose one, and the port is then read from the first line the server
    // prints.
    process.start(TRepositoryServerProcess::Program(),
                  {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--base-path"),
                   QStringLiteral("team/repo")});
    ASSERT_TRUE(process.waitForReadyRead(15000));
    const QString line = QString::fromUtf8(process.readLine());
    // "team/repo" without slashes becomes the base path /team/repo/.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)/team/repo/\n")).match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    httplib::Client client("127.0.0.1", match.captured(1).toInt());
    ASSERT_EQ(ToAnswer(client.Post("/team/repo/index.php", Body("PRJ-1", ProjectOptions("PRJ-1", "team")),
                                   "application/x-www-form-urlencoded")).status, 200);
    const TAnswer page = ToAnswer(client.Get("/team/repo/search.php"));
    EXPECT_NE(page.body.find("plm://127.0.0.1:" + match.captured(1).toStdString() + "/team/repo/project.php?UIN=PRJ-1"),
              std::string::npos);
    // The bare base path redirects to the search page, and the default base path is no longer
    // served.
    EXPECT_EQ(ToAnswer(client.Get("/team/repo/")).Header("Location"), "/team/repo/search.php");
    EXPECT_EQ(ToAnswer(client.Get("/plm/catalog/search.php")).status, 404);
    // a second server cannot take the port of a running one
    const TProgramRun second = RunRepositoryProgram({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:") + match.captured(1),
                                                     QStringLiteral("--database"), xdg.filePath(QStringLiteral("other.sqlite"))});
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(second.err.contains("cannot listen on 127.0.0.1:" + match.captured(1).toUtf8())) << second.err.toStdString();
    // The server, terminated by a signal, ends with exit code 0.
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(xdg.filePath(QStringLiteral("fotoloom-repository/repository.sqlite"))));
}

namespace {

// A plain TCP client from a loopback address of its choice, for requests no HTTP
// library would send.
class TRawClient final {
public:
    explicit TRawClient(quint16 port, const char* from = "127.0.0.1")
    {
        // The socket is bound to from before connecting, so the server sees that loopback address
        // as the peer and per-address limits can be tried from one machine.
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        // Connected() reports only whether connect succeeded; the constructor does not check the
        // socket or bind results.
        m_connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }
    ~TRawClient() { ::close(m_socket); }
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    bool Connected() const { return m_connected; }
    // False when the server has ended the connection.
    bool Send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL makes a send to a closed connection fail with an error instead of
            // raising SIGPIPE, which would end the test process.
            const ssize_t sent = ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    // What arrives until the server ends the connection or waitMs pass without a byte.
    std::string Read(int waitMs = 5000)
    {
        std::string got;
        char buffer[16384];
        for (;;) {
            pollfd p{m_socket, POLLIN, 0};
            // With waitMs of 0, poll returns at once, so Read(0) only collects what is already
            // queued and notices a close.
            if (::poll(&p, 1, waitMs) <= 0)
                return got;
            const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
            // A recv of 0 means the server closed the connection, and a negative one means an
            // error; both mark the connection as ended.
            if (n <= 0) {
                m_ended = true;
                return got;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // What arrives until a whole answer's head and a body of bodyBytes are in.
    std::string ReadAnswer(int waitMs = 5000)
    {
        std::string got;
        char buffer[16384];
        // The loop reads until the head is complete and, when Content-Length is present, the body
        // is in. A time-out or a close returns whatever arrived.
        while (got.find("\r\n\r\n") == std::string::npos || !AnswerComplete(got)) {
            pollfd p{m_socket, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0)
                return got;
            const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (n <= 0) {
                m_ended = true;
                return got;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    bool Ended() const { return m_ended; }

private:
    static bool AnswerComplete(const std::string& got)
    {
        // Lowercasing keeps the head's length, so at also indexes into got, and strtoul reads the
        // digits after the 15 characters of "content-length:", skipping the space. For example, a
        // head ending at 100 with Content-Length: 20 needs 124 bytes. A head without the header
        // counts as complete.
        const std::size_t head = got.find("\r\n\r\n");
        const std::size_t at = AsciiLower(got.substr(0, head)).find("content-length:");
        if (at == std::string::npos)
            return true;
        return got.size() >= head + 4 + std::strtoul(got.c_str() + at + 15, nullptr, 10);
    }

    int m_socket = -1;
    bool m_connected = false;
    bool m_ended = false;
};

std::string SearchRequest()
{
    // An HTTP/1.1 request without "Connection: close" keeps the connection open, which the
    // keep-alive and per-address tests rely on.
    return "GET /plm/catalog/search.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

class RepositoryServerBounds : public ::testing::Test {
protected:
    // Each call makes a fresh SQLite database and starts a server on it with the given arguments.
    // Calling it again replaces repo, as the public-address test does in its loop.
    void Start(const QStringList& arguments)
    {
        repo = std::make_unique<TServerOnDatabase>(TDatabaseKind::SQLite);
        QString error;
        ASSERT_TRUE(repo->MakeDatabase(&error)) << error.toStdString();
        ASSERT_TRUE(repo->Start(arguments, &error)) << error.toStdString();
    }
    quint16 Port() { return repo->Process().Port(); }
    std::unique_ptr<TServerOnDatabase> repo;
};

} // namespace

TEST_F(RepositoryServerBounds, OversizedHeadsAndTwoLengthsAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    struct TCase {
        std::string request;
        std::string status;
    };
    std::string manyHeaders;
    // The bound of <= makes kMaxHeaders + 1 headers, one over the limit.
    for (int i = 0; i <= kMaxHeaders; ++i)
        manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
    std::string longHeaders;
    // Forty headers of about 1000 bytes each stay within the count of headers and are refused for
    // their total size.
    for (int i = 0; i < 40; ++i)
        longHeaders += "X-H" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
    const std::string post = "POST /plm/catalog/index.php HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // Two Content-Length headers are refused even when they agree or differ only in letter case,
    // and so is Content-Length together with chunked encoding.
    const std::vector<TCase> cases = {
        {"GET /plm/catalog/search.php?q=" + std::string(kMaxRequestLineBytes, 'a') + " HTTP/1.1\r\n\r\n", "414"},
        {"GET /plm/catalog/search.php HTTP/1.1\r\n" + manyHeaders + "\r\n", "431"},
        {"GET /plm/catalog/search.php HTTP/1.1\r\n" + longHeaders + "\r\n", "431"},
        {post + "Content-Length: 10\r\nContent-Length: 10\r\n\r\nUIN=PRJ-1&", "400"},
        {post + "Content-Length: 10\r\ncontent-length: 12\r\n\r\nUIN=PRJ-1&", "400"},
        {post + "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\na\r\nUIN=PRJ-1&\r\n0\r\n\r\n", "400"},
    };
    for (const TCase& c : cases) {
        TRawClient client(Port());
        ASSERT_TRUE(client.Connected());
        client.Send(c.request);
        const std::string answer = client.Read();
        // Taking the first 12 characters gives "HTTP/1.1 " followed by the three-digit status.
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.status) << c.request.substr(0, 60) << "\n" << answer.substr(0, 100);
        EXPECT_TRUE(client.Ended()) << c.request.substr(0, 60);
    }
    // a request line or a header that never ends is cut off long before it could fill memory
    for (const std::string& start : {std::string("GET /"), std::string("GET / HTTP/1.1\r\nX-Long: ")}) {
        TRawClient client(Port());
        client.Send(start);
        const std::string block(64 * 1024, 'a');
        // Each successful Send puts 64 KiB on the wire, and Send fails once the server has closed.
        // Stopping under 1024 sends means the server cut the request before 64 MiB.
        int sent = 0;
        while (sent < 1024 && client.Send(block))
            ++sent;
        EXPECT_LT(sent, 1024) << start;  // less than 64 MiB taken
        client.Read(1000);
        EXPECT_TRUE(client.Ended()) << start;
    }
    // A fresh request is still answered and nothing was written to the error output, so refusing
    // these requests did not upset the server.
    TRawClient probe(Port());
    probe.Send(SearchRequest());
    EXPECT_EQ(probe.ReadAnswer().substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(repo->Process().ErrorOutput(), QByteArray());
}

TEST_F(RepositoryServerBounds, SlowClientsHoldNoWorkerAndAreCutAtTheDeadline)
{
    // The server runs a single worker, with a 2-second deadline per request and a 1-second idle
    // time-out.
    ASSERT_NO_FATAL_FAILURE(Start({QStringLiteral("--threads"), QStringLiteral("1"), QStringLiteral("--request-timeout"),
                                   QStringLiteral("2"), QStringLiteral("--idle-timeout"), QStringLiteral("1")}));
    // four clients trickle a request's head, one byte every 200 ms: never silent long
    // enough for the idle time-out, never done
    std::vector<std::unique_ptr<TRawClient>> slow;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
        slow.push_back(std::make_unique<TRawClient>(Port(), from));
    const std::string head = "GET /plm/catalog/search.php HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    QElapsedTimer clock;
    clock.start();
    bool probed = false;
    std::vector<bool> cut(slow.size(), false);
    // At most 40 steps of 200 ms gives 8 seconds, and the loop ends early once every slow client
    // is cut.
    for (int step = 0; step < 40 && !std::all_of(cut.begin(), cut.end(), [](bool b) { return b; }); ++step) {
        for (std::size_t i = 0; i < slow.size(); ++i)
            if (!cut[i])
                cut[i] = !slow[i]->Send(std::string(1, head[std::min<std::size_t>(step, head.size() - 1)]))
                    || (slow[i]->Read(0), slow[i]->Ended());
        if (step == 2) {
            // the only worker is free for an ordinary request meanwhile
            TRawClient probe(Port());
            probe.Send(SearchRequest());
            // The probe succeeding while four heads are still unfinished shows that waiting for a
            // request's head does not hold the only worker.
            probed = probe.ReadAnswer(3000).substr(0, 12) == "HTTP/1.1 200";
        }
        QThread::msleep(200);
    }
    EXPECT_TRUE(probed);
    // cut by the request's deadline (2 s here), not after the 8 s the trickle would last
    for (std::size_t i = 0; i < slow.size(); ++i)
        EXPECT_TRUE(cut[i]) << i;
    // The 6-second bound leaves room for the 2-second deadline and the steps' own timing, but
    // stays short of the 8 seconds of trickle.
    EXPECT_LT(clock.elapsed(), 6000);

    // a kept-alive connection is answered, then closed once it is silent for the idle time
    TRawClient kept(Port());
    kept.Send(SearchRequest());
    EXPECT_EQ(kept.ReadAnswer().substr(0, 12), "HTTP/1.1 200");
    kept.Send(SearchRequest());
    EXPECT_EQ(kept.ReadAnswer().substr(0, 12), "HTTP/1.1 200");
    // Four seconds of silence is well past the 1-second idle time-out.
    kept.Read(4000);
    EXPECT_TRUE(kept.Ended());
}

TEST_F(RepositoryServerBounds, ConnectionsAreLimitedPerClientAddress)
{
    ASSERT_NO_FATAL_FAILURE(Start({QStringLiteral("--max-per-address"), QStringLiteral("3")}));
    std::vector<std::unique_ptr<TRawClient>> held;
    for (int i = 0; i < 3; ++i) {
        // Each held connection is answered and then stays open, so all three count against
        // 127.0.0.2.
        held.push_back(std::make_unique<TRawClient>(Port(), "127.0.0.2"));
        held.back()->Send(SearchRequest());
        EXPECT_EQ(held.back()->ReadAnswer().substr(0, 12), "HTTP/1.1 200") << i;
    }
    TRawClient fourth(Port(), "127.0.0.2");
    fourth.Send(SearchRequest());
    // The fourth connection from that address gets no answer at all and is closed.
    EXPECT_EQ(fourth.Read(2000), "");
    EXPECT_TRUE(fourth.Ended());
    // another address is served meanwhile
    TRawClient other(Port(), "127.0.0.3");
    other.Send(SearchRequest());
    EXPECT_EQ(other.ReadAnswer().substr(0, 12), "HTTP/1.1 200");
    // and a connection that ends gives its place back
    held.pop_back();
    QThread::msleep(300);
    TRawClient again(Port(), "127.0.0.2");
    again.Send(SearchRequest());
    EXPECT_EQ(again.ReadAnswer().substr(0, 12), "HTTP/1.1 200");
}

TEST_F(RepositoryServerBounds, DailyQuotaPerAddressFoldedAndGroupedByNetwork)
{
    // --max-per-minute 0 keeps the per-minute limit from interfering, so only the daily limits of
    // two projects and 40000 bytes apply.
    ASSERT_NO_FATAL_FAILURE(Start({QStringLiteral("--max-per-minute"), QStringLiteral("0"),
                                   QStringLiteral("--max-projects-per-day"), QStringLiteral("2"),
                                   QStringLiteral("--max-bytes-per-day"), QStringLiteral("40000"),
                                   QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1")}));
    auto from = [](const char* address) { return httplib::Headers{{"X-Forwarded-For", address}}; };
    int n = 0;
    auto contribute = [&](const char* address, const QByteArray& thumbnail = {}) {
        const std::string uin = "PRJ-" + std::to_string(++n);
        return repo->Contribute(Body(uin, ProjectOptions(uin, "quota"), thumbnail), from(address));
    };
    // one /64 of IPv6 is one contributor
    EXPECT_EQ(contribute("2001:db8:1:2::1").status, 200);
    EXPECT_EQ(contribute("2001:db8:1:2:ffff::9").status, 200);
    const TAnswer over = contribute("2001:db8:1:2::77");
    EXPECT_EQ(over.status, 429);
    EXPECT_EQ(over.body, "This address has contributed all it may today; try again tomorrow\r\n");
    EXPECT_EQ(contribute("2001:db8:1:3::1").status, 200);
    // an IPv4-mapped address is its IPv4 address
    EXPECT_EQ(contribute("192.0.2.7").status, 200);
    EXPECT_EQ(contribute("::ffff:192.0.2.7").status, 200);
    EXPECT_EQ(contribute("192.0.2.7").status, 429);
    // bytes count too: two thumbnails of over 20 KB do not fit in 40000 bytes
    const QByteArray noisy = [] {
        QImage image(160, 120, QImage::Format_RGB32);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                image.setPixel(x, y, qRgb((x * 37) ^ (y * 91), (x * y) & 255, (x + y * 7) & 255));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 95);
        return bytes;
    }();
    ASSERT_GT(noisy.size(), 20000);
    ASSERT_LT(noisy.size(), 39000);
    EXPECT_EQ(contribute("198.51.100.1", noisy).status, 200);
    EXPECT_EQ(contribute("198.51.100.1", noisy).status, 429);
    EXPECT_EQ(ResultUins(repo->Get("search.php").body).size(), 6u);
}

TEST_F(RepositoryServerBounds, WhatLeavesTheServerIsCleanedAndNothingShadowsTheThumbnail)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    const QByteArray jpeg = SmallJpeg();
    // The body repeats the UIN, puts control bytes in Title, Category and Comments, and adds a
    // lowercase image and an unknown Secret before the real IMAGE.
    const std::string body = "UIN=PRJ-C1&UIN=PRJ-C1&Title=" + FormEncode("Evil\x1b[2J\r\ntitle\xE2\x80\xAE")
        + "&URL=http%3A%2F%2Fh.example%2F&Category=Other%07&Comments=" + FormEncode("one\r\ntwo\nthree\x1b]0;x\x07")
        + "&image=00&Secret=1&IMAGE=" + HexText(jpeg) + "&";
    ASSERT_EQ(repo->Contribute(body).status, 200);
    const std::string description = repo->Get("project.php?UIN=PRJ-C1").body;
    std::map<std::string, std::string> lines;
    std::vector<std::string> names;
    std::istringstream in(description);
    // Each description line splits on its first "=". Values are form-encoded, so a CR LF inside
    // Comments arrives as %0D%0A and cannot split a line.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t equals = line.find('=');
        names.push_back(line.substr(0, equals));
        lines.emplace(line.substr(0, equals), FormDecode(line.substr(equals + 1)));
    }
    // The lowercase image and the unknown Secret are gone, and IMAGE holds the thumbnail from the
    // uppercase option.
    EXPECT_EQ(names, (std::vector<std::string>{"UIN", "Title", "URL", "Category", "Comments", "IMAGE"}));
    // Traced: ESC gives a space, CR and LF give two more, and the final three-byte sequence gives
    // the trailing space.
    EXPECT_EQ(lines["Title"], "Evil [2J  title ");
    EXPECT_EQ(lines["Category"], "Other ");
    // Comments keep the CR LF. The lone LF becomes a space, as do the ESC and the BEL.
    EXPECT_EQ(lines["Comments"], "one\r\ntwo three ]0;x ");
    EXPECT_EQ(lines["IMAGE"], HexText(jpeg));
    const std::string page = repo->Get("search.php").body;
    EXPECT_EQ(page.find('\x1b'), std::string::npos);
    EXPECT_EQ(page.find("\xE2\x80\xAE"), std::string::npos);
    EXPECT_NE(page.find("Evil [2J  title"), std::string::npos);
}

TEST_F(RepositoryServerBounds, ProjectLinksUseThePublicAddressAndKeepItsScheme)
{
    struct TCase {
        QString publicUrl;
        std::string link;
    };
    // An https public address gives plms links and an http one gives plm links, with the scheme
    // read in any letter case. A path given in the address becomes the base path, and an address
    // without one keeps /plm/catalog/. The host, including an IPv6 literal, and the port are kept.
    const std::vector<TCase> cases = {
        {QStringLiteral("https://repo.example/catalog/"), "href=\"plms://repo.example/catalog/project.php?UIN=PRJ-1\""},
        {QStringLiteral("http://repo.example:8080"), "href=\"plm://repo.example:8080/plm/catalog/project.php?UIN=PRJ-1\""},
        {QStringLiteral("HTTPS://[2001:db8::1]:8443/a/b"), "href=\"plms://[2001:db8::1]:8443/a/b/project.php?UIN=PRJ-1\""},
    };
    for (const TCase& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Start({QStringLiteral("--public-url"), c.publicUrl}));
        ASSERT_EQ(repo->Contribute(Body("PRJ-1", ProjectOptions("PRJ-1", "linked"))).status, 200);
        // The page is asked for with a foreign Host header, which must not reach the links.
        const std::string page = repo->Get("search.php", {{"Host", "attacker.example"}}).body;
        EXPECT_NE(page.find(c.link), std::string::npos) << c.publicUrl.toStdString();
        EXPECT_EQ(page.find("attacker.example"), std::string::npos);
    }
    // A scheme other than http or https, user information, a query or a missing scheme make the
    // program exit with 2 and name the option.
    for (const char* bad : {"ftp://repo.example/", "https://user@repo.example/", "https://repo.example/?q=1", "repo.example"}) {
        const TProgramRun run = RunRepositoryProgram({QStringLiteral("--public-url"), QString::fromLatin1(bad)});
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_TRUE(run.err.contains("--public-url")) << bad;
    }
}

// The repository server under load, on SQLite and on PostgreSQL in the same run:
// a database of generated descriptions, the search page with a text and a category
// under a bounded client load (latency percentiles), contributions of realistic
// size (per second), and the server's resident memory before and after.
//
//   repository_bench [--descriptions N] [--seconds S] [--contribute-seconds S]
//                    [--connections C] [--only sqlite|postgresql] [--folder DIR]

#include "contribution.h"
#include "project/project.h"
#include "description/description.h"
#include "repository_store.h"
#include "search_page.h"
#include "base/options_list.h"

#include "support/postgres_cluster.h"
#include "support/repository_server_process.h"

#include <httplib.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

// Defaults match the ones kUsage names. ParseOptions keeps every count above zero, and an empty
// `only` runs SQLite first and then PostgreSQL.
struct TOptions {
    int descriptions = 100000;
    int seconds = 30;
    int contributeSeconds = 15;
    int connections = 8;
    QString only;
    QString folder;  // where the SQLite file stays; a temporary folder when empty
};

// Builds the 40 words once, on the first call: the 20 adjectives come first, then the 20 nouns.
// The fill and every load thread share them read-only, and the function-local static makes that
// first initialisation thread-safe.
const std::vector<std::string>& Words()
{
    static const std::vector<std::string> words = [] {
        const char* adjectives[] = {"sunny", "misty", "golden", "vintage", "wild", "silent", "northern", "urban", "rustic",
                                    "azure", "crimson", "frozen", "ancient", "tiny", "grand", "hidden", "lazy", "bright",
                                    "stormy", "quiet"};
        const char* nouns[] = {"harbour", "lakes", "mountains", "cars", "trains", "gardens", "castles", "bridges",
                               "portraits", "cats", "horses", "beaches", "forests", "markets", "streets", "rivers",
                               "islands", "temples", "deserts", "skylines"};
        std::vector<std::string> all;
        for (const char* a : adjectives)
            all.emplace_back(a);
        for (const char* n : nouns)
            all.emplace_back(n);
        return all;
    }();
    return words;
}

// A thumbnail like a photograph's: 160 x 120 of varied colour, about 6 KB.
QByteArray PhotoThumbnail(std::mt19937& random)
{
    // Each channel is a ramp from a random base plus noise of 0 to 31 (channel / 8), masked with &
    // 255 so it wraps instead of going out of range. For example, r0 = 250 at x = 10 with noise 4
    // gives 274, which wraps to 18.
    QImage image(160, 120, QImage::Format_RGB32);
    std::uniform_int_distribution<int> channel(0, 255);
    const int r0 = channel(random), g0 = channel(random), b0 = channel(random);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            image.setPixel(x, y, qRgb((r0 + x * 2 + channel(random) / 8) & 255, (g0 + y * 2 + channel(random) / 8) & 255,
                                      (b0 + x + y + channel(random) / 8) & 255));
    // Encodes the image as JPEG at quality 75 into memory, and returns the encoded bytes.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(75);
    writer.write(image);
    return bytes;
}

// The options of a project as the program keeps them, filled with generated text.
void FillProject(TProject& project, std::mt19937& random, int serial)
{
    // Picks uniformly over the whole index range of each list, so it needs at least one word and
    // one category.
    const auto& words = Words();
    std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
    const auto& categories = RepositoryCategories();
    std::uniform_int_distribution<std::size_t> category(0, categories.size() - 1);
    TOptionsList& o = project.Options();
    const std::string host = "www.site" + std::to_string(serial % 5000) + ".example";
    SetString(o, Option::Title, words[word(random)] + " " + words[word(random)] + " " + words[word(random)]);
    SetString(o, Option::URL, "http://" + host + "/gallery/" + words[word(random)] + "/" + std::to_string(serial) + "/");
    SetString(o, Option::Domain, host);
    SetString(o, Option::Comments, "Pictures of " + words[word(random)] + " and " + words[word(random)] + ", found by a crawl of "
                                 + host + "; more " + words[word(random)] + " to come.");
    SetString(o, Option::Category, categories[category(random)]);
    // This gives between 8 and 407 finished pictures, and between 0 and 899 finished links.
    SetInteger(o, Option::PicsFinished, 8 + static_cast<int>(random() % 400));
    SetInteger(o, Option::LinksFinished, static_cast<int>(random() % 900));
    SetBoolean(o, Option::Contributed, true);
}

// Prints the prefix as two hex digits and the serial as eight: UinOf(1, 255) is "PRJ-01000000FF".
// The fill uses prefix 1 and each contributing thread uses 0x10 + t, so the same serial gives
// different UINs in each.
std::string UinOf(int prefix, int serial)
{
    char text[32];
    std::snprintf(text, sizeof text, "PRJ-%02X%08X", prefix, serial);
    return text;
}

// Reads the Linux line "VmRSS:   12345 kB" and returns the first token after the label, in KB. It
// returns -1 when the status file cannot be opened or has no such line, for example after the
// process has ended.
qint64 ResidentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Holds one database's measurements. searchMs keeps only successful searches. The rss fields are
// in KB, or -1 when ResidentKb could not read them.
struct TResult {
    QString database;
    double fillSeconds = 0;
    std::vector<double> searchMs;
    int searchErrors = 0;
    int contributions = 0;
    int contributeErrors = 0;
    double contributeSeconds = 0;
    qint64 contributeBytes = 0;
    qint64 rssStart = 0;
    qint64 rssAfterSearch = 0;
    qint64 rssAfterContributions = 0;
};

// Takes a copy and sorts it, then uses the rank round(p * (n - 1)). For n = 101, p = 0.99 gives
// 99.5, which rounds to index 99. p = 1 gives the maximum, and an empty list gives 0.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

// Writes the descriptions straight into the store, without the server, in batches of 5000. It
// succeeds only if the store then holds exactly `count` projects.
bool Fill(const TDatabaseAddress& address, int count, double* seconds)
{
    QString error;
    std::unique_ptr<TRepositoryStore> store = TRepositoryStore::Open(address, &error);
    if (!store) {
        std::fprintf(stderr, "cannot open the database: %s\n", qPrintable(error));
        return false;
    }
    // A fixed seed makes the same count produce the same data on both databases and on every run.
    // The 16 thumbnails are reused in turn.
    std::mt19937 random(12345);
    std::vector<QByteArray> thumbnails;
    for (int i = 0; i < 16; ++i)
        thumbnails.push_back(PhotoThumbnail(random));
    const auto start = TClock::now();
    // Batches get times that are count milliseconds in the past, offset by the batch's first
    // index. With count = 100000, the batch starting at 95000 is stamped now - 5000 ms.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() - count;
    constexpr int kBatch = 5000;
    std::uniform_int_distribution<int> rating(0, 5);
    for (int first = 0; first < count; first += kBatch) {
        std::vector<TContribution> batch;
        std::vector<int> ratings;
        for (int i = first; i < std::min(count, first + kBatch); ++i) {
            TProject project;
            SetString(project.Options(), Option::UIN, UinOf(1, i));
            FillProject(project, random, i);
            // Each description goes through the same body a client posts and through its parser. A
            // single refusal stops the fill.
            const std::string body = ContributionBody(project.Options(), UinOf(1, i), thumbnails[i % thumbnails.size()]);
            TContribution c;
            std::string reason;
            if (!ParseContribution(body, c, &reason)) {
                std::fprintf(stderr, "a generated contribution is refused: %s\n", reason.c_str());
                return false;
            }
            batch.push_back(std::move(c));
            // Ratings are 0 to 50 in steps of 10, one for each contribution, kept in the same
            // order as the batch.
            ratings.push_back(rating(random) * 10);
        }
        if (!store->ContributeMany(batch, ratings, "192.0.2.1", now + first)) {
            std::fprintf(stderr, "cannot fill the database\n");
            return false;
        }
    }
    *seconds = std::chrono::duration<double>(TClock::now() - start).count();
    return store->ProjectCount() == count;
}

// Runs one thread per connection, each with its own keep-alive client and its own latency vector,
// so only the error count needs to be atomic. The vectors are merged only after every thread has
// joined.
void SearchLoad(quint16 port, const TOptions& options, TResult& result)
{
    std::vector<std::vector<double>> latencies(options.connections);
    std::atomic<int> errors{0};
    const auto end = TClock::now() + std::chrono::seconds(options.seconds);
    std::vector<std::thread> threads;
    for (int t = 0; t < options.connections; ++t) {
        threads.emplace_back([&, t] {
            // Each thread gets a different seed, so threads send different but repeatable
            // sequences of searches.
            std::mt19937 random(1000 + t);
            const auto& words = Words();
            const auto& categories = RepositoryCategories();
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            client.set_read_timeout(30);
            while (TClock::now() < end) {
                // one search in ten is for a word no title has: the longest scan of a category
                std::string text = words[random() % words.size()];
                if (random() % 10 == 0)
                    text += "x";
                // The word and the category are both escaped, and the category is chosen uniformly
                // for each request.
                const std::string target = "/plm/catalog/search.php?q=" + QueryEscape(text)
                    + "&cat=" + QueryEscape(categories[random() % categories.size()]);
                const auto started = TClock::now();
                const httplib::Result r = client.Get(target.c_str());
                const double ms = std::chrono::duration<double, std::milli>(TClock::now() - started).count();
                // A missing response, for example after the 30 s read timeout, counts as an error,
                // and so does any status other than 200. A request begun just before the deadline
                // can finish after it.
                if (!r || r->status != 200)
                    ++errors;
                else
                    latencies[t].push_back(ms);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& own : latencies)
        result.searchMs.insert(result.searchMs.end(), own.begin(), own.end());
    result.searchErrors = errors;
}

// Uses the same threading as SearchLoad, with one thumbnail per thread. The duration runs from the
// start until every thread has joined, so the last requests to finish are counted in the rate's
// divisor.
void ContributeLoad(quint16 port, const TOptions& options, TResult& result)
{
    std::atomic<int> stored{0};
    std::atomic<int> errors{0};
    std::atomic<qint64> bytes{0};
    std::vector<std::thread> threads;
    const auto start = TClock::now();
    const auto end = start + std::chrono::seconds(options.contributeSeconds);
    for (int t = 0; t < options.connections; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(2000 + t);
            const QByteArray thumbnail = PhotoThumbnail(random);
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            client.set_read_timeout(30);
            for (int i = 0; TClock::now() < end; ++i) {
                TProject project;
                // The prefix 0x10 + t keeps each thread's UINs apart from the other threads' and
                // from the fill's prefix 1.
                const std::string uin = UinOf(0x10 + t, i);
                SetString(project.Options(), Option::UIN, uin);
                FillProject(project, random, i);
                const std::string body = ContributionBody(project.Options(), uin, thumbnail);
                // Bytes are counted before the post, so failed attempts count too; main averages
                // over all attempts.
                bytes += static_cast<qint64>(body.size());
                const httplib::Result r =
                    client.Post("/plm/catalog/index.php", body, "application/x-www-form-urlencoded");
                if (r && r->status == 200)
                    ++stored;
                else
                    ++errors;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    result.contributeSeconds = std::chrono::duration<double>(TClock::now() - start).count();
    result.contributions = stored;
    result.contributeErrors = errors;
    result.contributeBytes = bytes;
}

// Runs in a fixed order: fill the database directly, start the server, warm it up, and measure
// RSS. Then it runs the search load, measures RSS, runs the contribution load, and measures RSS
// again. Its result is the result of stopping the server.
bool RunOn(const QString& label, const QString& database, const TDatabaseAddress& address, const TOptions& options,
           TResult& result)
{
    result.database = label;
    std::fprintf(stderr, "%s: filling %d descriptions...\n", qPrintable(label), options.descriptions);
    if (!Fill(address, options.descriptions, &result.fillSeconds))
        return false;
    TRepositoryServerProcess server;
    QString error;
    if (!server.Start(database, {QStringLiteral("--max-per-minute"), QStringLiteral("0"), QStringLiteral("--threads"),
                                 QString::number(options.connections)},
                      &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    // one request of each kind first, so that the memory measured is that of a server at work
    httplib::Client warm("127.0.0.1", server.Port());
    warm.Get("/plm/catalog/search.php?q=harbour&cat=Nature");
    result.rssStart = ResidentKb(server.Pid());
    std::fprintf(stderr, "%s: searching for %d s on %d connections...\n", qPrintable(label), options.seconds,
                 options.connections);
    SearchLoad(server.Port(), options, result);
    result.rssAfterSearch = ResidentKb(server.Pid());
    std::fprintf(stderr, "%s: contributing for %d s on %d connections...\n", qPrintable(label), options.contributeSeconds,
                 options.connections);
    ContributeLoad(server.Port(), options, result);
    result.rssAfterContributions = ResidentKb(server.Pid());
    // Prints at most the first 2000 bytes of what the server wrote to its error output.
    const QByteArray log = server.ErrorOutput();
    if (!log.isEmpty())
        std::fprintf(stderr, "%s server said:\n%s\n", qPrintable(label), log.left(2000).constData());
    return server.Stop();
}

const char kUsage[] =
    "usage: repository_bench [--descriptions N] [--seconds S] [--contribute-seconds S]\n"
    "                        [--connections C] [--only sqlite|postgresql] [--folder DIR]\n"
    "Fills a repository of N generated descriptions (100000) on SQLite and on PostgreSQL,\n"
    "searches it for S seconds (30) and contributes for S seconds (15) on C connections (8),\n"
    "and prints the latencies, the rates and the server's resident memory.\n";

// The options, or false with the reason in *error (empty for --help).
bool ParseOptions(const QStringList& args, TOptions& options, QString* error)
{
    // Reads the options as name and value pairs. --help anywhere returns false with an empty
    // error. An --only value other than sqlite or postgresql falls through to "unknown option".
    for (int i = 1; i < args.size(); ++i) {
        const QString& name = args[i];
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            error->clear();
            return false;
        }
        if (i + 1 >= args.size()) {
            *error = name + QStringLiteral(" needs a value");
            return false;
        }
        const QString& value = args[++i];
        bool number = true;
        // Clears `number` when the value is not an integer or is 0 or less, such as "--seconds 0".
        // The bad value is stored, but the check below returns before anything uses it.
        const auto count = [&] {
            bool ok = false;
            const int n = value.toInt(&ok);
            number = ok && n > 0;
            return n;
        };
        if (name == QLatin1String("--descriptions"))
            options.descriptions = count();
        else if (name == QLatin1String("--seconds"))
            options.seconds = count();
        else if (name == QLatin1String("--contribute-seconds"))
            options.contributeSeconds = count();
        else if (name == QLatin1String("--connections"))
            options.connections = count();
        else if (name == QLatin1String("--only") &&
                 (value == QLatin1String("sqlite") || value == QLatin1String("postgresql")))
            options.only = value;
        else if (name == QLatin1String("--folder"))
            options.folder = value;
        else {
            *error = QStringLiteral("unknown option ") + name + QLatin1Char(' ') + value;
            return false;
        }
        // Only count() can clear `number`, so --only and --folder always pass this check.
        if (!number) {
            *error = name + QStringLiteral(" takes a positive number, not ") + value;
            return false;
        }
    }
    return true;
}

} // namespace

// Exits with 0 after printing the usage for --help, 2 for a bad option, and 1 when a database run
// fails.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TOptions options;
    QString error;
    if (!ParseOptions(QCoreApplication::arguments(), options, &error)) {
        if (error.isEmpty()) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "repository_bench: %s\n%s", qPrintable(error), kUsage);
        return 2;
    }

    std::vector<TResult> results;
    // The temporary folder is created even when --folder is given, and it is removed when main
    // returns, together with any SQLite file inside it.
    QTemporaryDir dir;
    if (options.only.isEmpty() || options.only == QLatin1String("sqlite")) {
        TDatabaseAddress address;
        QString error;
        const QString file = options.folder.isEmpty() ? dir.filePath(QStringLiteral("repository.sqlite"))
                                                      : options.folder + QStringLiteral("/repository.sqlite");
        // The outcome of the parse is not checked here; any failure only shows up when Fill opens
        // the store.
        ParseDatabaseAddress(file, address, &error);
        results.emplace_back();
        if (!RunOn(QStringLiteral("SQLite"), file, address, options, results.back()))
            return 1;
    }
    // Declared outside the branch so the cluster outlives its run, until main returns; it is
    // started only when PostgreSQL is chosen.
    TPostgresCluster cluster;
    if (options.only.isEmpty() || options.only == QLatin1String("postgresql")) {
        QString error;
        if (!cluster.Start(&error) || !cluster.CreateDatabase(QStringLiteral("bench"), &error)) {
            std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(error));
            return 1;
        }
        // The server is given this same address text, and Fill uses its parsed form.
        const QString database = cluster.Address(QStringLiteral("bench"));
        TDatabaseAddress address;
        ParseDatabaseAddress(database, address, &error);
        results.emplace_back();
        if (!RunOn(QStringLiteral("PostgreSQL"), database, address, options, results.back()))
            return 1;
    }

    std::printf("%d descriptions, search for %d s and contributions for %d s, %d connections\n\n",
                options.descriptions, options.seconds, options.contributeSeconds, options.connections);
    // The RSS columns are KB divided by 1024. The maximum is Percentile at 1.0, and the rate is
    // contributions divided by the measured duration.
    std::printf("%-11s %9s %9s %9s %9s %8s %7s %11s %7s %9s %9s %9s\n", "database", "fill s", "searches", "p50 ms",
                "p99 ms", "max ms", "errors", "contrib/s", "errors", "RSS0 MB", "RSS1 MB", "RSS2 MB");
    for (const TResult& r : results) {
        std::printf("%-11s %9.1f %9zu %9.2f %9.2f %8.1f %7d %11.1f %7d %9.1f %9.1f %9.1f\n", qPrintable(r.database),
                    r.fillSeconds, r.searchMs.size(), Percentile(r.searchMs, 0.5), Percentile(r.searchMs, 0.99),
                    Percentile(r.searchMs, 1.0), r.searchErrors, r.contributions / r.contributeSeconds,
                    r.contributeErrors, r.rssStart / 1024.0, r.rssAfterSearch / 1024.0,
                    r.rssAfterContributions / 1024.0);
    }
    // The ratios are printed only when both databases ran; results[0] is SQLite because it always
    // runs first.
    if (results.size() == 2) {
        const TResult& s = results[0];
        const TResult& p = results[1];
        std::printf("\nPostgreSQL / SQLite: search p50 %.2f, p99 %.2f, contributions per second %.2f\n",
                    Percentile(p.searchMs, 0.5) / Percentile(s.searchMs, 0.5),
                    Percentile(p.searchMs, 0.99) / Percentile(s.searchMs, 0.99),
                    (p.contributions / p.contributeSeconds) / (s.contributions / s.contributeSeconds));
    }
    // Averages the bytes over all attempts. std::max(1, ...) avoids a division by zero when
    // nothing was sent: 300 KB over 50 attempts prints 6.0 KB.
    for (const TResult& r : results)
        std::printf("%s: a contribution's body is %.1f KB on average\n", qPrintable(r.database),
                    r.contributeBytes / 1024.0 / std::max(1, r.contributions + r.contributeErrors));
    std::printf("(RSS0: after one search; RSS1: after the search load; RSS2: after the contributions)\n");
    return 0;
}

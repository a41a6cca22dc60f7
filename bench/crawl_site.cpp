// A gallery site for the crawl benchmarks: a catalogue page linking the galleries,
// each gallery page linking its pictures (or, with --slides, as gallery generators
// make them: a thumbnail per picture linking the picture's slide page, which links
// the picture, the previous and next slides, the gallery and the catalogue), served on 127.0.0.1 by the local HTTP test
// server with the latency and per-connection throttle asked for.
//
// Prints "port=N" once it listens, serves until its standard input closes or it gets
// SIGTERM or SIGINT, then prints one line of counters as key=value pairs: what was
// requested and how many body and wire bytes the sockets really took.
//
// Every picture is a real JPEG of one size in bytes: a drawn picture (640x480, or
// 200x150 for the narrow ones) padded with comment segments placed after its frame
// header, so that its dimensions stand in its first bytes as in a camera's file. The
// padding carries the picture's number, so no two pictures have the same bytes, and
// every address draws a photograph of its own, so that a crawl that keeps one copy
// of each photograph keeps them all.
//
// With --root it serves a folder's files instead (a site that bench/gallery_site.sh
// built with gallery generators), a folder's address answering with its index.html.
// With --tls every connection is https with the tests' certificate for 127.0.0.1
// (their CA is tests/support/tls/ca.pem). With --robots the catalogue also links a
// private gallery that robots.txt refuses to every robot.

#include "support/http_test_server.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>
#include <vector>

#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// A smooth picture with a few discs: small as a JPEG, so that padding sets its size.
QByteArray DrawJpeg(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    QImage image(width, height, QImage::Format_RGB32);
    const QColor from = QColor::fromHsv(static_cast<int>(random() % 360), 150, 230);
    const QColor to = QColor::fromHsv(static_cast<int>(random() % 360), 200, 80);
    {
        QLinearGradient diagonal(0, 0, width, height);
        diagonal.setColorAt(0, from);
        diagonal.setColorAt(1, to);
        QPainter(&image).fillRect(image.rect(), diagonal);
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        painter.setBrush(QColor::fromHsv(static_cast<int>(random() % 360), 180, 220, 160));
        const int r = 8 + static_cast<int>(random() % static_cast<unsigned>(std::max(9, std::min(width, height) / 4)));
        painter.drawEllipse(QPoint(static_cast<int>(random() % static_cast<unsigned>(width)),
                                   static_cast<int>(random() % static_cast<unsigned>(height))),
                            r, r);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(80);
    writer.write(image);
    return bytes;
}

// The offset just past the frame header (SOF0..SOF3) of a JPEG; -1 when there is none.
qsizetype EndOfFrameHeader(const QByteArray& jpeg)
{
    const auto at = [&](qsizetype i) { return static_cast<unsigned char>(jpeg.at(i)); };
    qsizetype q = 2;
    while (q + 4 <= jpeg.size()) {
        if (at(q) != 0xFF)
            return -1;
        const unsigned marker = at(q + 1);
        const qsizetype length = (at(q + 2) << 8) | at(q + 3);
        if (marker == 0xDA || marker == 0xD9)
            return -1;
        if (marker >= 0xC0 && marker <= 0xC3)
            return q + 2 + length;
        q += 2 + length;
    }
    return -1;
}

// The JPEG padded to exactly size bytes with comment segments after its frame header;
// empty when it is already too big for that.
QByteArray PadJpeg(const QByteArray& jpeg, qsizetype size, int number)
{
    const qsizetype insertAt = EndOfFrameHeader(jpeg);
    qsizetype left = size - jpeg.size();
    if (insertAt < 0 || left < 64)
        return {};
    const QByteArray stamp = "Fotoloom crawl bench picture " + QByteArray::number(number) + ' ';
    QByteArray comments;
    comments.reserve(left);
    while (left > 0) {
        qsizetype segment = std::min<qsizetype>(left, 2 + 65535);
        if (left - segment > 0 && left - segment < 4)
            segment -= 4;  // keep room for one more whole segment
        const qsizetype payload = segment - 4;
        comments += '\xFF';
        comments += '\xFE';
        comments += static_cast<char>(((payload + 2) >> 8) & 0xFF);
        comments += static_cast<char>((payload + 2) & 0xFF);
        QByteArray text;
        text.reserve(payload);
        while (text.size() < payload)
            text += stamp;
        comments += text.left(payload);
        left -= segment;
    }
    return jpeg.left(insertAt) + comments + jpeg.mid(insertAt);
}

QByteArray Page(const QByteArray& title, const QByteArray& body)
{
    return "<html><head><title>" + title + "</title></head>\n<body>\n<h1>" + title + "</h1>\n" + body
        + "</body></html>\n";
}

struct TOptions {
    int galleries = 10;
    int pictures = 20;
    int kb = 70;
    double narrow = 0;
    int latencyMs = 100;
    qint64 throttle = 0;
    int maxAge = 0;
    int port = 0;
    bool slides = false;
    bool tls = false;
    bool robots = false;
    QString root;
    QString manifest;
    QString log;
};

bool ReadOptions(const QStringList& arguments, TOptions& options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves a gallery site on 127.0.0.1 for the crawl benchmarks."));
    parser.addHelpOption();
    const QCommandLineOption galleries(QStringLiteral("galleries"), QStringLiteral("galleries on the catalogue (10)"),
                                       QStringLiteral("G"), QStringLiteral("10"));
    const QCommandLineOption pictures(QStringLiteral("pictures"), QStringLiteral("pictures per gallery (20)"),
                                      QStringLiteral("P"), QStringLiteral("20"));
    const QCommandLineOption kb(QStringLiteral("kb"), QStringLiteral("size of every picture in KB (70)"),
                                QStringLiteral("KB"), QStringLiteral("70"));
    const QCommandLineOption narrow(QStringLiteral("narrow"),
                                    QStringLiteral("fraction of pictures 200x150 pixels instead of 640x480 (0)"),
                                    QStringLiteral("F"), QStringLiteral("0"));
    const QCommandLineOption latency(QStringLiteral("latency"), QStringLiteral("delay before every answer, ms (100)"),
                                     QStringLiteral("MS"), QStringLiteral("100"));
    const QCommandLineOption throttle(QStringLiteral("throttle"),
                                      QStringLiteral("bytes per second per connection, 0 for none (0)"),
                                      QStringLiteral("BPS"), QStringLiteral("0"));
    const QCommandLineOption maxAge(QStringLiteral("max-age"),
                                    QStringLiteral("seconds a page or picture may be kept by a cache, 0 for no caching "
                                                   "headers (0)"),
                                    QStringLiteral("S"), QStringLiteral("0"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("the port to listen on, 0 for a free one (0); a site started again "
                                                 "on its old port keeps its addresses"),
                                  QStringLiteral("P"), QStringLiteral("0"));
    const QCommandLineOption manifest(QStringLiteral("manifest"),
                                      QStringLiteral("write one line per picture: md5, size, wide|narrow, path"),
                                      QStringLiteral("FILE"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("write one line per request at the end: arrival ms, connection, target"),
                                 QStringLiteral("FILE"));
    const QCommandLineOption slides(QStringLiteral("slides"),
                                    QStringLiteral("gallery pages show a thumbnail per picture linking its slide "
                                                   "page, which links the picture, its neighbours, the gallery and "
                                                   "the catalogue (thumbnails are listed in the manifest as thumb)"));
    const QCommandLineOption tls(QStringLiteral("tls"),
                                 QStringLiteral("serve https with the tests' certificate for 127.0.0.1"));
    const QCommandLineOption robots(QStringLiteral("robots"),
                                    QStringLiteral("serve a robots.txt that refuses /private/, and link a private "
                                                   "gallery there from the catalogue (its picture is listed in the "
                                                   "manifest as private)"));
    const QCommandLineOption root(QStringLiteral("root"),
                                  QStringLiteral("serve the files of the folder DIR instead of drawn galleries"),
                                  QStringLiteral("DIR"));
    parser.addOptions(
        {galleries, pictures, kb, narrow, latency, throttle, maxAge, port, slides, tls, robots, root, manifest, log});
    parser.process(arguments);
    bool ok[8] = {};
    options.galleries = parser.value(galleries).toInt(&ok[0]);
    options.pictures = parser.value(pictures).toInt(&ok[1]);
    options.kb = parser.value(kb).toInt(&ok[2]);
    options.narrow = parser.value(narrow).toDouble(&ok[3]);
    options.latencyMs = parser.value(latency).toInt(&ok[4]);
    options.throttle = parser.value(throttle).toLongLong(&ok[5]);
    options.maxAge = parser.value(maxAge).toInt(&ok[6]);
    options.port = parser.value(port).toInt(&ok[7]);
    options.manifest = parser.value(manifest);
    options.log = parser.value(log);
    options.slides = parser.isSet(slides);
    options.tls = parser.isSet(tls);
    options.robots = parser.isSet(robots);
    options.root = parser.value(root);
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) || options.galleries < 1
        || options.pictures < 1 || options.kb < 8 || options.kb > 4096 || options.narrow < 0 || options.narrow > 1
        || options.latencyMs < 0 || options.throttle < 0 || options.maxAge < 0 || options.port < 0 || options.port > 65535) {
        std::fprintf(stderr, "crawl_site: bad option value (see --help)\n");
        return false;
    }
    return true;
}

QByteArray ContentType(const QString& fileName)
{
    const QString suffix = fileName.section(QLatin1Char('.'), -1).toLower();
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        return "text/html";
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "image/jpeg";
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("gif"))
        return "image/gif";
    if (suffix == QLatin1String("css"))
        return "text/css";
    if (suffix == QLatin1String("js"))
        return "application/javascript";
    if (suffix == QLatin1String("xml"))
        return "application/xml";
    return "text/plain";
}

// Every file under root as a route of its own; a folder's address (with and without
// its final "/") answers with its index.html. The number of files, or -1.
int ServeFolder(THttpTestServer& server, const QString& root)
{
    // (relative paths of a relative folder come out whole: work from its absolute path)
    const QDir base(QDir(root).absolutePath());
    if (!base.exists())
        return -1;
    int files = 0;
    QDirIterator it(base.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray path = '/' + base.relativeFilePath(file).toUtf8();
        THttpTestResponse response = THttpTestResponse::Content(ContentType(file), in.readAll());
        if (path.endsWith("/index.html")) {
            const QByteArray folder = path.left(path.size() - static_cast<qsizetype>(sizeof "index.html" - 1));
            server.SetRoute(folder, response);
            if (folder.size() > 1)
                server.SetRoute(folder.left(folder.size() - 1), response);
        }
        server.SetRoute(path, std::move(response));
        ++files;
    }
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TOptions options;
    if (!ReadOptions(QCoreApplication::arguments(), options))
        return 2;

    // a picture drawn for each address, padded to the same byte size
    const qsizetype size = static_cast<qsizetype>(options.kb) * 1024;

    THttpTestServer server(false);
    server.SetLatency(options.latencyMs);
    server.SetThrottle(options.throttle);
    if (options.tls)
        server.UseTls(THttpTestServer::TlsFile("server.pem"));

    // a site that lets caches keep its answers for a while, as a static site does
    const auto cacheable = [&](THttpTestResponse response) {
        if (options.maxAge > 0)
            response.AddHeader("Cache-Control", "max-age=" + QByteArray::number(options.maxAge));
        return response;
    };

    QFile manifest(options.manifest);
    // (a folder's builder writes its manifest)
    if (!options.manifest.isEmpty() && options.root.isEmpty()
        && !manifest.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "crawl_site: cannot write %s\n", qPrintable(options.manifest));
        return 1;
    }
    QByteArray catalogue = "<ul>\n";
    int number = 0;
    if (!options.root.isEmpty()) {
        // the pictures are the folder's, and the builder of the folder lists them
        options.galleries = 0;
        number = ServeFolder(server, options.root);
        if (number < 0) {
            std::fprintf(stderr, "crawl_site: cannot read the folder %s\n", qPrintable(options.root));
            return 1;
        }
    }
    int narrowCount = 0;
    std::vector<QByteArray> picturePaths;
    for (int g = 1; g <= options.galleries; ++g) {
        const QByteArray gallery = "/gallery/" + QByteArray::number(g) + ".html";
        catalogue += "<li><a href=\"" + gallery + "\">Gallery " + QByteArray::number(g) + "</a></li>\n";
        QByteArray links = "<ul>\n";
        for (int p = 1; p <= options.pictures; ++p, ++number) {
            // narrow pictures spread evenly: picture i is narrow when floor((i+1)f) > floor(i f)
            const bool isNarrow = static_cast<long>((number + 1) * options.narrow) > static_cast<long>(number * options.narrow);
            const unsigned seed = static_cast<unsigned>(number) + 1;
            const QByteArray jpeg = PadJpeg(isNarrow ? DrawJpeg(200, 150, seed) : DrawJpeg(640, 480, seed), size, number + 1);
            if (jpeg.isEmpty()) {
                std::fprintf(stderr, "crawl_site: %d KB is too small for a %s picture\n", options.kb,
                             isNarrow ? "narrow" : "wide");
                return 1;
            }
            if (number < 8) {
                const QImage check = QImage::fromData(jpeg, "JPEG");
                if (check.width() != (isNarrow ? 200 : 640)) {
                    std::fprintf(stderr, "crawl_site: a padded picture does not decode\n");
                    return 1;
                }
            }
            narrowCount += isNarrow ? 1 : 0;
            const QByteArray path = "/photos/" + QByteArray::number(number + 1) + ".jpg";
            picturePaths.push_back(path);
            const QByteArray name = "Picture " + QByteArray::number(number + 1);
            if (options.slides) {
                const QByteArray slide = "/slides/" + QByteArray::number(number + 1) + ".html";
                const auto slideOf = [](int n) { return "/slides/" + QByteArray::number(n) + ".html"; };
                QByteArray body = "<p><a href=\"/\">Galleries</a> &gt; <a href=\"" + gallery + "\">Gallery "
                                  + QByteArray::number(g) + "</a></p>\n";
                if (p > 1)
                    body += "<a href=\"" + slideOf(number) + "\">Previous</a>\n";
                if (p < options.pictures)
                    body += "<a href=\"" + slideOf(number + 2) + "\">Next</a>\n";
                body += "<p><a href=\"" + path + "\">" + name + " (full size)</a></p>\n";
                server.SetRoute(slide, cacheable(THttpTestResponse::Html(Page(name, body))));
                // the gallery page shows a thumbnail per slide, too small to keep
                const QByteArray thumb = "/thumbs/" + QByteArray::number(number + 1) + ".jpg";
                const QByteArray thumbJpeg = DrawJpeg(160, 120, 1000 + static_cast<unsigned>(number));
                server.SetRoute(thumb, cacheable(THttpTestResponse::Content("image/jpeg", thumbJpeg)));
                if (manifest.isOpen())
                    manifest.write(QCryptographicHash::hash(thumbJpeg, QCryptographicHash::Md5).toHex() + ' '
                                   + QByteArray::number(thumbJpeg.size()) + " thumb " + thumb + '\n');
                links += "<li><a href=\"" + slide + "\"><img src=\"" + thumb + "\" alt=\"\">" + name + "</a></li>\n";
            } else {
                links += "<li><a href=\"" + path + "\">" + name + "</a></li>\n";
            }
            server.SetRoute(path, cacheable(THttpTestResponse::Content("image/jpeg", jpeg)));
            if (manifest.isOpen())
                manifest.write(QCryptographicHash::hash(jpeg, QCryptographicHash::Md5).toHex() + ' '
                               + QByteArray::number(jpeg.size()) + ' ' + (isNarrow ? "narrow " : "wide ") + path + '\n');
        }
        links += "</ul>\n";
        server.SetRoute(gallery, cacheable(THttpTestResponse::Html(Page("Gallery " + QByteArray::number(g), links))));
    }
    if (options.robots && options.root.isEmpty()) {
        // a gallery every robot is asked to leave alone: its page and its picture must not be fetched
        const QByteArray jpeg = PadJpeg(DrawJpeg(640, 480, 999999), size, 999999);
        server.SetRoute("/private/1.jpg", cacheable(THttpTestResponse::Content("image/jpeg", jpeg)));
        server.SetRoute("/private/index.html",
                        cacheable(THttpTestResponse::Html(
                            Page("Private", "<ul>\n<li><a href=\"/private/1.jpg\">Private picture</a></li>\n</ul>\n"))));
        catalogue += "<li><a href=\"/private/index.html\">Private</a></li>\n";
        if (manifest.isOpen())
            manifest.write(QCryptographicHash::hash(jpeg, QCryptographicHash::Md5).toHex() + ' '
                           + QByteArray::number(jpeg.size()) + " private /private/1.jpg\n");
    }
    if (options.robots)
        server.SetRoute("/robots.txt", THttpTestResponse::Content("text/plain", "User-agent: *\nDisallow: /private/\n"));
    catalogue += "</ul>\n";
    if (options.root.isEmpty()) {
        server.SetRoute("/", cacheable(THttpTestResponse::Html(Page("Galleries", catalogue))));
        server.SetRoute("/index.html", cacheable(THttpTestResponse::Html(Page("Galleries", catalogue))));
    }
    manifest.close();

    if (!server.Start(static_cast<quint16>(options.port))) {
        std::fprintf(stderr, "crawl_site: cannot listen on 127.0.0.1\n");
        return 1;
    }

    if (::pipe(g_signalPipe) != 0) {
        std::perror("crawl_site: pipe");
        return 1;
    }
    QSocketNotifier stopSignal(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopSignal, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });

    std::printf("port=%u pictures=%d narrow=%d picture_bytes=%lld\n", server.Port(), number, narrowCount,
                static_cast<long long>(size));
    std::fflush(stdout);
    app.exec();
    server.Stop();

    // pages and pictures apart; the repeat requests of a picture are those after its first
    // (a crawler that reads a link's headers before fetching it as a picture asks twice)
    const QList<THttpTestRequest> requests = server.Requests();
    long pageRequests = 0;
    long pictureRequests = 0;
    long repeats = 0;
    qint64 first = -1;
    qint64 last = -1;
    qint64 repeatFirst = -1;
    qint64 repeatLast = -1;
    QHash<QByteArray, int> seen;
    QFile log(options.log);
    if (!options.log.isEmpty() && log.open(QIODevice::WriteOnly | QIODevice::Truncate))
        for (const THttpTestRequest& r : requests)
            log.write(QByteArray::number(r.arrivedMs) + ' ' + QByteArray::number(r.connection) + ' ' + r.target + '\n');
    log.close();
    qint64 pictureBytes = 0;
    for (const QByteArray& path : picturePaths)
        pictureBytes += server.BodyBytesWritten(path);
    for (const THttpTestRequest& r : requests) {
        if (first < 0)
            first = r.arrivedMs;
        last = r.arrivedMs;
        if (!r.Path().startsWith("/photos/") && !(!options.root.isEmpty() && r.Path().endsWith(".jpg"))) {
            ++pageRequests;
            continue;
        }
        ++pictureRequests;
        if (seen[r.Path()]++ > 0) {
            ++repeats;
            if (repeatFirst < 0)
                repeatFirst = r.arrivedMs;
            repeatLast = r.arrivedMs;
        }
    }
    std::printf("requests=%lld page_requests=%ld picture_requests=%ld repeat_picture_requests=%ld "
                "body_bytes=%lld picture_body_bytes=%lld wire_bytes=%lld connections=%d "
                "first_request_ms=%lld last_request_ms=%lld repeat_first_ms=%lld repeat_last_ms=%lld\n",
                static_cast<long long>(requests.size()), pageRequests, pictureRequests, repeats,
                static_cast<long long>(server.BodyBytesWritten()), static_cast<long long>(pictureBytes),
                static_cast<long long>(server.WireBytesWritten()), server.ConnectionsAccepted(),
                static_cast<long long>(first), static_cast<long long>(last), static_cast<long long>(repeatFirst),
                static_cast<long long>(repeatLast));
    std::fflush(stdout);
    return 0;
}

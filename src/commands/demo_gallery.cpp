#include "commands/demo_gallery.h"

#include "commands/headless_crawl.h"
#include "commands/new_project.h"
#include "web/address.h"
#include "project/project.h"
#include "project/project_list.h"
#include "project/project_lock.h"
#include "settings/app_settings.h"
#include "base/text_convert.h"

#include <QBuffer>
#include <QColor>
#include <QHostAddress>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <random>

namespace {

// Besides naming the site, the title is how DemoProject recognises a demo project made before,
// together with a URL on host 127.0.0.1.
constexpr char kTitle[] = "Demo Gallery";

// A picture with some life in it: a gradient, discs and noise. More noise makes
// a bigger file at the same size in pixels.
QByteArray MakeJpeg(int width, int height, int quality, int noise, unsigned seed)
{
    // Every colour, radius and position comes from this generator, so one seed always gives the
    // same pixels; Build passes a new seed for each picture, so no two pictures are alike.
    std::mt19937 random(seed);
    QImage image(width, height, QImage::Format_RGB32);
    const QColor from = QColor::fromHsv(static_cast<int>(random() % 360), 160, 230);
    const QColor to = QColor::fromHsv(static_cast<int>(random() % 360), 200, 90);
    for (int y = 0; y < height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // t runs from 0 at the top left corner toward 1 at the bottom right, so the gradient
            // goes from `from` to `to` along the diagonal.
            const double t = (static_cast<double>(x) / width + static_cast<double>(y) / height) / 2;
            auto mix = [&](int a, int b) {
                // Each channel of each pixel draws its own offset in -noise..noise; with noise 24
                // that is one of 49 values, and the sum is clamped to 0..255.
                const int n = noise > 0 ? static_cast<int>(random() % (2 * noise + 1)) - noise : 0;
                return std::clamp(static_cast<int>(a + (b - a) * t) + n, 0, 255);
            };
            line[x] = qRgb(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        painter.setBrush(QColor::fromHsv(static_cast<int>(random() % 360), 180, 220, 150));
        // The modulus is at least 11, so it is never zero; for a 120 x 90 thumbnail, min/3 is 30
        // and the radius falls in 10..39.
        const int r = 10 + static_cast<int>(random() % static_cast<unsigned>(std::max(11, std::min(width, height) / 3)));
        painter.drawEllipse(QPoint(static_cast<int>(random() % static_cast<unsigned>(width)),
                                   static_cast<int>(random() % static_cast<unsigned>(height))),
                            r, r);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

QByteArray MakePng()
{
    QImage image(120, 80, QImage::Format_ARGB32);
    image.fill(QColor(30, 90, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The smallest GIF: one transparent pixel.
QByteArray MakeGif()
{
    static const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00,
                                         0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00,
                                         0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02,
                                         0x44, 0x01, 0x00, 0x3B};
    return QByteArray(reinterpret_cast<const char*>(kGif), sizeof kGif);
}

QByteArray Page(const QString& title, const QString& body)
{
    // The repeated %1 puts the title both in <title> and in the heading.
    return (QStringLiteral("<html><head><title>%1</title></head>\n<body>\n<h1>%1</h1>\n").arg(title) + body
            + QStringLiteral("\n</body></html>\n"))
        .toUtf8();
}

const QHash<int, QByteArray>& Reasons()
{
    // Serve sends any status not in this table with the reason "Status".
    static const QHash<int, QByteArray> reasons{{200, "OK"}, {302, "Found"}, {404, "Not Found"}};
    return reasons;
}

} // namespace

TDemoGallery::TDemoGallery() : m_server(new QTcpServer(this))
{
    // Build runs in the constructor, so the pages exist before Listen can accept a connection.
    connect(m_server, &QTcpServer::newConnection, this, &TDemoGallery::OnConnection);
    Build();
}

TDemoGallery::~TDemoGallery() = default;

bool TDemoGallery::Listen(quint16 preferredPort)
{
    // A preferred port of 0 skips the first try; a taken preferred port falls back to any free
    // port, so callers compare Port with the port they asked for.
    if (preferredPort != 0 && m_server->listen(QHostAddress::LocalHost, preferredPort))
        return true;
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 TDemoGallery::Port() const
{
    return m_server->serverPort();
}

QString TDemoGallery::Url(const QString& path) const
{
    // path is appended as it stands after the port, so it must bring its own leading slash.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(path);
}

void TDemoGallery::Build()
{
    auto html = [](const QByteArray& body) { return TPage{200, "text/html; charset=utf-8", body, {}}; };
    auto jpeg = [](const QByteArray& body) { return TPage{200, "image/jpeg", body, {}}; };

    struct TPicture {
        int width;
        int height;
        int quality;
        int noise;
        bool kept;
    };
    // most within the default bounds (320 x 200 pixels, 20 to 500 Kb)
    const TPicture good[] = {{800, 600, 85, 24, true}, {640, 480, 88, 30, true}, {1024, 768, 80, 16, true},
                             {720, 540, 90, 20, true}, {600, 400, 92, 28, true}};
    const TPicture tooFewPixels{240, 180, 97, 60, false};  // big enough in bytes, too small in pixels
    const TPicture tooFewBytes{400, 300, 35, 0, false};
    const TPicture tooManyBytes{1600, 1200, 97, 70, false};

    QString catalogue = QStringLiteral("<p>Pictures harvested by Fotoloom from a site of its own.</p>\n<ul>\n");
    unsigned seed = 1;
    // There are four galleries of five pictures. Gallery 2 swaps its fifth for tooFewPixels, and
    // gallery 3 swaps its fourth and fifth for tooFewBytes and tooManyBytes, so m_kept ends at 5 +
    // 4 + 3 + 5 = 17.
    for (int g = 1; g <= 4; ++g) {
        std::vector<TPicture> pictures(std::begin(good), std::end(good));
        if (g == 2)
            pictures.back() = tooFewPixels;
        if (g == 3) {
            pictures[3] = tooFewBytes;
            pictures[4] = tooManyBytes;
        }
        const QString folder = QStringLiteral("/gallery%1/").arg(g);
        QString body = QStringLiteral("<p><a href=\"../\">Back to the catalogue</a></p>\n<table>\n");
        for (std::size_t k = 0; k < pictures.size(); ++k) {
            const TPicture& p = pictures[k];
            const QString name = QStringLiteral("%1-%2.jpg").arg(g).arg(k + 1);
            // Keys are paths from the root, such as "/gallery2/photos/2-3.jpg". Each picture takes
            // two seeds, one for the photo and one for its thumbnail, and thumbnails are never
            // counted as kept.
            m_pages.insert(folder + QStringLiteral("photos/") + name, jpeg(MakeJpeg(p.width, p.height, p.quality, p.noise, seed++)));
            m_pages.insert(folder + QStringLiteral("thumbs/") + name, jpeg(MakeJpeg(120, 90, 60, 0, seed++)));
            m_kept += p.kept ? 1 : 0;
            body += QStringLiteral("<tr><td><a href=\"photos/%1\"><img src=\"thumbs/%1\" width=120 height=90></a></td>"
                                   "<td>Picture %2 (%3 x %4)</td></tr>\n")
                        .arg(name)
                        .arg(k + 1)
                        .arg(p.width)
                        .arg(p.height);
        }
        body += QStringLiteral("</table>\n");
        if (g == 4) {
            // a GIF and a PNG: refused by their extensions, or by their content type
            body += QStringLiteral("<p><img src=\"banner.gif\"> <img src=\"logo.png\">"
                                   " <a href=\"animation?id=7\">animation</a> <a href=\"diagram?id=8\">diagram</a></p>\n");
            m_pages.insert(folder + QStringLiteral("banner.gif"), TPage{200, "image/gif", MakeGif(), {}});
            m_pages.insert(folder + QStringLiteral("logo.png"), TPage{200, "image/png", MakePng(), {}});
            // Serve looks up the whole request target, query included, so only
            // "/gallery4/animation?id=7" finds this entry.
            m_pages.insert(folder + QStringLiteral("animation?id=7"), TPage{200, "image/gif", MakeGif(), {}});
            m_pages.insert(folder + QStringLiteral("diagram?id=8"), TPage{200, "image/png", MakePng(), {}});
        }
        m_pages.insert(folder, html(Page(QStringLiteral("Gallery %1").arg(g), body)));
        // Gallery 4 is left out of the list, so a crawler reaches it only through the redirect at
        // /latest/.
        if (g < 4)
            catalogue += QStringLiteral("<li><a href=\"gallery%1/\">Gallery %1</a></li>\n").arg(g);
    }
    // the newest gallery is reached through a redirect; one link is broken
    catalogue += QStringLiteral("<li><a href=\"latest/\">The latest gallery</a></li>\n"
                                "<li><a href=\"gallery5/\">A gallery that is gone</a></li>\n"
                                "<li><a href=\"about.html\">About this site</a></li>\n</ul>\n");
    // The table ends with 51 entries: eleven for each gallery, four more in gallery 4, and these
    // three.
    m_pages.insert(QStringLiteral("/"), html(Page(QString::fromLatin1(kTitle), catalogue)));
    // The target of the 302 is kept in the location field, which Serve sends as a Location header.
    m_pages.insert(QStringLiteral("/latest/"), TPage{302, "text/html", "<a href=\"/gallery4/\">moved</a>", "/gallery4/"});
    m_pages.insert(QStringLiteral("/about.html"),
                   html(Page(QStringLiteral("About"), QStringLiteral("<p>A demonstration site. <a href=\"/\">Home</a></p>"))));
}

void TDemoGallery::OnConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // The lambdas hold the raw socket pointer; the destroyed hook drops the socket's outbox,
        // so a later Drip finds nothing for a socket that is gone.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_outboxes.remove(socket); });
    }
}

void TDemoGallery::SetPace(int latencyMs, int bytesPerSecond)
{
    // Negative values count as zero, and zero for both makes Send write at once.
    m_latencyMs = std::max(latencyMs, 0);
    m_bytesPerSecond = std::max(bytesPerSecond, 0);
}

void TDemoGallery::Serve(QTcpSocket* socket)
{
    // Bytes of a request that is not yet complete are kept on the socket in the "buffer" property
    // and joined with what arrives next, so a head split across reads is still answered.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    while (true) {
        // Several heads that arrive in one read are answered in order, one for each blank line
        // that ends a head.
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        const QByteArray head = buffer.left(end);
        buffer.remove(0, end + 4);
        // The target is the second word of the request line, such as "/gallery1/" from "GET
        // /gallery1/ HTTP/1.1". A line with fewer words gives an empty path, which no page has, so
        // the answer is the 404 page.
        const QList<QByteArray> words = head.left(head.indexOf("\r\n") < 0 ? head.size() : head.indexOf("\r\n")).split(' ');
        const QString path = words.size() >= 2 ? QString::fromLatin1(words[1]) : QString();
        // The search starts at a line break, so it can match only a header line and never the
        // request line; lowering the head makes the header name match in any case.
        const bool close = head.toLower().contains("\r\nconnection: close");
        const auto found = m_pages.constFind(path);
        const TPage page = found != m_pages.constEnd()
            ? *found
            : TPage{404, "text/html", Page(QStringLiteral("Not Found"), QStringLiteral("<p>No such page.</p>")), {}};
        QByteArray response = "HTTP/1.1 " + QByteArray::number(page.status) + " " + Reasons().value(page.status, "Status")
            + "\r\nContent-Type: " + page.contentType + "\r\nContent-Length: " + QByteArray::number(page.body.size()) + "\r\n";
        if (!page.location.isEmpty())
            response += "Location: " + page.location + "\r\n";
        response += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        Send(socket, response + page.body, close);
        // After a request that asks to close, any requests left in the buffer are not answered,
        // but the buffer is still stored.
        if (close)
            break;
    }
    socket->setProperty("buffer", buffer);
}

void TDemoGallery::Send(QTcpSocket* socket, QByteArray response, bool close)
{
    if (m_latencyMs == 0 && m_bytesPerSecond == 0) {
        socket->write(response);
        if (close)
            socket->disconnectFromHost();
        return;
    }
    // the answers of a connection wait their turn, each after the latency
    TOutbox& outbox = m_outboxes[socket];
    outbox.answers.push_back(std::move(response));
    outbox.closeAfter = outbox.closeAfter || close;
    // A drip chain starts only when this answer is alone in the queue and no chain runs; otherwise
    // the running chain reaches it. The timer is bound to the socket, so it is dropped if the
    // socket is deleted first.
    if (outbox.answers.size() == 1 && !outbox.dripping) {
        outbox.dripping = true;
        QTimer::singleShot(m_latencyMs, socket, [this, socket] { Drip(socket); });
    }
}

void TDemoGallery::Drip(QTcpSocket* socket)
{
    constexpr int kStepMs = 50;
    auto found = m_outboxes.find(socket);
    if (found == m_outboxes.end())
        return;
    TOutbox& outbox = *found;
    if (outbox.answers.empty()) {
        outbox.dripping = false;
        return;
    }
    QByteArray& answer = outbox.answers.front();
    // At 20000 bytes a second, each 50 ms step writes 1000 bytes; a rate under 20 still writes one
    // byte a step; with no rate set, the whole answer goes in one step after the latency.
    const qsizetype step = m_bytesPerSecond > 0 ? std::max<qsizetype>(1, qsizetype(m_bytesPerSecond) * kStepMs / 1000)
                                                : answer.size();
    const qsizetype n = std::min(step, answer.size());
    socket->write(answer.left(n));
    answer.remove(0, n);
    int wait = kStepMs;
    if (answer.isEmpty()) {
        outbox.answers.pop_front();
        // Once an answer is finished, the next one waits the latency again, as the first did.
        wait = m_latencyMs;
        if (outbox.answers.empty()) {
            outbox.dripping = false;
            if (outbox.closeAfter)
                socket->disconnectFromHost();
            return;
        }
    }
    QTimer::singleShot(wait, socket, [this, socket] { Drip(socket); });
}

std::unique_ptr<TProject> DemoProject(TDemoGallery& site, int* status)
{
    *status = 0;
    // a demo project made before is crawled on where it stopped, on its own port
    TProjectList list;
    list.LoadProjects();
    std::string reuse;
    quint16 port = 0;
    for (int i = 0; i < list.Count(); ++i) {
        TProject* p = list.ProjectAt(i);
        TAddressParts parts;
        if (GetString(p->Options(), Option::Title) == kTitle && SplitAddress(GetString(p->Options(), Option::URL), parts)
            && parts.host == "127.0.0.1") {
            reuse = p->GetDiskName();
            port = parts.port;
            break;
        }
    }
    // With no earlier project, port stays 0 and any free port is taken.
    if (!site.Listen(port)) {
        std::fprintf(stderr, "fotoloom: cannot listen on 127.0.0.1 for the demo site\n");
        *status = 1;
        return nullptr;
    }
    auto loaded = std::make_unique<TProject>();
    std::unique_ptr<TProject> project;
    // The earlier project is loaded only when its own port was got.
    if (!reuse.empty() && site.Port() == port) {
        // a project that cannot be read is kept as it is, not replaced
        if (!loaded->Load(reuse)) {
            std::fprintf(stderr, "fotoloom: %s\n", CannotReadMessage(ToQString(reuse), loaded->LoadState(), loaded->LoadFailure())
                                                 .toLocal8Bit().constData());
            *status = 1;
            return nullptr;
        }
        project = std::move(loaded);
    } else {
        if (!reuse.empty()) {
            // its port is taken now: its addresses would lead nowhere; a demo that
            // another Fotoloom crawls on that port is left to it
            TProject old;
            TProjectLock lock;
            // Its files are deleted only when the lock is got and its info reads; otherwise it
            // stays on disk, and a new project is made in either case.
            if (lock.Acquire(reuse) && old.LoadInfo(reuse))
                old.DeleteFiles(lock);
        }
        TNewRequest request;
        // The new project's URL carries the port just opened.
        request.url = site.Url();
        request.title = QString::fromLatin1(kTitle);
        request.category = QStringLiteral("Photo Art");
        QString error;
        project = MakeNewProject(request, &error);
        if (!project) {
            std::fprintf(stderr, "fotoloom: %s\n", error.toLocal8Bit().constData());
            *status = 1;
            return nullptr;
        }
    }
    std::fprintf(stderr, "Demo site on %s: %d pictures to keep among %d addresses\n", site.Url().toLocal8Bit().constData(),
                 site.KeptPictures(), static_cast<int>(site.Pages().size()));
    return project;
}

int RunDemo(bool eager)
{
    // site lives until RunHeadlessCrawl returns, so its server stays open for the whole crawl.
    TDemoGallery site;
    int status = 0;
    std::unique_ptr<TProject> project = DemoProject(site, &status);
    // Every failure path in DemoProject sets status to 1, and status is returned only when no
    // project came back.
    if (!project)
        return status;
    return RunHeadlessCrawl(std::move(project), eager);
}

// Fills a repository with a dozen sample projects, each with a drawn thumbnail
// and a rating, the way the program would contribute them: for screenshots and
// for trying the search page by hand.
//
//   repository_samples http://127.0.0.1:8642/plm/catalog/

#include "description/description.h"
#include "description/project_options.h"
#include "base/options_list.h"

#include <httplib.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <cstdio>

namespace {

// One sample project. pictures becomes the project's finished-picture count, and sky and land
// colour its thumbnail. rating is the last rating sent: main sends 10, 20, … up to it, so 50 makes
// five rate calls and 0 makes none.
struct TSample {
    const char* uin;
    const char* title;
    const char* category;
    const char* comments;
    const char* url;
    int pictures;
    int rating;
    QColor sky;
    QColor land;
};

// Entries are stored in array order. Each entry's position becomes the index that Thumbnail uses
// to vary the sun and the hills.
const TSample kSamples[] = {
    {"PRJ-5A0001", "Alpine lakes at dawn", "Nature",
     "Clear water, granite and the first light over the high lakes of the Engadin.",
     "http://www.alpine-lakes.example/gallery/", 142, 50, QColor(250, 180, 120), QColor(40, 90, 110)},
    {"PRJ-5A0002", "Harbour lights", "Photo Art", "Long exposures of a fishing harbour after dark.",
     "http://harbour.example/night/", 64, 40, QColor(30, 40, 90), QColor(20, 25, 40)},
    {"PRJ-5A0003", "Vintage rally cars", "Motors", "Classic rally cars from the seventies, on gravel and in the pits.",
     "http://www.rallyarchive.example/classic/", 211, 40, QColor(150, 200, 240), QColor(150, 110, 70)},
    {"PRJ-5A0004", "Impressionist gardens", "Fine Arts", "Museum scans of garden paintings, 1870 to 1910.",
     "http://museum.example/collections/gardens/", 88, 30, QColor(200, 220, 250), QColor(90, 150, 80)},
    {"PRJ-5A0005", "Old Lisbon trams", "Travels", "Line 28 up and down the hills of Alfama.",
     "http://trams.example/lisbon/", 37, 30, QColor(120, 180, 250), QColor(230, 190, 60)},
    {"PRJ-5A0006", "Tin toy robots", "Memorabilia", "Wind-up robots and space toys from a private collection.",
     "http://tintoys.example/robots/", 51, 20, QColor(230, 230, 230), QColor(180, 60, 50)},
    {"PRJ-5A0007", "Desert wildflowers", "Nature", "A rare spring bloom in the desert after the winter rains.",
     "http://wildflowers.example/desert/", 29, 20, QColor(170, 210, 250), QColor(220, 170, 110)},
    {"PRJ-5A0008", "Cat cartoons", "Humor", "Single-panel cartoons about cats and their people.",
     "http://funnycats.example/cartoons/", 120, 10, QColor(250, 240, 200), QColor(240, 150, 60)},
    {"PRJ-5A0009", "Free sea icons", "Clipart", "Shells, boats and lighthouses, free for personal use.",
     "http://icons.example/sea/", 300, 10, QColor(180, 230, 250), QColor(40, 120, 180)},
    {"PRJ-5A000A", "Northern skylines", "Photo Art", "City skylines under the northern lights.",
     "http://skylines.example/north/", 18, 0, QColor(20, 60, 60), QColor(15, 20, 30)},
    {"PRJ-5A000B", "Castles of the Loire", "Travels", "Every castle along the river, from the air and from the gardens.",
     "http://www.loire-castles.example/photos/", 95, 0, QColor(160, 200, 240), QColor(70, 120, 60)},
};

// A small landscape: a sky, a sun, two rows of hills.
QByteArray Thumbnail(const TSample& sample, int index)
{
    // 160 by 120 pixels. The sky runs from a lighter shade of the sample's sky colour at the top
    // to the plain colour at the bottom.
    QImage image(160, 120, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 120);
    sky.setColorAt(0, sample.sky.lighter(130));
    sky.setColorAt(1, sample.sky);
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 240, 200, 220));
    // The sun's centre moves with the index: x = 30 + (index * 9) % 100. Index 3 gives 30 + 27 =
    // 57. Index 12 gives 30 + 8 = 38.
    painter.drawEllipse(QPointF(30 + index * 9 % 100, 32), 13, 13);
    // Row 0 is the farther ridge, lighter and higher, and is drawn first. Row 1 sits 18 pixels
    // lower, in the plain land colour, and is painted over it.
    for (int row = 0; row < 2; ++row) {
        QPainterPath hills;
        hills.moveTo(0, 120);
        // Nine points, at x = 0, 20, …, 160. Each height is 70 + row * 18 plus an offset from -11
        // to +11. For index 0, row 0 and x 20, the offset is (20 * 3) % 23 - 11 = 3, so the point
        // is at y 73.
        for (int x = 0; x <= 160; x += 20)
            hills.lineTo(x, 70 + row * 18 + ((x * (index + 3) + row * 37) % 23) - 11);
        // Dropping to the bottom right corner and closing the path makes the fill cover everything
        // below the ridge line.
        hills.lineTo(160, 120);
        hills.closeSubpath();
        painter.setBrush(row == 0 ? sample.land.lighter(125) : sample.land);
        painter.drawPath(hills);
    }
    // Painting ends here, so the image is complete before the writer encodes it.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The JPEG is encoded at quality 85 straight into the byte array through the buffer. No file
    // is written.
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    writer.write(image);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    // This must be set before QGuiApplication is constructed. The tool then draws its thumbnails
    // without any display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Exit code 2 means a bad command line. Exit code 1 means the server refused or did not
    // answer.
    if (argc != 2) {
        std::fprintf(stderr, "usage: repository_samples BASE-ADDRESS (for example http://127.0.0.1:8642/plm/catalog/)\n");
        return 2;
    }
    const QUrl base(QString::fromLocal8Bit(argv[1]));
    // Only a plain http address with a host is accepted, because the client below is built from
    // host and port alone.
    if (!base.isValid() || base.scheme() != QLatin1String("http") || base.host().isEmpty()) {
        std::fprintf(stderr, "repository_samples: not an http address: %s\n", argv[1]);
        return 2;
    }
    // Port 80 is used when the address names none.
    httplib::Client client(base.host().toStdString(), base.port(80));
    // "index.php" and "rate.php" are appended straight to this path, so the base address has to
    // end in "/".
    const std::string path = base.path().toStdString();
    int index = 0;
    for (const TSample& sample : kSamples) {
        TOptionsList options;
        SetString(options, Option::UIN, sample.uin);
        SetString(options, Option::Title, sample.title);
        SetString(options, Option::URL, sample.url);
        SetString(options, Option::Category, sample.category);
        SetString(options, Option::Comments, sample.comments);
        // The domain is the host part of the project's own URL.
        SetString(options, Option::Domain, QUrl(QString::fromLatin1(sample.url)).host().toStdString());
        SetInteger(options, Option::PicsFinished, sample.pictures);
        SetBoolean(options, Option::Contributed, true);
        // index++ gives every sample a different thumbnail.
        const std::string body = ContributionBody(options, sample.uin, Thumbnail(sample, index++));
        // The contribution is sent as a form-encoded POST. Any status other than 200 stops the
        // run, and the server's answer text goes to stderr.
        const httplib::Result stored = client.Post((path + "index.php").c_str(), body, "application/x-www-form-urlencoded");
        if (!stored || stored->status != 200) {
            std::fprintf(stderr, "repository_samples: %s was not stored: %s\n", sample.uin,
                         stored ? stored->body.c_str() : "no answer");
            return 1;
        }
        // Each pass is one GET to rate.php. A rating of 30 sends Rate=10, Rate=20 and Rate=30.
        for (int rating = 10; rating <= sample.rating; rating += 10) {
            const httplib::Result rated =
                client.Get((path + "rate.php?UIN=" + sample.uin + "&Rate=" + std::to_string(rating)).c_str());
            // The server's per-minute limiter counts these calls per address and answers 429 once
            // it is exceeded. The hint in the message refers to that limit.
            if (!rated || rated->status != 200) {
                std::fprintf(stderr, "repository_samples: %s was not rated: %s (start the server with --max-per-minute 0)\n",
                             sample.uin, rated ? rated->body.c_str() : "no answer");
                return 1;
            }
        }
    }
    std::printf("%zu sample projects stored\n", std::size(kSamples));
    return 0;
}

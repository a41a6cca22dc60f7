#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>

class QTcpServer;
class QTcpSocket;
class TProject;

// A small gallery site served by the program itself on 127.0.0.1: a catalogue
// page and galleries whose pictures are JPEGs drawn at start, most within the
// default bounds and some too small in pixels, too small or too big in bytes,
// plus a GIF, a PNG, a broken link and a redirect.
class TDemoGallery final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDemoGallery)

public:
    TDemoGallery();
    ~TDemoGallery() override;

    // Listens on the preferred port when it is free, else on any free port.
    bool Listen(quint16 preferredPort = 0);
    quint16 Port() const;
    QString Url(const QString& path = QStringLiteral("/")) const;

    struct TPage {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
        QByteArray location;
    };
    const QHash<QString, TPage>& Pages() const { return m_pages; }
    // Pictures of the site that a crawl with the default bounds keeps.
    int KeptPictures() const { return m_kept; }
    // Serves at the pace of a site far away, so that a crawl can be watched: every
    // answer after latencyMs, its bytes at bytesPerSecond. 0, 0: at once (the default).
    void SetPace(int latencyMs, int bytesPerSecond);

private:
    void Build();
    void OnConnection();
    void Serve(QTcpSocket* socket);
    void Send(QTcpSocket* socket, QByteArray response, bool close);
    void Drip(QTcpSocket* socket);

    QTcpServer* m_server = nullptr;
    QHash<QString, TPage> m_pages;
    int m_kept = 0;
    // answers waiting on a paced connection
    struct TOutbox {
        std::deque<QByteArray> answers;
        bool closeAfter = false;
        bool dripping = false;
    };
    QHash<QTcpSocket*, TOutbox> m_outboxes;
    int m_latencyMs = 0;
    int m_bytesPerSecond = 0;
};

// The project "Demo Gallery" on the site, which listens when this returns: the
// one made before, crawled on where it stopped on its own port when that port is
// free; otherwise a new one (the old one, whose addresses lead nowhere now, is
// deleted). Null, with a line on stderr and the exit status, when there is none.
std::unique_ptr<TProject> DemoProject(TDemoGallery& site, int* status);

// Serves the demo site and crawls it into the project "Demo Gallery" (made, or
// reused when it was made before); returns the exit status.
int RunDemo(bool eager);

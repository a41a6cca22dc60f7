#pragma once

#include "pictures/bitmap32.h"
#include "base/background.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

// The most one decode may allocate: a picture whose decode would take more is
// one that cannot be decoded.
inline constexpr qint64 kMaxDecodeBytes = 256LL * 1024 * 1024;

// Lets Qt's image readers allocate up to kMaxDecodeBytes (their own limit is
// lower); done once for the process.
void AllowDecodeAllocations();

// What the frame header of a JPEG says, and whether the decoder must hold the
// coefficients of the whole picture (progressive or multi-scan pictures).
struct TJpegFrame {
    int width = 0;
    int height = 0;
    int components = 0;
    bool buffered = false;
};
// Reads the frame header; false when the bytes are no JPEG or it cannot be found.
bool ReadJpegFrame(const QByteArray& bytes, TJpegFrame* frame);

// 1, 2, 4 or 8: the largest reduction of the decoder that still covers the fitted
// size, so a picture bigger than its place is decoded smaller and looks the same.
int DecodeReduction(QSize picture, QSize fitted);
// The bytes a decode of the frame at that reduction allocates, estimated from above.
qint64 DecodeBytes(const TJpegFrame& frame, int reduction);

// A downloaded picture decoded for a view of size box.
struct TDecodedPicture {
    QString path;
    QSize box;
    QSize fullSize;      // the picture's own size
    QImage image;        // Format_RGB32, decoded smaller when it is bigger than its place
    TPictureLayout layout;  // its place in the box
    QImage stretched;    // image resampled (linear) to the pixels of layout.rect, when asked for
    QString error;       // why it cannot be shown; empty when it can
    bool missing = false;  // there is no such file (error says so too)
    // what the owner's finishing step made of it on the worker (the frame around it)
    QImage frame;
    QImage frameDrawn;

    bool Ok() const { return error.isEmpty() && !image.isNull(); }
};

// Decodes a JPEG picture. With a valid box the picture is laid out in it and may
// be decoded smaller; with stretch it is also resampled to its place. Pictures
// that are no JPEG, damaged beyond decoding, or too big give an error text.
TDecodedPicture DecodePicture(const QString& path, QSize box = QSize(), bool stretch = false);
TDecodedPicture DecodePictureBytes(const QByteArray& bytes, QSize box = QSize(), bool stretch = false);

// Decodes pictures ahead of their showing as jobs of the background pool, one at
// a time, and hands them back on the thread that owns it. It holds at most two decoded
// pictures: one decoded ahead and one under way.
class TPictureLoader final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPictureLoader)

public:
    explicit TPictureLoader(QObject* parent = nullptr);
    ~TPictureLoader() override;

    // Starts decoding path for box unless it is decoded or under way; when another
    // decode is under way it waits for that one. Drops a picture decoded ahead for
    // anything else.
    void Prefetch(const QString& path, QSize box);
    // The picture for path and box: the one decoded ahead, the one under way
    // (waited for), or one decoded now on the calling thread.
    TDecodedPicture Take(const QString& path, QSize box);
    // Starts decoding path on the worker when it is idle, so that the caller can
    // do other work before Take; otherwise Take decodes it.
    void Begin(const QString& path, QSize box);
    // A step run on the worker after each decode, so that what the owner builds from
    // the picture (its frame) costs the GUI thread nothing; it must touch only what
    // it holds by value.
    using TFinish = std::function<void(TDecodedPicture&)>;
    void SetFinish(TFinish finish) { m_finish = std::move(finish); }
    // Decoded pictures held: ahead, under way, and one being decoded by Take.
    int HeldPictures() const;
    bool Ahead(const QString& path, QSize box) const;
    bool Busy() const { return m_running != nullptr; }

    // How the pictures Take gave were come by.
    struct TStats {
        int ahead = 0;     // decoded ahead and ready
        int underWay = 0;  // waited for on the worker
        int here = 0;      // decoded by Take itself
    };
    const TStats& Stats() const { return m_stats; }

signals:
    // A picture decoded ahead is ready.
    void Prefetched(const QString& path);

private:
    struct TJob {
        QString path;
        QSize box;
        quint64 serial = 0;
        // written by the job, read here once it has told its end or been waited for
        std::shared_ptr<TDecodedPicture> result;
        TBackgroundTask task;
    };
    void Start(const QString& path, QSize box);
    void StartPending();
    void OnFinished(quint64 serial);
    TDecodedPicture TakeRunning();

    std::unique_ptr<TJob> m_running;
    quint64 m_serial = 0;
    std::unique_ptr<TDecodedPicture> m_ahead;
    QString m_pendingPath;
    QSize m_pendingBox;
    int m_decodingHere = 0;
    TStats m_stats;
    TFinish m_finish;
};

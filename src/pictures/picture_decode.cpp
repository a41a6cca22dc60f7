/*
 * Decodes JPEG pictures within a memory bound and decodes them ahead of use on a background
 * worker. ReadJpegFrame reads the frame header, DecodeReduction picks a decode scale from the
 * fitted size, and DecodeBytes estimates the cost, so an oversized picture is refused before
 * QImageReader allocates anything. TPictureLoader keeps at most one job running, one pending
 * request and one finished picture. A job hands its result over through a queued OnFinished
 * matched by serial. Take serves the picture ahead, waits for the running job, or decodes on the
 * calling thread.
 */
#include "pictures/picture_decode.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <mutex>

void AllowDecodeAllocations()
{
    // call_once sets the process-wide reader limit only once; it is given in megabytes, so 256 MB
    // becomes 256.
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(static_cast<int>(kMaxDecodeBytes / (1024 * 1024))); });
}

bool ReadJpegFrame(const QByteArray& bytes, TJpegFrame* frame)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    // A JPEG must begin with the start-of-image marker FF D8.
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    auto word = [&](qsizetype at) { return (data[at] << 8) | data[at + 1]; };
    bool haveFrame = false;
    qsizetype at = 2;
    while (at + 1 < size) {
        if (data[at] != 0xFF) {
            ++at;  // stray bytes between segments, which decoders step over
            continue;
        }
        // fill bytes before a marker
        while (at + 1 < size && data[at + 1] == 0xFF)
            ++at;
        if (at + 1 >= size)
            break;
        const int marker = data[at + 1];
        at += 2;
        // TEM and RST0 to RST7 are lone markers, so only the two marker bytes are stepped over.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // markers without a length
        // End of image stops the search, as does a segment too short to hold its two length bytes.
        if (marker == 0xD9 || at + 2 > size)
            break;
        const int length = word(at);
        // The length counts its own two bytes. A truncated segment still succeeds if a frame
        // header was already read.
        if (length < 2 || at + length > size)
            return haveFrame;
        // SOF0 to SOF15, except C4, C8 and CC, which share that range but are not frame headers.
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame && !haveFrame) {
            // Height, width and component count sit at offsets 3, 5 and 7, so a segment shorter
            // than 8 cannot hold them.
            if (length < 8)
                return false;
            frame->height = word(at + 3);
            frame->width = word(at + 5);
            frame->components = data[at + 7];
            // progressive frames keep every coefficient until the last scan
            frame->buffered = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            haveFrame = true;
        } else if (marker == 0xDA) {
            // a first scan that holds only some components means several scans
            if (haveFrame && length >= 3 && data[at + 2] < frame->components)
                frame->buffered = true;
            // A scan always follows the frame header, so reading stops at the first scan.
            return haveFrame;
        }
        // The marker is already consumed, so this skips the length word and the payload together.
        at += length;
    }
    return haveFrame;
}

// A 4000 x 3000 picture fitted to 800 x 600 gets 4: dividing by 8 gives 500 < 800, while dividing
// by 4 gives 1000 x 750, which covers the fitted size.
int DecodeReduction(QSize picture, QSize fitted)
{
    for (int reduction : {8, 4, 2})
        if (picture.width() / reduction >= fitted.width() && picture.height() / reduction >= fitted.height())
            return reduction;
    return 1;
}

qint64 DecodeBytes(const TJpegFrame& frame, int reduction)
{
    const qint64 w = std::max<qint64>(1, frame.width / reduction);
    const qint64 h = std::max<qint64>(1, frame.height / reduction);
    qint64 bytes = w * h * 4;
    if (frame.buffered)  // 16-bit coefficients of every component at full size, blocks padded
        bytes += 2LL * std::max(frame.components, 1) * (frame.width + 15LL) * (frame.height + 15LL);
    return bytes;
}

TDecodedPicture DecodePictureBytes(const QByteArray& bytes, QSize box, bool stretch)
{
    AllowDecodeAllocations();
    TDecodedPicture result;
    result.box = box;
    TJpegFrame frame;
    if (!ReadJpegFrame(bytes, &frame) || frame.width <= 0 || frame.height <= 0) {
        result.error = QStringLiteral("it is no JPEG picture");
        return result;
    }
    result.fullSize = QSize(frame.width, frame.height);
    int reduction = 1;
    // Without a usable box, the layout stays default and the picture decodes at full size.
    if (box.isValid() && !box.isEmpty()) {
        result.layout = LayoutPicture(result.fullSize, box);
        reduction = DecodeReduction(result.fullSize, result.layout.fitted);
    }
    if (DecodeBytes(frame, reduction) > kMaxDecodeBytes) {
        result.error = QStringLiteral("at %1 x %2 pixels it is too big to decode").arg(frame.width).arg(frame.height);
        return result;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setDecideFormatFromContent(false);
    // Orientation is left unapplied, so the decoded size stays the frame's size divided by the
    // reduction.
    reader.setAutoTransform(false);
    if (reduction > 1)
        reader.setScaledSize(QSize(std::max(1, frame.width / reduction), std::max(1, frame.height / reduction)));
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        result.error = reader.errorString();
        if (result.error.isEmpty())
            result.error = QStringLiteral("it cannot be decoded");
        return result;
    }
    result.image = image.format() == QImage::Format_RGB32 ? std::move(image) : image.convertToFormat(QImage::Format_RGB32);
    // The stretch target is the layout rectangle rounded to whole view pixels, not the fitted
    // size.
    if (stretch && box.isValid() && !box.isEmpty())
        result.stretched =
            StretchBitmap(result.image, result.layout.rect.PixelRect().size(), TStretchFilter::sfLinear2, TDrawMode::dmOpaque);
    return result;
}

TDecodedPicture DecodePicture(const QString& path, QSize box, bool stretch)
{
    QFile file(path);
    TDecodedPicture result;
    if (!QFileInfo(path).isFile()) {
        result.path = path;
        result.box = box;
        result.missing = true;
        result.error = QStringLiteral("there is no such file");
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.path = path;
        result.box = box;
        result.error = file.errorString();
        return result;
    }
    // no JPEG this size decodes within the bound
    if (file.size() > kMaxDecodeBytes) {
        result.path = path;
        result.box = box;
        result.error = QStringLiteral("the file is too big to decode");
        return result;
    }
    // DecodePictureBytes leaves path empty, so it is set afterwards.
    result = DecodePictureBytes(file.readAll(), box, stretch);
    result.path = path;
    return result;
}

TPictureLoader::TPictureLoader(QObject* parent) : QObject(parent) {}

TPictureLoader::~TPictureLoader()
{
    // a decode under way reports to this object: it ends first
    if (m_running)
        m_running->task.Wait();
}

void TPictureLoader::Start(const QString& path, QSize box)
{
    // Each job gets a fresh serial, so a queued OnFinished from a job already taken by TakeRunning
    // finds a different serial, or none, and does nothing.
    auto job = std::make_unique<TJob>();
    job->path = path;
    job->box = box;
    job->serial = ++m_serial;
    job->result = std::make_shared<TDecodedPicture>();
    // The worker captures the result pointer and the finishing step by value. It reaches this
    // object only through the queued call, which runs on this object's thread.
    job->task = RunInBackground("decode picture", [this, path, box, serial = job->serial, result = job->result,
                                                   finish = m_finish] {
        *result = DecodePicture(path, box, true);
        if (finish)
            finish(*result);
        QMetaObject::invokeMethod(this, [this, serial] { OnFinished(serial); }, Qt::QueuedConnection);
    });
    // Every caller starts a job only when none is running.
    m_running = std::move(job);
}

void TPictureLoader::StartPending()
{
    // Only one request waits; a later Prefetch replaces an earlier one.
    if (m_running || m_pendingPath.isEmpty())
        return;
    const QString path = std::exchange(m_pendingPath, QString());
    Start(path, m_pendingBox);
}

// Requires a running job.
TDecodedPicture TPictureLoader::TakeRunning()
{
    // a decode no worker has begun is done here; one under way is waited for
    m_running->task.Wait();
    TDecodedPicture result = std::move(*m_running->result);
    m_running.reset();
    return result;
}

void TPictureLoader::OnFinished(quint64 serial)
{
    if (!m_running || m_running->serial != serial)
        return;
    // the job queued this call just before its end; its end is what hands over the
    // result (a moment at most: what is left of it lets go of its own copies)
    m_running->task.Wait();
    // The finished job becomes the one picture ahead, replacing any earlier one, and the pending
    // request may then start.
    m_ahead = std::make_unique<TDecodedPicture>(std::move(*m_running->result));
    m_running.reset();
    const QString path = m_ahead->path;
    StartPending();
    emit Prefetched(path);
}

bool TPictureLoader::Ahead(const QString& path, QSize box) const
{
    // Path and box must both match, since the same file laid out for another box decodes
    // differently.
    return m_ahead && m_ahead->path == path && m_ahead->box == box;
}

void TPictureLoader::Prefetch(const QString& path, QSize box)
{
    if (Ahead(path, box) || (m_running && m_running->path == path && m_running->box == box))
        return;
    // A picture ahead for anything else is dropped even when the new request only waits.
    m_ahead.reset();
    if (m_running) {
        m_pendingPath = path;
        m_pendingBox = box;
        return;
    }
    Start(path, box);
}

void TPictureLoader::Begin(const QString& path, QSize box)
{
    if (Ahead(path, box) || (m_running && m_running->path == path && m_running->box == box))
        return;
    m_ahead.reset();
    // Any pending request is dropped; if another job is running, nothing starts and Take will
    // decode this path itself.
    m_pendingPath.clear();
    if (!m_running)
        Start(path, box);
}

TDecodedPicture TPictureLoader::Take(const QString& path, QSize box)
{
    if (Ahead(path, box)) {
        ++m_stats.ahead;
        TDecodedPicture result = std::move(*m_ahead);
        m_ahead.reset();
        return result;
    }
    // A picture ahead for something else is discarded either way.
    m_ahead.reset();
    if (m_running && m_running->path == path && m_running->box == box) {
        ++m_stats.underWay;
        TDecodedPicture result = TakeRunning();
        StartPending();
        return result;
    }
    ++m_stats.here;
    // Counted while decoding so that HeldPictures includes this decode.
    ++m_decodingHere;
    TDecodedPicture result = DecodePicture(path, box, true);
    if (m_finish)
        m_finish(result);
    --m_decodingHere;
    return result;
}

int TPictureLoader::HeldPictures() const
{
    return (m_ahead ? 1 : 0) + (m_running ? 1 : 0) + m_decodingHere;
}

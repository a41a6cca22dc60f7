#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// What tells one saved picture from another without decoding it whole: a digest
// of its coded data (or of its bytes), its size, how it is coded, and a 16 x 16
// grey signature of the picture made from a decode at an eighth of its size. The
// file's size and time of change tell whether the fingerprint still stands for
// the file.
//
// A JPEG's coded data has to be read in order, so even the smallest decode costs
// about as much as reading the whole file; taken for every picture a crawl saves,
// it would cost a good share of the crawl. So a saved picture's signature first
// has only its top rows (a quarter of the picture, decoded alone); the rest is
// decoded when another picture's top comes close (CompleteSignature).
//
// Nor is every picture decoded at all. A copy is another size, another quality or
// another way of coding the same photograph; two pictures coded alike (the same
// size, sampling, tables and kind of frame: `encoding`) are copies only when their
// coded data are the same, which their bytes tell without a decode. So a crawl
// saves a picture with no signature rows (FingerprintCoding), and its top is
// decoded (SignTop) only once a picture of its shape coded otherwise comes.
struct TPictureFingerprint {
    static constexpr int kSide = 16;
    // the rows of the signature a picture gets when it is saved
    static constexpr int kStripRows = 4;
    static_assert(kSide % kStripRows == 0, "the top splits into square blocks");

    std::string fileName;    // the record's FileName, in the project's folder
    qint64 fileSize = -1;    // bytes
    qint64 modified = 0;     // the file's last change, ms since the epoch
    // ContentDigest of the coded data when the coding was read (encoding), else of
    // all the bytes
    QByteArray digest;
    int width = 0;           // the picture's size; 0 x 0 when it does not decode
    int height = 0;
    // how the picture is coded: a digest of its frame header, tables and restart
    // interval, never 0 when they were read (0: unknown, alike to no other)
    std::uint64_t encoding = 0;
    // the bytes from its first scan to the end: the coded data
    qint64 codedSize = 0;
    // rows of the signature known, from the top: none before the top is decoded,
    // kStripRows, or kSide once the whole picture was decoded
    int signatureRows = 0;
    std::array<std::uint8_t, kSide * kSide> signature{};
    // the colour of the top rows: red, green and blue of each of kTopBlocks blocks
    // of kStripRows x kStripRows cells, left to right; grey alone takes a blue sky
    // for a red one of the same brightness
    static constexpr int kTopBlocks = kSide / kStripRows;
    std::array<std::uint8_t, kTopBlocks * 3> topColour{};

    // Only a picture whose header reads and that ends as a JPEG takes part in
    // finding copies, and only until a decode of it fails: its top rows and, once
    // completed, all of it; a file cut short never does.
    bool Decoded() const { return width > 0 && height > 0; }
    bool Complete() const { return signatureRows == kSide; }
    qint64 Pixels() const { return qint64(width) * height; }
};

// 8 bytes that tell two files' contents apart, a few times faster than a
// cryptographic digest: equal bytes always give equal digests, and two files
// whose digests and sizes are equal are compared byte by byte before they count
// as one.
QByteArray ContentDigest(const QByteArray& bytes);

// Fingerprints the file at path (a picture saved as fileName); none when the file
// cannot be read. A file that is no clean JPEG gets a fingerprint that is not
// Decoded.
std::optional<TPictureFingerprint> FingerprintFile(const QString& path, const std::string& fileName);
// The same for bytes in memory; the file's size and time are left to the caller.
// The signature has its top kStripRows rows.
TPictureFingerprint FingerprintBytes(const QByteArray& bytes);
// The same without a decode where the header reads: the digest, the size and how
// the picture is coded; no signature rows yet.
TPictureFingerprint FingerprintCoding(const QByteArray& bytes);
// Decodes the top of a picture fingerprinted without it. False when it does not
// decode: print is then no longer Decoded.
bool SignTop(TPictureFingerprint& print, const QByteArray& bytes);
// Whether two pictures coded alike have the same coded data (their bytes, which
// the prints stand for), and so the same pixels whatever their other segments.
bool SameCodedData(const TPictureFingerprint& a, const QByteArray& aBytes, const TPictureFingerprint& b,
                   const QByteArray& bBytes);
// Decodes the rest of the picture (bytes, the file print stands for) into the
// signature. False when it does not decode: print is then no longer Decoded.
bool CompleteSignature(TPictureFingerprint& print, const QByteArray& bytes);

// A regular file's size and time of last change (milliseconds since the epoch, as
// stored with a fingerprint), read without a conversion to local time; none when
// path is no regular file.
struct TFileStamp {
    qint64 size = 0;
    qint64 modified = 0;
};
std::optional<TFileStamp> ReadFileStamp(const QString& path);

// Decodes a JPEG with libjpeg's DCT scaling to at least minLongSide pixels on its
// long side where the picture has them (1/8, 1/4, 1/2 or whole), in RGB. A null
// image when the bytes are no JPEG or libjpeg had to mend them (corrupt data).
QImage DecodeJpegScaled(const QByteArray& bytes, int minLongSide);

// How two pictures compare, for the tests that choose the thresholds.
struct TPictureDifference {
    double mean = 0;     // mean absolute difference of all channels, 0..255
    double worstCell = 0;  // the same in the worst cell of a 16 x 16 grid
};

// The sum of the absolute differences of two signatures over their top rows.
int SignatureDistance(const TPictureFingerprint& a, const TPictureFingerprint& b, int rows);

// Whether two fingerprints may be the same photograph: both decoded, coded
// otherwise (pictures coded alike are copies only with the same coded data),
// their aspect ratios within the tolerance, the colours of their tops and their
// signatures over the rows both have close.
// Cheap; it only narrows.
bool MayBeCopies(const TPictureFingerprint& a, const TPictureFingerprint& b);
// Whether two pictures' aspect ratios are within the tolerance of copies.
bool AspectsAlike(int widthA, int heightA, int widthB, int heightB);
// Both pictures brought to the same scale and compared pixel by pixel.
TPictureDifference ComparePictures(const QByteArray& a, const QByteArray& b);
// The verdict on two pictures: the same coded data, or the same photograph resized
// or recompressed (their whole signatures close, then their pixels). When unsure:
// false, both are kept.
bool AreCopies(const TPictureFingerprint& a, const QByteArray& aBytes, const TPictureFingerprint& b,
               const QByteArray& bBytes);
bool SamePhotograph(const TPictureDifference& difference);

// The thresholds, chosen from the test set of tests/project/copy_finder_test.cpp.
namespace CopyThreshold {
// Largest relative difference of the aspect ratios (w/h) of two copies.
inline constexpr double kAspect = 0.03;
// Largest mean absolute difference of two signatures (0..255) worth a closer look.
inline constexpr double kSignature = 2.5;
// The same for the colours of two tops.
inline constexpr double kTopColour = 4.0;
// Largest mean and worst-cell differences of two copies at the same scale.
inline constexpr double kMean = 4.0;
inline constexpr double kWorstCell = 14.0;
// The long side both pictures are compared at (or the smaller one's, when less).
inline constexpr int kCompareSide = 128;
} // namespace CopyThreshold

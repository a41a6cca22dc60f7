// A saved picture's fingerprint takes any bytes a site served: how it is coded is
// read from its header alone, its top is decoded only when asked, and two prints
// of the same bytes always agree.
#include "project/picture_fingerprint.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TPictureFingerprint coded = FingerprintCoding(bytes);
    if (coded.fileSize != bytes.size() || coded.codedSize < 0 || coded.codedSize > coded.fileSize)
        std::abort();
    // a print without its top is always known by how it is coded
    if (coded.Decoded() && coded.signatureRows == 0 && coded.encoding == 0)
        std::abort();
    const TPictureFingerprint whole = FingerprintBytes(bytes);
    if (whole.digest != coded.digest || whole.encoding != coded.encoding || whole.codedSize != coded.codedSize)
        std::abort();
    const bool signedTop = SignTop(coded, bytes);
    if (signedTop != coded.Decoded() || (signedTop && coded.signatureRows != TPictureFingerprint::kStripRows))
        std::abort();
    // the same bytes have the same coded data whenever their coding was read
    if (SameCodedData(coded, bytes, coded, bytes) != (coded.encoding != 0 && coded.codedSize > 0))
        std::abort();
    return 0;
}

/*
 * Keeps one process-wide trust setting under a mutex: an optional PEM CA file whose certificates
 * are added to the system store. TrustCaFile reads the file through ReadCaFile, then replaces both
 * the configuration handed to requests and Qt's default together. The other functions turn Qt's
 * certificate errors into a short "Certificate error: " text, and tell whether a chain verifies
 * only because of that file.
 */
#include "crawl/tls_config.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSslError>
#include <QSslSocket>

#include <algorithm>

namespace {

// The path and the extra certificates of the file last trusted (both empty when none); original is
// the default configuration when this is first made; configuration is the copy every request gets.
struct TTrust {
    QMutex mutex;
    QString path;
    QList<QSslCertificate> extra;
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration configuration = original;
};

TTrust& Trust()
{
    static TTrust trust;
    return trust;
}

} // namespace

QString ReadCaFile(const QString& path, QList<QSslCertificate>* certificates)
{
    certificates->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the CA file %1: %2").arg(path, file.errorString());
    // a CA file is a few certificates; anything far larger is not one
    constexpr qint64 kMostBytes = 16 * 1024 * 1024;
    // Reading one byte past the bound tells a file of exactly 16 MiB from a larger one without
    // reading the rest.
    const QByteArray text = file.read(kMostBytes + 1);
    if (text.size() > kMostBytes)
        return QStringLiteral("the CA file %1 is larger than 16 MiB").arg(path);
    QList<QSslCertificate> read = QSslCertificate::fromData(text, QSsl::Pem);
    read.removeIf([](const QSslCertificate& c) { return c.isNull(); });
    if (read.isEmpty())
        return QStringLiteral("the CA file %1 holds no PEM certificate").arg(path);
    *certificates = std::move(read);
    return {};
}

QString TrustCaFile(const QString& path)
{
    QList<QSslCertificate> extra;
    // An empty path means the system store alone; a file that fails to read leaves the earlier
    // trust in place.
    if (!path.isEmpty())
        if (QString error = ReadCaFile(path, &extra); !error.isEmpty())
            return error;
    TTrust& trust = Trust();
    QMutexLocker lock(&trust.mutex);
    // Built from original every time, so a file trusted before is dropped when another file, or
    // none, replaces it.
    QSslConfiguration configuration = trust.original;
    // Qt stops loading the system's store on demand once a list is set: it is given whole
    if (!extra.isEmpty())
        configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    trust.path = path;
    trust.extra = std::move(extra);
    trust.configuration = configuration;
    // the default too, which the browser's check of a chain (QSslCertificate::verify) uses
    QSslConfiguration::setDefaultConfiguration(configuration);
    return {};
}

QString TrustedCaFile()
{
    TTrust& trust = Trust();
    QMutexLocker lock(&trust.mutex);
    return trust.path;
}

QSslConfiguration RequestTlsConfiguration()
{
    TTrust& trust = Trust();
    QMutexLocker lock(&trust.mutex);
    return trust.configuration;
}

QString CertificateErrorText(const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        if (error.error() != QSslError::NoError)
            return QStringLiteral("Certificate error: ") + error.errorString();
    return {};
}

QString CertificateErrorOfHandshake(const QString& errorString)
{
    // Built once: Qt's text for each certificate error, without those no more specific than the
    // unspecified error, so a handshake message ending in ": " and one of these texts is read as
    // that error.
    static const QStringList reasons = [] {
        QStringList texts;
        const QString unknown = QSslError(QSslError::UnspecifiedError).errorString();
        for (int e = QSslError::UnableToGetIssuerCertificate; e <= QSslError::OcspStatusUnknown; ++e)
            if (const QString text = QSslError(static_cast<QSslError::SslError>(e)).errorString(); text != unknown
                && e != QSslError::NoSslSupport)
                texts << text;
        return texts;
    }();
    for (const QString& reason : reasons)
        if (errorString.endsWith(QStringLiteral(": ") + reason))
            return QStringLiteral("Certificate error: ") + reason;
    return {};
}

bool VerifiesWithTrustedCa(const QList<QSslCertificate>& chain, const QString& host)
{
    // Copied under the lock so the verification below runs without holding it.
    QList<QSslCertificate> extra;
    {
        TTrust& trust = Trust();
        QMutexLocker lock(&trust.mutex);
        extra = trust.extra;
    }
    if (extra.isEmpty() || chain.isEmpty())
        return false;
    // the file must be what makes it verify: the chain holds one of its certificates or ends at one
    const QSslCertificate& top = chain.last();
    const bool reachesFile = std::any_of(extra.cbegin(), extra.cend(), [&](const QSslCertificate& ca) {
        return chain.contains(ca) || top.issuerDisplayName() == ca.subjectDisplayName();
    });
    return reachesFile && QSslCertificate::verify(chain, host).isEmpty();
}

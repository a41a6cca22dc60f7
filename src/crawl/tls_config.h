#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

// The TLS of every request the program makes: Qt's OpenSSL backend with the
// system's certificate store, and besides it the CA certificates of one file the
// user trusts (an intranet gallery's own CA). A certificate that does not verify
// against them is never accepted.

// The CA certificates of a PEM file; an error message (and no certificate) when the
// file cannot be read or holds no certificate.
QString ReadCaFile(const QString& path, QList<QSslCertificate>* certificates);

// Trusts the certificates of the file, besides the system's store, in every request
// made from now on; an empty path trusts the system's store alone. An error message
// when the file is refused, and what was trusted before stays.
QString TrustCaFile(const QString& path);

// The file trusted now; "" when none.
QString TrustedCaFile();

// The TLS configuration a request carries, made from what is trusted now. Safe on any thread.
QSslConfiguration RequestTlsConfiguration();

// "Certificate error: " and the reason of the first error; "" when there is none.
QString CertificateErrorText(const QList<QSslError>& errors);

// The same of a failed handshake that Qt reported as a text only (to the requests
// that waited for a connection whose handshake another request made): "Certificate
// error: " and the reason when the text ends with the reason of a certificate error;
// "" for any other failure.
QString CertificateErrorOfHandshake(const QString& errorString);

// Whether a chain the browser refused verifies for host once the trusted file is
// added to the system's store, and reaches one of the file's certificates.
bool VerifiesWithTrustedCa(const QList<QSslCertificate>& chain, const QString& host);

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

// A fotoloom-repository program run as a child on a free port of 127.0.0.1: it
// is started with "--listen 127.0.0.1:0", and its first line on stdout ("...
// listening on http://127.0.0.1:PORT/PATH") says where it listens. The server
// ends with this process, however that ends, and is stopped when the object goes.
class TLocalRepositoryServer final {
public:
    // What becomes of the server's stderr: passed on to this process's stderr, or
    // kept for ErrorOutput.
    enum class TErrorOutput { Forwarded, Kept };

    explicit TLocalRepositoryServer(QString program, TErrorOutput errors = TErrorOutput::Kept);
    ~TLocalRepositoryServer();
    TLocalRepositoryServer(const TLocalRepositoryServer&) = delete;
    TLocalRepositoryServer& operator=(const TLocalRepositoryServer&) = delete;

    // The program named name in this program's own folder.
    static QString Beside(const QString& name);

    // Starts the server with further arguments (its database, ...) and waits up to
    // waitMs until it says where it listens; false with the reason when it cannot.
    bool Start(const QStringList& arguments, QString* error, int waitMs = 15000);
    // Asks the server to end (SIGTERM), waits up to waitMs, then kills it; true
    // when it ended by itself with status 0.
    bool Stop(int waitMs = 5000);
    bool IsRunning() const;
    qint64 Pid() const;
    const QString& Program() const { return m_program; }

    quint16 Port() const { return m_port; }
    // Where its pages are, as the server announced it: "http://127.0.0.1:PORT/plm/catalog/".
    const QString& BaseUrl() const { return m_baseUrl; }
    // What the server wrote on stderr so far (kept output only), with a note when
    // it ended other than by itself with status 0.
    QByteArray ErrorOutput();

private:
    QString m_program;
    TErrorOutput m_errors;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_baseUrl;
    QByteArray m_stderr;
};

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The real fotoloom-repository of the build, run as a child process on
// 127.0.0.1 with a port it chooses itself, and stopped when the object goes.
class TRepositoryServerProcess final {
public:
    TRepositoryServerProcess() = default;
    ~TRepositoryServerProcess();
    TRepositoryServerProcess(const TRepositoryServerProcess&) = delete;
    TRepositoryServerProcess& operator=(const TRepositoryServerProcess&) = delete;

    static QString Program();

    // Starts the server on a database (a SQLite file or a postgresql:// address)
    // with further arguments; waits until it listens. False with a message.
    bool Start(const QString& database, const QStringList& arguments = {}, QString* error = nullptr);
    // Asks the server to stop (SIGTERM) and waits for it; true when it ended by
    // itself with status 0.
    bool Stop();
    bool IsRunning() const;
    qint64 Pid() const;

    quint16 Port() const { return m_port; }
    // "http://127.0.0.1:<port>/plm/catalog/" (or the base path given)
    QString BaseUrl() const { return m_baseUrl; }
    // What the server wrote on stderr so far.
    QByteArray ErrorOutput();

private:
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_baseUrl;
    QByteArray m_stderr;
};

// Runs fotoloom-repository with arguments to its end; its status, stdout and stderr.
struct TProgramRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};
TProgramRun RunRepositoryProgram(const QStringList& arguments, int timeoutMs = 20000);

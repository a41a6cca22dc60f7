#pragma once

#include "repository/local_repository_server.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The real fotoloom-repository of the build, run as a child process on
// 127.0.0.1 with a port it chooses itself, and stopped when the object goes: the
// program's own TLocalRepositoryServer on the build's server, its stderr kept.
class TRepositoryServerProcess final {
public:
    TRepositoryServerProcess();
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
    bool IsRunning() const { return m_server.IsRunning(); }
    qint64 Pid() const { return m_server.Pid(); }

    quint16 Port() const { return m_port; }
    // "http://127.0.0.1:<port>/plm/catalog/" (or the base path given)
    QString BaseUrl() const { return m_baseUrl; }
    // What the server wrote on stderr so far.
    QByteArray ErrorOutput() { return m_server.ErrorOutput(); }

private:
    TLocalRepositoryServer m_server;
    // kept after a stop, as the tests read them then
    quint16 m_port = 0;
    QString m_baseUrl;
};

// Runs fotoloom-repository with arguments to its end; its status, stdout and stderr.
struct TProgramRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};
TProgramRun RunRepositoryProgram(const QStringList& arguments, int timeoutMs = 20000);

#pragma once

#include "repository/local_repository_server.h"

#include <QString>
#include <QTemporaryDir>

// The shared repository of a demo run: the fotoloom-repository installed beside
// this program, serving a database of its own on a free port of 127.0.0.1 for as
// long as the object lives (and no longer than this program, however it ends).
class TDemoRepository final {
public:
    TDemoRepository();
    TDemoRepository(const TDemoRepository&) = delete;
    TDemoRepository& operator=(const TDemoRepository&) = delete;

    // The repository program beside this one.
    static QString Program();

    // Starts the server and waits until it says where it listens; false with the
    // reason when it cannot.
    bool Start(QString* error);
    // Asks the server to end and waits for it.
    void Stop() { m_server.Stop(); }
    bool IsRunning() const { return m_server.IsRunning(); }
    qint64 Pid() const { return m_server.Pid(); }
    // Where its pages are, ending in "/", as the setting "RepositoryURL" holds it.
    const QString& BaseUrl() const { return m_server.BaseUrl(); }

private:
    QTemporaryDir m_folder;
    // its complaints reach the terminal of the program
    TLocalRepositoryServer m_server{Program(), TLocalRepositoryServer::TErrorOutput::Forwarded};
};

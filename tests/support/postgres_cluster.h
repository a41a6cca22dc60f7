#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A throwaway PostgreSQL cluster for tests and benchmarks: made with initdb in a
// temporary folder, served on 127.0.0.1 on a free port (no socket file), run as
// the user "nobody" when the tests run as root, and stopped and removed when the
// object goes. A watchdog stops it too should the test program die first.
class TPostgresCluster final {
public:
    TPostgresCluster() = default;
    ~TPostgresCluster();
    TPostgresCluster(const TPostgresCluster&) = delete;
    TPostgresCluster& operator=(const TPostgresCluster&) = delete;

    // The folder of the PostgreSQL programs (the newest under /usr/lib/postgresql);
    // empty when none is installed.
    static QString BinFolder();

    bool Start(QString* error);
    void Stop();
    bool IsRunning() const;
    quint16 Port() const { return m_port; }

    // Makes an empty database; false with a message.
    bool CreateDatabase(const QString& name, QString* error);
    // Runs one SQL statement in a database with psql; false with a message.
    bool Execute(const QString& database, const QString& sql, QString* error);
    // The address the repository server takes: postgresql://fotoloom@127.0.0.1:<port>/<name>
    QString Address(const QString& database) const;

private:
    // Runs a PostgreSQL program, as the cluster's user when it must not be root.
    bool Run(const QString& program, const QStringList& arguments, bool asOwner, QString* error, int timeoutMs = 60000);
    QStringList AsOwner(const QString& program, const QStringList& arguments) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_watchdog;
    quint16 m_port = 0;
    bool m_dropPrivileges = false;
    unsigned m_uid = 0;
    unsigned m_gid = 0;
};

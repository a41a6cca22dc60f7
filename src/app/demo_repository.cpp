/*
 * Runs the fotoloom-repository program found beside this one as a local server, with its database
 * in a fresh temporary folder.
 */
#include "app/demo_repository.h"

#include <QDir>
#include <QFileInfo>

// QTemporaryDir replaces XXXXXX with a unique name, creates the folder now and removes it with the
// object.
TDemoRepository::TDemoRepository() : m_folder(QDir::tempPath() + QStringLiteral("/fotoloom-demo-repository-XXXXXX")) {}

QString TDemoRepository::Program()
{
    return TLocalRepositoryServer::Beside(QStringLiteral("fotoloom-repository"));
}

bool TDemoRepository::Start(QString* error)
{
    // Any running server is stopped first, so Start can be called again.
    Stop();
    auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!QFileInfo(Program()).isExecutable())
        return fail(QStringLiteral("%1 is not there").arg(Program()));
    if (!m_folder.isValid())
        return fail(QStringLiteral("no folder for its database: %1").arg(m_folder.errorString()));
    return m_server.Start({QStringLiteral("--database"), m_folder.filePath(QStringLiteral("repository.sqlite"))}, error);
}

/*
 * Hands addresses, folders and files to the desktop through QDesktopServices and the session
 * D-Bus, reporting each failure in an error box over the active window. OpenWithShell admits only
 * http or https with a host, and mailto with a path. OpenFolder checks that the folder exists
 * before opening it as a local URL. ShowFileInFolder asks a freedesktop file manager to select the
 * file; it falls back to OpenFolder at once when no such manager is offered, and later when the
 * call fails.
 */
#include "ui/widgets/shell_open.h"

#include "ui/widgets/message_boxes.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

bool OpenWithShell(const QString& target, const QString& parameters, const QString& folder, TShowCommand show)
{
    Q_UNUSED(parameters);
    Q_UNUSED(folder);
    Q_UNUSED(show);
    const QUrl url(target.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    // A web address needs a host: "http:foo" parses with scheme http but no host, and is refused.
    const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
    const bool mail = scheme == QLatin1String("mailto") && !url.path().isEmpty();
    // An invalid URL, or any other scheme such as file: or javascript:, gets the error box and is
    // never opened.
    if (!url.isValid() || (!web && !mail)) {
        ShowError(QStringLiteral("\"%1\" is not a web or mail address, so it is not opened.").arg(target),
                  QApplication::activeWindow());
        return false;
    }
    if (!QDesktopServices::openUrl(url)) {
        ShowError(QStringLiteral("No program could be started to open %1.").arg(url.toDisplayString()),
                  QApplication::activeWindow());
        return false;
    }
    return true;
}

bool OpenFolder(const QString& folder)
{
    const QUrl url = QUrl::fromLocalFile(QDir::cleanPath(folder) + QLatin1Char('/'));
    if (!QFileInfo(folder).isDir()) {
        ShowError(QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(folder)),
                  QApplication::activeWindow());
        return false;
    }
    if (!QDesktopServices::openUrl(url)) {
        ShowError(QStringLiteral("No file manager could be started to show %1.").arg(QDir::toNativeSeparators(folder)),
                  QApplication::activeWindow());
        return false;
    }
    return true;
}

void ShowFileInFolder(const QString& file)
{
    const QString folder = QFileInfo(file).absolutePath();
    static const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
    // Registered means a file manager runs now; activatable means the bus can start one when
    // called.
    const bool offered = names
                         && (names->isServiceRegistered(service).value()
                             || names->activatableServiceNames().value().contains(service));
    // A missing file, or a folder passed as the file, opens the parent folder instead.
    if (!offered || !QFileInfo(file).isFile()) {
        OpenFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"), service,
                                                       QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id, left empty here.
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    // the file manager may take its time to start: the window goes on meanwhile,
    // and a refusal falls back to the folder
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    // The watcher is parented to qApp and deletes itself once finished, so no caller keeps it;
    // folder is captured by value because this function has returned by then.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, folder] {
        const bool failed = watcher->isError();
        watcher->deleteLater();
        if (failed)
            OpenFolder(folder);
    });
}

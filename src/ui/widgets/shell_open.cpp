#include "ui/widgets/shell_open.h"

#include "ui/widgets/message_boxes.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

bool OpenWithShell(const QString& target, const QString& parameters, const QString& folder, TShowCommand show)
{
    Q_UNUSED(parameters);
    Q_UNUSED(folder);
    Q_UNUSED(show);
    const QUrl url(target.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
    const bool mail = scheme == QLatin1String("mailto") && !url.path().isEmpty();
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

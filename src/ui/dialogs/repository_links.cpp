/*
 * Holds the repository browser's stateless rules for what its embedded browser reports.
 * ProjectLinkAddress maps the repository's project-link schemes onto a web address,
 * RepositoryStatusText picks what the status bar keeps showing, and IsBrowserShortcut sorts key
 * combinations into those a web browser acts on by itself.
 */
#include "ui/dialogs/repository_links.h"

QString ProjectLinkAddress(const QString& address)
{
    // an https repository's pages write "plms:", so that its descriptions come over https too
    static const struct {
        QString link;
        QString fetched;
    } kSchemes[] = {
        {QStringLiteral("plm:"), QStringLiteral("http:")},
        {QStringLiteral("plms:"), QStringLiteral("https:")},
    };
    for (const auto& scheme : kSchemes)
        if (address.startsWith(scheme.link, Qt::CaseSensitive))
            return scheme.fetched + address.mid(scheme.link.size());
    return QString();
}

QString RepositoryStatusText(const QString& text, const QString& shown)
{
    if (text.contains(QLatin1String("http://")))
        return shown;
    if (text.contains(QLatin1String("plm://")) || text.contains(QLatin1String("plms://")))
        return QStringLiteral("Download this project");
    return text;
}

bool IsBrowserShortcut(QKeyCombination combination)
{
    const int key = combination.key();
    switch (key) {
    case Qt::Key_Back:
    case Qt::Key_Forward:
    case Qt::Key_Refresh:
    case Qt::Key_Reload:
    case Qt::Key_Stop:
    case Qt::Key_HomePage:
    case Qt::Key_Search:
    case Qt::Key_Favorites:
    case Qt::Key_OpenUrl:
    case Qt::Key_ZoomIn:
    case Qt::Key_ZoomOut:
    case Qt::Key_Print:
        return true;
    default:
        break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return true;
    // With the keypad flag dropped, Ctrl with the keypad's plus or minus counts like the main
    // keys; other modifiers such as Shift are not looked at, so Ctrl+Shift+R is still a shortcut.
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers() & ~Qt::KeypadModifier;
    // Alt alone picks back, forward and home; with Ctrl and Alt together neither branch applies
    // and the result is false.
    if (modifiers.testFlag(Qt::AltModifier) && !modifiers.testFlag(Qt::ControlModifier))
        return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Home;
    if (modifiers.testFlag(Qt::ControlModifier) && !modifiers.testFlag(Qt::AltModifier)) {
        switch (key) {
        case Qt::Key_R:      // reload
        case Qt::Key_P:      // print
        case Qt::Key_F:      // find
        case Qt::Key_G:      // find again
        case Qt::Key_N:      // new window
        case Qt::Key_T:      // new tab
        case Qt::Key_W:      // close
        case Qt::Key_O:      // open a file
        case Qt::Key_S:      // save the page
        case Qt::Key_D:      // bookmark
        case Qt::Key_H:      // history
        case Qt::Key_J:      // downloads
        case Qt::Key_L:      // address bar
        case Qt::Key_U:      // page source
        case Qt::Key_Plus:   // zoom
        case Qt::Key_Equal:
        case Qt::Key_Minus:
        case Qt::Key_0:
            return true;
        default:
            return false;
        }
    }
    return false;
}

/*
 * Prepares the command line's input for a new project. Text is escaped for error messages and the
 * terminal, a starting address is normalized and checked, and a request becomes a saved project
 * with its options and its entry point queued. MakeNewProject takes request.url as it stands,
 * without the checks of CheckStartingAddress.
 */
#include "commands/new_project.h"

#include "web/address.h"
#include "web/address_resolver.h"
#include "project/category_guess.h"
#include "project/project.h"
#include "settings/app_settings.h"
#include "base/text_convert.h"

#include <algorithm>

// Keeps at most the first 60 characters and writes each control character as \xNN, so "a\tb"
// becomes "a\x09b". When the text was longer, "..." is added.
QString Shown(const QString& text)
{
    constexpr qsizetype kShownMost = 60;
    QString shown;
    for (const QChar c : text.left(kShownMost)) {
        if (c.category() == QChar::Other_Control)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    if (text.size() > kShownMost)
        shown += QStringLiteral("...");
    return shown;
}

QString Printable(const QString& text)
{
    QString printable;
    printable.reserve(text.size());
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line || category == QChar::Separator_Paragraph
            || category == QChar::Other_Format)
            printable += c.unicode() <= 0xFF ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                             : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            printable += c;
    }
    return printable;
}

QString CannotReadMessage(const QString& name, TLoadState state, const QString& reason)
{
    // A damaged file gets the fixed text in place of the reason; the name always goes through
    // Shown.
    return QStringLiteral("cannot read project '%1': %2")
        .arg(Shown(name), state == TLoadState::Damaged ? QStringLiteral("its project file is damaged") : reason);
}

namespace {

bool IsHttps(const QString& url)
{
    return url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// The port text of an http:// or https:// address ("" when it names none).
QString PortText(const QString& url)
{
    // Skips the 8 or 7 characters of the scheme. The authority then ends at the first '/', '?' or
    // '#'.
    QString authority = url.mid(IsHttps(url) ? 8 : 7);
    for (qsizetype i = 0; i < authority.size(); ++i)
        if (authority.at(i) == QLatin1Char('/') || authority.at(i) == QLatin1Char('?') || authority.at(i) == QLatin1Char('#')) {
            authority.truncate(i);
            break;
        }
    // User info up to the last '@' is dropped. With no '@', lastIndexOf gives -1 and mid(0) keeps
    // everything.
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    qsizetype colon = -1;
    // For a bracketed host, only a colon right after ']' starts a port, so the colons inside do
    // not: "[::1]:8080" gives "8080" and "[::1]" gives "".
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close >= 0 && authority.mid(close + 1).startsWith(QLatin1Char(':')))
            colon = close + 1;
    } else {
        // Otherwise the last colon: "host:80" gives "80". "host:" gives "", which the caller
        // treats as no port.
        colon = authority.lastIndexOf(QLatin1Char(':'));
    }
    return colon < 0 ? QString() : authority.mid(colon + 1);
}

} // namespace

// Returns "" when the address is kept, else the message of the first check that fails. The checks
// run in order: control characters, length, scheme, port, host. It may change url in place.
QString CheckStartingAddress(QString& url)
{
    // a line break would split the address into two lines of the saved lists
    for (qsizetype i = 0; i < url.size(); ++i)
        if (url.at(i).category() == QChar::Other_Control)
            return QStringLiteral("the starting address holds a control character (U+%1 at position %2)")
                .arg(url.at(i).unicode(), 4, 16, QLatin1Char('0'))
                .arg(i + 1);
    // The prefix is added before the length is measured, so its bytes count toward the limit.
    if (url.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        url.prepend(QLatin1String("http://"));
    // The limit is on UTF-8 bytes, not characters.
    const std::size_t bytes = url.toUtf8().size();
    if (bytes > kMaxResolvedAddress)
        return QStringLiteral("the starting address is %1 bytes long; at most %2 are allowed").arg(bytes).arg(kMaxResolvedAddress);
    if (!url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) && !IsHttps(url))
        return QStringLiteral("the starting address must begin with http:// or https:// ('%1')").arg(Shown(url));
    const QString port = PortText(url);
    if (!port.isEmpty()) {
        bool ok = false;
        const int n = port.toInt(&ok);
        // Only the digits 0 to 9 pass, so a sign or any other character is refused even where
        // toInt reads a number. Ports such as "0" or "70000" fail the range.
        const bool digits = std::all_of(port.begin(), port.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
        if (!digits || !ok || n < 1 || n > 65535)
            return QStringLiteral("the starting address's port must be a number from 1 to 65535, not '%1'").arg(Shown(port));
    }
    if (HostOf(ToStdString(url)).empty())
        return QStringLiteral("the starting address has no host ('%1')").arg(Shown(url));
    return {};
}

// Unset optional sizes leave the project's own defaults. The sizes are given in Kb and stored in
// bytes, so a minSizeKb of 30 is stored as 30720. On a failed save, Save fills error and null is
// returned.
std::unique_ptr<TProject> MakeNewProject(const TNewRequest& request, QString* error)
{
    auto project = std::make_unique<TProject>();
    TOptionsList& o = project->Options();
    const std::string url = ToStdString(request.url);
    const std::string host = HostOf(url);
    SetString(o, Option::URL, url);
    SetString(o, Option::Domain, AsciiLower(host));
    // the wizard's title is the page's; without a page the host stands for it
    SetString(o, Option::Title, ToStdString(request.title.value_or(ToQString(host)).left(150)));
    SetInteger(o, Option::URLKind, request.catalog ? 1 : 0);
    if (request.minWidth)
        SetInteger(o, Option::MinWidth, *request.minWidth);
    if (request.minHeight)
        SetInteger(o, Option::MinHeight, *request.minHeight);
    // An explicit category is taken as given. Otherwise one is guessed from the URL against the
    // list read from categories.dat.
    std::string category;
    if (request.category) {
        category = ToStdString(*request.category);
    } else {
        TOptionsList categories;
        categories.LoadFromFile(DataFolder() + QStringLiteral("categories.dat"));
        category = GuessCategory(categories, {}, url);
    }
    SetString(o, Option::Category, category);
    if (request.minSizeKb)
        SetInteger(o, Option::MinPicSize, *request.minSizeKb * 1024);
    if (request.maxDocKb)
        SetInteger(o, Option::MaxDocSize, *request.maxDocKb * 1024);
    if (request.maxSizeKb)
        SetInteger(o, Option::MaxPicSize, *request.maxSizeKb * 1024);
    // An empty SearchPath is written when none is given, so the option is always set.
    SetString(o, Option::SearchPath, request.path ? ToStdString(*request.path) : std::string());
    // The entry point is queued before the save, so the saved project already holds it.
    project->AddEntryPoint();
    if (!project->Save(error))
        return nullptr;
    return project;
}

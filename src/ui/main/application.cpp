/*
 * Wraps event delivery so that an exception escaping any handler becomes one reported error
 * instead of ending the program: notify catches it and ReportError shows or logs it, with two
 * file-level globals holding the box-open flag and the running count.
 */
#include "ui/main/application.h"

#include "ui/widgets/message_boxes.h"

#include <cstdio>
#include <exception>
#include <new>

namespace {

bool g_reporting = false;
int g_reported = 0;

} // namespace

TFotoloomApplication::TFotoloomApplication(int& argc, char** argv) : QApplication(argc, argv) {}

TFotoloomApplication::~TFotoloomApplication() = default;

bool TFotoloomApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
        ReportError(QStringLiteral("Out of memory"));
    } catch (const std::exception& error) {
        ReportError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ReportError(QStringLiteral("An unknown error"));
    }
    // Reached only after a catch: the event counts as not handled.
    return false;
}

void TFotoloomApplication::ReportError(const QString& what)
{
    // Counted before the check, so errors only written to stderr count too.
    ++g_reported;
    const QString text = QStringLiteral("Something went wrong and the last action was not finished:\n%1").arg(what);
    // one box at a time: an error while it is open (a timer's, say) is only logged
    if (g_reporting) {
        std::fprintf(stderr, "fotoloom: %s\n", qPrintable(text));
        return;
    }
    g_reporting = true;
    // If the box itself throws, the text still reaches the log and the flag is cleared, so a later
    // error can open a box again.
    try {
        ShowError(text, activeWindow());
    } catch (...) {
        std::fprintf(stderr, "fotoloom: %s\n", qPrintable(text));
    }
    g_reporting = false;
}

int TFotoloomApplication::ErrorsReported()
{
    return g_reported;
}

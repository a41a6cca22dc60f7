/*
 * Three helpers show modal boxes titled with the application name, with the texts' line breaks
 * normalised. A file-wide sink, once set, takes each call instead and no box appears.
 */
#include "ui/widgets/message_boxes.h"

#include <QApplication>
#include <QMessageBox>

namespace {

// Not owned: the caller must keep it alive until SetMessageSink(nullptr).
TMessageSink* g_sink = nullptr;

// The program's texts break their lines with CR LF; a box shows each break once.
QString Shown(const QString& text)
{
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // CR LF is replaced before lone CR, otherwise it would become two breaks; "a\r\nb" becomes
    // "a\nb".
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

} // namespace

void SetMessageSink(TMessageSink* sink)
{
    g_sink = sink;
}

void ShowError(const QString& text, QWidget* parent)
{
    if (g_sink) {
        g_sink->Error(text);
        return;
    }
    QMessageBox::critical(parent, QApplication::applicationName(), Shown(text));
}

bool AskYesNo(const QString& text, QWidget* parent, TDefaultAnswer answer)
{
    // The sink's answer is returned as is; the default answer is not passed on to it.
    if (g_sink)
        return g_sink->YesNo(text);
    return QMessageBox::question(parent, QApplication::applicationName(), Shown(text), QMessageBox::Yes | QMessageBox::No,
                                 answer == TDefaultAnswer::No ? QMessageBox::No : QMessageBox::Yes)
           == QMessageBox::Yes;
}

void ShowMessage(const QString& text, QWidget* parent)
{
    if (g_sink) {
        g_sink->Message(text);
        return;
    }
    QMessageBox::information(parent, QApplication::applicationName(), Shown(text));
}

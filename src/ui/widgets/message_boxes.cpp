#include "ui/widgets/message_boxes.h"

#include <QApplication>
#include <QMessageBox>

namespace {

TMessageSink* g_sink = nullptr;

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
    QMessageBox::critical(parent, QApplication::applicationName(), text);
}

bool AskYesNo(const QString& text, QWidget* parent)
{
    if (g_sink)
        return g_sink->YesNo(text);
    return QMessageBox::question(parent, QApplication::applicationName(), text, QMessageBox::Yes | QMessageBox::No)
           == QMessageBox::Yes;
}

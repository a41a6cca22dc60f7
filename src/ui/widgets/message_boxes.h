#pragma once

#include <QString>

class QWidget;

// The program's questions and error reports: modal message boxes.

// A box with the error icon and one OK button.
void ShowError(const QString& text, QWidget* parent = nullptr);
// A box with the question icon and the buttons Yes and No; true exactly for Yes.
// Enter answers with the default button: Yes, or No where a mistaken Yes would
// lose something (a deletion).
enum class TDefaultAnswer { Yes, No };
bool AskYesNo(const QString& text, QWidget* parent = nullptr, TDefaultAnswer answer = TDefaultAnswer::Yes);
// A box with the information icon and one OK button ("Process Finished").
void ShowMessage(const QString& text, QWidget* parent = nullptr);

// Where the boxes go instead of the screen (a test's recorder); null restores the boxes.
class TMessageSink {
public:
    virtual ~TMessageSink() = default;
    virtual void Error(const QString& text) = 0;
    virtual bool YesNo(const QString& text) = 0;
    virtual void Message(const QString& text) { Q_UNUSED(text); }
};
void SetMessageSink(TMessageSink* sink);

#pragma once

#include <QApplication>
#include <QString>

// The program's application object when it shows windows. An error that escapes
// an event handler is caught here and shown in one error box, and the program
// goes on; errors that arrive while that box is open go to stderr.
class TFotoloomApplication final : public QApplication {
    Q_OBJECT

public:
    TFotoloomApplication(int& argc, char** argv);
    ~TFotoloomApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows what went wrong in an event handler; public for the errors a caller
    // catches itself.
    static void ReportError(const QString& what);
    // Errors reported so far (in boxes and on stderr).
    static int ErrorsReported();
};

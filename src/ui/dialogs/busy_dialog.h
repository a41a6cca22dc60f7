#pragma once

#include "base/busy_progress.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class QProgressBar;
class QPushButton;

// "Working...": the one progress window of long operations (filling the lists,
// saving, loading a big project, reading the project list, downloading a
// project). It is not modal, but while it shows every other window of the
// program is disabled and the cursor is the hourglass; hiding it enables those
// windows again and restores the cursor. Cancel (also Enter and Esc) records a
// request that the operation may read. Each operation sets its own caption and
// range through the busy progress it implements.
class TdlgAppBusy final : public QDialog, public TBusyProgress {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TdlgAppBusy)

public:
    explicit TdlgAppBusy(QWidget* parent = nullptr);
    ~TdlgAppBusy() override;

    // Lets the program process its pending events (repaint, the Cancel button).
    void ProcessEvents() override;

    QProgressBar* ProgressBar() const { return m_progressBar; }
    QPushButton* CancelButton() const { return btnCancel; }
    // The windows the last show disabled, enabled again on hide.
    QList<QWidget*> DisabledWindows() const;

    void btnCancelClick();

protected:
    void OnShow() override;
    void OnHide() override;
    void OnChanged() override;
    // Esc asks to cancel; the operation decides when the dialog goes.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    QProgressBar* m_progressBar = nullptr;
    QPushButton* btnCancel = nullptr;
    QList<QPointer<QWidget>> m_disabledWindows;
    QPointer<QWidget> m_returnWindow;  // active, with its focus, when the dialog showed
    QPointer<QWidget> m_returnFocus;
    bool m_cursorSet = false;
};

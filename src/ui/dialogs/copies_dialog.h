#pragma once

#include "project/copy_search.h"
#include "project/project_lock.h"
#include "base/background.h"

#include <QDialog>
#include <QImage>

#include <map>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class TProject;
class TProjectSession;

// "Copies of photographs": the groups of copies among the open project's saved
// pictures, each the picture kept (the largest) over its smaller copies, with
// their sizes in pixels and bytes, their addresses and a small picture of each.
// The search runs on the background pool while a bar shows how far it has come
// (fingerprinting a project harvested before fingerprints existed takes a while);
// Close cancels it. "Remove N smaller copies" asks first, then removes them as
// `fotoloom copies NAME --remove` does (src/project/copy_search.h): the files are
// looked at once more on the pool, moved to the desktop's trash, their records
// ended as smaller copies and the project saved. Nothing is removed while the
// project's crawl runs or another Fotoloom process holds the project's lock.
class TdlgCopies final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TdlgCopies)

public:
    explicit TdlgCopies(TProjectSession& session, QWidget* parent = nullptr);
    // A search or a confirmation under way is cancelled and waited for.
    ~TdlgCopies() override;

    // Looks for the copies and shows them modally; the smaller copies removed.
    int Execute();
    // The search (or the confirmation before a removal) is under way.
    bool Working() const { return m_task.Valid() && !m_taskEnded; }
    const TCopySearch& Found() const { return m_found; }
    int Removed() const { return m_removed; }

    void btRemoveClick();

protected:
    void done(int result) override;

private:
    struct TJob;
    void StartSearch();
    void OnSearchEnded();
    void OnConfirmEnded();
    void ShowProgress();
    void ShowGroups();
    void FitColumns();
    void Cancel();
    void SetWorking(bool working);
    // Why nothing may be removed now; empty when it may (the lock is then held).
    QString RemovalRefusal();

    TProjectSession& m_session;
    TProject* m_project = nullptr;
    TCopySearch m_found;
    std::map<std::string, QImage> m_thumbnails;  // by FileID
    std::shared_ptr<TJob> m_job;
    TBackgroundTask m_task;
    bool m_taskEnded = false;
    int m_removed = 0;
    TProjectLock m_lock;

    QLabel* lbSummary = nullptr;
    QLabel* lbStep = nullptr;
    QProgressBar* pbSearch = nullptr;
    QTreeWidget* tvCopies = nullptr;
    QPushButton* btRemove = nullptr;
    QPushButton* btClose = nullptr;
    QTimer* tmProgress = nullptr;
};

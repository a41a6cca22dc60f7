#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

class QStatusBar;
class QToolBar;
class QToolButton;
class QVBoxLayout;
class QWebEngineProfile;
class TRepositoryPage;
class TRepositoryView;
class TToolImage32;

// "Projects repository": a browser on the shared repository's pages, in which the
// user looks for a project to crawl. The pages offer each project through a link
// in the "plm:" scheme; following one ends the dialog with the project's http
// address, which the caller downloads. One instance is made at start-up and
// reused, so the browser keeps its page and history from one opening to the next.
// Its browser (profile, page and view, which start the engine's processes) is
// made when it is first wanted: the first opening, or a call of Page or Display.
class TdlgRepository final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TdlgRepository)

public:
    // The commands whose state the browser reports: the general notice that any
    // of them may have changed (the browser's busy state), Forward and Back.
    enum TBrowserCommand { CommandStateUpdate = -1, CommandForward = 1, CommandBack = 2 };

    explicit TdlgRepository(QWidget* parent = nullptr);
    ~TdlgRepository() override;

    // Asks for the consent to contribute projects when it was not given, opens the
    // repository's search page the first time, and shows the browser modally. True
    // when the user followed a project link; ProjectAddress then holds its address.
    bool Execute();
    // The http address of the project the user chose; empty after any other ending.
    const QString& ProjectAddress() const { return m_projectAddress; }
    bool HomePending() const { return m_homePending; }
    // The address of the repository's search page.
    static QString SearchPageAddress();

    // The browser's widget and page (for the tests and the screenshots), made
    // when they are not there yet.
    TRepositoryView* Display();
    TRepositoryPage* Page();
    // Whether the browser has been made.
    bool HasBrowser() const { return m_page != nullptr; }

public slots:
    void btHomeClick();
    void btBackClick();
    void btForwardClick();
    void btStopClick();

private:
    friend class TRepositoryPage;
    friend class TRepositoryView;

    // Before every navigation, frames included; false cancels it.
    bool DisplayBeforeNavigate2(const QUrl& url);
    void DisplayStatusTextChange(const QString& text);
    void DisplayCommandStateChange(int command, bool enabled);
    // True: the key is declared handled, and the browser does not act on it.
    bool DisplayTranslateAccelerator(QKeyCombination key);
    void Navigate(const QUrl& address);
    bool DisplayBusy() const;
    void MakeBrowser();

    QToolBar* ToolBar1 = nullptr;
    QToolButton* btHome = nullptr;
    QToolButton* btBack = nullptr;
    QToolButton* btForward = nullptr;
    QToolButton* btStop = nullptr;
    TRepositoryView* m_display = nullptr;
    QStatusBar* StatusBar = nullptr;
    TToolImage32* ToolImage = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QWebEngineProfile* m_profile = nullptr;
    TRepositoryPage* m_page = nullptr;

    QString m_projectAddress;
    bool m_homePending = true;
    // The repository address the search page was last opened from.
    QString m_homeBase;
};

// The repository browser's page: asks the dialog before every navigation. The
// browser has one window: a window a page opens is a page of this kind that is
// never shown, and hands its first address over to the browser's own page, so
// that a project link meant for another window ends the dialog all the same.
class TRepositoryPage final : public QWebEnginePage {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRepositoryPage)

public:
    TRepositoryPage(QWebEngineProfile* profile, TdlgRepository* dialog, bool newWindow = false);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    TdlgRepository* m_dialog;
    bool m_newWindow;
};

// The repository browser's view: shows no context menu, and lets the dialog take
// keys before the browser sees them.
class TRepositoryView final : public QWebEngineView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRepositoryView)

public:
    explicit TRepositoryView(TdlgRepository* dialog);
    // Context menus the browser asked for and was told were shown.
    int ContextMenusHandled() const { return m_contextMenus; }
    // Key presses the dialog declared handled.
    int KeysHandled() const { return m_keys; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    TdlgRepository* m_dialog;
    int m_contextMenus = 0;
    int m_keys = 0;
};

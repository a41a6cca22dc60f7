#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

class QWebEngineProfile;
class QWebEngineView;
class QWebEngineLoadingInfo;
class TQuietPage;

// What the browser gives of a completed document.
struct TBrowserDocument {
    bool present = false;  // false: there is no document of the site (the engine's own error page)
    QString title;
    bool hasHead = false;
    QString headHtml;  // inner HTML of the first HEAD element
    QString bodyHtml;  // inner HTML of the BODY (or FRAMESET) element
};

// A web page browser that the user never sees: a 640 x 480 view kept off the
// screen, with scripts off, pictures on, pop-ups refused and nothing kept on
// disk. It reports status texts, progress and completed documents, and draws
// its current rendering on request.
class TWizardBrowser final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TWizardBrowser)

public:
    static constexpr int Width = 640;
    static constexpr int Height = 480;

    explicit TWizardBrowser(QObject* parent = nullptr);
    ~TWizardBrowser() override;

    // Opens an address as the user typed it ("www.x.com" becomes http://www.x.com).
    void Navigate(const QString& typed);
    void Stop();
    bool Loading() const { return m_loading; }
    QUrl Url() const;
    // Draws the current rendering into the whole of target.
    void DrawInto(QImage& target) const;
    // Reads the current document now, as if it had completed (a page that never
    // completes is taken as far as it came).
    void TakeDocument();
    // Pop-up windows the page asked for and was refused since creation.
    int RefusedWindows() const { return m_refusedWindows; }
    QWebEngineView* View() const { return m_view; }

signals:
    void StatusTextChange(const QString& text);
    void ProgressChange(int progress, int maximum);
    void NewWindow();
    void DocumentComplete(const QUrl& url, const TBrowserDocument& document);

private:
    void LoadingChanged(const QWebEngineLoadingInfo& info);
    void UrlChanged(const QUrl& url);
    void ReadDocument(const QUrl& url, bool present);

    QWebEngineProfile* m_profile = nullptr;
    TQuietPage* m_page = nullptr;
    QWebEngineView* m_view = nullptr;
    QUrl m_statusUrl;
    bool m_loading = false;
    quint64 m_navigation = 0;  // answers of an earlier navigation are dropped
    int m_refusedWindows = 0;
};

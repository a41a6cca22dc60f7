#include "ui/dialogs/wizard_browser.h"

#include "crawl/tls_config.h"

#include <QPainter>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

// The page of the hidden browser: no windows of its own, no dialogs.
class TQuietPage final : public QWebEnginePage {
public:
    TQuietPage(QWebEngineProfile* profile, TWizardBrowser* browser) : QWebEnginePage(profile), m_browser(browser) {}

protected:
    QWebEnginePage* createWindow(WebWindowType) override
    {
        emit m_browser->NewWindow();
        return nullptr;  // refused: pop-ups never open
    }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    TWizardBrowser* m_browser;
};

namespace {

// The engine's code of a load given up for another one or stopped.
constexpr int kAborted = -3;

// Runs in a world of its own, so it answers although the page's scripts are off.
const char kReadDocument[] = R"JS((function () {
  var d = document;
  if (!d || !d.documentElement) return null;
  var heads = d.getElementsByTagName('HEAD');
  var head = heads.length > 0 && heads[0] instanceof Element ? heads[0] : null;
  var body = d.body;
  return [d.title, head !== null, head ? head.innerHTML : '', body ? body.innerHTML : ''];
})())JS";

} // namespace

TWizardBrowser::TWizardBrowser(QObject* parent) : QObject(parent)
{
    // off the record: the wizard's browsing leaves no cookies or cache on disk
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_page = new TQuietPage(m_profile, this);
    QWebEngineSettings* settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);

    // a window of its own that never reaches the screen, at the size of the capture
    m_view = new QWebEngineView;
    m_view->setObjectName(QStringLiteral("Br"));
    m_view->setAttribute(Qt::WA_DontShowOnScreen);
    // On X11 the engine's view still maps a window of its own (a black square in
    // the corner of the user's screen): it is kept beyond the screen's edge, out
    // of the window manager's hands, without focus, input or a taskbar entry.
    m_view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint
                           | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    m_view->setAttribute(Qt::WA_ShowWithoutActivating);
    m_view->setPage(m_page);
    m_view->setGeometry(-4 * Width, -4 * Height, Width, Height);
    m_view->show();

    // the engine refused a certificate: it is taken only when the user's CA file vouches for it
    connect(m_page, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& refused) {
        QWebEngineCertificateError error = refused;
        if (error.isOverridable() && VerifiesWithTrustedCa(error.certificateChain(), error.url().host()))
            error.acceptCertificate();
        else
            error.rejectCertificate();
    });
    connect(m_page, &QWebEnginePage::loadingChanged, this, &TWizardBrowser::LoadingChanged);
    connect(m_page, &QWebEnginePage::urlChanged, this, &TWizardBrowser::UrlChanged);
    connect(m_page, &QWebEnginePage::loadProgress, this, [this](int progress) { emit ProgressChange(progress, 100); });
    connect(this, &TWizardBrowser::NewWindow, this, [this] {
        ++m_refusedWindows;
        emit StatusTextChange(QStringLiteral("Pop-up window refused"));
    });
}

TWizardBrowser::~TWizardBrowser()
{
    // the page goes before its profile
    delete m_view;
    delete m_page;
    delete m_profile;
}

void TWizardBrowser::Navigate(const QString& typed)
{
    ++m_navigation;
    m_loading = true;
    m_page->load(QUrl::fromUserInput(typed.trimmed()));
}

void TWizardBrowser::Stop()
{
    ++m_navigation;
    m_loading = false;
    m_page->triggerAction(QWebEnginePage::Stop);
}

QUrl TWizardBrowser::Url() const
{
    return m_page->url();
}

void TWizardBrowser::DrawInto(QImage& target) const
{
    const QPixmap rendering = m_view->grab();
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target.rect(), rendering);
}

void TWizardBrowser::TakeDocument()
{
    ReadDocument(m_page->url(), true);
}

void TWizardBrowser::UrlChanged(const QUrl& url)
{
    // a redirection while loading
    if (m_loading && !m_statusUrl.isEmpty() && url != m_statusUrl) {
        m_statusUrl = url;
        emit StatusTextChange(QStringLiteral("Redirected to ") + url.toDisplayString());
    }
}

void TWizardBrowser::LoadingChanged(const QWebEngineLoadingInfo& info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        m_statusUrl = info.url();
        emit StatusTextChange(QStringLiteral("Opening page ") + info.url().toDisplayString());
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        emit StatusTextChange(QStringLiteral("Stopped"));
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        m_loading = false;
        emit StatusTextChange(QStringLiteral("Done"));
        ReadDocument(info.url(), true);
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        if (info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() == kAborted) {
            // left for another address or stopped: no document completed
            emit StatusTextChange(QStringLiteral("Stopped"));
            break;
        }
        m_loading = false;
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
            // the site answered with a page of its own
            emit StatusTextChange(QStringLiteral("HTTP Error: %1").arg(info.errorCode()));
            ReadDocument(info.url(), true);
        } else {
            emit StatusTextChange(QStringLiteral("Cannot open %1: %2").arg(info.url().toDisplayString(), info.errorString()));
            ReadDocument(info.url(), false);
        }
        break;
    }
}

void TWizardBrowser::ReadDocument(const QUrl& url, bool present)
{
    const quint64 navigation = m_navigation;
    if (!present) {
        emit DocumentComplete(url, TBrowserDocument{});
        return;
    }
    m_page->runJavaScript(QString::fromLatin1(kReadDocument), QWebEngineScript::ApplicationWorld,
                          [this, url, navigation](const QVariant& result) {
                              if (navigation != m_navigation)
                                  return;
                              TBrowserDocument document;
                              const QVariantList parts = result.toList();
                              if (parts.size() == 4) {
                                  document.present = true;
                                  document.title = parts[0].toString();
                                  document.hasHead = parts[1].toBool();
                                  document.headHtml = parts[2].toString();
                                  document.bodyHtml = parts[3].toString();
                              }
                              emit DocumentComplete(url, document);
                          });
}

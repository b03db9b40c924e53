#include "launcher/webview/SafariBrowserEngine.h"

#include <QApplication>
#include <QAuthenticator>
#include <QBuffer>
#include <QChildEvent>
#include <QDialog>
#include <QDropEvent>
#include <QMetaEnum>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <map>

// ---------------------------------------------------------------------------------------------
// TSafariBrowser

namespace {

// Pages too large for a data: address are served under this scheme; relative addresses in them
// resolve through a <base> element.
const QByteArray kLargePageScheme = QByteArrayLiteral("velcrest-page");

int WebKitNavigationType(QWebEnginePage::NavigationType type)
{
    switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked:
        return TBaseSafariBrowser::ntLinkClicked;
    case QWebEnginePage::NavigationTypeFormSubmitted:
        return TBaseSafariBrowser::ntFormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward:
        return TBaseSafariBrowser::ntBackForward;
    case QWebEnginePage::NavigationTypeReload:
        return TBaseSafariBrowser::ntReload;
    default: // typed, other, redirect
        return TBaseSafariBrowser::ntOther;
    }
}

// The length of `bytes` once percent-encoded into a data: address.
qsizetype DataUrlLength(const QByteArray &bytes)
{
    qsizetype n = 0;
    for (char c : bytes) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        n += plain ? 1 : 3;
    }
    return n;
}

// `html` with a <base> for `baseUrl` in front of the rest of the document (after a doctype).
QString WithBase(const QString &html, const QUrl &baseUrl)
{
    if (baseUrl.isEmpty())
        return html;
    const QString base =
        QStringLiteral("<base href=\"%1\">").arg(baseUrl.toString(QUrl::FullyEncoded).toHtmlEscaped());
    qsizetype at = 0;
    const QString start = html.left(64).trimmed();
    if (start.startsWith(QLatin1String("<!doctype"), Qt::CaseInsensitive)) {
        const qsizetype end = html.indexOf(QLatin1Char('>'));
        at = end < 0 ? 0 : end + 1;
    }
    QString result = html;
    result.insert(at, base);
    return result;
}

} // namespace

class TSafariBrowser::Page : public QWebEnginePage
{
public:
    Page(QWebEngineProfile *profile, TSafariBrowser *owner) : QWebEnginePage(profile, owner), m_owner(owner)
    {
        connect(this, &QWebEnginePage::newWindowRequested, this, &Page::NewWindowRequested);
        // What a page may ask of the machine is refused: its permissions, the full screen, being
        // the handler of a scheme, the user's files, a client certificate, a login.
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl &origin, Feature feature) {
                    setFeaturePermission(origin, feature, PermissionDeniedByUser);
                });
        connect(this, &QWebEnginePage::fullScreenRequested, this,
                [](QWebEngineFullScreenRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
                [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
                [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::selectClientCertificate, this,
                [](QWebEngineClientCertificateSelection selection) { selection.selectNone(); });
        // A null authenticator cancels the login.
        connect(this, &QWebEnginePage::authenticationRequired, this,
                [](const QUrl &, QAuthenticator *authenticator) { *authenticator = QAuthenticator(); });
        connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
                [](const QUrl &, QAuthenticator *authenticator, const QString &) {
                    *authenticator = QAuthenticator();
                });
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        // A server's page never reaches this machine's files, by a link, a frame or a script, and
        // hands no address of another scheme to the desktop.
        if (url.isLocalFile() || !m_owner->ShowsScheme(url.scheme()))
            return false;
        if (!isMainFrame)
            return true;
        // The load of a new window's address, decided when it was asked for.
        if (!m_windowLoad.isEmpty() && url == m_windowLoad) {
            m_windowLoad.clear();
            return true;
        }
        return m_owner->DecideNavigation(WebKitNavigationType(type), url, false);
    }

    // No second page is ever made: a window's address is answered in NewWindowRequested.
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

    // A page's dialogs would run an event loop of their own inside the window, which then could
    // be neither closed nor freed while one is open: none is shown. An alert is taken as read,
    // a question and a prompt as cancelled; leaving the page is always allowed.
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &message) override
    {
        return message == QCoreApplication::translate("QWebEnginePage", kLeavePageQuestion);
    }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override
    {
        return false;
    }
    // The page's file fields get no file: a server's page takes nothing from this machine.
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override
    {
        return {};
    }

private:
    // A page meant for a new window opens in this view: the window's address is offered to the
    // owner as one for a new window and, unless the owner takes it, the window's contents take
    // this page's place, so that a form posted to a new window is sent as it was posted (with its
    // fields). A window without an address opens nothing; the engine's contents made for a
    // refused window are let go.
    void NewWindowRequested(QWebEngineNewWindowRequest &request)
    {
        const QUrl url = request.requestedUrl();
        if (url.isEmpty() || url.scheme() == QLatin1String("about") || url.isLocalFile() ||
            !m_owner->ShowsScheme(url.scheme()))
            return;
        const int type = request.isUserInitiated() ? ntLinkClicked : ntOther;
        if (!m_owner->DecideNavigation(type, url, true))
            return;
        m_windowLoad = url;
        request.openIn(this);
    }

    static constexpr const char *kLeavePageQuestion =
        "Are you sure you want to leave this page? Changes that you made may not be saved.";

    TSafariBrowser *m_owner;
    QUrl m_windowLoad;
};

// The engine's view, which takes no drop: what the user drops on a page (a file, a text) is not
// handed to the page's script. A dialog the engine opens for the page over the view (the colour
// field's, or any other) is refused as soon as it is made, before it is shown.
class TSafariBrowser::EngineView : public QWebEngineView
{
public:
    explicit EngineView(QWidget *parent) : QWebEngineView(parent) { setAcceptDrops(false); }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::ChildPolished || event->type() == QEvent::ChildAdded) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (auto *widget = qobject_cast<QWidget *>(child))
                widget->setAcceptDrops(false);
            if (auto *dialog = qobject_cast<QDialog *>(child)) {
                // Shown for one turn of the loop at most: neither on the screen nor modal.
                dialog->setAttribute(Qt::WA_DontShowOnScreen);
                dialog->setWindowModality(Qt::NonModal);
                QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
            }
        }
        return QWebEngineView::event(event);
    }
    void dragEnterEvent(QDragEnterEvent *event) override { event->ignore(); }
    void dragMoveEvent(QDragMoveEvent *event) override { event->ignore(); }
    void dragLeaveEvent(QDragLeaveEvent *event) override { event->ignore(); }
    void dropEvent(QDropEvent *event) override { event->ignore(); }
};

class TSafariBrowser::LargePageHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    QUrl Add(const QByteArray &html)
    {
        const QString key = QString::number(++m_next);
        m_pages[key] = html;
        // Only the latest page stays reachable (for a reload).
        for (auto it = m_pages.begin(); it != m_pages.end();)
            it = it->first == key ? std::next(it) : m_pages.erase(it);
        return QUrl(QString::fromLatin1(kLargePageScheme) + QStringLiteral(":") + key);
    }

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const auto it = m_pages.find(job->requestUrl().path());
        if (it == m_pages.end()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto *buffer = new QBuffer(job);
        buffer->setData(it->second);
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
    }

private:
    std::map<QString, QByteArray> m_pages;
    quint64 m_next = 0;
};

void TSafariBrowser::PrepareEngine()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    QWebEngineUrlScheme scheme(kLargePageScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
}

TSafariBrowser::TSafariBrowser(QWidget *owner) : TBaseSafariBrowser(owner)
{
    PrepareEngine();
    // A private profile in memory: nothing of a server's page (cookies, storage, cache) is kept.
    m_profile = new QWebEngineProfile(this);
    // Off the record, what a page stores (IndexedDB, Cache API, files, databases, local and
    // session storage) lives in this process, up to a share of the machine's memory per origin
    // that the page does not give back. A server's page needs none of it: the engine asks this
    // filter (on its own thread) before a frame or a service worker reaches any of them, and
    // before it takes or sends a cookie, and the answer is always no.
    m_profile->cookieStore()->setCookieFilter(
        [](const QWebEngineCookieStore::FilterRequest &) { return false; });
    m_largePages = new LargePageHandler(this);
    m_profile->installUrlSchemeHandler(kLargePageScheme, m_largePages);

    m_page = new Page(m_profile, this);
    QWebEngineSettings *settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // A window is opened only on a user's click (a link for a new window, a window.open of a click's
    // handler), and then in this view: each window a script opened by itself would keep an engine
    // page in the page's process (about 0.5 MB), which no later step frees.
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // Nothing of a page reaches the desktop: no address of another scheme goes to the system's
    // opener, no full screen, no screen capture, no clipboard.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    settings->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    // Nor does it save anything: a download it starts is cancelled.
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest *download) { download->cancel(); });

    m_view = new EngineView(this);
    m_view->setPage(m_page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    connect(m_page, &QWebEnginePage::titleChanged, this,
            [this](const QString &title) { TitleReceived(title); });
    connect(m_page, &QWebEnginePage::loadingChanged, this, &TSafariBrowser::LoadingChanged);
    // A page process that could not start (or died) leaves the view blank: the owner shows the
    // page another way.
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    EngineFailed();
            });
}

TSafariBrowser::~TSafariBrowser()
{
    // The page goes before the profile it was made with.
    delete m_view;
    delete m_page;
    delete m_profile;
}

void TSafariBrowser::LoadHTMLString(const QString &html, const QUrl &baseUrl)
{
    const QByteArray bytes = html.toUtf8();
    if (DataUrlLength(bytes) <= kMaxDataUrlBytes) {
        m_page->setHtml(html, baseUrl);
        return;
    }
    m_page->load(m_largePages->Add(WithBase(html, baseUrl).toUtf8()));
}

void TSafariBrowser::LoadRequest(const QUrl &url)
{
    m_page->load(url);
}

bool TSafariBrowser::ShowsScheme(const QString &scheme) const
{
    return scheme == QLatin1String(kLargePageScheme) || TBaseSafariBrowser::ShowsScheme(scheme);
}

void TSafariBrowser::Back()
{
    m_page->triggerAction(QWebEnginePage::Back);
}

bool TSafariBrowser::CanBack() const
{
    return m_page->action(QWebEnginePage::Back)->isEnabled();
}

void TSafariBrowser::LoadingChanged(const QWebEngineLoadingInfo &info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
        DoLoadFinished();
        return;
    }
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || info.isErrorPage())
        return;
    switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
    case QWebEngineLoadingInfo::DnsErrorDomain:
    case QWebEngineLoadingInfo::CertificateErrorDomain:
    case QWebEngineLoadingInfo::InternalErrorDomain:
    case QWebEngineLoadingInfo::HttpErrorDomain:
        break;
    default: // an HTTP status shows the server's own page
        return;
    }
    // A navigation that was stopped (by the navigation rule or a newer load) is no failure.
    constexpr int kAborted = -3;
    if (info.errorCode() == kAborted || info.url().scheme() == QLatin1String("data"))
        return;
    const QMetaEnum domains = QMetaEnum::fromType<QWebEngineLoadingInfo::ErrorDomain>();
    TWebLoadError error;
    error.description = info.errorString();
    error.domain = QString::fromLatin1(domains.valueToKey(info.errorDomain()));
    error.code = info.errorCode();
    m_page->setHtml(GenerateErrorPage(info.url(), error), QUrl());
}

// ---------------------------------------------------------------------------------------------
// TWebViewModule

TBaseSafariBrowser *TWebViewModule::CreateBrowser(QWidget *parent)
{
    return new TSafariBrowser(parent);
}

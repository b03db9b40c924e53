#pragma once
// The browser control the failed-download window shows a server's page in.
//
// TBaseSafariBrowser holds what does not depend on the engine: the owner's events, the navigation
// rules and the error page. TSafariBrowser (launcher/webview/SafariBrowserEngine.h) draws pages with
// QtWebEngine and lives in a module that Lumvid loads on first use (WebViewModule.h); TTextPageBrowser
// (TextPageBrowser.h) shows a page as formatted text where the engine is not there or cannot start.
// Main thread only.

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

// Why a load failed, as the error page shows it.
struct TWebLoadError
{
    QString description;
    QString domain;
    int code = 0;
};

class TBaseSafariBrowser : public QWidget
{
    Q_OBJECT
public:
    // Navigation types, numbered as the page's owner knows them.
    enum NavigationType {
        ntLinkClicked = 0,
        ntFormSubmitted = 1,
        ntBackForward = 2,
        ntReload = 3,
        ntFormResubmitted = 4,
        ntOther = 5,
    };

    using TOnTitleChange = std::function<void(const QString &title)>;
    using TOnHandleOpenLink = std::function<void(const QString &url, bool newWindow, bool &handled)>;
    using TOnEngineFailed = std::function<void()>;

    explicit TBaseSafariBrowser(QWidget *owner = nullptr);

    bool HandleNavigationTypeOtherAsOpenLink() const { return m_handleOtherAsOpenLink; }
    void SetHandleNavigationTypeOtherAsOpenLink(bool on) { m_handleOtherAsOpenLink = on; }
    void SetOnTitleChange(TOnTitleChange handler) { m_onTitleChange = std::move(handler); }
    void SetOnHandleOpenLink(TOnHandleOpenLink handler) { m_onHandleOpenLink = std::move(handler); }
    // Called when the engine that draws the pages ended abnormally; the owner may show its page
    // another way. The control may be deleted from the handler only later (deleteLater).
    void SetOnEngineFailed(TOnEngineFailed handler) { m_onEngineFailed = std::move(handler); }

    // Shows an HTML text; relative addresses in it resolve against `baseUrl` (none when empty).
    virtual void LoadPage(const QString &html, const QString &baseUrl);
    // Loads an address.
    void Navigate(const QString &url);

    // The page shown when a load fails before any content arrived. Every text from outside is
    // HTML-escaped.
    virtual QString GenerateErrorPage(const QUrl &url, const TWebLoadError &error) const;

    // The navigation rule: an address of a scheme the view does not show is refused, never offered
    // to anyone; a link click (and, with the switch on, a navigation of type "other") with another
    // address is offered to the owner. Returns true when the view goes ahead itself, false when the
    // address was refused or the owner handled the link. `type` counts only from 0 to 5.
    bool DecideNavigation(int type, const QUrl &url, bool newWindow);

    // The schemes the view shows itself (lower case): the web's, and its own for pages given as
    // text. A page's address of any other scheme (a share, a mail address, a link of the
    // product's own scheme, anyone's custom scheme) goes nowhere.
    virtual bool ShowsScheme(const QString &scheme) const;

    virtual void LoadHTMLString(const QString &html, const QUrl &baseUrl) = 0;
    virtual void LoadRequest(const QUrl &url) = 0;

protected:
    virtual bool DoHandleOpenLink(const QString &url, bool newWindow);
    virtual void DoLoadFinished() {}
    // The engine reports the main frame's title.
    void TitleReceived(const QString &title);
    void EngineFailed();

private:
    bool m_handleOtherAsOpenLink = false;
    TOnTitleChange m_onTitleChange;
    TOnHandleOpenLink m_onHandleOpenLink;
    TOnEngineFailed m_onEngineFailed;
};

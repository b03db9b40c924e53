#pragma once
// The browser control that draws pages with QtWebEngine, and the module that carries it. Lumvid
// does not link this code: it loads the module (Contents/PlugIns of its bundle) the first time a
// failed-download window has a page to show (launcher/gui/WebViewModule.h). The engine's Chromium
// process starts with the first TSafariBrowser. Main thread only.

#include "launcher/gui/SafariBrowserUnit.h"
#include "launcher/gui/WebViewModule.h"

#include <QObject>

class QWebEngineProfile;
class QWebEngineView;
class QWebEngineLoadingInfo;

class TSafariBrowser : public TBaseSafariBrowser
{
    Q_OBJECT
public:
    explicit TSafariBrowser(QWidget *owner = nullptr);
    ~TSafariBrowser() override;

    // Registers what QtWebEngine must know before its first profile (the scheme of large pages).
    // Cheap: starts no engine process.
    static void PrepareEngine();

    void LoadHTMLString(const QString &html, const QUrl &baseUrl) override;
    void LoadRequest(const QUrl &url) override;
    void Back();
    bool CanBack() const;
    // Also the private scheme of large pages.
    bool ShowsScheme(const QString &scheme) const override;

    QWebEngineView *View() const { return m_view; }

    // Pages whose data: address would pass this many bytes go through the private scheme instead.
    static constexpr qsizetype kMaxDataUrlBytes = 2 * 1024 * 1024 - 64;

private:
    class Page;
    class EngineView;
    class LargePageHandler;
    void LoadingChanged(const QWebEngineLoadingInfo &info);

    QWebEngineProfile *m_profile = nullptr;
    Page *m_page = nullptr;
    LargePageHandler *m_largePages = nullptr;
    QWebEngineView *m_view = nullptr;
};

// The module's entry, found by QPluginLoader.
class TWebViewModule : public QObject, public IWebViewModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IWebViewModule_iid)
    Q_INTERFACES(IWebViewModule)
public:
    TBaseSafariBrowser *CreateBrowser(QWidget *parent) override;
};

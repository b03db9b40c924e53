#pragma once
// The window shown when a link gave a page or other data instead of a protected file: the address,
// the server's answer as a web page, and a hexadecimal dump of its first bytes under the response
// headers. A page appears only when data for it arrives; the browser is created with the first page
// to show (the web engine's, loaded then, or the text view where the engine can't start, see
// WebViewModule.h). Shown without modality; Escape or the close button ends it (finished()). Its
// owner frees it with CloseAndFree, never by deleting it, since an event loop may run inside it.

#include "launcher/gui/SafariBrowserUnit.h"

#include <QDialog>

#include <functional>
#include <memory>

class TStream;

namespace Ui {
class TtgVcpDownloadErrorForm;
}

class TtgVcpDownloadErrorForm : public QDialog
{
    Q_OBJECT
public:
    // Makes the browser control inside `parent` (tests give a recording one).
    using BrowserFactory = std::function<TBaseSafariBrowser *(QWidget *parent)>;

    explicit TtgVcpDownloadErrorForm(QWidget *owner = nullptr, BrowserFactory browserFactory = {});
    ~TtgVcpDownloadErrorForm() override;

    // Shows `content` as an HTML page for `url` (relative addresses resolve against it). An empty
    // title keeps the caption; `charset` is not used (the text is decoded already).
    void LoadFromString(const QString &title, const QString &content, const QString &url,
                        const QString &charset = QString());
    // Shows the data of `stream`: the dump of its first 1024 bytes under the headers and, when the
    // headers declare a text type, the decoded page. `commaHeaders` are the response's header
    // lines as comma-separated text.
    void LoadFromStream(TStream &stream, const QString &url, const QString &commaHeaders);

    // Closes the window, with any dialog of its own, and frees it once no event loop runs above the
    // program's own: a dialog's loop (or a step that lets events through) may have been entered from
    // one of its controls, whose return must find them standing. The window reports nothing.
    void CloseAndFree();

    // Lines of 16 bytes: offset (8 hex digits), the bytes as "XX " padded to 48, the bytes 32..127
    // as characters (others ".") padded to 16, CR LF.
    static QString HexDump(const QByteArray &bytes);
    // The text of the dump page: each header line and "\n", then "\n\r", then the dump.
    static QString HexViewText(const QStringList &headerLines, const QByteArray &bytes);

    // What tests look at.
    TBaseSafariBrowser *Browser() const { return m_browser; }
    bool BrowserPageVisible() const;
    bool HexPageVisible() const;
    bool BrowserPageActive() const;
    QString UrlText() const;
    QString HexViewContent() const;
    void ShowHexPage();
    void ShowBrowserPage();

private:
    void TabControl1Change(int index);
    TBaseSafariBrowser &EnsureBrowser();
    void SetBrowser(TBaseSafariBrowser *browser);
    void EngineFailed();
    void FreeOnceNoLoopRuns();

    std::unique_ptr<Ui::TtgVcpDownloadErrorForm> m_ui;
    BrowserFactory m_browserFactory;
    TBaseSafariBrowser *m_browser = nullptr;
    // The page shown, for showing it again when the engine fails.
    bool m_pageShown = false;
    QString m_pageContent;
    QUrl m_pageUrl;
};

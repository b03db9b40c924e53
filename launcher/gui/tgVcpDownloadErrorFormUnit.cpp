/*
 * Shows a failed download's answer, either as a decoded page string or as a raw response stream
 * whose leading bytes go to a hex view. LoadFromStream fills the hex page and passes any decoded
 * text to LoadFromString. LoadFromString remembers the page and loads it into the browser that
 * EnsureBrowser creates through the factory on first use. When the web engine reports failure,
 * EngineFailed puts a text-page control in its place and replays the remembered page. CloseAndFree
 * hides the window and retries deletion on a timer until no nested event loop is running.
 */
#include "launcher/gui/tgVcpDownloadErrorFormUnit.h"

#include "gui/Language.h"
#include "ui_tgVcpDownloadErrorFormUnit.h"

#include "gui/Application.h"
#include "launcher/gui/TextPageBrowser.h"
#include "launcher/gui/WebViewModule.h"
#include "net/HttpHeaderText.h"
#include "net/vcNetHTMLEncodeUtilsUnit.h"
#include "rtl/Streams.h"

#include <QFont>
#include <QGuiApplication>
#include <QStyle>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

// Tab indices of the browser and hex pages in TabControl1; kDumpBytes caps how many leading bytes
// of a stream the hex view shows.
constexpr int kBrowserPage = 0;
constexpr int kHexPage = 1;
constexpr int kDumpBytes = 1024;

} // namespace

TtgVcpDownloadErrorForm::TtgVcpDownloadErrorForm(QWidget *owner, BrowserFactory browserFactory)
    : QDialog(owner, Qt::Tool), m_ui(std::make_unique<Ui::TtgVcpDownloadErrorForm>()),
      m_browserFactory(std::move(browserFactory))
{
    m_ui->setupUi(this);
    gui::FormLoaded(this); // the texts of the form in the user's language
    // An empty factory falls back to the web view module, so EnsureBrowser can always call
    // m_browserFactory.
    if (!m_browserFactory)
        m_browserFactory = [](QWidget *parent) { return webview::CreateBrowser(parent); };
    setWindowTitle(gui::Application::Title());
    m_ui->img1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(50, 50));
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    m_ui->mmHexView->setFont(mono);
    // Both pages start hidden; each is revealed only when LoadFromString or LoadFromStream has
    // data for it.
    m_ui->TabControl1->setTabVisible(kHexPage, false);
    m_ui->TabControl1->setTabVisible(kBrowserPage, false);
    // TabControl1Change does nothing while no browser exists, so tab changes before the first page
    // are harmless.
    connect(m_ui->TabControl1, &QTabWidget::currentChanged, this,
            &TtgVcpDownloadErrorForm::TabControl1Change);
}

TtgVcpDownloadErrorForm::~TtgVcpDownloadErrorForm() = default;

TBaseSafariBrowser &TtgVcpDownloadErrorForm::EnsureBrowser()
{
    // Made on first need inside Rectangle1; later calls return the same control until EngineFailed
    // replaces it.
    if (!m_browser)
        SetBrowser(m_browserFactory(m_ui->Rectangle1));
    return *m_browser;
}

void TtgVcpDownloadErrorForm::SetBrowser(TBaseSafariBrowser *browser)
{
    m_browser = browser;
    // Rectangle1 needs a layout from setupUi, since it is dereferenced here without a check.
    m_ui->Rectangle1->layout()->addWidget(m_browser);
    // Starts visible only if the browser tab is current, matching what TabControl1Change keeps
    // afterwards.
    m_browser->setVisible(m_ui->TabControl1->currentIndex() == kBrowserPage);
    // Every control set here, the text fallback included, reports engine failure back to
    // EngineFailed.
    m_browser->SetOnEngineFailed([this] { EngineFailed(); });
}

void TtgVcpDownloadErrorForm::EngineFailed()
{
    // The engine's page process could not start or died: the page is shown as text instead (the
    // failed control goes once its signal has returned).
    TBaseSafariBrowser *failed = m_browser;
    // With no control there is nothing to replace, and a text-page control already is the
    // fallback, so a second failure cannot start another swap.
    if (!failed || dynamic_cast<TTextPageBrowser *>(failed))
        return;
    // Disconnected first so the failing control cannot call EngineFailed again; deleteLater defers
    // freeing until its signal handler has returned.
    failed->SetOnEngineFailed({});
    failed->hide();
    failed->deleteLater();
    SetBrowser(new TTextPageBrowser(m_ui->Rectangle1));
    // Replays only once LoadFromString has run; before that the fallback stays empty until a page
    // arrives.
    if (m_pageShown)
        m_browser->LoadHTMLString(m_pageContent, m_pageUrl);
}

void TtgVcpDownloadErrorForm::CloseAndFree()
{
    // Visible child dialogs are rejected first, so any modal loop they run can return.
    for (QDialog *dialog : findChildren<QDialog *>())
        if (dialog->isVisible())
            dialog->reject();
    hide();
    FreeOnceNoLoopRuns();
}

void TtgVcpDownloadErrorForm::FreeOnceNoLoopRuns()
{
    // A deletion asked for inside a nested loop would be carried out inside that loop, under
    // whatever entered it: the window waits, hidden, until only the program's own loop runs.
    if (QThread::currentThread()->loopLevel() <= 1) {
        deleteLater();
        return;
    }
    QTimer::singleShot(50, this, &TtgVcpDownloadErrorForm::FreeOnceNoLoopRuns);
}

void TtgVcpDownloadErrorForm::TabControl1Change(int index)
{
    if (m_browser)
        m_browser->setVisible(index == kBrowserPage);
}

void TtgVcpDownloadErrorForm::LoadFromString(const QString &title, const QString &content, const QString &url,
                                             const QString &)
{
    // The browser tab is made current before the load, so the control EnsureBrowser makes starts
    // visible.
    m_ui->TabControl1->setTabVisible(kBrowserPage, true);
    m_ui->TabControl1->setCurrentIndex(kBrowserPage);
    if (!title.isEmpty())
        setWindowTitle(title);
    m_ui->edUrl->setText(url);
    // Kept so that EngineFailed can show the same page again in the text control.
    m_pageShown = true;
    m_pageContent = content;
    // An empty url becomes a default QUrl, and the page then has no base for relative addresses.
    m_pageUrl = url.isEmpty() ? QUrl() : QUrl(url);
    TBaseSafariBrowser &browser = EnsureBrowser();
    browser.setVisible(true);
    browser.LoadHTMLString(content, m_pageUrl);
}

void TtgVcpDownloadErrorForm::LoadFromStream(TStream &stream, const QString &url, const QString &commaHeaders)
{
    m_ui->TabControl1->setTabVisible(kHexPage, true);
    m_ui->edUrl->setText(url);
    QString charset;
    // Empty text means no page is shown. charset is passed on, but LoadFromString ignores it.
    const QString text = DecodeHttpBodyStream(stream, commaHeaders, charset);

    // Rewound because decoding read from the stream; the dump starts again at byte 0.
    stream.Seek(0, TSeekOrigin::soBeginning);
    QByteArray bytes(kDumpBytes, Qt::Uninitialized);
    int32_t got = 0;
    // Read may return fewer bytes than asked. The loop collects up to 1024 bytes and stops at the
    // stream's end (n <= 0).
    while (got < kDumpBytes) {
        const int32_t n = stream.Read(bytes.data() + got, kDumpBytes - got);
        if (n <= 0)
            break;
        got += n;
    }
    // A 300-byte stream leaves a 300-byte array, so the dump has no lines of uninitialised bytes.
    bytes.truncate(got);

    // The dump's lines end in CR LF and the separator is LF CR; the text box shows each as one
    // line break.
    QString shown = HexViewText(net::CommaTextToHeaderLines(commaHeaders), bytes);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.remove(QLatin1Char('\r'));
    m_ui->mmHexView->setPlainText(shown);

    // With a page, LoadFromString also makes the browser tab current; otherwise the hex tab is
    // selected.
    if (!text.isEmpty())
        LoadFromString(gui::Application::Title(), text, url, charset);
    else
        m_ui->TabControl1->setCurrentIndex(kHexPage);
}

QString TtgVcpDownloadErrorForm::HexDump(const QByteArray &bytes)
{
    QString out;
    // For example, 20 bytes give two lines: offset 00000000 with 16 bytes and offset 00000010 with
    // 4.
    for (qsizetype offset = 0; offset < bytes.size(); offset += 16) {
        const qsizetype count = std::min<qsizetype>(16, bytes.size() - offset);
        // hex holds 16 groups of "XX " (48 chars) and a terminator; each snprintf of size 4 writes
        // 3 chars and a NUL, which the next group overwrites.
        char hex[49] = {};
        // Zero-filled, so a short last line's strings end after count entries.
        char chars[17] = {};
        for (qsizetype i = 0; i < count; ++i) {
            const auto b = static_cast<unsigned char>(bytes.at(offset + i));
            std::snprintf(hex + i * 3, 4, "%02X ", b);
            chars[i] = (b >= 32 && b <= 127) ? static_cast<char>(b) : '.';
        }
        char line[96];
        // The padding of %-48.48s and %-16.16s lines up the columns of a short last line. A full
        // line is 8+2+48+2+16+2 = 78 chars, within the 96-byte buffer.
        std::snprintf(line, sizeof line, "%.8llX  %-48.48s  %-16.16s\r\n",
                      static_cast<unsigned long long>(offset), hex, chars);
        out += QString::fromLatin1(line);
    }
    return out;
}

QString TtgVcpDownloadErrorForm::HexViewText(const QStringList &headerLines, const QByteArray &bytes)
{
    QString text;
    for (const QString &line : headerLines)
        text += line + QLatin1Char('\n');
    return text + QStringLiteral("\n\r") + HexDump(bytes);
}

bool TtgVcpDownloadErrorForm::BrowserPageVisible() const
{
    return m_ui->TabControl1->isTabVisible(kBrowserPage);
}

bool TtgVcpDownloadErrorForm::HexPageVisible() const
{
    return m_ui->TabControl1->isTabVisible(kHexPage);
}

bool TtgVcpDownloadErrorForm::BrowserPageActive() const
{
    return m_ui->TabControl1->currentIndex() == kBrowserPage;
}

QString TtgVcpDownloadErrorForm::UrlText() const
{
    return m_ui->edUrl->text();
}

QString TtgVcpDownloadErrorForm::HexViewContent() const
{
    return m_ui->mmHexView->toPlainText();
}

void TtgVcpDownloadErrorForm::ShowHexPage()
{
    m_ui->TabControl1->setCurrentIndex(kHexPage);
}

void TtgVcpDownloadErrorForm::ShowBrowserPage()
{
    m_ui->TabControl1->setCurrentIndex(kBrowserPage);
}

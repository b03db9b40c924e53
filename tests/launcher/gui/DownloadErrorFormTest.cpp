// The failed-download window: which pages appear for which answer, the dump's exact lines, Escape,
// and the browser following the page switch. A recording browser stands in for the web view.
#include "launcher/gui/tgVcpDownloadErrorFormUnit.h"
#include "tests/launcher/gui/LauncherGuiFixture.h"

#include "net/HttpHeaderText.h"
#include "rtl/Streams.h"
#include "tests/net/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// Records the HTML and base URL of every LoadHTMLString call, and ignores LoadRequest, so tests
// can check what the form gave the browser.
class RecordingBrowser : public TBaseSafariBrowser
{
public:
    using TBaseSafariBrowser::TBaseSafariBrowser;
    void LoadHTMLString(const QString &html, const QUrl &baseUrl) override { loads.append({html, baseUrl}); }
    void LoadRequest(const QUrl &) override {}

    QList<QPair<QString, QUrl>> loads;
};

class DownloadErrorForm : public testing::Test
{
protected:
    void SetUp() override
    {
        LauncherTestApp();
        // The form's caption is compared with this title when a load gives none.
        gui::Application::SetTitle(QStringLiteral("Velcrest Плеер"));
    }

    std::unique_ptr<TtgVcpDownloadErrorForm> MakeForm()
    {
        // The form makes its browser through this factory with the parent it chooses. The counter
        // lets tests check when a browser is made and that it is made only once.
        return std::make_unique<TtgVcpDownloadErrorForm>(nullptr, [this](QWidget *parent) {
            ++browsersMade;
            return new RecordingBrowser(parent);
        });
    }

    static QStringList Headers(const QString &contentType)
    {
        // Header lines in the "Name: value" form the answer's headers come in.
        return {QStringLiteral("Content-Type: ") + contentType, QStringLiteral("Server: test")};
    }

    int browsersMade = 0;
};

// Fills the form from a stream of `bytes` with the response headers given.
void LoadBytes(TtgVcpDownloadErrorForm &form, const QByteArray &bytes, const QString &url,
               const QStringList &headers)
{
    TMemoryStream stream;
    stream.WriteBuffer(bytes.constData(), bytes.size());
    // The header lines are joined into comma text before the form receives them.
    form.LoadFromStream(stream, url, net::HeaderLinesToCommaText(headers));
}

QByteArray Bytes(int size)
{
    // Byte i holds i modulo 256, so in the first 256 bytes each byte's value equals its offset,
    // and any dump line can be predicted from its offset.
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>(i & 0xFF);
    return b;
}

} // namespace

TEST(HexDump, FormatsLinesOfSixteenBytes)
{
    // Empty data gives an empty dump with no line end.
    EXPECT_EQ(TtgVcpDownloadErrorForm::HexDump(QByteArray()), QString());
    // The hex column is padded to 48 characters (16 × 3) and the text column to 16, with two
    // spaces before each. So "2F 31 00" gets 40 spaces and "/1." gets 13, and byte 0 shows as a
    // dot.
    EXPECT_EQ(TtgVcpDownloadErrorForm::HexDump(QByteArray("\x2F\x31\x00", 3)),
              QStringLiteral("00000000  2F 31 00") + QString(48 - 8, ' ') + QStringLiteral("  /1.") +
                  QString(13, ' ') + QStringLiteral("\r\n"));
    // Exactly 16 bytes: one full line and nothing after it; 127 is a character, 128 a dot.
    QByteArray sixteen(16, 'A');
    sixteen[14] = '\x7F';
    sixteen[15] = '\x80';
    // The 16 hex fields with their trailing spaces fill the 48 columns exactly. 0x7F shows as
    // itself and 0x80 as a dot.
    EXPECT_EQ(TtgVcpDownloadErrorForm::HexDump(sixteen),
              QStringLiteral("00000000  ") + QStringLiteral("41 ").repeated(14) + QStringLiteral("7F 80 ") +
                  QStringLiteral("  ") + QString(14, 'A') + QChar(0x7F) + QStringLiteral(".\r\n"));

    // 300 bytes make 18 full lines (288 bytes) and one of 12. The last line starts at offset 0x120
    // with bytes 0x20 to 0x2B, and is padded to the full 76 characters.
    const QStringList lines = TtgVcpDownloadErrorForm::HexDump(Bytes(300)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 20); // 19 lines and the empty rest after the last CR LF
    EXPECT_TRUE(lines[18].startsWith(QStringLiteral("00000120  20 21 22 23 24 25 26 27 28 29 2A 2B   ")));
    EXPECT_EQ(lines[18].size(), 8 + 2 + 48 + 2 + 16);
    EXPECT_TRUE(lines[18].endsWith(QStringLiteral(" !\"#$%&'()*+    ")));
    // Offsets are upper-case hexadecimal.
    EXPECT_TRUE(
        TtgVcpDownloadErrorForm::HexDump(Bytes(4096)).contains(QStringLiteral("\r\n00000FF0  F0 F1")));
}

TEST(HexDump, ViewTextPutsHeaderLinesAndTheSeparatorFirst)
{
    // The header lines are joined by "\n", and the separator "\n\r" follows. With no data, the
    // text ends right after it.
    EXPECT_EQ(
        TtgVcpDownloadErrorForm::HexViewText({QStringLiteral("A: 1"), QStringLiteral("B: 2")}, QByteArray()),
        QStringLiteral("A: 1\nB: 2\n\n\r"));
}

TEST_F(DownloadErrorForm, HtmlAnswerShowsBothPagesWithTheBrowserActive)
{
    auto form = MakeForm();
    // Before any load, neither page is shown and no browser has been made.
    EXPECT_FALSE(form->BrowserPageVisible());
    EXPECT_FALSE(form->HexPageVisible());
    EXPECT_EQ(browsersMade, 0) << "the browser is made only for a page to show";

    // 12 + 274 + 14 bytes make a page of exactly 300 bytes, so its dump has 19 lines.
    const QByteArray page = "<html><body>" + QByteArray(300 - 26, 'x') + "</body></html>";
    LoadBytes(*form, page, QStringLiteral("http://host.ru/a.vcp"), Headers(QStringLiteral("text/html")));

    EXPECT_TRUE(form->BrowserPageVisible());
    EXPECT_TRUE(form->HexPageVisible());
    EXPECT_TRUE(form->BrowserPageActive());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Velcrest Плеер"));
    EXPECT_EQ(form->UrlText(), QStringLiteral("http://host.ru/a.vcp"));
    // Browser returns the widget the factory made, a RecordingBrowser here.
    auto *browser = static_cast<RecordingBrowser *>(form->Browser());
    ASSERT_NE(browser, nullptr);
    ASSERT_EQ(browser->loads.size(), 1);
    // The page goes to the browser once, decoded as Latin-1, with the answer's URL as the base.
    EXPECT_EQ(browser->loads[0].first, QString::fromLatin1(page));
    EXPECT_EQ(browser->loads[0].second, QUrl(QStringLiteral("http://host.ru/a.vcp")));

    // Split on "\n": the two header lines, the empty separator line, 19 dump lines (the first
    // starting with the separator's "\r"), and the empty rest after the last line end.
    const QStringList shown = form->HexViewContent().split(QLatin1Char('\n'));
    EXPECT_EQ(shown.mid(0, 3), (QStringList{QStringLiteral("Content-Type: text/html"),
                                            QStringLiteral("Server: test"), QString()}));
    EXPECT_EQ(shown.size(), 3 + 19 + 1);

    // The browser follows the page switch.
    form->show();
    // The browser becomes visible only once the form is shown.
    EXPECT_TRUE(browser->isVisible());
    form->ShowHexPage();
    // isVisibleTo checks against the form, so the result does not depend on the window system.
    EXPECT_FALSE(browser->isVisibleTo(form.get()));
    form->ShowBrowserPage();
    EXPECT_TRUE(browser->isVisibleTo(form.get()));
}

TEST_F(DownloadErrorForm, BinaryAnswerShowsOnlyTheDumpOfTheFirst1024Bytes)
{
    auto form = MakeForm();
    // Only the first 1024 of the 5000 bytes are dumped. That makes 64 lines, the last starting at
    // offset 0x3F0 with the bytes 0xF0 and 0xF1, and with a binary content type no browser is
    // made.
    const QByteArray data = Bytes(5000);
    LoadBytes(*form, data, QStringLiteral("http://host.ru/b.vcp"),
              Headers(QStringLiteral("application/octet-stream")));

    EXPECT_FALSE(form->BrowserPageVisible());
    EXPECT_TRUE(form->HexPageVisible());
    EXPECT_FALSE(form->BrowserPageActive());
    EXPECT_EQ(browsersMade, 0);
    const QStringList shown = form->HexViewContent().split(QLatin1Char('\n'));
    EXPECT_EQ(shown.size(), 3 + 64 + 1);
    EXPECT_TRUE(shown[3 + 63].startsWith(QStringLiteral("000003F0  F0 F1")));
}

TEST_F(DownloadErrorForm, ErrorPageAloneShowsOnlyTheBrowserAndEscapeClosesOnce)
{
    auto form = MakeForm();
    // A page given as a string, with no dump, shows only the browser page.
    form->LoadFromString(QString(), QStringLiteral("<p>404</p>"), QStringLiteral("http://host.ru/c.vcp"));
    EXPECT_TRUE(form->BrowserPageVisible());
    EXPECT_FALSE(form->HexPageVisible());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Velcrest Плеер")) << "an empty title keeps the caption";
    // A second load reuses the browser already made, and a non-empty title replaces the caption.
    form->LoadFromString(QStringLiteral("Другой"), QStringLiteral("<p>2</p>"),
                         QStringLiteral("http://host.ru/c.vcp"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Другой"));
    EXPECT_EQ(browsersMade, 1);

    form->show();
    // finished must be emitted exactly once for one Escape, and the form must be hidden.
    QSignalSpy finished(form.get(), &QDialog::finished);
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(form->isVisible());
}

// A page that alerts in a loop, or whose colour field the user clicks, never holds its window: the
// user's Escape, coming from the window system while the page would ask and the user's clicks have
// put the focus into the page, closes it. (The web engine's view.)
TEST_F(DownloadErrorForm, PageAlertingInALoopNeverHoldsTheWindow)
{
    // No factory is given, so the form makes its own browser.
    TtgVcpDownloadErrorForm form;
    // The colour field covers the whole page, so every click lands on it. The script raises alerts
    // for four seconds.
    form.LoadFromString(
        QString(),
        QStringLiteral("<html><body>looping<input type=\"color\" style=\"position:fixed;left:0;"
                       "top:0;width:100%;height:100%\"><script>var end = Date.now() + 4000;"
                       "while (Date.now() < end) alert('again');</script></body></html>"),
        QStringLiteral("http://127.0.0.1:9/page.vcp"));
    form.show();
    QSignalSpy finished(&form, &QDialog::finished);
    // The user clicks the page's colour field until Escape.
    QTimer click;
    QObject::connect(&click, &QTimer::timeout, [&] {
        const QWidget *browser = form.Browser();
        // Clicks aim at the browser's centre, mapped to the form, and go through the window handle
        // as window-system input does.
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {},
                          browser->mapTo(&form, browser->rect().center()));
    });
    QObject::connect(&form, &QDialog::finished, &click, &QTimer::stop);
    click.start(150);
    // Escape is sent through the window handle after one second, while the page is still alerting.
    QTimer::singleShot(1000, &form, [&] { QTest::keyClick(form.windowHandle(), Qt::Key_Escape); });
    // A dialog that holds the window is let go after a while, so that the test ends.
    bool held = false;
    QTimer release;
    // From 2.5 seconds on, any active modal widget is closed every 20 ms and noted in held, so a
    // dialog that holds the window fails the test instead of hanging it.
    QObject::connect(&release, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            held = true;
            modal->close();
        }
    });
    QTimer::singleShot(2500, &release, [&] { release.start(20); });
    // Waits up to six seconds for the form to finish.
    EXPECT_TRUE(ProcessEventsUntil([&] { return !finished.isEmpty(); }, 6000));
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(held) << "a dialog of the page held the window";
    ProcessEventsUntil([] { return false; }, 3500); // the page's loop ends
}

// Saves the window with a server's HTML answer and with binary data when VELCREST_SCREENSHOT_DIR is
// set (run under Xvfb to see what a user sees).
TEST(DownloadErrorFormScreens, Screenshots)
{
    const QString dir = qEnvironmentVariable("VELCREST_SCREENSHOT_DIR");
    // Without the variable the test is skipped, so normal runs write no images.
    if (dir.isEmpty())
        GTEST_SKIP() << "VELCREST_SCREENSHOT_DIR not set";
    LauncherTestApp();
    gui::Application::SetTitle(QStringLiteral("Velcrest Плеер"));
    // Every request gets the stylesheet, so the page's relative link to style.css loads from the
    // page's own server.
    nettest::ScriptedHttpServer server([](const nettest::ScriptedRequest &, nettest::ScriptedConnection &c) {
        c.Send(nettest::HttpAnswer("200 OK", {"Content-Type: text/css"},
                                   "h1 { color: #b00020; font-family: sans-serif; }"));
    });
    const QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>404</title>"
                            "<link rel=\"stylesheet\" href=\"style.css\"></head><body><h1>404 Not Found</h1>"
                            "<p>The file <b>book.vcp</b> was moved. <a href=\"/\">Home</a></p>"
                            "<hr><address>nginx</address></body></html>";
    const QString url = server.Url(QStringLiteral("/files/book.vcp"));
    {
        TtgVcpDownloadErrorForm form;
        LoadBytes(
            form, page, url,
            {QStringLiteral("Content-Type: text/html; charset=utf-8"), QStringLiteral("Server: nginx")});
        form.show();
        bool loaded = false;
        // The page counts as loaded when the browser reports the page's own title, "404". After
        // that, a further 1.5 seconds of events run before the grab.
        form.Browser()->SetOnTitleChange([&](const QString &title) { loaded = title == "404"; });
        ProcessEventsUntil([&] { return loaded; }, 15000);
        ProcessEventsUntil([] { return false; }, 1500);
        form.grab().save(dir + QStringLiteral("/download-error-html.png"));
        form.ShowHexPage();
        ProcessEventsUntil([] { return false; }, 300);
        form.grab().save(dir + QStringLiteral("/download-error-html-hex.png"));
    }
    {
        // Where the engine can't start: the page as text.
        webview::SetModulePathForTesting(QStringLiteral("/nonexistent/webview.so"));
        // The engine's module path is broken only while this form is made and loaded, and restored
        // right after, so the next form gets the engine again.
        TtgVcpDownloadErrorForm form;
        LoadBytes(
            form, page, url,
            {QStringLiteral("Content-Type: text/html; charset=utf-8"), QStringLiteral("Server: nginx")});
        webview::SetModulePathForTesting(QStringLiteral(WEBVIEW_MODULE));
        form.show();
        ProcessEventsUntil([] { return false; }, 500);
        form.grab().save(dir + QStringLiteral("/download-error-html-as-text.png"));
    }
    {
        TtgVcpDownloadErrorForm form;
        // A ZIP signature followed by 2000 patterned bytes, matching the Content-Length of 2004.
        const QByteArray data = QByteArray("PK\x03\x04", 4) + Bytes(2000);
        LoadBytes(form, data, url,
                  {QStringLiteral("Content-Type: application/zip"), QStringLiteral("Content-Length: 2004")});
        form.show();
        ProcessEventsUntil([] { return false; }, 500);
        form.grab().save(dir + QStringLiteral("/download-error-binary.png"));
    }
}

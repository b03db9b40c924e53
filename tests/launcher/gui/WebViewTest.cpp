// The browser control: its error page, its navigation rule, and QtWebEngine against a local server
// (relative addresses resolve against the page's address, clicks navigate, failures show the error
// page, pages over the data-address limit still load whole), and what a hostile page cannot do: hand
// an address to the desktop, hold the window with a dialog, or grow memory by opening windows.
#include "launcher/gui/TextPageBrowser.h"
#include "launcher/webview/SafariBrowserEngine.h"
#include "tests/launcher/gui/LauncherGuiFixture.h"
#include "tests/net/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <optional>

namespace {

class RuleBrowser : public TBaseSafariBrowser
{
public:
    void LoadHTMLString(const QString &, const QUrl &) override {}
    void LoadRequest(const QUrl &) override {}
};

// A port nothing listens on.
int ClosedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString PageText(TSafariBrowser &browser)
{
    QString text;
    bool done = false;
    browser.View()->page()->toPlainText([&](const QString &t) {
        text = t;
        done = true;
    });
    ProcessEventsUntil([&] { return done; });
    return text;
}

// Tells a press anywhere on a page by its title, so that a test knows its click reached the page:
// under a window system the first frames of a page may not take input yet.
const QString kPressProbe = QStringLiteral(
    "<script>addEventListener('mousedown', function () { document.title = 'pressed'; }, true);</script>");

// A user's click at `at`, repeated until the page (carrying kPressProbe) has seen a press.
bool ClickPage(TSafariBrowser &browser, QStringList &titles, QPoint at = QPoint(200, 150))
{
    titles.removeAll(QStringLiteral("pressed"));
    for (int i = 0; i < 20; ++i) {
        QTest::mouseClick(browser.View()->focusProxy(), Qt::LeftButton, {}, at);
        if (ProcessEventsUntil([&] { return titles.contains(QStringLiteral("pressed")); }, 1000))
            return true;
    }
    return false;
}

// Stands in for the desktop's opener and records what it is asked to open. Under a window system
// the desktop services run `xdg-open` from PATH; offscreen they open nothing themselves, so URL
// handlers for the schemes tried keep the same record there.
class DesktopOpener : public QObject
{
    Q_OBJECT
public:
    explicit DesktopOpener(const QStringList &schemes) : m_schemes(schemes)
    {
        m_log = m_dir.filePath(QStringLiteral("opened.log"));
        QFile script(m_dir.filePath(QStringLiteral("xdg-open")));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(m_log) + "'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ":" + m_path);
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            for (const QString &scheme : m_schemes)
                QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    ~DesktopOpener() override
    {
        for (const QString &scheme : m_schemes)
            QDesktopServices::unsetUrlHandler(scheme);
        qputenv("PATH", m_path);
    }

    QStringList Calls() const
    {
        QStringList calls = m_calls;
        QFile log(m_log);
        if (log.open(QIODevice::ReadOnly))
            calls += QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return calls;
    }

    Q_INVOKABLE void Open(const QUrl &url) { m_calls << url.toString(); }

private:
    QTemporaryDir m_dir;
    QStringList m_schemes;
    QString m_log;
    QByteArray m_path;
    QStringList m_calls;
};

// Records every modal window that opens while it exists (a page's dialog runs one) and closes it,
// so that code which shows one still comes back.
class ModalWatch
{
public:
    ModalWatch()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                m_seen << QString::fromLatin1(modal->metaObject()->className());
                modal->close();
            }
        });
        m_timer.start(50);
    }
    const QStringList &Seen() const { return m_seen; }

private:
    QTimer m_timer;
    QStringList m_seen;
};

// The resident memory of a process, in bytes (0 when it cannot be read).
qint64 ResidentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Delivers a drag of `data` to `at` in `window` as the window system does: to the widget under
// the point that takes drops, or its nearest ancestor that does, as enter, move and drop. Returns
// whether a widget took the drop.
bool DropOn(QWidget *window, QPoint at, QMimeData *data)
{
    QWidget *target = window->childAt(at);
    if (!target)
        target = window;
    while (target && !target->isWindow() && !target->acceptDrops())
        target = target->parentWidget();
    if (!target || !target->acceptDrops())
        return false;
    const QPoint local = target->mapFrom(window, at);
    QDragEnterEvent enter(local, Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    ProcessEventsUntil([] { return false; }, 300);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(local, Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    ProcessEventsUntil([] { return false; }, 300);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(QPointF(local), Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

} // namespace

TEST(WebView, ErrorPageIsTheTemplateWithEscapedTexts)
{
    LauncherTestApp();
    RuleBrowser browser;
    const QString page =
        browser.GenerateErrorPage(QUrl(QStringLiteral("http://h.ru/a b?<x>")),
                                  {QStringLiteral("Refused <b>&</b>"), QStringLiteral("Conn\"Domain"), -102});
    EXPECT_EQ(page, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\r"
                                   "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n\r"
                                   "<head><title>Не удалось загрузить страницу</title></head>\n\r"
                                   "<body>\n\r"
                                   "<h2>Не удалось загрузить URL:<br /> http://h.ru/a%20b?%3Cx%3E</h2>\n\r"
                                   "Ошибка: Refused &lt;b&gt;&amp;&lt;/b&gt; <br />\n\r"
                                   "<pre>Conn&quot;Domain: -102</pre>\n\r"
                                   "</body></html>"));
}

TEST(WebView, NavigationRuleOffersLinkClicksToTheOwner)
{
    LauncherTestApp();
    struct Case
    {
        int type;
        bool otherSwitch;
        bool ownerHandles;
        bool goesAhead;
        bool offered;
    } cases[] = {
        {TBaseSafariBrowser::ntLinkClicked, false, false, true, true},
        {TBaseSafariBrowser::ntLinkClicked, false, true, false, true},
        {TBaseSafariBrowser::ntOther, false, true, true, false},
        {TBaseSafariBrowser::ntOther, true, true, false, true},
        {TBaseSafariBrowser::ntFormSubmitted, true, true, true, false},
        {TBaseSafariBrowser::ntBackForward, true, true, true, false},
        {6, true, true, true, false},
        {-1, true, true, true, false},
    };
    for (const Case &c : cases) {
        RuleBrowser browser;
        browser.SetHandleNavigationTypeOtherAsOpenLink(c.otherSwitch);
        int offers = 0;
        bool newWindowSeen = false;
        browser.SetOnHandleOpenLink([&](const QString &url, bool newWindow, bool &handled) {
            ++offers;
            newWindowSeen = newWindow;
            EXPECT_EQ(url, QStringLiteral("http://h.ru/x"));
            handled = c.ownerHandles;
        });
        EXPECT_EQ(browser.DecideNavigation(c.type, QUrl(QStringLiteral("http://h.ru/x")), true), c.goesAhead)
            << c.type;
        EXPECT_EQ(offers, c.offered ? 1 : 0) << c.type;
        EXPECT_EQ(newWindowSeen, c.offered) << c.type;
    }
    RuleBrowser noHandler;
    EXPECT_TRUE(noHandler.DecideNavigation(TBaseSafariBrowser::ntLinkClicked,
                                           QUrl(QStringLiteral("http://h.ru/")), false));

    // An address of a scheme the view does not show is refused and offered to nobody.
    RuleBrowser refusing;
    int offers = 0;
    refusing.SetOnHandleOpenLink([&](const QString &, bool, bool &) { ++offers; });
    for (const char *address : {"smb://server/share", "mailto:a@example.com", "velcrest:h|127.0.0.1:1/x.vcp",
                                "x-custom:payload", "file:///etc/passwd", "javascript:alert(1)"})
        EXPECT_FALSE(refusing.DecideNavigation(TBaseSafariBrowser::ntLinkClicked,
                                               QUrl(QString::fromLatin1(address)), false))
            << address;
    EXPECT_EQ(offers, 0);
}

class WebEngineView : public testing::Test
{
protected:
    void SetUp() override { LauncherTestApp(); }

    nettest::ScriptedHttpServer server{[](const nettest::ScriptedRequest &request,
                                          nettest::ScriptedConnection &c) {
        c.Send(
            nettest::HttpAnswer("200 OK", {"Content-Type: text/html"},
                                "<html><title>t</title><body>served " + request.target + "</body></html>"));
    }};

    // Shows `browser` at 400 x 300 and records its titles in `titles`.
    static void Show(TSafariBrowser &browser, QStringList &titles)
    {
        browser.resize(400, 300);
        browser.show();
        browser.SetOnTitleChange([&titles](const QString &t) { titles << t; });
    }

    bool Requested(const QByteArray &target)
    {
        for (const auto &r : server.Requests())
            if (r.target == target)
                return true;
        return false;
    }
};

TEST_F(WebEngineView, PageResolvesAgainstItsAddressAndLinksNavigateInPlace)
{
    TSafariBrowser browser;
    QStringList titles;
    Show(browser, titles);
    QStringList offered;
    browser.SetOnHandleOpenLink([&](const QString &url, bool newWindow, bool &) {
        offered << url + (newWindow ? QStringLiteral(" new") : QString());
    });

    browser.LoadPage(QStringLiteral("<html><body style=\"margin:0\"><img src=\"pic.png\" width=\"1\">"
                                    "<a href=\"next.html\" target=\"_blank\" "
                                    "style=\"display:block;height:200px\">next</a></body></html>") +
                         kPressProbe,
                     server.Url(QStringLiteral("/dir/page.vcp")));
    ASSERT_TRUE(ProcessEventsUntil([&] { return Requested("/dir/pic.png"); }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return PageText(browser).contains(QStringLiteral("next")); }));

    // A user's click (a script's click may not open a new window).
    ASSERT_TRUE(ClickPage(browser, titles, QPoint(50, 100)));
    ASSERT_TRUE(ProcessEventsUntil([&] { return Requested("/dir/next.html"); }));
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return PageText(browser).contains(QStringLiteral("served /dir/next.html")); }));
    EXPECT_EQ(offered, QStringList{server.Url(QStringLiteral("/dir/next.html")) + QStringLiteral(" new")});
    EXPECT_TRUE(titles.contains(QStringLiteral("t")));
}

// A window.open of a click's handler answers with this view, which then shows the page in place;
// a local file is not reached that way. A script that opens a window by itself gets none.
TEST_F(WebEngineView, ClickedWindowOpensInPlaceButNeverALocalFile)
{
    TSafariBrowser browser;
    QStringList titles;
    Show(browser, titles);
    const QString secret = QDir::tempPath() + QStringLiteral("/secret.txt");
    {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("SECRET-CONTENT");
    }
    const auto page = [](const QString &text, const QString &address) {
        return QStringLiteral("<html><body><button style=\"position:fixed;left:0;top:0;width:100%;"
                              "height:100%\" onclick=\"window.open('%2')\">%1</button><script>"
                              "document.title = window.open('%2') ? 'opened' : 'refused';</script>"
                              "</body></html>")
                   .arg(text, address) +
               kPressProbe;
    };
    const auto click = [&] { ASSERT_TRUE(ClickPage(browser, titles)); };
    browser.LoadPage(page(QStringLiteral("first"), QUrl::fromLocalFile(secret).toString()),
                     server.Url(QStringLiteral("/dir/page.vcp")));
    ASSERT_TRUE(ProcessEventsUntil([&] { return titles.contains(QStringLiteral("refused")); }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return PageText(browser).contains(QStringLiteral("first")); }));
    click();
    ProcessEventsUntil([] { return false; }, 1500);
    EXPECT_FALSE(PageText(browser).contains(QStringLiteral("SECRET-CONTENT")));
    EXPECT_TRUE(PageText(browser).contains(QStringLiteral("first")));

    browser.LoadPage(page(QStringLiteral("second"), QStringLiteral("opened.html")),
                     server.Url(QStringLiteral("/dir/page.vcp")));
    ASSERT_TRUE(ProcessEventsUntil([&] { return PageText(browser).contains(QStringLiteral("second")); }));
    EXPECT_FALSE(Requested("/dir/opened.html")) << "a script opened a window by itself";
    click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return Requested("/dir/opened.html"); }));
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return PageText(browser).contains(QStringLiteral("served /dir/opened.html")); }));
    EXPECT_FALSE(titles.contains(QStringLiteral("opened")));
}

TEST_F(WebEngineView, OwnerThatHandlesALinkKeepsTheViewWhereItIs)
{
    TSafariBrowser browser;
    browser.show();
    browser.SetOnHandleOpenLink([](const QString &, bool, bool &handled) { handled = true; });
    browser.LoadPage(QStringLiteral("<a href=\"away.html\">away</a> here"), server.Url(QStringLiteral("/")));
    ASSERT_TRUE(ProcessEventsUntil([&] { return PageText(browser).contains(QStringLiteral("here")); }));
    browser.View()->page()->runJavaScript(QStringLiteral("document.links[0].click()"));
    ProcessEventsUntil([] { return false; }, 1500);
    EXPECT_FALSE(Requested("/away.html"));
    EXPECT_TRUE(PageText(browser).contains(QStringLiteral("here")));
}

TEST_F(WebEngineView, FailedNavigationShowsTheErrorPageWithTheAddress)
{
    TSafariBrowser browser;
    browser.show();
    const QString dead = QStringLiteral("http://127.0.0.1:%1/gone.vcp").arg(ClosedPort());
    browser.LoadPage(QStringLiteral("<a href=\"%1\">dead</a>").arg(dead), server.Url(QStringLiteral("/")));
    ASSERT_TRUE(ProcessEventsUntil([&] { return PageText(browser).contains(QStringLiteral("dead")); }));
    browser.View()->page()->runJavaScript(QStringLiteral("document.links[0].click()"));
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return PageText(browser).contains(QStringLiteral("Не удалось загрузить URL")); }));
    EXPECT_TRUE(PageText(browser).contains(dead));
}

TEST_F(WebEngineView, PageOverTheDataAddressLimitLoadsWholeWithItsBase)
{
    TSafariBrowser browser;
    browser.show();
    // Cyrillic text triples in a data: address; about 1.2 MB of it passes the limit.
    const QString filler = QString::fromUtf16(u"ж").repeated(600 * 1024);
    browser.LoadPage(QStringLiteral("<!DOCTYPE html><html><body><img src=\"big.png\">") + filler +
                         QStringLiteral("<p>END-OF-PAGE</p></body></html>"),
                     server.Url(QStringLiteral("/large/page.vcp")));
    ASSERT_TRUE(
        ProcessEventsUntil([&] { return PageText(browser).contains(QStringLiteral("END-OF-PAGE")); }));
    EXPECT_TRUE(ProcessEventsUntil([&] { return Requested("/large/big.png"); }));
}

// A page's link, form or script of any scheme the view does not show itself goes nowhere: not to
// the desktop's opener, not to the owner, and the page stays. The link of the product's own scheme
// is one of them (a page starts no request). An http link, clicked the same way, still navigates.
TEST_F(WebEngineView, PageHandsNoAddressToTheDesktop)
{
    DesktopOpener opener({QStringLiteral("smb"), QStringLiteral("sftp"), QStringLiteral("mailto"),
                          QStringLiteral("velcrest"), QStringLiteral("x-lumvid-test")});
    const QString cover = QStringLiteral("position:fixed;left:0;top:0;width:100%;height:100%;display:block");
    struct Case
    {
        const char *what;
        QString body;
    } cases[] = {
        {"smb link", QStringLiteral("<a href=\"smb://server/share/x.vcp\" style=\"%1\">MARK</a>")},
        {"sftp link", QStringLiteral("<a href=\"sftp://server/x\" style=\"%1\">MARK</a>")},
        {"mail link", QStringLiteral("<a href=\"mailto:a@example.com\" style=\"%1\">MARK</a>")},
        {"own scheme", QStringLiteral("<a href=\"velcrest:h|127.0.0.1:1/x.vcp\" style=\"%1\">MARK</a>")},
        {"custom scheme", QStringLiteral("<a href=\"x-lumvid-test:payload\" style=\"%1\">MARK</a>")},
        {"new window",
         QStringLiteral("<a href=\"x-lumvid-test:blank\" target=\"_blank\" style=\"%1\">MARK</a>")},
        {"script window", QStringLiteral("<button onclick=\"window.open('smb://server/w')\" "
                                         "style=\"%1\">MARK</button>")},
        {"form",
         QStringLiteral("MARK<form action=\"x-lumvid-test:form\" method=\"post\"><input type=\"submit\" "
                        "value=\"MARK\" style=\"%1\"></form>")},
        {"script",
         QStringLiteral("<button onclick=\"location.href='smb://server/s'\" style=\"%1\">MARK</button>")},
        {"http control", QStringLiteral("<a href=\"followed.html\" style=\"%1\">MARK</a>")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool control = QByteArray(c.what) == "http control";
        TSafariBrowser browser;
        browser.resize(400, 300);
        browser.show();
        QStringList offered;
        browser.SetOnHandleOpenLink([&](const QString &url, bool, bool &) { offered << url; });
        QStringList titles;
        browser.SetOnTitleChange([&](const QString &t) { titles << t; });
        browser.LoadPage(QStringLiteral("<html><body>") + c.body.arg(cover) + kPressProbe +
                             QStringLiteral("</body></html>"),
                         server.Url(QStringLiteral("/page.vcp")));
        ASSERT_TRUE(ProcessEventsUntil([&] { return PageText(browser).contains(QStringLiteral("MARK")); }));
        const qsizetype openedBefore = opener.Calls().size();
        ASSERT_TRUE(ClickPage(browser, titles));
        if (control) {
            EXPECT_TRUE(ProcessEventsUntil([&] { return Requested("/followed.html"); }));
            EXPECT_EQ(offered.size(), 1);
            continue;
        }
        ProcessEventsUntil([] { return false; }, 800);
        EXPECT_EQ(opener.Calls().mid(openedBefore).join(' ').toStdString(), "");
        EXPECT_EQ(offered.join(' ').toStdString(), "");
        EXPECT_TRUE(PageText(browser).contains(QStringLiteral("MARK")));
    }
}

// A page's alert, question, prompt, file field and leave-page question show no dialog: the alert
// is taken as read, the question and the prompt as cancelled, the file field gets no file, and
// the page is left when the view loads another one.
TEST_F(WebEngineView, PageDialogsShowNothingAndAnswerAtOnce)
{
    ModalWatch modals;
    TSafariBrowser browser;
    QStringList titles;
    Show(browser, titles);
    browser.LoadPage(QStringLiteral("<html><body><input type=\"file\" style=\"position:fixed;left:0;top:0;"
                                    "width:100%;height:100%\" onchange=\"document.title='file chosen'\">"
                                    "<script>window.onbeforeunload = function (e) { e.preventDefault(); "
                                    "e.returnValue = 'stay'; return 'stay'; };"
                                    "alert('a'); var c = confirm('c'); var p = prompt('p', 'd');"
                                    "document.title = 'answered ' + c + ' ' + p;</script></body></html>") +
                         kPressProbe,
                     server.Url(QStringLiteral("/dialogs.vcp")));
    ASSERT_TRUE(ProcessEventsUntil([&] { return titles.contains(QStringLiteral("answered false null")); }))
        << titles.join(' ').toStdString();
    // A user's click opens the file field (and lets the page ask before it is left).
    ASSERT_TRUE(ClickPage(browser, titles));
    ProcessEventsUntil([] { return false; }, 800);
    browser.LoadPage(QStringLiteral("<html><body>NEXT PAGE</body></html>"), server.Url(QStringLiteral("/")));
    EXPECT_TRUE(ProcessEventsUntil([&] { return PageText(browser).contains(QStringLiteral("NEXT PAGE")); }));
    EXPECT_FALSE(titles.contains(QStringLiteral("file chosen")));
    EXPECT_EQ(modals.Seen().join(' ').toStdString(), "");
}

// Each window.open() without an address is refused and leaves nothing behind: after 10,000 of them
// the view still has its one page, and memory has not grown by the engine page each would keep.
TEST_F(WebEngineView, WindowOpenWithoutAnAddressKeepsNothing)
{
    constexpr int kWindows = 10000;
    TSafariBrowser browser;
    browser.show();
    QStringList titles;
    browser.SetOnTitleChange([&](const QString &t) { titles << t; });
    browser.LoadPage(QStringLiteral("<html><title>ready</title><body>ready</body></html>"),
                     server.Url(QStringLiteral("/")));
    ASSERT_TRUE(ProcessEventsUntil([&] { return titles.contains(QStringLiteral("ready")); }));
    const qint64 renderer = browser.View()->page()->renderProcessPid();
    const qint64 before = ResidentBytes(QCoreApplication::applicationPid()) + ResidentBytes(renderer);

    browser.LoadPage(QStringLiteral("<html><body><script>for (var i = 0; i < %1; ++i) window.open('');"
                                    "document.title = 'opened';</script></body></html>")
                         .arg(kWindows),
                     server.Url(QStringLiteral("/")));
    ASSERT_TRUE(ProcessEventsUntil([&] { return titles.contains(QStringLiteral("opened")); }, 100000));
    ProcessEventsUntil([] { return false; }, 1000);

    EXPECT_EQ(browser.findChildren<QWebEnginePage *>().size(), 1);
    const qint64 after = ResidentBytes(QCoreApplication::applicationPid()) +
                         ResidentBytes(browser.View()->page()->renderProcessPid());
    // About 1 MB a window would be 10 GB; a generous bound for what the engine keeps of its own.
    EXPECT_LT(after - before, 400LL * 1024 * 1024) << before << " -> " << after;
}

// What a page stores through the engine lives in Lumvid's own process (the off-the-record profile
// keeps it in memory), for as long as the view lives. A page that stores all it can through every
// storage interface, from three names of one server, leaves Lumvid's memory within a few MB.
TEST_F(WebEngineView, PageStorageNeverGrowsLumvid)
{
    constexpr qint64 kCap = 160LL * 1024 * 1024; // what a frame tries to store
    const QByteArray store = QByteArrayLiteral(R"(<html><body><script>
var CAP = )") + QByteArray::number(kCap) +
                             QByteArrayLiteral(R"(, CHUNK = 1 << 20;
function done(n) { parent.postMessage(location.host + '=' + n, '*'); }
function chunk() {
  var a = new Uint8Array(CHUNK);
  for (var o = 0; o < CHUNK; o += 65536) crypto.getRandomValues(a.subarray(o, o + 65536));
  return a;
}
function text() {
  var a = chunk(), parts = [];
  for (var o = 0; o < CHUNK; o += 8192)
    parts.push(String.fromCharCode.apply(null, Array.from(a.subarray(o, o + 8192), function (b) { return 97 + b % 26; })));
  return parts.join('');
}
function strings(area) {
  var n = 0;
  try { var s = area(); if (!s) return done(0);
        for (var v = text(); n < CAP; n += CHUNK) s.setItem('k' + n, v); } catch (e) {}
  done(n);
}
function files(type) {
  var rfs = window.webkitRequestFileSystem;
  if (!rfs) return done(0);
  rfs(type, CAP, function (fs) {
    var n = 0;
    (function put() {
      if (n >= CAP) return done(n);
      fs.root.getFile('f' + n, {create: true}, function (f) {
        f.createWriter(function (w) {
          w.onwriteend = function () { n += CHUNK; put(); };
          w.onerror = function () { done(n); };
          w.write(new Blob([chunk()]));
        }, function () { done(n); });
      }, function () { done(n); });
    })();
  }, function () { done(0); });
}
var stores = {
  indexeddb: function () {
    var r = indexedDB.open('d');
    r.onupgradeneeded = function () { r.result.createObjectStore('s'); };
    r.onerror = function () { done(0); };
    r.onsuccess = function () {
      var db = r.result, n = 0;
      (function put() {
        if (n >= CAP) return done(n);
        try { var t = db.transaction('s', 'readwrite'); t.objectStore('s').put(chunk(), n); }
        catch (e) { return done(n); }
        t.oncomplete = function () { n += CHUNK; put(); };
        t.onabort = function () { done(n); };
      })();
    };
  },
  cache: function () {
    if (!self.caches) return done(0);
    caches.open('c').then(function (c) {
      var n = 0;
      (function put() {
        if (n >= CAP) return done(n);
        c.put('/x' + n, new Response(chunk())).then(function () { n += CHUNK; put(); }, function () { done(n); });
      })();
    }, function () { done(0); });
  },
  localstorage: function () { strings(function () { return window.localStorage; }); },
  sessionstorage: function () { strings(function () { return window.sessionStorage; }); },
  websql: function () {
    var db = null, n = 0;
    try { db = openDatabase('d', '1', 'd', 1024 * 1024); } catch (e) {}
    if (!db) return done(0);
    db.transaction(function (t) { t.executeSql('CREATE TABLE IF NOT EXISTS t (v)'); }, function () { done(0); },
      function put() {
        if (n >= CAP) return done(n);
        db.transaction(function (t) { t.executeSql('INSERT INTO t VALUES (?)', [text()]); },
                       function () { done(n); }, function () { n += CHUNK; put(); });
      });
  },
  temporaryfiles: function () { files(window.TEMPORARY); },
  persistentfiles: function () { files(window.PERSISTENT); }
};
try { stores[location.search.substring(1)](); } catch (e) { done(0); }
</script></body></html>)");
    server.SetHandler([store](const nettest::ScriptedRequest &request, nettest::ScriptedConnection &c) {
        c.Send(
            nettest::HttpAnswer("200 OK", {"Content-Type: text/html"},
                                request.target.startsWith("/store?") ? store : QByteArray("<html></html>")));
    });
    const QStringList hosts = {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"),
                               QStringLiteral("localhost.")};
    for (const char *api : {"indexeddb", "cache", "localstorage", "sessionstorage", "websql",
                            "temporaryfiles", "persistentfiles"}) {
        SCOPED_TRACE(api);
        TSafariBrowser browser;
        browser.show();
        QString title;
        browser.SetOnTitleChange([&](const QString &t) { title = t; });
        browser.LoadPage(QStringLiteral("<html><title>ready</title></html>"), server.Url());
        ASSERT_TRUE(ProcessEventsUntil([&] { return title == QLatin1String("ready"); }));
        const qint64 before = ResidentBytes(QCoreApplication::applicationPid());

        QString frames;
        for (const QString &host : hosts)
            frames += QStringLiteral("<iframe src=\"http://%1:%2/store?%3\"></iframe>")
                          .arg(host)
                          .arg(server.Port())
                          .arg(QLatin1String(api));
        browser.LoadPage(QStringLiteral("<html><body><script>var got = [];"
                                        "addEventListener('message', function (e) { got.push(e.data);"
                                        "document.title = 'stored ' + got.join(' '); });</script>") +
                             frames + QStringLiteral("</body></html>"),
                         server.Url());
        ASSERT_TRUE(ProcessEventsUntil([&] { return title.count(QLatin1Char('=')) == hosts.size(); }, 180000))
            << title.toStdString();
        ProcessEventsUntil([] { return false; }, 500);
        const qint64 after = ResidentBytes(QCoreApplication::applicationPid());
        qint64 stored = 0;
        for (const QString &report : title.split(QLatin1Char(' ')).mid(1))
            stored += report.section(QLatin1Char('='), 1).toLongLong();
        EXPECT_LE(stored, 16LL * 1024 * 1024) << title.toStdString();
        // A generous margin for what the engine keeps of three frames' pages.
        EXPECT_LT(after - before, 96LL * 1024 * 1024) << (before >> 20) << " -> " << (after >> 20) << " MB";
    }
}

// A file or a text the user drops on a page is not handed to the page's script, in either view:
// no widget of the view takes the drop, and the page never sees it.
TEST_F(WebEngineView, NothingTheUserDropsReachesThePage)
{
    const QString secret = QDir::tempPath() + QStringLiteral("/dropped-secret.txt");
    {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("SECRET-CONTENT");
    }
    const QString page = QStringLiteral(
        "<html><body><div style=\"position:fixed;left:0;top:0;width:100%;height:100%\">DROP HERE</div>"
        "<script>['dragenter', 'dragover'].forEach(function (t) {"
        "  addEventListener(t, function (e) { e.preventDefault(); document.title = t; }, true); });"
        "addEventListener('drop', function (e) { e.preventDefault(); var f = e.dataTransfer.files[0];"
        "  document.title = 'dropped ' + e.dataTransfer.getData('text');"
        "  if (f) f.text().then(function (t) { document.title = 'read ' + t; }); }, true);"
        "</script></body></html>");
    struct Case
    {
        const char *what;
        bool engine;
    } cases[] = {{"web view", true}, {"text view", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.resize(400, 300);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        TBaseSafariBrowser *browser =
            c.engine ? static_cast<TBaseSafariBrowser *>(new TSafariBrowser) : new TTextPageBrowser;
        layout->addWidget(browser);
        window.show();
        QStringList titles;
        browser->SetOnTitleChange([&](const QString &t) { titles << t; });
        QStringList offered;
        browser->SetOnHandleOpenLink([&](const QString &url, bool, bool &) { offered << url; });
        browser->LoadPage(page, server.Url(QStringLiteral("/drop.vcp")));
        const auto shown = [&] {
            return c.engine ? PageText(*static_cast<TSafariBrowser *>(browser))
                            : static_cast<TTextPageBrowser *>(browser)->PlainText();
        };
        ASSERT_TRUE(ProcessEventsUntil([&] { return shown().contains(QStringLiteral("DROP HERE")); }));

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(secret)});
        data.setText(QStringLiteral("DROPPED-TEXT"));
        EXPECT_FALSE(DropOn(&window, QPoint(200, 150), &data));
        ProcessEventsUntil([] { return false; }, 1000);
        EXPECT_EQ(
            titles.filter(QRegularExpression(QStringLiteral("^(drag|dropped|read)"))).join(' ').toStdString(),
            "");
        EXPECT_FALSE(shown().contains(QStringLiteral("SECRET-CONTENT")));
        EXPECT_FALSE(shown().contains(QStringLiteral("DROPPED-TEXT")));
        EXPECT_EQ(offered.join(' ').toStdString(), "");
    }
}

// A page's controls that the engine would answer with a dialog of its own (the colour field's), a
// picker or the printing of the page open none that holds the window: a user's click on each
// shows no modal window.
TEST_F(WebEngineView, PageControlsOpenNoDialog)
{
    const QString cover = QStringLiteral("position:fixed;left:0;top:0;width:100%;height:100%");
    const char *const controls[] = {
        "<input type=\"color\" style=\"%1\">",
        "<input type=\"date\" style=\"%1\">",
        "<input type=\"datetime-local\" style=\"%1\">",
        "<input type=\"time\" style=\"%1\">",
        "<input type=\"month\" style=\"%1\">",
        "<input type=\"week\" style=\"%1\">",
        "<select style=\"%1\"><option>a</option><option>b</option></select>",
        "<button onclick=\"print()\" style=\"%1\">print</button>",
    };
    for (const char *control : controls) {
        SCOPED_TRACE(control);
        ModalWatch modals;
        TSafariBrowser browser;
        QStringList titles;
        Show(browser, titles);
        browser.LoadPage(QStringLiteral("<html><body>MARK") + QString::fromLatin1(control).arg(cover) +
                             kPressProbe + QStringLiteral("</body></html>"),
                         server.Url(QStringLiteral("/controls.vcp")));
        ASSERT_TRUE(ProcessEventsUntil([&] { return PageText(browser).contains(QStringLiteral("MARK")); }));
        ASSERT_TRUE(ClickPage(browser, titles));
        ProcessEventsUntil([] { return false; }, 800);
        EXPECT_EQ(modals.Seen().join(' ').toStdString(), "");
        QStringList dialogs;
        for (QDialog *dialog : browser.findChildren<QDialog *>())
            if (dialog->isVisible())
                dialogs << QString::fromLatin1(dialog->metaObject()->className());
        EXPECT_EQ(dialogs.join(' ').toStdString(), "");
    }
}

// A form sent to a new window by a user's click is sent as it was sent, in this view: a post with
// its fields, a get with them in its address.
TEST_F(WebEngineView, FormSentToANewWindowIsSentAsSent)
{
    struct Case
    {
        const char *method;
        QByteArray target;
        QByteArray body;
    } cases[] = {
        {"post", "/dir/sent.html", "field=VALUE"},
        {"get", "/dir/sent.html?field=VALUE", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        TSafariBrowser browser;
        QStringList titles;
        Show(browser, titles);
        browser.LoadPage(
            QStringLiteral("<html><body>MARK<form method=\"%1\" action=\"sent.html\" target=\"_blank\">"
                           "<input type=\"hidden\" name=\"field\" value=\"VALUE\">"
                           "<input type=\"submit\" value=\"MARK\" style=\"position:fixed;left:0;"
                           "top:0;width:100%;height:100%\"></form></body></html>")
                    .arg(QLatin1String(c.method)) +
                kPressProbe,
            server.Url(QStringLiteral("/dir/page.vcp")));
        ASSERT_TRUE(ProcessEventsUntil([&] { return PageText(browser).contains(QStringLiteral("MARK")); }));
        const size_t before = server.Requests().size();
        const auto sent = [&] {
            std::vector<nettest::ScriptedRequest> found;
            const auto all = server.Requests();
            for (size_t i = before; i < all.size(); ++i)
                if (const auto &r = all[i]; r.target.startsWith("/dir/sent.html"))
                    found.push_back(r);
            return found;
        };
        ASSERT_TRUE(ClickPage(browser, titles));
        ASSERT_TRUE(ProcessEventsUntil([&] { return !sent().empty(); }));
        ProcessEventsUntil([] { return false; }, 500);
        const auto requests = sent();
        std::string seen;
        for (const auto &r : requests)
            seen += (r.method + " " + r.target + " " + r.body + "; ").toStdString();
        EXPECT_EQ(seen,
                  (QByteArray(c.method).toUpper() + " " + c.target + " " + c.body + "; ").toStdString());
        EXPECT_TRUE(ProcessEventsUntil([&] {
            return PageText(browser).contains(QStringLiteral("served ") + QString::fromLatin1(c.target));
        }));
    }
}

#include "WebViewTest.moc"

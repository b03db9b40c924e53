// The browser control: its error page, its navigation rule, and QtWebEngine against a local server
// (relative addresses resolve against the page's address, clicks navigate, failures show the error
// page, pages over the data-address limit still load whole).
#include "launcher/webview/SafariBrowserEngine.h"
#include "tests/launcher/gui/LauncherGuiFixture.h"
#include "tests/net/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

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
    browser.resize(400, 300);
    browser.show();
    QStringList titles;
    browser.SetOnTitleChange([&](const QString &t) { titles << t; });
    QStringList offered;
    browser.SetOnHandleOpenLink([&](const QString &url, bool newWindow, bool &) {
        offered << url + (newWindow ? QStringLiteral(" new") : QString());
    });

    browser.LoadPage(QStringLiteral("<html><body style=\"margin:0\"><img src=\"pic.png\" width=\"1\">"
                                    "<a href=\"next.html\" target=\"_blank\" "
                                    "style=\"display:block;height:200px\">next</a></body></html>"),
                     server.Url(QStringLiteral("/dir/page.vcp")));
    ASSERT_TRUE(ProcessEventsUntil([&] { return Requested("/dir/pic.png"); }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return PageText(browser).contains(QStringLiteral("next")); }));

    // A user's click (a script's click may not open a new window).
    QWidget *surface = browser.View()->focusProxy();
    ASSERT_NE(surface, nullptr);
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(50, 100));
    ASSERT_TRUE(ProcessEventsUntil([&] { return Requested("/dir/next.html"); }));
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return PageText(browser).contains(QStringLiteral("served /dir/next.html")); }));
    EXPECT_EQ(offered, QStringList{server.Url(QStringLiteral("/dir/next.html")) + QStringLiteral(" new")});
    EXPECT_TRUE(titles.contains(QStringLiteral("t")));
}

// A script's window.open answers with this view, which then shows the page in place; a local file
// is not reached that way.
TEST_F(WebEngineView, ScriptWindowOpensInPlaceButNeverALocalFile)
{
    TSafariBrowser browser;
    browser.show();
    QStringList titles;
    browser.SetOnTitleChange([&](const QString &t) { titles << t; });
    const QString secret = QDir::tempPath() + QStringLiteral("/secret.txt");
    {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("SECRET-CONTENT");
    }
    browser.LoadPage(QStringLiteral("<html><body>first<script>var w = window.open('%1');"
                                    "document.title = w ? 'opened' : 'refused';</script></body></html>")
                         .arg(QUrl::fromLocalFile(secret).toString()),
                     server.Url(QStringLiteral("/dir/page.vcp")));
    ASSERT_TRUE(ProcessEventsUntil([&] { return titles.contains(QStringLiteral("opened")); }));
    ProcessEventsUntil([] { return false; }, 1500);
    EXPECT_FALSE(PageText(browser).contains(QStringLiteral("SECRET-CONTENT")));

    titles.clear();
    browser.LoadPage(QStringLiteral("<html><body>second<script>var w = window.open('opened.html');"
                                    "document.title = w ? 'opened' : 'refused';</script></body></html>"),
                     server.Url(QStringLiteral("/dir/page.vcp")));
    ASSERT_TRUE(ProcessEventsUntil([&] { return Requested("/dir/opened.html"); }));
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return PageText(browser).contains(QStringLiteral("served /dir/opened.html")); }));
    EXPECT_TRUE(titles.contains(QStringLiteral("opened"))) << titles.join(' ').toStdString();
    EXPECT_FALSE(titles.contains(QStringLiteral("refused")));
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

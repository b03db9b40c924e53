// Where the failed-download window's page is drawn: the web engine's module, loaded only when a
// window first has a page to show, or the text view when the module is absent or the engine cannot
// start (as root with its sandbox on, Chromium would end the whole process).
#include "launcher/gui/TextPageBrowser.h"
#include "launcher/gui/WebViewModule.h"
#include "launcher/gui/tgVcpDownloadErrorFormUnit.h"
#include "tests/launcher/gui/LauncherGuiFixture.h"

#include "net/HttpHeaderText.h"
#include "rtl/Streams.h"

#include <gtest/gtest.h>

#include <QFile>

#include <unistd.h>

namespace {

// Reads this process's memory map: true only when a mapping's name contains the web engine
// library; an unreadable map gives false.
bool WebEngineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngine");
}

// Its title "Moved" is what the engine test waits for to know the engine drew the page.
const QByteArray kPage = "<html><head><title>Moved</title></head><body><h1>404 Not Found</h1>"
                         "<p>The book was moved.</p></body></html>";

void LoadHtmlAnswer(TtgVcpDownloadErrorForm &form)
{
    TMemoryStream stream;
    stream.WriteBuffer(kPage.constData(), kPage.size());
    // The Content-Type header line passed here is what `ExpectPageAsText` later finds in the hex
    // view.
    form.LoadFromStream(stream, QStringLiteral("http://127.0.0.1:9/book.vcp"),
                        net::HeaderLinesToCommaText({QStringLiteral("Content-Type: text/html")}));
}

// The text view shows the page, and the dump is there as always.
void ExpectPageAsText(TtgVcpDownloadErrorForm &form)
{
    // Null unless the form fell back to the text view, which fails the test at once.
    auto *text = dynamic_cast<TTextPageBrowser *>(form.Browser());
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->PlainText().contains(QStringLiteral("404 Not Found")));
    EXPECT_TRUE(text->PlainText().contains(QStringLiteral("The book was moved.")));
    EXPECT_TRUE(form.BrowserPageActive());
    EXPECT_TRUE(form.HexPageVisible());
    EXPECT_TRUE(form.HexViewContent().contains(QStringLiteral("Content-Type: text/html")));
}

// Saves an environment variable at construction and restores it on destruction: the old value if
// it was set, else unset.
class ScopedVariable
{
public:
    // Whether the variable is set is kept apart from its value, so a set but empty variable comes
    // back as set.
    ScopedVariable(const char *name) : m_name(name), m_set(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
    {
    }
    ~ScopedVariable()
    {
        if (m_set)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_set;
    QByteArray m_value;
};

} // namespace

TEST(WebViewModule, EngineStartsUnlessChromiumWouldEndTheProcess)
{
    struct Case
    {
        bool root, disabledByVariable;
        const char *flags;
        bool suidSandbox, userNamespaces, starts;
    };
    // Non-root starts; root is refused unless the variable disables the sandbox or "--no-sandbox"
    // is one of the flags, and "--no-sandboxes" does not count; without user namespaces a start
    // needs a named SUID sandbox or the variable.
    const Case cases[] = {
        {false, false, "", false, true, true},
        {true, false, "", false, true, false},
        {true, true, "", false, true, true},
        {true, false, "--disable-gpu --no-sandbox", false, true, true},
        {true, false, "--no-sandboxes", false, true, false},
        {false, false, "", false, false, false},
        {false, false, "", true, false, true},
        {false, true, "", false, false, true},
    };
    for (const Case &c : cases) {
        webview::EngineConditions conditions;
        conditions.root = c.root;
        conditions.sandboxDisabledByVariable = c.disabledByVariable;
        conditions.chromiumFlags = c.flags;
        conditions.suidSandboxNamed = c.suidSandbox;
        conditions.userNamespaces = c.userNamespaces;
        // An empty refusal text means the engine may start.
        EXPECT_EQ(webview::EngineStartRefusal(conditions).isEmpty(), c.starts)
            << c.root << c.disabledByVariable << c.flags << c.suidSandbox << c.userNamespaces;
    }
}

TEST(WebViewModule, EngineIsLoadedOnlyWhenAWindowFirstShowsAServersPage)
{
    LauncherTestApp();
    // Before the module is loaded the engine library must not be mapped, so only the module can
    // bring it in.
    if (!webview::ModuleLoaded()) {
        EXPECT_FALSE(WebEngineMapped()) << "this test program must not link the web engine";
    }
    TtgVcpDownloadErrorForm form;
    // No browser exists until a page arrives.
    EXPECT_EQ(form.Browser(), nullptr);
    LoadHtmlAnswer(form);
    ASSERT_NE(form.Browser(), nullptr);
    // The browser created for the page is not the text view, so it came from the module.
    EXPECT_EQ(dynamic_cast<TTextPageBrowser *>(form.Browser()), nullptr);
    EXPECT_TRUE(webview::ModuleLoaded());
    EXPECT_TRUE(WebEngineMapped());
    // The engine drew the page: its title arrives from it.
    QString title;
    form.Browser()->SetOnTitleChange([&](const QString &t) { title = t; });
    form.show();
    // The title can only arrive once the engine has loaded and drawn the page.
    EXPECT_TRUE(ProcessEventsUntil([&] { return title == QLatin1String("Moved"); }));
}

TEST(WebViewModule, WithoutTheModuleThePageIsShownAsText)
{
    LauncherTestApp();
    // A module path that does not exist makes loading fail; the real path is restored right after,
    // so later tests still find the module.
    webview::SetModulePathForTesting(QStringLiteral("/nonexistent/webview.so"));
    TtgVcpDownloadErrorForm form;
    LoadHtmlAnswer(form);
    webview::SetModulePathForTesting(QStringLiteral(WEBVIEW_MODULE));
    ExpectPageAsText(form);
}

TEST(WebViewModule, AsRootWithTheSandboxOnThePageIsShownAsText)
{
    LauncherTestApp();
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root";
    // The root refusal is decided when the module is first loaded, so a process that already runs
    // the engine cannot test it.
    if (webview::ModuleLoaded())
        GTEST_SKIP() << "the engine already runs in this process";
    ScopedVariable restore("QTWEBENGINE_DISABLE_SANDBOX");
    ScopedVariable restoreFlags("QTWEBENGINE_CHROMIUM_FLAGS");
    // Both variables unset, so the sandbox stays on and the root case applies; the
    // `ScopedVariable`s above put them back.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    TtgVcpDownloadErrorForm form;
    LoadHtmlAnswer(form);
    form.show();
    // The condition is never true, so this just processes events for 200 ms.
    ProcessEventsUntil([] { return false; }, 200);
    ExpectPageAsText(form);
    // The refusal must come before loading, not after.
    EXPECT_FALSE(webview::ModuleLoaded());
}

namespace {

// Browser that counts HTML loads, ignores requests and reports an engine failure on demand through
// `EngineFailed`.
class FailingBrowser : public TBaseSafariBrowser
{
public:
    using TBaseSafariBrowser::TBaseSafariBrowser;
    void LoadHTMLString(const QString &, const QUrl &) override { ++loads; }
    void LoadRequest(const QUrl &) override {}
    void Fail() { EngineFailed(); }
    int loads = 0;
};

} // namespace

TEST(WebViewModule, AnEngineThatFailsGivesWayToTheTextViewWithTheSamePage)
{
    LauncherTestApp();
    // Becomes null once the browser is deleted, which the end of the test checks.
    QPointer<FailingBrowser> failing;
    TtgVcpDownloadErrorForm form(nullptr, [&](QWidget *parent) {
        failing = new FailingBrowser(parent);
        return failing.data();
    });
    LoadHtmlAnswer(form);
    ASSERT_TRUE(failing);
    // The page went to the failing browser exactly once before the failure.
    EXPECT_EQ(failing->loads, 1);
    failing->Fail();
    ExpectPageAsText(form);
    // Runs the pending deferred deletions, so the failed browser is gone only if the form
    // scheduled its deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(failing.isNull());
}

// Lumvid's window driven offscreen from a request to the started player: local files and links
// (read by the loader from the test nginx), player builds carried in the file or fetched from a
// stand-in of the player server (the test nginx answering POSTs with its files), the update check,
// and every way a run fails. Message boxes are scripted; the player is the demo player, which
// writes its argument to a log.
#include "gui/suSetLatestPlatformFmxStyleUnit.h"
#include "launcher/gui/MainFormUnit.h"
#include "tests/launcher/gui/LauncherGuiFixture.h"

#include "launcher/gui/tgNetCacheSettingsFormUnit.h"
#include "launcher/gui/vcOpenLinkFormUnit.h"
#include "launcher/gui/vcWebSettingsFromUnit.h"

#include "foundation/ProductSettings.h"
#include "foundation/suCryptUtilsUnit.h"
#include "foundation/vcSettingsUnit.h"
#include "gui/MessageDialog.h"
#include "gui/ScriptedDialogs.h"
#include "net/HttpClient.h"
#include "net/vcNetBaseCommonStream.h"
#include "net/vcNetCacheCleanerMac.h"
#include "net/vcNetCacheFileUnit.h"
#include "platform/AppKit.h"
#include "platform/Bundle.h"
#include "platform/Launchd.h"
#include "player/vcDownloadPlayersUtilsUnit.h"
#include "player/vcPlayerDependenciesMacUnit.h"
#include "rtl/Streams.h"
#include "tests/net/support/LocalServers.h"
#include "tests/net/support/ScriptedHttpServer.h"
#include "tests/support/TempHome.h"
#include "tools/vcppack/VcpWriter.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <deque>

#include <memory>

using namespace nettest;

namespace {

const QString H = QStringLiteral(DEMO_PLAYER_HASH);
const QString H2 = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString kDemoDir = QStringLiteral(VELCREST_BINARY_DIR "/demo");
const QString kFailurePrefix = QString::fromUtf8("Во время запуска произошла ошибка: \r\n\r\n");

class SilentBrowser : public TBaseSafariBrowser
{
public:
    using TBaseSafariBrowser::TBaseSafariBrowser;
    void LoadHTMLString(const QString &html, const QUrl &) override { pages.append(html); }
    void LoadRequest(const QUrl &) override {}
    QStringList pages;
};

QString configXml(const QString &hash, const QString &extra = QString())
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><table name=\"Params\">"
                          "<variable name=\"3\">502</variable><variable name=\"ID\">book-1</variable>"
                          "<variable name=\"WinPlayerHash\">%1</variable>"
                          "<variable name=\"MacPlayerHash\">%1</variable>%2</table></config>")
        .arg(hash, extra);
}

class LumvidWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        LauncherTestApp();
        ASSERT_TRUE(QFileInfo::exists(kDemoDir + "/demo.vcp")) << "build the demo_vcp target";
        ProductSettings::SetFileName(QStringLiteral(VELCREST_BINARY_DIR "/product/product.ini"));
        ProductSettings::SetValue(QStringLiteral("RelayProxyHost"), QString());
        ASSERT_TRUE(BuiltInCipherKey(m_key));
        InitUserSettings();
        GlobalUseMetal = false;
        m_log = QDir::homePath() + "/player.log";
        qputenv("VELCREST_DEMO_PLAYER_LOG", QFile::encodeName(m_log));
        m_www = QDir::homePath() + "/www";
        QDir().mkpath(m_www + "/playerversions");
        QDir().mkpath(m_www + "/files");
    }
    void TearDown() override
    {
        m_window.reset();
        m_server.reset();
        DoneUserSettings();
        GlobalUseMetal = false;
        qunsetenv("VELCREST_DEMO_PLAYER_LOG");
    }

    // The player server stand-in and the file host, one nginx.
    void StartServer()
    {
        m_server = std::make_unique<NginxServer>(m_www, true);
        ProductSettings::SetValue(QStringLiteral("PlayerDownloadBase"), m_server->Url("/playerversions/"));
    }
    void ServePackage(const QString &hash)
    {
        QFile::copy(kDemoDir + "/" + H + ".zip", m_www + "/playerversions/" + hash + ".zip");
    }
    void ServeAnswer(const QString &hash, const QByteArray &answer)
    {
        WriteTestFile(m_www + "/playerversions/" + hash + ".redirect", answer);
    }
    static void Install(const QString &hash) { InstallPlayerFromZipFile(kDemoDir + "/" + H + ".zip", hash); }
    QString Players() const { return GetPlayersFolder(); }

    QString MakeVcp(const QString &path, const QString &xml, bool withPackage = false,
                    const QByteArray &video = QByteArray())
    {
        QByteArray bytes = vcp::ContainerHeader() + vcp::Entry("config", vcp::EncipheredConfig(xml, m_key));
        if (withPackage) {
            bytes += vcp::Entry(H.toUtf8() + ".zip", ReadTestFile(kDemoDir + "/" + H + ".zip"));
            bytes += vcp::Entry(H.toUtf8() + ".zip.sign", ReadTestFile(kDemoDir + "/" + H + ".zip.sign"));
        }
        if (!video.isNull())
            bytes += vcp::Entry("video", video);
        WriteTestFile(path, bytes);
        return path;
    }
    // A fresh run in `home` that reaches an update check against the player server at `base`: a forced
    // one (an installed build too old for Metal rendering) or the one after a build is unpacked from
    // the file. Returns the file to open.
    QString PrepareUpdateCheckRun(TempHome &home, const QString &base, bool forced)
    {
        InitUserSettings();
        m_log = home.file("player.log");
        qputenv("VELCREST_DEMO_PLAYER_LOG", QFile::encodeName(m_log));
        m_terminated = false;
        m_dialogs.asked.clear();
        ProductSettings::SetValue(QStringLiteral("PlayerDownloadBase"), base);
        if (!forced)
            return MakeVcp(home.file("book.vcp"), configXml(H), true);
        Install(H);
        WritePlayerVersionFile(H, 500);
        GlobalUseMetal = true;
        return MakeVcp(home.file("book.vcp"), configXml(H));
    }
    QString Link(const QString &path) const
    {
        return QStringLiteral("velcrest:h|127.0.0.1:%1%2").arg(m_server->Port()).arg(path);
    }

    TfrmMain &Window()
    {
        if (!m_window) {
            TfrmMain::Services services;
            services.dialogs = &m_dialogs;
            if (!m_realBrowser)
                services.browserFactory = [](QWidget *parent) { return new SilentBrowser(parent); };
            services.terminate = [this] { m_terminated = true; };
            services.clock = [this] { return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch(); };
            services.bundlePath = QStringLiteral("/Applications/Lumvid.app");
            services.stopTakingRequests = [this] { return !m_requestWaits; };
            m_window = std::make_unique<TfrmMain>(services);
            m_window->show();
        }
        return *m_window;
    }

    // Runs the event loop until the run ends: the player started, or the window is idle again.
    bool RunToEnd(int ms = 30000)
    {
        return ProcessEventsUntil([this] { return m_terminated || !Window().TimerActive(); }, ms);
    }
    QString PlayerArgument()
    {
        ProcessEventsUntil([this] { return QFileInfo(m_log).size() > 0; }, 20000);
        return QString::fromUtf8(ReadTestFile(m_log))
            .trimmed()
            .section(QStringLiteral(": "), 1)
            .section('\n', 0, 0);
    }
    QStringList Messages() const
    {
        QStringList texts;
        for (const auto &q : m_dialogs.asked)
            texts << q.text;
        return texts;
    }

    TAESKey m_key;
    QString m_log;
    QString m_www;
    std::unique_ptr<NginxServer> m_server;
    gui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TfrmMain> m_window;
    bool m_terminated = false;
    // A request handed over by a later start waits to be delivered: taking requests cannot stop.
    bool m_requestWaits = false;
    // Failed-download windows show pages with the web view (the engine's module of the build).
    bool m_realBrowser = false;
    std::function<int64_t()> m_clock;
};

} // namespace

// Requests that end with the started player, one row of the step table each.
TEST_F(LumvidWindow, RequestsEndWithThePlayerStarted)
{
    struct Row
    {
        const char *name;
        bool link;
        bool carried;           // the file carries the build
        bool installed;         // the build is installed before the run
        QByteArray answer;      // the server's update answer for H (none when null)
        bool serveH2;           // the server has H2's package
        QString expectPlayer;   // the build that must have started
        QString expectRedirect; // what H's local redirect then holds ("" for none)
    };
    const Row rows[] = {
        {"local file, build carried, server has no answer", false, true, false, {}, false, H, ""},
        {"local file, build carried, update fetched", false, true, false, H2.toUtf8(), true, H2, H2},
        {"local file, build carried, answer names the same build", false, true, false, H.toUtf8(), false, H,
         ""},
        {"link, build installed", true, false, true, {}, false, H, ""},
        {"link, build fetched", true, false, false, {}, false, H, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempHome home;
        InitUserSettings();
        qputenv("VELCREST_DEMO_PLAYER_LOG", QFile::encodeName(home.file("player.log")));
        m_log = home.file("player.log");
        m_www = home.file("www");
        QDir().mkpath(m_www + "/playerversions");
        QDir().mkpath(m_www + "/files");
        m_terminated = false;
        StartServer();
        ServePackage(H);
        if (row.serveH2)
            ServePackage(H2);
        if (!row.answer.isNull())
            ServeAnswer(H, row.answer);
        if (row.installed)
            Install(H);
        const QString local = MakeVcp(home.file("book.vcp"), configXml(H), row.carried);
        MakeVcp(m_www + "/files/book.vcp", configXml(H));
        // What a download killed with an earlier run left.
        const QString temp = QDir::tempPath() + "/" + TMacLauncherLogic::kBundleIdentifier;
        WriteTestFile(temp + "/" + H + ".zip170000000012345", "partial");
        QFile::setPermissions(temp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        if (row.link)
            Window().OpenUrlEvent(Link("/files/book.vcp"));
        else
            Window().OpenFileEvent(local);
        ASSERT_TRUE(RunToEnd());
        EXPECT_TRUE(m_terminated) << Messages().join("\n").toStdString();
        EXPECT_TRUE(Messages().isEmpty()) << Messages().join("\n").toStdString();
        EXPECT_FALSE(Window().HasRunObjects());
        EXPECT_TRUE(QFileInfo::exists(Players() + row.expectPlayer + ".app"));
        const QString argument = PlayerArgument();
        if (row.link) {
            EXPECT_TRUE(argument.endsWith(".vcpurl")) << argument.toStdString();
            EXPECT_EQ(ReadTestFile(argument), QByteArray("http://127.0.0.1:") +
                                                  QByteArray::number(m_server->Port()) + "/files/book.vcp");
        } else {
            EXPECT_EQ(argument, local);
        }
        if (row.expectRedirect.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(GetRedirectFileName(H)));
        } else {
            EXPECT_EQ(ReadTestFile(GetRedirectFileName(H)), row.expectRedirect.toUtf8());
        }
        EXPECT_EQ(ResolvePlayerRedirect(H), row.expectPlayer);
        // No package, answer or partial file stays in the temporary folder.
        EXPECT_EQ(QDir(temp).entryList(QDir::Files | QDir::Hidden).join(" ").toStdString(), "");
        m_window.reset();
        m_server.reset();
        DoneUserSettings();
    }
}

// Another run of the same builds holds its packages and its update answer while this run installs
// the build its file carries, checks for an update and fetches the new build: this run's own copies
// go, the other run's files stay as they were.
TEST_F(LumvidWindow, ARunLeavesWhatAnotherRunHoldsAlone)
{
    StartServer();
    ServePackage(H2);
    ServeAnswer(H, H2.toUtf8());
    const QString local = MakeVcp(QDir::homePath() + "/book.vcp", configXml(H), true);
    const QString temp = QDir::tempPath() + "/" + TMacLauncherLogic::kBundleIdentifier;
    const QStringList theirs{H + ".zip", H + ".redirect", H2 + ".zip"};
    std::vector<std::unique_ptr<TFileStream>> held;
    for (const QString &name : theirs) {
        WriteTestFile(temp + "/" + name, "the other run's");
        held.push_back(std::make_unique<TFileStream>(temp + "/" + name, fmOpenRead | fmShareDenyWrite));
    }
    QFile::setPermissions(temp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    Window().OpenFileEvent(local);
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(m_terminated) << Messages().join("\n").toStdString();
    EXPECT_EQ(PlayerArgument(), local);
    EXPECT_EQ(ResolvePlayerRedirect(H), H2);
    EXPECT_TRUE(QFileInfo::exists(Players() + H2 + ".app"));
    QStringList left = QDir(temp).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QStringList expected = theirs;
    expected.sort();
    EXPECT_EQ(left, expected);
    for (const QString &name : theirs)
        EXPECT_EQ(ReadTestFile(temp + "/" + name), "the other run's") << name.toStdString();
}

// A build too old for Metal rendering forces the check; the server names an installed build, in
// either letter case, whose local redirect is written and which starts (the old one could not: its
// executable is gone).
TEST_F(LumvidWindow, ForcedUpdateToAnInstalledBuild)
{
    for (const QString &answer : {H2, H2.toUpper()}) {
        SCOPED_TRACE(answer.toStdString());
        TempHome home;
        InitUserSettings();
        m_log = home.file("player.log");
        qputenv("VELCREST_DEMO_PLAYER_LOG", QFile::encodeName(m_log));
        m_www = home.file("www");
        m_terminated = false;
        StartServer();
        Install(H);
        Install(H2);
        QFile::remove(Players() + H + ".app/Contents/MacOS/demoplayer");
        WritePlayerVersionFile(H, 500);
        ServeAnswer(H, answer.toUtf8());
        GlobalUseMetal = true;
        const QString local = MakeVcp(home.file("book.vcp"), configXml(H));

        Window().OpenFileEvent(local);
        ASSERT_TRUE(RunToEnd());
        EXPECT_TRUE(m_terminated) << Messages().join("\n").toStdString();
        EXPECT_EQ(ReadTestFile(GetRedirectFileName(H)), H2.toUtf8()); // exactly, no byte-order mark
        EXPECT_EQ(PlayerArgument(), local);
        // The answer file is gone once read.
        EXPECT_TRUE(QDir(QDir::tempPath() + "/" + TMacLauncherLogic::kBundleIdentifier)
                        .entryList({"*.redirect"}, QDir::Files | QDir::Hidden)
                        .isEmpty());
        m_window.reset();
        m_server.reset();
        DoneUserSettings();
    }
    InitUserSettings();
}

// Each failure row: the message shown (exact), or the failed-download window without a message.
TEST_F(LumvidWindow, FailedRunsShowTheirMessageAndReturnToIdle)
{
    StartServer();
    const QString home = QDir::homePath();
    WriteTestFile(home + "/notvcp.vcp", QByteArray(100, 'x'));
    const QString hashVideo = QStringLiteral("<variable name=\"EncryptedContentHash\">%1</variable>")
                                  .arg(QStringLiteral("00112233445566778899aabbccddeeff"));
    MakeVcp(home + "/damaged.vcp", configXml(H, hashVideo), true, QByteArray("video bytes"));
    MakeVcp(home + "/nopackage.vcp", configXml(H));
    MakeVcp(home + "/climbing.vcp", configXml(QStringLiteral("../../../../usr/share/x")));
    MakeVcp(m_www + "/files/book.vcp", configXml(H));
    ServeAnswer(H, "not an answer");

    struct Row
    {
        const char *name;
        std::function<void()> prepare;
        QString request;
        bool link;
        QString message; // the text after the prefix; empty: silent, with the failed-download window
        bool messageIsPrefix;
    };
    const Row rows[] = {
        {"configuration unreadable", {}, home + "/notvcp.vcp", false, "", true},
        {"content digest wrong", [this] { Window().CheckEncryptedContentItem()->setChecked(true); },
         home + "/damaged.vcp", false,
         QString::fromUtf8("Содержимое VCP файла повреждено, попробуйте повторно скачать файл и открыть"),
         false},
        {"package missing from the file", [this] { Window().CheckEncryptedContentItem()->setChecked(false); },
         home + "/nopackage.vcp", false,
         QString::fromUtf8("Данный файл не предназначен для открытия из плеера"), false},
        {"player hash that climbs out of the players folder",
         {},
         home + "/climbing.vcp",
         false,
         QStringLiteral("Invalid player hash ../../../../usr/share/x"),
         false},
        {"malformed escape in a link", {}, QStringLiteral("velcrest:h|host/%zz.vcp"), true, "", true},
        {"error page", {}, Link("/files/missing.vcp"), true, QString(), false},
        {"server unreachable",
         {},
         QStringLiteral("velcrest:h|127.0.0.1:%1/a.vcp").arg(FreeLoopbackPort()),
         true,
         "",
         true},
        {"component download failed",
         {},
         Link("/files/book.vcp"),
         true,
         QStringLiteral("TMultiDownloadThread: "),
         true},
        {"forced check with a damaged answer",
         [] {
             Install(H);
             WritePlayerVersionFile(H, 521);
             GlobalUseMetal = true;
         },
         home + "/nopackage.vcp", false, QString::fromUtf8("Ответ от сервера поврежден"), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.prepare)
            row.prepare();
        m_dialogs.asked.clear();
        TfrmMain &w = Window();
        if (row.link)
            w.OpenUrlEvent(row.request);
        else
            w.OpenFileEvent(row.request);
        ASSERT_TRUE(RunToEnd());
        EXPECT_FALSE(m_terminated);
        EXPECT_EQ(w.Step(), TfrmMain::sRequestVcp);
        EXPECT_EQ(w.Frame(), TfrmMain::fStartup);
        EXPECT_TRUE(w.MenusVisible());
        EXPECT_FALSE(w.HasRunObjects());
        if (row.message.isNull()) {
            EXPECT_TRUE(m_dialogs.asked.isEmpty());
            ASSERT_NE(w.ErrorForm(), nullptr);
            EXPECT_TRUE(w.ErrorForm()->isVisible());
        } else {
            ASSERT_EQ(m_dialogs.asked.size(), 1);
            EXPECT_EQ(m_dialogs.asked[0].kind, gui::MessageKind::Error);
            const QString text = m_dialogs.asked[0].text;
            ASSERT_TRUE(text.startsWith(kFailurePrefix)) << text.toStdString();
            if (row.messageIsPrefix) {
                EXPECT_TRUE(text.mid(kFailurePrefix.size()).startsWith(row.message)) << text.toStdString();
            } else {
                EXPECT_EQ(text.mid(kFailurePrefix.size()), row.message);
            }
        }
        // An event request closes the window after a failure with a message, not after a silent one.
        EXPECT_EQ(w.isVisible(), row.message.isNull());
        w.show();
    }
}

TEST(LumvidWindowRules, DiskImagePathsAndStoredDisplayIndex)
{
    struct Case
    {
        const char *path;
        bool diskImage;
    };
    for (const Case &c : {Case{"/Volumes/X/Lumvid.app/", true}, Case{"/volumes/x/Lumvid.app", true},
                          Case{"/VOLUMES/X/Lumvid.app", true}, Case{"/Applications/Lumvid.app", false},
                          Case{"/Users/a/Volumes/Lumvid.app", false}, Case{"/Volumes", false}})
        EXPECT_EQ(TfrmMain::IsRunFromDiskImage(QString::fromLatin1(c.path)), c.diskImage) << c.path;
    // -1 while the window is on the display it opened on, else the display it is on.
    EXPECT_EQ(TfrmMain::DisplayIndexToStore(0, 0), -1);
    EXPECT_EQ(TfrmMain::DisplayIndexToStore(1, 1), -1);
    EXPECT_EQ(TfrmMain::DisplayIndexToStore(0, 1), 1);
    EXPECT_EQ(TfrmMain::DisplayIndexToStore(1, 0), 0);
}

TEST_F(LumvidWindow, StartFromADiskImageShowsTheMessageAndEnds)
{
    TfrmMain::Services services;
    services.dialogs = &m_dialogs;
    services.bundlePath = QStringLiteral("/Volumes/Lumvid/Lumvid.app");
    TfrmMain window(services);
    ASSERT_EQ(m_dialogs.asked.size(), 1);
    EXPECT_EQ(m_dialogs.asked[0].text,
              QString::fromUtf8("Данная программа не предназначена для запуска из DMG "
                                "образов. Перетащите ее в папку \"Программы\"."));
    // The rest of the start still ran, and the event loop ends as soon as it runs.
    EXPECT_EQ(window.Frame(), TfrmMain::fStartup);
    EXPECT_EQ(window.InfoCaption(), QString::fromUtf8("Получение параметров"));
    // A close button only.
    EXPECT_EQ(window.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                                      Qt::WindowMaximizeButtonHint | Qt::CustomizeWindowHint),
              Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    failsafe.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(LumvidWindow, RequestIntake)
{
    const QString home = QDir::homePath();
    TfrmMain &w = Window();
    EXPECT_TRUE(w.MenusVisible());
    EXPECT_EQ(w.Frame(), TfrmMain::fStartup);

    // The file dialog cancelled starts nothing.
    w.MenuItem2Click();
    EXPECT_FALSE(w.TimerActive());

    // A menu request: not an event, page fLabel, menus hidden.
    m_dialogs.paths.push_back(home + "/a.vcp");
    w.MenuItem2Click();
    EXPECT_TRUE(w.TimerActive());
    EXPECT_FALSE(w.OpenedByEvent());
    EXPECT_EQ(w.FileName(), home + "/a.vcp");
    EXPECT_TRUE(w.IsLocalFile());
    EXPECT_EQ(w.Frame(), TfrmMain::fLabel);
    EXPECT_FALSE(w.MenusVisible());

    // A link event or a file event during a run replaces the run's request.
    w.OpenUrlEvent(QStringLiteral("velcrest:h|host/b.vcp"));
    EXPECT_EQ(w.FileName(), QStringLiteral("velcrest:h|host/b.vcp"));
    EXPECT_FALSE(w.IsLocalFile());
    EXPECT_TRUE(w.OpenedByEvent());
    w.OpenFileEvent(home + "/c.vcp");
    EXPECT_EQ(w.FileName(), home + "/c.vcp");
    EXPECT_TRUE(w.OpenedByEvent());

    // The run fails (no such file) and the window closes: it came from an event.
    ASSERT_TRUE(RunToEnd());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(m_dialogs.asked.size(), 1);

    // Idle again: a link event is taken.
    w.show();
    EXPECT_FALSE(w.TimerActive());
    w.OpenUrlEvent(QStringLiteral("velcrest:h|host/b.vcp"));
    EXPECT_TRUE(w.TimerActive());
    EXPECT_TRUE(w.OpenedByEvent());
    EXPECT_FALSE(w.IsLocalFile());
    EXPECT_EQ(w.FileName(), QStringLiteral("velcrest:h|host/b.vcp"));
}

TEST_F(LumvidWindow, OpenLinkDialogCancelledOrEmptyStartsNothing)
{
    std::deque<std::optional<QString>> answers{std::nullopt, QString(),
                                               QStringLiteral("velcrest://host/x.vcp")};
    TfrmMain::Services services;
    services.dialogs = &m_dialogs;
    services.askLink = [&](QWidget *) {
        auto a = answers.front();
        answers.pop_front();
        return a;
    };
    services.bundlePath = QStringLiteral("/Applications/Lumvid.app");
    TfrmMain w(services);
    w.MenuItem3Click();
    EXPECT_FALSE(w.TimerActive());
    w.MenuItem3Click();
    EXPECT_FALSE(w.TimerActive());
    EXPECT_EQ(w.Frame(), TfrmMain::fStartup);
    w.MenuItem3Click();
    EXPECT_TRUE(w.TimerActive());
    EXPECT_FALSE(w.OpenedByEvent());
    EXPECT_FALSE(w.IsLocalFile());
    EXPECT_EQ(w.FileName(), QStringLiteral("velcrest://host/x.vcp"));
}

// A menu request that fails keeps the window; an event request's silent failure (the failed-download
// window) keeps it too, and closing that window then ends the program. The next request closes it.
TEST_F(LumvidWindow, WhatAFailureClosesAndWhatItLeaves)
{
    StartServer();
    WriteTestFile(QDir::homePath() + "/notvcp.vcp", "not a container");
    TfrmMain &w = Window();
    m_dialogs.paths.push_back(QDir::homePath() + "/notvcp.vcp");
    w.MenuItem2Click();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_dialogs.asked.size(), 1);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.MenusVisible());

    m_dialogs.asked.clear();
    w.OpenUrlEvent(Link("/files/missing.vcp"));
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(m_dialogs.asked.isEmpty());
    EXPECT_TRUE(w.isVisible());
    QPointer<TtgVcpDownloadErrorForm> form = w.ErrorForm();
    ASSERT_TRUE(form);
    auto *browser = dynamic_cast<SilentBrowser *>(form->Browser());
    ASSERT_NE(browser, nullptr);
    ASSERT_FALSE(browser->pages.isEmpty());
    EXPECT_TRUE(browser->pages.last().contains(QLatin1String("404 Not Found")));

    // The next request frees the window left from the failed run (its deletion waits for the event
    // loop, which may come after the run's end).
    m_dialogs.paths.push_back(QDir::homePath() + "/notvcp.vcp");
    w.MenuItem2Click();
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(ProcessEventsUntil([&] { return form.isNull(); }, 2000));

    // Closing a failed-download window of an event request closes the main window.
    w.OpenUrlEvent(Link("/files/missing.vcp"));
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(w.ErrorForm());
    w.ErrorForm()->reject();
    EXPECT_FALSE(w.isVisible());
}

// A request handed over while an event loop runs inside the failed-download window (as a dialog's
// would; the page's alerts no longer run, its scripts being off) frees that window without pulling it
// from under anything: the loop ends, the program goes on and the request runs.
TEST_F(LumvidWindow, ARequestWhileALoopRunsInThePageWindowFreesItSafely)
{
    ScriptedHttpServer pages([](const ScriptedRequest &, ScriptedConnection &c) {
        c.Send(HttpAnswer("200 OK", {"Content-Type: text/html; charset=utf-8"},
                          "<html><body>alerting<script>alert('now');"
                          "setInterval(function () { alert('again'); }, 100);</script></body></html>"));
    });
    m_realBrowser = true;
    TfrmMain &w = Window();
    w.OpenUrlEvent(QStringLiteral("velcrest:h|127.0.0.1:%1/page.vcp").arg(pages.Port()));
    ASSERT_TRUE(RunToEnd());
    QPointer<TtgVcpDownloadErrorForm> form = w.ErrorForm();
    ASSERT_TRUE(form);
    ASSERT_TRUE(form->isVisible());
    EXPECT_FALSE(QApplication::activeModalWidget()) << "the page's script ran";

    // The next request comes while an event loop runs inside the window, under a part of it, with
    // the program's own loop below it.
    bool handedOver = false;
    bool loopEnded = false;
    QTimer::singleShot(0, form, [&] {
        QWidget inside(form);
        QEventLoop loop;
        QTimer::singleShot(200, [&] {
            handedOver = true;
            w.OpenFileEvent(QDir::homePath() + "/missing.vcp");
        });
        QTimer::singleShot(600, &loop, &QEventLoop::quit);
        loop.exec();
        loopEnded = true;
    });
    QEventLoop program;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (loopEnded && form.isNull())
            program.quit();
    });
    poll.start(20);
    QTimer::singleShot(10000, &program, &QEventLoop::quit);
    program.exec();
    ASSERT_TRUE(handedOver);
    ASSERT_TRUE(loopEnded);
    ASSERT_TRUE(form.isNull());
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(m_dialogs.asked.size(), 1);
    EXPECT_TRUE(m_dialogs.asked[0].text.startsWith(kFailurePrefix)) << Messages().join("\n").toStdString();
    EXPECT_FALSE(w.ErrorForm());
}

// Requests arriving while the failure box is open start no nested run; once the box is closed the
// last of them runs, and the window stays although the failed request came from an event.
TEST_F(LumvidWindow, ALinkTakenDuringTheFailureBoxRunsAfterIt)
{
    StartServer();
    MakeVcp(m_www + "/files/book.vcp", configXml(H));
    Install(H);
    bool objectsDuringBox = false;
    int stepDuringBox = -1;
    m_dialogs.onMessage = [&](const gui::ScriptedDialogs::Question &) {
        if (m_dialogs.asked.size() > 1)
            return;
        Window().OpenFileEvent(QDir::homePath() + "/missing.vcp");
        ProcessEventsUntil([] { return false; }, 100);
        Window().OpenUrlEvent(Link("/files/book.vcp"));
        ProcessEventsUntil([] { return false; }, 400); // several timer periods
        objectsDuringBox = Window().HasRunObjects();
        stepDuringBox = Window().Step();
    };
    m_dialogs.paths.push_back(QDir::homePath() + "/missing.vcp");
    Window().MenuItem2Click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !m_dialogs.asked.isEmpty(); }));
    EXPECT_FALSE(objectsDuringBox);
    EXPECT_EQ(stepDuringBox, TfrmMain::sRequestVcp);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_dialogs.asked.size(), 1);
    EXPECT_TRUE(m_terminated);
    EXPECT_TRUE(Window().isVisible());
    EXPECT_TRUE(PlayerArgument().endsWith(".vcpurl"));
}

TEST_F(LumvidWindow, ACloseEndsTheRunAndGivesWayOnlyToARequestTakenBeforeIt)
{
    // The window is closed while a run goes on (from inside the run's own event loop, or with a
    // request handed over before the close still to be delivered): the run starts no player. The
    // request taken before the close runs to its end, player included, and the window then closes.
    StartServer();
    Install(H);
    const QString file = MakeVcp(QDir::homePath() + "/book.vcp", configXml(H));
    struct Row
    {
        const char *name;
        // The request taken before the close, delivered after it; none when empty.
        QString waiting;
        bool link;
        bool playerStarts;
    } rows[] = {
        {"nothing waits", {}, false, false},
        {"a waiting link whose server sends a page", Link("/files/missing.vcp"), true, false},
        {"a waiting file whose build is installed", file, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        m_window.reset();
        m_terminated = false;
        m_requestWaits = !row.waiting.isEmpty();
        TfrmMain &w = Window();
        w.OpenFileEvent(file);
        EXPECT_EQ(w.close(), row.waiting.isEmpty());
        if (!row.waiting.isEmpty()) {
            // Delivered at one of the next turns of the event loop, as the dispatcher does.
            m_requestWaits = false;
            if (row.link)
                w.OpenUrlEvent(row.waiting);
            else
                w.OpenFileEvent(row.waiting);
        }
        ASSERT_TRUE(RunToEnd());
        EXPECT_EQ(m_terminated, row.playerStarts);
        EXPECT_FALSE(w.HasRunObjects());
        // Ended: closed, but for the player's start, which ends the program its own way.
        EXPECT_EQ(w.isVisible(), row.playerStarts);
    }
}

// A request handed over during a run, a file or a link, becomes the run's request: the run's player
// download stops, leaving no file, and the player started is the new file's own build, with it.
TEST_F(LumvidWindow, ARequestDuringARunRestartsTheRunWithIt)
{
    const QByteArray package = ReadTestFile(kDemoDir + "/" + H + ".zip");
    ScriptedHttpServer players([&](const ScriptedRequest &request, ScriptedConnection &c) {
        ContentFaults slow;
        slow.slowChunk = int(package.size() / 400) + 1;
        slow.slowPauseMs = 100;
        ServeContent(package, request, c, slow);
    });
    for (const bool handOverLink : {false, true}) {
        SCOPED_TRACE(handOverLink ? "a link handed over" : "a file handed over");
        TempHome home;
        InitUserSettings();
        m_log = home.file("player.log");
        qputenv("VELCREST_DEMO_PLAYER_LOG", QFile::encodeName(m_log));
        m_www = home.file("www");
        QDir().mkpath(m_www + "/files");
        m_terminated = false;
        StartServer();
        ProductSettings::SetValue(QStringLiteral("PlayerDownloadBase"), players.Url("/playerversions/"));
        // H2's player says which build it is.
        Install(H2);
        const QString executable = Players() + H2 + ".app/Contents/MacOS/demoplayer";
        QFile::remove(executable);
        WriteTestFile(executable, "#!/bin/sh\nprintf 'build " + H2.toUtf8() +
                                      ": %s\\n' \"$1\" >> \"$VELCREST_DEMO_PLAYER_LOG\"\n");
        QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        MakeVcp(m_www + "/files/book.vcp", configXml(H));
        MakeVcp(m_www + "/files/other.vcp", configXml(H2));
        const QString local = MakeVcp(home.file("other.vcp"), configXml(H2));

        TfrmMain &w = Window();
        w.OpenUrlEvent(Link("/files/book.vcp"));
        ASSERT_TRUE(
            ProcessEventsUntil([&] { return w.Frame() == TfrmMain::fProgress && w.Progress() >= 5; }));
        if (handOverLink)
            w.OpenUrlEvent(Link("/files/other.vcp"));
        else
            w.OpenFileEvent(local);
        ASSERT_TRUE(RunToEnd());
        EXPECT_TRUE(m_terminated) << Messages().join("\n").toStdString();
        EXPECT_TRUE(Messages().isEmpty()) << Messages().join("\n").toStdString();
        ASSERT_TRUE(ProcessEventsUntil([&] { return QFileInfo(m_log).size() > 0; }));
        const QString line = QString::fromUtf8(ReadTestFile(m_log)).trimmed();
        ASSERT_TRUE(line.startsWith("build " + H2 + ": ")) << line.toStdString();
        const QString argument = line.section(QStringLiteral(": "), 1);
        if (handOverLink) {
            EXPECT_EQ(ReadTestFile(argument), QByteArray("http://127.0.0.1:") +
                                                  QByteArray::number(m_server->Port()) + "/files/other.vcp");
        } else {
            EXPECT_EQ(argument, local);
        }
        // The first run's build was neither installed nor left half-downloaded.
        const QString temp = QDir::tempPath() + "/" + TMacLauncherLogic::kBundleIdentifier;
        EXPECT_FALSE(QFileInfo::exists(Players() + H + ".app"));
        EXPECT_TRUE(QDir(temp).entryList({H + "*"}, QDir::Files | QDir::Hidden).isEmpty());
        m_window.reset();
        m_server.reset();
        DoneUserSettings();
    }
    players.Release();
    InitUserSettings();
}

TEST_F(LumvidWindow, TickItemsFollowAndWriteTheSettings)
{
    UserSettings->SetBool(QStringLiteral("Video.UseOpenGLPlayer"), false);
    UserSettings->SetBool(QStringLiteral("CheckEncryptedContent"), true);
    TfrmMain &w = Window();
    EXPECT_TRUE(w.AltVideoModeItem()->isChecked()); // the stored flag turned over
    EXPECT_TRUE(w.CheckEncryptedContentItem()->isChecked());
    w.AltVideoModeItem()->trigger();
    w.CheckEncryptedContentItem()->trigger();
    EXPECT_TRUE(UserSettings->GetBool(QStringLiteral("Video.UseOpenGLPlayer"), false));
    EXPECT_FALSE(UserSettings->GetBool(QStringLiteral("CheckEncryptedContent"), true));
    w.AltVideoModeItem()->trigger();
    EXPECT_FALSE(UserSettings->GetBool(QStringLiteral("Video.UseOpenGLPlayer"), true));

    // Closing on the display it opened on stores -1.
    UserSettings->SetInt(QStringLiteral("DisplayIndex"), 5);
    w.ExitItem()->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(UserSettings->GetInt(QStringLiteral("DisplayIndex"), 0), -1);
}

// The third component download since the program started fails at once, whatever the files.
TEST_F(LumvidWindow, ThirdComponentDownloadFailsAtOnce)
{
    StartServer(); // without the package: each download fails
    MakeVcp(m_www + "/files/book.vcp", configXml(H));
    std::optional<QString> link = Link("/files/book.vcp");
    TfrmMain &w = Window();
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        m_dialogs.asked.clear();
        w.OpenUrlEvent(*link);
        ASSERT_TRUE(RunToEnd());
        w.show();
        EXPECT_EQ(w.Attempts(), run);
        ASSERT_EQ(m_dialogs.asked.size(), 1);
        const QString message = m_dialogs.asked[0].text.mid(kFailurePrefix.size());
        if (run < 3) {
            EXPECT_TRUE(message.startsWith(QLatin1String("TMultiDownloadThread: "))) << message.toStdString();
        } else {
            EXPECT_EQ(message, QString::fromUtf8("Не удалось загрузить необходимые компоненты."));
        }
    }
}

// Three links opened a second apart, each restarting the run while its player download waits for the
// server: the downloads the restarts cancelled are no failed attempts, and the third link's player
// starts.
TEST_F(LumvidWindow, DownloadsCancelledByARestartAreNoFailedAttempts)
{
    const QByteArray package = ReadTestFile(kDemoDir + "/" + H + ".zip");
    std::atomic<int> asked{0};
    ScriptedHttpServer players([&](const ScriptedRequest &request, ScriptedConnection &c) {
        // The first two downloads never get an answer.
        if (++asked <= 2)
            c.WaitForRelease();
        else
            ServeContent(package, request, c);
    });
    StartServer();
    ProductSettings::SetValue(QStringLiteral("PlayerDownloadBase"), players.Url("/playerversions/"));
    for (const char *book : {"one", "two", "three"})
        MakeVcp(m_www + "/files/" + book + ".vcp", configXml(H));

    TfrmMain &w = Window();
    for (int i = 1; i <= 2; ++i) {
        w.OpenUrlEvent(Link(i == 1 ? "/files/one.vcp" : "/files/two.vcp"));
        ASSERT_TRUE(ProcessEventsUntil(
            [&] { return w.Frame() == TfrmMain::fProgress && int(players.Requests().size()) == i; }, 20000))
            << Messages().join("\n").toStdString();
        ProcessEventsUntil([] { return false; }, 1000);
    }
    w.OpenUrlEvent(Link("/files/three.vcp"));
    ASSERT_TRUE(RunToEnd());
    for (const QString &message : Messages())
        EXPECT_FALSE(message.contains(QString::fromUtf8("Не удалось загрузить необходимые компоненты.")));
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join("\n").toStdString();
    EXPECT_TRUE(m_terminated);
    EXPECT_EQ(w.Attempts(), 1);
    EXPECT_EQ(ReadTestFile(PlayerArgument()),
              QByteArray("http://127.0.0.1:") + QByteArray::number(m_server->Port()) + "/files/three.vcp");
    players.Release();
}

// A player server that takes the update request and never answers. The check after a build was
// unpacked from the file waits at most what the download's own retries would take, then the unpacked
// build starts; a forced check goes on by the download's rules.
TEST_F(LumvidWindow, UpdateCheckAgainstAServerThatNeverAnswers)
{
    // Fifteen attempts, each a read time-out of 10 s and a pause of 1 s.
    EXPECT_EQ(TfrmMain::OptionalUpdateCheckBudgetMs(), 165000);
    const NetTiming production = GetNetTiming();
    NetTiming timing = production;
    timing.readTimeoutSeconds = 2;
    timing.retryPauseMs = 100;
    SetNetTiming(timing);
    const int64_t budget = TfrmMain::OptionalUpdateCheckBudgetMs();
    EXPECT_EQ(budget, 15 * 2100);
    ScriptedHttpServer stalled([](const ScriptedRequest &, ScriptedConnection &c) { c.WaitForRelease(); });
    int64_t now = 1000000;
    m_clock = [&] { return now; };

    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced" : "optional");
        TempHome home;
        const size_t before = stalled.Requests().size();
        const QString local = PrepareUpdateCheckRun(home, stalled.Url("/playerversions/"), forced);

        TfrmMain &w = Window();
        w.OpenFileEvent(local);
        ASSERT_TRUE(ProcessEventsUntil([&] { return stalled.Requests().size() > before; }, 20000));
        EXPECT_EQ(w.Step(), TfrmMain::sCheckUpdate);
        now += budget - 1;
        ProcessEventsUntil([] { return false; }, 300);
        EXPECT_EQ(w.Step(), TfrmMain::sCheckUpdate);
        EXPECT_FALSE(m_terminated);
        now += 2;
        if (!forced) {
            ASSERT_TRUE(RunToEnd(5000));
            EXPECT_TRUE(m_terminated);
            EXPECT_TRUE(Messages().isEmpty()) << Messages().join("\n").toStdString();
            EXPECT_EQ(PlayerArgument(), local);
        } else {
            now += 10 * budget;
            ProcessEventsUntil([] { return false; }, 500);
            EXPECT_EQ(w.Step(), TfrmMain::sCheckUpdate);
            EXPECT_FALSE(m_terminated);
            EXPECT_TRUE(Messages().isEmpty()) << Messages().join("\n").toStdString();
        }
        m_window.reset();
        DoneUserSettings();
        GlobalUseMetal = false;
    }
    m_clock = nullptr;
    stalled.Release();
    SetNetTiming(production);
    InitUserSettings();
}

// A player server that answers the update request with a body that never ends. The answer is
// damaged as soon as it is longer than any answer can be: the check after a build was unpacked from
// the file ignores it and the unpacked build starts, a forced check fails with the damaged-answer
// message; neither waits for the answer's end (the clock stands still, so no budget ends the wait).
TEST_F(LumvidWindow, UpdateCheckAgainstAnEndlessAnswer)
{
    std::atomic<bool> stop{false};
    ScriptedHttpServer endless([&](const ScriptedRequest &, ScriptedConnection &c) {
        if (!c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"))
            return;
        const QByteArray chunk = "400\r\n" + QByteArray(1024, 'a') + "\r\n";
        while (!stop.load() && c.Send(chunk))
            QThread::msleep(5);
    });
    // The server's dribble ends before the server goes, also after a failed assertion.
    struct StopFirst
    {
        std::atomic<bool> &stop;
        ~StopFirst() { stop = true; }
    } stopFirst{stop};
    m_clock = [] { return int64_t(1000000); };
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced" : "optional");
        TempHome home;
        const QString local = PrepareUpdateCheckRun(home, endless.Url("/playerversions/"), forced);

        TfrmMain &w = Window();
        w.OpenFileEvent(local);
        ASSERT_TRUE(RunToEnd(15000));
        if (!forced) {
            EXPECT_TRUE(m_terminated);
            EXPECT_TRUE(Messages().isEmpty()) << Messages().join("\n").toStdString();
            EXPECT_EQ(PlayerArgument(), local);
        } else {
            EXPECT_FALSE(m_terminated);
            ASSERT_EQ(Messages().size(), 1);
            EXPECT_EQ(Messages()[0].toStdString(),
                      (kFailurePrefix + QString::fromUtf8("Ответ от сервера поврежден")).toStdString());
        }
        // Nothing of the answer stays in the temporary folder.
        EXPECT_TRUE(QDir(QDir::tempPath() + "/" + TMacLauncherLogic::kBundleIdentifier)
                        .entryList({"*.redirect*"}, QDir::Files | QDir::Hidden)
                        .isEmpty());
        m_window.reset();
        DoneUserSettings();
        GlobalUseMetal = false;
    }
    m_clock = nullptr;
    InitUserSettings();
}

// Data that is no container: the failed-download window shows it once its first bytes are in, or
// the loader's message once 10,001 ms passed without them.
TEST_F(LumvidWindow, DamagedDataShownOrTimedOut)
{
    StartServer();
    const QByteArray junk = PatternBytes(2000);
    WriteTestFile(m_www + "/files/junk.vcp", junk);
    TfrmMain &w = Window();
    w.OpenUrlEvent(Link("/files/junk.vcp"));
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(m_dialogs.asked.isEmpty());
    ASSERT_TRUE(w.ErrorForm());
    QString dump = TtgVcpDownloadErrorForm::HexDump(junk.left(1024));
    dump.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_TRUE(w.ErrorForm()->HexViewContent().contains(dump));
    EXPECT_TRUE(w.isVisible());

    // A server that sends 100 of 5000 bytes and stalls; each look at the clock is 6 s later.
    ScriptedHttpServer stalled([&](const ScriptedRequest &, ScriptedConnection &c) {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nAccept-Ranges: bytes\r\n\r\n" + junk.left(100));
        c.WaitForRelease();
    });
    int64_t now = 1000000;
    m_clock = [&] { return now += 6000; };
    m_dialogs.asked.clear();
    w.OpenUrlEvent(QStringLiteral("velcrest:h|127.0.0.1:%1/stalled.vcp").arg(stalled.Port()));
    ASSERT_TRUE(RunToEnd());
    stalled.Release();
    EXPECT_FALSE(w.ErrorForm());
    ASSERT_EQ(m_dialogs.asked.size(), 1);
    EXPECT_GT(m_dialogs.asked[0].text.size(), kFailurePrefix.size());
    EXPECT_GE(now, 1000000 + 3 * 6000); // waited: two looks under 10,001 ms, the third over
    EXPECT_FALSE(w.HasRunObjects());
}

// A configuration answer without a length that never ends and is no container: the failed-download
// window shows its first bytes (the first 1 MiB of a fast one, with the wait never over; what came
// of a slow one once the wait is over), the run ends, and neither cache keeps any of it.
TEST_F(LumvidWindow, EndlessPageWithoutALengthIsShownAndLeavesNothingCached)
{
    // The persistent cache is on: its cleaner agent is registered through our launchctl.
    const QString bundle = QDir::homePath() + "/Apps/Lumvid.app";
    WriteTestFile(bundle + "/Contents/Resources/vcNetCacheCleaner.Mac.sh",
                  ReadTestFile(VELCREST_SOURCE_DIR "/resources/launcher/vcNetCacheCleaner.Mac.sh"));
    platform::SetMainBundlePathForTesting(bundle);
    platform::SetLaunchctlProgramForTesting(QStringLiteral(LAUNCHCTL_EXECUTABLE));
    QDir().mkpath(QDir::homePath() + "/run");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(QDir::homePath() + "/run"));
    ASSERT_TRUE(InstallNetCacheCleanerAgent(GetNetCachePath(true), GetNetCacheLifeDays()));
    ASSERT_GT(GetNetCacheLifeDays(), 0);

    const QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>x</title></head>"
                            "<body><h1>Endless page</h1>";
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast" : "slow");
        std::atomic<bool> stop{false};
        const QByteArray fastPiece = page + QByteArray(64 * 1024 - page.size(), 'x');
        ScriptedHttpServer endless([&](const ScriptedRequest &, ScriptedConnection &c) {
            if (fast) {
                SendEndless(c, "200 OK", {"Content-Type: text/html; charset=utf-8"}, fastPiece);
                return;
            }
            if (!c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n"))
                return;
            QByteArray piece = page;
            while (!stop.load() && c.Send(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n")) {
                piece = QByteArray(512, 'y');
                QThread::msleep(50);
            }
        });
        // Fast: the clock stands still, so only the 1 MiB ends the wait. Slow: each look is 6 s on.
        int64_t now = 1000000;
        m_clock = [&] { return fast ? now : now += 6000; };
        m_dialogs.asked.clear();
        TfrmMain &w = Window();
        w.OpenUrlEvent(QStringLiteral("velcrest:h|127.0.0.1:%1/endless.vcp").arg(endless.Port()));
        ASSERT_TRUE(RunToEnd());
        EXPECT_TRUE(m_dialogs.asked.isEmpty()) << Messages().join("\n").toStdString();
        EXPECT_FALSE(w.HasRunObjects());
        ASSERT_TRUE(w.ErrorForm());
        QString dump = TtgVcpDownloadErrorForm::HexDump((fast ? fastPiece : page).left(page.size()));
        dump.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        dump.chop(dump.size() - dump.lastIndexOf('\n', dump.size() - 2) - 1); // the full lines
        EXPECT_TRUE(w.ErrorForm()->HexViewContent().contains(dump))
            << w.ErrorForm()->HexViewContent().toStdString();
        auto *browser = dynamic_cast<SilentBrowser *>(w.ErrorForm()->Browser());
        ASSERT_NE(browser, nullptr);
        ASSERT_FALSE(browser->pages.isEmpty());
        EXPECT_TRUE(browser->pages.last().contains(QLatin1String("Endless page")));
        if (fast) {
            EXPECT_GE(browser->pages.last().size(), 1000000);
        }
        stop = true;
        endless.Release();
        m_window.reset();
        // The refused answer's bytes are in no cache entry: what an entry leaves is at most its
        // emptied data file and the link to it.
        for (const bool persistent : {true, false}) {
            QDirIterator it(GetNetCachePath(persistent), QDir::Files | QDir::Hidden,
                            QDirIterator::Subdirectories);
            QStringList holding;
            while (it.hasNext()) {
                const QFileInfo file(it.next());
                if (file.size() > 0 && file.suffix() != QLatin1String("link"))
                    holding << file.fileName() + ":" + QString::number(file.size());
            }
            EXPECT_EQ(holding.join(' ').toStdString(), "") << persistent;
        }
    }
    m_clock = nullptr;
    platform::SetMainBundlePathForTesting(QString());
    platform::SetLaunchctlProgramForTesting(QString());
    qputenv("XDG_RUNTIME_DIR", runtime);
}

// A window closed while the player server has not begun to answer ends at once: the waiting
// download lets go of the remote streams before the loader's stream is closed.
TEST_F(LumvidWindow, ClosingDuringAStalledPlayerDownloadEndsAtOnce)
{
    const NetTiming production = GetNetTiming();
    NetTiming timing = production;
    timing.retryPauseMs = 100;
    timing.readTimeoutSeconds = 2; // the worker keeps trying for about 30 s
    SetNetTiming(timing);
    StartServer();
    MakeVcp(m_www + "/files/book.vcp", configXml(H));
    ScriptedHttpServer stalled([&](const ScriptedRequest &, ScriptedConnection &c) { c.WaitForRelease(); });
    ProductSettings::SetValue(QStringLiteral("PlayerDownloadBase"), stalled.Url("/playerversions/"));

    TfrmMain &w = Window();
    w.OpenUrlEvent(Link("/files/book.vcp"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !stalled.Requests().empty(); }, 20000));
    EXPECT_EQ(w.Frame(), TfrmMain::fProgress);
    ProcessEventsUntil([] { return false; }, 300);

    QElapsedTimer closing;
    closing.start();
    m_window.reset();
    EXPECT_LT(closing.elapsed(), 5000);
    stalled.Release();
    SetNetTiming(production);
}

// Screenshots of the window during a player download and after a failed run, with the failure box as
// the program shows it, taken from the X display when VELCREST_SCREENSHOT_DIR is set (scripts/screenshots
// runs this under Xvfb).
TEST_F(LumvidWindow, Screenshots)
{
    const QString dir = qEnvironmentVariable("VELCREST_SCREENSHOT_DIR");
    if (dir.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "VELCREST_SCREENSHOT_DIR not set or no X display";
    // The program's own look.
    SetLatestPlatformFmxStyle();
    QDir().mkpath(dir);
    const auto shoot = [&](const QString &name) {
        ProcessEventsUntil([] { return false; }, 700);
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name));
    };

    // The player server sends the package slowly.
    const QByteArray package = ReadTestFile(kDemoDir + "/" + H + ".zip");
    ScriptedHttpServer players([&](const ScriptedRequest &request, ScriptedConnection &c) {
        ContentFaults slow;
        slow.slowChunk = int(package.size() / 200) + 1;
        slow.slowPauseMs = 100;
        ServeContent(package, request, c, slow);
    });
    StartServer();
    ProductSettings::SetValue(QStringLiteral("PlayerDownloadBase"), players.Url("/playerversions/"));
    MakeVcp(m_www + "/files/book.vcp", configXml(H));
    TfrmMain &w = Window();
    w.OpenUrlEvent(Link("/files/book.vcp"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return w.Frame() == TfrmMain::fProgress && w.Progress() >= 25; }));
    shoot(QStringLiteral("lumvid-download.png"));
    m_window.reset(); // stops the download
    players.Release();

    // A failed menu request: the box over the idle window, as QtDialogs shows it.
    WriteTestFile(QDir::homePath() + "/damaged.vcp", QByteArray(4096, 'z'));
    m_dialogs.onMessage = [&](const gui::ScriptedDialogs::Question &q) {
        gui::MessageDialog box(m_window.get(), gui::MessageKind::Error, gui::Application::Title(), q.text,
                               gui::Ok);
        box.show();
        shoot(QStringLiteral("lumvid-failure.png"));
        // The same box with a long path in its message.
        gui::MessageDialog longer(m_window.get(), gui::MessageKind::Error, gui::Application::Title(),
                                  q.text + QStringLiteral(" /Users/anna/") + QString(120, QLatin1Char('x')) +
                                      QLatin1Char('/') + QString(140, QLatin1Char('y')) +
                                      QStringLiteral("/book.vcp"),
                                  gui::Ok);
        box.hide();
        longer.show();
        shoot(QStringLiteral("lumvid-failure-long.png"));
    };
    m_dialogs.paths.push_back(QDir::homePath() + "/damaged.vcp");
    Window().MenuItem2Click();
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(m_dialogs.asked.size(), 1);
    shoot(QStringLiteral("lumvid-after-failure.png"));
}

// On X11 every window's title is its own caption alone: Qt appends nothing to it once the main window
// has made its caption the application title. The titles are read back from the X server; with
// VELCREST_SCREENSHOT_DIR set, the framed windows are saved too (scripts/screenshots runs this under
// Xvfb with a window manager).
TEST_F(LumvidWindow, WindowTitlesAreTheCaptionsAlone)
{
    // Qt's display name, which its X11 windows append to their titles, stays unset.
    Window();
    EXPECT_EQ(gui::Application::Title(), QString::fromUtf8("Velcrest Плеер"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    m_window.reset();
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X display";
    const QString dir = qEnvironmentVariable("VELCREST_SCREENSHOT_DIR");
    const auto settle = [](int ms) { ProcessEventsUntil([] { return false; }, ms); };
    // The title the X server holds for the window.
    const auto xTitle = [](QWidget &window) {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), QString::number(window.winId()), QStringLiteral("_NET_WM_NAME")});
        if (!xprop.waitForFinished(10000))
            return QStringLiteral("(xprop did not answer)");
        return QString::fromUtf8(xprop.readAllStandardOutput()).trimmed().section('"', 1, -2);
    };
    const auto check = [&](QWidget &window, const char *caption, const QString &file) {
        SCOPED_TRACE(file.toStdString());
        window.show();
        window.raise();
        window.activateWindow();
        settle(1500);
        EXPECT_EQ(window.windowTitle().toStdString(), caption);
        EXPECT_EQ(xTitle(window).toStdString(), caption);
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            const QRect frame = window.frameGeometry();
            EXPECT_TRUE(QGuiApplication::primaryScreen()
                            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                            .save(dir + QLatin1Char('/') + file));
        }
    };

    StartServer();
    TfrmMain::Services services;
    services.dialogs = &m_dialogs;
    services.terminate = [this] { m_terminated = true; };
    services.bundlePath = QStringLiteral("/Applications/Lumvid.app");
    TfrmMain w(services);
    check(w, "Velcrest Плеер", QStringLiteral("lumvid-main.png"));
    {
        TfrmSettings network(&w);
        check(network, "Параметры соединения для доступа в Интернет",
              QStringLiteral("lumvid-network-title.png"));
    }
    {
        TNetCacheSettingsForm cache(
            m_dialogs, [](const QString &, int32_t) { return true; }, &w);
        cache.LoadCacheSettings();
        check(cache, "Настройки кэширования", QStringLiteral("lumvid-cache-title.png"));
    }
    {
        TOpemLinkForm link(&w);
        check(link, "Укажите ссылку на защищенный файл", QStringLiteral("lumvid-open-link-title.png"));
    }
    // The failed-download window of a link whose server answers with its error page: the page's
    // status is its caption.
    w.OpenUrlEvent(Link("/files/missing.vcp"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !w.TimerActive(); }));
    ASSERT_TRUE(w.ErrorForm());
    check(*w.ErrorForm(), "HTTP/1.1 404 Not Found", QStringLiteral("lumvid-download-error.png"));
}

// After a build was unpacked from the file the check is optional, but once the server named a new
// build, its failed download fails the run.
TEST_F(LumvidWindow, OptionalCheckWhoseNewBuildFailsToDownloadFailsTheRun)
{
    StartServer(); // answers H2, without H2's package
    ServeAnswer(H, H2.toUtf8());
    const QString local = MakeVcp(QDir::homePath() + "/book.vcp", configXml(H), true);
    Window().OpenFileEvent(local);
    ASSERT_TRUE(RunToEnd());
    EXPECT_FALSE(m_terminated);
    ASSERT_EQ(m_dialogs.asked.size(), 1);
    EXPECT_TRUE(m_dialogs.asked[0]
                    .text.mid(kFailurePrefix.size())
                    .startsWith(QLatin1String("TMultiDownloadThread: ")))
        << m_dialogs.asked[0].text.toStdString();
    EXPECT_EQ(Window().NewPlayerHash(), H2);
    EXPECT_FALSE(QFileInfo::exists(GetRedirectFileName(H)));
}

// The player server on https sends its package or its update answer on to plain http: the run
// fails with the refusal and nothing of what http would have brought is installed. After a build
// was unpacked from the file the check is optional: its failure starts that build, and still
// nothing new is installed.
TEST_F(LumvidWindow, APlayerServerOnHttpsIsNeverLeftForHttp)
{
    TestCertificate cert;
    const QString pem = cert.WritePem(QDir::tempPath() + QStringLiteral("/player-server-ca.pem"));
    net::THttpClient::SetDefaultCaFile(pem);
    int plainPort = 0;
    ScriptedHttpServer secure(
        [&](const ScriptedRequest &r, ScriptedConnection &c) {
            c.Send(HttpAnswer(
                "302 Found", {"Location: http://127.0.0.1:" + QByteArray::number(plainPort) + r.target}, ""));
        },
        &cert);
    struct Row
    {
        const char *name;
        bool installed; // H installed, too old for Metal rendering: the check is forced
        bool carried;   // the file carries H: the check is optional
        bool link;      // the request is a link (H fetched from the server)
        bool failed;    // the run fails with the refusal
    };
    const Row rows[] = {
        {"package", false, false, true, true},
        {"update answer of a forced check", true, false, false, true},
        {"update answer of an optional check", false, true, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempHome home;
        InitUserSettings();
        m_log = home.file("player.log");
        qputenv("VELCREST_DEMO_PLAYER_LOG", QFile::encodeName(m_log));
        m_www = home.file("www");
        QDir().mkpath(m_www + "/files");
        QDir().mkpath(m_www + "/playerversions");
        m_terminated = false;
        m_dialogs.asked.clear();
        // The plain server has all a downgrade would want: H's and H2's packages and an answer.
        StartServer();
        plainPort = m_server->Port();
        ProductSettings::SetValue(QStringLiteral("PlayerDownloadBase"), secure.Url("/playerversions/"));
        ServePackage(H);
        ServePackage(H2);
        ServeAnswer(H, H2.toUtf8());
        GlobalUseMetal = row.installed;
        if (row.installed) {
            Install(H);
            WritePlayerVersionFile(H, 521);
        }
        MakeVcp(m_www + "/files/book.vcp", configXml(H));
        const QString local = MakeVcp(home.file("book.vcp"), configXml(H), row.carried);

        if (row.link)
            Window().OpenUrlEvent(Link("/files/book.vcp"));
        else
            Window().OpenFileEvent(local);
        ASSERT_TRUE(RunToEnd());
        EXPECT_FALSE(QFileInfo::exists(Players() + H2 + ".app"));
        EXPECT_FALSE(QFileInfo::exists(GetRedirectFileName(H)));
        EXPECT_EQ(QFileInfo::exists(Players() + H + ".app"), row.installed || row.carried);
        if (row.failed) {
            EXPECT_FALSE(m_terminated);
            ASSERT_EQ(m_dialogs.asked.size(), 1);
            EXPECT_TRUE(
                m_dialogs.asked[0].text.contains(QStringLiteral("Redirect refused: https://127.0.0.1:")))
                << m_dialogs.asked[0].text.toStdString();
        } else {
            EXPECT_TRUE(m_terminated) << Messages().join("\n").toStdString();
            EXPECT_EQ(PlayerArgument(), local);
        }
        m_window.reset();
        m_server.reset();
        DoneUserSettings();
    }
    GlobalUseMetal = false;
    net::THttpClient::SetDefaultCaFile(QString());
    InitUserSettings();
}

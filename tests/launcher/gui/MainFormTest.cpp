// Lumvid's window driven offscreen from a request to the started player: local files and links
// (read by the loader from the test nginx), player builds carried in the file or fetched from a
// stand-in of the player server (the test nginx answering POSTs with its files), the update check,
// and every way a run fails. Message boxes are scripted; the player is the demo player, which
// writes its argument to a log.
#include "launcher/gui/MainFormUnit.h"
#include "tests/launcher/gui/LauncherGuiFixture.h"

#include "foundation/ProductSettings.h"
#include "foundation/suCryptUtilsUnit.h"
#include "foundation/vcSettingsUnit.h"
#include "gui/ScriptedDialogs.h"
#include "platform/AppKit.h"
#include "player/vcDownloadPlayersUtilsUnit.h"
#include "tests/net/support/LocalServers.h"
#include "tests/net/support/ScriptedHttpServer.h"
#include "tests/support/TempHome.h"
#include "tools/vcppack/VcpWriter.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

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
    static void Install(const QString &hash)
    {
        InstallPlayerFromZipFile(kDemoDir + "/" + H + ".zip", hash);
    }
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
    QString Link(const QString &path) const
    {
        return QStringLiteral("velcrest:h|127.0.0.1:%1%2").arg(m_server->Port()).arg(path);
    }

    TfrmMain &Window()
    {
        if (!m_window) {
            TfrmMain::Services services;
            services.dialogs = &m_dialogs;
            services.browserFactory = [](QWidget *parent) { return new SilentBrowser(parent); };
            services.terminate = [this] { m_terminated = true; };
            services.clock = [this] { return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch(); };
            services.bundlePath = QStringLiteral("/Applications/Lumvid.app");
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
        return QString::fromUtf8(ReadTestFile(m_log)).trimmed().section(QStringLiteral(": "), 1).section('\n', 0, 0);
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
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TfrmMain> m_window;
    bool m_terminated = false;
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
        bool carried;                 // the file carries the build
        bool installed;               // the build is installed before the run
        QByteArray answer;            // the server's update answer for H (none when null)
        bool serveH2;                 // the server has H2's package
        QString expectPlayer;         // the build that must have started
        QString expectRedirect;       // what H's local redirect then holds ("" for none)
    };
    const Row rows[] = {
        {"local file, build carried, server has no answer", false, true, false, {}, false, H, ""},
        {"local file, build carried, update fetched", false, true, false, H2.toUtf8(), true, H2, H2},
        {"local file, build carried, answer names the same build", false, true, false, H.toUtf8(), false, H, ""},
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
        if (row.expectRedirect.isEmpty())
            EXPECT_FALSE(QFileInfo::exists(GetRedirectFileName(H)));
        else
            EXPECT_EQ(ReadTestFile(GetRedirectFileName(H)), row.expectRedirect.toUtf8());
        EXPECT_EQ(ResolvePlayerRedirect(H), row.expectPlayer);
        m_window.reset();
        m_server.reset();
        DoneUserSettings();
    }
}

// A build too old for Metal rendering forces the check; the server names an installed build, whose
// local redirect is written and which starts (the old one could not: its executable is gone).
TEST_F(LumvidWindow, ForcedUpdateToAnInstalledBuild)
{
    StartServer();
    Install(H);
    Install(H2);
    QFile::remove(Players() + H + ".app/Contents/MacOS/demoplayer");
    WritePlayerVersionFile(H, 500);
    ServeAnswer(H, H2.toUtf8());
    GlobalUseMetal = true;
    const QString local = MakeVcp(QDir::homePath() + "/book.vcp", configXml(H));

    Window().OpenFileEvent(local);
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(m_terminated) << Messages().join("\n").toStdString();
    EXPECT_EQ(ReadTestFile(GetRedirectFileName(H)), H2.toUtf8()); // exactly, no byte-order mark
    EXPECT_EQ(PlayerArgument(), local);
    // The answer file is gone once read.
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({"*.redirect"}, QDir::Files).isEmpty());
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
         QString::fromUtf8("Содержимое VCP файла повреждено, попробуйте повторно скачать файл и открыть"), false},
        {"package missing from the file", [this] { Window().CheckEncryptedContentItem()->setChecked(false); },
         home + "/nopackage.vcp", false, QString::fromUtf8("Данный файл не предназначен для открытия из плеера"),
         false},
        {"malformed escape in a link", {}, QStringLiteral("velcrest:h|host/%zz.vcp"), true, "", true},
        {"error page", {}, Link("/files/missing.vcp"), true, QString(), false},
        {"server unreachable", {}, QStringLiteral("velcrest:h|127.0.0.1:%1/a.vcp").arg(FreeLoopbackPort()), true,
         "", true},
        {"component download failed", {}, Link("/files/book.vcp"), true, QStringLiteral("TMultiDownloadThread: "),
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
            EXPECT_EQ(m_dialogs.asked[0].kind, ui::MessageKind::Error);
            const QString text = m_dialogs.asked[0].text;
            ASSERT_TRUE(text.startsWith(kFailurePrefix)) << text.toStdString();
            if (row.messageIsPrefix)
                EXPECT_TRUE(text.mid(kFailurePrefix.size()).startsWith(row.message)) << text.toStdString();
            else
                EXPECT_EQ(text.mid(kFailurePrefix.size()), row.message);
        }
        // An event request closes the window after a failure with a message, not after a silent one.
        EXPECT_EQ(w.isVisible(), row.message.isNull());
        w.show();
    }
}

/*
 * Drives InstallNetCacheCleanerAgent against a temporary home, a fake app bundle holding the
 * cleaner script and a fake launchctl shell script that logs each run, then checks which launchctl
 * commands ran, what plist was written and what the installer printed. The fixture's SetUp points
 * the platform overrides at the fake bundle and fake launchctl, and TearDown clears them, along
 * with any launchd override a test set. Other tests pin the exact plist text from
 * NetCacheCleanerPlistText, the rules NetCacheCleanerPlistMatches applies, and a full run with the
 * built launchctl that loads the agent and lets the script clean a real folder.
 */
#include "net/vcNetCacheCleanerMac.h"
#include "platform/Bundle.h"
#include "platform/Launchd.h"
#include "platform/ProcessOutput.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Built from a compile-time macro; SetUp copies this script into each test's bundle, since the
// installer looks for it under the bundle's Contents/Resources.
const QString kScript = QStringLiteral(VELCREST_SOURCE_DIR "/resources/launcher/vcNetCacheCleaner.Mac.sh");

// A launchctl that logs "<working folder> <arguments>" and sets or clears the job's marker (clearing
// only while "ignore-unload" is absent from the home folder).
const QByteArray kFakeLaunchctl = R"(#!/bin/sh
echo "$(pwd) $*" >> "$HOME/launchctl.log"
marker="$HOME/Library/LaunchAgents/.standin/com.velcrest.NetCacheCleaner"
case $1 in
load) mkdir -p "${marker%/*}" && : > "$marker"; echo loaded ;;
unload) [ -e "$HOME/ignore-unload" ] || rm -f "$marker"; echo unloaded ;;
esac
)";

class CleanerAgent : public ::testing::Test
{
protected:
    // Everything lives under the temporary home: the bundle, the fake launchctl, LaunchAgents and
    // the cache folder, whose path keeps its trailing "/". The fake launchctl gets owner read,
    // write and execute bits so it can be run as a program.
    void SetUp() override
    {
        m_bundle = m_home.file(QStringLiteral("Apps/Lumvid.app"));
        WriteTestFile(m_bundle + QStringLiteral("/Contents/Resources/vcNetCacheCleaner.Mac.sh"),
                      ReadTestFile(kScript));
        platform::SetMainBundlePathForTesting(m_bundle);
        const QString fake = m_home.file(QStringLiteral("bin/launchctl"));
        WriteTestFile(fake, kFakeLaunchctl);
        QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        platform::SetLaunchctlProgramForTesting(fake);
        m_agents = m_home.file(QStringLiteral("Library/LaunchAgents"));
        m_plist = m_agents + QStringLiteral("/com.velcrest.NetCacheCleaner.plist");
        m_cache = m_home.file(QStringLiteral("Library/Caches/VelcrestCache/"));
        QDir().mkpath(m_cache);
    }

    // Clears the overrides set here and by tests, so the next test does not point at this test's
    // deleted temporary files.
    void TearDown() override
    {
        platform::SetMainBundlePathForTesting(QString());
        platform::SetLaunchctlProgramForTesting(QString());
        platform::SetLaunchdForTesting(nullptr);
    }

    // What the fake launchctl logged since the last call, one line per run.
    QStringList TakeLog()
    {
        const QString log = m_home.file(QStringLiteral("launchctl.log"));
        const QStringList lines =
            QString::fromUtf8(ReadTestFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QFile::remove(log);
        return lines;
    }

    // Load creates the fake launchctl's marker and unload removes it, unless "ignore-unload" is in
    // the home, so its presence tells whether the fake registered the job.
    bool Registered() const
    {
        return QFileInfo::exists(m_agents + QStringLiteral("/.standin/com.velcrest.NetCacheCleaner"));
    }

    TempHome m_home;
    // m_plist is where the installer writes the agent; m_cache ends in "/".
    QString m_bundle, m_agents, m_plist, m_cache;
};

TEST_F(CleanerAgent, BringsTheAgentInLineWithTheSettings)
{
    // Each log line is "<working folder> <arguments>", so these lines also check that launchctl
    // runs inside LaunchAgents with the plist's bare name and "-w".
    const QString load = m_agents + QStringLiteral(" load -w com.velcrest.NetCacheCleaner.plist");
    const QString unload = m_agents + QStringLiteral(" unload -w com.velcrest.NetCacheCleaner.plist");

    // No agent wanted and none there: nothing is made.
    EXPECT_TRUE(InstallNetCacheCleanerAgent(m_cache, 0));
    EXPECT_FALSE(QFileInfo::exists(m_agents));
    EXPECT_EQ(TakeLog(), QStringList());

    // Installed, written and loaded from the LaunchAgents folder.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(InstallNetCacheCleanerAgent(m_cache, 7));
    // The installer prints launchctl's exit code and reply; "loaded" is the fake's reply to load.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exit code 0 unload result: loaded\n\n");
    EXPECT_EQ(TakeLog(), QStringList{load});
    EXPECT_TRUE(Registered());
    EXPECT_TRUE(NetCacheCleanerPlistMatches(m_plist, m_cache, 7));

    // The same folder and lifetime, the folder also without its "/": nothing to do.
    EXPECT_TRUE(InstallNetCacheCleanerAgent(m_cache, 7));
    // Giving the folder without its trailing "/" still counts as unchanged, because the installer
    // compares with the "/" put back.
    EXPECT_TRUE(InstallNetCacheCleanerAgent(m_cache.chopped(1), 7));
    EXPECT_EQ(TakeLog(), QStringList());

    // Another lifetime, or another folder (case counts): unloaded and loaded anew.
    EXPECT_TRUE(InstallNetCacheCleanerAgent(m_cache, 3));
    // A change unloads the old job before loading the new one, in that order.
    EXPECT_EQ(TakeLog(), (QStringList{unload, load}));
    EXPECT_TRUE(NetCacheCleanerPlistMatches(m_plist, m_cache, 3));
    const QString other = m_home.file(QStringLiteral("Library/Caches/velcrestcache/"));
    // This path differs from m_cache only in case, and it is still treated as another folder.
    EXPECT_TRUE(InstallNetCacheCleanerAgent(other, 3));
    EXPECT_EQ(TakeLog(), (QStringList{unload, load}));
    EXPECT_TRUE(NetCacheCleanerPlistMatches(m_plist, other, 3));

    // A registered agent whose plist names a folder without the trailing "/" is replaced.
    WriteTestFile(m_plist, NetCacheCleanerPlistText(
                               m_bundle + QStringLiteral("/Contents/Resources/vcNetCacheCleaner.Mac.sh"),
                               m_cache.chopped(1), 3));
    // The argument here matches the fake plist except for the missing "/", so the installer
    // compares the plist's folder exactly rather than forgiving the slash.
    EXPECT_TRUE(InstallNetCacheCleanerAgent(m_cache, 3));
    EXPECT_EQ(TakeLog(), (QStringList{unload, load}));

    // A moved bundle (the script named in the plist is gone): re-installed.
    const QString moved = m_home.file(QStringLiteral("Moved/Lumvid.app"));
    ASSERT_TRUE(QDir().mkpath(m_home.file(QStringLiteral("Moved"))));
    // Renaming the bundle removes the script path that the plist names, so the plist stops
    // matching even though folder and lifetime are the same.
    ASSERT_TRUE(QDir().rename(m_bundle, moved));
    platform::SetMainBundlePathForTesting(moved);
    EXPECT_TRUE(InstallNetCacheCleanerAgent(m_cache, 3));
    EXPECT_EQ(TakeLog(), (QStringList{unload, load}));
    EXPECT_TRUE(
        ReadTestFile(m_plist).contains("Moved/Lumvid.app/Contents/Resources/vcNetCacheCleaner.Mac.sh"));

    // Lifetime 0 (or below): unloaded and the plist deleted.
    EXPECT_TRUE(InstallNetCacheCleanerAgent(m_cache, -1));
    // Only unload runs, and no load follows.
    EXPECT_EQ(TakeLog(), QStringList{unload});
    EXPECT_FALSE(Registered());
    EXPECT_FALSE(QFileInfo::exists(m_plist));

    // An agent file that is not loaded goes too, without a launchctl call.
    WriteTestFile(m_plist, "stale");
    // The stale plist is not registered, so it is deleted without any launchctl call.
    EXPECT_TRUE(InstallNetCacheCleanerAgent(m_cache, 0));
    EXPECT_FALSE(QFileInfo::exists(m_plist));
    EXPECT_EQ(TakeLog(), QStringList());
}

TEST_F(CleanerAgent, FailuresLeaveTheOldStateAndSaySo)
{
    ASSERT_TRUE(InstallNetCacheCleanerAgent(m_cache, 7));
    TakeLog();
    const QByteArray installed = ReadTestFile(m_plist);

    // launchctl leaves the job registered: false, the old plist kept, nothing loaded.
    WriteTestFile(m_home.file(QStringLiteral("ignore-unload")), "");
    EXPECT_FALSE(InstallNetCacheCleanerAgent(m_cache, 5));
    // Only the unload was logged: the installer stops before writing the new plist or loading.
    EXPECT_EQ(TakeLog().size(), 1);
    EXPECT_EQ(ReadTestFile(m_plist), installed);
    // Removal fails the same way and keeps the installed plist too.
    EXPECT_FALSE(InstallNetCacheCleanerAgent(m_cache, 0));
    EXPECT_EQ(ReadTestFile(m_plist), installed);
    QFile::remove(m_home.file(QStringLiteral("ignore-unload")));

    // The script is missing from the bundle: false, and no plist is written.
    ASSERT_TRUE(InstallNetCacheCleanerAgent(m_cache, 0));
    QFile::remove(m_bundle + QStringLiteral("/Contents/Resources/vcNetCacheCleaner.Mac.sh"));
    TakeLog();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(InstallNetCacheCleanerAgent(m_cache, 7));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable find cleaner script " + m_bundle.toStdString() +
                                                          "/Contents/Resources/vcNetCacheCleaner.Mac.sh\n");
    EXPECT_FALSE(QFileInfo::exists(m_plist));
    EXPECT_EQ(TakeLog(), QStringList());

    // An empty folder is refused before anything is touched.
    EXPECT_FALSE(InstallNetCacheCleanerAgent(QString(), 7));

    // launchd can't be asked.
    class FakeLaunchd : public platform::LaunchdPort
    {
    public:
        // Returns the same reply for any label, so every launchd query in the loop fails the
        // chosen way.
        explicit FakeLaunchd(platform::LaunchdJobReply reply) : m_reply(reply) {}
        platform::LaunchdJobReply GetJob(const QString &) override { return m_reply; }
        platform::LaunchdJobReply m_reply;
    };
    using Kind = platform::LaunchdJobReply::Kind;
    // Each launchd failure kind maps to its own printed message; for Kind::Error the text of the
    // errno value is appended.
    const struct
    {
        platform::LaunchdJobReply reply;
        const char *message;
    } replies[] = {
        {{Kind::RequestFailed, 0}, "Failed call launch_data_dict_insert with false result\n"},
        {{Kind::NoReply, 0}, "Failed call launch_msg with nil result\n"},
        {{Kind::Error, EACCES}, "Failed to check launchd job is registered: Permission denied\n"},
    };
    for (const auto &r : replies) {
        platform::SetLaunchdForTesting(std::make_shared<FakeLaunchd>(r.reply));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(InstallNetCacheCleanerAgent(m_cache, 7));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.message);
    }
    // None of the three failures reached launchctl, so the launchd query comes before any
    // launchctl run.
    EXPECT_EQ(TakeLog(), QStringList());
}

TEST_F(CleanerAgent, FolderNamesAreEscapedInThePlist)
{
    const QString folder = m_home.file(QStringLiteral("a&b <c> \"d\"/"));
    ASSERT_TRUE(InstallNetCacheCleanerAgent(folder, 7));
    // &, <, > and " are written as XML entities inside the string element.
    EXPECT_TRUE(ReadTestFile(m_plist).contains("a&amp;b &lt;c&gt; &quot;d&quot;/"));
    TakeLog();
    EXPECT_TRUE(NetCacheCleanerPlistMatches(m_plist, folder, 7));
    // A second install with the same name logs nothing, so matching compares the unescaped value
    // against the folder.
    EXPECT_TRUE(InstallNetCacheCleanerAgent(folder, 7));
    EXPECT_EQ(TakeLog(), QStringList());

    // A crafted folder name can't add arguments.
    const QString crafted = QStringLiteral("/x</string><string>/etc</string><string>");
    // Escaping keeps this whole name inside one string element, and the installer appends "/", so
    // the agent's argument list keeps its expected layout.
    ASSERT_TRUE(InstallNetCacheCleanerAgent(crafted, 7));
    EXPECT_TRUE(NetCacheCleanerPlistMatches(m_plist, crafted + QLatin1Char('/'), 7));
}

// The comparison is byte for byte, so any change to leading bytes, key order, tabs or newlines
// fails it; the schedule is a daily run at 10:00 plus one run at load.
TEST(CleanerAgentPlist, HasTheExactLayout)
{
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>Label</key>\n"
        "\t<string>com.velcrest.NetCacheCleaner</string>\n"
        "\t<key>ServiceDescription</key>\n"
        "\t<string>Clean unused network cache of Velcrest Player</string>\n"
        "\t<key>ProgramArguments</key>\n"
        "\t<array>\n"
        "\t\t<string>sh</string>\n"
        "\t\t<string>/Apps/Lumvid.app/Contents/Resources/vcNetCacheCleaner.Mac.sh</string>\n"
        "\t\t<string>/home/u/Library/Caches/VelcrestCache/</string>\n"
        "\t\t<string>7</string>\n"
        "\t</array>\n"
        "\t<key>StartCalendarInterval</key>\n"
        "\t<dict>\n"
        "\t\t<key>Minute</key><integer>0</integer>\n"
        "\t\t<key>Hour</key><integer>10</integer>\n"
        "\t</dict>\n"
        "\t<key>LowPriorityIO</key>\n"
        "\t<true/>\n"
        "\t<key>RunAtLoad</key>\n"
        "\t<true/>\n"
        "\t<key>LimitLoadToSessionType</key>\n"
        "\t<string>Aqua</string>\n"
        "</dict>\n"
        "</plist>\n";
    EXPECT_EQ(NetCacheCleanerPlistText(
                  QStringLiteral("/Apps/Lumvid.app/Contents/Resources/vcNetCacheCleaner.Mac.sh"),
                  QStringLiteral("/home/u/Library/Caches/VelcrestCache/"), 7),
              expected);
}

TEST_F(CleanerAgent, PlistsThatDoNotMatch)
{
    const QString script = m_bundle + QStringLiteral("/Contents/Resources/vcNetCacheCleaner.Mac.sh");
    const QByteArray good = NetCacheCleanerPlistText(script, m_cache, 7);
    // Swaps everything from the "\t<array>\n" line up to the closing "\t</array>\n" for the given
    // elements, keeping the closing tag, so each case alters only the argument list.
    auto withArgs = [&](const QByteArray &args) {
        QByteArray text = good;
        const qsizetype from = text.indexOf("\t<array>\n"), to = text.indexOf("\t</array>\n");
        return text.replace(from, to - from, "\t<array>\n" + args);
    };
    // The cases show the match rules: days must equal the written decimal, and 0 never matches
    // even when written; binary, cut-off or non-XML text fails; there must be at least four
    // elements, the first being "sh" and the second an existing file, not a folder; "+7" or "7 "
    // fails; a fifth element is ignored.
    const struct
    {
        const char *what;
        QByteArray text;
        int32_t days;
        bool matches;
    } cases[] = {
        {"written", good, 7, true},
        {"other days", good, 8, false},
        {"days 0", NetCacheCleanerPlistText(script, m_cache, 0), 0, false},
        {"binary", "bplist00" + good, 7, false},
        {"malformed", good.left(good.size() - 10), 7, false},
        {"not xml", "garbage", 7, false},
        {"three elements",
         withArgs("<string>sh</string><string>" + script.toUtf8() + "</string><string>" + m_cache.toUtf8() +
                  "</string>"),
         7, false},
        {"other shell",
         withArgs("<string>bash</string><string>" + script.toUtf8() + "</string><string>" + m_cache.toUtf8() +
                  "</string><string>7</string>"),
         7, false},
        {"script is a folder",
         withArgs("<string>sh</string><string>" + m_bundle.toUtf8() + "</string><string>" + m_cache.toUtf8() +
                  "</string><string>7</string>"),
         7, false},
        {"days with sign",
         withArgs("<string>sh</string><string>" + script.toUtf8() + "</string><string>" + m_cache.toUtf8() +
                  "</string><string>+7</string>"),
         7, false},
        {"days with blank",
         withArgs("<string>sh</string><string>" + script.toUtf8() + "</string><string>" + m_cache.toUtf8() +
                  "</string><string>7 </string>"),
         7, false},
        {"extra argument",
         withArgs("<string>sh</string><string>" + script.toUtf8() + "</string><string>" + m_cache.toUtf8() +
                  "</string><string>7</string><string>x</string>"),
         7, true},
    };
    for (const auto &c : cases) {
        WriteTestFile(m_plist, c.text);
        EXPECT_EQ(NetCacheCleanerPlistMatches(m_plist, m_cache, c.days), c.matches) << c.what;
    }
    QFile::remove(m_plist);
    // A missing plist never matches.
    EXPECT_FALSE(NetCacheCleanerPlistMatches(m_plist, m_cache, 7));
}

// With our launchctl: installing registers the agent and cleans the cache once at load.
TEST_F(CleanerAgent, OurLaunchctlRunsTheCleanerOnceAtLoad)
{
    // The launchctl built into the app bundle, not the fake, so loading actually runs the cleaner
    // script.
    const QString launchctl = QStringLiteral(VELCREST_BINARY_DIR "/Lumvid.app/Contents/MacOS/launchctl");
    ASSERT_TRUE(QFileInfo(launchctl).isExecutable());
    platform::SetLaunchctlProgramForTesting(launchctl);
    // No user systemd here: the daily timer is left out.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", m_home.path().toUtf8());

    // Sets both access and modification time to days whole days plus one hour back, on the link
    // itself and not its target; for 10 days that is 867600 seconds, well past the 7-day limit,
    // while 1 day stays well inside it.
    auto age = [](const QString &path, int64_t days) {
        struct timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[1]);
        times[1].tv_sec -= days * 86400 + 3600;
        times[0] = times[1];
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // Names starting with "old" get 10 days of age, and new.cache gets 1 day.
    for (const char *name : {"old.map", "old.link", "old.cache", "new.cache", "old.tmp"}) {
        WriteTestFile(m_cache + QString::fromUtf8(name), "x");
        age(m_cache + QString::fromUtf8(name), QByteArray(name).startsWith("old") ? 10 : 1);
    }
    // An old file outside the cache with an old symlink to it inside: the link must stay and the
    // target must keep its content.
    WriteTestFile(m_home.file(QStringLiteral("target.cache")), "keep");
    age(m_home.file(QStringLiteral("target.cache")), 10);
    ASSERT_TRUE(
        QFile::link(m_home.file(QStringLiteral("target.cache")), m_cache + QStringLiteral("link.cache")));
    age(m_cache + QStringLiteral("link.cache"), 10);

    testing::internal::CaptureStdout();
    const bool installed = InstallNetCacheCleanerAgent(m_cache, 7);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(installed) << said;
    const platform::ProcessOutput list = platform::RunAndCollectOutput(launchctl, {QStringLiteral("list")});
    // One line for the job with status 0 and "-" in the PID column, so no process of the job is
    // shown running.
    EXPECT_EQ(list.output, "PID\tStatus\tLabel\n-\t0\tcom.velcrest.NetCacheCleaner\n");

    QElapsedTimer timer;
    timer.start();
    // RunAtLoad starts the script on install; this waits up to 20 s for old.cache to go, then 100
    // ms more so the rest of the deletions can finish.
    while (QFileInfo::exists(m_cache + QStringLiteral("old.cache")) && timer.elapsed() < 20000)
        QThread::msleep(20);
    QThread::msleep(100);
    QStringList left = QDir(m_cache).entryList(QDir::Files | QDir::System, QDir::Name);
    // old.tmp: a temporary data file whose lock nobody holds.
    EXPECT_EQ(left, (QStringList{"link.cache", "new.cache"}));
    EXPECT_EQ(ReadTestFile(m_home.file(QStringLiteral("target.cache"))), "keep");

    // Removing the agent unregisters it and deletes its plist.
    EXPECT_TRUE(InstallNetCacheCleanerAgent(m_cache, 0));
    EXPECT_FALSE(QFileInfo::exists(m_plist));
    // After removal, listing the label must end with exit status 113.
    EXPECT_EQ(platform::RunAndCollectOutput(launchctl, {QStringLiteral("list"), NetCacheCleanerAgentLabel})
                  .exitCode,
              113);
    // Puts back the runtime folder changed above, so later tests see the environment they started
    // with.
    qputenv("XDG_RUNTIME_DIR", runtime);
}

} // namespace

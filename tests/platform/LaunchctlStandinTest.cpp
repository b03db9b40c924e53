#include "platform/LaunchctlStandin.h"
#include "platform/Launchd.h"
#include "platform/ProcessOutput.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Running reports the flag; Systemctl records the arguments joined by spaces, returns no output
// and always reports success.
class FakeSystemd : public platform::UserSystemd
{
public:
    bool running = true;
    QStringList calls;
    bool Running() override { return running; }
    bool Systemctl(const QStringList &arguments, QByteArray &) override
    {
        calls << arguments.join(QLatin1Char(' '));
        return true;
    }
};

QByteArray JobPlist(const QString &label, const QString &extra)
{
    // The program arguments hold a '%' and a literal "$HOME" so the unit's escaping can be
    // checked; %2 adds extra keys at the end of the dict.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                          "<key>Label</key><string>%1</string>\n"
                          "<key>ProgramArguments</key><array><string>sh</string><string>/s 100%.sh</string>"
                          "<string>$HOME</string></array>\n%2</dict>\n</plist>\n")
        .arg(label, extra)
        .toUtf8();
}

// Minute 5 and Hour 10 must become OnCalendar=*-*-* 10:05:00, and LowPriorityIO must become
// IOSchedulingClass=idle.
const QString kDaily =
    QStringLiteral("<key>StartCalendarInterval</key><dict><key>Minute</key><integer>5</integer>"
                   "<key>Hour</key><integer>10</integer></dict>\n"
                   "<key>LowPriorityIO</key><true/>\n");

TEST(LaunchctlStandin, RegistersListsAndUnregistersJobs)
{
    TempHome home;
    const QString plist = home.file(QStringLiteral("agents/a.job.plist"));
    WriteTestFile(plist, JobPlist(QStringLiteral("a.job"), kDaily));
    FakeSystemd systemd;
    QByteArray out;

    EXPECT_EQ(platform::LaunchctlStandin({QStringLiteral("load"), QStringLiteral("-w"), plist}, out, systemd),
              0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(platform::Launchd().GetJob(QStringLiteral("a.job")).kind, platform::LaunchdJobReply::Kind::Job);
    // The daily run is a systemd user timer.
    const QString units = home.file(QStringLiteral(".config/systemd/user/a.job"));
    EXPECT_EQ(ReadTestFile(units + QStringLiteral(".timer")),
              "[Unit]\nDescription=Daily run of a.job\n\n[Timer]\nOnCalendar=*-*-* 10:05:00\n\n"
              "[Install]\nWantedBy=timers.target\n");
    const QByteArray service = ReadTestFile(units + QStringLiteral(".service"));
    // Each argument is double-quoted, with '%' written as "%%" and '$' as "$$", so systemd passes
    // them on unchanged.
    EXPECT_TRUE(service.contains(" \"/s 100%%.sh\" \"$$HOME\"\nIOSchedulingClass=idle\n"))
        << service.toStdString();
    // The reload comes before the enable on load; on unload below, the timer is disabled first and
    // the reload comes after the unit files are gone.
    EXPECT_EQ(systemd.calls, (QStringList{"daemon-reload", "enable --now a.job.timer"}));

    out.clear();
    EXPECT_EQ(platform::LaunchctlStandin({QStringLiteral("list")}, out, systemd), 0);
    // A registered job that is not running lists as PID "-" with status 0.
    EXPECT_EQ(out, "PID\tStatus\tLabel\n-\t0\ta.job\n");
    out.clear();
    EXPECT_EQ(platform::LaunchctlStandin({QStringLiteral("list"), QStringLiteral("a.job")}, out, systemd), 0);
    EXPECT_TRUE(out.contains(plist.toUtf8()));

    systemd.calls.clear();
    out.clear();
    EXPECT_EQ(
        platform::LaunchctlStandin({QStringLiteral("unload"), QStringLiteral("-w"), plist}, out, systemd), 0);
    EXPECT_EQ(platform::Launchd().GetJob(QStringLiteral("a.job")).kind,
              platform::LaunchdJobReply::Kind::Error);
    EXPECT_EQ(platform::Launchd().GetJob(QStringLiteral("a.job")).error, ESRCH);
    EXPECT_FALSE(QFileInfo::exists(units + QStringLiteral(".timer")));
    EXPECT_FALSE(QFileInfo::exists(units + QStringLiteral(".service")));
    EXPECT_EQ(systemd.calls, (QStringList{"disable --now a.job.timer", "daemon-reload"}));
    // 113 is the answer for a label that is not registered, including a second unload of the same
    // plist.
    EXPECT_EQ(platform::LaunchctlStandin({QStringLiteral("list"), QStringLiteral("a.job")}, out, systemd),
              113);
    EXPECT_EQ(platform::LaunchctlStandin({QStringLiteral("unload"), plist}, out, systemd), 113);
}

TEST(LaunchctlStandin, WithoutUserSystemdTheJobIsRegisteredWithoutATimer)
{
    TempHome home;
    const QString plist = home.file(QStringLiteral("b.plist"));
    WriteTestFile(plist, JobPlist(QStringLiteral("b.job"), kDaily));
    FakeSystemd systemd;
    // Without user systemd the job is still registered, but no unit folder is created and
    // systemctl is never called.
    systemd.running = false;
    QByteArray out;
    EXPECT_EQ(platform::LaunchctlStandin({QStringLiteral("load"), plist}, out, systemd), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(platform::Launchd().GetJob(QStringLiteral("b.job")).kind, platform::LaunchdJobReply::Kind::Job);
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral(".config/systemd"))));
    EXPECT_EQ(systemd.calls, QStringList());
}

TEST(LaunchctlStandin, RefusesBadJobsAndCommands)
{
    TempHome home;
    const struct
    {
        const char *what;
        QByteArray text;
    } cases[] = {
        {"no label", JobPlist(QString(), QString())},
        {"label with slash", JobPlist(QStringLiteral("../x"), QString())},
        {"not a plist", "garbage"},
        {"binary", "bplist00...."},
    };
    FakeSystemd systemd;
    for (const auto &c : cases) {
        const QString plist = home.file(QStringLiteral("bad.plist"));
        WriteTestFile(plist, c.text);
        QByteArray out;
        EXPECT_EQ(
            platform::LaunchctlStandin({QStringLiteral("load"), QStringLiteral("-w"), plist}, out, systemd),
            1)
            << c.what;
        EXPECT_TRUE(out.startsWith("Load failed: ")) << c.what << ": " << out.toStdString();
    }
    // No refused load creates the registry folder.
    EXPECT_FALSE(QFileInfo::exists(platform::LaunchdRegistryFolder()));
    QByteArray out;
    // 64 for a missing plist argument or an unsupported subcommand; 1 for a plist file that does
    // not exist.
    EXPECT_EQ(platform::LaunchctlStandin({QStringLiteral("load")}, out, systemd), 64);
    EXPECT_EQ(platform::LaunchctlStandin({QStringLiteral("start"), QStringLiteral("x")}, out, systemd), 64);
    EXPECT_EQ(platform::LaunchctlStandin({QStringLiteral("load"), home.file(QStringLiteral("missing"))}, out,
                                         systemd),
              1);
}

TEST(SystemdQuote, TakesEverythingLiterally)
{
    const struct
    {
        const char *argument, *quoted;
    } cases[] = {
        {"plain", "\"plain\""},
        {"with space", "\"with space\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"%h $HOME ${X}", "\"%%h $$HOME $${X}\""},
        {"", "\"\""},
    };
    // Backslash and quote are backslash-escaped, '%' and '$' doubled, and an empty argument still
    // becomes a pair of quotes.
    for (const auto &c : cases)
        EXPECT_EQ(platform::SystemdQuote(QString::fromUtf8(c.argument)), c.quoted) << c.argument;
}

TEST(RunAndCollectOutput, ReadsEverythingBeforeWaiting)
{
    // 300000 bytes is far more than a pipe buffer holds, so the child would block if the output
    // were not drained before waiting; stderr's "err" comes after stdout in the same buffer.
    TempHome home;
    // Far more than a pipe holds, on both streams, in the folder given.
    const platform::ProcessOutput big = platform::RunAndCollectOutput(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("pwd; head -c 300000 /dev/zero | tr '\\0' x; echo; echo err >&2; exit 3")},
        home.path());
    EXPECT_EQ(big.exitCode, 3);
    EXPECT_TRUE(big.output.startsWith(home.path().toUtf8() + "\nxxx"));
    EXPECT_TRUE(big.output.endsWith("x\nerr\n"));
    EXPECT_EQ(big.output.mid(home.path().toUtf8().size()).count('x'), 300000);

    const platform::ProcessOutput missing =
        platform::RunAndCollectOutput(home.file(QStringLiteral("none")), {});
    // A program that cannot start gives exit code -1 with error text in the output; a missing
    // working folder also gives -1.
    EXPECT_EQ(missing.exitCode, -1);
    EXPECT_FALSE(missing.output.isEmpty());
    const platform::ProcessOutput badDir =
        platform::RunAndCollectOutput(QStringLiteral("/bin/true"), {}, home.file(QStringLiteral("none")));
    EXPECT_EQ(badDir.exitCode, -1);
}

} // namespace

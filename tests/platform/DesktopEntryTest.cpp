#include "platform/DesktopEntry.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>
#include <sys/stat.h>

namespace {

TEST(DesktopEntry, ExecArgumentIsQuotedAndEscaped)
{
    EXPECT_EQ(platform::QuoteExecArgument(QStringLiteral("/Apps/Lumvid.app/Contents/MacOS/Lumvid")),
              QStringLiteral("\"/Apps/Lumvid.app/Contents/MacOS/Lumvid\""));
    EXPECT_EQ(platform::QuoteExecArgument(QStringLiteral("/a \"b\" $c `d` \\e 100%")),
              QStringLiteral("\"/a \\\"b\\\" \\$c \\`d\\` \\\\e 100%%\""));
}

TEST(DesktopEntry, RegistersTheBundleForVcpFilesAndVelcrestLinks)
{
    unsetenv("XDG_DATA_HOME");
    const QString home = qEnvironmentVariable("HOME");
    const QString bundle = home + QStringLiteral("/Applications/My \"Player\".app");
    const QString exe = bundle + QStringLiteral("/Contents/MacOS/My \"Player\"");
    WriteTestFile(exe, "#!/bin/sh\n");
    ::chmod(QFile::encodeName(exe).constData(), 0755);

    QString error;
    ASSERT_TRUE(platform::RegisterBundleWithDesktop(bundle, &error)) << error.toStdString();
    const QString entry = QString::fromUtf8(
        ReadTestFile(home + QStringLiteral("/.local/share/applications/velcrest-my--player-.desktop")));
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nName=My \"Player\"\n")));
    // The value's backslashes are doubled once more by the entry's string escapes.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"") + home +
                               QStringLiteral("/Applications/My \\\\\"Player\\\\\".app/Contents/MacOS/My "
                                              "\\\\\"Player\\\\\"\" %u\n")))
        << entry.toStdString();
    EXPECT_TRUE(
        entry.contains(QStringLiteral("\nMimeType=application/x-velcrest-vcp;x-scheme-handler/velcrest;\n")));
    EXPECT_TRUE(ReadTestFile(home + QStringLiteral("/.local/share/mime/packages/velcrest-vcp.xml"))
                    .contains("<glob pattern=\"*.vcp\"/>"));
}

TEST(DesktopEntry, ExecutableNamedByInfoPlistComesFirst)
{
    const QString bundle = qEnvironmentVariable("HOME") + QStringLiteral("/Player.app");
    WriteTestFile(bundle + QStringLiteral("/Contents/Info.plist"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleExecutable</key><string>player</string></dict></plist>\n");
    for (const char *name : {"a-helper", "player"}) {
        const QString exe = bundle + QStringLiteral("/Contents/MacOS/") + QString::fromLatin1(name);
        WriteTestFile(exe, "#!/bin/sh\n");
        ::chmod(QFile::encodeName(exe).constData(), 0755);
    }
    EXPECT_EQ(platform::BundleExecutable(bundle), bundle + QStringLiteral("/Contents/MacOS/player"));
}

TEST(DesktopEntry, BundleWithoutExecutableIsRefused)
{
    const QString home = qEnvironmentVariable("HOME");
    WriteTestFile(home + QStringLiteral("/Empty.app/Contents/Info.plist"), "x");
    QString error;
    EXPECT_FALSE(platform::RegisterBundleWithDesktop(home + QStringLiteral("/Empty.app"), &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace

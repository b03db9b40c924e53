/*
 * Tests how a .app bundle is registered with a freedesktop desktop: how Exec arguments are quoted,
 * the .desktop entry under ~/.local/share/applications, the MimeType line built from the bundle's
 * Info.plist, the .vcp type file under ~/.local/share/mime/packages, and how the executable is
 * chosen. Each test builds a bundle in a home directory from property list fragments and small
 * shell scripts made executable, runs RegisterBundleWithDesktop, and reads the written files back.
 * XDG_DATA_HOME is unset so the files land at the paths entryOf and vcpTypeFile build, and the
 * test of the shipped bundles reads the real Info.plist templates from the source tree.
 */
#include "platform/DesktopEntry.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>
#include <sys/stat.h>

namespace {

TEST(DesktopEntry, ExecArgumentIsQuotedAndEscaped)
{
    // A plain path is only wrapped in double quotes. In the second case the quote, dollar,
    // backquote and backslash each gain a backslash, % becomes %%, and the spaces stay as they are
    // inside the quotes.
    EXPECT_EQ(platform::QuoteExecArgument(QStringLiteral("/Apps/Lumvid.app/Contents/MacOS/Lumvid")),
              QStringLiteral("\"/Apps/Lumvid.app/Contents/MacOS/Lumvid\""));
    EXPECT_EQ(platform::QuoteExecArgument(QStringLiteral("/a \"b\" $c `d` \\e 100%")),
              QStringLiteral("\"/a \\\"b\\\" \\$c \\`d\\` \\\\e 100%%\""));
}

// An Info.plist body (the entries of its top-level dictionary) as an XML property list.
QByteArray infoPlist(const char *entries)
{
    // The fragment goes straight inside the top-level dict, so it must be a run of key and value
    // elements.
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n") +
           entries + "</dict></plist>\n";
}

const char *const kOpensVcpFiles = "<key>CFBundleDocumentTypes</key><array><dict>"
                                   "<key>CFBundleTypeName</key><string>Velcrest protected file</string>"
                                   "<key>CFBundleTypeExtensions</key><array><string>vcp</string></array>"
                                   "<key>CFBundleTypeRole</key><string>Viewer</string></dict></array>\n";
const char *const kOpensVelcrestLinks =
    "<key>CFBundleURLTypes</key><array><dict>"
    "<key>CFBundleURLName</key><string>app.velcrest.test</string>"
    "<key>CFBundleURLSchemes</key><array><string>velcrest</string></array>"
    "</dict></array>\n";

void writeExecutable(const QString &path)
{
    // Mode 0755 lets the script count as the bundle's executable.
    WriteTestFile(path, "#!/bin/sh\n");
    ::chmod(QFile::encodeName(path).constData(), 0755);
}

QString entryOf(const QString &home, const char *fileName)
{
    return QString::fromUtf8(
        ReadTestFile(home + QStringLiteral("/.local/share/applications/") + QString::fromLatin1(fileName)));
}

QString vcpTypeFile(const QString &home)
{
    return home + QStringLiteral("/.local/share/mime/packages/velcrest-vcp.xml");
}

TEST(DesktopEntry, EntryQuotesTheExecutableAndNamesTheBundle)
{
    // With XDG_DATA_HOME unset the files go under $HOME/.local/share, which is where entryOf
    // looks.
    unsetenv("XDG_DATA_HOME");
    const QString home = qEnvironmentVariable("HOME");
    // The quotes and the space in the name exercise both the entry's file name and the Exec
    // escaping.
    const QString bundle = home + QStringLiteral("/Applications/My \"Player\".app");
    writeExecutable(bundle + QStringLiteral("/Contents/MacOS/My \"Player\""));

    QString error;
    ASSERT_TRUE(platform::RegisterBundleWithDesktop(bundle, &error)) << error.toStdString();
    // The file name is the bundle name without ".app", lower-cased, with the space and both quotes
    // each turned into '-': My "Player" gives my--player-.
    const QString entry = entryOf(home, "velcrest-my--player-.desktop");
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nName=My \"Player\"\n")));
    // The value's backslashes are doubled once more by the entry's string escapes.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"") + home +
                               QStringLiteral("/Applications/My \\\\\"Player\\\\\".app/Contents/MacOS/My "
                                              "\\\\\"Player\\\\\"\" %u\n")))
        << entry.toStdString();
}

// A bundle claims only the files and links its Info.plist declares; the ".vcp" file type is
// written only for a bundle that opens such files.
TEST(DesktopEntry, RegistersWhatTheInfoPlistDeclares)
{
    const std::string both = std::string(kOpensVcpFiles) + kOpensVelcrestLinks;
    const struct
    {
        const char *name;
        std::string plist;        // entries of Info.plist; empty: no Info.plist at all
        const char *mimeTypeLine; // nullptr: the entry has no MimeType line
        bool vcpTypeWritten;
    } cases[] = {
        {"files and links", both, "MimeType=application/x-velcrest-vcp;x-scheme-handler/velcrest;", true},
        {"only links", kOpensVelcrestLinks, "MimeType=x-scheme-handler/velcrest;", false},
        {"only files", kOpensVcpFiles, "MimeType=application/x-velcrest-vcp;", true},
        {"nothing", "<key>CFBundleName</key><string>Player</string>", nullptr, false},
        {"no Info.plist", "", nullptr, false},
        {"a type only described (role None)",
         "<key>CFBundleDocumentTypes</key><array><dict><key>CFBundleTypeExtensions</key>"
         "<array><string>vcp</string></array><key>CFBundleTypeRole</key><string>None</string></dict></array>",
         nullptr, false},
        {"another extension and a scheme that is no scheme",
         "<key>CFBundleDocumentTypes</key><array><dict><key>CFBundleTypeExtensions</key>"
         "<array><string>txt</string></array></dict></array>"
         "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key>"
         "<array><string>a;b\nExec=x</string><string>9p</string><string>Web+Velcrest</string></array>"
         "</dict></array>",
         "MimeType=x-scheme-handler/web+velcrest;", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        unsetenv("XDG_DATA_HOME");
        // Each case builds its bundle under a new TempHome and looks for the written files under
        // that home's path.
        const QString bundle = home.file(QStringLiteral("Applications/Player.app"));
        writeExecutable(bundle + QStringLiteral("/Contents/MacOS/Player"));
        // An empty string means no Info.plist is written, which is how the "no Info.plist" case is
        // made.
        if (!c.plist.empty())
            WriteTestFile(bundle + QStringLiteral("/Contents/Info.plist"), infoPlist(c.plist.c_str()));

        QString error;
        ASSERT_TRUE(platform::RegisterBundleWithDesktop(bundle, &error)) << error.toStdString();
        const QString entry = entryOf(home.path(), "velcrest-player.desktop");
        // The Exec line names the executable in every case, whatever the plist declares.
        EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"") + bundle +
                                   QStringLiteral("/Contents/MacOS/Player\" %u\n")))
            << entry.toStdString();
        // The last case shows how schemes are filtered: the one holding a semicolon and a newline
        // is dropped, since it would add a line to the entry, and so is the one starting with a
        // digit; Web+Velcrest is lower-cased. Neither txt nor a vcp type with role None adds
        // anything.
        if (c.mimeTypeLine) {
            EXPECT_TRUE(entry.contains(QLatin1Char('\n') + QLatin1String(c.mimeTypeLine) + QLatin1Char('\n')))
                << entry.toStdString();
        } else {
            EXPECT_FALSE(entry.contains(QStringLiteral("MimeType"))) << entry.toStdString();
        }
        // The type file exists only when the bundle opens .vcp files, and then it declares the
        // *.vcp glob.
        EXPECT_EQ(QFile::exists(vcpTypeFile(home.path())), c.vcpTypeWritten);
        if (c.vcpTypeWritten) {
            EXPECT_TRUE(ReadTestFile(vcpTypeFile(home.path())).contains("<glob pattern=\"*.vcp\"/>"));
        }
    }
}

// The launcher opens protected files and links; the demo player, which takes only the file the
// launcher starts it with, claims neither, and registering it leaves the file type in place.
TEST(DesktopEntry, ShippedBundlesClaimOnlyWhatTheyOpen)
{
    unsetenv("XDG_DATA_HOME");
    const QString home = qEnvironmentVariable("HOME");
    const struct
    {
        const char *bundle;
        const char *executable;
        const char *plistSource;
    } shipped[] = {{"Lumvid.app", "Lumvid", "/launcher/Info.plist.in"},
                   {"Velcrest Player.app", "demoplayer", "/tools/demoplayer/Info.plist.in"}};
    // The launcher is registered before the player, so the type file checked at the end must
    // survive the player's registration, which declares no files.
    for (const auto &s : shipped) {
        const QString bundle = home + QStringLiteral("/Applications/") + QString::fromLatin1(s.bundle);
        writeExecutable(bundle + QStringLiteral("/Contents/MacOS/") + QString::fromLatin1(s.executable));
        // The templates come from the source tree through VELCREST_SOURCE_DIR. An empty read stops
        // the test, so a bundle is never registered without its plist.
        const QByteArray plist =
            ReadTestFile(QStringLiteral(VELCREST_SOURCE_DIR) + QString::fromLatin1(s.plistSource));
        ASSERT_FALSE(plist.isEmpty()) << s.plistSource;
        WriteTestFile(bundle + QStringLiteral("/Contents/Info.plist"), plist);
        QString error;
        ASSERT_TRUE(platform::RegisterBundleWithDesktop(bundle, &error)) << error.toStdString();
    }
    EXPECT_TRUE(
        entryOf(home, "velcrest-lumvid.desktop")
            .contains(QStringLiteral("\nMimeType=application/x-velcrest-vcp;x-scheme-handler/velcrest;\n")));
    // "Velcrest Player.app" gives the prefix plus velcrest-player: lower case, with the space as
    // '-'.
    const QString player = entryOf(home, "velcrest-velcrest-player.desktop");
    // The player's executable is demoplayer, taken from its Info.plist rather than from the bundle
    // name.
    EXPECT_TRUE(player.contains(QStringLiteral("/Contents/MacOS/demoplayer\" %u\n"))) << player.toStdString();
    EXPECT_FALSE(player.contains(QStringLiteral("MimeType"))) << player.toStdString();
    EXPECT_TRUE(QFile::exists(vcpTypeFile(home)));
}

TEST(DesktopEntry, ExecutableNamedByInfoPlistComesFirst)
{
    const QString bundle = qEnvironmentVariable("HOME") + QStringLiteral("/Player.app");
    WriteTestFile(bundle + QStringLiteral("/Contents/Info.plist"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleExecutable</key><string>player</string></dict></plist>\n");
    // a-helper is written first and sorts before player, so choosing by listing or creation order
    // would pick it. The name from CFBundleExecutable must win.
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
    // The plist is not a property list and Contents/MacOS is absent, so neither route finds an
    // executable. Registration fails and must set an error text.
    WriteTestFile(home + QStringLiteral("/Empty.app/Contents/Info.plist"), "x");
    QString error;
    EXPECT_FALSE(platform::RegisterBundleWithDesktop(home + QStringLiteral("/Empty.app"), &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace

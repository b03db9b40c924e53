/*
 * Checks the platform folder lookups against the HOME variable, which the tests read and change.
 * It covers the macOS-style folders under home and the refusal of a root or relative home. It also
 * covers the XDG user-dirs file and the TMP/TMPDIR/TEMP order with its private fallback. Last, it
 * checks how a path that others can change is found and how private folders are made.
 */
#include "platform/Folders.h"

#include "rtl/Exceptions.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString home()
{
    // Taken as raw bytes with no cleanup, so a trailing slash put into HOME is still there.
    return QString::fromLocal8Bit(qgetenv("HOME"));
}

int mode(const QString &path)
{
    struct stat st = {};
    // Gives only the permission bits, for example 0700, or -1 when the path is missing; lstat
    // looks at a link itself rather than at where it leads.
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

TEST(Folders, MacLayoutUnderHome)
{
    const QString h = home();
    // HOME ends in "//", but every expectation uses the bare h, so the lookups must drop trailing
    // slashes before appending.
    qputenv("HOME", QFile::encodeName(h + QStringLiteral("//")));
    EXPECT_EQ(platform::HomeFolder(), h);
    EXPECT_EQ(platform::AppSupportFolder(), h + QStringLiteral("/Library/Application Support"));
    EXPECT_EQ(platform::CachesFolder(), h + QStringLiteral("/Library/Caches"));
    EXPECT_EQ(platform::PreferencesFolder(), h + QStringLiteral("/Library/Preferences"));
    EXPECT_EQ(platform::DesktopFolder(), h + QStringLiteral("/Desktop"));
    EXPECT_EQ(platform::DownloadsFolder(), h + QStringLiteral("/Downloads"));
}

TEST(Folders, UnsetHomeFallsBackToThePasswordDatabase)
{
    qunsetenv("HOME");
    const passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    // The password database's home is cleaned like HOME would be; a database home of "/" must be
    // refused just as a HOME of "/" is.
    const QString expected = QDir::cleanPath(QFile::decodeName(pw->pw_dir));
    if (expected == QLatin1String("/"))
        EXPECT_THROW(platform::HomeFolder(), Exception);
    else
        EXPECT_EQ(platform::HomeFolder(), expected);
}

TEST(Folders, RootOrRelativeHomeIsRefused)
{
    // "//" and "/./" both clean to "/", so each value is either root or not absolute.
    for (const char *value : {"/", "//", "relative/home", "/./"}) {
        qputenv("HOME", value);
        EXPECT_THROW(platform::HomeFolder(), Exception) << value;
        EXPECT_THROW(platform::CachesFolder(), Exception) << value;
    }
}

TEST(Folders, XdgUserFolders)
{
    const QString h = home();
    // One key of each shape: a non-ASCII name under $HOME, $HOME itself, an absolute path, a
    // relative path; a key that is absent must give an empty string like the relative one.
    WriteTestFile(h + QStringLiteral("/.config/user-dirs.dirs"), "# written by xdg-user-dirs-update\n"
                                                                 "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n"
                                                                 "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"
                                                                 "XDG_MUSIC_DIR=\"/srv/music\"\n"
                                                                 "XDG_VIDEOS_DIR=\"videos\"\n");
    EXPECT_EQ(platform::DesktopFolder(), h + QString::fromUtf8("/Рабочий стол"));
    // A folder set to the home folder itself is "not used": the usual name applies.
    EXPECT_EQ(platform::DownloadsFolder(), h + QStringLiteral("/Downloads"));
    EXPECT_EQ(platform::XdgUserFolder(QStringLiteral("XDG_MUSIC_DIR")), QStringLiteral("/srv/music"));
    EXPECT_EQ(platform::XdgUserFolder(QStringLiteral("XDG_VIDEOS_DIR")), QString());
    EXPECT_EQ(platform::XdgUserFolder(QStringLiteral("XDG_MISSING_DIR")), QString());

    // XDG_CONFIG_HOME wins over ~/.config; it is unset again so later tests read the default
    // place.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(h + QStringLiteral("/cfg")));
    WriteTestFile(h + QStringLiteral("/cfg/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n");
    EXPECT_EQ(platform::DesktopFolder(), h + QStringLiteral("/Desk"));
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(Folders, TempFolderFromTheEnvironment)
{
    // TMP comes first, then TMPDIR, then TEMP; "/first/" coming back as "/first" shows the
    // trailing slash is dropped.
    qputenv("TMP", "/first/");
    qputenv("TMPDIR", "/second");
    EXPECT_EQ(platform::TempFolder(), QStringLiteral("/first"));
    qunsetenv("TMP");
    EXPECT_EQ(platform::TempFolder(), QStringLiteral("/second"));
    qunsetenv("TMPDIR");
    qputenv("TEMP", "/third");
    EXPECT_EQ(platform::TempFolder(), QStringLiteral("/third"));
    qunsetenv("TEMP");
}

TEST(Folders, TempFolderFallbackIsPrivate)
{
    // With none of the three set, the folder must not be the shared /tmp but a real folder, not a
    // link, mode 0700, owned by this user.
    qunsetenv("TMP");
    qunsetenv("TMPDIR");
    qunsetenv("TEMP");
    const QString folder = platform::TempFolder();
    EXPECT_NE(QDir::cleanPath(folder), QStringLiteral("/tmp"));
    QFileInfo info(folder);
    EXPECT_TRUE(info.isDir());
    EXPECT_FALSE(info.isSymLink());
    EXPECT_EQ(mode(folder), 0700);
    struct stat st = {};
    ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, getuid());
}

// Who besides this user and root can change a folder: by owning it or one on its way, or by
// writing to one (a sticky folder above only where the entry below it is ours or root's).
TEST(Folders, FolderOthersCanChangeNamesTheFirstSuchFolderOnTheWay)
{
    const QString a = home() + QStringLiteral("/a");
    const QString b = a + QStringLiteral("/b");
    const QString c = b + QStringLiteral("/c");
    // Rows that hand a folder to uid 4242 need root and are skipped without it.
    const bool root = geteuid() == 0;
    const auto chmodTo = [](const QString &path, mode_t m) {
        ASSERT_EQ(chmod(QFile::encodeName(path).constData(), m), 0);
    };
    const auto give = [](const QString &path) {
        ASSERT_EQ(chown(QFile::encodeName(path).constData(), 4242, 4242), 0);
    };
    struct Case
    {
        const char *what;
        std::function<void()> open;
        QString asked;
        QString culprit;
        bool ownFolderInItIsPrivate; // a folder of ours made in the asked one (a sticky bit guards it)
        bool needsRoot = false;
    };
    // Each row names what it opens, the path asked about, and the first folder others can change
    // (empty when none). Example: with a at 0777 and c asked, the answer is a even though c itself
    // is 0755.
    const Case cases[] = {
        {"nobody else", [] {}, c, QString(), true},
        {"the folder open to all", [&] { chmodTo(c, 0777); }, c, c, false},
        {"the folder open to all with the sticky bit", [&] { chmodTo(c, 01777); }, c, c, true},
        {"the folder open to its group", [&] { chmodTo(c, 0775); }, c, c, false},
        {"a folder above open to all", [&] { chmodTo(a, 0777); }, c, a, false},
        {"a sticky folder above holding our folder", [&] { chmodTo(a, 01777); }, c, QString(), true},
        {"a missing end below a folder open to all", [&] { chmodTo(c, 0777); },
         c + QStringLiteral("/missing/end"), c, false},
        {"a link on the way, judged where it leads", [&] { chmodTo(a, 0777); },
         home() + QStringLiteral("/link/c"), a, false},
        {"another user's folder", [&] { give(c); }, c, c, false, true},
        {"a sticky folder above holding another user's folder",
         [&] {
             chmodTo(a, 01777);
             give(b);
         },
         c, b, false, true},
    };
    // The link points at a/b, so home/link/c reaches a/b/c and the culprit is reported by the real
    // path a.
    ASSERT_TRUE(QFile::link(b, home() + QStringLiteral("/link")));
    for (const Case &row : cases) {
        if (row.needsRoot && !root)
            continue;
        SCOPED_TRACE(row.what);
        // Every row starts from a freshly made a/b/c, all 0755, so one row's modes never leak into
        // the next.
        QDir(a).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(c));
        for (const QString &f : {a, b, c})
            chmodTo(f, 0755);
        row.open();
        EXPECT_EQ(platform::FolderOthersCanChange(row.asked), row.culprit);
        // A private folder on a way that others can change is not private.
        EXPECT_EQ(platform::UsePrivateFolder(c + QStringLiteral("/own")), row.ownFolderInItIsPrivate);
        EXPECT_EQ(platform::IsPrivateFolder(c + QStringLiteral("/own")), row.ownFolderInItIsPrivate);
        // Undoes give(b) and the open a, so the next row's removal and rebuild start from the same
        // owners and modes.
        if (root)
            ASSERT_EQ(chown(QFile::encodeName(b).constData(), 0, 0), 0);
        chmodTo(a, 0755);
    }
}

TEST(Folders, MakePrivateFolders)
{
    const QString path = home() + QStringLiteral("/a/b/c");
    // Both the first missing folder and the last must come out 0700; a second call on existing
    // folders still succeeds, and a regular file on the way makes it fail.
    EXPECT_TRUE(platform::MakePrivateFolders(path));
    EXPECT_EQ(mode(home() + QStringLiteral("/a")), 0700);
    EXPECT_EQ(mode(path), 0700);
    EXPECT_TRUE(platform::MakePrivateFolders(path));
    WriteTestFile(home() + QStringLiteral("/file"), "x");
    EXPECT_FALSE(platform::MakePrivateFolders(home() + QStringLiteral("/file/sub")));
}

} // namespace

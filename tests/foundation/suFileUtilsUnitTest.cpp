/*
 * Checks file helpers run against a temporary HOME. TsuTempFileStream must make a uniquely named
 * file with mode 0600 that is locked, not inherited and gone after destruction, and must throw
 * EFCreateError when it cannot. DeleteTree must remove trees, including ones deeper than the
 * descriptor limit, without following links. Other tests check literal file sizes, free space,
 * folders under HOME, bundle and translocation paths, and volume names. Several tests fork so that
 * limits, users or exec happen in a child while the parent only reads the exit code.
 */
#include "foundation/suFileUtilsUnit.h"

#include "rtl/Exceptions.h"
#include "platform/Bundle.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString home()
{
    // Read on every call, so tests that change HOME see the new value.
    return QString::fromLocal8Bit(qgetenv("HOME"));
}

TEST(TempFileStream, NamesAreDistinctUpperCaseGuidsAndFilesGoAway)
{
    const QString folder = home() + QLatin1Char('/');
    QString firstName;
    {
        TsuTempFileStream a(folder, QStringLiteral(".tmp"));
        TsuTempFileStream b(folder, QStringLiteral(".tmp"));
        firstName = a.FileName();
        // A name is an upper-case GUID of 36 hex digits and dashes in braces, followed by the
        // given suffix.
        const QRegularExpression form(QStringLiteral("^\\{[0-9A-F-]{36}\\}\\.tmp$"));
        for (const QString &name : {a.FileName(), b.FileName()}) {
            EXPECT_TRUE(name.startsWith(folder));
            EXPECT_TRUE(form.match(QFileInfo(name).fileName()).hasMatch()) << name.toStdString();
            EXPECT_TRUE(QFile::exists(name));
        }
        EXPECT_NE(a.FileName(), b.FileName());
        a.WriteBuffer("hello", 5);
        a.SetPosition(0);
        // After rewinding, the same stream reads back what it wrote.
        EXPECT_EQ(a.ReadAll(), QByteArray("hello"));
        struct stat st = {};
        ASSERT_EQ(stat(QFile::encodeName(a.FileName()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Destroying the stream removes its file.
    EXPECT_FALSE(QFile::exists(firstName));
}

TEST(TempFileStream, FileIsLockedAgainstEveryOtherOpen)
{
    TsuTempFileStream stream(home() + QLatin1Char('/'), QStringLiteral(".tmp"));
    // A separate open of the same file gives a new open file description, which does not share the
    // stream's lock.
    const int fd = open(QFile::encodeName(stream.FileName()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A second descriptor in this same process is refused: the lock belongs to the open file.
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    // EWOULDBLOCK shows the lock is held elsewhere, not that flock failed for another reason.
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(fd);
}

TEST(TempFileStream, DescriptorIsNotInherited)
{
    TsuTempFileStream stream(home() + QLatin1Char('/'), QStringLiteral(".tmp"));
    // The descriptor number is taken in the parent; after exec the shell tests whether that number
    // is still open in the new program.
    const QByteArray probe = "/proc/self/fd/" + QByteArray::number(stream.Handle());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The started program checks whether the stream's descriptor number is open.
        execl("/bin/sh", "sh", "-c", ("test -e " + probe).constData(), static_cast<char *>(nullptr));
        // Reached only if exec failed; 127 differs from the 1 the test expects.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit 1 from test means the path does not exist, so the descriptor was closed across exec.
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the descriptor leaked into the child";
}

TEST(TempFileStream, EmptyPathUsesTheTemporaryFolderWithASeparator)
{
    const QString tmp = home() + QStringLiteral("/tmp");
    qputenv("TMPDIR", QFile::encodeName(tmp)); // no trailing slash
    TsuTempFileStream stream(QString(), QStringLiteral(".x"));
    // The file lands directly in TMPDIR, so a separator was put between the folder and the name.
    EXPECT_EQ(QFileInfo(stream.FileName()).absolutePath(), tmp);
}

TEST(TempFileStream, FailureRaisesTheCreateErrorText)
{
    try {
        TsuTempFileStream stream(home() + QStringLiteral("/no/such/folder/"), QStringLiteral(".tmp"));
        FAIL() << "no exception";
    } catch (const EFCreateError &e) {
        // The message quotes the attempted path up to the brace that opens the GUID name.
        EXPECT_TRUE(
            e.Message().startsWith(QStringLiteral("Cannot create file \"") + home() + "/no/such/folder/{"))
            << e.Message().toStdString();
        // The message ends with the system's text for a missing folder.
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral(". ") + SysErrorMessage(ENOENT)));
    }
}

TEST(FileUtils, FileSizeTakesNamesLiterally)
{
    WriteTestFile(home() + QStringLiteral("/a*b?.bin"), QByteArray(7, 'x'));
    WriteTestFile(home() + QStringLiteral("/aXbY.bin"), QByteArray(3, 'x'));
    // "*" and "?" are taken as plain characters, not wildcards.
    EXPECT_EQ(GetFileSize(home() + QStringLiteral("/a*b?.bin")), 7);
    // Without globbing this name matches no file, even though "aXbY.bin" would fit the pattern.
    EXPECT_EQ(GetFileSize(home() + QStringLiteral("/a*.bin")), -1);
    EXPECT_EQ(GetFileSize(home() + QStringLiteral("/missing")), -1);
    // A missing file and an empty name both give -1.
    EXPECT_EQ(GetFileSize(QString()), -1);
}

// Whatever stands at the name or below it, a link is removed as a link and what it points to stays.
TEST(FileUtils, DeleteTreeNeverFollowsALink)
{
    const QString outside = home() + QStringLiteral("/outside");
    QDir().mkpath(outside + QStringLiteral("/inner"));
    WriteTestFile(outside + QStringLiteral("/kept.txt"), "kept");
    WriteTestFile(outside + QStringLiteral("/inner/deep.txt"), "deep");
    const auto link = [](const QString &target, const QString &at) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
    };

    const QString tree = home() + QStringLiteral("/tree");
    QDir().mkpath(tree + QStringLiteral("/a/b/c"));
    WriteTestFile(tree + QStringLiteral("/a/b/c/file"), "x");
    WriteTestFile(tree + QStringLiteral("/.hidden"), "x");
    ASSERT_TRUE(link(outside, tree + QStringLiteral("/a/to-folder")));
    ASSERT_TRUE(link(outside + QStringLiteral("/kept.txt"), tree + QStringLiteral("/a/b/to-file")));
    // A dangling link and a named pipe below must also go without being opened or followed.
    ASSERT_TRUE(link(QStringLiteral("/nowhere"), tree + QStringLiteral("/dangling")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree + QStringLiteral("/a/fifo")).constData(), 0600), 0);
    const QString topLink = home() + QStringLiteral("/top-link");
    ASSERT_TRUE(link(outside, topLink));
    const QString file = home() + QStringLiteral("/plain");
    WriteTestFile(file, "x");

    struct Case
    {
        const char *what;
        QString path;
        QString gone; // the entry (looked at without following links) that must be gone
    } cases[] = {
        {"a folder holding links, a pipe and hidden files", tree, tree},
        {"a link to a folder, named with a trailing slash", topLink + QStringLiteral("/"), topLink},
        {"a file", file, file},
        {"nothing", home() + QStringLiteral("/missing"), home() + QStringLiteral("/missing")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(DeleteTree(c.path));
        struct stat st;
        // lstat is used so that a link left behind counts as not gone.
        EXPECT_NE(::lstat(QFile::encodeName(c.gone).constData(), &st), 0);
        // After every case the files behind the links are still there with their contents.
        EXPECT_EQ(ReadTestFile(outside + QStringLiteral("/kept.txt")), "kept");
        EXPECT_EQ(ReadTestFile(outside + QStringLiteral("/inner/deep.txt")), "deep");
    }
    // An empty path is refused.
    EXPECT_FALSE(DeleteTree(QString()));
}

// A tree deeper than the descriptors a process may hold goes whole, and links at every level go as
// links. Each case runs in a child whose descriptor limit is lowered.
TEST(FileUtils, DeleteTreeRemovesTreesDeeperThanTheDescriptorLimit)
{
    const QString outside = home() + QStringLiteral("/outside");
    WriteTestFile(outside + QStringLiteral("/kept.txt"), "kept");
    const QByteArray outsideName = QFile::encodeName(outside);
    struct Case
    {
        const char *what;
        int depth;
        rlim_t limit;
    } cases[] = {
        {"1,100 levels under a limit of 1,024", 1100, 1024},
        {"300 levels under a limit of 48", 300, 48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString tree = home() + QStringLiteral("/deep-%1").arg(c.depth);
        // Made level by level through descriptors: the deepest paths are longer than a path may be.
        {
            ASSERT_EQ(::mkdir(QFile::encodeName(tree).constData(), 0755), 0);
            int fd = ::open(QFile::encodeName(tree).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // Each level gets a file, a link to the outside folder and the next folder; the
            // parent's descriptor is closed once the child's is open, so at most two are held.
            for (int level = 0; level < c.depth; ++level) {
                const int file = ::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                ASSERT_GE(file, 0);
                ::close(file);
                ASSERT_EQ(::symlinkat(outsideName.constData(), fd, "link"), 0);
                ASSERT_EQ(::mkdirat(fd, "level-with-a-longer-name", 0755), 0);
                const int next = ::openat(fd, "level-with-a-longer-name", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::close(fd);
                fd = next;
                ASSERT_GE(fd, 0);
            }
            ::close(fd);
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const struct rlimit limit = {c.limit, c.limit};
            ::_exit(::setrlimit(RLIMIT_NOFILE, &limit) == 0 && DeleteTree(tree) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        struct stat st;
        // The whole tree is gone, while the link target outside is untouched.
        EXPECT_NE(::lstat(QFile::encodeName(tree).constData(), &st), 0);
        EXPECT_EQ(ReadTestFile(outside + QStringLiteral("/kept.txt")), "kept");
    }
}

TEST(FileUtils, FreeDiskSpace)
{
    EXPECT_GE(GetFreeDiskSpace(home()), 0);
    // A missing path gives -1.
    EXPECT_EQ(GetFreeDiskSpace(home() + QStringLiteral("/missing")), -1);
}

TEST(FileUtils, UserFolders)
{
    // Folder paths come back with a trailing slash.
    EXPECT_EQ(GetAppSupportFolder(QString()), home() + QStringLiteral("/Library/Application Support/"));
    EXPECT_EQ(GetAppSupportFolder(QStringLiteral("X")),
              home() + QStringLiteral("/Library/Application Support/X/"));
    // Asking for the path does not create the folder.
    EXPECT_FALSE(QFileInfo::exists(home() + QStringLiteral("/Library/Application Support/X")));

    EXPECT_EQ(GetDesktopFolder(), home() + QStringLiteral("/Desktop"));
    EXPECT_TRUE(QFileInfo(home() + QStringLiteral("/Desktop")).isDir());
    // Caches is under Library, while Downloads is directly under HOME.
    EXPECT_EQ(GetSystemFolderPath(NSCachesDirectory, NSUserDomainMask),
              home() + QStringLiteral("/Library/Caches"));
    EXPECT_EQ(GetSystemFolderPath(NSDownloadsDirectory, NSUserDomainMask),
              home() + QStringLiteral("/Downloads"));
    // Other folder kinds or domains give an empty path.
    EXPECT_EQ(GetSystemFolderPath(3, NSUserDomainMask), QString());
    EXPECT_EQ(GetSystemFolderPath(NSDesktopDirectory, 8), QString());
}

TEST(FileUtils, UnusableHomeGivesNoFolderToWorkIn)
{
    // With HOME at the root there is no usable user folder: the support folder throws and the
    // Desktop is empty.
    qputenv("HOME", "/");
    EXPECT_THROW(GetAppSupportFolder(QStringLiteral("X")), Exception);
    EXPECT_EQ(GetDesktopFolder(), QString());
}

TEST(FileUtils, BundleAndRealApplicationPath)
{
    platform::SetMainBundlePathForTesting(QStringLiteral("/opt/Lumvid.app"));
    // The bundle path gains a trailing slash, and the real path equals it when not translocated.
    EXPECT_EQ(GetMainBundlePath(), QStringLiteral("/opt/Lumvid.app/"));
    EXPECT_EQ(GetRealApplicationPath(), QStringLiteral("/opt/Lumvid.app/"));
    std::optional<QString> original = QStringLiteral("x");
    // When there is no translocation the result is false and the given optional is cleared.
    EXPECT_FALSE(CheckTranslocation(GetMainBundlePath(), &original));
    EXPECT_FALSE(original.has_value());
    // Clears the test bundle path so later tests do not see it.
    platform::SetMainBundlePathForTesting(QString());
}

TEST(FileUtils, TranslocationDecision)
{
    const QString bundle = QStringLiteral("/private/var/folders/x/AppTranslocation/ID/d/Lumvid.app/");
    // Not translocated: the bundle's own path is returned.
    EXPECT_EQ(RealApplicationPathFor(bundle, false, std::nullopt), bundle);
    // Translocated with a known original: the folder holding the original bundle, with a trailing
    // slash.
    EXPECT_EQ(RealApplicationPathFor(bundle, true, QStringLiteral("/Users/u/Downloads/Lumvid.app")),
              QStringLiteral("/Users/u/Downloads/"));
    // Translocated without a known original: no path.
    EXPECT_EQ(RealApplicationPathFor(bundle, true, std::nullopt), QString());
}

TEST(FileUtils, VolumeName)
{
    EXPECT_FALSE(GetVolumeName(home()).isEmpty());
    // "/" and "/." name the same volume.
    EXPECT_EQ(GetVolumeName(QStringLiteral("/")), GetVolumeName(QStringLiteral("/.")));
    // A missing path and an empty path give no name.
    EXPECT_EQ(GetVolumeName(home() + QStringLiteral("/missing")), QString());
    EXPECT_EQ(GetVolumeName(QString()), QString());
}

} // namespace

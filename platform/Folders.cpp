/*
 * Finds the user's folders, and makes and checks private ones, with POSIX calls. HomeFolder reads
 * HOME or the password database and is the root of every Library folder and of the XDG fallbacks;
 * it throws rather than return a path that is empty, relative or "/". MakePrivateFolders,
 * UsePrivateFolder and NewPrivateFolder create folders with mode 0700. IsPrivateFolder and
 * UsePrivateFolder also require FolderOthersCanChange to find nobody else able to alter the way to
 * the folder. TempFolder tries these in turn until one folder qualifies.
 */
#include "platform/Folders.h"

#include "rtl/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString envValue(const char *name)
{
    const char *v = getenv(name);
    return v ? QFile::decodeName(v) : QString();
}

// A folder path without trailing slashes ("/" stays "/").
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool isUsableBase(const QString &path)
{
    // Besides "" and relative paths this rejects anything that cleans to the root, such as "//" or
    // "/.".
    return !path.isEmpty() && path.startsWith(QLatin1Char('/')) &&
           QDir::cleanPath(path) != QLatin1String("/");
}

QString homeFromPasswordDatabase()
{
    // sysconf gives -1 when it has no limit, and 16384 bytes are then used. A buffer too small
    // makes getpwuid_r fail, which, like a missing entry, gives "" and so an Exception in
    // HomeFolder.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(size > 0 ? size : 16384, '\0');
    passwd pw{};
    passwd *result = nullptr;
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return QFile::decodeName(result->pw_dir);
    return {};
}

} // namespace

QString HomeFolder()
{
    // A HOME that is set but relative is not replaced by the password database: it reaches
    // isUsableBase and throws.
    QString home = envValue("HOME");
    if (home.isEmpty())
        home = homeFromPasswordDatabase();
    home = withoutTrailingSlash(home);
    if (!isUsableBase(home))
        throw Exception(
            QStringLiteral("The home folder of the current user is not known (\"%1\").").arg(home));
    return home;
}

QString LibraryFolder()
{
    return HomeFolder() + QStringLiteral("/Library");
}

QString AppSupportFolder()
{
    return LibraryFolder() + QStringLiteral("/Application Support");
}

QString CachesFolder()
{
    return LibraryFolder() + QStringLiteral("/Caches");
}

QString PreferencesFolder()
{
    return LibraryFolder() + QStringLiteral("/Preferences");
}

QString XdgUserFolder(const QString &key)
{
    const QString home = HomeFolder();
    QString configHome = envValue("XDG_CONFIG_HOME");
    if (!configHome.startsWith(QLatin1Char('/')))
        configHome = home + QStringLiteral("/.config");
    QFile file(configHome + QStringLiteral("/user-dirs.dirs"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Lines have the form KEY="value", where the value is "$HOME/relative" or "/absolute".
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        // Only the first line that sets key counts; a malformed value there gives "" without
        // looking further. The key is matched with its "=", so XDG_DESKTOP_DIR never matches
        // XDG_DESKTOP_DIR2=.
        if (line.startsWith(QLatin1Char('#')) || !line.startsWith(key + QLatin1Char('=')))
            continue;
        QString value = line.mid(key.size() + 1);
        if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"')))
            return {};
        value = value.mid(1, value.size() - 2);
        value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
        value.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        // Only "$HOME" alone or followed by "/" is expanded: "$HOME/Desk" becomes home + "/Desk",
        // while "$HOMEX" is kept and then rejected below as relative.
        if (value == QLatin1String("$HOME") || value.startsWith(QStringLiteral("$HOME/")))
            value = home + value.mid(5);
        if (!value.startsWith(QLatin1Char('/')))
            return {};
        value = QDir::cleanPath(value);
        // A folder set to the home folder itself means "not used"; fall back to the usual name.
        if (value == QDir::cleanPath(home) || !isUsableBase(value))
            return {};
        return value;
    }
    return {};
}

QString DesktopFolder()
{
    const QString xdg = XdgUserFolder(QStringLiteral("XDG_DESKTOP_DIR"));
    return xdg.isEmpty() ? HomeFolder() + QStringLiteral("/Desktop") : xdg;
}

QString DownloadsFolder()
{
    const QString xdg = XdgUserFolder(QStringLiteral("XDG_DOWNLOAD_DIR"));
    return xdg.isEmpty() ? HomeFolder() + QStringLiteral("/Downloads") : xdg;
}

bool MakePrivateFolders(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (clean.isEmpty())
        return false;
    QString partial;
    const QStringList parts = clean.split(QLatin1Char('/'));
    // For "/a/b" the parts are "", "a" and "b": the empty first part is skipped, then "/a" and
    // "/a/b" are made in turn. A relative path is made below the working folder.
    for (int i = 0; i < parts.size(); ++i) {
        if (i > 0)
            partial += QLatin1Char('/');
        partial += parts[i];
        if (partial.isEmpty() || parts[i].isEmpty())
            continue;
        const QByteArray native = QFile::encodeName(partial);
        // An existing entry is accepted with its mode unchanged, even a file, which the final stat
        // catches. stat follows links, so a link to a folder passes too.
        if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st = {};
    return stat(QFile::encodeName(clean).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

bool trustedOwner(uid_t uid)
{
    return uid == 0 || uid == getuid() || uid == geteuid();
}

bool othersCanWrite(const struct stat &st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

} // namespace

QString FolderOthersCanChange(const QString &path)
{
    QByteArray wanted = QFile::encodeName(path);
    if (wanted.isEmpty())
        wanted = ".";
    // The way as the system takes it, links resolved; a missing end is left off.
    char real[PATH_MAX];
    // When the path does not fully exist, its last component is dropped and resolving retried:
    // with "new" missing, "/home/u/new/sub" is judged as "/home/u". Any other error, or no "/"
    // left to cut at, returns the path itself, a non-empty verdict.
    while (!realpath(wanted.constData(), real)) {
        const qsizetype slash = wanted.lastIndexOf('/');
        if ((errno != ENOENT && errno != ENOTDIR) || slash < 0)
            return path;
        wanted = slash == 0 ? QByteArray("/") : wanted.left(slash);
    }
    const QByteArray way(real);
    // Each step is opened in the one before it, never through a link, so what is judged is what
    // the way holds now.
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st = {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return QStringLiteral("/");
    }
    QByteArray walked;
    QString verdict;
    if (!trustedOwner(st.st_uid))
        verdict = QStringLiteral("/");
    for (const QByteArray &part : way.split('/')) {
        if (!verdict.isEmpty() || part.isEmpty())
            continue;
        // Keeps the stat and name of the folder just left: a 0777 folder without sticky bit
        // becomes the verdict, while a root-owned 1777 /tmp lets this user's own entries in it
        // pass.
        const struct stat above = st;
        const QByteArray aboveName = walked.isEmpty() ? QByteArray("/") : walked;
        walked += '/' + part;
        // O_NOFOLLOW makes a component that has become a link since realpath fail to open, and
        // that failure, like a foreign owner, makes the walked path up to and including this
        // component the verdict.
        const int next = openat(fd, part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        if (fd < 0 || fstat(fd, &st) != 0 || !trustedOwner(st.st_uid)) {
            verdict = QFile::decodeName(walked);
            break;
        }
        // Others may write the folder above only where its sticky bit keeps them off this entry.
        if (othersCanWrite(above) && !(above.st_mode & S_ISVTX))
            verdict = QFile::decodeName(aboveName);
    }
    // After the loop st describes the deepest folder opened, which the check below judges on its
    // own write bits.
    if (fd >= 0)
        close(fd);
    // The folder itself: nobody else may put or take anything in it, sticky bit or not.
    if (verdict.isEmpty() && othersCanWrite(st))
        verdict = QFile::decodeName(way);
    return verdict;
}

bool IsPrivateFolder(const QString &path)
{
    struct stat st = {};
    // lstat rejects a link at path itself; the owner must be the real user, not root, and no group
    // or other permission bit may be set.
    return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == getuid() && (st.st_mode & 077) == 0 && FolderOthersCanChange(path).isEmpty();
}

bool UsePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st = {};
    if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    // An own folder open to group or others is closed with chmod before the way to it is checked.
    if ((st.st_mode & 077) != 0 && chmod(native.constData(), 0700) != 0)
        return false;
    return FolderOthersCanChange(path).isEmpty();
}

QString NewPrivateFolder(const QString &prefix)
{
    QByteArray name = QFile::encodeName(prefix) + "XXXXXX";
    // mkdtemp replaces the six X's in the buffer in place and creates the folder 0700, so the
    // returned name is the folder made.
    return mkdtemp(name.data()) ? QFile::decodeName(name) : QString();
}

QString TempFolder()
{
    // A set variable is returned as given, with only trailing slashes trimmed; it gets none of the
    // privacy checks below.
    for (const char *name : {"TMP", "TMPDIR", "TEMP"}) {
        const QString value = envValue(name);
        if (!value.isEmpty())
            return withoutTrailingSlash(value);
    }
    // /tmp is shared by every user: use a folder of our own in it, and only when it really is ours.
    const QString own = QStringLiteral("/tmp/velcrest-%1").arg(getuid());
    if (UsePrivateFolder(own))
        return own;
    const QString fallback = CachesFolder() + QStringLiteral("/TemporaryItems");
    if (MakePrivateFolders(fallback) && UsePrivateFolder(fallback))
        return fallback;
    const QString fresh = NewPrivateFolder(own + QLatin1Char('-'));
    if (!fresh.isEmpty())
        return fresh;
    throw EInOutError(QStringLiteral("No private temporary folder is available (\"%1\").").arg(fallback));
}

} // namespace platform

#include "foundation/suFileUtilsUnit.h"

#include "rtl/Exceptions.h"
#include "rtl/FileLock.h"
#include "rtl/Format.h"
#include "rtl/UniqueFd.h"
#include "platform/AppKit.h"
#include "platform/Bundle.h"
#include "platform/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <vector>

namespace {

QString withTrailingSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString braceGuid()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

QString expandedFileName(const QString &fileName)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(fileName));
}

// A folder being emptied: what it held when it was entered, and how far that has gone.
struct Level
{
    UniqueFd fd; // -1 once let go to bound the descriptors a deep tree holds
    dev_t dev = 0;
    ino_t ino = 0;
    QByteArray name; // its name in the level above
    std::vector<QByteArray> names;
    std::vector<unsigned char> kinds;
    size_t next = 0;
    bool whole = true; // everything in it went
};

// Levels nearer the top than this keep their descriptors; deeper ones are opened again from the
// level below by "..", which must then be the very folder that was left.
constexpr size_t kHeldLevels = 32;

bool enterLevel(Level &level)
{
    struct stat st;
    if (::fstat(level.fd.get(), &st) != 0)
        return false;
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    const int listingFd = ::dup(level.fd.get());
    DIR *listing = listingFd < 0 ? nullptr : ::fdopendir(listingFd);
    if (!listing) {
        if (listingFd >= 0)
            ::close(listingFd);
        return false;
    }
    while (const dirent *e = ::readdir(listing)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        level.names.emplace_back(e->d_name);
        level.kinds.push_back(e->d_type);
    }
    ::closedir(listing);
    return true;
}

// Empties the open folder `top` without following links: a sub-folder is opened by its name within
// its folder (O_NOFOLLOW), so a link put in a folder's place is never entered, and the walk goes
// down and up again without recursion, holding at most kHeldLevels + 1 descriptors however deep the
// tree is. True when it is empty.
bool emptyFolder(UniqueFd top)
{
    std::vector<Level> levels(1);
    levels[0].fd = std::move(top);
    if (!enterLevel(levels[0]))
        return false;
    while (!levels.empty()) {
        Level &level = levels.back();
        if (level.next < level.names.size()) {
            const size_t i = level.next++;
            const char *name = level.names[i].constData();
            if (level.kinds[i] == DT_DIR || level.kinds[i] == DT_UNKNOWN) {
                UniqueFd inner(::openat(level.fd.get(), name,
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                if (inner.valid()) {
                    Level below;
                    below.fd = std::move(inner);
                    below.name = level.names[i];
                    if (!enterLevel(below)) {
                        level.whole = false;
                        continue;
                    }
                    if (levels.size() > kHeldLevels)
                        level.fd.reset();
                    levels.push_back(std::move(below)); // `level` is not used after this
                    continue;
                }
                // Not a folder (a link among them): it goes as the entry it is.
                if (errno != ENOTDIR && errno != ELOOP) {
                    if (errno != ENOENT)
                        level.whole = false;
                    continue;
                }
            }
            if (::unlinkat(level.fd.get(), name, 0) != 0 && errno != ENOENT)
                level.whole = false;
            continue;
        }
        // This folder is done: back to the one above, which removes it by name while that name
        // still is an empty folder (unlinkat never follows a link).
        if (levels.size() == 1)
            return level.whole;
        Level done = std::move(levels.back());
        levels.pop_back();
        Level &above = levels.back();
        if (!above.fd.valid()) {
            UniqueFd parent(
                ::openat(done.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat st;
            // Moved elsewhere meanwhile: the walk can't know its way back, and stops.
            if (!parent.valid() || ::fstat(parent.get(), &st) != 0 || st.st_dev != above.dev ||
                st.st_ino != above.ino)
                return false;
            above.fd = std::move(parent);
        }
        if (!done.whole ||
            (::unlinkat(above.fd.get(), done.name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT))
            above.whole = false;
    }
    return false;
}

} // namespace

bool DeleteTree(const QString &path)
{
    // A trailing "/" would make the system follow a link at the name: the name is taken without it.
    QByteArray name = QFile::encodeName(path);
    while (name.endsWith('/'))
        name.chop(1);
    if (name.isEmpty())
        return false;
    UniqueFd folder(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!folder.valid()) {
        if (errno == ENOENT)
            return true;
        if (errno != ENOTDIR && errno != ELOOP)
            return false;
        // A link (to a folder or not) or a file: the name goes, never what a link points to.
        return ::unlink(name.constData()) == 0 || errno == ENOENT;
    }
    // The folder is emptied through the descriptor, then removed by its name only while that name
    // still is this folder (rmdir never follows a link, and refuses a folder that is not empty).
    if (!emptyFolder(std::move(folder)))
        return false;
    return ::rmdir(name.constData()) == 0 || errno == ENOENT;
}

TsuTempFileStream::TsuTempFileStream(const QString &tempPath, const QString &fileExt)
{
    QString folder = tempPath;
    if (folder.isEmpty()) {
        try {
            folder = withTrailingSlash(platform::TempFolder());
        } catch (const Exception &e) {
            throw EFCreateError(Format(RtlText::CreateFileError, {QString(), e.Message()}));
        }
    }
    // A new name for every attempt: O_EXCL never opens a file (or a planted link) that exists.
    int error = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_fileName = folder + braceGuid() + fileExt;
        const QByteArray native = QFile::encodeName(m_fileName);
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = errno;
            if (error == EEXIST)
                continue;
            break;
        }
        // flock belongs to the open file, so a second open of the name, in this process too, is refused.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                // A cleaner that reclaims temporary files whose lock nobody holds tried it first:
                // the name (still ours, or gone) is given up for a new one.
                error = errno;
                ::close(fd);
                ::unlink(native.constData());
                continue;
            }
            if (!LockUnsupported(errno)) {
                error = errno;
                ::close(fd);
                ::unlink(native.constData());
                break;
            }
        } else {
            // The lock of a file that lost its name to such a cleaner meanwhile guards nothing.
            struct stat held, named;
            if (::fstat(fd, &held) != 0 || ::lstat(native.constData(), &named) != 0 ||
                held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
                error = ENOENT;
                ::close(fd);
                continue;
            }
        }
        m_handle = fd;
        return;
    }
    throw EFCreateError(
        Format(RtlText::CreateFileError, {expandedFileName(m_fileName), SysErrorMessage(error)}));
}

TsuTempFileStream::~TsuTempFileStream()
{
    if (m_handle >= 0) {
        ::close(m_handle);
        m_handle = -1;
        ::unlink(QFile::encodeName(m_fileName).constData());
    }
}

UniqueFd HoldFileUnlessInUse(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    UniqueFd fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return UniqueFd();
    struct stat st, now;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        LockUnlessInUse(fd.get()) && ::lstat(name.constData(), &now) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
        return fd;
    return UniqueFd();
}

bool DeleteFileUnlessHeld(const QString &path)
{
    // The name goes while the lock is held.
    const UniqueFd held = HoldFileUnlessInUse(path);
    return held.valid() && ::unlink(QFile::encodeName(path).constData()) == 0;
}

int64_t GetFileSize(const QString &path)
{
    struct stat st = {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return st.st_size;
}

int64_t GetFreeDiskSpace(const QString &path)
{
    struct statvfs vfs = {};
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &vfs) != 0)
        return -1;
    return int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
}

QString GetMainBundlePath()
{
    return withTrailingSlash(platform::MainBundlePath());
}

QString GetAppSupportFolder(const QString &subDir)
{
    QString folder = withTrailingSlash(platform::AppSupportFolder());
    if (!subDir.isEmpty())
        folder += withTrailingSlash(subDir);
    return folder;
}

QString GetSystemFolderPath(int directory, int domain)
{
    if (domain != NSUserDomainMask)
        return {};
    QString folder;
    try {
        switch (directory) {
        case NSDesktopDirectory:
            folder = platform::DesktopFolder();
            break;
        case NSCachesDirectory:
            folder = platform::CachesFolder();
            break;
        case NSApplicationSupportDirectory:
            folder = platform::AppSupportFolder();
            break;
        case NSDownloadsDirectory:
            folder = platform::DownloadsFolder();
            break;
        default:
            return {};
        }
    } catch (const Exception &) {
        return {};
    }
    if (!QDir().mkpath(folder))
        return {};
    return folder;
}

QString GetDesktopFolder()
{
    return GetSystemFolderPath(NSDesktopDirectory, NSUserDomainMask);
}

bool CheckTranslocation(const QString &bundlePath, std::optional<QString> *originalPath)
{
    if (originalPath)
        originalPath->reset();
    // Translocation exists only from AppKit 1405 on, and never on this system.
    if (int(platform::AppKitVersion()) < 1405)
        return false;
    return false;
}

QString RealApplicationPathFor(const QString &bundlePath, bool translocated,
                               const std::optional<QString> &originalPath)
{
    if (!translocated)
        return bundlePath;
    if (!originalPath)
        return {};
    const qsizetype slash = originalPath->lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : originalPath->left(slash + 1);
}

QString GetRealApplicationPath()
{
    const QString bundle = GetMainBundlePath();
    std::optional<QString> original;
    const bool translocated = CheckTranslocation(bundle, &original);
    return RealApplicationPathFor(bundle, translocated, original);
}

namespace {

// Undoes the octal escapes (\040 for a blank) of /proc/self/mountinfo.
QByteArray unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        bool ok = false;
        const int value = i + 3 < field.size() && field[i] == '\\' ? field.mid(i + 1, 3).toInt(&ok, 8) : 0;
        if (ok) {
            out.append(char(value));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    return out;
}

// Undoes the \xHH escapes of /dev/disk/by-label names.
QByteArray unescapeLabel(const QByteArray &name)
{
    QByteArray out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        bool ok = false;
        const int value = i + 3 < name.size() && name[i] == '\\' && name[i + 1] == 'x'
                              ? name.mid(i + 2, 2).toInt(&ok, 16)
                              : 0;
        if (ok) {
            out.append(char(value));
            i += 3;
        } else {
            out.append(name[i]);
        }
    }
    return out;
}

bool isPathPrefix(const QByteArray &mountPoint, const QByteArray &path)
{
    if (mountPoint == "/")
        return true;
    return path == mountPoint || path.startsWith(mountPoint + '/');
}

QString labelOfDevice(dev_t device)
{
    const char *const folder = "/dev/disk/by-label";
    DIR *dir = ::opendir(folder);
    if (!dir)
        return {};
    QString label;
    while (dirent *entry = ::readdir(dir)) {
        struct stat st = {};
        const QByteArray name(entry->d_name);
        if (name.startsWith('.'))
            continue;
        const QByteArray path = QByteArray(folder) + '/' + name;
        if (::stat(path.constData(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device) {
            label = QString::fromUtf8(unescapeLabel(name));
            break;
        }
    }
    ::closedir(dir);
    return label;
}

} // namespace

QByteArray MountPointOf(const QByteArray &mountInfo, const QByteArray &path, dev_t device, dev_t &mountDevice)
{
    // Fields: id parent major:minor root mount-point options ... - type source super-options
    QByteArray best, bestAny;
    dev_t bestDevice = 0, bestAnyDevice = 0;
    const QList<QByteArray> lines = mountInfo.split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QList<QByteArray> numbers = fields[2].split(':');
        if (numbers.size() != 2)
            continue;
        const dev_t mounted = makedev(numbers[0].toUInt(), numbers[1].toUInt());
        const QByteArray mountPoint = unescapeMountField(fields[4]);
        if (!isPathPrefix(mountPoint, path))
            continue;
        if (mountPoint.size() >= bestAny.size())
            bestAny = mountPoint, bestAnyDevice = mounted;
        if (mounted == device && mountPoint.size() >= best.size())
            best = mountPoint, bestDevice = mounted;
    }
    // Some file systems report another device number than their mount; then the longest prefix holds.
    if (best.isEmpty())
        best = bestAny, bestDevice = bestAnyDevice;
    mountDevice = bestDevice;
    return best;
}

QString GetVolumeName(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (::stat(native.constData(), &st) != 0)
        return {};
    char resolved[PATH_MAX];
    if (!::realpath(native.constData(), resolved))
        return {};
    const QByteArray real(resolved);

    QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountInfo.open(QIODevice::ReadOnly))
        return {};
    dev_t bestDevice = 0;
    const QByteArray best = MountPointOf(mountInfo.readAll(), real, st.st_dev, bestDevice);
    if (best.isEmpty())
        return {};
    const QString label = labelOfDevice(bestDevice);
    return label.isEmpty() ? QFile::decodeName(best) : label;
}

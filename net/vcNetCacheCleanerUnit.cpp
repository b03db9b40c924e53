#include "net/vcNetCacheCleanerUnit.h"

#include "rtl/FileLock.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Calls `visit` with the name and status of each regular file directly in `folder` whose name ends
// in `extension`. Entries are examined without following links.
void ForEachCacheFile(const QString &folder, const char *extension,
                      const std::function<void(int dirFd, const char *name, const struct stat &st)> &visit)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return;
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    // The listing gets a descriptor of its own; dirFd stays valid for the calls on the entries.
    DIR *dir = ::fdopendir(::dup(dirFd));
    if (!dir) {
        ::close(dirFd);
        return;
    }
    const size_t extLength = std::strlen(extension);
    while (const dirent *entry = ::readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        if (length < extLength || std::strcmp(entry->d_name + length - extLength, extension) != 0)
            continue;
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        visit(dirFd, entry->d_name, st);
    }
    ::closedir(dir);
    ::close(dirFd);
}

QString WithSlash(const QString &path)
{
    return path.isEmpty() || path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

bool IsSpared(const QStringList *spared, const QString &path)
{
    if (!spared)
        return false;
    for (const QString &s : *spared) {
        if (s.compare(path, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The data file of the entry a cache file belongs to: the same stem with ".cache"; a temporary
// data file ("{GUID}.tmp") is its own.
QByteArray DataFileOf(const char *name)
{
    QByteArray stem(name);
    if (stem.endsWith(".tmp"))
        return stem;
    stem.truncate(stem.lastIndexOf('.'));
    return stem + ".cache";
}

bool IsTemporary(const char *name)
{
    return QByteArray(name).endsWith(".tmp");
}

// Opens `name` in `dirFd` and takes its lock without waiting: -1 when an entry may hold it (its
// files stay; so on a file system without locks, where that can't be told), else the descriptor
// that holds the lock (-2 when the file can't be opened: nobody holds it).
int LockUnlessHeld(int dirFd, const char *name)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -2;
    if (!LockUnlessInUse(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void TvcNetCacheCleaner::DoClear(const QStringList *doNotDeleteFiles) const
{
    const QString folder = WithSlash(CachePath);
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    for (const char *extension : {".map", ".link", ".cache", ".tmp"}) {
        ForEachCacheFile(folder, extension, [&](int dirFd, const char *name, const struct stat &st) {
            const double seconds = std::fabs(double(now.tv_sec - st.st_mtim.tv_sec) +
                                             double(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9);
            const auto age = int64_t(seconds) / kSecondsPerDay;
            if (age < int64_t(CacheLifeDays) || IsSpared(doNotDeleteFiles, folder + QFile::decodeName(name)))
                return;
            // An entry that holds its data file (in this process or another) keeps its files: its
            // data file's lock is held while they go, so no entry opens it meanwhile.
            const int lock = LockUnlessHeld(dirFd, DataFileOf(name).constData());
            // A temporary data file goes only while its own lock is taken here: one whose lock
            // can't be tried may still be in use.
            if (lock == -1 || (lock < 0 && IsTemporary(name)))
                return;
            ::unlinkat(dirFd, name, 0);
            if (lock >= 0)
                ::close(lock);
        });
    }
}

int64_t TvcNetCacheCleaner::CalcCacheSize() const
{
    int64_t total = 0;
    const QString folder = WithSlash(CachePath);
    ForEachCacheFile(folder, ".cache", [&](int, const char *, const struct stat &st) {
        total += st.st_size > 0 ? st.st_size : 0;
    });
    // Temporary data files that no entry holds any more (left by a process that was killed).
    ForEachCacheFile(folder, ".tmp", [&](int dirFd, const char *name, const struct stat &st) {
        const int lock = LockUnlessHeld(dirFd, name);
        if (lock < 0)
            return;
        ::close(lock);
        total += st.st_size > 0 ? st.st_size : 0;
    });
    return total;
}

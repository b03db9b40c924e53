#include "net/vcNetCacheFileUnit.h"

#include "foundation/MD5.h"
#include "foundation/llLocalizerApiUnit.h"
#include "foundation/suFileUtilsUnit.h"
#include "foundation/vcSettingsUnit.h"
#include "foundation/vcUserSettingsUnit.h"
#include "platform/Folders.h"
#include "rtl/Exceptions.h"
#include "rtl/FileLock.h"
#include "rtl/Format.h"
#include "rtl/WholeFile.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const QString kNetCachePath = QStringLiteral("NetCachePath");
const QString kNetCacheLifeDays = QStringLiteral("NetCacheLifeDays");

TUserSettingsMac &Store()
{
    if (!UserSettings)
        throw Exception(QStringLiteral("The settings store is not initialised"));
    return *UserSettings;
}

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

bool FileExists(const QString &path)
{
    struct stat st;
    return ::lstat(Native(path).constData(), &st) == 0;
}

void RemoveQuietly(const QString &path)
{
    ::unlink(Native(path).constData());
}

void RenameQuietly(const QString &from, const QString &to)
{
    std::rename(Native(from).constData(), Native(to).constData());
}

QString WithSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

bool IsSafeKey(const QString &key)
{
    if (key.isEmpty() || key.size() > 200 || key.startsWith(QLatin1Char('.')))
        return false;
    for (QChar c : key) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '.' || u == '_' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Creates `path` with its parents; a folder made here is 0700. A cache folder is used only when it
// is a folder of this user's that no one else can write to, so nobody can plant files or links in
// it. A `privateFolder` (the default temporary one, which may stand in a shared folder) must
// moreover be a real folder, not a link, and is made private; a `defaultFolder` (ours by its name)
// loses any write access of others.
bool MakeFolder(const QString &path, bool privateFolder, bool defaultFolder)
{
    const QByteArray native = Native(path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path);
    if (native.isEmpty())
        return false;
    std::error_code ec;
    const std::filesystem::path p(native.toStdString());
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path(), ec);
    if (privateFolder)
        return platform::UsePrivateFolder(QFile::decodeName(native));
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        if (!defaultFolder || ::chmod(native.constData(), st.st_mode & 07755) != 0)
            return false;
    }
    // Nor may anyone else rename or replace it, or a folder on its way.
    return ::access(native.constData(), W_OK | X_OK) == 0 &&
           platform::FolderOthersCanChange(QFile::decodeName(native)).isEmpty();
}

// Opens a cache file that must be a regular file, never through a link (and never blocking on a
// FIFO put in its place); -1 with errno when it can't.
int OpenCacheFile(const QString &path, int flags, mode_t mode = 0600)
{
    const int fd = ::open(Native(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Opens the data file `path` for reading and writing, creating it when missing (`created` tells),
// and takes its exclusive lock. The lock is what lets an entry delete, replace or rename the data
// file and its map, so it is held as long as the entry uses the file. -1 with errno when the file
// can't be opened or another entry holds it (EWOULDBLOCK), also when the name was given to another
// file while the lock was being taken (the lock of a file that lost its name guards nothing).
int OpenLockedDataFile(const QString &path, bool &created)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = OpenCacheFile(path, O_RDWR | O_CREAT | O_EXCL);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = OpenCacheFile(path, O_RDWR);
        if (fd < 0) {
            if (errno == ENOENT)
                continue; // deleted between the two opens
            return -1;
        }
        // On a file system without locks the file counts as another entry's: this entry goes on
        // with a temporary file of its own.
        if (!LockUnlessInUse(fd)) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::lstat(Native(path).constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    errno = EWOULDBLOCK;
    return -1;
}

// Whether the open data file `fd` is still the file named `path` (the cache may have been
// cleared, or the file renamed, since it was opened).
bool StillNamed(int fd, const QString &path)
{
    struct stat held, named;
    return fd >= 0 && !path.isEmpty() && ::fstat(fd, &held) == 0 && ::lstat(Native(path).constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The final key named by a link file: its first line, UTF-8, without a byte-order mark; empty when
// the file has no usable line.
QString ReadLinkFile(const QString &path)
{
    const int fd = OpenCacheFile(path, O_RDONLY);
    if (fd < 0)
        throw EFOpenError(Format(RtlText::OpenFileError, {path, SysErrorMessage(errno)}));
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(fd, times);
    QByteArray bytes(4096, '\0');
    const ssize_t n = ::read(fd, bytes.data(), static_cast<size_t>(bytes.size()));
    ::close(fd);
    bytes.resize(n > 0 ? n : 0);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QString text = QString::fromUtf8(bytes);
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (end >= 0)
        text.truncate(end);
    return IsSafeKey(text) ? text : QString();
}

void WriteLinkFile(const QString &path, const QString &key, bool withBom)
{
    QByteArray bytes = withBom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    bytes += key.toUtf8();
    WriteFileWhole(path, bytes, 0600);
}

// What reading a map into a list gave.
enum class MapLoad { Missing, Whole, Damaged };

// Loads the map `path` into `list` (a scratch list: nothing of a map is taken before all of it has
// been read). A map that is not a regular file, is cut short or inconsistent, or claims bytes past
// the end of the data file `dataFd` (one left behind when its data file was deleted or emptied),
// is damaged.
MapLoad LoadMap(const QString &path, TkrDownloadedChunks &list, int dataFd)
{
    const int fd = OpenCacheFile(path, O_RDONLY);
    if (fd < 0)
        return errno == ENOENT ? MapLoad::Missing : MapLoad::Damaged;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(fd, times);
    try {
        THandleStream stream(fd);
        list.LoadFromStream(stream);
    } catch (...) {
        ::close(fd);
        return MapLoad::Damaged;
    }
    ::close(fd);
    const std::vector<TDownloadedChunk> ranges = list.Snapshot();
    struct stat st;
    if (!ranges.empty() && (::fstat(dataFd, &st) != 0 || ranges.back().Last > st.st_size))
        return MapLoad::Damaged;
    return MapLoad::Whole;
}

// Makes `list` what `loaded` holds, as loading a map would.
void TakeMap(TkrDownloadedChunks &list, const TkrDownloadedChunks &loaded)
{
    list.Clear();
    list.SetFullSize(loaded.FullSize());
    for (const TDownloadedChunk &r : loaded.Snapshot())
        list.UpdateRange(r.First - 1, r.Last - r.First + 1);
    list.SetVersions(loaded.Versions());
    list.EraseNearAttribute();
}

std::mutex g_freeSpaceProbeLock;
TNetCacheFreeSpaceProbe g_freeSpaceProbe;

int64_t FreeSpaceOf(int fd)
{
    TNetCacheFreeSpaceProbe probe;
    {
        std::lock_guard guard(g_freeSpaceProbeLock);
        probe = g_freeSpaceProbe;
    }
    if (probe)
        return probe(fd);
    struct statvfs vfs = {};
    if (::fstatvfs(fd, &vfs) != 0)
        return -1;
    return int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
}

} // namespace

void SetNetCacheFreeSpaceProbe(TNetCacheFreeSpaceProbe probe)
{
    std::lock_guard guard(g_freeSpaceProbeLock);
    g_freeSpaceProbe = std::move(probe);
}

QString NetCacheNoRoomText(const QString &volumeName)
{
    return Format(Translate(QStringLiteral("Недостаточно места на диске \"%s\" для кэша: на нём должно "
                                           "оставаться свободным не менее %s.")),
                  {volumeName, FormatByteSize(NetCacheReserveBytes)});
}

QString SafeCacheKey(const QString &key)
{
    if (key.isEmpty() || IsSafeKey(key))
        return key;
    return MD5DigestToHex(MD5OfAnsiString(key.toUtf8()));
}

QString GetDefaultNetCachePath(bool persistent)
{
    if (persistent) {
        // Without a home folder there is no caches folder: no path, rather than one at the root.
        const QString caches = GetSystemFolderPath(NSCachesDirectory, NSUserDomainMask);
        if (caches.isEmpty())
            return QString();
        return WithSlash(caches) + QStringLiteral("VelcrestCache/");
    }
    for (const char *name : {"TMP", "TMPDIR", "TEMP"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return WithSlash(QFile::decodeName(value)) + QStringLiteral("VelcrestCache/");
    }
    // /tmp is shared by every user here: each gets a folder of their own.
    return QStringLiteral("/tmp/VelcrestCache-%1/").arg(::getuid());
}

QString GetNetCachePath(bool persistent)
{
    const QString path = Store().GetString(kNetCachePath, QString());
    if (path.isEmpty())
        return GetDefaultNetCachePath(persistent);
    return WithSlash(path);
}

void SetNetCachePath(const QString &path)
{
    if (path != GetNetCachePath(true))
        Store().SetString(kNetCachePath, path);
}

int32_t GetNetCacheLifeDays()
{
    return Store().GetInt(kNetCacheLifeDays, 7);
}

void SetNetCacheLifeDays(int32_t days)
{
    if (days != GetNetCacheLifeDays())
        Store().SetInt(kNetCacheLifeDays, days);
}

QString EnsureNetCacheDir(bool persistent)
{
    const QString path = GetNetCachePath(persistent);
    const QString defaultPath = GetDefaultNetCachePath(persistent);
    if (MakeFolder(path, !persistent && path == defaultPath, path == defaultPath))
        return path;
    if (MakeFolder(defaultPath, !persistent, true))
        return defaultPath;
    throw Exception(Format("Can't create cache directory (%s).", {defaultPath}));
}

bool MakeNetCacheDir(const QString &path)
{
    return MakeFolder(path, false, false);
}

QString TouchCacheFile(const QString &path)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::utimensat(AT_FDCWD, Native(path).constData(), times, AT_SYMLINK_NOFOLLOW);
    return path;
}

TvcNetCacheFile::TvcNetCacheFile(const QString &cacheKey, bool resetUrlToFinalCacheLink)
    : m_cacheKey(SafeCacheKey(cacheKey)), m_finalCacheKey(m_cacheKey)
{
    m_cachePath = EnsureNetCacheDir(!m_cacheKey.isEmpty());
    if (m_cacheKey.isEmpty()) {
        openTemporary();
        return;
    }
    try {
        openKeyed(resetUrlToFinalCacheLink);
    } catch (...) {
        fallBackToTemporary();
    }
}

TvcNetCacheFile::~TvcNetCacheFile()
{
    try {
        closeData(true);
    } catch (...) {
        // Closing may fail to save the map; the data file is closed regardless.
    }
}

bool TvcNetCacheFile::hasCacheKey() const
{
    return !m_cacheKey.isEmpty() && !m_clearAfterClose.load();
}

void TvcNetCacheFile::fallBackToTemporary()
{
    try {
        closeData(false);
    } catch (...) {
    }
    m_cacheKey.clear();
    m_finalCacheKey.clear();
    m_cachePath = EnsureNetCacheDir(false);
    openTemporary();
}

void TvcNetCacheFile::openKeyed(bool reset)
{
    m_usedCacheFiles.Clear();
    m_chunks.Clear();
    const QString link = m_cachePath + m_cacheKey + QStringLiteral(".link");
    if (FileExists(link)) {
        if (!reset) {
            const QString target = ReadLinkFile(link);
            if (!target.isEmpty())
                m_finalCacheKey = target;
        }
    } else {
        WriteLinkFile(link, m_finalCacheKey, false);
    }
    const QString map = m_cachePath + m_finalCacheKey + QStringLiteral(".map");
    const QString data = m_cachePath + m_finalCacheKey + QStringLiteral(".cache");

    bool created = false;
    const int fd = OpenLockedDataFile(data, created);
    if (fd < 0)
        throw EFOpenError(Format(RtlText::OpenFileError, {data, SysErrorMessage(errno)}));
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(fd, times);
    {
        std::unique_lock fdGuard(m_fdLock);
        m_fd = fd;
    }
    m_dataFile = data;
    TkrDownloadedChunks loaded(false);
    switch (LoadMap(map, loaded, fd)) {
    case MapLoad::Missing:
        break;
    case MapLoad::Whole:
        TakeMap(m_chunks, loaded);
        break;
    case MapLoad::Damaged:
        // Kept, it would send this address to a temporary file on every open: the entry starts over
        // instead, on files that it holds the lock of.
        startOver();
        break;
    }
    m_usedCacheFiles.Add(map);
    m_usedCacheFiles.Add(data);
    m_usedCacheFiles.Add(link);
}

void TvcNetCacheFile::startOver()
{
    RemoveQuietly(m_cachePath + m_finalCacheKey + QStringLiteral(".map"));
    std::unique_lock fdGuard(m_fdLock);
    ::ftruncate(m_fd, 0);
    m_chunks.Clear();
    m_chunks.SetFullSize(0);
}

void TvcNetCacheFile::openTemporary()
{
    m_usedCacheFiles.Clear();
    m_chunks.Clear();
    auto temp = std::make_unique<TsuTempFileStream>(m_cachePath, QStringLiteral(".tmp"));
    {
        std::unique_lock fdGuard(m_fdLock);
        m_temp = std::move(temp);
        m_fd = m_temp->Handle();
    }
    m_dataFile = m_temp->FileName();
    m_usedCacheFiles.Add(m_dataFile);
}

void TvcNetCacheFile::saveMap()
{
    // The bytes first, then a whole new map in place of the old one.
    if (::fsync(m_fd) != 0)
        throw EWriteError();
    // A data file that lost its name (the cache was cleared beside this entry) gets no map: it
    // would claim bytes of the next data file of that name.
    if (!StillNamed(m_fd, m_dataFile))
        return;
    TMemoryStream bytes;
    m_chunks.SaveToStream(bytes);
    WriteFileWhole(m_cachePath + m_finalCacheKey + QStringLiteral(".map"), bytes.Bytes(), 0600);
}

void TvcNetCacheFile::closeData(bool save)
{
    waitForBackgroundFlush();
    m_writableUnasked = 0; // the next data file may lie on another volume
    if (m_fd < 0)
        return;
    std::exception_ptr error;
    try {
        if (hasCacheKey()) {
            if (save)
                saveMap();
        } else if (save || m_temp) {
            // The map goes first: a map left beside an emptied data file would claim its bytes.
            // Only the map of this data file: once it lost its name, the map is another's.
            if (!m_temp && StillNamed(m_fd, m_dataFile))
                RemoveQuietly(m_cachePath + m_finalCacheKey + QStringLiteral(".map"));
            std::unique_lock fdGuard(m_fdLock);
            if (::ftruncate(m_fd, 0) != 0)
                error = std::make_exception_ptr(EWriteError());
        }
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::unique_lock fdGuard(m_fdLock);
        if (m_temp)
            m_temp.reset(); // closes and deletes the file
        else
            ::close(m_fd);
        m_fd = -1;
    }
    m_dataFile.clear();
    if (error)
        std::rethrow_exception(error);
}

void TvcNetCacheFile::continueOnOwnFiles()
{
    if (m_fd >= 0 && !m_temp && m_finalCacheKey == m_cacheKey) {
        // Already on the cache key's own files, and holding them.
        m_clearAfterClose.store(true);
        return;
    }
    try {
        closeData(true);
    } catch (...) {
        // The data file is closed; its map may be older than the data, never ahead of them.
    }
    m_finalCacheKey = m_cacheKey;
    try {
        m_clearAfterClose.store(true);
        openKeyed(true);
    } catch (...) {
        try {
            fallBackToTemporary();
        } catch (...) {
            // No data file at all: Read and Write raise from now on.
        }
    }
    m_clearAfterClose.store(true);
}

void TvcNetCacheFile::LinkCacheTo(const QString &finalCacheKey)
{
    std::lock_guard guard(m_lock);
    const QString newKey = SafeCacheKey(finalCacheKey);
    if (!hasCacheKey() || m_fd < 0 || newKey.isEmpty() || newKey == m_finalCacheKey)
        return;
    // A background save of the old key's map ends first: it must not bring that map back once the
    // files have moved.
    waitForBackgroundFlush();
    // Readers see the re-link as one step: a check of the ranges and a read of the bytes made
    // across it are made again.
    const TRelinkScope relinking(m_generation);
    const QString link = m_cachePath + m_cacheKey + QStringLiteral(".link");
    const QString oldMap = m_cachePath + m_finalCacheKey + QStringLiteral(".map");
    const QString oldData = m_cachePath + m_finalCacheKey + QStringLiteral(".cache");
    const QString newMap = m_cachePath + newKey + QStringLiteral(".map");
    const QString newData = m_cachePath + newKey + QStringLiteral(".cache");

    // Re-links to one key take turns on the lock of its data file, which the winner keeps: the
    // files of a key change only under its lock. Another entry holding it means this one goes on
    // with its own files, to be thrown away, while the link names the key the holder fills.
    bool created = false;
    const int newFd = OpenLockedDataFile(newData, created);
    if (newFd < 0) {
        std::exception_ptr linkError;
        try {
            WriteLinkFile(link, newKey, true);
        } catch (...) {
            linkError = std::current_exception();
        }
        continueOnOwnFiles();
        if (linkError)
            std::rethrow_exception(linkError);
        return;
    }

    // The key's own data are taken when they come with a whole map; otherwise this entry's data
    // take their place.
    TkrDownloadedChunks loaded(false);
    const bool adopt = !created && LoadMap(newMap, loaded, newFd) == MapLoad::Whole;
    try {
        WriteLinkFile(link, newKey, true);
    } catch (...) {
        ::close(newFd);
        continueOnOwnFiles();
        throw;
    }
    m_writtenAfterLastFlush = 0;
    if (adopt) {
        // This entry's copy is dropped while it still holds its lock.
        RemoveQuietly(oldMap);
        RemoveQuietly(oldData);
        std::unique_lock fdGuard(m_fdLock);
        ::close(m_fd);
        m_fd = newFd;
        TakeMap(m_chunks, loaded);
    } else {
        try {
            saveMap();
        } catch (...) {
            // Whatever the old map claims, the data file holds; it follows the data below.
        }
        // No map may claim bytes of the data file that takes this name.
        RemoveQuietly(newMap);
        if (std::rename(Native(oldData).constData(), Native(newData).constData()) != 0) {
            ::close(newFd);
            continueOnOwnFiles();
            return;
        }
        ::close(newFd); // the file that lost its name
        RenameQuietly(oldMap, newMap);
    }
    m_finalCacheKey = newKey;
    m_dataFile = newData;
    m_usedCacheFiles.Clear();
    m_usedCacheFiles.Add(newMap);
    m_usedCacheFiles.Add(newData);
    m_usedCacheFiles.Add(link);
}

int32_t TvcNetCacheFile::Read(int64_t offset, void *buffer, int32_t size)
{
    // Only the descriptor is held still: reads go on beside a write, which pread and pwrite allow.
    std::shared_lock guard(m_fdLock);
    if (m_fd < 0)
        throw EReadError();
    int32_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_fd, static_cast<char *>(buffer) + done, static_cast<size_t>(size - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EReadError();
        }
        if (n == 0)
            break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int64_t TvcNetCacheFile::ReadIfCached(int64_t offset, void *buffer, int64_t size)
{
    for (;;) {
        const uint64_t before = m_generation.load();
        if (before & 1) {
            // A re-link runs: its range list and data file are not a pair yet.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        int64_t done = -1;
        try {
            if (m_chunks.CheckForFullDuplicating(offset, size)) {
                done = 0;
                while (done < size) {
                    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30));
                    const int32_t n = Read(offset + done, static_cast<char *>(buffer) + done, piece);
                    if (n <= 0)
                        break;
                    done += n;
                }
            }
        } catch (...) {
            if (m_generation.load() == before)
                throw;
            continue;
        }
        if (m_generation.load() == before)
            return done;
    }
}

void TvcNetCacheFile::Write(const void *buffer, int64_t offset, int64_t len)
{
    std::lock_guard guard(m_lock);
    raiseBackgroundFlushError();
    if (m_fd < 0)
        throw EWriteError();
    reserveRoom(len);
    int64_t done = 0;
    while (done < len) {
        const ssize_t n = ::pwrite(m_fd, static_cast<const char *>(buffer) + done,
                                   static_cast<size_t>(len - done), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EWriteError();
        done += n;
    }
    if (hasCacheKey() && len > 0)
        // The disk starts writing these bytes now, so the next sync has little left to do.
        ::sync_file_range(m_fd, offset, len, SYNC_FILE_RANGE_WRITE);
    m_chunks.UpdateRange(offset, len);
    m_writtenAfterLastFlush += len;
    if (m_writtenAfterLastFlush > FlushThreshold)
        startBackgroundFlush();
}

void TvcNetCacheFile::reserveRoom(int64_t len)
{
    if (len <= 0)
        return;
    if (len <= m_writableUnasked) {
        m_writableUnasked -= len;
        return;
    }
    const int64_t free = FreeSpaceOf(m_fd);
    if (free < 0) {
        // A volume that can't tell is asked again after the next interval.
        m_writableUnasked = FreeSpaceCheckInterval;
        return;
    }
    const int64_t room = free - NetCacheReserveBytes;
    if (room < len) {
        m_writableUnasked = 0;
        throw EWriteError(NetCacheNoRoomText(GetVolumeName(m_cachePath)));
    }
    // Every byte counts as a new block of the volume (a rewrite or a hole never takes more), so
    // what is written until the next question stays within the room measured now.
    m_writableUnasked = std::min(room - len, FreeSpaceCheckInterval);
}

void TvcNetCacheFile::startBackgroundFlush()
{
    if (!hasCacheKey() || m_fd < 0 || m_flushing.load())
        return; // a sync still runs: the next write past the threshold starts another
    if (m_flusher.joinable())
        m_flusher.join();
    auto snapshot = std::make_shared<TMemoryStream>();
    m_chunks.SaveToStream(*snapshot);
    const QString map = m_cachePath + m_finalCacheKey + QStringLiteral(".map");
    const QString data = m_dataFile;
    const int fd = m_fd;
    m_writtenAfterLastFlush = 0;
    m_flushing.store(true);
    m_flusher = std::thread([this, snapshot, map, data, fd] {
        try {
            if (::fsync(fd) != 0)
                throw EWriteError();
            if (StillNamed(fd, data))
                WriteFileWhole(map, snapshot->Bytes(), 0600);
        } catch (...) {
            std::lock_guard guard(m_flushErrorLock);
            m_flushError = std::current_exception();
        }
        m_flushing.store(false);
    });
}

void TvcNetCacheFile::waitForBackgroundFlush()
{
    if (m_flusher.joinable())
        m_flusher.join();
}

void TvcNetCacheFile::raiseBackgroundFlushError()
{
    std::exception_ptr error;
    {
        std::lock_guard guard(m_flushErrorLock);
        std::swap(error, m_flushError);
    }
    if (error)
        std::rethrow_exception(error);
}

void TvcNetCacheFile::Flush()
{
    std::lock_guard guard(m_lock);
    waitForBackgroundFlush();
    if (!hasCacheKey() || m_fd < 0)
        return;
    saveMap();
    m_writtenAfterLastFlush = 0;
}

QStringList TvcNetCacheFile::UsedCacheFiles() const
{
    std::lock_guard guard(m_lock);
    return m_usedCacheFiles.Items();
}

QString TvcNetCacheFile::CacheKey() const
{
    std::lock_guard guard(m_lock);
    return m_cacheKey;
}

QString TvcNetCacheFile::FinalCacheKey() const
{
    std::lock_guard guard(m_lock);
    return m_finalCacheKey;
}

QString TvcNetCacheFile::CachePath() const
{
    std::lock_guard guard(m_lock);
    return m_cachePath;
}

QString TvcNetCacheFile::DataFileName() const
{
    std::lock_guard guard(m_lock);
    return m_dataFile;
}

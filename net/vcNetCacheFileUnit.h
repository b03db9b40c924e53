#pragma once
// The on-disk side of one remote address, and the cache location.
//
// Files of an entry, all directly in the cache folder:
//   <key>.link    UTF-8 text whose first line names the final key
//   <final>.map   the ranges of the data file that hold valid bytes (krDownloadedChunksUnit.h)
//   <final>.cache the remote file's bytes, each at its own offset; holes elsewhere
//   {GUID}.tmp    the data file of an entry without a key, deleted when it closes
//
// A key is used as a file name as it is only when it is 1 to 200 characters of A-Z a-z 0-9 . _ -,
// does not start with '.', and is not "..": any other key is replaced by the MD5 hex of its UTF-8
// bytes, so no key can name a file outside the cache folder.
//
// The data file is held open with an exclusive lock (flock) for as long as an entry uses it, so one
// data file serves one entry at a time across and within processes; the files of a final key are
// deleted, replaced or renamed only by the entry that holds the lock of its data file, and a re-link
// to a key takes that lock first. Before a map is saved, the data file is synced, and the map is
// written beside and renamed into place, so a map on disk never claims bytes that the data file
// doesn't hold. A map that can't be read whole, or that claims bytes past the end of its data file
// (one left behind when the data file was deleted or emptied), is deleted when the entry opens, and
// the entry starts over, empty.
//
// Cache files are opened without following links (new ones exclusively), their descriptors are
// close-on-exec, and a cache folder is used only when no other user can write to it.
//
// The cache never fills its volume: a write into an entry (keyed or temporary) that would leave
// the volume of its data file with less than NetCacheReserveBytes free fails with a stored-error
// text that names the volume and the reserve. The volume is asked once every
// FreeSpaceCheckInterval bytes written (sooner when the room left over the reserve is smaller),
// never for each small write, and the bytes written between two questions never eat into the
// reserve.

#include "foundation/suStringUtilsUnit.h"
#include "net/krDownloadedChunksUnit.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

class TsuTempFileStream;

// The free space every write into the cache leaves on its volume: 256 MiB.
constexpr int64_t NetCacheReserveBytes = int64_t(256) * 1024 * 1024;
// Gives the bytes available to this user on the volume of the open cache file `fd`; -1 when
// unknown. The system's answer (fstatvfs) unless a stand-in is set.
using TNetCacheFreeSpaceProbe = std::function<int64_t(int fd)>;
// Puts `probe` in place of the system's answer for every entry (tests stand in for a small
// volume); an empty one restores the system's.
void SetNetCacheFreeSpaceProbe(TNetCacheFreeSpaceProbe probe);
// The text of the error a write that would eat into the reserve of the volume `volumeName` fails with.
QString NetCacheNoRoomText(const QString &volumeName);

// The NetCachePath setting with a trailing "/", or GetDefaultNetCachePath when it is empty.
QString GetNetCachePath(bool persistent);
// Persistent: the user's caches folder + "VelcrestCache/". Otherwise the temporary folder (TMP, else
// TMPDIR, else TEMP) + "VelcrestCache/", or "/tmp/VelcrestCache-<uid>/" when none is set.
QString GetDefaultNetCachePath(bool persistent);
// Writes NetCachePath only when `path` differs from GetNetCachePath(true).
void SetNetCachePath(const QString &path);
int32_t GetNetCacheLifeDays();
void SetNetCacheLifeDays(int32_t days);
// The folder an entry of that kind uses, created when missing: the set folder, else the default
// one; raises Exception "Can't create cache directory (%s)." when neither can be made. A temporary
// default folder is made 0700 and must be a real folder owned by this user.
QString EnsureNetCacheDir(bool persistent);
// Makes the folder `path` (with its missing parents) when it is missing, and tells whether the cache
// would use it as its set folder: a folder of this user (or a link to one) that only this user can
// write to.
bool MakeNetCacheDir(const QString &path);
// Sets the file's modification time to now (its access time stays); returns `path`. A missing file
// is left alone.
QString TouchCacheFile(const QString &path);
// The file-name stem used for a cache key (see above); "" for "".
QString SafeCacheKey(const QString &key);

class TvcNetCacheFile
{
public:
    // Opens the entry of `cacheKey` (following its link file unless `resetUrlToFinalCacheLink`), or
    // a temporary data file when the key is empty or the keyed files can't be opened.
    TvcNetCacheFile(const QString &cacheKey, bool resetUrlToFinalCacheLink);
    ~TvcNetCacheFile();
    TvcNetCacheFile(const TvcNetCacheFile &) = delete;
    TvcNetCacheFile &operator=(const TvcNetCacheFile &) = delete;

    // Points the link file at `finalCacheKey` and continues on that key's files: the bytes so far
    // move there unless that key already has a data file and a whole map, which are then used
    // instead. When another entry holds that key's data file, or the move fails, the entry goes on
    // with its own key's files and ClearAfterClose set. A failure to write the link file is raised
    // after that recovery.
    void LinkCacheTo(const QString &finalCacheKey);

    // Up to `size` bytes at `offset` of the data file; fewer at its end.
    int32_t Read(int64_t offset, void *buffer, int32_t size);
    // Reads `size` bytes at `offset` when the range list holds all of them, as one step against
    // one data file: a re-link in between makes it check and read again. Returns the count read,
    // or -1 when the bytes are not all cached.
    int64_t ReadIfCached(int64_t offset, void *buffer, int64_t size);
    // Writes all `len` bytes at `offset` (EWriteError on a short write, and with NetCacheNoRoomText
    // before anything is written when the bytes would leave the volume less than its reserve),
    // records the range, and flushes once more than 10 MiB were written since the last flush.
    void Write(const void *buffer, int64_t offset, int64_t len);
    // For a keyed entry: syncs the data file and saves the map.
    void Flush();

    TkrDownloadedChunks &DownloadedChunks() { return m_chunks; }
    const TkrDownloadedChunks &DownloadedChunks() const { return m_chunks; }

    bool ClearAfterClose() const { return m_clearAfterClose.load(); }
    void SetClearAfterClose(bool value) { m_clearAfterClose.store(value); }

    // Full paths of the files this entry holds open or depends on, sorted without regard to case.
    QStringList UsedCacheFiles() const;

    QString CacheKey() const;
    QString FinalCacheKey() const;
    // The cache folder in use, with a trailing "/".
    QString CachePath() const;
    // The open data file; empty when none is open.
    QString DataFileName() const;

    static constexpr int64_t FlushThreshold = 10485760;
    // Bytes that may be written between two questions for the volume's free space.
    static constexpr int64_t FreeSpaceCheckInterval = 8 * 1024 * 1024;

private:
    bool hasCacheKey() const;
    void openKeyed(bool reset);
    void openTemporary();
    // Closes the data file; a keyed entry saves its map first (when `save`), any other empties it.
    void closeData(bool save);
    void saveMap();
    // Raises NetCacheNoRoomText when `len` more bytes would leave the volume less than its
    // reserve; asks the volume only when the bytes allowed since the last question run out.
    void reserveRoom(int64_t len);
    void fallBackToTemporary();
    // Deletes the map and empties the data file and the range list.
    void startOver();
    // What a failed re-link leaves: the cache key's own files, thrown away at closing.
    void continueOnOwnFiles();

    mutable std::recursive_mutex m_lock;
    // Held shared by Read, and alone wherever the data file's descriptor is replaced, emptied or
    // closed; those places hold m_lock too (or run while nothing else uses the entry).
    std::shared_mutex m_fdLock;
    QString m_cachePath;
    QString m_cacheKey;
    QString m_finalCacheKey;
    int m_fd = -1;                             // the open data file
    QString m_dataFile;                        // its path
    std::unique_ptr<TsuTempFileStream> m_temp; // owns m_fd for a temporary file
    std::atomic<bool> m_clearAfterClose{false};
    TkrDownloadedChunks m_chunks{false};
    int64_t m_writtenAfterLastFlush = 0;
    int64_t m_writableUnasked = 0; // bytes that may be written before the volume is asked again
    TSortedStringList m_usedCacheFiles;

    // The periodic sync of a keyed entry runs off the writing thread: the data file is synced
    // and then a map saved from a snapshot taken before the sync began, so the map never claims
    // bytes that are not on disk. A failure there is raised by the next Write.
    void startBackgroundFlush();
    void waitForBackgroundFlush();
    void raiseBackgroundFlushError();
    std::thread m_flusher;
    std::atomic<bool> m_flushing{false};

    // Odd while a re-link changes the data file and the range list, counted up at its start and
    // at its end.
    std::atomic<uint64_t> m_generation{0};
    struct TRelinkScope
    {
        std::atomic<uint64_t> &generation;
        explicit TRelinkScope(std::atomic<uint64_t> &g) : generation(g) { generation.fetch_add(1); }
        ~TRelinkScope() { generation.fetch_add(1); }
    };
    std::mutex m_flushErrorLock;
    std::exception_ptr m_flushError;
};

#pragma once
// The free-space check made before a remote file is read through the network cache: the volume
// that holds the file's cache entry must be able to take the rest of the file, and the cache is
// cleaned to make room when it cannot.

#include <QString>
#include <QStringList>

#include <cstdint>

// What the check asks of the file system; tests put a fake in its place.
class TDiskInfo
{
public:
    virtual ~TDiskInfo() = default;
    // The bytes available to this user on the volume holding `path`; -1 when unknown.
    virtual int64_t FreeSpace(const QString &path);
    // The label of that volume, else its mount point.
    virtual QString VolumeName(const QString &path);
    // The bytes the file `path` occupies on disk (a sparse file's holes take none); -1 when it is
    // missing.
    virtual int64_t AllocatedSize(const QString &path);
};

TDiskInfo &DefaultDiskInfo();

// Makes sure a remote file of `remoteSize` bytes fits. `usedCacheFiles` are the full paths of the
// entry's files (its cache file's UsedCacheFiles); `persistentCacheDir` the persistent cache folder.
//
// The rest = remoteSize - what the entry's ".cache" data file (the last one named) holds already,
// measured by its allocated size and never more than remoteSize (-1 when it is missing); nothing is
// needed when that is 0, else Needed = the rest + NetCacheReserveBytes, the free space every write
// into the cache leaves on its volume. Free is
// measured in the folder of the entry's data file (a ".cache" or, for an entry without a key, a
// ".tmp" file), else in the persistent folder. When Free is known and below Needed, the persistent
// folder is cleaned of every cache file but `usedCacheFiles`, and Free measured again; when it is
// still below, raises Exception with the translated "Недостаточно места…" message.
void CheckCacheFreeSpace(int64_t remoteSize, const QStringList &usedCacheFiles,
                         const QString &persistentCacheDir, TDiskInfo &disk = DefaultDiskInfo());

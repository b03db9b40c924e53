#pragma once
// Removes the files of the network cache (vcNetCacheFileUnit.h) that have not been used for a
// number of days, and measures the cache.
//
// Only the cache's own files directly in the folder are touched: regular files named *.map, *.link,
// *.cache and *.tmp; never a symbolic link (nor what it points to), a sub-folder or a file of another
// kind. An empty or relative folder is refused (nothing is deleted or counted). The files of an
// entry whose data file's lock is held (an entry in use, in any process) stay; a temporary data
// file (*.tmp) is its own data file, so one whose lock nobody holds (its process was killed) is
// handled like any other cache file.

#include <QString>
#include <QStringList>

#include <cstdint>

class TvcNetCacheCleaner
{
public:
    // The cache folder, as GetNetCachePath gives it (a trailing "/" is added when missing).
    QString CachePath;
    // The least age in whole days of a file that may be deleted; 0 deletes regardless of age.
    uint32_t CacheLifeDays = 0;

    // For "*.map", "*.link", "*.cache" and "*.tmp" in this order, deletes each file whose age, the whole days
    // between now and its last modification either way, is at least CacheLifeDays, unless its full
    // path (CachePath + name) is in `doNotDeleteFiles` (compared without regard to case). A missing
    // folder does nothing; a failed deletion is passed over.
    void DoClear(const QStringList *doNotDeleteFiles) const;
    // The total size of the *.cache files directly in CachePath, and of the *.tmp files there whose
    // lock nobody holds; 0 when the folder is missing.
    int64_t CalcCacheSize() const;
};

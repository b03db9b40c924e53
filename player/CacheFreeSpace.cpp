/*
 * Estimates how much of a remote file still has to land in the network cache, and checks that the
 * volume of its entry can take it along with the cache's reserve. When it cannot, it cleans the
 * persistent cache and measures again, and raises only if space is still short. All disk queries
 * go through TDiskInfo, so the check can run against a fake.
 */
#include "player/CacheFreeSpace.h"

#include "foundation/llLocalizerApiUnit.h"
#include "foundation/suFileUtilsUnit.h"
#include "foundation/suStringUtilsUnit.h"
#include "net/vcNetCacheCleanerUnit.h"
#include "net/vcNetCacheFileUnit.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>

int64_t TDiskInfo::FreeSpace(const QString &path)
{
    return GetFreeDiskSpace(path);
}

QString TDiskInfo::VolumeName(const QString &path)
{
    return GetVolumeName(path);
}

int64_t TDiskInfo::AllocatedSize(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // st_blocks counts 512-byte units, whatever the file system's block size.
    return int64_t(st.st_blocks) * 512;
}

TDiskInfo &DefaultDiskInfo()
{
    static TDiskInfo disk;
    return disk;
}

void CheckCacheFreeSpace(int64_t remoteSize, const QStringList &usedCacheFiles,
                         const QString &persistentCacheDir, TDiskInfo &disk)
{
    int64_t existing = 0;
    QString dataFile;
    for (const QString &name : usedCacheFiles) {
        if (name.endsWith(QLatin1String(".cache"))) {
            // Blocks are allocated whole, so a file can occupy a little more than its size.
            const int64_t allocated = disk.AllocatedSize(name);
            // For a 100 MB file whose data file occupies 104 MB, existing is 100 MB and the rest
            // is 0. A missing file gives -1, so the rest becomes remoteSize + 1.
            existing = allocated < 0 ? -1 : std::min(allocated, remoteSize);
            dataFile = name;
        } else if (dataFile.isEmpty() && name.endsWith(QLatin1String(".tmp"))) {
            dataFile = name;
        }
    }
    // The cache refuses a write that would leave its volume with less than its reserve, so the rest
    // of the file fits only with the reserve beside it.
    const int64_t rest = remoteSize - existing;
    // The entry already holds the whole file, or the file is empty.
    if (rest <= 0)
        return;
    const int64_t needed = rest + NetCacheReserveBytes;
    const QString folder = dataFile.isEmpty() ? persistentCacheDir : QFileInfo(dataFile).absolutePath();

    int64_t free = disk.FreeSpace(folder);
    // Unknown free space lets the open go ahead unchecked.
    if (free < 0 || free >= needed)
        return;
    TvcNetCacheCleaner cleaner;
    cleaner.CachePath = persistentCacheDir;
    cleaner.CacheLifeDays = 0;
    // This entry's own files are kept out of the cleaning.
    cleaner.DoClear(&usedCacheFiles);
    free = disk.FreeSpace(folder);
    // The shortfall shown to the user is needed - free. With 500 MB needed and 120 MB free, it
    // asks to free at least 380 MB.
    if (free >= 0 && free < needed)
        throw Exception(
            Format(Translate(QStringLiteral(
                       "Недостаточно места для открытия файла. Требуется %s свободного места на диске "
                       "\"%s\". \n\r\n\rОсвободите минимум %s или настройте сохранение кэша плеера "
                       "на другой диск и попробуйте снова.")),
                   {FormatByteSize(needed), disk.VolumeName(folder), FormatByteSize(needed - free)}));
}

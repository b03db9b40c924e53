// A cache entry opened over a map file from the cache folder (any bytes) and a data file of some
// length. The entry never claims bytes its data file doesn't hold, reads give the data file's bytes,
// a map it does not take leaves an empty entry of size 0, and what it writes is there again after a
// reopen. Input: LE16 data file length, then the map.

#include "foundation/vcSettingsUnit.h"
#include "fuzz/FuzzSupport.h"
#include "net/vcNetCacheFileUnit.h"

#include <QFile>

#include <QtEndian>

namespace {
const QString kKey = QStringLiteral("fuzzkey");

char patternAt(int64_t offset)
{
    return static_cast<char>(offset * 7 + 3);
}

void checkEntry(TvcNetCacheFile &entry, int64_t dataSize)
{
    const std::vector<TDownloadedChunk> ranges = entry.DownloadedChunks().Snapshot();
    const bool keyed = !entry.CacheKey().isEmpty();
    if (!keyed)
        FUZZ_CHECK(ranges.empty() && entry.DownloadedChunks().FullSize() == 0);
    for (const TDownloadedChunk &r : ranges) {
        FUZZ_CHECK(r.First >= 1 && r.Last <= dataSize);
        char buffer[64];
        const int32_t want = int32_t(std::min<int64_t>(sizeof buffer, r.Last - r.First + 1));
        FUZZ_CHECK(entry.Read(r.First - 1, buffer, want) == want);
        for (int32_t i = 0; i < want; ++i)
            FUZZ_CHECK(buffer[i] == patternAt(r.First - 1 + i));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::InitInMemory();
    if (!UserSettings)
        InitUserSettings();
    if (size < 2)
        return 0;
    const int64_t dataSize = qFromLittleEndian<uint16_t>(data);
    const QString dir = EnsureNetCacheDir(true);
    for (const char *ext : {".link", ".map", ".cache"})
        QFile::remove(dir + kKey + QLatin1String(ext));
    {
        QFile map(dir + kKey + QStringLiteral(".map"));
        FUZZ_CHECK(map.open(QIODevice::WriteOnly));
        map.write(reinterpret_cast<const char *>(data) + 2, qint64(size) - 2);
        QFile cache(dir + kKey + QStringLiteral(".cache"));
        FUZZ_CHECK(cache.open(QIODevice::WriteOnly));
        QByteArray bytes(qsizetype(dataSize), Qt::Uninitialized);
        for (int64_t i = 0; i < dataSize; ++i)
            bytes[qsizetype(i)] = patternAt(i);
        cache.write(bytes);
    }

    std::vector<TDownloadedChunk> written;
    {
        TvcNetCacheFile entry(kKey, false);
        checkEntry(entry, dataSize);
        if (entry.CacheKey().isEmpty())
            return 0;
        // A piece written past the end survives a reopen with everything the entry held.
        char piece[16];
        for (int i = 0; i < 16; ++i)
            piece[i] = patternAt(dataSize + i);
        entry.Write(piece, dataSize, sizeof piece);
        entry.Flush();
        written = entry.DownloadedChunks().Snapshot();
    }
    TvcNetCacheFile again(kKey, false);
    checkEntry(again, dataSize + 16);
    FUZZ_CHECK(again.DownloadedChunks().Snapshot() == written);
    return 0;
}

/*
 * Keeps the downloaded bytes of one file as sorted ranges of 1-based byte numbers [First, Last]
 * that never overlap or touch, together with a list of version strings, under a reader-writer
 * lock. Callers pass 0-based offsets, so a write of len bytes at offset covers First = offset + 1
 * to Last = offset + len. UpdateRange merges each write and records the write's end position and
 * speed in atomics, outside the lock. The map is saved in a little-endian binary form with an
 * optional version tail. Loading replays each saved range through the same merge.
 */
#include "net/krDownloadedChunksUnit.h"

#include "foundation/nqStreamParserUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/TickCount.h"
#include "rtl/WholeFile.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

uint64_t NowTick()
{
    // +1 keeps 0 free for "no update yet".
    return GetTickCount64() + 1;
}

// The map reader has no file name to report, so the message reads "File  is corrupted.".
[[noreturn]] void RaiseCorrupted()
{
    throw EStreamReadError(QString());
}

int64_t ReadInt64(TStream &stream)
{
    return TnqStreamUtils::ReadInteger64(stream, QString());
}

int32_t ReadInt32(TStream &stream)
{
    return TnqStreamUtils::ReadInteger(stream, QString());
}

} // namespace

TkrDownloadedChunks::TkrDownloadedChunks(bool initialFarRequest)
    : m_position(initialFarRequest ? FarPosition : 0)
{
}

TkrDownloadedChunks::~TkrDownloadedChunks() = default;

void TkrDownloadedChunks::Clear()
{
    std::unique_lock guard(m_lock);
    // Only the ranges and versions go; the position, last tick and speed stay as they are.
    m_ranges.clear();
    m_versions.clear();
}

QStringList TkrDownloadedChunks::Versions() const
{
    std::shared_lock guard(m_lock);
    return m_versions;
}

void TkrDownloadedChunks::SetVersions(const QStringList &versions)
{
    // Filtered before locking, with the bounds that readVersions checks, so any list saved reads
    // back whole; a string past a bound is skipped, not cut.
    QStringList kept;
    for (const QString &v : versions)
        if (kept.size() < MaxVersions && !v.isEmpty() && v.toUtf8().size() <= MaxVersionBytes)
            kept << v;
    std::unique_lock guard(m_lock);
    m_versions = kept;
}

void TkrDownloadedChunks::noteUpdate(int64_t offset, int64_t len)
{
    // Runs before the lock is taken, so these fields are atomics; the position is the 0-based end
    // of the latest write, the point IsRequestedOffsetNearLastUpdatedBlock measures from.
    m_position.store(offset + len, std::memory_order_relaxed);
    const uint64_t now = NowTick();
    const uint64_t last = m_lastTick.load(std::memory_order_relaxed);
    // The first update only stamps the time. After that the speed is bytes per second: 4096 bytes
    // 99 ms later give 4096 * 1000 / 100 = 40960. The +1 keeps the divisor above zero when two
    // updates share a tick.
    if (last != 0) {
        const long double elapsed = static_cast<long double>(now - last) + 1;
        const long double speed = std::nearbyint(static_cast<long double>(len) * 1000 / elapsed);
        uint32_t value = 0;
        if (speed >= static_cast<long double>(std::numeric_limits<uint32_t>::max()))
            value = std::numeric_limits<uint32_t>::max();
        else if (speed > 0)
            value = static_cast<uint32_t>(speed);
        m_speed.store(value, std::memory_order_relaxed);
    }
    m_lastTick.store(now, std::memory_order_relaxed);
}

bool TkrDownloadedChunks::findContaining_nolock(int64_t offset, size_t &index) const
{
    // No range reaches the last byte number (see LoadFromStream), so byte offset + 1 of the
    // largest offset is never present.
    if (offset == std::numeric_limits<int64_t>::max())
        return false;
    // With ranges [1,100] and [201,300], offset 150 is byte 151. upper_bound stops at [201,300]
    // and the range before it ends at 100, so the result is false, while offset 99 (byte 100) is
    // held.
    const int64_t byte = offset + 1;
    // The first range that starts after the byte; the one before it may hold the byte.
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), byte,
                               [](int64_t b, const TDownloadedChunk &r) { return b < r.First; });
    if (it == m_ranges.begin())
        return false;
    --it;
    if (byte > it->Last)
        return false;
    index = static_cast<size_t>(it - m_ranges.begin());
    return true;
}

bool TkrDownloadedChunks::checkForFullDuplicating_nolock(int64_t offset, int64_t len) const
{
    size_t i = 0;
    if (!findContaining_nolock(offset, i))
        return false;
    // A non-positive length counts as a duplicate once its first byte is held.
    return len <= 0 || offset + len <= m_ranges[i].Last;
}

bool TkrDownloadedChunks::updateRange_nolock(int64_t offset, int64_t len)
{
    if (len <= 0 || checkForFullDuplicating_nolock(offset, len))
        return false;
    const int64_t first = offset + 1;
    const int64_t last = offset + len;
    // Ranges that overlap or touch [first, last] are merged into it.
    auto begin = std::lower_bound(m_ranges.begin(), m_ranges.end(), first,
                                  [](const TDownloadedChunk &r, int64_t f) { return r.Last + 1 < f; });
    auto end = begin;
    TDownloadedChunk merged{first, last};
    while (end != m_ranges.end() && end->First <= last + 1) {
        merged.First = std::min(merged.First, end->First);
        merged.Last = std::max(merged.Last, end->Last);
        ++end;
    }
    // When nothing touches, the insert at begin keeps the order; otherwise the first merged range
    // is overwritten and the rest erased.
    if (begin == end) {
        m_ranges.insert(begin, merged);
    } else {
        *begin = merged;
        m_ranges.erase(begin + 1, end);
    }
    return true;
}

bool TkrDownloadedChunks::UpdateRange(int64_t offset, int64_t len)
{
    // Every write is noted, even one that adds nothing; the return value says only whether the
    // ranges changed.
    noteUpdate(offset, len);
    std::unique_lock guard(m_lock);
    return updateRange_nolock(offset, len);
}

bool TkrDownloadedChunks::FindContainingRange(int64_t offset, TDownloadedChunk &range) const
{
    std::shared_lock guard(m_lock);
    size_t i = 0;
    if (!findContaining_nolock(offset, i))
        return false;
    range = m_ranges[i];
    return true;
}

bool TkrDownloadedChunks::CheckForFullDuplicating(int64_t offset, int64_t len) const
{
    std::shared_lock guard(m_lock);
    return checkForFullDuplicating_nolock(offset, len);
}

bool TkrDownloadedChunks::IsRequestedOffsetNearLastUpdatedBlock(int64_t offset) const
{
    // An offset more than one byte before the position is near only when the range holding it runs
    // on to the position, so reading on from it meets no gap. An offset at position - 1 or beyond
    // is near while it lies within NearWindow past the position.
    const int64_t end = m_position.load(std::memory_order_relaxed);
    // Both comparisons are written so that no sum can leave the 64-bit range: the position and
    // the offset may lie anywhere in it.
    if (offset < end && offset + 1 < end) {
        std::shared_lock guard(m_lock);
        size_t i = 0;
        return findContaining_nolock(offset, i) && m_ranges[i].Last >= end;
    }
    return end > std::numeric_limits<int64_t>::max() - NearWindow || offset < end + NearWindow;
}

void TkrDownloadedChunks::EraseNearAttribute()
{
    m_position.store(FarPosition, std::memory_order_relaxed);
}

int64_t TkrDownloadedChunks::FirstMissingFrom(int64_t offset) const
{
    std::shared_lock guard(m_lock);
    size_t i = 0;
    // A held offset jumps to its range's Last, the 0-based offset of the next byte, which is
    // missing because ranges never touch. With [1,100], offset 10 returns 100; an offset not held
    // comes back unchanged.
    while (findContaining_nolock(offset, i))
        offset = m_ranges[i].Last;
    return offset;
}

std::vector<TDownloadedChunk> TkrDownloadedChunks::Snapshot() const
{
    std::shared_lock guard(m_lock);
    return m_ranges;
}

bool TkrDownloadedChunks::WholeFileDownloaded(int64_t fileSize) const
{
    std::shared_lock guard(m_lock);
    return m_ranges.size() == 1 && m_ranges[0].First == 1 && m_ranges[0].Last == fileSize;
}

int64_t TkrDownloadedChunks::DownloadedFromStart() const
{
    std::shared_lock guard(m_lock);
    // The bytes held without a gap from the file's first byte; 0 when byte 1 is missing.
    return !m_ranges.empty() && m_ranges[0].First == 1 ? m_ranges[0].Last : 0;
}

QString TkrDownloadedChunks::AsString() const
{
    std::shared_lock guard(m_lock);
    QString out;
    for (const TDownloadedChunk &r : m_ranges)
        out += Format("%d %d\r\n", {static_cast<long long>(r.First), static_cast<long long>(r.Last)});
    return out;
}

void TkrDownloadedChunks::SaveToStream(TStream &stream) const
{
    QByteArray bytes;
    {
        std::shared_lock guard(m_lock);
        // A 12-byte header (int64 full size, int32 count) plus 16 bytes per range, so two ranges
        // and no versions make 44 bytes.
        bytes.resize(12 + 16 * static_cast<qsizetype>(m_ranges.size()));
        char *p = bytes.data();
        qToLittleEndian<qint64>(FullSize(), p);
        qToLittleEndian<qint32>(static_cast<qint32>(m_ranges.size()), p + 8);
        p += 12;
        for (const TDownloadedChunk &r : m_ranges) {
            qToLittleEndian<qint64>(r.First, p);
            qToLittleEndian<qint64>(r.Last, p + 8);
            p += 16;
        }
        if (!m_versions.isEmpty()) {
            char word[4];
            bytes += QByteArrayLiteral("VVER");
            qToLittleEndian<qint32>(static_cast<qint32>(m_versions.size()), word);
            bytes.append(word, 4);
            for (const QString &v : m_versions) {
                const QByteArray utf8 = v.toUtf8();
                qToLittleEndian<qint32>(static_cast<qint32>(utf8.size()), word);
                bytes.append(word, 4);
                bytes += utf8;
            }
        }
    }
    // Written after the lock is released, so a slow stream never holds up writers.
    stream.WriteBuffer(bytes.constData(), bytes.size());
}

void TkrDownloadedChunks::SaveToFile(const QString &fileName) const
{
    // Written whole, so the map on disk is never a part of one.
    TMemoryStream bytes;
    SaveToStream(bytes);
    WriteFileWhole(fileName, bytes.Bytes(), 0600);
}

void TkrDownloadedChunks::LoadFromStream(TStream &stream)
{
    // Ranges merged before a failure stay in the map, and the exception goes on to the caller.
    std::unique_lock guard(m_lock);
    try {
        loadFromStream_nolock(stream);
    } catch (...) {
        // The positions of a map's ranges are never a download position, also when it is damaged.
        EraseNearAttribute();
        throw;
    }
    EraseNearAttribute();
}

void TkrDownloadedChunks::loadFromStream_nolock(TStream &stream)
{
    const int64_t fullSize = ReadInt64(stream);
    if (fullSize < 0)
        RaiseCorrupted();
    SetFullSize(fullSize);
    const int32_t count = ReadInt32(stream);
    if (count < 0)
        RaiseCorrupted();
    // Ranges are merged rather than copied, so unsorted, overlapping or touching saved ranges
    // still give a sorted, merged map.
    for (int32_t i = 0; i < count; ++i) {
        const int64_t first = ReadInt64(stream);
        const int64_t last = ReadInt64(stream);
        // No file reaches the last byte number; the merging arithmetic needs Last + 1.
        if (first < 1 || last < first || last == std::numeric_limits<int64_t>::max())
            RaiseCorrupted();
        noteUpdate(first - 1, last - first + 1);
        updateRange_nolock(first - 1, last - first + 1);
    }
    m_versions = readVersions(stream);
}

QStringList TkrDownloadedChunks::readVersions(TStream &stream)
{
    // Whatever is wrong with the tail, the bytes are of no version known: the ranges stand.
    const auto word = [&stream](int32_t &value) {
        char bytes[4];
        if (stream.Read(bytes, 4) != 4)
            return false;
        value = qFromLittleEndian<qint32>(bytes);
        return true;
    };
    char magic[4];
    int32_t count = 0;
    // A stream that ends right after the ranges reads short here and gives no versions.
    if (stream.Read(magic, 4) != 4 || std::memcmp(magic, "VVER", 4) != 0 || !word(count) || count < 0 ||
        count > MaxVersions)
        return {};
    QStringList versions;
    for (int32_t i = 0; i < count; ++i) {
        int32_t length = 0;
        if (!word(length) || length <= 0 || length > MaxVersionBytes)
            return {};
        QByteArray utf8(length, '\0');
        if (stream.Read(utf8.data(), length) != length)
            return {};
        const QString version = QString::fromUtf8(utf8);
        // fromUtf8 replaces malformed sequences, so bytes that are not valid UTF-8 fail this round
        // trip.
        if (version.toUtf8() != utf8)
            return {}; // not text this program wrote
        versions << version;
    }
    return versions;
}

void TkrDownloadedChunks::LoadFromFile(const QString &fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
    LoadFromStream(file);
}

/*
 * Implements proxy streams over a read-only base whose Write raises: a block cache, a logger of
 * read positions, a comparer against a reference stream, a patch overlay and a guard for strictly
 * sequential reads. Except the cache, each Read calls the base Read and then logs, checks or
 * rewrites around it. The cache keeps a position of its own, because reads answered from its
 * blocks leave the inner stream elsewhere. The logger writes to a QSaveFile that only replaces the
 * target file when Close or the destructor commits it.
 */
#include "foundation/suStreamsUnitProxies.h"

#include "foundation/suInt64ListUnit.h"
#include "rtl/Format.h"
#include "rtl/TickCount.h"

#include <QByteArray>
#include <QDebug>

#include <algorithm>
#include <cstring>

// ---- TsuReadOnlyProxyStream ----

int32_t TsuReadOnlyProxyStream::Write(const void *, int32_t)
{
    // Writing always raises, whatever the count.
    throw EStreamError(QStringLiteral("Stream write error"));
}

// ---- TsuCacheProxyStream ----

TsuCacheProxyStream::TsuCacheProxyStream(TStream &stream) : TsuReadOnlyProxyStream(stream)
{
    // The proxy starts where the inner stream stands.
    m_position = Inner().Position();
}

TsuCacheProxyStream::TsuCacheProxyStream(std::unique_ptr<TStream> stream)
    : TsuReadOnlyProxyStream(std::move(stream))
{
    m_position = Inner().Position();
}

int64_t TsuCacheProxyStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // The inner stream is not where a read answered from the cache left the proxy: a move from the
    // current position starts from the proxy's own.
    if (origin == TSeekOrigin::soCurrent) {
        int64_t target = 0;
        // An overflowing move raises instead of wrapping.
        if (__builtin_add_overflow(m_position, offset, &target))
            throw EStreamError(QStringLiteral("Invalid stream position"));
        // Example: at proxy position 100 with the inner stream at 4096 after a fill, Seek(10,
        // soCurrent) goes to 110, not 4106.
        m_position = Inner().Seek(target, TSeekOrigin::soBeginning);
    } else {
        m_position = Inner().Seek(offset, origin);
    }
    return m_position;
}

void TsuCacheProxyStream::allocate(int32_t count)
{
    // The first read's count sets the size of every block for the proxy's life; a first read of
    // 512 bytes gives 512-byte blocks.
    m_blockSize = std::clamp<int32_t>(count, 1, MaxBlockSize);
    // Not zeroed: a block is only ever read where it was filled.
    m_buffer.reset(new char[static_cast<size_t>(m_blockSize) * BlockCount]);
    // Block i uses the slot at i * blockSize of the one buffer.
    m_items.resize(BlockCount);
    for (int i = 0; i < BlockCount; ++i)
        m_items[i].Data = m_buffer.get() + static_cast<size_t>(i) * static_cast<size_t>(m_blockSize);
}

TCacheItem *TsuCacheProxyStream::holding(int64_t position)
{
    // Blocks hold Start up to but not including End; the first block holding the position answers.
    for (TCacheItem &item : m_items)
        if (item.Start <= position && position < item.End)
            return &item;
    return nullptr;
}

TCacheItem *TsuCacheProxyStream::blockFor(int64_t position)
{
    // A partly filled block ending exactly at the position is kept and filled further; otherwise
    // the block with the lowest LastUse is emptied and restarted at the position.
    for (TCacheItem &item : m_items)
        if (item.End == position && item.End > item.Start && item.End - item.Start < m_blockSize)
            return &item;
    TCacheItem *oldest = &m_items.front();
    for (TCacheItem &item : m_items)
        if (item.LastUse < oldest->LastUse)
            oldest = &item;
    oldest->Start = oldest->End = position;
    return oldest;
}

void TsuCacheProxyStream::touch(TCacheItem &item)
{
    item.LastUseTick = GetTickCount64();
    // The use counter, not the tick, decides which block blockFor evicts.
    item.LastUse = ++m_uses;
}

int32_t TsuCacheProxyStream::Read(void *buffer, int32_t count)
{
    if (count <= 0 || m_position < 0)
        return 0;
    // Blocks are allocated at the first read, so their size can follow it.
    if (!m_buffer)
        allocate(count);
    char *out = static_cast<char *>(buffer);
    const int64_t from = m_position;
    int64_t limit = count; // the head still to fill: out[0, limit)
    int64_t tail = 0;      // bytes past the head already taken from a block
    int64_t done = 0;
    while (done < limit) {
        const int64_t position = from + done;
        if (TCacheItem *item = holding(position)) {
            const int64_t n = std::min(item->End - position, limit - done);
            std::memcpy(out + done, item->Data + (position - item->Start), static_cast<size_t>(n));
            touch(*item);
            done += n;
            continue;
        }
        const int64_t last = from + limit - 1;
        // Example: reading 0..99 with a block holding 80..199 copies 20 bytes to out[80..99], sets
        // limit to 80 and tail to 20.
        if (TCacheItem *item = holding(last)) {
            // The block starts inside the head (it does not hold its first byte).
            const int64_t n = last + 1 - item->Start;
            std::memcpy(out + (item->Start - from), item->Data, static_cast<size_t>(n));
            touch(*item);
            tail += n;
            limit -= n;
            continue;
        }
        // Nothing cached covers the position: a block ending or starting there is read further
        // from the inner stream, and the next pass copies from it.
        TCacheItem &item = *blockFor(position);
        Inner().Seek(item.End, TSeekOrigin::soBeginning);
        // The free room of the block; blockFor never returns a full one.
        const int32_t room = static_cast<int32_t>(m_blockSize - (item.End - item.Start));
        const int32_t n = Inner().Read(item.Data + (item.End - item.Start), room);
        touch(item);
        // The inner stream delivered nothing: the read ends with what is done.
        if (n <= 0)
            break; // the end of the inner stream
        item.End += n;
    }
    // The tail counts only behind a complete head.
    const int32_t result = static_cast<int32_t>(done == limit ? limit + tail : done);
    // The inner stream is left where the last fill put it; Seek from the current position accounts
    // for that.
    m_position = from + result;
    return result;
}

// ---- TsuReadMapGeneratorProxyStream ----

TsuReadMapGeneratorProxyStream::TsuReadMapGeneratorProxyStream(TStream &stream, const QString &mapFileName)
    : TsuReadOnlyProxyStream(stream)
{
    // A map file that cannot be created raises EFCreateError, and the proxy is not built.
    open(mapFileName);
}

TsuReadMapGeneratorProxyStream::TsuReadMapGeneratorProxyStream(std::unique_ptr<TStream> stream,
                                                               const QString &mapFileName)
    : TsuReadOnlyProxyStream(std::move(stream))
{
    open(mapFileName);
}

TsuReadMapGeneratorProxyStream::~TsuReadMapGeneratorProxyStream()
{
    // A failing commit is logged, not raised, from the destructor.
    try {
        Close();
    } catch (const Exception &e) {
        qWarning().noquote() << e.Message();
    }
}

void TsuReadMapGeneratorProxyStream::open(const QString &mapFileName)
{
    m_file = std::make_unique<QSaveFile>(mapFileName);
    if (!m_file->open(QIODevice::WriteOnly))
        throw EFCreateError(Format(RtlText::CreateFileError, {mapFileName, m_file->errorString()}));
}

void TsuReadMapGeneratorProxyStream::Close()
{
    if (!m_file)
        return;
    // m_file is emptied before the commit, so a later Close or the destructor does nothing even
    // when the commit failed.
    const std::unique_ptr<QSaveFile> file = std::move(m_file);
    if (!file->commit())
        throw EFCreateError(Format(RtlText::CreateFileError, {file->fileName(), file->errorString()}));
}

int32_t TsuReadMapGeneratorProxyStream::Read(void *buffer, int32_t count)
{
    // After Close, reads pass through without being logged.
    if (m_file) {
        // Logs the position before the read and the count asked, not the count delivered, e.g.
        // "1024,512".
        const QString line = Format("%u,%u", {static_cast<long long>(Position()), count}) + QLatin1Char('\n');
        m_file->write(line.toLatin1());
    }
    return TsuReadOnlyProxyStream::Read(buffer, count);
}

// ---- TsuCheckByEtalonProxyStream ----

TsuCheckByEtalonProxyStream::TsuCheckByEtalonProxyStream(TStream &stream, TStream &etalon)
    : TsuReadOnlyProxyStream(stream), m_etalon(&etalon)
{
}

TsuCheckByEtalonProxyStream::TsuCheckByEtalonProxyStream(std::unique_ptr<TStream> stream,
                                                         std::unique_ptr<TStream> etalon)
    : TsuReadOnlyProxyStream(std::move(stream)), m_ownedEtalon(std::move(etalon)), m_etalon(m_ownedEtalon.get())
{
}

TsuCheckByEtalonProxyStream::TsuCheckByEtalonProxyStream(TStream &stream, std::unique_ptr<TStream> etalon)
    : TsuReadOnlyProxyStream(stream), m_ownedEtalon(std::move(etalon)), m_etalon(m_ownedEtalon.get())
{
}

int32_t TsuCheckByEtalonProxyStream::Read(void *buffer, int32_t count)
{
    // Taken before the read moves the position.
    const int64_t position = Position();
    const int32_t n = TsuReadOnlyProxyStream::Read(buffer, count);
    // The etalon is placed at the same position each time, so its own position does not matter.
    m_etalon->Seek(position, TSeekOrigin::soBeginning);
    QByteArray reference(std::max(count, 0), Qt::Uninitialized);
    const int32_t m = m_etalon->Read(reference.data(), count);
    // The sizes must match before the bytes are compared.
    if (n != m)
        throw Exception(Format("Error read result size at Pos: %u, Count: %d, Readed %d, EtalonReaded %d",
                               {static_cast<long long>(position), count, n, m}));
    if (n > 0 && std::memcmp(buffer, reference.constData(), static_cast<size_t>(n)) != 0)
        throw Exception(
            Format("Error compare read buff at Pos: %u, Count: %d ", {static_cast<long long>(position), count}));
    return n;
}

// ---- TsuPatchedProxyStream ----

TsuPatchedProxyStream::~TsuPatchedProxyStream() = default;

void TsuPatchedProxyStream::AddPatch(int64_t position, std::unique_ptr<TStream> patch)
{
    // A patch at an existing position replaces the old one, and an owned one is freed.
    Patch &entry = m_patches[position];
    entry.owned = std::move(patch);
    entry.stream = entry.owned.get();
}

void TsuPatchedProxyStream::AddPatch(int64_t position, TStream &patch)
{
    Patch &entry = m_patches[position];
    // Drops an owned patch previously at this position.
    entry.owned.reset();
    entry.stream = &patch;
}

int32_t TsuPatchedProxyStream::Read(void *buffer, int32_t count)
{
    const int64_t from = Position();
    const int32_t n = TsuReadOnlyProxyStream::Read(buffer, count);
    // Nothing read or no patches: the inner result stands.
    if (n <= 0 || m_patches.empty())
        return n;
    const int64_t end = from + n;

    // The patches that overlap the bytes read, in the order of their start.
    const std::unique_ptr<TsuInt64List> overlapping = CreateSortedInt64List();
    std::map<int64_t, int64_t> sizes;
    for (auto &[start, patch] : m_patches) {
        // The map is ordered by start, so no later patch can reach the bytes read.
        if (start >= end)
            break;
        const int64_t size = patch.stream->Size();
        int64_t patchEnd = 0;
        if (__builtin_add_overflow(start, size, &patchEnd))
            patchEnd = INT64_MAX;
        // Patches ending at or before the read's start are skipped.
        if (patchEnd <= from)
            continue;
        // Applied in order of start, so where patches overlap, the later start wins.
        overlapping->Add(start, &patch);
        sizes[start] = patchEnd;
    }
    char *out = static_cast<char *>(buffer);
    for (int i = 0; i < overlapping->Count(); ++i) {
        const int64_t start = overlapping->Keys(i);
        TStream &patch = *static_cast<Patch *>(overlapping->Objects(i))->stream;
        const int64_t a = std::max(start, from);
        // Example: read 100..149 with a patch at 120 of size 100 gives a 120, b 150; the patch is
        // read from 0 into out[20..49].
        const int64_t b = std::min(sizes[start], end);
        patch.Seek(a - start, TSeekOrigin::soBeginning);
        int64_t got = 0;
        while (a + got < b) {
            const int32_t r = patch.Read(out + (a - from) + got, static_cast<int32_t>(b - a - got));
            if (r <= 0)
                break; // a patch shorter than it said: the inner stream's bytes stay
            got += r;
        }
    }
    // The reads of the patches moved the inner stream's position when a patch is the inner stream.
    Seek(end, TSeekOrigin::soBeginning);
    // Patches change the bytes, never the count.
    return n;
}

// ---- TsuStreamingReadOnlyProxyStream ----

TsuStreamingReadOnlyProxyStream::TsuStreamingReadOnlyProxyStream(TStream &stream, int64_t expectedPosition)
    : TsuReadOnlyProxyStream(stream), m_expected(expectedPosition >= 0 ? expectedPosition : stream.Position())
{
}

TsuStreamingReadOnlyProxyStream::TsuStreamingReadOnlyProxyStream(std::unique_ptr<TStream> stream,
                                                                 int64_t expectedPosition)
    : TsuReadOnlyProxyStream(std::move(stream)), m_expected(expectedPosition)
{
    // A negative expected position means wherever the inner stream stands now.
    if (m_expected < 0)
        m_expected = Inner().Position();
}

int32_t TsuStreamingReadOnlyProxyStream::Read(void *buffer, int32_t count)
{
    // Example: expected 0, a read of 100 gives 100; a Seek to 50 and a read then raise.
    if (Position() != m_expected)
        throw Exception(QStringLiteral("This stream support only streaming read mode"));
    const int32_t n = TsuReadOnlyProxyStream::Read(buffer, count);
    // A read that delivers nothing leaves the expected position.
    if (n > 0)
        m_expected += n;
    return n;
}

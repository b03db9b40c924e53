#pragma once
// Which bytes of a cached remote file are present: a sorted list of disjoint byte ranges, merged as
// pieces arrive, with the download speed and the current download position. Saved beside the data
// file as its map: int64 FullSize, int32 Count, then Count pairs of int64 First and Last, all
// little-endian. Ranges hold 1-based byte numbers with inclusive ends; operations take 0-based
// offsets, so a piece of Len bytes at Offset is the range [Offset + 1, Offset + Len].
//
// A map may go on after its ranges with the versions its bytes are known to be of (see Versions()):
// "VVER", int32 Count (at most MaxVersions), then Count times an int32 length (at most
// MaxVersionBytes) and that many UTF-8 bytes. A reader that stops after the ranges reads the same
// list; a tail that is not whole names no version.

#include "rtl/Streams.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <vector>

struct TDownloadedChunk
{
    int64_t First = 0;
    int64_t Last = 0;
    bool operator==(const TDownloadedChunk &) const = default;
};

// Read access to a range list for other parts of the program.
class IkrDownloadedChunks
{
public:
    virtual ~IkrDownloadedChunks() = default;
    // A copy of the ranges, in order.
    virtual std::vector<TDownloadedChunk> Snapshot() const = 0;
    virtual bool WholeFileDownloaded(int64_t fileSize) const = 0;
    virtual uint32_t CurrentDownloadSpeed() const = 0;
    virtual int64_t DownloadedFromStart() const = 0;
};

class TkrDownloadedChunks : public IkrDownloadedChunks
{
public:
    // A request within this many bytes past the download position counts as near it.
    static constexpr int64_t NearWindow = 307200;
    // The download position that no offset of 0 or more is near.
    static constexpr int64_t FarPosition = -NearWindow - 2;

    // With `initialFarRequest` the list starts with no download position; otherwise at position 0.
    explicit TkrDownloadedChunks(bool initialFarRequest);
    ~TkrDownloadedChunks() override;
    TkrDownloadedChunks(const TkrDownloadedChunks &) = delete;
    TkrDownloadedChunks &operator=(const TkrDownloadedChunks &) = delete;

    int64_t FullSize() const { return m_fullSize.load(std::memory_order_relaxed); }
    void SetFullSize(int64_t size) { m_fullSize.store(size, std::memory_order_relaxed); }

    // Empties the list and forgets its versions; the full size and the speed stay.
    void Clear();

    // The versions of the file every held byte is known to be of: each entry the validators of
    // one answer (newline-separated tokens), all naming the same bytes. Empty while none is known.
    static constexpr int MaxVersions = 16;
    static constexpr int MaxVersionBytes = 4096;
    QStringList Versions() const;
    void SetVersions(const QStringList &versions);
    // Records a written piece; false when it was already wholly present. The speed and the download
    // position move in either case. A piece with no bytes changes nothing but those.
    bool UpdateRange(int64_t offset, int64_t len);
    // The range that holds byte offset + 1, if any (found under the read lock).
    bool FindContainingRange(int64_t offset, TDownloadedChunk &range) const;
    // True when one range holds all of [offset + 1, offset + len].
    bool CheckForFullDuplicating(int64_t offset, int64_t len) const;
    // Whether a request at `offset` is near the current download position: behind it only when
    // the bytes from the offset up to the position are present; ahead of it within NearWindow.
    bool IsRequestedOffsetNearLastUpdatedBlock(int64_t offset) const;
    // Forgets the download position.
    void EraseNearAttribute();
    // The 0-based offset of the first missing byte at or after `offset`.
    int64_t FirstMissingFrom(int64_t offset) const;

    std::vector<TDownloadedChunk> Snapshot() const override;
    bool WholeFileDownloaded(int64_t fileSize) const override;
    uint32_t CurrentDownloadSpeed() const override { return m_speed.load(std::memory_order_relaxed); }
    int64_t DownloadedFromStart() const override;

    int64_t LastAttemptedToUpdateRangeEnd() const { return m_position.load(std::memory_order_relaxed); }

    // "First Last\r\n" per range.
    QString AsString() const;

    // The map. Loading merges into what the list holds and then forgets the download position; a
    // short or inconsistent map raises EStreamReadError "File  is corrupted.", keeps the ranges
    // read before the fault and forgets the download position as well.
    void SaveToStream(TStream &stream) const;
    void SaveToFile(const QString &fileName) const;
    void LoadFromStream(TStream &stream);
    void LoadFromFile(const QString &fileName);

private:
    bool findContaining_nolock(int64_t offset, size_t &index) const;
    bool checkForFullDuplicating_nolock(int64_t offset, int64_t len) const;
    bool updateRange_nolock(int64_t offset, int64_t len);
    void noteUpdate(int64_t offset, int64_t len);
    void loadFromStream_nolock(TStream &stream);
    static QStringList readVersions(TStream &stream);

    mutable std::shared_mutex m_lock;
    std::vector<TDownloadedChunk> m_ranges;
    QStringList m_versions;
    std::atomic<int64_t> m_fullSize{0};
    std::atomic<uint64_t> m_lastTick{0};
    std::atomic<uint32_t> m_speed{0};
    std::atomic<int64_t> m_position;
};

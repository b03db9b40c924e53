#pragma once
// Read-only proxy streams of the stream unit: a block cache in front of a slow stream, a logger of
// the reads made, a check of every read against a reference stream, patches laid over a stream, and
// a guard that lets a stream be read in order only.

#include "foundation/suStreamsUnit.h"

#include <QSaveFile>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// Reads and seeks pass through; Write raises EStreamError "Stream write error".
class TsuReadOnlyProxyStream : public TsuProxyStream
{
public:
    using TsuProxyStream::TsuProxyStream;

    int32_t Write(const void *buffer, int32_t count) override;
};

// One block of TsuCacheProxyStream: the bytes Start..End (End exclusive) of the inner stream, and
// when the block was used last.
struct TCacheItem
{
    int64_t Start = 0;
    int64_t End = 0;
    uint64_t LastUseTick = 0; // millisecond tick of the last use
    uint64_t LastUse = 0;     // order of the last use among the blocks (0: never used)
    char *Data = nullptr;
};

// A read cache in front of a slow inner stream. The byte count of the first read becomes the block
// size (at most MaxBlockSize); BlockCount blocks of that size are then allocated in one buffer. A
// read is answered from a block that holds its first bytes (and the rest is read on), or from one
// that holds its last bytes (and the head is read on); missing bytes are read from the inner stream
// a block at a time into a block that is not full yet and ends where they begin, else into the
// least recently used one.
class TsuCacheProxyStream : public TsuReadOnlyProxyStream
{
public:
    static constexpr int BlockCount = 100;
    static constexpr int32_t MaxBlockSize = 1024 * 1024;

    explicit TsuCacheProxyStream(TStream &stream);
    explicit TsuCacheProxyStream(std::unique_ptr<TStream> stream);

    int32_t Read(void *buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    int32_t BlockSize() const { return m_blockSize; }
    const std::vector<TCacheItem> &Items() const { return m_items; }

private:
    void allocate(int32_t count);
    TCacheItem *holding(int64_t position);
    TCacheItem *blockFor(int64_t position);
    void touch(TCacheItem &item);

    int64_t m_position = 0;
    int32_t m_blockSize = 0;
    std::unique_ptr<char[]> m_buffer;
    std::vector<TCacheItem> m_items;
    uint64_t m_uses = 0;
};

// Writes a line "%u,%u" (position, count) to a text file before every read. The file is written
// beside its name and takes the name, whole, when the stream is closed (Close, or the destructor).
class TsuReadMapGeneratorProxyStream : public TsuReadOnlyProxyStream
{
public:
    // Raises EFCreateError when the file can't be made.
    TsuReadMapGeneratorProxyStream(TStream &stream, const QString &mapFileName);
    TsuReadMapGeneratorProxyStream(std::unique_ptr<TStream> stream, const QString &mapFileName);
    // Closes the file; a failure then goes to the log as a warning (call Close to see it raised).
    ~TsuReadMapGeneratorProxyStream() override;

    int32_t Read(void *buffer, int32_t count) override;

    // Flushes the lines and gives the file its name; raises EFCreateError when that fails. Reads
    // after it are no longer logged.
    void Close();

private:
    void open(const QString &mapFileName);

    std::unique_ptr<QSaveFile> m_file;
};

// Repeats every read on a reference stream at the same position. Different counts raise Exception
// "Error read result size at Pos: %u, Count: %d, Readed %d, EtalonReaded %d", different bytes
// "Error compare read buff at Pos: %u, Count: %d ".
class TsuCheckByEtalonProxyStream : public TsuReadOnlyProxyStream
{
public:
    // The reference stream is owned when given as a unique_ptr.
    TsuCheckByEtalonProxyStream(TStream &stream, TStream &etalon);
    TsuCheckByEtalonProxyStream(std::unique_ptr<TStream> stream, std::unique_ptr<TStream> etalon);
    TsuCheckByEtalonProxyStream(TStream &stream, std::unique_ptr<TStream> etalon);

    int32_t Read(void *buffer, int32_t count) override;

private:
    std::unique_ptr<TStream> m_ownedEtalon;
    TStream *m_etalon;
};

// Lays patches over the inner stream: a read returns, from each patch's start position on, the
// patch's bytes instead of the inner stream's, patches in the order of their start (a later one
// covers an earlier one where they overlap). The size is the inner stream's: a patch reaching past
// its end is cut there.
class TsuPatchedProxyStream : public TsuReadOnlyProxyStream
{
public:
    using TsuReadOnlyProxyStream::TsuReadOnlyProxyStream;
    ~TsuPatchedProxyStream() override;

    // A patch at `position` replaces one already there. Owned when given as a unique_ptr.
    void AddPatch(int64_t position, std::unique_ptr<TStream> patch);
    void AddPatch(int64_t position, TStream &patch);
    int PatchCount() const { return static_cast<int>(m_patches.size()); }

    int32_t Read(void *buffer, int32_t count) override;

private:
    struct Patch
    {
        TStream *stream = nullptr;
        std::unique_ptr<TStream> owned;
    };
    std::map<int64_t, Patch> m_patches;
};

// Lets the inner stream be read in order only: it keeps the position it expects next (the inner
// stream's position when it was made, or the one given), and a read anywhere else raises Exception
// "This stream support only streaming read mode". Each read moves the expected position on by the
// count read.
class TsuStreamingReadOnlyProxyStream : public TsuReadOnlyProxyStream
{
public:
    explicit TsuStreamingReadOnlyProxyStream(TStream &stream, int64_t expectedPosition = -1);
    explicit TsuStreamingReadOnlyProxyStream(std::unique_ptr<TStream> stream, int64_t expectedPosition = -1);

    int32_t Read(void *buffer, int32_t count) override;

    int64_t ExpectedPosition() const { return m_expected; }

private:
    int64_t m_expected;
};

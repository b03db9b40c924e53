#pragma once
// IStream-style streams over the run time's streams: an adapter over any TStream, a file opened by
// name, a window over part of another IStream, and a TStream over a caller's fixed memory block.

#include "foundation/MD5.h"
#include "foundation/suComHelpersUnit.h"

#include <QString>

#include <memory>

// An IStream over a TStream, owned or referenced. Read and Seek never raise: a nil buffer answers
// STG_E_INVALIDPOINTER, a short read S_FALSE, an exception inside Read E_FAIL and inside Seek
// STG_E_INVALIDPOINTER (the exception's text is kept as the thread's error info, see OleCheck).
class TsuStreamAdapter : public IStream
{
public:
    // Owns the stream.
    explicit TsuStreamAdapter(std::unique_ptr<TStream> stream);
    // Uses the stream, which must outlive the adapter.
    explicit TsuStreamAdapter(TStream &stream);
    ~TsuStreamAdapter() override;

    HRESULT Read(void *buffer, uint32_t count, uint32_t *done) override;
    HRESULT Write(const void *buffer, uint32_t count, uint32_t *done) override;
    HRESULT Seek(int64_t move, uint32_t origin, uint64_t *newPosition) override;
    HRESULT SetSize(uint64_t newSize) override;
    HRESULT CopyTo(IStream &dest, uint64_t count, uint64_t *read, uint64_t *written) override;
    HRESULT Commit(uint32_t flags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(uint64_t offset, uint64_t count, uint32_t lockType) override;
    HRESULT UnlockRegion(uint64_t offset, uint64_t count, uint32_t lockType) override;
    HRESULT Stat(TStatStg *stat, uint32_t flags) override;
    HRESULT Clone(std::shared_ptr<IStream> *out) override;

    TStream &Stream() const { return *m_stream; }

private:
    std::unique_ptr<TStream> m_owned;
    TStream *m_stream;
};

// An IStream over a file opened by name with a run-time file mode (fmOpenRead | fmShareDenyWrite for
// containers). Open failures raise the run time's EFOpenError.
//
// Clones share the open file and keep a position of their own: every entry handed out of one
// container is read from the file that was opened, even if the name is replaced on disk later.
class TsuIFileStream : public TsuStreamAdapter
{
public:
    TsuIFileStream(const QString &fileName, uint32_t mode);

    HRESULT Clone(std::shared_ptr<IStream> *out) override;

    const QString &FileName() const { return m_fileName; }
    uint32_t Mode() const { return m_mode; }

private:
    TsuIFileStream(std::shared_ptr<TFileStream> file, const QString &fileName, uint32_t mode);

    std::shared_ptr<TFileStream> m_file;
    QString m_fileName;
    uint32_t m_mode;
};

// A window of `size` bytes at `offset` of another IStream, with a position of its own (0..size).
// Reads and writes are cut at the window's end; a seek outside 0..size answers STG_E_SEEKERROR and
// leaves the position. Only Read, Write, Seek and Clone are supported (E_NOTIMPL otherwise).
class TsuPartIStream : public IStream
{
public:
    TsuPartIStream(std::shared_ptr<IStream> stream, int64_t offset, int64_t size);

    HRESULT Read(void *buffer, uint32_t count, uint32_t *done) override;
    HRESULT Write(const void *buffer, uint32_t count, uint32_t *done) override;
    HRESULT Seek(int64_t move, uint32_t origin, uint64_t *newPosition) override;
    HRESULT SetSize(uint64_t newSize) override;
    HRESULT CopyTo(IStream &dest, uint64_t count, uint64_t *read, uint64_t *written) override;
    HRESULT Commit(uint32_t flags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(uint64_t offset, uint64_t count, uint32_t lockType) override;
    HRESULT UnlockRegion(uint64_t offset, uint64_t count, uint32_t lockType) override;
    HRESULT Stat(TStatStg *stat, uint32_t flags) override;
    // A window over a clone of the inner stream, at position 0; S_FALSE when the inner stream
    // cannot be cloned.
    HRESULT Clone(std::shared_ptr<IStream> *out) override;

    int64_t Offset() const { return m_offset; }
    int64_t WindowSize() const { return m_size; }

private:
    template <typename Transfer>
    HRESULT transfer(bool nilBuffer, uint32_t count, uint32_t *done, Transfer &&call);

    std::shared_ptr<IStream> m_stream;
    int64_t m_size;
    int64_t m_position = 0;
    int64_t m_offset;
};

// A TStream over `size` bytes at `memory`, position 0. Writes never grow it: a write past the end
// raises EStreamError "Stream write error" and writes nothing. With `ownsMemory` the block (from
// std::malloc) is freed with the stream.
class TsuInMemoryStream : public TCustomMemoryStream
{
public:
    TsuInMemoryStream(void *memory, int64_t size, bool ownsMemory);
    ~TsuInMemoryStream() override;

    int32_t Write(const void *buffer, int32_t count) override;

protected:
    // Points the stream at another block of `size` bytes, which it does not own; the position stays.
    void Rebind(void *memory, int64_t size);

private:
    char *m_memory;
    bool m_ownsMemory;
};

// ---- Proxy streams: TStreams that pass reads, writes and seeks on to an inner stream ----

// Forwards everything to the inner stream, which it owns when given as a unique_ptr; the proxy's size
// and position are the inner stream's.
class TsuProxyStream : public TStream
{
public:
    explicit TsuProxyStream(TStream &stream);
    explicit TsuProxyStream(std::unique_ptr<TStream> stream);
    ~TsuProxyStream() override;

    int32_t Read(void *buffer, int32_t count) override;
    int32_t Write(const void *buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    TStream &Inner() const { return *m_stream; }

private:
    std::unique_ptr<TStream> m_owned;
    TStream *m_stream;
};

enum class TsuCalcMD5Mode { cmmRead = 0, cmmWrite = 1 };

// Computes the MD5 of the bytes that pass. Read mode hashes the inner stream read from its start in
// order (overlapping reads are hashed once; a gap stops the hashing) and completes when the reads reach
// its end. Write mode hashes every byte written, in order, and completes at the first GetDigest.
class TsuCalcMD5ProxyStream : public TsuProxyStream
{
public:
    TsuCalcMD5ProxyStream(TStream &stream, TsuCalcMD5Mode mode);
    TsuCalcMD5ProxyStream(std::unique_ptr<TStream> stream, TsuCalcMD5Mode mode);

    int32_t Read(void *buffer, int32_t count) override;
    int32_t Write(const void *buffer, int32_t count) override;

    // The digest once complete; all zero before (read mode, end not reached yet).
    MD5Digest GetDigest();
    bool Complete() const { return m_complete; }

private:
    void complete();

    MD5Digest m_digest{};
    bool m_complete = false;
    int64_t m_hashed = 0;
    MD5Context m_context;
    TsuCalcMD5Mode m_mode;
};

// The MD5 of all bytes of `stream`, whatever its position, read in pieces of 1 MiB. A stream that
// delivers fewer bytes than its size raises EReadError ("Stream read error").
MD5Digest CalcStreamMD5(TStream &stream);
MD5Digest CalcStreamMD5(std::unique_ptr<TStream> stream);

// A sink that counts: it has a size and a position and keeps no bytes. Positions are not clamped.
class TsuSizeCounterStream : public TStream
{
public:
    int32_t Read(void *buffer, int32_t count) override;
    int32_t Write(const void *buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;

private:
    int64_t m_size = 0;
    int64_t m_position = 0;
};

/*
 * Adapts the run time's TStream objects to an IStream-style interface that answers with HRESULTs,
 * and adds streams built on top of both. These are a file view with its own position, a window
 * over part of another IStream, a stream over caller memory, a pass-through proxy, a proxy that
 * hashes the data passing through it with MD5, and a stream that only counts sizes.
 * TsuStreamAdapter catches exceptions at its boundary and turns them into an HRESULT with error
 * info set. TsuIFileStream shares one TFileStream among its clones, each clone reading and writing
 * at its own position. CalcStreamMD5 reads a stream from its start through the hashing proxy, in
 * pieces of up to 1 MB, and returns the digest.
 */
#include "foundation/suStreamsUnit.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// The cap for the signed 32-bit counts that TStream's Read and Write take.
constexpr int32_t kMaxTransfer = INT32_MAX;

// A position of its own over a file that several streams share: reads and writes go through
// pread/pwrite at that position, so clones never move each other.
class FileViewStream : public TStream
{
public:
    explicit FileViewStream(std::shared_ptr<TFileStream> file) : m_file(std::move(file)) {}

    int32_t Read(void *buffer, int32_t count) override
    {
        // A negative position reads nothing. Each pass continues where the last partial pread
        // stopped, retries on EINTR and stops at end of file (n == 0), so a short count means the
        // end was reached.
        if (count <= 0 || m_position < 0)
            return 0;
        char *out = static_cast<char *>(buffer);
        int32_t total = 0;
        while (total < count) {
            const ssize_t n = ::pread(m_file->Handle(), out + total, static_cast<size_t>(count - total),
                                      static_cast<off_t>(m_position));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw EReadError(SysErrorMessage(errno));
            }
            if (n == 0)
                break;
            total += static_cast<int32_t>(n);
            m_position += n;
        }
        return total;
    }

    int32_t Write(const void *buffer, int32_t count) override
    {
        // Same loop as Read; a pwrite past the end of the file extends the file, and a zero return
        // stops the loop with a short count.
        if (count <= 0 || m_position < 0)
            return 0;
        const char *in = static_cast<const char *>(buffer);
        int32_t total = 0;
        while (total < count) {
            const ssize_t n = ::pwrite(m_file->Handle(), in + total, static_cast<size_t>(count - total),
                                       static_cast<off_t>(m_position));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw EWriteError(SysErrorMessage(errno));
            }
            if (n == 0)
                break;
            total += static_cast<int32_t>(n);
            m_position += n;
        }
        return total;
    }

    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        int64_t base = 0;
        switch (origin) {
        case TSeekOrigin::soBeginning:
            base = 0;
            break;
        case TSeekOrigin::soCurrent:
            base = m_position;
            break;
        case TSeekOrigin::soEnd:
            // soEnd measures the file at each call, so a size change made through another clone is
            // seen.
            base = fileSize();
            break;
        default:
            throw EStreamError(SysErrorMessage(EINVAL));
        }
        int64_t position = 0;
        // An overflowing sum or a result below 0 throws, e.g. soCurrent at 10 with offset -11; a
        // position past the end is accepted.
        if (__builtin_add_overflow(base, offset, &position) || position < 0)
            throw EStreamError(SysErrorMessage(EINVAL));
        m_position = position;
        return m_position;
    }

    void SetSize(int64_t newSize) override
    {
        // The sign is checked first so ftruncate never sees a negative size; the error is then
        // EINVAL, otherwise errno from ftruncate. The position is left as it is.
        if (newSize < 0 || ::ftruncate(m_file->Handle(), static_cast<off_t>(newSize)) != 0)
            throw EStreamError(SysErrorMessage(newSize < 0 ? EINVAL : errno));
    }

private:
    int64_t fileSize() const
    {
        struct stat st;
        if (::fstat(m_file->Handle(), &st) != 0)
            throw EStreamError(SysErrorMessage(errno));
        return st.st_size;
    }

    std::shared_ptr<TFileStream> m_file;
    int64_t m_position = 0;
};
} // namespace

// ---- TsuStreamAdapter ----

TsuStreamAdapter::TsuStreamAdapter(std::unique_ptr<TStream> stream)
    : m_owned(std::move(stream)), m_stream(m_owned.get())
{
}

// Borrowed stream: the caller keeps ownership and must keep it alive while the adapter is used.
TsuStreamAdapter::TsuStreamAdapter(TStream &stream) : m_stream(&stream) {}

TsuStreamAdapter::~TsuStreamAdapter() = default;

HRESULT TsuStreamAdapter::Read(void *buffer, uint32_t count, uint32_t *done)
{
    if (!buffer)
        return STG_E_INVALIDPOINTER;
    try {
        // The run time's Read takes a signed 32-bit count; a larger request is served short.
        const int32_t asked = static_cast<int32_t>(std::min<uint32_t>(count, kMaxTransfer));
        // A negative count from the stream is taken as 0. S_OK needs the whole count, so a request
        // above INT32_MAX always ends in S_FALSE, as does 100 asked with 40 left.
        const int32_t n = std::max(0, m_stream->Read(buffer, asked));
        if (done)
            *done = static_cast<uint32_t>(n);
        return static_cast<uint32_t>(n) == count ? S_OK : S_FALSE;
    } catch (...) {
        SetOleErrorInfoFromCurrentException(E_FAIL);
        return E_FAIL;
    }
}

HRESULT TsuStreamAdapter::Write(const void *buffer, uint32_t count, uint32_t *done)
{
    if (!buffer)
        return STG_E_INVALIDPOINTER;
    try {
        const int32_t asked = static_cast<int32_t>(std::min<uint32_t>(count, kMaxTransfer));
        const int32_t n = std::max(0, m_stream->Write(buffer, asked));
        if (done)
            *done = static_cast<uint32_t>(n);
        // S_OK whatever count came back; only *done shows a short write.
        return S_OK;
    } catch (...) {
        SetOleErrorInfoFromCurrentException(STG_E_CANTSAVE);
        return STG_E_CANTSAVE;
    }
}

HRESULT TsuStreamAdapter::Seek(int64_t move, uint32_t origin, uint64_t *newPosition)
{
    // Read as signed, so a huge unsigned origin falls below 0 and is refused. Values 0 to 2 are
    // cast straight to TSeekOrigin, which relies on it numbering soBeginning, soCurrent and soEnd
    // in that order.
    const int32_t signedOrigin = static_cast<int32_t>(origin);
    if (signedOrigin < 0 || signedOrigin > 2)
        return STG_E_INVALIDFUNCTION;
    try {
        const int64_t p = m_stream->Seek(move, static_cast<TSeekOrigin>(signedOrigin));
        if (newPosition)
            *newPosition = static_cast<uint64_t>(p);
        return S_OK;
    } catch (...) {
        SetOleErrorInfoFromCurrentException(STG_E_INVALIDPOINTER);
        return STG_E_INVALIDPOINTER;
    }
}

HRESULT TsuStreamAdapter::SetSize(uint64_t newSize)
{
    try {
        // Sizes above INT64_MAX cannot reach the signed SetSize. The stream's own Size is then
        // checked, so a stream that does not take the new size gives E_FAIL.
        if (newSize > static_cast<uint64_t>(INT64_MAX))
            return E_FAIL;
        m_stream->SetSize(static_cast<int64_t>(newSize));
        return m_stream->Size() == static_cast<int64_t>(newSize) ? S_OK : E_FAIL;
    } catch (...) {
        SetOleErrorInfoFromCurrentException(E_FAIL);
        return E_FAIL;
    }
}

HRESULT TsuStreamAdapter::CopyTo(IStream &dest, uint64_t count, uint64_t *read, uint64_t *written)
{
    uint64_t totalRead = 0, totalWritten = 0;
    HRESULT res = S_OK;
    try {
        // A 64 KB buffer; each pass reads at most that much, or what is left of count.
        QByteArray buffer(1 << 16, Qt::Uninitialized);
        while (totalRead < count) {
            const int32_t want = static_cast<int32_t>(std::min<uint64_t>(count - totalRead, buffer.size()));
            const int32_t n = m_stream->Read(buffer.data(), want);
            // End of data or a failed read ends the copy with the totals so far and the last
            // result.
            if (n <= 0)
                break;
            totalRead += static_cast<uint64_t>(n);
            uint32_t done = 0;
            res = dest.Write(buffer.constData(), static_cast<uint32_t>(n), &done);
            totalWritten += done;
            // A failed or short write by dest stops the copy; a short write that reported success
            // still ends as S_OK.
            if (!Succeeded(res) || done != static_cast<uint32_t>(n))
                break;
        }
    } catch (...) {
        SetOleErrorInfoFromCurrentException(E_FAIL);
        res = E_FAIL;
    }
    if (read)
        *read = totalRead;
    if (written)
        *written = totalWritten;
    // Success codes such as S_FALSE from dest become S_OK. The totals are written out on every
    // path, including after an exception.
    return Succeeded(res) ? S_OK : res;
}

// Data goes straight to the stream, so there is nothing to commit; reverting and region locks are
// refused.
HRESULT TsuStreamAdapter::Commit(uint32_t)
{
    return S_OK;
}

HRESULT TsuStreamAdapter::Revert()
{
    return STG_E_REVERTED;
}

HRESULT TsuStreamAdapter::LockRegion(uint64_t, uint64_t, uint32_t)
{
    return STG_E_INVALIDFUNCTION;
}

HRESULT TsuStreamAdapter::UnlockRegion(uint64_t, uint64_t, uint32_t)
{
    return STG_E_INVALIDFUNCTION;
}

HRESULT TsuStreamAdapter::Stat(TStatStg *stat, uint32_t)
{
    if (!stat)
        return STG_E_INVALIDPOINTER;
    try {
        stat->cbSize = static_cast<uint64_t>(m_stream->Size());
        return S_OK;
    } catch (...) {
        SetOleErrorInfoFromCurrentException(E_FAIL);
        return E_FAIL;
    }
}

// The base adapter has no way to duplicate its stream, so *out is emptied and E_NOTIMPL returned;
// TsuIFileStream has its own Clone.
HRESULT TsuStreamAdapter::Clone(std::shared_ptr<IStream> *out)
{
    if (out)
        out->reset();
    return E_NOTIMPL;
}

// ---- TsuIFileStream ----

TsuIFileStream::TsuIFileStream(const QString &fileName, uint32_t mode)
    : TsuIFileStream(std::make_shared<TFileStream>(fileName, mode), fileName, mode)
{
}

// Each instance wraps the shared file in a new FileViewStream at position 0, so a clone starts at
// the beginning and not at the source's position.
TsuIFileStream::TsuIFileStream(std::shared_ptr<TFileStream> file, const QString &fileName, uint32_t mode)
    : TsuStreamAdapter(std::make_unique<FileViewStream>(file)), m_file(std::move(file)), m_fileName(fileName),
      m_mode(mode)
{
}

HRESULT TsuIFileStream::Clone(std::shared_ptr<IStream> *out)
{
    if (!out)
        return STG_E_INVALIDPOINTER;
    out->reset();
    try {
        *out = std::shared_ptr<IStream>(new TsuIFileStream(m_file, m_fileName, m_mode));
        return S_OK;
    } catch (...) {
        SetOleErrorInfoFromCurrentException(E_FAIL);
        return E_FAIL;
    }
}

// ---- TsuPartIStream ----

TsuPartIStream::TsuPartIStream(std::shared_ptr<IStream> stream, int64_t offset, int64_t size)
    : m_stream(std::move(stream)), m_size(std::max<int64_t>(0, size)), m_offset(offset)
{
}

// Shared body of Read and Write. It seeks the inner stream to m_offset + m_position, limits the
// count to what is left of the window, runs the call, then takes m_position from the inner
// position. Example: offset 1000, size 50, position 40, count 30: the seek goes to 1040, 10 bytes
// move, and an inner position of 1050 gives m_position 50.
template <typename Transfer>
HRESULT TsuPartIStream::transfer(bool nilBuffer, uint32_t count, uint32_t *done, Transfer &&call)
{
    if (nilBuffer)
        return STG_E_INVALIDPOINTER;
    try {
        int64_t start = 0;
        if (__builtin_add_overflow(m_offset, m_position, &start))
            return STG_E_SEEKERROR;
        OleCheck(m_stream->Seek(start, STREAM_SEEK_SET, nullptr));
        // Clamp in 64 bits before narrowing: the window may be far larger than 4 GB.
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, m_size - m_position));
        const HRESULT res = call(n, done);
        uint64_t innerPosition = 0;
        const bool failed = !Succeeded(res);
        QString kept;
        // Keep the text of a failed transfer across the position query below.
        if (failed) {
            try {
                OleCheck(res);
            } catch (const EOleSysError &e) {
                kept = e.Message();
            }
        }
        // The position comes from the inner stream rather than from *done, which may be null. The
        // clamp keeps it within 0..m_size.
        OleCheck(m_stream->Seek(0, STREAM_SEEK_CUR, &innerPosition));
        m_position = std::clamp<int64_t>(static_cast<int64_t>(innerPosition) - m_offset, 0, m_size);
        // The failed transfer's code and text are set last, so the caller sees them and not
        // anything from the position query.
        if (failed)
            SetOleErrorInfo(res, kept);
        return res;
    } catch (...) {
        SetOleErrorInfoFromCurrentException(E_FAIL);
        return E_FAIL;
    }
}

HRESULT TsuPartIStream::Read(void *buffer, uint32_t count, uint32_t *done)
{
    return transfer(buffer == nullptr, count, done,
                    [&](uint32_t n, uint32_t *d) { return m_stream->Read(buffer, n, d); });
}

HRESULT TsuPartIStream::Write(const void *buffer, uint32_t count, uint32_t *done)
{
    return transfer(buffer == nullptr, count, done,
                    [&](uint32_t n, uint32_t *d) { return m_stream->Write(buffer, n, d); });
}

// Positions are relative to the window and must stay within 0..m_size; a seek past the end is
// refused. The inner stream is moved only at the next transfer.
HRESULT TsuPartIStream::Seek(int64_t move, uint32_t origin, uint64_t *newPosition)
{
    int64_t base = 0;
    switch (origin) {
    case STREAM_SEEK_SET:
        base = 0;
        break;
    case STREAM_SEEK_CUR:
        base = m_position;
        break;
    case STREAM_SEEK_END:
        base = m_size;
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    int64_t position = 0;
    if (__builtin_add_overflow(base, move, &position) || position < 0 || position > m_size)
        return STG_E_SEEKERROR;
    m_position = position;
    if (newPosition)
        *newPosition = static_cast<uint64_t>(position);
    return S_OK;
}

// Only reading, writing and seeking inside the window are offered; these operations answer
// E_NOTIMPL.
HRESULT TsuPartIStream::SetSize(uint64_t)
{
    return E_NOTIMPL;
}

HRESULT TsuPartIStream::CopyTo(IStream &, uint64_t, uint64_t *, uint64_t *)
{
    return E_NOTIMPL;
}

HRESULT TsuPartIStream::Commit(uint32_t)
{
    return E_NOTIMPL;
}

HRESULT TsuPartIStream::Revert()
{
    return E_NOTIMPL;
}

HRESULT TsuPartIStream::LockRegion(uint64_t, uint64_t, uint32_t)
{
    return E_NOTIMPL;
}

HRESULT TsuPartIStream::UnlockRegion(uint64_t, uint64_t, uint32_t)
{
    return E_NOTIMPL;
}

HRESULT TsuPartIStream::Stat(TStatStg *, uint32_t)
{
    return E_NOTIMPL;
}

HRESULT TsuPartIStream::Clone(std::shared_ptr<IStream> *out)
{
    if (!out)
        return STG_E_INVALIDPOINTER;
    out->reset();
    std::shared_ptr<IStream> inner;
    // The window is cloned by cloning the inner stream and wrapping the clone with the same offset
    // and size. When the inner stream cannot clone, S_FALSE is returned with *out empty.
    const HRESULT res = m_stream->Clone(&inner);
    if (!Succeeded(res) || !inner)
        return S_FALSE;
    *out = std::make_shared<TsuPartIStream>(std::move(inner), m_offset, m_size);
    return S_OK;
}

// ---- TsuInMemoryStream ----

TsuInMemoryStream::TsuInMemoryStream(void *memory, int64_t size, bool ownsMemory)
    : m_memory(static_cast<char *>(memory)), m_ownsMemory(ownsMemory)
{
    // A negative size is taken as 0.
    SetPointer(m_memory, std::max<int64_t>(0, size));
}

TsuInMemoryStream::~TsuInMemoryStream()
{
    // Owned memory is released with free, so it must come from malloc or its kin.
    if (m_ownsMemory)
        std::free(m_memory);
}

// Writes never grow the block: size 100, position 90, count 20 gives end 110, so the call throws
// and copies nothing.
int32_t TsuInMemoryStream::Write(const void *buffer, int32_t count)
{
    if (m_position < 0 || count < 0)
        return 0;
    int64_t end = 0;
    if (__builtin_add_overflow(m_position, static_cast<int64_t>(count), &end) || end <= 0)
        return 0;
    if (end > m_size)
        throw EStreamError(QStringLiteral("Stream write error"));
    std::memcpy(m_memory + m_position, buffer, static_cast<size_t>(count));
    m_position = end;
    return count;
}

void TsuInMemoryStream::Rebind(void *memory, int64_t size)
{
    // The old block is freed only if owned and different from the new one. After rebinding, the
    // stream never owns its memory, whatever it did before.
    if (m_ownsMemory && m_memory != memory)
        std::free(m_memory);
    m_ownsMemory = false;
    m_memory = static_cast<char *>(memory);
    SetPointer(m_memory, std::max<int64_t>(0, size));
}

// ---- TsuProxyStream ----

TsuProxyStream::TsuProxyStream(TStream &stream) : m_stream(&stream) {}

TsuProxyStream::TsuProxyStream(std::unique_ptr<TStream> stream)
    : m_owned(std::move(stream)), m_stream(m_owned.get())
{
}

TsuProxyStream::~TsuProxyStream() = default;

int32_t TsuProxyStream::Read(void *buffer, int32_t count)
{
    return m_stream->Read(buffer, count);
}

int32_t TsuProxyStream::Write(const void *buffer, int32_t count)
{
    return m_stream->Write(buffer, count);
}

int64_t TsuProxyStream::Seek(int64_t offset, TSeekOrigin origin)
{
    return m_stream->Seek(offset, origin);
}

// ---- TsuCalcMD5ProxyStream ----

TsuCalcMD5ProxyStream::TsuCalcMD5ProxyStream(TStream &stream, TsuCalcMD5Mode mode)
    : TsuProxyStream(stream), m_mode(mode)
{
    MD5Init(m_context);
}

TsuCalcMD5ProxyStream::TsuCalcMD5ProxyStream(std::unique_ptr<TStream> stream, TsuCalcMD5Mode mode)
    : TsuProxyStream(std::move(stream)), m_mode(mode)
{
    MD5Init(m_context);
}

// MD5Final spends the context, so m_complete blocks any further update.
void TsuCalcMD5ProxyStream::complete()
{
    MD5Final(m_context, m_digest);
    m_complete = true;
}

// Hashes data only in order, with m_hashed marking how far the digest reaches. Example: with 100
// hashed, 50 bytes read at 80 skip 20 and hash bytes 100 to 129, giving 130. A read at 150 leaves
// a gap, and a re-read of 0 to 99 adds nothing new, so neither is hashed. Reaching the stream's
// size finishes the digest.
int32_t TsuCalcMD5ProxyStream::Read(void *buffer, int32_t count)
{
    if (m_mode != TsuCalcMD5Mode::cmmRead)
        return Inner().Read(buffer, count);
    const int64_t before = Inner().Position();
    const int32_t n = Inner().Read(buffer, count);
    if (m_complete || n < 0)
        return n;
    const int64_t hashed = m_hashed;
    int64_t skip = 0;
    if (before == hashed)
        skip = 0;
    else if (before < hashed && hashed - before < n)
        skip = hashed - before; // overlap: only the bytes after the hashed position are new
    else
        return n; // a gap, or nothing new
    MD5Update(m_context, static_cast<const char *>(buffer) + skip, static_cast<size_t>(n - skip));
    m_hashed = before + n;
    if (m_hashed == Inner().Size())
        complete();
    return n;
}

int32_t TsuCalcMD5ProxyStream::Write(const void *buffer, int32_t count)
{
    const int32_t n = Inner().Write(buffer, count);
    // In write mode each successful write is hashed in the order it arrives; the position and
    // seeks are not taken into account.
    if (m_mode == TsuCalcMD5Mode::cmmWrite && !m_complete && n > 0) {
        MD5Update(m_context, buffer, static_cast<size_t>(n));
        m_hashed += n;
    }
    return n;
}

// A write-mode digest is finished on request. A read-mode one is finished only once everything up
// to the stream's size has been hashed in order.
MD5Digest TsuCalcMD5ProxyStream::GetDigest()
{
    if (!m_complete) {
        if (m_mode == TsuCalcMD5Mode::cmmWrite)
            complete();
        else if (m_hashed == Inner().Size())
            complete(); // an empty stream: no read reaches its end
    }
    return m_digest;
}

MD5Digest CalcStreamMD5(TStream &stream)
{
    // Pieces of at most 1 MB; the buffer has at least 1 byte, even for an empty stream.
    constexpr int32_t kPiece = 1 << 20;
    TsuCalcMD5ProxyStream proxy(stream, TsuCalcMD5Mode::cmmRead);
    // Each piece is also written to this counter, which keeps no data.
    TsuSizeCounterStream sink;
    // Reads are hashed only when they continue from the hashed point, so reading starts at the
    // beginning.
    proxy.Seek(0, TSeekOrigin::soBeginning);
    const int64_t size = proxy.Size();
    QByteArray buffer(static_cast<qsizetype>(std::min<int64_t>(std::max<int64_t>(size, 1), kPiece)),
                      Qt::Uninitialized);
    int64_t done = 0;
    while (done < size) {
        const int32_t piece = static_cast<int32_t>(std::min<int64_t>(size - done, buffer.size()));
        int32_t got = 0;
        // Each piece is read in full: a short read is followed by another until the piece is complete.
        while (got < piece) {
            const int32_t n = proxy.Read(buffer.data() + got, piece - got);
            // A read of 0 or less before the piece is full means the stream ended early and the
            // digest would not cover it.
            if (n <= 0)
                throw EReadError();
            got += n;
        }
        sink.WriteBuffer(buffer.constData(), piece);
        done += piece;
    }
    return proxy.GetDigest();
}

MD5Digest CalcStreamMD5(std::unique_ptr<TStream> stream)
{
    // The stream is destroyed when this call returns.
    return CalcStreamMD5(*stream);
}

// ---- TsuSizeCounterStream ----

int32_t TsuSizeCounterStream::Read(void *, int32_t count)
{
    // Nothing is written into the buffer: the position moves up to m_size, and the count it moved
    // by is returned.
    if (m_position < 0 || count < 0 || m_size - m_position <= 0)
        return 0;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, m_size - m_position));
    m_position += n;
    return n;
}

// Nothing is stored; the size grows to the furthest point written. Example: size 10, position 8,
// write 5 gives position 13 and size 13.
int32_t TsuSizeCounterStream::Write(const void *, int32_t count)
{
    int64_t end = 0;
    if (m_position < 0 || count < 0 ||
        __builtin_add_overflow(m_position, static_cast<int64_t>(count), &end) || end <= 0)
        return 0;
    m_position = end;
    m_size = std::max(m_size, m_position);
    return count;
}

int64_t TsuSizeCounterStream::Seek(int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case TSeekOrigin::soBeginning:
        // A negative offset is kept as it stands; Read and Write then do nothing until the
        // position is 0 or more.
        m_position = offset;
        break;
    case TSeekOrigin::soCurrent: // unclamped; wraps instead of overflowing
        m_position = static_cast<int64_t>(static_cast<uint64_t>(m_position) + static_cast<uint64_t>(offset));
        break;
    case TSeekOrigin::soEnd:
        m_position = static_cast<int64_t>(static_cast<uint64_t>(m_size) + static_cast<uint64_t>(offset));
        break;
    }
    return m_position;
}

void TsuSizeCounterStream::SetSize(int64_t newSize)
{
    // Shrinking pulls the position back to the new end; growing leaves it where it is.
    m_size = newSize;
    if (m_size < m_position)
        m_position = m_size;
}

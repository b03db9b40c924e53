#pragma once
// IStream-style streams: the reference-counted byte-stream interface that subsystems hand to each
// other (a local container, one entry inside it, a remote file), its HRESULT answers, and the
// TStream that reads and writes through such an interface.

#include "rtl/Exceptions.h"
#include "rtl/Streams.h"

#include <cstdint>
#include <memory>

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_SEEKERROR = static_cast<HRESULT>(0x80030019u);
constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102u);
constexpr HRESULT STG_E_CANTSAVE = static_cast<HRESULT>(0x80030103u);

// Seek origins of IStream::Seek.
constexpr uint32_t STREAM_SEEK_SET = 0;
constexpr uint32_t STREAM_SEEK_CUR = 1;
constexpr uint32_t STREAM_SEEK_END = 2;

// What IStream::Stat reports.
struct TStatStg
{
    uint64_t cbSize = 0;
};

class IStream
{
public:
    virtual ~IStream() = default;

    // `count` bytes into/out of `buffer`; the count done goes to `done` when it is given.
    virtual HRESULT Read(void *buffer, uint32_t count, uint32_t *done) = 0;
    virtual HRESULT Write(const void *buffer, uint32_t count, uint32_t *done) = 0;
    // `origin` is STREAM_SEEK_SET, _CUR or _END; the new position goes to `newPosition` when given.
    virtual HRESULT Seek(int64_t move, uint32_t origin, uint64_t *newPosition) = 0;
    virtual HRESULT SetSize(uint64_t newSize) = 0;
    virtual HRESULT CopyTo(IStream &dest, uint64_t count, uint64_t *read, uint64_t *written) = 0;
    virtual HRESULT Commit(uint32_t flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(uint64_t offset, uint64_t count, uint32_t lockType) = 0;
    virtual HRESULT UnlockRegion(uint64_t offset, uint64_t count, uint32_t lockType) = 0;
    virtual HRESULT Stat(TStatStg *stat, uint32_t flags) = 0;
    // A new stream over the same bytes with a position of its own; *out is null on failure.
    virtual HRESULT Clone(std::shared_ptr<IStream> *out) = 0;
};

inline bool Succeeded(HRESULT res)
{
    return res >= 0;
}

// Raises EOleSysError for a negative `res`. When the stream that answered it recorded the text of the
// failure (SetOleErrorInfo), that text is the message; otherwise it is the system's text for the code.
void OleCheck(HRESULT res);

// The failure text of the last IStream call on this thread, the way COM's error info carries it: a
// stream that turns an exception into a failed HRESULT records the exception's text here, so the text
// reaches the user instead of a bare number. TOleStream clears it before each call it makes, and
// OleCheck consumes it.
void SetOleErrorInfo(HRESULT res, const QString &message);
void ClearOleErrorInfo();
// Records the text of the exception being handled (call inside a catch block).
void SetOleErrorInfoFromCurrentException(HRESULT res);

// A TStream that reads, writes and seeks through an IStream. Failed calls raise EOleSysError; a short
// read is no failure and shows only in the count returned. Every position and size query goes to the
// interface as a 64-bit seek.
class TOleStream : public TStream
{
public:
    explicit TOleStream(std::shared_ptr<IStream> stream);

    int32_t Read(void *buffer, int32_t count) override;
    int32_t Write(const void *buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    const std::shared_ptr<IStream> &GetIStream() const { return m_stream; }

private:
    std::shared_ptr<IStream> m_stream;
};

class TsuOleStream : public TOleStream
{
public:
    using TOleStream::TOleStream;
};

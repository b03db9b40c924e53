#pragma once
// The sink of a worker's response bodies: every block the HTTP client receives is written here and
// goes on to the worker's cache, unless the server refused the resume the request asked for. It
// counts what it passed on since the request began; it can't be read, and seeking only tells that
// count.

#include "net/vcNetIndyCommonStreamUnit.h"
#include "rtl/Streams.h"

#include <atomic>

class TvcIndyCommonCacheStream::TResponseProxyStream : public TStream
{
public:
    explicit TResponseProxyStream(TvcIndyCommonCacheStream &owner) : m_owner(owner) {}

    // Passes the block to the worker and returns `count`; while the resume is refused it keeps
    // nothing and returns 0.
    int32_t Write(const void *buffer, int32_t count) override;
    // Raises Exception "TvcIndyCommonCacheStream.TResponseProxyStream is not a readable stream".
    int32_t Read(void *buffer, int32_t count) override;
    // The count passed on, without moving; raises "TvcIndyCommonCacheStream.TResponseProxyStream is
    // not a seekable stream" for a move other than 0 that is not from the current position.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    // Does nothing.
    void SetSize(int64_t newSize) override;
    // The count passed on (a seek back to the start, as TStream::Size makes, would raise).
    int64_t Size() const { return m_written.load(); }

    // A new request begins.
    void Reset() { m_written.store(0); }

private:
    TvcIndyCommonCacheStream &m_owner;
    std::atomic<int64_t> m_written{0}; // written by the worker thread, read by anyone
};

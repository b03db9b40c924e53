/*
 * Forwards each block the HTTP client writes to the owning cache stream's ReceiveData and keeps a
 * running count of the bytes passed on. Reads always raise, and seeks only report that count.
 */
#include "net/vcNetIndyCommonStreamUnitResponse.h"

int32_t TvcIndyCommonCacheStream::TResponseProxyStream::Write(const void *buffer, int32_t count)
{
    // Returning 0 while a resume is refused tells the writer that nothing was taken.
    if (count <= 0 || m_owner.m_resumeRefused.load())
        return 0;
    m_owner.ReceiveData(static_cast<const char *>(buffer), static_cast<size_t>(count));
    m_written += count;
    return count;
}

int32_t TvcIndyCommonCacheStream::TResponseProxyStream::Read(void *, int32_t)
{
    throw Exception(QStringLiteral("TvcIndyCommonCacheStream.TResponseProxyStream is not a readable stream"));
}

int64_t TvcIndyCommonCacheStream::TResponseProxyStream::Seek(int64_t offset, TSeekOrigin origin)
{
    if (offset != 0 && origin != TSeekOrigin::soCurrent)
        throw Exception(QStringLiteral("TvcIndyCommonCacheStream.TResponseProxyStream is not a seekable stream"));
    return m_written.load();
}

void TvcIndyCommonCacheStream::TResponseProxyStream::SetSize(int64_t) {}

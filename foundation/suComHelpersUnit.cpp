/*
 * Carries a per-thread failure message from a stream implementation to the caller that checks its
 * HRESULT, and adapts an IStream to TStream. An implementation records its text with
 * SetOleErrorInfo or SetOleErrorInfoFromCurrentException. TOleStream clears the record before each
 * interface call and passes the result to OleCheck. OleCheck takes the text only when the recorded
 * code equals the failing one, and clears the record before throwing.
 */
#include "foundation/suComHelpersUnit.h"

#include <exception>

namespace {
struct ErrorInfo
{
    bool set = false;
    HRESULT code = 0;
    QString message;
};

ErrorInfo &errorInfo()
{
    // thread_local keeps a message recorded on one thread out of another thread's check.
    thread_local ErrorInfo info;
    return info;
}
} // namespace

void SetOleErrorInfo(HRESULT res, const QString &message)
{
    ErrorInfo &info = errorInfo();
    info.set = true;
    info.code = res;
    info.message = message;
}

void ClearOleErrorInfo()
{
    ErrorInfo &info = errorInfo();
    info.set = false;
    info.code = 0;
    info.message.clear();
}

void SetOleErrorInfoFromCurrentException(HRESULT res)
{
    QString message;
    try {
        // Rethrows the exception being handled so it can be classified; with no active exception,
        // throw; calls std::terminate.
        throw;
    } catch (const Exception &e) {
        message = e.Message();
    } catch (const std::exception &e) {
        message = ExceptionText(e);
    } catch (...) {
    }
    // An unknown exception type or empty text clears any earlier record, so no stale text reaches
    // OleCheck.
    if (message.isEmpty())
        ClearOleErrorInfo();
    else
        SetOleErrorInfo(res, message);
}

void OleCheck(HRESULT res)
{
    if (Succeeded(res))
        return;
    ErrorInfo &info = errorInfo();
    QString message;
    // A record for a different code, such as one left by an earlier call, is discarded rather than
    // shown.
    if (info.set && info.code == res)
        message = info.message;
    ClearOleErrorInfo();
    throw EOleSysError(message, res, 0);
}

TOleStream::TOleStream(std::shared_ptr<IStream> stream) : m_stream(std::move(stream)) {}

int32_t TOleStream::Read(void *buffer, int32_t count)
{
    // A negative count would reach the interface as a length of about 4 GB.
    if (count < 0)
        return 0;
    ClearOleErrorInfo();
    uint32_t done = 0;
    OleCheck(m_stream->Read(buffer, static_cast<uint32_t>(count), &done));
    // done is the count the interface reported; a successful short read returns fewer bytes
    // without raising.
    return static_cast<int32_t>(done);
}

int32_t TOleStream::Write(const void *buffer, int32_t count)
{
    if (count < 0)
        return 0;
    ClearOleErrorInfo();
    uint32_t done = 0;
    OleCheck(m_stream->Write(buffer, static_cast<uint32_t>(count), &done));
    return static_cast<int32_t>(done);
}

int64_t TOleStream::Seek(int64_t offset, TSeekOrigin origin)
{
    ClearOleErrorInfo();
    uint64_t position = 0;
    // The cast passes origin's numeric value, which the interface reads as STREAM_SEEK_SET, _CUR
    // or _END.
    OleCheck(m_stream->Seek(offset, static_cast<uint32_t>(origin), &position));
    return static_cast<int64_t>(position);
}

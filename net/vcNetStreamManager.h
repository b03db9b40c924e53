#pragma once
// Remote files as streams. The stream manager keeps one download worker per address and counts the
// streams that use it, so that every reader of an address (the configuration loader, a download,
// clones made by the container reader) shares one transfer and one cache entry; the worker goes
// with the last stream. A remote stream is a read-only, seekable TStream with a position of its
// own; TvcNetBaseStreamAdapter makes it an IStream that the container reader reads exactly like a
// local file, with the cache operations of IkrDownloadCacheStream.

#include "foundation/suStreamsUnit.h"
#include "net/krGlobalStreamInterfaceUnit.h"
#include "net/vcNetBaseCommonStream.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <shared_mutex>
#include <vector>

// An HTTP error of a remote file that failed to open, with the decoded error page.
class EVcHTTPProtocolException : public Exception
{
public:
    EVcHTTPProtocolException(int32_t errorCode, const QString &message, const QString &errorMessage,
                             const QString &charset, const QString &url, Notify notify = Notify::Yes);
    const char *ClassName() const override { return "EVcHTTPProtocolException"; }
    [[noreturn]] void Raise() const override { throw *this; }

    int32_t ErrorCode() const { return m_errorCode; }
    // The decoded error page.
    const QString &ErrorMessage() const { return m_errorMessage; }
    // The address after redirects.
    const QString &URL() const { return m_url; }
    // The charset the page was decoded in; empty when none was named.
    const QString &Charset() const { return m_charset; }

private:
    int32_t m_errorCode;
    QString m_errorMessage;
    QString m_url;
    QString m_charset;
};

class TvcBaseNetStream;

class TvcNetStreamCacheManager
{
public:
    // One worker and the number of streams that use it. While the first stream of the address
    // makes the worker (which waits for the server), the entry stands in the list without one, so
    // that later openers of the address wait for it instead of making a second.
    struct TkrUsedStreamsCount
    {
        int32_t FCount = 0;
        std::unique_ptr<TvcNetBaseCommonStream> FStream;
        QString FURL;
        bool FStarting = false;
    };
    using Entry = std::shared_ptr<TkrUsedStreamsCount>;

    // The process-wide manager, made by the first call with the worker class it fixes. Raises
    // Exception when it exists with another class. It lives to the end of the process (its workers
    // are never joined during static destruction).
    static TvcNetStreamCacheManager &GetInstance(TvcNetBaseCommonStreamClass workerClass);

    // A manager of its own (tests).
    explicit TvcNetStreamCacheManager(TvcNetBaseCommonStreamClass workerClass);
    ~TvcNetStreamCacheManager();
    TvcNetStreamCacheManager(const TvcNetStreamCacheManager &) = delete;
    TvcNetStreamCacheManager &operator=(const TvcNetStreamCacheManager &) = delete;

    TvcNetBaseCommonStreamClass WorkerClass() const { return m_streamClass; }

    // The worker of `url` (exact, case-sensitive); null when there is none. The pointer stays valid
    // only while the caller holds a stream of that address.
    TvcNetBaseCommonStream *FindStream(const QString &url) const;
    // The worker's size (which may wait for it), 0 when there is no worker. The call counts as a
    // user of the worker, so a stream of the address released meanwhile does not free it.
    int64_t GetSize(const QString &url);
    // Joins the worker of the address in `params`, or makes one from `params` (the first stream of
    // an address decides how it is fetched); the entry counts one more stream. The worker is made
    // outside the manager's lock, so streams of other addresses go on meanwhile; a second opener of
    // the address waits for it. Raises what making the worker raises, leaving the manager as it
    // was, and EAbort when the calling thread is asked to stop while it waits for another opener.
    Entry Acquire(const TvcNetWorkerParams &params);
    // Lets go of one count of the entry that Acquire gave; the worker is freed with the last count.
    void Release(const Entry &entry);
    // Reads through the worker of `url` outside the manager's lock, counting as one of its users for
    // the read; raises Exception when there is none.
    int64_t StreamReadRequest(const QString &url, void *buffer, int64_t offset, int64_t count);

    // The number of workers (tests and diagnostics).
    size_t WorkerCount() const;

private:
    // The entry of `url`, also one whose worker is still being made; null when there is none. The
    // caller holds m_lock.
    Entry EntryOf(const QString &url) const;
    // The entry of `url` once its worker is made; null when there is none (or its making failed).
    // Waits on m_started with `guard` (on m_lock) while another thread makes the worker; raises
    // EAbort when the calling thread is asked to stop meanwhile.
    Entry StartedEntryOf(std::unique_lock<std::shared_mutex> &guard, const QString &url);
    // The entry of `url` with one more count, as a stream takes (Release lets go of it); null when
    // there is none.
    Entry Join(const QString &url);

    std::vector<Entry> m_streams;
    TvcNetBaseCommonStreamClass m_streamClass;
    mutable std::shared_mutex m_lock;
    // Signalled when an entry's worker has been made, or its entry dropped because making it failed.
    std::condition_variable_any m_started;
};

// A remote file as a read-only seekable stream; the address is the manager's key.
class TvcBaseNetStream : public TStream
{
public:
    // Opens the stream on `manager`: returns once the worker's first answer has begun (its status
    // and headers are in), without waiting for its body, so an answer without a length (a chunked
    // page, one that never ends) opens at once with its size unknown. Raises what the worker's
    // start raised (EVcHTTPProtocolException for an error page), or the stored error of a worker
    // that failed before it learnt the size. Closing the last stream of an address stops its
    // transfer.
    TvcBaseNetStream(TvcNetStreamCacheManager &manager, const TvcNetWorkerParams &params);
    ~TvcBaseNetStream() override;

    // Serves bytes as soon as they have arrived, waiting for those that have not; a read that
    // reaches past the end of the body returns the bytes up to the end (0 at or past it). Raises
    // the worker's stored error when the bytes can't come.
    int32_t Read(void *buffer, int32_t count) override;
    // Always raises EStreamError "Stream write error".
    int32_t Write(const void *buffer, int32_t count) override;
    // From the start, the current position or the end; the result is clamped to 0..size, or only
    // at 0 while the size is unknown. Only a seek from the end (so also Size()) waits for an
    // unknown size: until the body ends or the transfer fails, and then raises the stored error.
    // A stalled answer fails by the transfer's time-outs; one that never ends fails when its bytes
    // would take the cache's volume below its reserve (NetCacheReserveBytes).
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    // Stores the size only.
    void SetSize(int64_t newSize) override;
    // The size when it is known (a length in the answer, the end of its body, a set size), else
    // -1; never waits.
    int64_t KnownSize() const;

    const QString &URL() const { return m_params.url; }
    int32_t StreamID() const { return m_streamID; }
    const TvcNetWorkerParams &Params() const { return m_params; }
    TvcNetStreamCacheManager &Manager() const { return m_manager; }

    // The worker; it lives as long as this stream.
    TvcNetBaseCommonStream *GetCommonStream() const;
    // The worker's copy of the request body.
    QByteArray GetPostData() const;
    bool IsRangeSupported() const;
    void SetClearAfterClose();
    void LinkCacheTo(const QString &key);

private:
    TvcNetStreamCacheManager &m_manager;
    TvcNetWorkerParams m_params;
    int32_t m_streamID;
    int64_t m_position = 0;
    int64_t m_size = -1; // -1: the worker's, once it is known
    TvcNetStreamCacheManager::Entry m_entry;
};

// An IStream over a remote stream that it owns, with the cache operations.
class TvcNetBaseStreamAdapter : public TsuStreamAdapter, public IkrDownloadCacheStream
{
public:
    explicit TvcNetBaseStreamAdapter(std::unique_ptr<TvcBaseNetStream> stream);

    // A new stream of the same address and worker, with a position of its own at 0.
    HRESULT Clone(std::shared_ptr<IStream> *out) override;

    bool IsRangeSupported() override;
    QString GetErrorText() override;
    const IkrDownloadedChunks *GetDownloadedChunks() override;
    void SetClearAfterClose() override;
    void LinkCacheTo(const QString &key) override;
    QString GetURL() override;
    QString GetResponseHeaders() override;

    TvcBaseNetStream &NetStream() const { return *m_netStream; }

private:
    TvcBaseNetStream *m_netStream;
};

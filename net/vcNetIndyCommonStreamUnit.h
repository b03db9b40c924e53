#pragma once
// The download worker: one thread per remote address that fetches the file into its cache entry
// with "Range: bytes=N-" requests through the HTTP client layer, and serves every reader of the
// address from the cache. A reader that needs bytes that are not cached moves the worker to the
// first missing byte and waits for them.
//
// The worker learns the size and whether ranges are honoured from its first answer, resumes a
// broken transfer where its proven bytes end, retries a failing transfer up to 15 times in a row
// (an attempt that brought less than the floor pace of TransferPace.h counts as failed, and a
// transfer that falls below it is cut), gives up at once on what cannot heal (404, 410, an unknown
// scheme, ...) and keeps the last error for every reader. Bytes go to the cache only at the offset the
// response itself states, gathered into pieces of a MiB before they are written.
//
// A body that ends cleanly before the end its Content-Range, its Content-Length or the known size
// names is a short transfer: a failed attempt like a broken one. The size comes only from a total
// (Content-Range "/T", or the Content-Length of a whole answer), from the clean end of a whole
// answer, or from a 416 to a request at the end of the bytes proven so far; a range "bytes N-M/*"
// is one part of a file of unknown size, after which the worker goes on by itself at M + 1.
//
// The first answer's ETag (else its Last-Modified) goes with every later request as If-Range. An
// answer of another version (a 200 to such a request, another ETag or Last-Modified, another
// total than the known size, the size kept in the entry's map included) fails the worker with
// kFileChangedText at once, keeps none of its bytes and drops the entry's data and map, so that
// the next worker of the address starts over on the new version.

#include "net/HttpClient.h"
#include "net/PieceWriter.h"
#include "net/TransferPace.h"
#include "net/vcNetBaseCommonStream.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class TvcIndyCommonCacheStream : public TvcNetBaseCommonStream
{
public:
    // Failed steps in a row before an error is stored.
    static constexpr int MaxAttempts = 15;
    // Received bytes are written to the cache in pieces of at least this size (or sooner when a
    // reader waits for them, when the transfer ends or is broken off).
    static constexpr size_t GatherSize = 1024 * 1024;
    // Pieces handed to the writing thread that may wait or be in writing at once.
    static constexpr size_t WriteDepth = 4;

    // Makes a worker, starts it and waits until it has decided range support. Raises
    // EVcHTTPProtocolException when the first answer was an error page, Exception with the stored
    // error for any other failure, EAbort when the calling thread is asked to stop meanwhile.
    static std::unique_ptr<TvcNetBaseCommonStream> Create(const TvcNetWorkerParams &params);
    ~TvcIndyCommonCacheStream() override;

    QString GetErrorText() const override;
    void SetErrorText(const QString &text) override;
    // The decoded error page, its charset and the HTTP status of a stored protocol error.
    QString GetErrorContent() const;
    QString GetErrorCharset() const;
    int32_t GetErrorCode() const;

    // Waits while the size is unknown; raises the stored error when one ends the wait first, or
    // when the thread ends without a size.
    int64_t GetSize() override;
    int64_t KnownSize() const override;
    bool IsRangeSupported() override;
    int64_t StreamReadRequest(void *buffer, int64_t offset, int64_t count) override;

    // Of a Content-Range value "bytes N-M/T": whether N is there, and N; M, or -1 when the value
    // has no start or M is absent; and T, or -1 when the value has no start or T is absent or "*".
    // Of the form "bytes */T" that a 416 carries: T, or -1.
    static bool ParseContentRangeStart(const QString &value, int64_t &start);
    static int64_t ParseContentRangeEnd(const QString &value);
    static int64_t ParseContentRangeTotal(const QString &value);
    static int64_t ParseUnsatisfiedRangeTotal(const QString &value);

    // The stored errors of a short transfer (once its attempts are used up, or at once from a
    // server that does not serve ranges) and of a file that changed on the server.
    static const QString kShortTransferText;
    static const QString kFileChangedText;

    // The sink the HTTP client writes response bodies to (vcNetIndyCommonStreamUnitResponse.h).
    class TResponseProxyStream;
    TResponseProxyStream &ResponseStream() { return *m_responseStream; }

private:
    explicit TvcIndyCommonCacheStream(const TvcNetWorkerParams &params);

    void Execute() override;
    void WaitForStart();

    void SetRequestedOffset(int64_t value);
    void MoveRequestedOffset(int64_t value);
    int64_t GetRequestedOffset() const;
    bool Downloading() const;
    void SetHTTPError(const QString &text, const QString &content, const QString &charset, int32_t code);

    void DownloadStep(int attempt, bool &relayPending);
    // Runs one request from `offset`; true when its body arrived whole.
    bool RunRequest(int64_t offset, int attempt, bool &relayPending);
    bool HeadersAvailable(const net::HttpResponseHead &head);
    // A 416 answer: the end of a file of unknown size, another version, or an error as any other.
    bool RangeNotSatisfiable(const net::HttpResponseHead &head);
    // Whether a 2xx answer belongs to another version of the file than the first answer's.
    bool AnotherVersion(const net::HttpResponseHead &head, bool hasStart, int64_t total) const;
    // Keeps the version the first answer names.
    void KeepVersion(const net::HttpResponseHead &head);
    // Marks the file as changed and drops what the entry holds of the old version.
    void DropChangedVersion();
    // Raises a short transfer of the request at `offset`, when it was one.
    void CheckShortTransfer(int64_t offset);
    void ReceiveData(const char *data, size_t size);
    // The break-off check of a running transfer: false to end it.
    bool KeepTransferring();
    // Hands the gathered bytes to the writing thread.
    void FlushGathered();
    // Hands them over and waits until every piece is in the cache; raises a failed write.
    void WriteGathered();
    void StoreError(std::exception_ptr error);
    void Resume();

    bool SizeKnown() const { return !m_sizeUnknown.load(); }
    bool RangeDecided() const { return !m_rangeSupportUnknown.load(); }
    void SetSize(int64_t size);
    void DecideRangeSupport(bool supported);
    // Whether the running transfer reaches `offset` soon by itself.
    bool NearHead(int64_t offset) const;
    int64_t ClampedLength(int64_t offset, int64_t count) const;

    // Under m_lock.
    QString m_errorText;
    int32_t m_errorCode = 0;
    QString m_errorCharset;
    QString m_errorContent;
    int64_t m_requestedOffset = 0;
    bool m_downloading = false;

    std::atomic<bool> m_hasError{false};
    std::atomic<int64_t> m_size{0};
    std::atomic<bool> m_sizeUnknown{true};
    std::atomic<bool> m_rangeSupportUnknown{true};
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_resumeRefused{false};
    std::atomic<int64_t> m_rangeStart{0};
    std::atomic<int64_t> m_bodyStart{-1}; // where the body's first byte belongs; -1: not proven
    std::atomic<int64_t> m_receivedInThisGet{0};
    std::atomic<int64_t> m_newInThisGet{0}; // bytes of this request that were not cached before
    std::atomic<bool> m_versionChanged{false};

    // Worker thread only: where the running answer says its body ends (-1: it names no end),
    // whether it named a range, and the version of the file the first answer named.
    int64_t m_expectedEnd = -1;
    bool m_answerIsRange = false;
    bool m_versionKept = false;
    QString m_etag;
    QString m_lastModified;
    bool m_ifRangeSent = false;
    // Whether a failed attempt proved progress, and when a running transfer is too slow to go on.
    TTransferPace m_pace{Timing()};

    // The gathered bytes not yet written (worker thread only), and what readers may know of them.
    std::vector<char> m_gathered;
    int64_t m_gatheredAt = 0;
    uint64_t m_gatherTick = 0;
    std::atomic<int> m_waitingReaders{0};
    std::atomic<int64_t> m_readerNeedsEnd{0};

    std::mutex m_readRequestLock;

    std::unique_ptr<TResponseProxyStream> m_responseStream;

    // Writes the pieces while the next one is received; made last, ended first.
    TNetPieceWriter m_writer;
};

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
// answer, or from a 416 right after the last part of a file of unknown size (or one whose "*/T"
// names the offset asked for); a range "bytes N-M/*" is one part of a file of unknown size, after
// which the worker goes on by itself at M + 1. Any other 416 is a failed attempt.
//
// What an answer says of itself is checked by the rules of AnswerAccount.h: only the bytes its range
// names are kept, and an answer that contradicts itself is refused (HttpErrorKind::BadAnswer).
// Which version of the file its bytes are of is told by FileVersion.h: every held byte an answer
// passes is compared, and nothing of an unknown version joins the held bytes until it has been
// compared with all of them. An answer of another version (another total than the known size, the
// size kept in the entry's map included, or bytes other than those the cache holds) fails the
// worker with kFileChangedText at once, keeps none of its bytes and drops the entry's data and map,
// so that the next worker of the address starts over on the new version.
//
// Every request counts: a step that brings no new bytes (and does not take the proof of a version
// further) is a failed attempt like one that breaks, so that whatever a server answers a reader
// gets its bytes or the stored error within MaxAttempts requests.

#include "net/FileVersion.h"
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

    // The stored errors of a short transfer (once its attempts are used up, or at once from a
    // server that does not serve ranges), of a file that changed on the server, and of requests
    // that brought nothing new, MaxAttempts in a row.
    static const QString kShortTransferText;
    static const QString kFileChangedText;
    static const QString kNoProgressText;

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

    // What one step did: nothing to ask for, or a request that did or did not bring anything new.
    enum class Step { Idle, Progress, NoProgress };
    Step DownloadStep(int attempt, bool &relayPending);
    // Runs one request from `offset`; true when its body arrived whole.
    bool RunRequest(int64_t offset, int attempt, bool &relayPending);
    bool HeadersAvailable(const net::HttpResponseHead &head);
    // A 416 answer: the end of a file of unknown size, another version, or an error as any other.
    bool RangeNotSatisfiable(const net::HttpResponseHead &head);
    // Marks the file as changed and drops what the entry holds of the old version.
    void DropChangedVersion();
    // Raises a short transfer, when a body that ended cleanly at `end` was one.
    void CheckShortTransfer(int64_t end);
    void ReceiveData(const char *data, size_t size);
    // Runs body bytes through the version rule (FileVersion.h), keeping or passing them; false when
    // they showed another version (which is then dropped).
    bool TakeBytes(const char *data, int64_t pos, int64_t count);
    // Gathers new bytes for the cache.
    void KeepBytes(const char *data, int64_t pos, int64_t count);
    // Held bytes the answer passed (and that were the same): skips behind them where that is sooner.
    void PassHeld(int64_t pos, int64_t count);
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
    // whether it named a range, and whether it is a whole answer to a request for a later offset.
    int64_t m_expectedEnd = -1;
    bool m_answerIsRange = false;
    bool m_readThrough = false;
    // The end is the known size, not one the answer states; its last byte waits for the body's end.
    bool m_endUnstated = false;
    bool m_lastByteHeld = false;
    char m_lastByte = 0;
    bool m_ifRangeSent = false;
    // Which version the bytes of each answer are of.
    net::TFileVersion m_version;
    // Whether the running request asks for held bytes to prove a version, and where the bytes the
    // running answer kept or found held end without a gap (a resume goes on from there).
    bool m_proofRequest = false;
    int64_t m_resumeEnd = -1;
    // Whether a failed attempt proved progress, and when a running transfer is too slow to go on.
    TTransferPace m_pace{Timing()};
    // Where the last part of a file of unknown size ended cleanly (-1: none did).
    int64_t m_cleanPartEnd = -1;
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

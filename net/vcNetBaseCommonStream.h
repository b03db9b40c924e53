#pragma once
// What every download worker has whatever speaks HTTP for it: one background thread per remote
// address, the address's cache entry, the request body, the proxy record, the range-support flag,
// the exception notification, the speed figure and the timings of its polls and pauses.
//
// Workers are made, shared and freed only by the stream manager (vcNetStreamManager.h), through a
// factory function of the TvcNetBaseCommonStreamClass type.

#include "net/vcNetCacheFileUnit.h"
#include "net/vcNetProxyUnit.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The waits and time-outs of the network layer. The defaults are the production values; tests
// shorten them with SetNetTiming before they make a worker (a worker keeps the values it was made
// with).
struct NetTiming
{
    int pollMs = 50;              // a waiting reader's or an idle worker's sleep
    int retryPauseMs = 1000;      // the pause before a failed transfer is tried again
    int readTimeoutSeconds = 10;  // a transfer fails when no byte arrives for this long
    // The pace a transfer must keep to count as progress (TransferPace.h): bytes a second, and the
    // window a running transfer is measured over (0: three read time-outs).
    int floorBytesPerSecond = 512;
    int paceWindowMs = 0;
};
NetTiming GetNetTiming();
void SetNetTiming(const NetTiming &timing);

// Receives a worker's failure after it has started. A procedure that throws (the exception it was
// given, or another) ends the worker's thread; readers then fail with the stored error text.
using TOnExceptionNotify = std::function<void(std::exception_ptr)>;

// A reader's way out of a wait for bytes: while a scope is alive on a thread, every wait of that
// thread for a worker ends with EAbort as soon as `stop` becomes true. Threads that read remote
// streams and can be asked to stop set one around their work.
class TNetReaderStopScope
{
public:
    explicit TNetReaderStopScope(const std::atomic<bool> &stop);
    ~TNetReaderStopScope();
    TNetReaderStopScope(const TNetReaderStopScope &) = delete;
    TNetReaderStopScope &operator=(const TNetReaderStopScope &) = delete;

    // True when the calling thread has been asked to stop.
    static bool StopRequested();

private:
    const std::atomic<bool> *m_previous;
};

class TvcNetBaseCommonStream;

// What a new worker is made from.
struct TvcNetWorkerParams
{
    QString url;
    QString cacheKey; // empty: a temporary entry
    bool resetUrlToFinalCacheLink = false;
    TvcNetProxySettings proxy;
    TOnExceptionNotify onException;
    QByteArray postData; // empty: GET
    // Optional hooks, empty unless a creator sets them: a value the worker keeps for its creator and
    // never reads; what a reader waiting for the worker on the main thread calls instead of
    // sleeping (it should run the thread's events); what runs on the worker's thread after each
    // block received.
    void *reserved = nullptr;
    std::function<void()> waitProc;
    std::function<void(TvcNetBaseCommonStream &)> onData;
};

class TvcNetBaseCommonStream
{
public:
    virtual ~TvcNetBaseCommonStream();
    TvcNetBaseCommonStream(const TvcNetBaseCommonStream &) = delete;
    TvcNetBaseCommonStream &operator=(const TvcNetBaseCommonStream &) = delete;

    // The stored error; empty while there is none. The base class has none and ignores a new one.
    virtual QString GetErrorText() const;
    virtual void SetErrorText(const QString &text);
    // The remote size; waits while it is unknown.
    virtual int64_t GetSize() = 0;
    // The remote size when it is known, else -1; never waits.
    virtual int64_t KnownSize() const { return -1; }
    // Whether the server honours ranges; waits while that is undecided.
    virtual bool IsRangeSupported();
    // Copies up to `count` bytes of the remote file at `offset` into `buffer`, waiting until they
    // are cached; returns how many were copied.
    virtual int64_t StreamReadRequest(void *buffer, int64_t offset, int64_t count) = 0;

    // Hands a failure to the exception procedure, when there is one.
    void NotifyException(std::exception_ptr error);
    // Records `count` bytes just received: the speed of this block.
    void DataReceived(int64_t count);
    // Bytes per second of the last received block.
    int32_t Speed() const { return m_speed.load(std::memory_order_relaxed); }
    // The creator's value of TvcNetWorkerParams::reserved.
    void *Reserved() const { return m_reserved; }

    // The address the worker was made for: the manager's key.
    const QString &URL() const { return m_url; }
    // The worker's own copy of the request body (empty for a GET).
    const QByteArray &PostData() const { return m_postData; }
    const TvcNetProxySettings &Proxy() const { return m_proxy; }
    // The address after redirects.
    QString GetCurrentURL() const;
    // The header lines of the last response whose headers arrived, as comma-separated text.
    QString ResponseHeaders() const;

    TvcNetCacheFile &CacheFile() { return *m_cacheFile; }
    const NetTiming &Timing() const { return m_timing; }

    // The worker's thread has ended.
    bool Finished() const { return m_finished.load(); }

protected:
    explicit TvcNetBaseCommonStream(const TvcNetWorkerParams &params);

    // The body of the worker's thread. An exception that leaves it ends the thread quietly.
    virtual void Execute() = 0;

    // Starts the thread; called once the object is fully made.
    void Start();
    // Asks the thread to end and waits for it; call first in the destructor of a derived class.
    void TerminateAndJoin();
    bool Terminated() const { return m_terminated.load(); }
    // The caller is the worker's own thread.
    bool OnOwnThread() const { return m_threadId.load() == std::this_thread::get_id(); }
    // Sleeps `ms` milliseconds, ending early when the thread is asked to end.
    void Sleep(int ms) const;
    // Waiters poll, but a change (bytes cached, a decision, an error, the end of the thread) wakes
    // them at once instead of at their next poll.
    void NotifyChange();
    void WaitForChange(int ms) const;
    // One wait of a reader for the worker: the wait procedure when there is one and the caller is
    // the main thread, else a wait for a change of at most one poll.
    void WaitStep() const;

    void SetRangeSupported(bool value) { m_rangeSupported.store(value ? 1 : 0); }
    bool RangeSupportedFlag() const { return m_rangeSupported.load() != 0; }
    void SetCurrentURL(const QString &url);
    void SetResponseHeaders(const QString &headers);

    // Guards the strings here and the derived worker's error and request fields.
    mutable std::mutex m_lock;

private:
    void run();

    std::unique_ptr<TvcNetCacheFile> m_cacheFile;
    std::atomic<int> m_rangeSupported{0};
    TOnExceptionNotify m_onException;
    std::atomic<int32_t> m_speed{0};
    std::atomic<uint32_t> m_lastDataTick{0};
    QString m_currentURL;      // under m_lock
    QString m_responseHeaders; // under m_lock
    QString m_url;
    QByteArray m_postData;
    TvcNetProxySettings m_proxy;
    NetTiming m_timing;
    void *m_reserved = nullptr;
    std::function<void()> m_waitProc;
    std::function<void(TvcNetBaseCommonStream &)> m_onData;

    mutable std::mutex m_changeLock;
    mutable std::condition_variable m_changed;
    uint64_t m_changes = 0; // under m_changeLock

    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId{};
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
};

// Makes a worker and returns once it has decided range support (the first answer has begun), or
// raises what its start raised.
using TvcNetBaseCommonStreamClass = std::unique_ptr<TvcNetBaseCommonStream> (*)(const TvcNetWorkerParams &);

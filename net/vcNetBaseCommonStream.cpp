/*
 * Shared machinery of download workers: process-wide timings copied into each worker when it is
 * made, a per-thread stop flag for readers, a change counter with a condition variable that wakes
 * waiters early, and the thread that runs the derived Execute. A derived worker calls Start once
 * it is fully built. It calls TerminateAndJoin first in its own destructor, because by the time
 * the base destructor runs, the derived parts are already gone.
 */
#include "net/vcNetBaseCommonStream.h"

#include "rtl/TickCount.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cmath>

namespace {

std::mutex g_timingLock;
NetTiming g_timing;

// Each thread sees only the flag of its innermost live stop scope; null means no stop can be asked
// on that thread.
thread_local const std::atomic<bool> *t_readerStop = nullptr;

// The low 32 bits suffice for the short intervals between two received blocks.
uint32_t TickMs()
{
    return static_cast<uint32_t>(GetTickCount64());
}

} // namespace

NetTiming GetNetTiming()
{
    std::lock_guard guard(g_timingLock);
    return g_timing;
}

void SetNetTiming(const NetTiming &timing)
{
    std::lock_guard guard(g_timingLock);
    g_timing = timing;
}

TNetReaderStopScope::TNetReaderStopScope(const std::atomic<bool> &stop) : m_previous(t_readerStop)
{
    t_readerStop = &stop;
}

TNetReaderStopScope::~TNetReaderStopScope()
{
    t_readerStop = m_previous;
}

bool TNetReaderStopScope::StopRequested()
{
    return t_readerStop && t_readerStop->load();
}

TvcNetBaseCommonStream::TvcNetBaseCommonStream(const TvcNetWorkerParams &params)
    : m_onException(params.onException), m_currentURL(params.url), m_url(params.url),
      m_postData(params.postData), m_proxy(params.proxy), m_timing(GetNetTiming()), m_reserved(params.reserved),
      m_waitProc(params.waitProc), m_onData(params.onData)
{
    // QByteArray shares data implicitly; detaching makes the worker hold its own bytes.
    m_postData.detach(); // the worker's own copy
    m_cacheFile = std::make_unique<TvcNetCacheFile>(params.cacheKey, params.resetUrlToFinalCacheLink);
    m_lastDataTick.store(TickMs());
}

TvcNetBaseCommonStream::~TvcNetBaseCommonStream()
{
    TerminateAndJoin();
}

QString TvcNetBaseCommonStream::GetErrorText() const
{
    return QString();
}

void TvcNetBaseCommonStream::SetErrorText(const QString &)
{
}

bool TvcNetBaseCommonStream::IsRangeSupported()
{
    return RangeSupportedFlag();
}

void TvcNetBaseCommonStream::NotifyException(std::exception_ptr error)
{
    if (m_onException)
        m_onException(error);
}

void TvcNetBaseCommonStream::DataReceived(int64_t count)
{
    const uint32_t now = TickMs();
    // Unsigned subtraction still gives the right interval when the 32-bit tick wraps.
    const uint32_t dt = now - m_lastDataTick.exchange(now);
    // The +1 avoids division by zero. Example: 65536 bytes arriving 99 ms after the last block
    // give 65536*1000/100 = 655360 bytes per second.
    m_speed.store(static_cast<int32_t>(std::llround(static_cast<double>(count) * 1000.0 / (double(dt) + 1.0))),
                  std::memory_order_relaxed);
    if (m_onData)
        m_onData(*this);
}

void TvcNetBaseCommonStream::WaitStep() const
{
    const QCoreApplication *app = QCoreApplication::instance();
    // A reader on the main thread runs the wait procedure so that thread's events keep being
    // handled; any other thread blocks for at most one poll.
    if (m_waitProc && app && QThread::currentThread() == app->thread()) {
        m_waitProc();
        return;
    }
    WaitForChange(m_timing.pollMs);
}

QString TvcNetBaseCommonStream::GetCurrentURL() const
{
    std::lock_guard guard(m_lock);
    return m_currentURL;
}

QString TvcNetBaseCommonStream::ResponseHeaders() const
{
    std::lock_guard guard(m_lock);
    return m_responseHeaders;
}

void TvcNetBaseCommonStream::SetCurrentURL(const QString &url)
{
    std::lock_guard guard(m_lock);
    m_currentURL = url;
}

void TvcNetBaseCommonStream::SetResponseHeaders(const QString &headers)
{
    std::lock_guard guard(m_lock);
    m_responseHeaders = headers;
}

void TvcNetBaseCommonStream::Start()
{
    m_thread = std::thread([this] { run(); });
}

void TvcNetBaseCommonStream::run()
{
    // Stored before Execute, so OnOwnThread already answers correctly inside it.
    m_threadId.store(std::this_thread::get_id());
    try {
        Execute();
    } catch (...) {
        // A failure that leaves the loop (a notified procedure that raised) ends the thread.
    }
    m_finished.store(true);
    // Wakes readers so they see the end of the thread without waiting out a poll.
    NotifyChange();
}

void TvcNetBaseCommonStream::NotifyChange()
{
    {
        std::lock_guard guard(m_changeLock);
        ++m_changes;
    }
    m_changed.notify_all();
}

void TvcNetBaseCommonStream::WaitForChange(int ms) const
{
    std::unique_lock guard(m_changeLock);
    // Only changes made after this point end the wait; the predicate also ignores spurious
    // wake-ups.
    const uint64_t seen = m_changes;
    m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return m_changes != seen; });
}

void TvcNetBaseCommonStream::TerminateAndJoin()
{
    m_terminated.store(true);
    // Wakes threads blocked in WaitForChange so they notice the stop at once.
    NotifyChange();
    if (m_thread.joinable())
        m_thread.join();
}

void TvcNetBaseCommonStream::Sleep(int ms) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Terminated()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return;
        // Sleeping in 10 ms slices lets a stop request end the sleep within about that time.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now,
                                                                                  std::chrono::milliseconds(10)));
    }
}

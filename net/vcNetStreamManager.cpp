/*
 * Shares one download worker per URL among all remote streams that open it. The manager keeps a
 * list of reference-counted entries under a shared mutex. Acquire finds or creates an entry, Join
 * counts in on an existing one, and Release drops a count and destroys the worker at zero.
 * TvcBaseNetStream holds one count for its lifetime and reads through the worker at its own
 * position. TvcNetBaseStreamAdapter exposes that stream as an IStream. An entry whose worker is
 * still being built is marked FStarting, and lookups wait on m_started until it is ready or
 * removed.
 */
#include "net/vcNetStreamManager.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

namespace {

// Source of stream IDs; the pre-increment in the constructor makes the first ID 1.
std::atomic<int32_t> g_streamCounter{0};

// One count of a manager's entry, let go of when it goes out of scope.
class TEntryHold
{
public:
    // A null entry is accepted: Release returns early on null and Worker then yields nullptr.
    TEntryHold(TvcNetStreamCacheManager &manager, TvcNetStreamCacheManager::Entry entry)
        : m_manager(manager), m_entry(std::move(entry))
    {
    }
    ~TEntryHold() { m_manager.Release(m_entry); }
    TEntryHold(const TEntryHold &) = delete;
    TEntryHold &operator=(const TEntryHold &) = delete;

    TvcNetBaseCommonStream *Worker() const { return m_entry ? m_entry->FStream.get() : nullptr; }

private:
    TvcNetStreamCacheManager &m_manager;
    TvcNetStreamCacheManager::Entry m_entry;
};

} // namespace

EVcHTTPProtocolException::EVcHTTPProtocolException(int32_t errorCode, const QString &message,
                                                   const QString &errorMessage, const QString &charset,
                                                   const QString &url, Notify notify)
    : Exception(message, Notify::No), m_errorCode(errorCode), m_errorMessage(errorMessage), m_url(url),
      m_charset(charset)
{
    // The base is built with Notify::No, so Created runs only after this class's fields are set,
    // and only when the caller asks.
    if (notify == Notify::Yes)
        Created();
}

// ---- The manager ----

TvcNetStreamCacheManager &TvcNetStreamCacheManager::GetInstance(TvcNetBaseCommonStreamClass workerClass)
{
    static std::mutex lock;
    // Never destroyed: its destructor would join worker threads after libcurl has been torn down.
    static TvcNetStreamCacheManager *instance = nullptr;
    std::lock_guard guard(lock);
    // The first caller's factory fixes the manager's worker class; any later call with a different
    // factory raises below.
    if (!instance)
        instance = new TvcNetStreamCacheManager(workerClass);
    if (instance->m_streamClass != workerClass)
        throw Exception(
            QStringLiteral("Класс TkrWininetPluginStreamCacheManager уже создан с другим типом внутреннего потока."));
    return *instance;
}

TvcNetStreamCacheManager::TvcNetStreamCacheManager(TvcNetBaseCommonStreamClass workerClass)
    : m_streamClass(workerClass)
{
}

TvcNetStreamCacheManager::~TvcNetStreamCacheManager()
{
    std::unique_lock guard(m_lock);
    m_streams.clear();
}

TvcNetStreamCacheManager::Entry TvcNetStreamCacheManager::EntryOf(const QString &url) const
{
    // This is a linear search on the exact URL string, and callers must hold m_lock. Acquire adds
    // an entry only after a search under the same lock finds none, which keeps at most one entry
    // per URL.
    for (const Entry &e : m_streams)
        if (e->FURL == url)
            return e;
    return nullptr;
}

TvcNetStreamCacheManager::Entry TvcNetStreamCacheManager::StartedEntryOf(std::unique_lock<std::shared_mutex> &guard,
                                                                         const QString &url)
{
    // Loops because a wake-up may be spurious or the entry may have been replaced. It returns
    // nullptr or a ready entry, and raises EAbort if a stop is requested while waiting.
    for (;;) {
        Entry entry = EntryOf(url);
        if (!entry || !entry->FStarting)
            return entry;
        if (TNetReaderStopScope::StopRequested())
            throw EAbort();
        // Woken when the worker is made or its entry dropped; the timeout only looks at the stop flag.
        m_started.wait_for(guard, std::chrono::milliseconds(GetNetTiming().pollMs));
    }
}

TvcNetBaseCommonStream *TvcNetStreamCacheManager::FindStream(const QString &url) const
{
    std::shared_lock guard(m_lock);
    const Entry entry = EntryOf(url);
    // A worker still starting is reported as absent rather than waited for. No count is taken, so
    // the pointer stays valid only while another holder keeps the entry.
    return entry && !entry->FStarting ? entry->FStream.get() : nullptr;
}

int64_t TvcNetStreamCacheManager::GetSize(const QString &url)
{
    const TEntryHold hold(*this, Join(url));
    // Returns 0 when the URL has no worker. The hold gives its count back on return, also when
    // GetSize raises.
    return hold.Worker() ? hold.Worker()->GetSize() : 0;
}

TvcNetStreamCacheManager::Entry TvcNetStreamCacheManager::Join(const QString &url)
{
    std::unique_lock guard(m_lock);
    Entry entry = StartedEntryOf(guard, url);
    // Join never creates an entry: a URL without one gives nullptr and takes no count.
    if (entry)
        ++entry->FCount;
    return entry;
}

TvcNetStreamCacheManager::Entry TvcNetStreamCacheManager::Acquire(const TvcNetWorkerParams &params)
{
    std::unique_lock guard(m_lock);
    if (Entry entry = StartedEntryOf(guard, params.url)) {
        ++entry->FCount;
        return entry;
    }
    // The entry goes in first, without its worker: a second first stream of the address waits for
    // it instead of making another worker, and nobody waits for the server under the lock.
    auto entry = std::make_shared<TkrUsedStreamsCount>();
    entry->FURL = params.url;
    entry->FStarting = true;
    // This count of 1 belongs to the caller; threads that find the entry after it starts add their
    // own.
    entry->FCount = 1;
    m_streams.push_back(entry);
    guard.unlock();

    std::unique_ptr<TvcNetBaseCommonStream> worker;
    try {
        worker = m_streamClass(params);
    } catch (...) {
        guard.lock();
        m_streams.erase(std::find(m_streams.begin(), m_streams.end(), entry));
        guard.unlock();
        m_started.notify_all();
        throw;
    }
    guard.lock();
    entry->FStream = std::move(worker);
    entry->FStarting = false;
    guard.unlock();
    // All threads waiting in StartedEntryOf share this one condition variable, whatever their URL,
    // so every one of them is woken.
    m_started.notify_all();
    return entry;
}

void TvcNetStreamCacheManager::Release(const Entry &entry)
{
    if (!entry)
        return;
    std::unique_lock guard(m_lock);
    const auto it = std::find(m_streams.begin(), m_streams.end(), entry);
    // An entry no longer in the list is ignored, so releasing after the list was cleared does
    // nothing.
    if (it == m_streams.end())
        return;
    // The worker lives until the last count goes. For example, with two streams on one URL the
    // worker survives the first Release and is destroyed by the second.
    if (--entry->FCount < 1) {
        m_streams.erase(it);
        entry->FStream.reset(); // ends and joins the worker's thread, closes its cache entry
    }
}

int64_t TvcNetStreamCacheManager::StreamReadRequest(const QString &url, void *buffer, int64_t offset,
                                                    int64_t count)
{
    const TEntryHold hold(*this, Join(url));
    // A URL with no ready entry raises instead of reading.
    if (!hold.Worker())
        throw Exception(QStringLiteral("TkrWininetPluginStreamCacheManager.StreamReadRequest: Common stream not found"));
    return hold.Worker()->StreamReadRequest(buffer, offset, count);
}

size_t TvcNetStreamCacheManager::WorkerCount() const
{
    std::shared_lock guard(m_lock);
    // Entries whose worker is still being built are not counted.
    return static_cast<size_t>(
        std::count_if(m_streams.begin(), m_streams.end(), [](const Entry &e) { return !e->FStarting; }));
}

// ---- Remote streams ----

TvcBaseNetStream::TvcBaseNetStream(TvcNetStreamCacheManager &manager, const TvcNetWorkerParams &params)
    : m_manager(manager), m_params(params), m_streamID(++g_streamCounter)
{
    // Returns once the worker's first answer has begun: an answer without a length is not waited
    // for; its size comes when its body ends (KnownSize, or Size() that waits for it).
    m_entry = m_manager.Acquire(m_params);
    // A worker that failed before it learnt the size has nothing to read: joining it is the failure.
    TvcNetBaseCommonStream *worker = m_entry->FStream.get();
    if (worker->KnownSize() < 0) {
        const QString error = worker->GetErrorText();
        if (!error.isEmpty()) {
            // The count Acquire took is handed back before raising, because no destructor runs for
            // a constructor that throws.
            m_manager.Release(m_entry);
            throw Exception(error);
        }
    }
}

TvcBaseNetStream::~TvcBaseNetStream()
{
    m_manager.Release(m_entry);
}

int32_t TvcBaseNetStream::Read(void *buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    // The worker serves each read at this stream's own position, so streams sharing one worker
    // keep separate offsets.
    const int64_t n = m_entry->FStream->StreamReadRequest(buffer, m_position, count);
    m_position += n;
    return static_cast<int32_t>(n);
}

int32_t TvcBaseNetStream::Write(const void *, int32_t)
{
    throw EStreamError(QStringLiteral("Stream write error"));
}

int64_t TvcBaseNetStream::KnownSize() const
{
    // A size already set by SetSize or learnt by Seek is used before asking the worker.
    if (m_size >= 0)
        return m_size;
    return m_entry->FStream->KnownSize();
}

int64_t TvcBaseNetStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t size = KnownSize();
    // Only a seek from the end needs the size: it waits for the end of an answer without a length.
    if (size < 0 && origin == TSeekOrigin::soEnd)
        size = m_entry->FStream->GetSize();
    // Only a known size is cached in m_size.
    if (size >= 0)
        m_size = size;
    int64_t position = m_position;
    switch (origin) {
    case TSeekOrigin::soBeginning:
        position = offset;
        break;
    case TSeekOrigin::soCurrent:
        position = m_position + offset;
        break;
    case TSeekOrigin::soEnd:
        position = m_size + offset;
        break;
    }
    // With a known size the position is clamped to 0..size. For example, with size 100, Seek(-10,
    // soEnd) gives 90 and Seek(50, soCurrent) from 80 gives 100. Without a size only a negative
    // position is raised to 0.
    m_position = size >= 0 ? std::clamp<int64_t>(position, 0, size) : std::max<int64_t>(position, 0);
    return m_position;
}

void TvcBaseNetStream::SetSize(int64_t newSize)
{
    // Changes only this stream's view of the size; the worker and other streams are untouched.
    m_size = newSize;
}

TvcNetBaseCommonStream *TvcBaseNetStream::GetCommonStream() const
{
    return m_entry ? m_entry->FStream.get() : nullptr;
}

QByteArray TvcBaseNetStream::GetPostData() const
{
    const TvcNetBaseCommonStream *worker = GetCommonStream();
    // Without a worker the POST body comes from the parameters this stream was opened with.
    return worker ? worker->PostData() : m_params.postData;
}

bool TvcBaseNetStream::IsRangeSupported() const
{
    TvcNetBaseCommonStream *worker = GetCommonStream();
    return worker && worker->IsRangeSupported();
}

void TvcBaseNetStream::SetClearAfterClose()
{
    if (TvcNetBaseCommonStream *worker = GetCommonStream())
        worker->CacheFile().SetClearAfterClose(true);
}

void TvcBaseNetStream::LinkCacheTo(const QString &key)
{
    if (TvcNetBaseCommonStream *worker = GetCommonStream())
        worker->CacheFile().LinkCacheTo(key);
}

// ---- The IStream adapter ----

TvcNetBaseStreamAdapter::TvcNetBaseStreamAdapter(std::unique_ptr<TvcBaseNetStream> stream)
    : TsuStreamAdapter(std::unique_ptr<TStream>(stream.get())), m_netStream(stream.release())
{
}

HRESULT TvcNetBaseStreamAdapter::Clone(std::shared_ptr<IStream> *out)
{
    if (!out)
        return STG_E_INVALIDPOINTER;
    out->reset();
    try {
        // The clone is a new stream with its own count, taken through the same manager. It shares
        // the worker while that URL's entry is alive, and it carries the worker's current POST
        // data.
        TvcNetWorkerParams params = m_netStream->Params();
        params.postData = m_netStream->GetPostData();
        *out = std::make_shared<TvcNetBaseStreamAdapter>(
            std::make_unique<TvcBaseNetStream>(m_netStream->Manager(), params));
        return S_OK;
    } catch (...) {
        // Any exception, including a worker that fails to start, is turned into E_FAIL with its
        // error info rather than escaping through the HRESULT interface.
        SetOleErrorInfoFromCurrentException(E_FAIL);
        return E_FAIL;
    }
}

bool TvcNetBaseStreamAdapter::IsRangeSupported()
{
    return m_netStream->IsRangeSupported();
}

QString TvcNetBaseStreamAdapter::GetErrorText()
{
    TvcNetBaseCommonStream *worker = m_netStream->GetCommonStream();
    return worker ? worker->GetErrorText() : QString();
}

const IkrDownloadedChunks *TvcNetBaseStreamAdapter::GetDownloadedChunks()
{
    TvcNetBaseCommonStream *worker = m_netStream->GetCommonStream();
    // The chunk list belongs to the worker's cache file, so the pointer stays valid while this
    // adapter's stream holds its count.
    return worker ? &worker->CacheFile().DownloadedChunks() : nullptr;
}

void TvcNetBaseStreamAdapter::SetClearAfterClose()
{
    m_netStream->SetClearAfterClose();
}

void TvcNetBaseStreamAdapter::LinkCacheTo(const QString &key)
{
    m_netStream->LinkCacheTo(key);
}

QString TvcNetBaseStreamAdapter::GetURL()
{
    TvcNetBaseCommonStream *worker = m_netStream->GetCommonStream();
    return worker ? worker->GetCurrentURL() : QString();
}

QString TvcNetBaseStreamAdapter::GetResponseHeaders()
{
    TvcNetBaseCommonStream *worker = m_netStream->GetCommonStream();
    return worker ? worker->ResponseHeaders() : QString();
}

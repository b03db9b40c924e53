#include "net/vcNetIndyCommonStreamUnit.h"
#include "net/vcNetIndyCommonStreamUnitResponse.h"

#include "foundation/ProductSettings.h"
#include "net/AnswerAccount.h"
#include "net/HttpHeaderText.h"
#include "net/vcNetHTMLEncodeUtilsUnit.h"
#include "net/vcNetStreamManager.h"
#include "rtl/TickCount.h"

#include <QUrl>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

const QString kReadRequest = QStringLiteral("TvcIndyCommonCacheStream.StreamReadRequest: ");
const QString kResumeRefused = QStringLiteral("Сервер отказывается предоставлять функцию докачки.");
const QString kInterrupted = QStringLiteral("Загрузка по требуемому смещению была прервана. ");
// The start of the error of an answer that contradicts itself (libcurl's text for such a reply).
const QString kMisstated = QStringLiteral("Weird server reply: ");

// Addresses on the cloud service's direct-content host (the host the Dropbox gate rewrites links
// to) are fetched with HTTP/1.0.
QString Http10Host()
{
    return ProductSettings::Value(QStringLiteral("DropboxContentHost"),
                                  QStringLiteral("dl.dropboxusercontent.com"))
        .toLower();
}

// The cloud service's storage host, whose answers count as range-capable even when they come as 200.
QString RangeStorageHost()
{
    return ProductSettings::Value(QStringLiteral("YandexDiskStorageHost"),
                                  QStringLiteral("downloader.disk.yandex.ru"))
        .toLower();
}

} // namespace

const QString TvcIndyCommonCacheStream::kShortTransferText =
    QStringLiteral("Сервер передал меньше данных, чем объявил в ответе.");
const QString TvcIndyCommonCacheStream::kFileChangedText =
    QStringLiteral("Файл на сервере изменился во время загрузки.");
const QString TvcIndyCommonCacheStream::kNoProgressText =
    QStringLiteral("Сервер раз за разом не передаёт запрошенные данные.");

std::unique_ptr<TvcNetBaseCommonStream> TvcIndyCommonCacheStream::Create(const TvcNetWorkerParams &params)
{
    std::unique_ptr<TvcIndyCommonCacheStream> worker(new TvcIndyCommonCacheStream(params));
    worker->Start();
    worker->WaitForStart();
    worker->m_ready.store(true);
    return worker;
}

TvcIndyCommonCacheStream::TvcIndyCommonCacheStream(const TvcNetWorkerParams &params)
    : TvcNetBaseCommonStream(params), m_version(CacheFile().DownloadedChunks(),
                                                [this](int64_t offset, void *buffer, int64_t count) {
                                                    return CacheFile().ReadIfCached(offset, buffer, count);
                                                }),
      m_writer(
          [this](const char *bytes, int64_t offset, int64_t len) {
              CacheFile().Write(bytes, offset, len);
              NotifyChange();
          },
          WriteDepth)
{
    m_responseStream = std::make_unique<TResponseProxyStream>(*this);
    // A map that knows the size: nothing is fetched until a reader asks for a missing range.
    const int64_t known = CacheFile().DownloadedChunks().FullSize();
    if (known != 0) {
        SetSize(known);
        DecideRangeSupport(true);
        SetRequestedOffset(known);
    }
}

TvcIndyCommonCacheStream::~TvcIndyCommonCacheStream()
{
    TerminateAndJoin();
}

// ---- State ----

QString TvcIndyCommonCacheStream::GetErrorText() const
{
    std::lock_guard guard(m_lock);
    return m_errorText;
}

void TvcIndyCommonCacheStream::SetErrorText(const QString &text)
{
    std::lock_guard guard(m_lock);
    m_errorText = text;
    m_errorCode = 0;
    m_errorContent.clear();
    m_hasError.store(!text.isEmpty());
    NotifyChange();
}

QString TvcIndyCommonCacheStream::GetErrorContent() const
{
    std::lock_guard guard(m_lock);
    return m_errorContent;
}

QString TvcIndyCommonCacheStream::GetErrorCharset() const
{
    std::lock_guard guard(m_lock);
    return m_errorCharset;
}

int32_t TvcIndyCommonCacheStream::GetErrorCode() const
{
    std::lock_guard guard(m_lock);
    return m_errorCode;
}

void TvcIndyCommonCacheStream::SetHTTPError(const QString &text, const QString &content,
                                            const QString &charset, int32_t code)
{
    std::lock_guard guard(m_lock);
    m_errorText = text;
    m_errorContent = content;
    m_errorCharset = charset;
    m_errorCode = code;
    m_hasError.store(!text.isEmpty());
    NotifyChange();
}

void TvcIndyCommonCacheStream::SetSize(int64_t size)
{
    m_size.store(size);
    m_sizeUnknown.store(false);
    NotifyChange();
}

void TvcIndyCommonCacheStream::DecideRangeSupport(bool supported)
{
    SetRangeSupported(supported);
    m_rangeSupportUnknown.store(false);
    NotifyChange();
}

void TvcIndyCommonCacheStream::SetRequestedOffset(int64_t value)
{
    std::lock_guard guard(m_lock);
    // The size test comes first: range support may still be undecided while the size is not known.
    // A move that can't be made leaves a pending request (a resume) in place instead of
    // cancelling it.
    if (value < 0 || (SizeKnown() && IsRangeSupported()))
        m_requestedOffset = value;
    NotifyChange();
}

void TvcIndyCommonCacheStream::MoveRequestedOffset(int64_t value)
{
    std::lock_guard guard(m_lock);
    m_requestedOffset = value;
    NotifyChange();
}

int64_t TvcIndyCommonCacheStream::GetRequestedOffset() const
{
    std::lock_guard guard(m_lock);
    return m_requestedOffset;
}

bool TvcIndyCommonCacheStream::Downloading() const
{
    std::lock_guard guard(m_lock);
    return m_downloading;
}

bool TvcIndyCommonCacheStream::IsRangeSupported()
{
    // The worker thread decides; it never waits for itself.
    while (!RangeDecided() && !OnOwnThread() && !Terminated() && !Finished() && !m_hasError.load())
        WaitForChange(Timing().pollMs);
    return RangeSupportedFlag();
}

int64_t TvcIndyCommonCacheStream::GetSize()
{
    // A size only ever comes from an answer: a failure never makes one (not even 0), so a stored
    // error, or a thread that ended, while it is unknown is raised instead.
    while (!SizeKnown()) {
        if (m_hasError.load())
            throw Exception(GetErrorText());
        if (Terminated() || Finished())
            throw Exception(QStringLiteral("TvcIndyCommonCacheStream.GetSize: ") + kInterrupted +
                            GetErrorText());
        if (TNetReaderStopScope::StopRequested())
            throw EAbort();
        WaitForChange(Timing().pollMs);
    }
    return m_size.load();
}

int64_t TvcIndyCommonCacheStream::KnownSize() const
{
    return SizeKnown() ? m_size.load() : -1;
}

// ---- Start ----

void TvcIndyCommonCacheStream::WaitForStart()
{
    while (!RangeDecided() && !Terminated() && !Finished()) {
        if (m_hasError.load())
            break;
        if (TNetReaderStopScope::StopRequested())
            throw EAbort();
        WaitStep();
    }
    const QString error = GetErrorText();
    if (error.isEmpty())
        return;
    const QString content = GetErrorContent();
    if (!content.isEmpty())
        throw EVcHTTPProtocolException(GetErrorCode(), error, content, GetErrorCharset(), GetCurrentURL());
    throw Exception(error);
}

// ---- The worker loop ----

void TvcIndyCommonCacheStream::Execute()
{
    int attempt = 0;
    bool relayPending = false;
    while (!Terminated()) {
        try {
            const int current = attempt++;
            switch (DownloadStep(current, relayPending)) {
            case Step::Idle:
                attempt = current; // no request, no attempt
                break;
            case Step::Progress:
                attempt = 0;
                break;
            case Step::NoProgress:
                // A request that brought nothing new counts like one that failed.
                if (attempt >= MaxAttempts)
                    throw Exception(kNoProgressText);
                Resume();
                Sleep(Timing().retryPauseMs);
                break;
            }
        } catch (const net::EHttpClientError &e) {
            using net::HttpErrorKind;
            const auto *protocol = dynamic_cast<const net::EHttpProtocolError *>(&e);
            const int status = protocol ? protocol->ErrorCode() : 0;
            bool final = false;
            switch (e.Kind()) {
            case HttpErrorKind::Resolve:
                final = !Proxy().AutoBrute;
                break;
            case HttpErrorKind::UnknownProtocol:
            case HttpErrorKind::TlsLibrary:
            case HttpErrorKind::TlsVerification:
            case HttpErrorKind::BadAnswer: // asked again, the server states its answer the same way
                final = true;
                break;
            case HttpErrorKind::Protocol:
                final = status == 404 || status == 410 || ((status == 403 || status == 503) && !relayPending);
                break;
            case HttpErrorKind::ConnectTimeout:
                // No server answers in time: only the relay attempt, when one is pending, may help.
                final = !relayPending;
                break;
            case HttpErrorKind::Transient:
                break;
            }
            // A step that proved enough new bytes before it failed was progress: the count of
            // failures in a row starts again (a line that breaks now and then is never given up
            // on, one that dribbles is).
            if (m_pace.Proved(GetTickCount64(), m_newInThisGet.load()) || m_version.Grew())
                attempt = 0;
            if (final)
                attempt = MaxAttempts;
            if (attempt < MaxAttempts) {
                Resume();
                if (!relayPending)
                    Sleep(Timing().retryPauseMs);
                continue;
            }
            StoreError(std::current_exception());
        } catch (...) {
            StoreError(std::current_exception());
        }
    }
}

void TvcIndyCommonCacheStream::Resume()
{
    // From where the bytes the failed request kept (or found held) end without a gap; a reader's
    // request made meanwhile wins. (A whole answer to a request for a later offset proves nothing
    // before that offset.)
    // Held bytes after that point are not asked for again.
    const int64_t from =
        CacheFile().DownloadedChunks().FirstMissingFrom(std::max(m_rangeStart.load(), m_resumeEnd));
    {
        std::lock_guard guard(m_lock);
        if (m_requestedOffset == -1)
            m_requestedOffset = from;
    }
    NotifyChange();
}

void TvcIndyCommonCacheStream::StoreError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const net::EHttpProtocolError &e) {
        // Only stored: the request already consumed the requested offset, so the worker idles.
        const QString headers = net::HeaderLinesToCommaText(e.Head().headerLines);
        QString charset;
        const QString content = DecodeHttpBodyBytes(e.ErrorContent(), headers, charset);
        SetHTTPError(e.Message(), content, charset, e.ErrorCode());
        return;
    } catch (const Exception &e) {
        // A failure of the client keeps libcurl's own detail ("Out of memory" alone tells nothing
        // of a header section that was too large).
        SetErrorText(e.Message());
    } catch (const std::exception &e) {
        SetErrorText(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        SetErrorText(QStringLiteral("Unknown error"));
    }
    SetRequestedOffset(-1);
    // The size stays unknown: a failure is never an empty file.
    if (!RangeDecided())
        DecideRangeSupport(false);
    if (m_ready.load())
        NotifyException(error); // may throw: that ends the thread
}

TvcIndyCommonCacheStream::Step TvcIndyCommonCacheStream::DownloadStep(int attempt, bool &relayPending)
{
    if (m_versionChanged.load()) {
        // Nothing more is fetched of a file that changed: its old bytes are gone, its new ones
        // never join them.
        WaitForChange(Timing().pollMs);
        return Step::Idle;
    }
    // While a version waits for its proof, every request asks for the held bytes it has not been
    // compared with: a reader's bytes of that version are kept only once it is proven.
    const int64_t proofFrom = m_version.ProofFrom();
    int64_t offset = -1;
    {
        // Take the request and mark the transfer running in one go, so a reader never sees the
        // worker idle in between.
        std::lock_guard guard(m_lock);
        const int64_t size = m_size.load();
        if (m_requestedOffset >= 0 && !(size != 0 && m_requestedOffset >= size)) {
            offset = proofFrom >= 0 ? proofFrom : m_requestedOffset;
            m_requestedOffset = -1;
            m_rangeStart.store(offset);
            m_bodyStart.store(-1);
            m_receivedInThisGet.store(0);
            m_downloading = true;
        }
    }
    if (offset < 0) {
        WaitForChange(Timing().pollMs); // a reader's request wakes it
        return Step::Idle;
    }
    m_proofRequest = proofFrom >= 0;
    m_resumeRefused.store(false);
    const bool sizeKnownBefore = SizeKnown();
    bool complete = false;
    try {
        complete = RunRequest(offset, attempt, relayPending);
    } catch (...) {
        std::lock_guard guard(m_lock);
        m_downloading = false;
        throw;
    }
    {
        std::lock_guard guard(m_lock);
        m_downloading = false;
    }
    NotifyChange();
    if (m_versionChanged.load())
        throw Exception(kFileChangedText);
    if (m_resumeRefused.load())
        throw Exception(kResumeRefused);
    if (complete && m_bodyStart.load() >= 0) {
        const int64_t end = m_bodyStart.load() + m_receivedInThisGet.load();
        CheckShortTransfer(end);
        // An answer that ends before the end of the file, however honestly, is judged like a
        // broken one: too little for what it cost, it is a failed attempt (one that brings a
        // byte an answer at once never counts as progress).
        const bool endsTheFile = SizeKnown() ? end >= m_size.load() : !m_answerIsRange;
        if (!endsTheFile && !m_pace.Proved(GetTickCount64(), m_newInThisGet.load()))
            throw net::EHttpClientError(net::HttpErrorKind::Transient, 0, TTransferPace::kTooSlowText);
        if (!SizeKnown() && !m_answerIsRange) {
            // A whole answer that ran to its end without a stated length ends where the file
            // ends; a transfer that was broken off tells nothing about the size.
            SetSize(end);
        } else if (!SizeKnown()) {
            // One part of a file of unknown size: the next part follows (no reader can move the
            // worker before the size is known), up to a 416 at the end.
            m_cleanPartEnd = end;
            {
                std::lock_guard guard(m_lock);
                if (m_requestedOffset < 0)
                    m_requestedOffset = end;
            }
            NotifyChange();
        }
    }
    if (!RangeDecided())
        DecideRangeSupport(false);
    const bool progress = m_newInThisGet.load() > 0 || m_version.Grew() || SizeKnown() != sizeKnownBefore;
    return progress ? Step::Progress : Step::NoProgress;
}

void TvcIndyCommonCacheStream::CheckShortTransfer(int64_t end)
{
    if (m_expectedEnd < 0 || end >= m_expectedEnd)
        return;
    // Ended cleanly, but short: from a server that serves ranges it is resumed like a broken
    // transfer and counts as a failed attempt unless it brought new bytes; from one that does not
    // nothing can bring the rest.
    if (!RangeSupportedFlag())
        throw Exception(kShortTransferText);
    throw net::EHttpClientError(net::HttpErrorKind::Transient, 0, kShortTransferText);
}

bool TvcIndyCommonCacheStream::RunRequest(int64_t offset, int attempt, bool &relayPending)
{
    m_receivedInThisGet.store(0);
    m_newInThisGet.store(0);
    m_rangeStart.store(offset);
    m_bodyStart.store(-1);
    m_expectedEnd = -1;
    m_answerIsRange = false;
    m_pace.Start(GetTickCount64(), SizeKnown() ? m_size.load() - offset : -1);
    m_readThrough = false;
    m_endUnstated = false;
    m_lastByteHeld = false;
    m_resumeEnd = -1;
    m_version.NewRequest();

    net::HttpRequest request;
    request.url = URL();
    request.rangeFrom = offset;
    request.post = !PostData().isEmpty();
    request.postData = PostData();
    request.userAgent = GetUserAgent();
    request.http10 = URL().toLower().contains(Http10Host());
    request.maxRedirects = 15;
    request.headersOfRedirects = true; // their headers count as the last ones that arrived
    request.tls = GetTlsChoice();
    request.lowSpeedTimeSeconds = Timing().readTimeoutSeconds;
    // A request asks for the version the held bytes are of while one validator names it: a server
    // that has another answers with the whole new file instead of a part of it.
    const QByteArray ifRange = m_version.IfRange();
    m_ifRangeSent = !ifRange.isEmpty();
    if (m_ifRangeSent)
        request.headers << "If-Range: " + ifRange;
    SetupProxy(request, URL(), Proxy(), attempt, relayPending);
    // No relay attempt ever follows one through the user's own proxy.
    if (Proxy().UseManualProxy)
        relayPending = false;

    net::HttpCallbacks callbacks;
    callbacks.onHeaders = [this](const net::HttpResponseHead &head) { return HeadersAvailable(head); };
    m_responseStream->Reset();
    callbacks.onBody = [this](const char *data, size_t size) {
        // libcurl hands over at most CURL_MAX_READ_SIZE bytes a block.
        m_responseStream->Write(data, static_cast<int32_t>(size));
        return true;
    };
    callbacks.onProgress = [this] { return KeepTransferring(); };
    callbacks.onRedirect = [this](const QString &location) {
        if (!location.isEmpty())
            SetCurrentURL(location);
    };

    net::THttpClient client;
    net::HttpResult result;
    try {
        result = client.Perform(request, callbacks);
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        try {
            WriteGathered(); // what arrived before the failure is proven all the same
        } catch (...) {
            // A piece that could not be written ends the worker, whatever ended the transfer.
            failure = std::current_exception();
        }
        std::rethrow_exception(failure);
    }
    if (m_lastByteHeld && !result.brokenOff && !m_versionChanged.load())
        TakeBytes(&m_lastByte, m_expectedEnd - 1, 1);
    m_lastByteHeld = false;
    WriteGathered();
    return !result.brokenOff;
}

void TvcIndyCommonCacheStream::DropChangedVersion()
{
    // Readers fail from here on; the entry's files go when it closes, so the next worker of the
    // address fetches the new version from its start.
    m_versionChanged.store(true);
    TvcNetCacheFile &cache = CacheFile();
    cache.SetClearAfterClose(true);
    m_version.Forget();
    cache.DownloadedChunks().Clear();
    cache.DownloadedChunks().SetFullSize(0);
    NotifyChange();
}

bool TvcIndyCommonCacheStream::RangeNotSatisfiable(const net::HttpResponseHead &head)
{
    net::UnsatisfiedContext context;
    context.requestFrom = m_rangeStart.load();
    context.knownSize = SizeKnown() ? m_size.load() : -1;
    context.heldUpToRequest =
        context.requestFrom > 0 &&
        CacheFile().DownloadedChunks().CheckForFullDuplicating(context.requestFrom - 1, 1);
    context.cleanPartEnd = m_cleanPartEnd;
    switch (net::ReadUnsatisfied(head, context)) {
    case net::UnsatisfiedVerdict::Failure:
        return true;
    case net::UnsatisfiedVerdict::Changed:
        DropChangedVersion();
        return false;
    case net::UnsatisfiedVerdict::EndOfFile:
        SetSize(context.requestFrom);
        CacheFile().DownloadedChunks().SetFullSize(context.requestFrom);
        return false;
    }
    return true;
}

bool TvcIndyCommonCacheStream::HeadersAvailable(const net::HttpResponseHead &head)
{
    SetResponseHeaders(net::HeaderLinesToCommaText(head.headerLines));
    if (!head.effectiveUrl.isEmpty())
        SetCurrentURL(head.effectiveUrl);
    if (head.statusCode == 416)
        return RangeNotSatisfiable(head);
    if (head.statusCode < 200 || head.statusCode > 299)
        return true;

    const int64_t rangeStart = m_rangeStart.load();
    net::AnswerContext context;
    context.requestFrom = rangeStart;
    context.knownSize = SizeKnown() ? m_size.load() : -1;
    context.ifRangeSent = m_ifRangeSent;
    const net::AnswerReading answer = net::ReadAnswer(head, context);
    switch (answer.verdict) {
    case net::AnswerVerdict::Misstated:
        // Asked again, the server would state it the same way.
        throw net::EHttpClientError(net::HttpErrorKind::BadAnswer, 0, kMisstated + answer.detail);
    case net::AnswerVerdict::Changed:
        // None of the bytes of another version join those of the first.
        DropChangedVersion();
        return false;
    case net::AnswerVerdict::RefusedResume:
        // None of its bytes are kept. Range support stays undecided here, so that a first answer of
        // this kind fails the start.
        m_resumeRefused.store(true);
        return false;
    case net::AnswerVerdict::Take:
        break;
    }
    // Which version its bytes are of (FileVersion.h).
    m_version.Begin(answer.validators, answer.isRange, m_ifRangeSent, m_proofRequest);

    // The size, only from an answer that starts where the request did.
    if (!SizeKnown() && answer.bodyStart == rangeStart && answer.total >= 0) {
        SetSize(answer.total);
        CacheFile().DownloadedChunks().SetFullSize(answer.total);
    }
    if (!RangeDecided()) {
        bool supported = false;
        if (rangeStart != 0)
            supported = answer.isRange && answer.bodyStart == rangeStart;
        else if (QUrl(GetCurrentURL()).host().toLower().contains(RangeStorageHost()))
            supported = true;
        else
            supported = head.statusCode == 206 || answer.isRange;
        DecideRangeSupport(supported);
    }
    m_answerIsRange = answer.isRange;
    m_expectedEnd = answer.bodyEnd;
    m_readThrough = !answer.isRange && answer.bodyStart < rangeStart;
    m_endUnstated = !answer.isRange && head.contentLength < 0 && answer.bodyEnd >= 0;
    m_resumeEnd = answer.bodyStart;
    m_bodyStart.store(answer.bodyStart);
    return true;
}

void TvcIndyCommonCacheStream::ReceiveData(const char *data, size_t size)
{
    if (m_resumeRefused.load() || m_versionChanged.load() || size == 0)
        return;
    const int64_t pos = m_bodyStart.load() + m_receivedInThisGet.load();
    int64_t count = static_cast<int64_t>(size);
    // Only the bytes the answer names are the file's.
    const bool overrun = m_expectedEnd >= 0 && pos + count > m_expectedEnd;
    if (overrun && !m_answerIsRange) {
        // A whole answer longer than the file's known size is of another version: none of it
        // is kept, not even the bytes up to that size.
        m_lastByteHeld = false;
        DropChangedVersion();
        return;
    }
    if (overrun)
        count = std::max<int64_t>(0, m_expectedEnd - pos);
    // The last byte of a body that states no length of its own is kept only once the body ends
    // there: before that, nobody could tell it from a longer one.
    int64_t keep = count;
    if (m_endUnstated && !overrun && count > 0 && pos + count == m_expectedEnd) {
        m_lastByte = data[count - 1];
        m_lastByteHeld = true;
        keep = count - 1;
    }
    if (!TakeBytes(data, pos, keep))
        return;
    m_receivedInThisGet.fetch_add(count);
    DataReceived(count);
    // Written in pieces of a MiB, or as soon as the gathered bytes complete what a waiting reader
    // needs (bytes past that need wait for their piece).
    const int64_t needEnd = m_readerNeedsEnd.load();
    const int64_t gatheredEnd = m_gatheredAt + static_cast<int64_t>(m_gathered.size());
    if (m_gathered.size() >= GatherSize ||
        (m_waitingReaders.load() > 0 && m_gatheredAt < needEnd && gatheredEnd >= needEnd))
        FlushGathered();
    if (overrun)
        throw net::EHttpClientError(net::HttpErrorKind::BadAnswer, 0,
                                    kMisstated +
                                        QStringLiteral("the answer's body runs past the end of its range"));
}

bool TvcIndyCommonCacheStream::TakeBytes(const char *data, int64_t pos, int64_t count)
{
    const bool same = m_version.Pass(data, pos, count,
                                     [this](const char *bytes, int64_t at, int64_t n, bool held, bool kept) {
                                         // Bytes that are kept, or held and the same, carry the point a
                                         // resume goes on from.
                                         if ((held || kept) && m_resumeEnd == at)
                                             m_resumeEnd = at + n;
                                         if (held)
                                             PassHeld(at, n);
                                         else if (kept)
                                             KeepBytes(bytes, at, n);
                                     });
    if (!same) {
        m_lastByteHeld = false;
        DropChangedVersion();
    }
    return same;
}

void TvcIndyCommonCacheStream::PassHeld(int64_t pos, int64_t count)
{
    // Already cached: skip behind the cached range instead of passing it. Not an answer that is to
    // prove its version on them, nor a whole answer to a request for a later offset (asked again
    // it would start over).
    FlushGathered();
    if (m_version.Proving() || m_readThrough)
        return;
    TkrDownloadedChunks &chunks = CacheFile().DownloadedChunks();
    TDownloadedChunk range;
    if (chunks.FindContainingRange(pos + count - 1, range)) {
        if (SizeKnown() && range.Last == m_size.load())
            SetRequestedOffset(m_size.load());
        else if (!chunks.IsRequestedOffsetNearLastUpdatedBlock(range.Last))
            MoveRequestedOffset(range.Last);
    }
}

void TvcIndyCommonCacheStream::KeepBytes(const char *data, int64_t pos, int64_t count)
{
    if (m_gathered.empty()) {
        if (m_gathered.capacity() < GatherSize)
            m_gathered.reserve(GatherSize + GatherSize / 2);
        m_gatheredAt = pos;
        m_gatherTick = GetTickCount64();
    } else if (m_gatheredAt + static_cast<int64_t>(m_gathered.size()) != pos) {
        // A gap (bytes passed over held ones or left out): a piece of its own.
        FlushGathered();
        KeepBytes(data, pos, count);
        return;
    }
    m_gathered.insert(m_gathered.end(), data, data + count);
    m_newInThisGet.fetch_add(count);
}

void TvcIndyCommonCacheStream::FlushGathered()
{
    if (m_gathered.empty())
        return;
    // The range is recorded, and readers woken, only once the piece is in the cache.
    std::vector<char> piece = std::move(m_gathered);
    m_gathered = m_writer.TakeBuffer();
    m_writer.Submit(std::move(piece), m_gatheredAt);
}

void TvcIndyCommonCacheStream::WriteGathered()
{
    FlushGathered();
    m_writer.Drain();
}

bool TvcIndyCommonCacheStream::KeepTransferring()
{
    if (Terminated() || m_versionChanged.load())
        return false;
    // A waiting reader gets what has arrived within one poll, whatever the piece's size.
    if (!m_gathered.empty() && m_waitingReaders.load() > 0 && m_gatheredAt < m_readerNeedsEnd.load() &&
        GetTickCount64() - m_gatherTick >= static_cast<uint64_t>(Timing().pollMs))
        FlushGathered();
    // A request for a proof is not given up before its answer shows its version; an answer that is
    // to prove its version goes on for the reader it was asked for, up to its proof, unless it has
    // nothing more to compare nearby. One that proved itself goes on to a reader's offset ahead of
    // it: asked for anew, the bytes there would have to prove themselves again.
    const int64_t body = m_bodyStart.load();
    const int64_t pos = body >= 0 ? body + m_receivedInThisGet.load() : m_rangeStart.load();
    const int64_t requested = GetRequestedOffset();
    if (m_version.Proving()) {
        if (m_version.Hopeless(pos, TkrDownloadedChunks::NearWindow)) {
            WriteGathered();
            return false;
        }
    } else if (requested >= 0 && !(m_version.ProvenHere() && requested >= pos) &&
               !(m_proofRequest && body < 0)) {
        // Somebody wants another offset: end this transfer; the next step starts there.
        WriteGathered();
        CacheFile().Flush();
        return false;
    }
    // A transfer that keeps alive without bringing enough is cut: a failed attempt.
    if (!m_pace.KeepsPace(GetTickCount64(), m_receivedInThisGet.load()))
        throw net::EHttpClientError(net::HttpErrorKind::Transient, 0, TTransferPace::kTooSlowText);
    return true;
}

// ---- Readers ----

int64_t TvcIndyCommonCacheStream::ClampedLength(int64_t offset, int64_t count) const
{
    int64_t len = count;
    if (SizeKnown() && offset + count > m_size.load())
        len = m_size.load() - offset;
    return len;
}

bool TvcIndyCommonCacheStream::NearHead(int64_t offset) const
{
    TkrDownloadedChunks &chunks =
        const_cast<TvcIndyCommonCacheStream *>(this)->CacheFile().DownloadedChunks();
    if (Downloading()) {
        // The running transfer brings the first missing byte soon: it lies between the transfer's
        // start and a little past what it has received (gathered bytes included).
        const int64_t from = m_rangeStart.load();
        const int64_t body = m_bodyStart.load();
        const int64_t head = std::max(from, body >= 0 ? body + m_receivedInThisGet.load() : 0);
        const int64_t missing = chunks.FirstMissingFrom(offset);
        if (missing >= from && missing < head + TkrDownloadedChunks::NearWindow)
            return true;
    }
    return chunks.IsRequestedOffsetNearLastUpdatedBlock(offset);
}

int64_t TvcIndyCommonCacheStream::StreamReadRequest(void *buffer, int64_t offset, int64_t count)
{
    int64_t len = ClampedLength(offset, count);
    if (len <= 0)
        return 0;
    TkrDownloadedChunks &chunks = CacheFile().DownloadedChunks();
    // The check and the read are one step: a re-link between them can't serve holes as bytes.
    if (const int64_t n = CacheFile().ReadIfCached(offset, buffer, len); n >= 0)
        return n;

    {
        std::lock_guard readGuard(m_readRequestLock);
        struct Waiting
        {
            std::atomic<int> &count;
            explicit Waiting(std::atomic<int> &c) : count(c) { count.fetch_add(1); }
            ~Waiting() { count.fetch_sub(1); }
        } waiting(m_waitingReaders);
        m_readerNeedsEnd.store(offset + len);

        if (!NearHead(offset))
            SetRequestedOffset(chunks.FirstMissingFrom(offset));
        QString error = GetErrorText();
        if (!error.isEmpty())
            throw Exception(kReadRequest + error);
        bool idleBefore = false;
        while (!chunks.CheckForFullDuplicating(offset, len)) {
            error = GetErrorText();
            if (!error.isEmpty())
                throw Exception(kReadRequest + QStringLiteral("2 ") + error);
            if (Finished() || Terminated())
                throw Exception(kReadRequest + kInterrupted + error);
            if (TNetReaderStopScope::StopRequested())
                throw EAbort();
            WaitStep();
            // The size may have become known meanwhile: never wait for bytes past it.
            len = ClampedLength(offset, count);
            if (len <= 0)
                return 0;
            // A worker that went idle, or went elsewhere, without our bytes is moved again.
            const int64_t requested = GetRequestedOffset();
            const bool downloading = Downloading();
            const bool idle = !downloading && (requested < 0 || (SizeKnown() && requested >= m_size.load()));
            if ((requested < 0 && !NearHead(offset)) || (idle && idleBefore))
                SetRequestedOffset(chunks.FirstMissingFrom(offset));
            idleBefore = idle;
        }
    }
    if (const int64_t n = CacheFile().ReadIfCached(offset, buffer, len); n >= 0)
        return n;
    // A re-link took the bytes away meanwhile (it adopted another key's data): wait for them again.
    return StreamReadRequest(buffer, offset, count);
}

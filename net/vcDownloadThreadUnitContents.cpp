/*
 * Reads one remote answer into memory on a thread that the constructor starts, and reports it
 * once. Execute opens the stream, then either refuses the answer or reads it within the size
 * limit, and records the outcome through Finish. It then calls the finish procedure and only after
 * that sets the finished flag that WaitForEnd and pollers watch. The stop flag also ends the
 * stream's own waits.
 */
#include "net/vcDownloadThreadUnitContents.h"

#include "rtl/Exceptions.h"
#include "rtl/Format.h"

#include <chrono>
#include <vector>

const QString TvcGetUrlContentsString::SizeLimitBrokenText =
    QStringLiteral("Поток превышает лимит по размеру: %d против %d");

TvcGetUrlContentsString::TvcGetUrlContentsString(const TvcBaseNetStreamClass &streamClass, const QString &url,
                                                 int64_t sizeLimit, const TvcNetProxySettings &proxy,
                                                 const QByteArray *postData, TFinishProc onFinish)
    : m_streamClass(streamClass), m_url(url), m_sizeLimit(sizeLimit), m_proxy(proxy),
      m_onFinish(std::move(onFinish))
{
    if (postData)
        m_postData = *postData;
    // Started last, in the body, when every field the thread reads is already set.
    m_thread = std::thread([this] { Execute(); });
}

TvcGetUrlContentsString::~TvcGetUrlContentsString()
{
    // Raising the flag first ends a read blocked on a silent server, so the join below does not
    // hang on it.
    Terminate();
    if (m_thread.joinable())
        m_thread.join();
}

bool TvcGetUrlContentsString::WaitForEnd(int ms)
{
    std::unique_lock lock(m_endLock);
    // The flag is set under m_endLock, so a finish between the predicate check and the wait still
    // wakes this wait.
    return m_ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Finished(); });
}

void TvcGetUrlContentsString::Finish(TFinishReason reason, const QString &text)
{
    m_reason = reason;
    m_text = text;
    // Only a complete answer keeps its bytes; a refused or failed one reports an empty buffer.
    if (reason != TFinishReason::frDone)
        m_contents.clear();
}

void TvcGetUrlContentsString::Execute()
{
    // A stop request also ends a wait for bytes from a stalled server.
    const TNetReaderStopScope stopScope(m_terminated);
    try {
        std::unique_ptr<TvcBaseNetStream> stream =
            OpenDownloadStream(m_streamClass, m_url, m_proxy, m_postData);
        // A stated length over the limit is refused at once. An answer without a length is read
        // through the limit plus one byte, so one that never ends is refused as soon as it passes
        // the limit instead of being gathered whole before its size is known.
        const int64_t known = stream->KnownSize();
        if (known > m_sizeLimit) {
            Finish(TFinishReason::frSizeLimitBroken, Format(SizeLimitBrokenText, {known, m_sizeLimit}));
        } else {
            // Example: with a limit of 1000 and no stated length, cap is 1001. A server sending
            // 5000 bytes stops at 1001 and is refused below, with 1001 against 1000.
            const int64_t cap = known >= 0 ? known : m_sizeLimit + 1;
            m_contents.resize(static_cast<qsizetype>(std::max<int64_t>(0, cap)));
            int64_t done = 0;
            while (done < cap && !Terminated()) {
                const int32_t n = stream->Read(m_contents.data() + done,
                                               static_cast<int32_t>(std::min<int64_t>(cap - done, 1 << 20)));
                if (n <= 0)
                    break;
                done += n;
            }
            m_contents.resize(static_cast<qsizetype>(done));
            if (known < 0 && done > m_sizeLimit) {
                Finish(TFinishReason::frSizeLimitBroken, Format(SizeLimitBrokenText, {done, m_sizeLimit}));
            } else {
                // A stated length must be met exactly. Without one, the stream must now know its
                // size, and it must equal what was read. After a stop no error is raised.
                if ((known >= 0 ? done != known : stream->KnownSize() != done) && !Terminated())
                    throw Exception(QStringLiteral("TvcGetUrlContentsString: ") +
                                    TvcDownloadThread::IncompleteDownloadError);
                Finish(TFinishReason::frDone, QString());
            }
        }
    } catch (const Exception &e) {
        Finish(TFinishReason::frError, e.Message());
    } catch (const std::exception &e) {
        Finish(TFinishReason::frError, QString::fromUtf8(e.what()));
    } catch (...) {
        Finish(TFinishReason::frError, QStringLiteral("Unknown error"));
    }
    // Runs before the finished flag is set, so a WaitForEnd that returns true follows the
    // procedure's return.
    if (!Terminated() && m_onFinish)
        m_onFinish(*this, m_reason, m_contents, m_text);
    {
        std::lock_guard lock(m_endLock);
        m_finished.store(true, std::memory_order_release);
    }
    m_ended.notify_all();
}

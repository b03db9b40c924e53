#pragma once
// A whole remote response read into memory in the background, up to a size limit, and reported
// through a finish procedure: the contents, the size that broke the limit, or the error.

#include "net/vcDownloadThreadUnit.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

enum class TFinishReason { frDone, frSizeLimitBroken, frError };

class TvcGetUrlContentsString
{
public:
    // With frDone `contents` holds the response; otherwise `text` tells why there is none.
    using TFinishProc =
        std::function<void(TvcGetUrlContentsString &sender, TFinishReason reason, const QByteArray &contents,
                           const QString &text)>;

    static const QString SizeLimitBrokenText; // "Поток превышает лимит по размеру: %d против %d"

    // Starts reading `url` (a POST of `postData` when that is given and not empty). A remote size
    // above `sizeLimit` is not read: the report is frSizeLimitBroken with the text formatted from the
    // size and the limit. An answer without a length is read until it ends or passes the limit (then
    // the size in the text is the limit plus one). A stream that ends before its size gives frError with the class name and
    // "Не удалось скачать все запрошенные данные.". `onFinish` runs once, on the object's own thread,
    // unless a stop was asked for first; it must not destroy the object.
    TvcGetUrlContentsString(const TvcBaseNetStreamClass &streamClass, const QString &url, int64_t sizeLimit,
                            const TvcNetProxySettings &proxy, const QByteArray *postData, TFinishProc onFinish);
    // Stops the thread (a wait for a stalled server included) and waits for it.
    ~TvcGetUrlContentsString();
    TvcGetUrlContentsString(const TvcGetUrlContentsString &) = delete;
    TvcGetUrlContentsString &operator=(const TvcGetUrlContentsString &) = delete;

    void Terminate() { m_terminated.store(true, std::memory_order_release); }
    bool Terminated() const { return m_terminated.load(std::memory_order_acquire); }
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }
    // Waits up to `ms` milliseconds for the thread to end; true when it has.
    bool WaitForEnd(int ms);

    // The report, also for owners that poll: read once Finished is seen.
    TFinishReason Reason() const { return m_reason; }
    const QByteArray &Contents() const { return m_contents; }
    const QString &Text() const { return m_text; }

private:
    void Execute();
    void Finish(TFinishReason reason, const QString &text);

    TvcBaseNetStreamClass m_streamClass;
    QString m_url;
    int64_t m_sizeLimit;
    TvcNetProxySettings m_proxy;
    QByteArray m_postData;
    TFinishProc m_onFinish;
    TFinishReason m_reason = TFinishReason::frError;
    QByteArray m_contents;
    QString m_text;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_endLock;
    std::condition_variable m_ended;
    std::thread m_thread;
};

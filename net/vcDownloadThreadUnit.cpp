#include "net/vcDownloadThreadUnit.h"

#include "foundation/suFileUtilsUnit.h"
#include "foundation/suFormEncodeUnit.h"
#include "net/vcNetIndyStreamUnit.h"
#include "rtl/Exceptions.h"
#include "rtl/FileLock.h"
#include "rtl/Format.h"
#include "rtl/Streams.h"
#include "rtl/TickCount.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const QString TvcDownloadThread::DestStreamCreateError = QStringLiteral("dest_stream_create_error");
const QString TvcDownloadThread::IncompleteDownloadError =
    QStringLiteral("Не удалось скачать все запрошенные данные.");
const QString TvcDownloadThread::SizeLimitBrokenText =
    QStringLiteral("Поток превышает лимит по размеру: %d против %d");

namespace {

// A file held open, with its lock, for as long as the object lives.
class THeldFile : public THandleStream
{
public:
    explicit THeldFile(UniqueFd fd) : THandleStream(fd.release()) {}
    ~THeldFile() override { ::close(m_handle); }
};

// `path` held when it is a plain file of this user that is not in use (the file utilities' one
// rule: on a file system without locks it always is); null otherwise.
std::unique_ptr<THandleStream> holdUnheldFile(const QString &path)
{
    UniqueFd held = HoldFileUnlessInUse(path);
    return held.valid() ? std::make_unique<THeldFile>(std::move(held)) : nullptr;
}

QString MessageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.Message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

QString DownloadTempName(const QString &destPath)
{
    thread_local std::mt19937 generator{std::random_device{}()};
    return destPath + QString::number(GetTickCount64()) +
           QString::number(std::uniform_int_distribution<uint32_t>(0, 2147483646u)(generator));
}

TvcBaseNetStreamClass IndyPluginStreamClass()
{
    return [](const TvcNetWorkerParams &params) -> std::unique_ptr<TvcBaseNetStream> {
        return std::make_unique<TvcIndyPluginCacheStream>(params);
    };
}

// ---- TvcDownloadThread ----

TvcDownloadThread::TvcDownloadThread(const TvcBaseNetStreamClass &streamClass, const QString &url,
                                     const QString &destPath, bool renameOnSuccess,
                                     const TvcNetProxySettings &proxy, const QByteArray *postData,
                                     int64_t maxBytes)
    : m_streamClass(streamClass), m_url(url), m_renameOnSuccess(renameOnSuccess), m_proxy(proxy),
      m_maxBytes(maxBytes < 0 ? -1 : maxBytes)
{
    if (postData)
        m_postData = *postData;
    if (m_renameOnSuccess) {
        m_fileName = DownloadTempName(destPath);
        m_destFileName = destPath;
    } else {
        m_fileName = destPath;
    }
    m_thread = std::thread([this] { Execute(); });
}

TvcDownloadThread::~TvcDownloadThread()
{
    Terminate();
    if (m_thread.joinable())
        m_thread.join();
    const QString error = ErrorText();
    if (!error.isEmpty() && error != DestStreamCreateError)
        QFile::remove(m_fileName);
}

void TvcDownloadThread::Terminate()
{
    m_terminated.store(true, std::memory_order_release);
}

bool TvcDownloadThread::WaitForEnd(int ms)
{
    std::unique_lock lock(m_endLock);
    return m_ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Finished(); });
}

bool TvcDownloadThread::IsFinished() const
{
    // m_success is written before m_finished is released.
    return Finished() && m_success && Done() == Total();
}

double TvcDownloadThread::GetProgress() const
{
    const int64_t total = Total();
    return total == 0 ? 0.0 : double(Done()) / double(total) * 100.0;
}

QString TvcDownloadThread::ErrorText() const
{
    std::lock_guard guard(m_errorLock);
    return m_errorText;
}

QString TvcDownloadThread::ResultFileName() const
{
    if (!m_renameOnSuccess)
        return m_fileName;
    std::lock_guard guard(m_errorLock);
    return m_resultFileName;
}

std::unique_ptr<THandleStream> TvcDownloadThread::TakeHeldFile()
{
    std::lock_guard guard(m_errorLock);
    return std::move(m_heldFile);
}

void TvcDownloadThread::Fail(const QString &text)
{
    std::lock_guard guard(m_errorLock);
    m_errorText = text;
}

void TvcDownloadThread::RenameToDestination()
{
    if (!m_renameOnSuccess)
        return;
    const QByteArray from = QFile::encodeName(m_fileName);
    const QByteArray to = QFile::encodeName(m_destFileName);
    // An existing destination (a link too) is kept and the new copy goes, in one step.
    int result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without that flag.
        struct stat st;
        if (::lstat(to.constData(), &st) == 0)
            errno = EEXIST;
        else
            result = ::rename(from.constData(), to.constData());
    }
    const auto resultIn = [this](const QString &fileName) {
        std::lock_guard guard(m_errorLock);
        m_resultFileName = fileName;
    };
    if (result == 0) {
        resultIn(m_destFileName);
        return;
    }
    const int error = errno;
    if (error == EEXIST) {
        // A file that nobody holds stays and is held in place of the new copy. One that another run
        // may hold (it may delete it once done with it; on a file system without locks that can't
        // be told, so the fresh copy wins there), or that is no plain file of this user, is left
        // alone, and the copy stays under its own name for this run.
        if (std::unique_ptr<THandleStream> existing = holdUnheldFile(m_destFileName)) {
            QFile::remove(m_fileName);
            m_adopted = std::move(existing);
            resultIn(m_destFileName);
        } else {
            resultIn(m_fileName);
        }
        return;
    }
    // A download that is not under its name is no download: its file goes with the error.
    QFile::remove(m_fileName);
    Fail(Format("Cannot rename file %s to %s. %s", {m_fileName, m_destFileName, SysErrorMessage(error)}));
}

std::unique_ptr<TvcBaseNetStream> OpenDownloadStream(const TvcBaseNetStreamClass &streamClass,
                                                     const QString &url, const TvcNetProxySettings &proxy,
                                                     const QByteArray &postData)
{
    TvcNetWorkerParams params;
    params.url = url;
    params.proxy = proxy;
    params.onException = [](std::exception_ptr error) { std::rethrow_exception(error); };
    params.postData = postData;
    return streamClass(params);
}

void TvcDownloadThread::Execute()
{
    // Created (or emptied) for writing, locked against other writers; a file another writer holds
    // stays as it is.
    std::unique_ptr<TFileStream> dest;
    try {
        // A temporary name is this thread's alone; the shared lock on it tells a cleanup of another
        // run that the file is in use, until the thread is gone (and, with the finished file handed
        // on, until the list that fetched it is gone), without keeping an install from reading it.
        dest = std::make_unique<TFileStream>(
            m_fileName, m_renameOnSuccess ? fmCreate | fmShareDenyNone : fmCreate | fmShareExclusive, 0644);
        if (m_renameOnSuccess && !TryLockFile(dest->Handle(), LOCK_SH))
            dest.reset();
    } catch (const EFCreateError &) {
    }
    if (!dest) {
        Fail(DestStreamCreateError);
    } else {
        // A stop request also ends a wait for bytes from a stalled server.
        const TNetReaderStopScope stopScope(m_terminated);
        try {
            std::unique_ptr<TvcBaseNetStream> stream =
                OpenDownloadStream(m_streamClass, m_url, m_proxy, m_postData);
            const bool capped = m_maxBytes >= 0;
            // A bounded answer never waits for its size: the stated one, or else its bytes up to the
            // end or one past the bound. Leaving by an exception lets go of the stream, which stops
            // the transfer when no other reader holds it.
            const int64_t known = capped ? stream->KnownSize() : stream->Size();
            const auto tooLong = [this](int64_t size) {
                m_tooLong.store(true, std::memory_order_release);
                throw Exception(Format(SizeLimitBrokenText, {size, m_maxBytes}));
            };
            if (capped && known > m_maxBytes)
                tooLong(known);
            m_total.store(std::max<int64_t>(known, 0), std::memory_order_release);
            m_done.store(0, std::memory_order_release);
            std::vector<char> buffer(BufferSize);
            while ((known < 0 || Done() != known) && !Terminated()) {
                const int32_t n = stream->Read(buffer.data(), BufferSize);
                if (n <= 0)
                    break;
                if (capped && Done() + n > m_maxBytes)
                    tooLong(Done() + n);
                dest->WriteBuffer(buffer.data(), n);
                m_done.fetch_add(n, std::memory_order_acq_rel);
            }
            // An answer of unknown length has ended: the worker knows its size now.
            if (known < 0 && !Terminated()) {
                const int64_t size = stream->KnownSize();
                if (size < 0)
                    Fail(IncompleteDownloadError);
                else
                    m_total.store(size, std::memory_order_release);
            }
            if (Done() != Total() && !Terminated())
                Fail(IncompleteDownloadError);
            // An empty file is a success only when the server said so: never after a failure.
            const TvcNetBaseCommonStream *worker = stream->GetCommonStream();
            if (Total() == 0 && worker && ErrorText().isEmpty() && !worker->GetErrorText().isEmpty())
                Fail(worker->GetErrorText());
        } catch (...) {
            Fail(MessageOf(std::current_exception()));
        }
        // The lock is held until the file is under its final name.
        if (Done() != 0 && Done() == Total() && ErrorText().isEmpty())
            RenameToDestination();
        else
            QFile::remove(m_fileName);
        if (m_renameOnSuccess && ErrorText().isEmpty()) {
            std::lock_guard guard(m_errorLock);
            if (m_adopted)
                m_heldFile = std::move(m_adopted);
            else
                m_heldFile = std::move(dest);
        }
        dest.reset();
    }
    m_success = ErrorText().isEmpty();
    if (!m_success)
        Terminate();
    {
        std::lock_guard lock(m_endLock);
        m_finished.store(true, std::memory_order_release);
    }
    m_ended.notify_all();
}

// ---- TvcMultiDownloadThread ----

TvcMultiDownloadThread::TvcMultiDownloadThread(const TvcBaseNetStreamClass &streamClass,
                                               const TDownloadItemList &items, bool raiseOnError,
                                               const TvcNetProxySettings &proxy, const NameValueList *params,
                                               std::function<void()> onEnded)
    : m_streamClass(streamClass), m_items(items), m_raiseOnError(raiseOnError), m_proxy(proxy),
      m_postData(StringsToUrlParams(params)), m_onEnded(std::move(onEnded))
{
    m_thread = std::thread([this] { Execute(); });
}

TvcMultiDownloadThread::~TvcMultiDownloadThread()
{
    Terminate();
    if (m_thread.joinable())
        m_thread.join();
}

double TvcMultiDownloadThread::GetProgress() const
{
    std::lock_guard guard(m_lock);
    return m_progress;
}

bool TvcMultiDownloadThread::WaitForEnd(int ms)
{
    std::unique_lock lock(m_endLock);
    return m_ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Finished(); });
}

void TvcMultiDownloadThread::Execute()
{
    m_done = false;
    try {
        const double count = double(m_items.size());
        for (size_t i = 0; i < m_items.size() && !Terminated(); ++i) {
            TDownloadItem &item = *m_items[i];
            std::unique_ptr<TvcDownloadThread> thread;
            try {
                thread = std::make_unique<TvcDownloadThread>(m_streamClass, item.URL, item.DestPath, true,
                                                             m_proxy, &m_postData, item.MaxBytes);
            } catch (...) {
                if (m_raiseOnError)
                    throw;
                continue;
            }
            while (!Terminated()) {
                // Seen before IsFinished: an item that had ended and is not finished has failed.
                const bool ended = thread->Finished();
                if (thread->IsFinished()) {
                    // Held until this list is gone, so that no cleanup takes it before its install.
                    if (std::unique_ptr<THandleStream> held = thread->TakeHeldFile())
                        m_heldFiles.push_back(std::move(held));
                    // The file that holds the item's bytes, which is not the destination when another
                    // run holds that.
                    item.DestPath = thread->ResultFileName();
                    break;
                }
                // A failed item stops itself.
                if (thread->Terminated() || ended) {
                    item.TooLong = thread->TooLong();
                    QString error = thread->ErrorText();
                    if (error.isEmpty())
                        error = TvcDownloadThread::IncompleteDownloadError;
                    m_errorText += QStringLiteral("Ошибка загрузки: ") + item.URL + QStringLiteral("\r\n") +
                                   error + QStringLiteral("\r\n");
                    if (m_raiseOnError)
                        throw Exception(m_errorText);
                    break;
                }
                {
                    std::lock_guard guard(m_lock);
                    m_progress = 100.0 / count * double(i) + thread->GetProgress() / count;
                }
                thread->WaitForEnd(PollMs);
            }
        }
        if (!Terminated())
            m_done = m_errorText.isEmpty();
    } catch (const Exception &e) {
        m_errorText = QStringLiteral("TMultiDownloadThread: ") + e.Message();
    } catch (const std::exception &e) {
        m_errorText = QStringLiteral("TMultiDownloadThread: ") + QString::fromUtf8(e.what());
    }
    {
        std::lock_guard lock(m_endLock);
        m_finished.store(true, std::memory_order_release);
    }
    m_ended.notify_all();
    if (m_onEnded) {
        try {
            m_onEnded();
        } catch (...) {
        }
    }
}

#pragma once
// Remote files copied to disk in the background: TvcDownloadThread copies one address to a file
// through a remote stream (vcNetStreamManager.h); TvcMultiDownloadThread fetches a list of items
// one after another, each through a TvcDownloadThread, with overall progress and the errors of the
// items that failed.
//
// Each object runs its own thread from its constructor on; destroying it asks the thread to stop
// and waits for it. A stop also ends a wait of the thread for bytes from a stalled server.

#include "foundation/suCommonUnit.h"
#include "net/DownloadItem.h"
#include "net/vcNetProxyUnit.h"
#include "net/vcNetStreamManager.h"
#include "rtl/Streams.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Opens a remote stream of some kind for the worker parameters given (the class of remote stream a
// download uses).
using TvcBaseNetStreamClass = std::function<std::unique_ptr<TvcBaseNetStream>(const TvcNetWorkerParams &)>;
// The program's remote streams: TvcIndyPluginCacheStream on the process-wide manager.
TvcBaseNetStreamClass IndyPluginStreamClass();

// Opens `url` through `streamClass` (a POST of `postData` when that is not empty) for a download
// thread: a failure of the shared worker after its start is raised again in the worker's thread,
// which ends it, and the thread's reads then fail with the stored error.
std::unique_ptr<TvcBaseNetStream> OpenDownloadStream(const TvcBaseNetStreamClass &streamClass,
                                                     const QString &url, const TvcNetProxySettings &proxy,
                                                     const QByteArray &postData);

// A new name for a file beside `destPath`: destPath + a millisecond tick + a random number, the form
// of a download's temporary file.
QString DownloadTempName(const QString &destPath);

class TvcDownloadThread
{
public:
    // The item's error when its file can't be created (the file is then never deleted).
    static const QString DestStreamCreateError;
    // The item's error when the stream ends before the remote size was copied.
    static const QString IncompleteDownloadError;
    // The item's error, formatted with the answer's size (or the bytes received) and the bound, when
    // the answer is longer than maxBytes.
    static const QString SizeLimitBrokenText;
    static constexpr int BufferSize = 16384;

    // Starts copying `url` to `destPath`. With `renameOnSuccess` the bytes go to a temporary file
    // beside it (destPath + a millisecond tick + a random number), renamed to destPath when
    // complete. An existing destPath is kept: when it is a plain file of this user that is not in
    // use (HoldFileUnlessInUse), the new copy is deleted and that file is held in its place;
    // otherwise (another run may hold it and delete it once done with it, as on a file system
    // without locks, or it is not such a file) the copy stays under its temporary name
    // (ResultFileName). `postData` (a copy is kept) makes the request a POST when it
    // is not empty. With `maxBytes` (not -1) an answer longer than that fails at once: one whose
    // length is stated before any byte is copied, one of unknown length as soon as a byte past the
    // bound has come, without a wait for the end of an answer that may never end.
    TvcDownloadThread(const TvcBaseNetStreamClass &streamClass, const QString &url, const QString &destPath,
                      bool renameOnSuccess, const TvcNetProxySettings &proxy, const QByteArray *postData,
                      int64_t maxBytes = -1);
    // Stops the thread and waits for it; a download that failed after its file was made leaves no
    // file behind.
    virtual ~TvcDownloadThread();
    TvcDownloadThread(const TvcDownloadThread &) = delete;
    TvcDownloadThread &operator=(const TvcDownloadThread &) = delete;

    // All bytes copied and the thread ended without an error.
    bool IsFinished() const;
    // 0 to 100; 0 while the size is unknown or 0.
    double GetProgress() const;
    // Set by a stop request, and by the thread itself when it failed: while the object exists and
    // no stop was asked for, true means the download failed and ErrorText says why.
    bool Terminated() const { return m_terminated.load(std::memory_order_acquire); }
    // The thread has ended.
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }
    // Empty on success; read once Terminated or Finished is seen.
    QString ErrorText() const;
    // The download failed for an answer longer than maxBytes; read once Terminated or Finished is
    // seen.
    bool TooLong() const { return m_tooLong.load(std::memory_order_acquire); }
    // The file being written (the temporary name with renameOnSuccess).
    const QString &FileName() const { return m_fileName; }
    // Once finished without an error: the file that holds the download (the destination, or with
    // renameOnSuccess the temporary name when the destination was left alone).
    QString ResultFileName() const;

    void Terminate();
    // Waits up to `ms` milliseconds for the thread to end; true when it has.
    bool WaitForEnd(int ms);

    int64_t Total() const { return m_total.load(std::memory_order_acquire); }
    int64_t Done() const { return m_done.load(std::memory_order_acquire); }

    // With renameOnSuccess, once finished: the downloaded file, still open and holding its shared
    // lock (a cleanup of downloads that nobody holds leaves it alone while it lives); null before,
    // after a failure, or when taken already.
    std::unique_ptr<THandleStream> TakeHeldFile();

protected:
    // Moves the finished temporary file to the destination (only with renameOnSuccess), while the
    // file is still held. An existing destination is kept (see the constructor); any other failure
    // of the rename fails the download.
    virtual void RenameToDestination();

private:
    void Execute();
    void Fail(const QString &text);

    TvcBaseNetStreamClass m_streamClass;
    QString m_url;
    QString m_fileName;
    QString m_destFileName;
    bool m_renameOnSuccess;
    TvcNetProxySettings m_proxy;
    QByteArray m_postData;
    int64_t m_maxBytes;
    std::atomic<bool> m_tooLong{false};
    mutable std::mutex m_errorLock;
    QString m_errorText; // under m_errorLock; set before the thread reports a failure
    // Under m_errorLock.
    std::unique_ptr<THandleStream> m_heldFile;
    QString m_resultFileName;
    // An existing destination held in place of the new copy; the thread's own.
    std::unique_ptr<THandleStream> m_adopted;
    bool m_success = false;
    std::atomic<int64_t> m_total{0};
    std::atomic<int64_t> m_done{0};
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_endLock;
    std::condition_variable m_ended;
    std::thread m_thread;
};

class TvcMultiDownloadThread
{
public:
    // How often the list thread looks at the progress of the item it waits for.
    static constexpr int PollMs = 20;

    // Starts fetching `items` in order, each as a POST of the form-encoded `params` when there are
    // any, else a GET. The caller keeps the list alive until this object is gone and reads it only
    // once Finished: the DestPath of each item fetched then names the file that holds its bytes
    // (TvcDownloadThread::ResultFileName), and TooLong is set on each item that failed for an answer
    // longer than its MaxBytes. With `raiseOnError` the first failure ends the list.
    // `onEnded`, when given, is called on the list's thread once Finished has become true (so that
    // an owner that polls need not wait for its next look).
    TvcMultiDownloadThread(const TvcBaseNetStreamClass &streamClass, const TDownloadItemList &items,
                           bool raiseOnError, const TvcNetProxySettings &proxy, const NameValueList *params,
                           std::function<void()> onEnded = {});
    // Stops the thread (and the item being fetched, which deletes its partial file) and waits.
    ~TvcMultiDownloadThread();
    TvcMultiDownloadThread(const TvcMultiDownloadThread &) = delete;
    TvcMultiDownloadThread &operator=(const TvcMultiDownloadThread &) = delete;

    // Overall progress, 0 to 100: 100 / n for each item done plus the share of the current one.
    double GetProgress() const;
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }
    // Waits up to `ms` milliseconds for the thread to end; true when it has.
    bool WaitForEnd(int ms);
    void Terminate() { m_terminated.store(true, std::memory_order_release); }
    bool Terminated() const { return m_terminated.load(std::memory_order_acquire); }

    // Read once Finished: every item was fetched and nothing failed, and what failed.
    bool Done() const { return m_done; }
    QString ErrorText() const { return m_errorText; }

private:
    void Execute();

    TvcBaseNetStreamClass m_streamClass;
    const TDownloadItemList &m_items;
    bool m_raiseOnError;
    TvcNetProxySettings m_proxy;
    QByteArray m_postData;
    std::function<void()> m_onEnded;
    bool m_done = false;
    QString m_errorText;
    // The files fetched, each held (open, with its lock) while this object lives.
    std::vector<std::unique_ptr<THandleStream>> m_heldFiles;
    mutable std::mutex m_lock; // guards m_progress
    double m_progress = 0;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_endLock;
    std::condition_variable m_ended;
    std::thread m_thread;
};

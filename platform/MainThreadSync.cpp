/*
 * Hands functions from worker threads to the main thread through one queue of shared tasks,
 * guarded by a mutex. A single condition variable signals both new tasks and finished ones. Run
 * queues a task, posts a Drain to the application's event loop and sleeps until the task is marked
 * done. Drain runs from that post or from WaitUntil: it pops each task and runs it outside the
 * lock. WaitUntil cycles through draining, event delivery and short waits, so a worker blocked in
 * Run still finishes while the main thread waits for it.
 */
#include "platform/MainThreadSync.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

namespace platform {

namespace {

struct Task
{
    std::function<void()> fn;
    // Drain sets this when fn throws, and Run rethrows it in the waiting worker.
    std::exception_ptr error;
    bool done = false;
};

std::mutex g_lock;
std::condition_variable g_changed;
std::deque<std::shared_ptr<Task>> g_queue;

} // namespace

bool MainThreadSync::IsMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object every thread counts as the main thread, so Run calls fn at
    // once.
    return !app || QThread::currentThread() == app->thread();
}

void MainThreadSync::Run(const std::function<void()> &fn)
{
    if (IsMainThread()) {
        fn();
        return;
    }
    auto task = std::make_shared<Task>();
    task->fn = fn;
    {
        std::lock_guard guard(g_lock);
        g_queue.push_back(task);
    }
    g_changed.notify_all();
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { Drain(); }, Qt::QueuedConnection);

    std::unique_lock lock(g_lock);
    // Drain sets done while holding g_lock, so this wait cannot miss the wake-up.
    g_changed.wait(lock, [&] { return task->done; });
    if (task->error)
        std::rethrow_exception(task->error);
}

int MainThreadSync::Drain()
{
    int count = 0;
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::lock_guard guard(g_lock);
            if (g_queue.empty())
                break;
            task = g_queue.front();
            g_queue.pop_front();
        }
        try {
            // fn runs without g_lock held, so it can call Wake or queue more work without a
            // deadlock.
            task->fn();
        } catch (...) {
            task->error = std::current_exception();
        }
        {
            std::lock_guard guard(g_lock);
            task->done = true;
        }
        g_changed.notify_all();
        ++count;
    }
    return count;
}

void MainThreadSync::WaitUntil(const std::function<bool()> &done)
{
    QCoreApplication *app = QCoreApplication::instance();
    const bool serveEvents = app && IsMainThread();
    for (;;) {
        Drain();
        if (done())
            return;
        // Windows keep being painted and timers keep running; clicks and keys wait until the end.
        if (serveEvents)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (done())
            return;
        std::unique_lock lock(g_lock);
        if (!g_queue.empty())
            continue;
        // The 10 ms limit bounds how long a change to done() goes unseen when nobody calls Wake.
        g_changed.wait_for(lock, std::chrono::milliseconds(10));
    }
}

void MainThreadSync::Wake()
{
    {
        // Taking and releasing the lock means a waiter that has just checked done() is already
        // waiting when the notify comes, so the wake-up is not lost.
        std::lock_guard guard(g_lock);
    }
    g_changed.notify_all();
}

} // namespace platform

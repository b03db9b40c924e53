/*
 * Checks handing closures from worker threads to the main thread. Run blocks the worker until the
 * main thread has run the closure, and an exception thrown there is raised again in the worker.
 * Wake lets the main side notice a state change. WaitUntil on the main thread serves pending
 * hand-overs while it waits. Run called on the main thread itself runs the closure at once.
 */
#include "platform/MainThreadSync.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

// argc and argv are declared before app so they are built first and outlive the QCoreApplication
// that keeps references to them.
struct LocalApp
{
    int argc = 1;
    char name[16] = "platform_tests";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

TEST(MainThreadSync, WorkerWaitsForTheMainThreadAndGetsItsException)
{
    LocalApp local;
    std::atomic<bool> done{false};
    Qt::HANDLE ranOn = nullptr;
    bool caught = false;
    std::thread worker([&] {
        platform::MainThreadSync::Run([&] { ranOn = QThread::currentThreadId(); });
        try {
            platform::MainThreadSync::Run([] { throw std::runtime_error("on main"); });
        } catch (const std::runtime_error &) {
            caught = true;
        }
        done = true;
        platform::MainThreadSync::Wake();
    });
    // Served by the event loop.
    QTimer::singleShot(5000, &local.app, &QCoreApplication::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done)
            QCoreApplication::quit();
    });
    poll.start(5);
    QCoreApplication::exec();
    worker.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(ranOn, QThread::currentThreadId());
    EXPECT_TRUE(caught);
}

TEST(MainThreadSync, WaitingForAWorkerServesItsHandOvers)
{
    LocalApp local;
    std::atomic<bool> ended{false};
    int served = 0;
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i)
            platform::MainThreadSync::Run([&] { ++served; });
        ended = true;
        platform::MainThreadSync::Wake();
    });
    // No event loop runs: only the wait itself can serve the worker.
    platform::MainThreadSync::WaitUntil([&] { return ended.load(); });
    worker.join();
    EXPECT_EQ(served, 20);
}

TEST(MainThreadSync, RunsAtOnceOnTheMainThread)
{
    LocalApp local;
    bool ran = false;
    platform::MainThreadSync::Run([&] { ran = true; });
    EXPECT_TRUE(ran);
}

} // namespace

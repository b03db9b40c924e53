#pragma once
// The blocking hand-over of work from a worker thread to the main thread.
//
// Run() called on a worker queues the function, wakes the main thread's event loop and blocks
// until the main thread has run it; an exception it throws is raised again in the worker. On the
// main thread (or when no application object exists) the function runs at once.
//
// The main thread serves the queue from its event loop, and also while it waits for a worker with
// WaitUntil(): that wait keeps running queued functions, so a worker that is blocked in Run() while
// the main thread waits for it to end still finishes. (A blocking queued connection together with a
// plain join on the main thread would deadlock in exactly that case.)

#include <functional>

namespace platform {

class MainThreadSync
{
public:
    static void Run(const std::function<void()> &fn);
    // Runs every queued function (main thread only). Returns how many ran.
    static int Drain();
    // Main thread: serves the queue until `done` returns true. `done` is checked after every
    // wake-up; a worker calls Wake() when its state changes so the wait ends promptly. Events other
    // than user input (painting, timers, events from the window system) are delivered meanwhile, so
    // windows stay drawn; the caller must expect them, a second close request included.
    static void WaitUntil(const std::function<bool()> &done);
    static void Wake();
    static bool IsMainThread();
};

} // namespace platform

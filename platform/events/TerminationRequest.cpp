/*
 * Routes SIGTERM through a self-pipe. The asynchronous handler only sets a flag and writes one
 * byte, and a QSocketNotifier on the read end calls onSignal on the event loop, which drains the
 * pipe and runs the callback. The pipe and flag are file-level state, so only one object may exist
 * at a time.
 */
#include "platform/events/TerminationRequest.h"

#include "rtl/Exceptions.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {

// The signal handler may only write to a pipe and set a flag; the event loop reads the other end.
int g_pipe[2] = {-1, -1};
std::atomic<bool> g_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onTerminateSignal(int)
{
    // write may change errno, so restoring it keeps the interrupted code's errno intact.
    const int saved = errno;
    g_pending.store(true);
    const char byte = 1;
    // The pipe is nonblocking, so a full pipe drops the byte instead of stalling the handler;
    // bytes already waiting still wake the notifier.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationRequest::TerminationRequest(std::function<void()> onRequest, QObject *parent)
    : QObject(parent), m_onRequest(std::move(onRequest))
{
    // A valid read end means another object already owns the pipe and the handler.
    if (g_pipe[0] >= 0)
        throw Exception(QStringLiteral("Termination requests are already being handled"));
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw EOSError(SysErrorMessage(errno));
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationRequest::onSignal);

    struct sigaction action = {};
    action.sa_handler = onTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

TerminationRequest::~TerminationRequest()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    // SIGTERM goes back to its default first, so the handler no longer writes to the pipe closed
    // below.
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_pending.store(false);
}

bool TerminationRequest::Pending()
{
    return g_pending.load();
}

void TerminationRequest::onSignal()
{
    char bytes[64];
    // Reads until the nonblocking pipe is empty, so several signals that arrive before the loop
    // turns to them give one callback.
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (m_onRequest)
        m_onRequest();
}

} // namespace platform

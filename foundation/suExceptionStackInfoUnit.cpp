#include "foundation/suExceptionStackInfoUnit.h"

#include "rtl/Exceptions.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>

namespace {

thread_local int t_reentrance = 0;
// Frames from the capture routine down to Exception's notification routine; the frame below them is
// the constructor of the exception or the code that made it.
std::atomic<int> g_dropped{-1};

struct Reentrance
{
    Reentrance() { ++t_reentrance; }
    ~Reentrance() { --t_reentrance; }
};

// Measures how deep the capture sits under the constructor of an exception object: the probe's
// constructor records its own caller, and the capture made through the hook finds that caller again.
void *g_probeCaller = nullptr;
int g_probeDepth = -1;

class StackProbe : public Exception
{
public:
    __attribute__((noinline)) StackProbe() : Exception(QString(), Notify::No)
    {
        // The return address into the caller, as the caller's line of a backtrace shows it. (Taken
        // from backtrace() itself it would be off by one where backtrace is wrapped, as under the
        // address sanitizer.)
        g_probeCaller = __builtin_return_address(0);
        Created();
    }
};

__attribute__((noinline)) void probeHook(Exception &)
{
    void *frames[64];
    const int n = backtrace(frames, 64);
    for (int i = 0; i < n; ++i) {
        if (frames[i] == g_probeCaller) {
            // frames[i - 1] is the probe's constructor; the i - 1 frames above it are this hook and
            // the notification. Capture adds one frame of its own under CaptureInto, which it skips
            // itself, so dropping i - 1 more leaves the constructor (or, when it was inlined, the
            // code that made the exception) as the first line.
            g_probeDepth = i - 1;
            return;
        }
    }
}

__attribute__((noinline)) void measure()
{
    Exception::SetCreateHook(&probeHook);
    {
        StackProbe probe;
    }
    Exception::SetCreateHook({});
}

} // namespace

__attribute__((noinline)) void TExceptionStackInfo::Capture(TExceptionStackInfo &info, int skip)
{
    info.Count = 0;
    void *frames[kMaxFrames + 64];
    const int limit = std::min<int>(kMaxFrames + skip + 1, kMaxFrames + 64);
    const int n = backtrace(frames, limit);
    // frames[0] is this routine.
    const int first = skip + 1;
    if (n <= first)
        return;
    const int kept = std::min(n - first, kMaxFrames);
    std::memcpy(info.Stack, frames + first, sizeof(void *) * static_cast<size_t>(kept));
    info.Count = kept;
}

__attribute__((noinline)) void TExceptionStackInfo::CaptureInto(Exception &e)
{
    if (t_reentrance != 0)
        return;
    Reentrance guard;
    try {
        TExceptionStackInfo info;
        const int dropped = g_dropped.load();
        Capture(info, dropped < 0 ? 0 : dropped);
        if (info.Count > 0)
            e.SetStackTrace(GetSymbols(info.Stack, info.Count));
    } catch (...) {
        // No stack trace then.
    }
}

QString TExceptionStackInfo::GetSymbols(void *const *stack, int count)
{
    if (count <= 0)
        return QString();
    char **symbols = backtrace_symbols(stack, count);
    if (!symbols)
        return QString();
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines << QString::fromLocal8Bit(symbols[i]);
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

void TExceptionStackInfo::Attach()
{
    if (g_dropped.load() < 0) {
        measure();
        // Frames to drop below Capture's own caller: CaptureInto's callers down to the notification.
        g_dropped.store(g_probeDepth < 0 ? 0 : g_probeDepth);
    }
    Exception::SetCreateHook(&TExceptionStackInfo::CaptureInto);
}

void TExceptionStackInfo::Detach()
{
    Exception::SetCreateHook({});
}

int TExceptionStackInfo::DroppedFrames()
{
    return g_dropped.load();
}

#pragma once
// Stack traces for exceptions: once attached, every Exception object records the return addresses
// of the thread that makes it (innermost first, without the frames of the capture itself and of the
// exception's construction) and keeps their symbol lines as its StackTrace().
//
// Executables that want function names in the lines must export their symbols
// (ENABLE_EXPORTS / -rdynamic); without that the lines name the module and offset only.

#include <QString>

#include <cstdint>

class Exception;

struct TExceptionStackInfo
{
    static constexpr int kMaxFrames = 37;

    int32_t Count = 0;
    void *Stack[kMaxFrames] = {};

    // Installs the capture as Exception's create hook. Safe to call more than once.
    static void Attach();
    // Removes the hook again.
    static void Detach();
    // The capture itself, for a create hook that does more (the exception dump mode calls it first).
    static void CaptureInto(Exception &e);
    // Fills `info` with the calling thread's return addresses above `skip` frames of the caller.
    static void Capture(TExceptionStackInfo &info, int skip);
    // One line per address as the system's symbolizer gives it, joined by "\n".
    static QString GetSymbols(void *const *stack, int count);
    // How many frames CaptureInto drops (measured by Attach); for tests.
    static int DroppedFrames();
};

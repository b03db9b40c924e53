#include "tests/support/FlockFault.h"

#include <atomic>
#include <cerrno>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> g_flockError{0};

} // namespace

// Takes the place of the C library's flock() in a program that links this file.
extern "C" int flock(int fd, int operation)
{
    if (const int error = g_flockError.load()) {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

FlockFault::FlockFault(int error)
{
    g_flockError.store(error);
}

FlockFault::~FlockFault()
{
    g_flockError.store(0);
}

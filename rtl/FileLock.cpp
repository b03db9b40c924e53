/*
 * Wraps non-blocking flock, applying the policy for file systems without lock support.
 */
#include "rtl/FileLock.h"

#include <cerrno>

#include <sys/file.h>

bool LockUnsupported(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

bool TryLockFile(int fd, int op)
{
    if (::flock(fd, op | LOCK_NB) == 0)
        return true;
    const int error = errno;
    if (LockUnsupported(error))
        return true;
    // Restores flock's errno for the caller.
    errno = error;
    return false;
}

bool LockUnlessInUse(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

#pragma once
// Advisory file locks (flock) on file systems that may keep none.

// Whether `error`, from flock(), says that the file system keeps no locks (ENOLCK, EOPNOTSUPP,
// ENOSYS): such a file is used unlocked, as if the lock were held.
bool LockUnsupported(int error);

// flock(fd, op | LOCK_NB), `op` LOCK_SH or LOCK_EX: true when the lock is held or the file system
// keeps none; false with errno set otherwise (EWOULDBLOCK: another descriptor holds a lock that
// conflicts).
bool TryLockFile(int fd, int op);

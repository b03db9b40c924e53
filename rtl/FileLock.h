#pragma once
// Advisory file locks (flock) on file systems that may keep none.
//
// Two questions, two answers for a file system without locks:
//   - may this run use a file it opens? TryLockFile: yes, unlocked, as if the lock were held;
//   - may another run be using a file this run would delete, clear or take over? LockUnlessInUse:
//     yes, always. Nobody can tell there, so no run deletes or takes over a file that another run
//     may hold: leftovers of killed runs stay, and a download whose destination is already there
//     keeps its own fresh copy (under a name of its own) rather than taking the file it finds.

// Whether `error`, from flock(), says that the file system keeps no locks (ENOLCK, EOPNOTSUPP,
// ENOSYS).
bool LockUnsupported(int error);

// flock(fd, op | LOCK_NB), `op` LOCK_SH or LOCK_EX: true when the lock is held or the file system
// keeps none; false with errno set otherwise (EWOULDBLOCK: another descriptor holds a lock that
// conflicts).
bool TryLockFile(int fd, int op);

// The one rule for "is the file open at `fd` in use?": takes its exclusive lock without waiting.
// True when taken: nobody else holds the file, and while `fd` stays open nobody takes it. False
// (the file is in use) when another descriptor holds a lock, and also on a file system that keeps
// no locks (errno tells which: EWOULDBLOCK, or the file system's error).
bool LockUnlessInUse(int fd);

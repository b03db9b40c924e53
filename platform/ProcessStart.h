#pragma once
// Starts programs as separate processes with an argument vector, never through a shell: the caller's
// environment, no descriptor beyond standard input, output and error.

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace platform {

// How SpawnProcess sets a child up beyond the defaults (the caller's folder and standard streams).
struct SpawnSetup
{
    QString workingDir;      // the caller's when empty
    bool quietStdio = false; // standard input, output and error on /dev/null
    int outputFd = -1;       // standard output and error onto this descriptor, input from /dev/null
    bool newSession = false; // the child leads a session of its own
};

// Starts `program` (a path) with `arguments` (argv[0] is `program`): default signal handling, an
// empty signal mask and no descriptor beyond the three standard ones. Returns the process id; the
// caller waits for it or leaves it. Raises EOSError with the system's text when the program cannot
// be started (missing, not executable, a working folder that can't be entered, ...).
pid_t SpawnProcess(const QString &program, const QStringList &arguments, const SpawnSetup &setup);

// Starts `program` with `arguments` in the caller's folder with its standard streams, to outlive the
// caller: nobody waits for it. Raises as SpawnProcess does.
pid_t StartDetachedProcess(const QString &program, const QStringList &arguments);

} // namespace platform

#pragma once
// Starts a program as a separate process that outlives the caller: the caller's environment and
// working folder, no descriptor beyond standard input, output and error, and nobody waits for it.

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace platform {

// Starts `program` with `arguments` (argv[0] is `program`). Returns the process id; raises EOSError
// with the system's text when the program cannot be started (missing, not executable, ...).
pid_t StartDetachedProcess(const QString &program, const QStringList &arguments);

} // namespace platform

#pragma once
// Runs a program to its end and collects what it writes.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

struct ProcessOutput
{
    // The exit status; -1 when the program could not be started or ended by a signal.
    int exitCode = -1;
    // Standard output and standard error together, in the order written.
    QByteArray output;
};

// Starts `program` (a path) with `arguments` in the folder `workingDir` (the caller's when empty),
// standard input from /dev/null and standard output and error into one pipe, reads that pipe to its
// end and only then waits for the program, so that no amount of output can block it. No
// descriptor beyond the three standard ones is passed on. A program that cannot be started gives
// exit code -1 and the system's text as output.
ProcessOutput RunAndCollectOutput(const QString &program, const QStringList &arguments,
                                  const QString &workingDir = QString());

} // namespace platform

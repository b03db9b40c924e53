/*
 * Runs a child with its standard output and error on the write end of a close-on-exec pipe, reads
 * the read end until end of file, and only then reaps the child.
 */
#include "platform/ProcessOutput.h"

#include "platform/ProcessStart.h"
#include "rtl/Exceptions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

ProcessOutput RunAndCollectOutput(const QString &program, const QStringList &arguments,
                                  const QString &workingDir)
{
    ProcessOutput result;
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of other children. SpawnProcess copies the write end onto
    // descriptors 1 and 2 for this child only.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.output = std::strerror(errno);
        return result;
    }
    pid_t pid = -1;
    try {
        SpawnSetup setup;
        setup.workingDir = workingDir;
        setup.outputFd = pipeFds[1];
        pid = SpawnProcess(program, arguments, setup);
    } catch (const Exception &e) {
        result.output = e.Message().toUtf8();
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return result;
    }
    // Everything first: a child blocked on a full pipe would never exit.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    // waitpid is retried only on EINTR. A child ended by a signal leaves exitCode at -1.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace platform

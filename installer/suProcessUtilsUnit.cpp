/*
 * Spawns the program with standard input from /dev/null and standard output into a pipe, reads the
 * pipe in blocks, turns each complete line into an output entry, then waits for the child to end.
 */
#include "installer/suProcessUtilsUnit.h"

#include "foundation/suStringUtilsUnit.h"

#include <QByteArray>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int kBlockSize = 1000;

// Takes complete lines off the front of the buffer and keeps a partial tail for the next block;
// "a\nb" adds "a" and keeps "b".
void addLines(QByteArray &buffer, QStringList *output)
{
    for (;;) {
        const qsizetype lf = buffer.indexOf('\n');
        if (lf < 0)
            return;
        if (output)
            *output << UTF8OrAnsiToString(RawByteString{buffer.left(lf), CP_ACP});
        buffer.remove(0, lf + 1);
    }
}

} // namespace

void RunCommand(const QStringList &arguments, QStringList *output)
{
    if (arguments.isEmpty())
        return;
    std::vector<QByteArray> bytes;
    bytes.reserve(static_cast<size_t>(arguments.size()));
    for (const QString &a : arguments)
        bytes.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec leaves the child only its duplicated standard output as a write end, so the
    // read sees an end once the child exits.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return;
    }

    QByteArray buffer;
    char block[kBlockSize];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // end of output, or a read error: either way the reading ends
        buffer.append(block, n);
        addLines(buffer, output);
    }
    ::close(pipeFds[0]);

    int status = 0;
    // Retried on interruption so the child is always reaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

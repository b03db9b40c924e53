/*
 * Builds an argv from the program path and its arguments, each encoded with the file-name codec,
 * and starts the program with posix_spawn. File actions set up the standard streams, close every
 * descriptor from 3 upward and change into the working folder. Spawn attributes reset signal
 * handling and the signal mask, and can start a new session. A failed spawn is raised as EOSError
 * with the text for the spawn's error number.
 */
#include "platform/ProcessStart.h"

#include "rtl/Exceptions.h"

#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <vector>

extern char **environ;

namespace platform {

pid_t SpawnProcess(const QString &program, const QStringList &arguments, const SpawnSetup &setup)
{
    const QByteArray path = QFile::encodeName(program);
    // args owns the encoded bytes and argv points into them, so args must stay alive until
    // posix_spawn returns.
    std::vector<QByteArray> args;
    args.reserve(size_t(arguments.size()) + 1);
    args.push_back(path);
    for (const QString &a : arguments)
        args.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // When both are set, outputFd takes precedence over quietStdio.
    if (setup.outputFd >= 0) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, setup.outputFd, 1);
        posix_spawn_file_actions_adddup2(&actions, setup.outputFd, 2);
    } else if (setup.quietStdio) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Open files, sockets and locks of this process (cache files among them) stay here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const QByteArray dir = QFile::encodeName(setup.workingDir);
    // An empty workingDir adds no chdir action, so the child starts in the caller's folder.
    if (!dir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and an empty signal mask, as a fresh program.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                        (setup.newSession ? POSIX_SPAWN_SETSID : 0));

    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, which is why rc is what gets
    // turned into the message.
    const int rc = posix_spawn(&pid, path.constData(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw EOSError(SysErrorMessage(rc));
    return pid;
}

pid_t StartDetachedProcess(const QString &program, const QStringList &arguments)
{
    // The default SpawnSetup keeps the caller's folder and standard streams and starts no new
    // session.
    return SpawnProcess(program, arguments, SpawnSetup{});
}

} // namespace platform

/*
 * Checks that the local test servers stop listening once they end, both when the server object is
 * destroyed and when the process holding it is killed with SIGKILL, so no destructor runs. Accepts
 * probes a loopback port with one connect, and StopsAcceptingWithin repeats that probe until it is
 * refused or a deadline passes.
 */
#include "tests/net/support/LocalServers.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// True only if a socket could be made and a connect to the loopback address at port succeeded; the
// socket is closed either way, so no probe leaves a descriptor open.
bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool StopsAcceptingWithin(int port, std::chrono::seconds limit)
{
    // Polls every 10 ms, and the deadline is checked only after a probe still succeeds, so a port
    // that closes right at the limit still counts as stopped.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Accepts(port)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(LocalServers, StopEndsTheServer)
{
    int port = 0;
    {
        nettest::Socks5Server socks;
        port = socks.Port();
        EXPECT_TRUE(Accepts(port));
    }
    EXPECT_TRUE(StopsAcceptingWithin(port, std::chrono::seconds(5)));
}

TEST(LocalServers, AServerEndsWithATestThatIsKilled)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The child plays the test process; _exit keeps it from running the parent's atexit handlers
    // and test teardown in the forked copy.
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // The "test": starts a server, reports its port and hangs until it is killed.
        ::close(pipeFds[0]);
        try {
            nettest::Socks4Server socks; // a server that runs several processes
            const int port = socks.Port();
            const QByteArray folder = QFile::encodeName(socks.Folder());
            if (::write(pipeFds[1], &port, sizeof port) != sizeof port ||
                ::write(pipeFds[1], folder.constData(), folder.size()) != folder.size())
                ::_exit(1);
            for (;;)
                ::pause();
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(pipeFds[1]);
    int port = 0;
    const bool reported = ::read(pipeFds[0], &port, sizeof port) == sizeof port;
    char folder[4096] = {};
    // Read after the port; the zeroed buffer with one byte held back keeps the path terminated for
    // the prefix check below.
    const ssize_t folderLength = ::read(pipeFds[0], folder, sizeof folder - 1);
    ::close(pipeFds[0]);
    ::kill(test, SIGKILL);
    ::waitpid(test, nullptr, 0);
    ASSERT_TRUE(reported);
    EXPECT_TRUE(StopsAcceptingWithin(port, std::chrono::seconds(10)));
    // the killed test could not remove the server's folder
    if (folderLength > 0 && QByteArray(folder).startsWith("/tmp/velcrest-dante-"))
        QDir(QFile::decodeName(folder)).removeRecursively();
}

} // namespace

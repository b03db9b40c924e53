/*
 * Starts real web and proxy servers as child processes for tests, each listening on a loopback
 * port picked at run time and configured from files in a private /tmp folder. Each server
 * constructor finds its program, makes the folder and hands StartOnFreePort a callback that writes
 * the configuration and calls ServerProcess::Start; if another program takes the port, the next
 * try uses a new one. Start forks a guardian that execs the server in a process group of its own
 * and watches the read end of a pipe whose write end the test keeps. When Stop closes that end, or
 * the kernel closes it because the test process died, the guardian ends the whole group.
 * Destructors stop the process before deleting the folder.
 */
#include "tests/net/support/LocalServers.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace nettest {

namespace {

bool PortAccepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Replaces the whole file; a failed open or a short write raises, so a server never starts from a
// partial configuration.
void WriteFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// Answers the file as local 8-bit text, or an empty string when it cannot be opened; used only to
// fill in error messages.
QString ReadLog(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

// The first candidate the current user may execute wins, in the order given; when none qualifies,
// the error lists every path tried.
QString FindProgram(const QStringList &candidates)
{
    for (const QString &c : candidates)
        if (::access(QFile::encodeName(c).constData(), X_OK) == 0)
            return c;
    throw std::runtime_error("not installed: " + candidates.join(QStringLiteral(", ")).toStdString());
}

} // namespace

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket is
// closed before returning, so another program may take the port before the server binds it.
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Any failed step closes the socket, if one was made, before raising.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

QString MakeTempFolder(const QString &prefix)
{
    // mkdtemp replaces the six X with a unique suffix and creates the folder with owner-only
    // permissions; prefix velcrest-nginx gives /tmp/velcrest-nginx- followed by six characters.
    QByteArray tmpl = QFile::encodeName(QStringLiteral("/tmp/") + prefix + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    return QFile::decodeName(tmpl);
}

namespace {

// Starts a server with `start(port)` on a loopback port that was free a moment ago and answers the
// port. Another program may take the port in between: that costs a new port and another try, up to
// three; when the last one fails, the server's folder `dir` goes and the error is raised.
template <typename Start> int StartOnFreePort(const QString &dir, Start &&start)
{
    for (int tries = 0;; ++tries) {
        const int port = FreeLoopbackPort();
        try {
            start(port);
            return port;
        } catch (const std::exception &) {
            // tries counts from 0, so the third failure (tries 2) is the last. The folder is
            // removed here because a constructor that throws never reaches its destructor.
            if (tries >= 2) {
                QDir(dir).removeRecursively();
                throw;
            }
        }
    }
}

} // namespace

ServerProcess::~ServerProcess()
{
    // Stop returns at once when nothing runs, so a server that was already stopped is not stopped
    // a second time.
    Stop();
}

namespace {

void SleepMs(long ms)
{
    // tv_nsec must stay below one second, so only ms up to 999 fit; the guardian passes 5.
    // nanosleep is async-signal-safe, unlike the standard library sleeps.
    const timespec t{0, ms * 1000 * 1000};
    ::nanosleep(&t, nullptr);
}

// The forked guardian of one server (only async-signal-safe calls: the test process has threads).
// It starts the server in a process group of its own and ends that group as soon as the read end
// `lifeline` reports that the test process has gone or closed its end, whatever way the test ended.
[[noreturn]] void RunGuardian(int lifeline, const char *logFile, char *const argv[])
{
    // Keep nothing of the test process open but the lifeline, so no other guardian holds a
    // lifeline of ours and the server inherits no descriptor of the test.
    if (lifeline != 3 && ::dup2(lifeline, 3) < 0)
        ::_exit(127);
    // When close_range is unavailable or fails, the loop closes descriptors one by one. Inherited
    // copies of pipe write ends must go, because any open write end keeps the lifeline from
    // reaching end of file.
    if (::close_range(4, ~0U, 0) != 0)
        for (int fd = 4; fd < 65536; ++fd)
            ::close(fd);
    // The server runs in a second fork, so the guardian stays alive to watch the lifeline and
    // later kill the group. Parent and child both call setpgid, so the group exists before any
    // kill, whichever of them runs first.
    const pid_t server = ::fork();
    if (server < 0)
        ::_exit(127);
    // In the child, stdin reads /dev/null and stdout and stderr append to the log before execve
    // replaces the process; exit code 127 reports any failure on the way.
    if (server == 0) {
        ::close(3);
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(logFile, O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
            ::_exit(127);
        // in or out can already be 0, 1 or 2 if those were closed; it is then a standard
        // descriptor and must stay open.
        if (in > 2)
            ::close(in);
        if (out > 2)
            ::close(out);
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    ::setpgid(server, server);
    int status = 0;
    // Every 50 ms the guardian checks two things. If the server ended on its own, the guardian
    // exits with the server's code, or 128 after a signal, and Start sees that as an early end.
    // Otherwise poll reports the lifeline ready once every write end is closed.
    for (;;) {
        if (::waitpid(server, &status, WNOHANG) == server)
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
        pollfd p{3, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0)
            break; // end of file: the test is done with the server
    }
    ::kill(-server, SIGTERM);
    // After SIGTERM the server gets up to 400 × 5 ms = 2 s to exit before SIGKILL hits the group.
    for (int i = 0; i < 400; ++i) {
        if (::waitpid(server, &status, WNOHANG) == server)
            break;
        SleepMs(5);
    }
    // Whatever the server left behind in its group goes too.
    ::kill(-server, SIGKILL);
    ::waitpid(server, &status, 0);
    ::_exit(0);
}

} // namespace

void ServerProcess::Start(const QString &program, const QStringList &args, int port, const QString &logFile)
{
    // Strings are converted before the fork because the child of a threaded process may not
    // allocate. store owns the bytes that the argv pointers point into, and argv ends with the
    // null that execve needs.
    std::vector<QByteArray> store;
    store.push_back(QFile::encodeName(program));
    for (const QString &a : args)
        store.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : store)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const QByteArray log = QFile::encodeName(logFile);

    // O_CLOEXEC keeps any program the test process execs from inheriting the pipe; the guardian
    // gets both ends by fork, not exec.
    int lifeline[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot start " + program.toStdString());
    const pid_t guardian = ::fork();
    if (guardian == 0)
        RunGuardian(lifeline[0], log.constData(), argv.data());
    ::close(lifeline[0]);
    if (guardian < 0) {
        ::close(lifeline[1]);
        throw std::runtime_error("cannot start " + program.toStdString());
    }
    // The test keeps only the write end. The kernel closes it when the test process ends, even by
    // a crash or a kill, and the guardian reads that as end of file.
    m_pid = guardian;
    m_lifeline = lifeline[1];

    // Waits up to 10 s, polling every 5 ms; the server counts as started once the port accepts a
    // connection.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!PortAccepts(port)) {
        int status = 0;
        // The guardian exits early only after the server has ended, so an ended guardian means a
        // failed start. That guardian is already reaped, so Stop is not called and the pid and
        // lifeline are cleared here.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            ::close(m_lifeline);
            m_lifeline = -1;
            throw std::runtime_error(program.toStdString() +
                                     " ended at start: " + ReadLog(logFile).toStdString());
        }
        // On timeout the server may still be running, so Stop ends it before the error is raised.
        if (std::chrono::steady_clock::now() > deadline) {
            Stop();
            throw std::runtime_error(program.toStdString() +
                                     " did not start: " + ReadLog(logFile).toStdString());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ServerProcess::Stop()
{
    // m_pid is -1 before Start and after every stop, so a second call returns at once.
    if (m_pid <= 0)
        return;
    // Closing the lifeline makes the guardian end the server and then itself.
    ::close(m_lifeline);
    m_lifeline = -1;
    // Waits up to 1000 × 5 ms = 5 s, longer than the guardian's own 2 s before SIGKILL. The forced
    // kill below reaches only the guardian, not the server's group.
    for (int i = 0; i < 1000; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

NginxServer::NginxServer(const QString &root, bool filesForPost)
{
    const QString program =
        FindProgram({QStringLiteral("/usr/sbin/nginx"), QStringLiteral("/usr/bin/nginx")});
    m_dir = MakeTempFolder(QStringLiteral("velcrest-nginx"));
    // The callback runs once per port try and rewrites the configuration with that port.
    m_port = StartOnFreePort(m_dir, [&](int port) {
        const QByteArray d = QFile::encodeName(m_dir);
        QByteArray conf;
        // nginx runs as one foreground process, so the process the guardian started is the one
        // that serves.
        conf += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
        conf += "pid " + d + "/nginx.pid;\nerror_log " + d + "/error.log warn;\n";
        conf += "events { worker_connections 256; }\n";
        conf += "http {\n  access_log off;\n  default_type application/octet-stream;\n  sendfile on;\n";
        // Each temporary path points into the private folder, so nginx writes nothing outside it.
        for (const char *t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += QByteArray("  ") + t + "_temp_path " + d + "/" + t + ";\n";
        conf += "  server {\n    listen 127.0.0.1:" + QByteArray::number(port) + ";\n";
        conf += "    root " + QFile::encodeName(root) + ";\n";
        // nginx refuses a POST to a static file with 405; the error page is the file itself.
        conf += filesForPost ? "    location / { error_page 405 =200 $uri; }\n  }\n}\n" : "    location / { }\n  }\n}\n";
        WriteFile(m_dir + QStringLiteral("/nginx.conf"), conf);
        // -p gives the prefix folder, -e the error log and -c the configuration file, all inside
        // the private folder.
        m_process.Start(program,
                        {QStringLiteral("-p"), m_dir, QStringLiteral("-e"),
                         m_dir + QStringLiteral("/error.log"), QStringLiteral("-c"),
                         m_dir + QStringLiteral("/nginx.conf")},
                        port, m_dir + QStringLiteral("/output.log"));
    });
}

NginxServer::~NginxServer()
{
    m_process.Stop();
    // The process is stopped first, so nothing still writes into the folder while it is removed.
    QDir(m_dir).removeRecursively();
}

QString NginxServer::Url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

TinyproxyServer::TinyproxyServer(const QString &user, const QString &password)
{
    const QString program =
        FindProgram({QStringLiteral("/usr/bin/tinyproxy"), QStringLiteral("/usr/sbin/tinyproxy")});
    m_dir = MakeTempFolder(QStringLiteral("velcrest-tinyproxy"));
    m_port = StartOnFreePort(m_dir, [&](int port) {
        const QByteArray d = QFile::encodeName(m_dir);
        QByteArray conf;
        conf += "Port " + QByteArray::number(port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\n";
        conf += "LogLevel Info\nLogFile \"" + d + "/tinyproxy.log\"\nPidFile \"" + d + "/tinyproxy.pid\"\n";
        conf += "DisableViaHeader Yes\nAllow 127.0.0.1\n";
        // When run as root, tinyproxy is told to switch to nobody. The folder then needs the wider
        // modes set below, since mkdtemp made it owner-only.
        if (::getuid() == 0)
            conf += "User nobody\nGroup nogroup\n";
        // With an empty user name, no authentication is asked for.
        if (!user.isEmpty())
            conf += "BasicAuth " + user.toUtf8() + " " + password.toUtf8() + "\n";
        WriteFile(m_dir + QStringLiteral("/tinyproxy.conf"), conf);
        // the log file must be writable after the switch to "nobody"
        WriteFile(m_dir + QStringLiteral("/tinyproxy.log"), QByteArray());
        ::chmod(QFile::encodeName(m_dir).constData(), 0755);
        ::chmod(QFile::encodeName(m_dir + QStringLiteral("/tinyproxy.log")).constData(), 0666);
        // -d keeps tinyproxy in the foreground, so the guardian's child is the proxy itself.
        m_process.Start(
            program, {QStringLiteral("-d"), QStringLiteral("-c"), m_dir + QStringLiteral("/tinyproxy.conf")},
            port, m_dir + QStringLiteral("/output.log"));
    });
}

TinyproxyServer::~TinyproxyServer()
{
    m_process.Stop();
    QDir(m_dir).removeRecursively();
}

Socks5Server::Socks5Server(const QString &user, const QString &password)
{
    const QString program =
        FindProgram({QStringLiteral("/usr/bin/microsocks"), QStringLiteral("/usr/local/bin/microsocks")});
    m_dir = MakeTempFolder(QStringLiteral("velcrest-socks"));
    m_port = StartOnFreePort(m_dir, [&](int port) {
        // microsocks takes its listen address and port as arguments; -u and -P are added only for
        // a non-empty user.
        QStringList args{QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                         QString::number(port)};
        if (!user.isEmpty())
            args << QStringLiteral("-u") << user << QStringLiteral("-P") << password;
        m_process.Start(program, args, port, m_dir + QStringLiteral("/output.log"));
    });
}

Socks5Server::~Socks5Server()
{
    m_process.Stop();
    QDir(m_dir).removeRecursively();
}

Socks4Server::Socks4Server()
{
    const QString program =
        FindProgram({QStringLiteral("/usr/sbin/danted"), QStringLiteral("/usr/sbin/sockd")});
    m_dir = MakeTempFolder(QStringLiteral("velcrest-dante"));
    m_port = StartOnFreePort(m_dir, [&](int port) {
        QByteArray conf;
        // Dante listens on the chosen loopback port and asks clients for no authentication.
        conf += "logoutput: " + QFile::encodeName(m_dir) + "/danted.log\n";
        conf += "internal: 127.0.0.1 port = " + QByteArray::number(port) + "\nexternal: 127.0.0.1\n";
        conf += "clientmethod: none\nsocksmethod: none\n";
        // Only when run as root are separate privileged and unprivileged users named.
        if (::getuid() == 0)
            conf += "user.privileged: root\nuser.unprivileged: nobody\n";
        conf += "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
        conf += "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 protocol: tcp }\n";
        WriteFile(m_dir + QStringLiteral("/danted.conf"), conf);
        m_process.Start(program,
                        {QStringLiteral("-f"), m_dir + QStringLiteral("/danted.conf"), QStringLiteral("-N"),
                         QStringLiteral("1")},
                        port, m_dir + QStringLiteral("/output.log"));
    });
}

Socks4Server::~Socks4Server()
{
    m_process.Stop();
    QDir(m_dir).removeRecursively();
}

} // namespace nettest

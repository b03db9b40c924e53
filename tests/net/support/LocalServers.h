#pragma once
// Real servers that network tests and benchmarks start on 127.0.0.1, each from a temporary
// configuration folder of its own, stopped and removed when the object ends: nginx serving a folder
// (with ranges), tinyproxy with basic authentication, and a SOCKS 5 server. Start-up failures raise
// std::runtime_error with the server's log.

#include <QString>

#include <sys/types.h>

namespace nettest {

// A loopback port that was free a moment ago.
int FreeLoopbackPort();
// A new folder under the system's temporary folder (not $TMPDIR, which tests replace).
QString MakeTempFolder(const QString &prefix);

class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts `program` with `args` (output to `logFile`) and waits until 127.0.0.1:`port` accepts.
    // A small guardian process runs the server and ends it, with everything it started, when
    // Stop() is called or when the test process ends in any way (a crash or a kill included).
    void Start(const QString &program, const QStringList &args, int port, const QString &logFile);
    void Stop();
    // The guardian.
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_lifeline = -1; // write end of the pipe the guardian watches
};

class NginxServer
{
public:
    // Serves the files of `root` (range requests included). With `filesForPost` a POST gets the
    // file of its address as a GET would (the player server's requests are POSTs).
    explicit NginxServer(const QString &root, bool filesForPost = false);
    ~NginxServer();
    int Port() const { return m_port; }
    QString Url(const QString &path) const;

private:
    QString m_dir;
    int m_port = 0;
    ServerProcess m_process;
};

class TinyproxyServer
{
public:
    // An HTTP proxy that asks for basic authentication with `user` and `password`.
    TinyproxyServer(const QString &user, const QString &password);
    ~TinyproxyServer();
    int Port() const { return m_port; }

private:
    QString m_dir;
    int m_port = 0;
    ServerProcess m_process;
};

class Socks5Server
{
public:
    // A SOCKS 5 proxy; with a user name it asks for user name and password.
    Socks5Server(const QString &user = QString(), const QString &password = QString());
    ~Socks5Server();
    int Port() const { return m_port; }

private:
    QString m_dir;
    int m_port = 0;
    ServerProcess m_process;
};

// A SOCKS 4 proxy (and 5, without authentication) that allows connections to 127.0.0.1.
class Socks4Server
{
public:
    Socks4Server();
    ~Socks4Server();
    int Port() const { return m_port; }
    // The folder of its configuration and logs.
    QString Folder() const { return m_dir; }

private:
    QString m_dir;
    int m_port = 0;
    ServerProcess m_process;
};

} // namespace nettest

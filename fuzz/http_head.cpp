// Answers of HTTP servers as the client reads their heads: any bytes as the answer to a request for
// http://origin.example/dir/page?q, which goes through a proxy that is a server of this target on
// 127.0.0.1 (so that no redirect leaves the machine); every later request gets a short 200 answer.
// The head's lines never carry a line end, a header's value is that of its first line, and the
// address a redirect is reported with is the address the client then asks for. The status is the
// code libcurl reads: that of a plain status line ("HTTP/1.x", blanks, three digits, no fourth), the
// one the result carries, and a body reaches the caller only under a 2xx status whose head states
// its framing one way (a length beside chunked framing never does).

#include "fuzz/FuzzSupport.h"
#include "net/HttpClient.h"
#include "rtl/Exceptions.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
class Server
{
public:
    Server()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            std::abort();
        m_port = ntohs(addr.sin_port);
        std::thread([this] { run(); }).detach();
    }

    int Port() const { return m_port; }

    void Answer(const QByteArray &first)
    {
        std::lock_guard guard(m_lock);
        m_first = first;
        m_requests.clear();
    }

    QList<QByteArray> Requests()
    {
        std::lock_guard guard(m_lock);
        return m_requests;
    }

private:
    void run()
    {
        for (;;) {
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            serve(client);
            ::close(client);
        }
    }

    void serve(int client)
    {
        QByteArray request;
        while (!request.contains("\r\n\r\n") && request.size() < 65536) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                return;
            char buffer[4096];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, n);
        }
        QByteArray answer;
        {
            std::lock_guard guard(m_lock);
            m_requests << request.left(request.indexOf("\r\n"));
            answer = m_requests.size() == 1
                         ? m_first
                         : QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        }
        for (qsizetype sent = 0; sent < answer.size();) {
            const ssize_t n =
                ::send(client, answer.constData() + sent, size_t(answer.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        ::shutdown(client, SHUT_WR);
        // Let the client read to the end before the connection goes.
        char drain[1024];
        pollfd p{client, POLLIN, 0};
        while (::poll(&p, 1, 200) > 0 && ::recv(client, drain, sizeof drain, 0) > 0) {
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::mutex m_lock;
    QByteArray m_first;
    QList<QByteArray> m_requests;
};

bool hasLineEnd(const QString &s)
{
    return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    static Server *server = [] {
        net::THttpClient::GlobalInit();
        return new Server;
    }();
    server->Answer(fuzz::Bytes(data, size));

    net::HttpRequest request;
    request.url = QStringLiteral("http://origin.example/dir/page?q");
    request.maxRedirects = 1;
    request.proxy.type = net::HttpProxyRoute::Type::Http;
    request.proxy.host = QStringLiteral("127.0.0.1");
    request.proxy.port = server->Port();
    request.lowSpeedTimeSeconds = 2;
    request.connectTimeoutMs = 2000;

    QStringList redirects;
    int lastStatus = 0;
    bool bodyAllowed = false;
    net::HttpCallbacks callbacks;
    callbacks.onHeaders = [&](const net::HttpResponseHead &head) {
        FUZZ_CHECK(!hasLineEnd(head.statusLine));
        lastStatus = head.statusCode;
        bodyAllowed = head.statusCode >= 200 && head.statusCode <= 299;
        static const QRegularExpression plain(QStringLiteral("^HTTP/1\\.[01] +([1-9][0-9][0-9])([^0-9]|$)"));
        const QRegularExpressionMatch match = plain.match(head.statusLine);
        if (match.hasMatch())
            FUZZ_CHECK(head.statusCode == match.captured(1).toInt());
        if (bodyAllowed)
            FUZZ_CHECK(
                !(head.HasHeader(QStringLiteral("Content-Length")) &&
                  head.Header(QStringLiteral("Transfer-Encoding")).contains(QLatin1String("chunked"))));
        for (const QString &line : head.headerLines) {
            FUZZ_CHECK(!hasLineEnd(line));
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (colon <= 0)
                continue;
            const QString name = line.left(colon).trimmed();
            // The first line of the name gives the value.
            for (const QString &other : head.headerLines) {
                const qsizetype c = other.indexOf(QLatin1Char(':'));
                if (c > 0 && other.left(c).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
                    FUZZ_CHECK(head.Header(name) == other.mid(c + 1).trimmed());
                    break;
                }
            }
        }
        return true;
    };
    callbacks.onBody = [&](const char *, size_t) {
        FUZZ_CHECK(bodyAllowed);
        return true;
    };
    callbacks.onRedirect = [&redirects](const QString &location) { redirects << location; };
    net::THttpClient client;
    try {
        const net::HttpResult result = client.Perform(request, callbacks);
        // A request that ends normally ends at the answer its hook saw last.
        if (lastStatus != 0)
            FUZZ_CHECK(result.statusCode == lastStatus);
    } catch (const net::EHttpProtocolError &e) {
        if (lastStatus != 0)
            FUZZ_CHECK(e.ErrorCode() == lastStatus);
    } catch (const Exception &) {
    }
    FUZZ_CHECK(redirects.size() <= 1);
    const QList<QByteArray> requests = server->Requests();
    // Compared where the host is a plain name (libcurl escapes a "%" in a host name of its proxy
    // request again).
    if (!redirects.isEmpty() && requests.size() == 2 && requests[1].startsWith("GET ") &&
        requests[1].startsWith("GET http://") && !requests[1].mid(11).split('/').first().contains('%')) {
        // "GET <address> HTTP/1.1" through the proxy; the address goes without its fragment.
        const QByteArray line = requests[1];
        const QByteArray asked = line.mid(4, line.lastIndexOf(' ') - 4);
        QString reported = redirects.first();
        reported.truncate(reported.indexOf(QLatin1Char('#')) < 0 ? reported.size()
                                                                 : reported.indexOf(QLatin1Char('#')));
        if (reported != QString::fromLatin1(asked)) {
            std::fprintf(stderr, "reported %s, asked for %s\n", qPrintable(reported), asked.constData());
            FUZZ_CHECK(reported == QString::fromLatin1(asked));
        }
    }
    return 0;
}

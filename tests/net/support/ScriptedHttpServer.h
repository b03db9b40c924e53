#pragma once
// An HTTP server inside the test process that answers exactly as a test scripts it, faults
// included: ignored ranges, wrong offsets, resets mid-body, stalled or slow bodies, error pages,
// any status. It listens on 127.0.0.1 on a free port, serves each connection on a thread of its own
// (one request per connection), and logs every request. A request in absolute form ("GET http://...")
// lets it stand in for an HTTP proxy. With a TestCertificate it speaks TLS.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace nettest {

// A self-signed certificate for 127.0.0.1 and localhost, made in memory.
class TestCertificate
{
public:
    // `altNames` in the form of OpenSSL's subjectAltName setting.
    explicit TestCertificate(const char *altNames = "IP:127.0.0.1,DNS:localhost");
    ~TestCertificate();
    // Writes the certificate in PEM form (a file a client can trust) and returns its path.
    QString WritePem(const QString &path) const;
    QByteArray CertPem() const { return m_certPem; }
    QByteArray KeyPem() const { return m_keyPem; }

private:
    QByteArray m_certPem;
    QByteArray m_keyPem;
};

struct ScriptedRequest
{
    QByteArray method;
    QByteArray target; // as in the request line: a path, or an absolute address through a proxy
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header `name` (without regard to case); empty when absent.
    QByteArray Header(const QByteArray &name) const;
    bool HasHeader(const QByteArray &name) const;
    // The N of "Range: bytes=N-", or -1.
    int64_t RangeStart() const;
};

class ScriptedConnection
{
public:
    // Sends the bytes; false when the peer has gone.
    bool Send(const QByteArray &bytes);
    // Sends in pieces of `chunk` bytes with `pauseMs` between them.
    bool SendSlowly(const QByteArray &bytes, int chunk, int pauseMs);
    // Ends the connection with a reset instead of an orderly close.
    void Reset();
    // Over TLS: ends the connection with a TCP close alone, without the closure alert (close_notify).
    void CloseWithoutTlsAlert();
    // Blocks until the server is released or stopped.
    void WaitForRelease();

private:
    friend class ScriptedHttpServer;
    friend int64_t SendEndless(ScriptedConnection &, const QByteArray &, const QList<QByteArray> &,
                               const QByteArray &);
    int m_fd = -1;
    SSL *m_ssl = nullptr;
    bool m_reset = false;
    bool m_bareClose = false;
    class ScriptedHttpServer *m_server = nullptr;
};

using ScriptedHandler = std::function<void(const ScriptedRequest &, ScriptedConnection &)>;

class ScriptedHttpServer
{
public:
    explicit ScriptedHttpServer(ScriptedHandler handler, const TestCertificate *tls = nullptr);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer &) = delete;
    ScriptedHttpServer &operator=(const ScriptedHttpServer &) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port><path>" (https with TLS).
    QString Url(const QString &path = QStringLiteral("/")) const;
    // The requests received so far.
    std::vector<ScriptedRequest> Requests() const;
    // Lets handlers waiting in WaitForRelease go on.
    void Release();
    // Replaces the handler for later requests.
    void SetHandler(ScriptedHandler handler);

private:
    friend class ScriptedConnection;
    friend int64_t SendEndless(ScriptedConnection &, const QByteArray &, const QList<QByteArray> &,
                               const QByteArray &);
    void acceptLoop();
    void serve(int fd);

    ScriptedHandler handler() const;

    int m_listen = -1;
    int m_port = 0;
    SSL_CTX *m_ctx = nullptr;
    mutable std::mutex m_lock;
    ScriptedHandler m_handler;
    std::vector<ScriptedRequest> m_requests;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_released{false};
    std::thread m_acceptThread;
};

// How ServeContent misbehaves.
struct ContentFaults
{
    bool ignoreRange = false; // answer 200 with the whole content whatever the request asks
    int64_t offsetShift = 0;  // answer a range request from this many bytes further on (206)
    bool noLength = false;    // no Content-Length: the body ends when the connection closes
    bool chunked = false;     // Transfer-Encoding: chunked
    int64_t cutAfter = -1;    // end the connection after this many body bytes
    bool resetAtCut = false;  // ... with a reset instead of a close
    int slowChunk = 0;        // send the body in pieces of this size ...
    int slowPauseMs = 0;      // ... with this pause between them
    bool bareClose = false;   // over TLS: close without close_notify (CloseWithoutTlsAlert)
    QByteArray etag;          // the answer's entity tag; an If-Range naming another gets all of it
};

// Answers from `content` as a file server does: 206 with Content-Range for "Range: bytes=N-", else
// 200 with the whole content; `faults` make it misbehave.
void ServeContent(const QByteArray &content, const ScriptedRequest &request, ScriptedConnection &connection,
                  const ContentFaults &faults = {});
// An answer that never ends: the status, the headers and "Transfer-Encoding: chunked", then chunks
// of `piece` until the peer goes or the server stops. Returns the body bytes sent.
int64_t SendEndless(ScriptedConnection &connection, const QByteArray &status, const QList<QByteArray> &headers,
                    const QByteArray &piece = QByteArray(16384, 'x'));
// "HTTP/1.1 <status>\r\n" + headers + "Content-Length" + body, in one go.
QByteArray HttpAnswer(const QByteArray &status, const QList<QByteArray> &headers, const QByteArray &body);
// A reproducible test file of `size` bytes.
QByteArray PatternBytes(int64_t size, uint32_t seed = 1);

} // namespace nettest

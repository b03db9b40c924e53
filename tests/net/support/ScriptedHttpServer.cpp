/*
 * Runs an in-process HTTP or HTTPS server on a kernel-chosen loopback port whose answers come from
 * a handler the test supplies. An accept thread polls the listening socket and starts one thread
 * per connection. Each such thread reads a single request (its headers and Content-Length body),
 * records it for Requests() and passes it with a ScriptedConnection to the handler, which writes
 * raw bytes and may ask for a reset or a close without a TLS alert. ServeContent is a ready
 * handler body that serves a byte array with ranges and optional faults, and PatternBytes makes
 * repeatable content. m_stopping, set by the destructor, is what the loops watch so every thread
 * can be joined; m_lock guards the handler, the request list and the thread list.
 */
#include "tests/net/support/ScriptedHttpServer.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettest {

namespace {

// BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the QByteArray
// before the caller frees the BIO.
QByteArray BioText(BIO *bio)
{
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(len));
}

// The context names the certificate as both issuer and subject, as for a self-signed certificate;
// value uses OpenSSL's configuration syntax for the extension. X509_add_ext keeps its own copy, so
// the extension is freed here.
void AddExtension(X509 *cert, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

} // namespace

TestCertificate::TestCertificate(const char *altNames)
{
    // Each TestCertificate gets a new P-256 key, so no two share a key.
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    if (!key || !cert)
        throw std::runtime_error("cannot make a test key");
    // Version value 2 means X.509 v3, which extensions need. The serial comes from the clock
    // masked to 31 bits, so it stays positive and fits a long.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(
        X509_get_serialNumber(cert),
        static_cast<long>(std::chrono::system_clock::now().time_since_epoch().count() & 0x7fffffff));
    // The certificate is valid from an hour ago until 24 hours from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer equals subject, and the key signs its own certificate below.
    X509_set_issuer_name(cert, name);
    // altNames is the subjectAltName text, e.g. IP:127.0.0.1. CA:TRUE with keyCertSign lets a
    // client use this certificate directly as its trusted root.
    AddExtension(cert, NID_subject_alt_name, altNames);
    AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
    if (X509_sign(cert, key, EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign the test certificate");
    // Certificate and key are turned into PEM text in memory and every OpenSSL object is then
    // freed, so the object keeps only the two byte arrays.
    BIO *certBio = BIO_new(BIO_s_mem());
    BIO *keyBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certBio, cert);
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    m_certPem = BioText(certBio);
    m_keyPem = BioText(keyBio);
    BIO_free(certBio);
    BIO_free(keyBio);
    X509_free(cert);
    EVP_PKEY_free(key);
}

TestCertificate::~TestCertificate() = default;

// Only the certificate is written, for a client to trust; the path is returned so the call can be
// used inline.
QString TestCertificate::WritePem(const QString &path) const
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(m_certPem) != m_certPem.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

// Header names are compared case-insensitively and the first match wins; a missing header gives an
// empty array, which callers treat as absent.
QByteArray ScriptedRequest::Header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

bool ScriptedRequest::HasHeader(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Only the open-ended form bytes=N- is understood: bytes=100- gives 100, while bytes=0-99,
// bytes=-500 and bytes=- all give -1.
int64_t ScriptedRequest::RangeStart() const
{
    const QByteArray range = Header("Range").trimmed();
    if (!range.startsWith("bytes=") || !range.endsWith('-'))
        return -1;
    bool ok = false;
    const qlonglong start = range.mid(6, range.size() - 7).toLongLong(&ok);
    return ok ? start : -1;
}

// Writes pieces of at most 1 MiB so each length fits SSL_write's int, and loops over partial
// writes. MSG_NOSIGNAL keeps a closed plain-socket peer from raising SIGPIPE. The first write of
// zero or fewer bytes returns false and leaves the rest unsent.
bool ScriptedConnection::Send(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const int chunk = static_cast<int>(std::min<qsizetype>(bytes.size() - done, 1 << 20));
        const long n = m_ssl
                           ? SSL_write(m_ssl, bytes.constData() + done, chunk)
                           : ::send(m_fd, bytes.constData() + done, static_cast<size_t>(chunk), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Each piece goes out through Send and is followed by a pause. The loop also stops once the server
// is being destroyed, so a slow answer does not hold up the destructor for its full length. 200000
// bytes in 8192-byte pieces take 25 sends.
bool ScriptedConnection::SendSlowly(const QByteArray &bytes, int chunk, int pauseMs)
{
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        if (!Send(bytes.mid(at, chunk)))
            return false;
        if (m_server->m_stopping.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return true;
}

// Reset and CloseWithoutTlsAlert only set flags; serve acts on them when it closes the connection
// after the handler returns.
void ScriptedConnection::Reset()
{
    m_reset = true;
}

void ScriptedConnection::CloseWithoutTlsAlert()
{
    m_bareClose = true;
}

// Blocks the handler until Release() is called or the server is destroyed, checking every 5 ms.
void ScriptedConnection::WaitForRelease()
{
    while (!m_server->m_released.load() && !m_server->m_stopping.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

ScriptedHttpServer::ScriptedHttpServer(ScriptedHandler handler, const TestCertificate *tls)
    : m_handler(std::move(handler))
{
    // A peer that leaves early must not end the test process through SIGPIPE on a TLS write.
    ::signal(SIGPIPE, SIG_IGN);
    // The PEM text is parsed back into objects for the context. SSL_CTX_use_certificate and
    // SSL_CTX_use_PrivateKey take their own references, so the local ones are freed.
    if (tls) {
        m_ctx = SSL_CTX_new(TLS_server_method());
        BIO *certBio = BIO_new_mem_buf(tls->CertPem().constData(), static_cast<int>(tls->CertPem().size()));
        BIO *keyBio = BIO_new_mem_buf(tls->KeyPem().constData(), static_cast<int>(tls->KeyPem().size()));
        X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        SSL_CTX_use_certificate(m_ctx, cert);
        SSL_CTX_use_PrivateKey(m_ctx, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(certBio);
        BIO_free(keyBio);
    }
    // Binding to port 0 lets the kernel choose; getsockname reads the port back so Url can name it
    // before any connection arrives.
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 64) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        throw std::runtime_error("scripted server: cannot listen");
    m_port = ntohs(addr.sin_port);
    // The accept thread starts only after m_port and m_ctx are set, because it and the connection
    // threads read them.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    // The order of these steps is needed. m_stopping and shutdown end the accept loop, and only
    // once that loop is joined is m_threads final, so no connection thread is added after the swap
    // and left unjoined. Connection threads notice m_stopping through their timed reads and the
    // send loops.
    m_stopping.store(true);
    ::shutdown(m_listen, SHUT_RDWR);
    m_acceptThread.join();
    ::close(m_listen);
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(m_lock);
        threads.swap(m_threads);
    }
    for (std::thread &t : threads)
        t.join();
    if (m_ctx)
        SSL_CTX_free(m_ctx);
}

QString ScriptedHttpServer::Url(const QString &path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_ctx ? "https" : "http").arg(m_port).arg(path);
}

// A copy taken under the lock, so the test can read it while connections are still adding
// requests.
std::vector<ScriptedRequest> ScriptedHttpServer::Requests() const
{
    std::lock_guard guard(m_lock);
    return m_requests;
}

void ScriptedHttpServer::Release()
{
    m_released.store(true);
}

void ScriptedHttpServer::SetHandler(ScriptedHandler handler)
{
    std::lock_guard guard(m_lock);
    m_handler = std::move(handler);
}

// The handler is copied under the lock, so SetHandler may replace it while a connection calls its
// copy without holding the lock.
ScriptedHandler ScriptedHttpServer::handler() const
{
    std::lock_guard guard(m_lock);
    return m_handler;
}

void ScriptedHttpServer::acceptLoop()
{
    // poll waits at most 50 ms, so m_stopping is checked at least that often; a failed accept is
    // skipped.
    while (!m_stopping.load()) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard guard(m_lock);
        m_threads.emplace_back([this, fd] { serve(fd); });
    }
}

void ScriptedHttpServer::serve(int fd)
{
    ScriptedConnection connection;
    connection.m_fd = fd;
    connection.m_server = this;
    // A 100 ms receive timeout makes a blocked read return with EAGAIN, so the loops below get to
    // check m_stopping.
    timeval timeout{0, 100 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (m_ctx) {
        connection.m_ssl = SSL_new(m_ctx);
        SSL_set_fd(connection.m_ssl, fd);
        int rc = 0;
        // Because of the timeout, SSL_accept can report a would-block error mid-handshake. Such
        // errors are retried until the server stops; any other error drops the connection without
        // calling the handler.
        while ((rc = SSL_accept(connection.m_ssl)) <= 0) {
            const int err = SSL_get_error(connection.m_ssl, rc);
            const bool again = err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ||
                               (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK));
            if (again && !m_stopping.load()) {
                ERR_clear_error();
                continue;
            }
            SSL_free(connection.m_ssl);
            ::close(fd);
            return;
        }
    }
    // Returns a positive count, or 0 for end of stream, a hard error or a stop; timeouts and
    // interrupted reads are retried.
    auto receive = [&](char *buf, int size) -> long {
        for (;;) {
            const long n =
                connection.m_ssl ? SSL_read(connection.m_ssl, buf, size) : ::recv(fd, buf, size, 0);
            if (n > 0)
                return n;
            if (m_stopping.load())
                return 0;
            if (connection.m_ssl) {
                const int err = SSL_get_error(connection.m_ssl, static_cast<int>(n));
                if (err == SSL_ERROR_WANT_READ ||
                    (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)))
                    continue;
                return 0;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            return 0;
        }
    };

    QByteArray data;
    char buf[16384];
    qsizetype headerEnd = -1;
    // Reads until the blank line that ends the headers. A connection that ends first yields no
    // request but is still closed below.
    while ((headerEnd = data.indexOf("\r\n\r\n")) < 0) {
        const long n = receive(buf, sizeof buf);
        if (n <= 0)
            break;
        data.append(buf, n);
    }
    if (headerEnd >= 0) {
        ScriptedRequest request;
        // The request line is split on spaces into method, target and version. Header lines with
        // no colon, or a colon in first place, are dropped.
        const QList<QByteArray> lines = data.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        request.version = first.value(2);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // Bytes after the blank line begin the body, and reading continues until Content-Length is
        // reached. A missing or invalid length counts as 0, so only what arrived with the headers
        // is kept.
        request.body = data.mid(headerEnd + 4);
        const qsizetype length = request.Header("Content-Length").toLongLong();
        while (request.body.size() < length) {
            const long n = receive(buf, sizeof buf);
            if (n <= 0)
                break;
            request.body.append(buf, n);
        }
        {
            // The request is recorded before the handler runs, so a test can see it even while the
            // handler blocks.
            std::lock_guard guard(m_lock);
            m_requests.push_back(request);
        }
        if (ScriptedHandler h = handler())
            h(request, connection);
    }
    // After a Reset, linger with a zero timeout makes close send a TCP reset instead of a normal
    // end. Otherwise a TLS connection sends its close alert, unless the handler asked for a bare
    // close.
    if (connection.m_reset) {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else if (connection.m_ssl && !connection.m_bareClose) {
        SSL_shutdown(connection.m_ssl);
    }
    if (connection.m_ssl)
        SSL_free(connection.m_ssl);
    ::close(fd);
}

// Every answer gets a Content-Length taken from the body and Connection: close. Each header is a
// full line without its CRLF, e.g. "ETag: x".
QByteArray HttpAnswer(const QByteArray &status, const QList<QByteArray> &headers, const QByteArray &body)
{
    QByteArray out = "HTTP/1.1 " + status + "\r\n";
    for (const QByteArray &h : headers)
        out += h + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + body;
}

// Answers a request for content the way a file server would, bent by faults. A start at or past
// the end, such as bytes=300000- on 300000 bytes, gets 416 with the size.
void ServeContent(const QByteArray &content, const ScriptedRequest &request, ScriptedConnection &connection,
                  const ContentFaults &faults)
{
    const int64_t size = content.size();
    // ignoreRange answers every request with the whole content. offsetShift moves the start that
    // is served away from the one the client asked for.
    int64_t start = faults.ignoreRange ? -1 : request.RangeStart();
    if (start >= 0)
        start += faults.offsetShift;
    // A set etag turns on the If-Range check: a different value drops the range and everything is
    // sent with 200.
    const QByteArray ifRange = request.Header("If-Range");
    if (!faults.etag.isEmpty() && !ifRange.isEmpty() && ifRange != faults.etag)
        start = -1;
    if (start >= size) {
        connection.Send(HttpAnswer("416 Range Not Satisfiable",
                                   {"Content-Range: bytes */" + QByteArray::number(size)}, QByteArray()));
        return;
    }
    QByteArray head = start < 0 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n";
    head += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
    if (!faults.etag.isEmpty())
        head += "ETag: " + faults.etag + "\r\n";
    // Size 300000 and bytes=100000- give Content-Range: bytes 100000-299999/300000 and a
    // 200000-byte body.
    if (start >= 0)
        head += "Content-Range: bytes " + QByteArray::number(static_cast<qlonglong>(start)) + "-" +
                QByteArray::number(size - 1) + "/" + QByteArray::number(size) + "\r\n";
    QByteArray body = content.mid(start < 0 ? 0 : start);
    // chunked replaces the length header, and noLength sends neither, so only the close marks the
    // end of the body.
    if (faults.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (!faults.noLength)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "\r\n";
    // The cut happens after the header is built, so Content-Length still announces the full body
    // while fewer bytes follow.
    if (faults.cutAfter >= 0 && faults.cutAfter < body.size())
        body.truncate(faults.cutAfter);
    // The body is framed in 8192-byte chunks with lowercase hex sizes, so a 20000-byte body gives
    // 2000, 2000 and e20. The closing zero chunk is left out when the body was cut.
    if (faults.chunked) {
        QByteArray framed;
        for (qsizetype at = 0; at < body.size(); at += 8192) {
            const QByteArray piece = body.mid(at, 8192);
            framed += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        if (faults.cutAfter < 0)
            framed += "0\r\n\r\n";
        body = framed;
    }
    // A failed header write ends the answer; the result of the body send is not checked.
    if (!connection.Send(head))
        return;
    if (faults.slowChunk > 0)
        connection.SendSlowly(body, faults.slowChunk, faults.slowPauseMs);
    else
        connection.Send(body);
    // resetAtCut acts only together with a cut.
    if (faults.cutAfter >= 0 && faults.resetAtCut)
        connection.Reset();
    if (faults.bareClose)
        connection.CloseWithoutTlsAlert();
}

// Sends one chunk again and again until a write fails or the server stops. It answers the body
// bytes sent, counting piece sizes only and not the chunk framing.
int64_t SendEndless(ScriptedConnection &connection, const QByteArray &status, const QList<QByteArray> &headers,
                    const QByteArray &piece)
{
    QByteArray head = "HTTP/1.1 " + status + "\r\n";
    for (const QByteArray &h : headers)
        head += h + "\r\n";
    head += "Transfer-Encoding: chunked\r\n\r\n";
    if (!connection.Send(head))
        return 0;
    const QByteArray chunk = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    int64_t sent = 0;
    while (!connection.m_server->m_stopping.load() && connection.Send(chunk))
        sent += piece.size();
    return sent;
}

// The same size and seed always give the same bytes. The seed is mixed into a 32-bit state, and
// each byte is the low 8 bits after three shift-and-xor steps.
QByteArray PatternBytes(int64_t size, uint32_t seed)
{
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    uint32_t x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < out.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x & 0xff);
    }
    return out;
}

} // namespace nettest

#pragma once
// One HTTP(S) request over libcurl. A client object runs one request at a time on the calling thread;
// create a fresh one per request so that no connection or proxy option carries over. Cancel() may be
// called from any thread and ends the running request at the next progress or data call.
//
// Callbacks run on the thread that called Perform(). An exception thrown by a callback is caught
// before it can reach libcurl, the transfer is ended, and the exception is thrown again from
// Perform().

#include "rtl/Exceptions.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

namespace net {

// How a request reaches its server.
struct HttpProxyRoute
{
    enum class Type { Direct, Http, Socks4, Socks4a, Socks5 };
    Type type = Type::Direct;
    QString host;
    int port = 0;
    bool useAuth = false; // basic authentication (HTTP) or user name and password (SOCKS 5)
    QString user;
    QString password;
};

// The TLS protocol choice: negotiate the best version, or accept TLS 1.0 and later.
enum class TlsChoice { Negotiate, Tls1OrLater };

// Every request asks for the bytes themselves ("Accept-Encoding: identity"), and a 2xx answer is
// refused (HttpErrorKind::BadAnswer) before its headers reach OnHeaders when its framing or coding
// is not the file's bytes told one way. A 2xx body with neither a length nor chunked framing ends
// with its connection: over https it is whole only when the server closed with TLS's closure alert
// (close_notify); a bare TCP close fails the request as a cut transfer (HttpErrorKind::Transient,
// CURLE_PARTIAL_FILE) once its bytes have reached OnBody.
struct HttpRequest
{
    QString url;
    // Sends "Range: bytes=<rangeFrom>-" when 0 or more.
    int64_t rangeFrom = -1;
    // A POST with this body when `post` is set, else a GET.
    bool post = false;
    QByteArray postData;
    QByteArray contentType = "application/x-www-form-urlencoded";
    // Further request header lines, "Name: value".
    QList<QByteArray> headers;
    QString userAgent;
    // Basic authentication at the server when `user` is not empty.
    QString user;
    QString password;
    bool http10 = false;
    // Redirects followed, at most; from an https address only to another https address (a step to
    // any other scheme fails the request, HttpErrorKind::UnknownProtocol).
    int maxRedirects = 15;
    HttpProxyRoute proxy;
    TlsChoice tls = TlsChoice::Negotiate;
    // Certificate authorities to trust instead of the system's store (empty: the default, see
    // THttpClient::SetDefaultCaFile).
    QString caFile;
    // The read time-out: the transfer fails when less than 1 byte/s arrives for this long (0: no
    // limit).
    int lowSpeedTimeSeconds = 10;
    // The longest wait for the connection (TCP, proxy and TLS handshakes); 0: the read time-out,
    // or libcurl's default when that is 0 too.
    int connectTimeoutMs = 0;
    // OnHeaders also gets every redirect answer (3xx) before it is followed. Returning false there
    // ends the request at that answer, without reading its body and without an error: the result
    // carries the redirect's status, the head its "Location" and the address that answered.
    bool headersOfRedirects = false;
};

// What the server answered; given to OnHeaders once per final response (for redirects too with
// HttpRequest::headersOfRedirects).
struct HttpResponseHead
{
    int statusCode = 0;      // as libcurl reads the status line
    QString statusLine;      // "HTTP/1.1 206 Partial Content", without line end
    QStringList headerLines; // "Name: value", in the order received
    QString effectiveUrl;    // the address after redirects
    // The length libcurl frames the body by (its Content-Length); -1 when the body has none: a
    // chunked body, or one that ends when the connection closes.
    int64_t contentLength = -1;

    // The value of the first header `name` (compared without case); empty when absent.
    QString Header(const QString &name) const;
    bool HasHeader(const QString &name) const;
};

struct HttpCallbacks
{
    // The headers of the final response (and of redirects, see HttpRequest::headersOfRedirects).
    // Return false to break the transfer off at its headers, whatever the status: Perform then
    // returns without an error and without reading the body, also of an error page.
    std::function<bool(const HttpResponseHead &)> onHeaders;
    // A block of the body of a 2xx response. Return false to break the transfer off.
    std::function<bool(const char *data, size_t size)> onBody;
    // About once a second and after every block; return false to break the transfer off.
    std::function<bool()> onProgress;
    // Once a redirect is followed, with the new address: when its answer arrives, or when the
    // request to it fails. A target that is never asked for (a scheme other than http/https, a step
    // from https to another scheme, an address that can't be read, one redirect too many) is never
    // reported.
    std::function<void(const QString &location)> onRedirect;
};

struct HttpResult
{
    int statusCode = 0;
    QString statusLine;
    QString effectiveUrl;
    int64_t bodyBytes = 0; // bytes given to onBody
    // The transfer was broken off by a callback or by Cancel(); not an error.
    bool brokenOff = false;
    bool cancelled = false;
};

// The kinds of failure that callers tell apart.
enum class HttpErrorKind {
    Protocol,        // the final status is not 2xx, or too many redirects
    Resolve,         // the host or the proxy's host name can't be resolved
    UnknownProtocol, // the address is malformed or its scheme is not http/https, or a redirect
                     // would leave https for another scheme (refused before it is asked)
    TlsLibrary,      // the TLS layer can't be set up
    TlsVerification, // the peer's certificate or host name is not trusted
    ConnectTimeout,  // the connection (TCP, proxy and TLS handshakes) could not be made in time
    BadAnswer,       // a 2xx answer that states its body two ways (two lengths, a length beside
                     // chunked framing) or sends it in a coding (gzip, ...) instead of its own bytes
    Transient,       // every other failure: refused, reset, read time-out, ...
};

class EHttpClientError : public Exception
{
public:
    EHttpClientError(HttpErrorKind kind, int curlCode, const QString &message, Notify notify = Notify::Yes);
    const char *ClassName() const override { return "EHttpClientError"; }
    [[noreturn]] void Raise() const override { throw *this; }

    HttpErrorKind Kind() const { return m_kind; }
    int CurlCode() const { return m_curlCode; }

private:
    HttpErrorKind m_kind;
    int m_curlCode;
};

// A final answer outside 2xx. Message() is the status line as received; ErrorContent() the body
// of the error page (at most 1 MiB: reading stops there), which never reaches onBody.
class EHttpProtocolError : public EHttpClientError
{
public:
    EHttpProtocolError(int statusCode, const QString &statusLine, const QByteArray &content,
                       const HttpResponseHead &head, Notify notify = Notify::Yes);
    const char *ClassName() const override { return "EHttpProtocolError"; }
    [[noreturn]] void Raise() const override { throw *this; }

    int ErrorCode() const { return m_statusCode; }
    const QByteArray &ErrorContent() const { return m_content; }
    const HttpResponseHead &Head() const { return m_head; }

private:
    int m_statusCode;
    QByteArray m_content;
    HttpResponseHead m_head;
};

// What comes over https never continues over another scheme: raises EHttpClientError
// (UnknownProtocol) "Redirect refused: <from> sends the request on to <to>, off https" when `from`
// is an https address and the absolute address `to` is not. The client keeps it for the redirects
// it follows; whatever else turns one address into another (a server's answer naming where the
// bytes are, a link turned into an address) keeps it through this.
void RefuseLeavingHttps(const QString &from, const QString &to);

// Whether `url` (text or UTF-8 bytes) is an https address, its scheme in any case.
bool IsHttps(QAnyStringView url);

class THttpClient
{
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient &) = delete;
    THttpClient &operator=(const THttpClient &) = delete;

    // Runs the request. Raises EHttpClientError (EHttpProtocolError for a status outside 2xx)
    // or what a callback threw. A transfer broken off by a callback or Cancel() returns normally
    // with brokenOff set.
    HttpResult Perform(const HttpRequest &request, const HttpCallbacks &callbacks);

    // Ends the running request (any thread). A request started afterwards is cancelled at once.
    void Cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool Cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

    // The certificate authorities used when a request names none (tests point this at their own
    // authority); empty means the system's store.
    static void SetDefaultCaFile(const QString &path);
    static QString DefaultCaFile();

    // Sets libcurl up for the process (opening it): the first transfer does this, or anyone earlier, on
    // any thread. Idempotent.
    static void GlobalInit();

private:
    struct Transfer;
    std::atomic<bool> m_cancelled{false};
};

} // namespace net

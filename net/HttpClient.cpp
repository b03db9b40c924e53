#include "net/HttpClient.h"

#include "net/CurlLibrary.h"

#include <curl/curl.h>
#include <openssl/ssl.h> // the names of the info callback's events and alerts

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace net {

namespace {

constexpr qsizetype kMaxErrorContent = 1024 * 1024;

std::mutex g_defaultsLock;
QString g_defaultCaFile;

struct CurlDeleter
{
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
struct UrlDeleter
{
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};

bool IsRedirectStatus(int code)
{
    return code >= 300 && code < 400 && code != 304;
}

// `location` resolved against `base`; `location` itself when that fails.
QString ResolveLocation(const QByteArray &base, const QByteArray &location)
{
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.constData(), 0) != CURLUE_OK)
        return QString::fromLatin1(location);
    // Read as libcurl reads it to follow it: blanks and other bytes a URL can't hold are escaped.
    if (curl_url_set(u.get(), CURLUPART_URL, location.constData(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return QString::fromLatin1(location);
    char *out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out)
        return QString::fromLatin1(location);
    QString result = QString::fromUtf8(out);
    curl_free(out);
    return result;
}

HttpErrorKind KindOf(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpErrorKind::Resolve;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return HttpErrorKind::UnknownProtocol;
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_FAILED_INIT:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CIPHER:
        return HttpErrorKind::TlsLibrary;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return HttpErrorKind::TlsVerification;
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpErrorKind::Protocol;
    default:
        return HttpErrorKind::Transient;
    }
}

} // namespace

QString HttpResponseHead::Header(const QString &name) const
{
    for (const QString &line : headerLines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QString();
}

bool HttpResponseHead::HasHeader(const QString &name) const
{
    for (const QString &line : headerLines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

EHttpClientError::EHttpClientError(HttpErrorKind kind, int curlCode, const QString &message, Notify notify)
    : Exception(message, Notify::No), m_kind(kind), m_curlCode(curlCode)
{
    if (notify == Notify::Yes)
        Created();
}

EHttpProtocolError::EHttpProtocolError(int statusCode, const QString &statusLine, const QByteArray &content,
                                       const HttpResponseHead &head, Notify notify)
    : EHttpClientError(HttpErrorKind::Protocol, 0, statusLine, Notify::No), m_statusCode(statusCode),
      m_content(content), m_head(head)
{
    if (notify == Notify::Yes)
        Created();
}

bool IsHttps(QAnyStringView url)
{
    return url.toString().startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

void RefuseLeavingHttps(const QString &from, const QString &to)
{
    if (!IsHttps(from))
        return;
    const QString scheme = to.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
    if (scheme == QLatin1String("https"))
        return;
    throw EHttpClientError(
        HttpErrorKind::UnknownProtocol, CURLE_UNSUPPORTED_PROTOCOL,
        QStringLiteral("Redirect refused: %1 sends the request on to %2, off https").arg(from, to));
}

// The state of one running Perform(); libcurl's callbacks get a pointer to it.
struct THttpClient::Transfer
{
    THttpClient *owner = nullptr;
    CURL *curl = nullptr;
    const HttpRequest *request = nullptr;
    const HttpCallbacks *callbacks = nullptr;

    // The response whose headers are arriving or whose body is being read.
    HttpResponseHead head;
    QByteArray lastUrl;
    bool headComplete = false;
    bool inHead = false;      // a status line has begun a header section that has not ended yet
    bool headEnded = false;   // that section, other than an interim (1xx) one, has ended
    long redirectsAtHead = 0; // the redirects libcurl had followed when that section began
    bool isHop = false;       // a redirect that libcurl follows
    bool isError = false;
    int hops = 0;
    QByteArray location;
    QString pendingRedirect; // a redirect's target, until libcurl follows it (null: none)
    long pendingRedirectAt = 0;

    // The final answer's body ends where its connection does (it has neither a length nor chunked
    // framing), and the peer's TLS closure alert (close_notify) has arrived on that connection.
    bool closeDelimited = false;
    bool tlsClosed = false;
    // The transfer whose TLS connections the info callback reports on (one Perform at a time per
    // thread, and libcurl calls back on the thread that performs).
    static inline thread_local Transfer *tlsWatched = nullptr;

    HttpResult result;
    QByteArray errorContent;
    HttpResponseHead errorHead;
    std::exception_ptr error;
    bool brokenOff = false;

    // The read time-out: no byte either way (a header line, a piece of the body, of the request's
    // body) for this long once the connection stands; a redirect followed starts it again. libcurl's
    // own speed check averages over several seconds, so the bytes of a request body sent at once
    // would stretch it by as many seconds; it stays as a second bound.
    std::chrono::steady_clock::duration idleLimit{};
    std::chrono::steady_clock::time_point lastMove{};
    curl_off_t lastDown = -1;
    curl_off_t lastUp = -1;
    long lastRedirects = -1;
    bool idleTimedOut = false;

    void moved() { lastMove = std::chrono::steady_clock::now(); }

    bool idleTooLong(curl_off_t dlnow, curl_off_t ulnow)
    {
        if (idleLimit <= std::chrono::steady_clock::duration::zero())
            return false;
        curl_off_t connected = 0;
        curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &connected);
        const long redirects = redirectsFollowed();
        if (connected == 0 || dlnow != lastDown || ulnow != lastUp || redirects != lastRedirects) {
            lastDown = dlnow;
            lastUp = ulnow;
            lastRedirects = redirects;
            moved();
            return false;
        }
        idleTimedOut = std::chrono::steady_clock::now() - lastMove >= idleLimit;
        return idleTimedOut;
    }

    long redirectsFollowed() const
    {
        long count = 0;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &count);
        return count;
    }

    bool stopRequested() const { return brokenOff || error || owner->Cancelled(); }

    void startResponse(const QByteArray &statusLine)
    {
        head = HttpResponseHead();
        headComplete = false;
        inHead = true;
        headEnded = false;
        redirectsAtHead = redirectsFollowed();
        // The address this answer came from: a relative Location resolves against it.
        char *url = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
        lastUrl = url ? QByteArray(url) : QByteArray();
        isHop = false;
        closeDelimited = false;
        tlsClosed = false;
        location.clear();
        head.statusLine = QString::fromLatin1(statusLine);
        // The code libcurl read from this line, the one it acts on (it takes "HTTP/1.1  200 OK" and
        // "HTTP/1.1 200OK" for 200, as it does a status line it can't read at all).
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        head.statusCode = static_cast<int>(code);
    }

    // Reports the redirect waiting to be followed once libcurl has taken its address: its count of
    // redirects followed has gone past the one it had at the redirect.
    void reportFollowedRedirect()
    {
        if (pendingRedirect.isNull())
            return;
        if (redirectsFollowed() > pendingRedirectAt && callbacks->onRedirect)
            callbacks->onRedirect(pendingRedirect);
        pendingRedirect = QString();
    }

    // A 2xx answer's own account of its body, checked before anything of it is taken: the body is
    // the file's bytes, framed one way only. Sets the head's framed length.
    void checkBodyAccount()
    {
        QStringList lengths;
        QStringList codings;
        bool chunked = false;
        for (const QString &line : head.headerLines) {
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (colon <= 0)
                continue;
            const QString name = line.left(colon).trimmed().toLower();
            const QStringList items = line.mid(colon + 1).split(QLatin1Char(','));
            if (name == QLatin1String("content-length")) {
                for (const QString &item : items)
                    if (!item.trimmed().isEmpty())
                        lengths << item.trimmed();
            } else if (name == QLatin1String("transfer-encoding") ||
                       name == QLatin1String("content-encoding")) {
                for (const QString &item : items) {
                    const QString coding = item.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
                    if (coding == QLatin1String("chunked") && name == QLatin1String("transfer-encoding"))
                        chunked = true;
                    else if (!coding.isEmpty() && coding != QLatin1String("identity"))
                        codings << coding;
                }
            }
        }
        const auto refuse = [](CURLcode code, const QString &detail) {
            return EHttpClientError(HttpErrorKind::BadAnswer, code,
                                    QString::fromLatin1(curl_easy_strerror(code)) + QStringLiteral(": ") +
                                        detail);
        };
        if (!codings.isEmpty())
            throw refuse(CURLE_BAD_CONTENT_ENCODING,
                         QStringLiteral("the answer is sent as %1 instead of the file's own bytes")
                             .arg(codings.join(QStringLiteral(", "))));
        if (chunked && !lengths.isEmpty())
            throw refuse(CURLE_WEIRD_SERVER_REPLY,
                         QStringLiteral("the answer states a length (Content-Length: %1) beside "
                                        "Transfer-Encoding: chunked")
                             .arg(lengths.first()));
        // Lengths agree when they are the same number ("5" and "05" do).
        const auto number = [](const QString &text) {
            bool ok = false;
            const qlonglong n = text.toLongLong(&ok);
            return ok ? std::optional<qlonglong>(n) : std::nullopt;
        };
        for (const QString &length : lengths) {
            if (length != lengths.first() && (!number(length) || number(length) != number(lengths.first())))
                throw refuse(CURLE_WEIRD_SERVER_REPLY,
                             QStringLiteral("the answer states two lengths (Content-Length: %1 and %2)")
                                 .arg(lengths.first(), length));
        }
        // One account is left: take the length libcurl reads the body by.
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            length = -1;
        head.contentLength = length >= 0 ? static_cast<int64_t>(length) : -1;
        closeDelimited = !chunked && lengths.isEmpty() && head.statusCode != 204;
    }

    // A body that ends with its connection is whole only when the end is the server's own: over
    // TLS, its close_notify (RFC 9112, 9.8). A TCP close without it may be anyone's cut, and
    // libcurl (7.88) takes it for the end all the same.
    bool bodyCutShort() const { return closeDelimited && IsHttps(lastUrl) && !tlsClosed; }

    // What comes over https never continues over another scheme: a redirect from an https address
    // to http (or anything else) ends the request before the target is asked.
    void refuseLeavingHttps(const QString &target) const
    {
        RefuseLeavingHttps(QString::fromUtf8(lastUrl), target);
    }

    // Returns false to end the transfer.
    bool endOfHeaders()
    {
        headComplete = true;
        inHead = false;
        if (head.statusCode >= 100 && head.statusCode < 200)
            return true; // interim answer; the real one follows
        headEnded = true;
        head.effectiveUrl = QString::fromUtf8(lastUrl);
        const bool redirect = IsRedirectStatus(head.statusCode);
        if (redirect && request->headersOfRedirects && callbacks->onHeaders) {
            // Seen before it is followed: the hook may take the redirect as the answer.
            result.statusCode = head.statusCode;
            result.statusLine = head.statusLine;
            result.effectiveUrl = head.effectiveUrl;
            if (!callbacks->onHeaders(head)) {
                brokenOff = true;
                return false;
            }
        }
        if (redirect && !location.isEmpty() && request->maxRedirects != 0) {
            isHop = true;
            ++hops;
            errorHead = head;
            if (hops <= request->maxRedirects) {
                const QString target = ResolveLocation(lastUrl, location);
                refuseLeavingHttps(target);
                // Reported only once it is followed: libcurl may still refuse the target.
                if (callbacks->onRedirect) {
                    pendingRedirect = target;
                    pendingRedirectAt = redirectsFollowed();
                }
            }
            return true;
        }
        isError = head.statusCode < 200 || head.statusCode > 299;
        if (!isError)
            checkBodyAccount();
        result.statusCode = head.statusCode;
        result.statusLine = head.statusLine;
        result.effectiveUrl = head.effectiveUrl;
        if (isError)
            errorHead = head;
        if (redirect && request->headersOfRedirects)
            return true; // the hook has had it
        // A stop from the hook ends the transfer at its headers whatever the status: the body of
        // an error page is not read either.
        if (callbacks->onHeaders && !callbacks->onHeaders(head)) {
            brokenOff = true;
            return false;
        }
        return true;
    }

    static size_t onHeaderLine(char *data, size_t size, size_t count, void *user) noexcept
    {
        auto *t = static_cast<Transfer *>(user);
        const size_t len = size * count;
        try {
            if (t->stopRequested())
                return 0;
            t->moved();
            QByteArray line(data, static_cast<qsizetype>(len));
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            const QByteArray raw = line;
            // A CR inside a line ends nothing: it counts as a blank, as HTTP asks of a recipient.
            line.replace('\r', ' ');
            // Only the first line of a header section is a status line, as libcurl reads it (its
            // "HTTP/" in any case): an "HTTP/" line among the headers, or among the trailers of a
            // chunked body, is none. After an answer's head only a redirect that libcurl follows
            // begins another; a section that never ended (an answer closed without its blank line)
            // gives way to the answer of the next request too.
            if (line.left(5).toUpper() == "HTTP/" &&
                ((!t->inHead && !t->headEnded) || t->redirectsFollowed() != t->redirectsAtHead)) {
                t->reportFollowedRedirect();
                t->startResponse(line);
            } else if (len == 0 || data[0] == '\r' || data[0] == '\n') {
                // The end of the header section: libcurl takes a line that starts with CR or LF
                // for it, whatever follows on that line.
                if (!t->endOfHeaders())
                    return 0;
            } else if (!t->headComplete) {
                if (line.startsWith(' ') || line.startsWith('\t')) {
                    // a folded continuation of the previous line
                    if (!t->head.headerLines.isEmpty())
                        t->head.headerLines.last() += QLatin1Char(' ') + QString::fromLatin1(line.trimmed());
                } else {
                    t->head.headerLines.append(QString::fromLatin1(line));
                    // The address libcurl follows: the first Location of a response with a value,
                    // after the blanks (CR among them) that lead it, up to the next CR.
                    if (t->location.isEmpty() && raw.size() > 9 && raw.left(9).toLower() == "location:") {
                        qsizetype from = 9;
                        const auto blank = [](char c) {
                            return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
                        };
                        while (from < raw.size() && blank(raw[from]))
                            ++from;
                        const qsizetype cr = raw.indexOf('\r', from);
                        t->location = raw.mid(from, cr < 0 ? -1 : cr - from).trimmed();
                    }
                }
            }
            return len;
        } catch (...) {
            t->error = std::current_exception();
            return 0;
        }
    }

    static size_t onData(char *data, size_t size, size_t count, void *user) noexcept
    {
        auto *t = static_cast<Transfer *>(user);
        const size_t len = size * count;
        try {
            if (t->stopRequested())
                return CURL_WRITEFUNC_ERROR;
            if (t->isHop)
                return len;
            if (t->isError) {
                // An error page is kept up to the cap; reading stops there, so a page that never
                // ends still ends the request.
                const qsizetype room = kMaxErrorContent - t->errorContent.size();
                if (room > 0)
                    t->errorContent.append(data, std::min<qsizetype>(room, static_cast<qsizetype>(len)));
                if (t->errorContent.size() >= kMaxErrorContent)
                    return CURL_WRITEFUNC_ERROR;
                return len;
            }
            if (t->callbacks->onBody && !t->callbacks->onBody(data, len)) {
                t->brokenOff = true;
                return CURL_WRITEFUNC_ERROR;
            }
            t->result.bodyBytes += static_cast<int64_t>(len);
            if (t->callbacks->onProgress && !t->callbacks->onProgress()) {
                t->brokenOff = true;
                return CURL_WRITEFUNC_ERROR;
            }
            return len;
        } catch (...) {
            t->error = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
    }

    static void onTlsInfo(const void *, int where, int ret) noexcept
    {
        if (where == SSL_CB_READ_ALERT && (ret & 0xff) == SSL_AD_CLOSE_NOTIFY && tlsWatched)
            tlsWatched->tlsClosed = true;
    }

    // Every TLS connection of the transfer reports the alerts it receives. When the TLS library
    // can't, no closure is ever seen, and a body that ends with its connection is never taken as
    // whole over https.
    static CURLcode onTlsContext(CURL *, void *sslContext, void *) noexcept
    {
        SetTlsInfoCallback(sslContext, &onTlsInfo);
        return CURLE_OK;
    }

    static int onProgress(void *user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) noexcept
    {
        auto *t = static_cast<Transfer *>(user);
        try {
            if (t->stopRequested() || t->idleTooLong(dlnow, ulnow))
                return 1;
            if (t->callbacks->onProgress && !t->callbacks->onProgress()) {
                t->brokenOff = true;
                return 1;
            }
            return 0;
        } catch (...) {
            t->error = std::current_exception();
            return 1;
        }
    }
};

THttpClient::THttpClient() = default;
THttpClient::~THttpClient() = default;

void THttpClient::SetDefaultCaFile(const QString &path)
{
    std::lock_guard guard(g_defaultsLock);
    g_defaultCaFile = path;
}

QString THttpClient::DefaultCaFile()
{
    std::lock_guard guard(g_defaultsLock);
    return g_defaultCaFile;
}

void THttpClient::GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

void SetProxy(CURL *curl, const HttpProxyRoute &route, QByteArray &keepHost, QByteArray &keepUser,
              QByteArray &keepPass)
{
    if (route.type != HttpProxyRoute::Type::Direct && route.host.trimmed().isEmpty())
        // A proxy the user chose but left without a host: never fall back to going direct.
        throw EHttpClientError(HttpErrorKind::Resolve, CURLE_COULDNT_RESOLVE_PROXY,
                               QStringLiteral("Couldn't resolve proxy name: the proxy has no host"));
    if (route.type == HttpProxyRoute::Type::Direct) {
        // An empty proxy also keeps libcurl from taking one from the environment.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        return;
    }
    if (route.port < 1 || route.port > 65535)
        // libcurl would take its default port instead.
        throw EHttpClientError(
            HttpErrorKind::Resolve, CURLE_BAD_FUNCTION_ARGUMENT,
            QStringLiteral("Bad proxy port %1: a port is a number from 1 to 65535").arg(route.port));
    keepHost = route.host.toUtf8();
    if (keepHost.contains(':') && !keepHost.startsWith('['))
        keepHost = '[' + keepHost + ']';
    curl_easy_setopt(curl, CURLOPT_PROXY, keepHost.constData());
    // The chosen proxy serves every host: no_proxy from the environment must not send requests
    // around it.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(route.port));
    long type = CURLPROXY_HTTP;
    switch (route.type) {
    case HttpProxyRoute::Type::Http:
        type = CURLPROXY_HTTP;
        break;
    case HttpProxyRoute::Type::Socks4:
        type = CURLPROXY_SOCKS4;
        break;
    case HttpProxyRoute::Type::Socks4a:
        type = CURLPROXY_SOCKS4A;
        break;
    case HttpProxyRoute::Type::Socks5:
        type = CURLPROXY_SOCKS5_HOSTNAME; // the proxy resolves the server's name
        break;
    case HttpProxyRoute::Type::Direct:
        break;
    }
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, type);
    if (route.useAuth) {
        keepUser = route.user.toUtf8();
        keepPass = route.password.toUtf8();
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, keepUser.constData());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, keepPass.constData());
        if (route.type == HttpProxyRoute::Type::Http)
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    if (route.type == HttpProxyRoute::Type::Socks5)
        curl_easy_setopt(curl, CURLOPT_SOCKS5_AUTH,
                         static_cast<long>(route.useAuth ? CURLAUTH_BASIC : CURLAUTH_NONE));
}

} // namespace

HttpResult THttpClient::Perform(const HttpRequest &request, const HttpCallbacks &callbacks)
{
    GlobalInit();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        throw EHttpClientError(HttpErrorKind::TlsLibrary, CURLE_FAILED_INIT,
                               QString::fromLatin1(curl_easy_strerror(CURLE_FAILED_INIT)));
    CURL *curl = handle.get();

    Transfer t;
    t.owner = this;
    t.curl = curl;
    t.request = &request;
    t.callbacks = &callbacks;

    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray url = request.url.toUtf8();
    const QByteArray agent = request.userAgent.toUtf8();
    const QByteArray user = request.user.toUtf8();
    const QByteArray password = request.password.toUtf8();
    QByteArray caFile = (request.caFile.isEmpty() ? DefaultCaFile() : request.caFile).toLocal8Bit();
    QByteArray proxyHost, proxyUser, proxyPass;

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto addHeader = [&headers](const QByteArray &line) {
        curl_slist *l = curl_slist_append(headers.get(), line.constData());
        if (!l)
            throw EOutOfMemory();
        headers.release();
        headers.reset(l);
    };
    if (request.rangeFrom >= 0)
        addHeader("Range: bytes=" + QByteArray::number(static_cast<qlonglong>(request.rangeFrom)) + '-');
    addHeader("Expect:");
    // The file's own bytes, never a coding of them (an answer that codes them anyway is refused).
    addHeader("Accept-Encoding: identity");
    if (request.post)
        addHeader("Content-Type: " + request.contentType);
    for (const QByteArray &h : request.headers)
        addHeader(h);

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that starts on https stays there (the headers' check says why when it would not).
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, IsHttps(url) ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.maxRedirects != 0 ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects));
    curl_easy_setopt(curl, CURLOPT_POSTREDIR, 0L); // 301/302/303 turn a POST into a GET
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                     request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    // Larger blocks: fewer calls into the cache file and its range list per megabyte.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 128L * 1024);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!agent.isEmpty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.constData());
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    if (request.post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.postData.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.postData.constData());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    if (request.lowSpeedTimeSeconds > 0) {
        t.idleLimit = std::chrono::seconds(request.lowSpeedTimeSeconds);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.lowSpeedTimeSeconds));
    }
    // The connection phase (TCP, proxy and TLS handshakes) is bounded like reading, never by
    // libcurl's five minutes.
    if (request.connectTimeoutMs > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    else if (request.lowSpeedTimeSeconds > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.lowSpeedTimeSeconds) * 1000);
    // Certificates and host names are verified (libcurl's defaults, stated here so they stay).
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                     request.tls == TlsChoice::Tls1OrLater ? CURL_SSLVERSION_TLSv1 : CURL_SSLVERSION_DEFAULT);
    SetProxy(curl, request.proxy, proxyHost, proxyUser, proxyPass);

    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &Transfer::onTlsContext);

    Transfer *const outer = Transfer::tlsWatched;
    Transfer::tlsWatched = &t;
    CURLcode code = Cancelled() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(curl);
    Transfer::tlsWatched = outer;
    if (code == CURLE_ABORTED_BY_CALLBACK && t.idleTimedOut && !t.error && !t.brokenOff && !Cancelled()) {
        code = CURLE_OPERATION_TIMEDOUT;
        std::snprintf(errorBuffer, sizeof errorBuffer, "no byte in %d seconds", request.lowSpeedTimeSeconds);
    }

    if (t.error)
        std::rethrow_exception(t.error);
    // A redirect libcurl followed and then failed at (the new host could not be reached) is the
    // address of the failure; a target it refused to ask for never is.
    if (code != CURLE_OK && code != CURLE_UNSUPPORTED_PROTOCOL && code != CURLE_URL_MALFORMAT &&
        code != CURLE_TOO_MANY_REDIRECTS && !t.brokenOff && !Cancelled())
        t.reportFollowedRedirect();

    if (code == CURLE_OK || code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_WRITE_ERROR) {
        if (t.isError && code == CURLE_OK)
            throw EHttpProtocolError(t.errorHead.statusCode, t.errorHead.statusLine, t.errorContent,
                                     t.errorHead);
        if (code == CURLE_OK && t.bodyCutShort())
            throw EHttpClientError(HttpErrorKind::Transient, CURLE_PARTIAL_FILE,
                                   QString::fromLatin1(curl_easy_strerror(CURLE_PARTIAL_FILE)) +
                                       QStringLiteral(": the answer states no length, and its TLS connection "
                                                      "closed without close_notify: it may be cut short"));
        if (code == CURLE_OK)
            return t.result;
        if (t.brokenOff || Cancelled()) {
            t.result.brokenOff = true;
            t.result.cancelled = Cancelled();
            return t.result;
        }
    }
    if (t.isError && code != CURLE_TOO_MANY_REDIRECTS)
        // The error page was cut short; the status still tells what happened.
        throw EHttpProtocolError(t.errorHead.statusCode, t.errorHead.statusLine, t.errorContent, t.errorHead);
    if (code == CURLE_TOO_MANY_REDIRECTS)
        throw EHttpProtocolError(t.errorHead.statusCode, t.errorHead.statusLine, QByteArray(), t.errorHead);

    HttpErrorKind kind = KindOf(code);
    if (code == CURLE_OPERATION_TIMEDOUT) {
        // The transfer never began: the time ran out while connecting (TCP, proxy or TLS).
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (pretransfer == 0)
            kind = HttpErrorKind::ConnectTimeout;
    }
    QString message = QString::fromLatin1(curl_easy_strerror(code));
    if (errorBuffer[0])
        message += QStringLiteral(": ") + QString::fromUtf8(errorBuffer).trimmed();
    else if (code == CURLE_OUT_OF_MEMORY && !t.headComplete)
        // libcurl refuses a header section over its limit with this code and no text of its own.
        message += QStringLiteral(": the answer's header section is too large");
    throw EHttpClientError(kind, code, message);
}

} // namespace net

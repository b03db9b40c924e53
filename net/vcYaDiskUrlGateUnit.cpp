#include "net/vcYaDiskUrlGateUnit.h"

#include "foundation/ProductSettings.h"
#include "foundation/suStringUtilsUnit.h"
#include "foundation/suURLUnit.h"
#include "net/HttpClient.h"
#include "net/TransferPace.h"
#include "net/vcNetIndyStreamUnit.h"
#include "net/vcNetProxyUnit.h"
#include "rtl/Exceptions.h"
#include "rtl/TickCount.h"

#include <QThread>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace {

QString ShortHost()
{
    return ProductSettings::Value(QStringLiteral("YandexDiskShortHost"), QStringLiteral("yadi.sk"));
}

QString WebHost()
{
    return ProductSettings::Value(QStringLiteral("YandexDiskWebHost"), QStringLiteral("disk.yandex.ru"));
}

QString ApiBase()
{
    QString base = ProductSettings::Value(QStringLiteral("YandexDiskApiBase"),
                                          QStringLiteral("https://cloud-api.yandex.net"));
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// The API host's name as the size message shows it.
QString ApiHost()
{
    return QUrl(ApiBase()).host();
}

// A query value as the API expects it: the escapes a link already holds stay, and the characters
// that would end or change the value are escaped.
QString QueryValue(const QString &s)
{
    return QString(s)
        .replace(QLatin1Char('&'), QLatin1String("%26"))
        .replace(QLatin1Char('#'), QLatin1String("%23"))
        .replace(QLatin1Char('+'), QLatin1String("%2B"))
        .replace(QLatin1Char(' '), QLatin1String("%20"));
}

} // namespace

bool TYaDiskUrlGate::CanHandle(const QString &url)
{
    const QString lower = AsciiLowerCase(url);
    const QString shortHost = AsciiLowerCase(ShortHost());
    const QString webHost = AsciiLowerCase(WebHost());
    for (const char *scheme : {"http://", "https://"}) {
        const QString s = QLatin1String(scheme);
        for (const QString &prefix :
             {s + shortHost + QStringLiteral("/d/"), s + shortHost + QStringLiteral("/i/"),
              s + webHost + QStringLiteral("/d/")})
            if (lower.startsWith(prefix))
                return true;
    }
    return false;
}

QString TYaDiskUrlGate::PublicApiUrl(const QString &url)
{
    QString publicKey = url;
    QString path;
    TsuURL parsed(url);
    if (parsed.Path.size() > 3) {
        const QString hostPath = parsed.GetHostPath(2);
        publicKey = parsed.Protocol + QStringLiteral("://") + hostPath;
        const QString uri = parsed.GetURI();
        const qsizetype at = uri.indexOf(hostPath);
        path = at < 0 ? QString() : uri.mid(at + hostPath.size());
    }
    return ApiBase() + QStringLiteral("/v1/disk/public/resources/download?public_key=") +
           QueryValue(publicKey) + QStringLiteral("&path=") + QueryValue(path);
}

namespace {

[[noreturn]] void RaiseNoAddress()
{
    throw Exception(QStringLiteral("Ответ от ") + ApiHost() + QStringLiteral(" не содержит адреса файла"));
}

// Only web addresses are handed on: a file, ftp or other address from a server is no answer.
bool IsWebAddress(const QString &url)
{
    const QString lower = AsciiLowerCase(url.trimmed());
    return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"));
}

} // namespace

QString TYaDiskUrlGate::HrefFromApiAnswer(const QByteArray &answer, const QString &url)
{
    const nlohmann::json json = nlohmann::json::parse(answer.constData(), answer.constData() + answer.size(),
                                                      nullptr, /*allow_exceptions*/ false);
    if (json.is_discarded())
        return url;
    const auto href = json.is_object() ? json.find("href") : json.end();
    if (href == json.end() || !href->is_string())
        RaiseNoAddress();
    const QString result = QString::fromStdString(href->get<std::string>());
    if (!IsWebAddress(result))
        RaiseNoAddress();
    return result;
}

QString TYaDiskUrlGate::Handle(const QString &url)
{
    FTryAgain = false;
    FRedirectLocation.clear();

    // What comes over https names no address off it: neither the API's answer nor a probe's
    // redirect, which the client never follows itself.
    const QString apiUrl = PublicApiUrl(url);
    const QString href = HrefFromApiAnswer(AskPublicApi(apiUrl), url);
    if (href != url)
        net::RefuseLeavingHttps(apiUrl, href);

    int failures = 0;
    for (int probe = 1; probe <= kMaxProbes; ++probe) {
        QThread::msleep(static_cast<unsigned long>(ProbeDelayMs));
        try {
            Probe(href, failures);
        } catch (...) {
            ++failures;
            if (probe == kMaxProbes)
                throw;
            FTryAgain = true;
        }
        if (!FTryAgain)
            break;
    }
    if (!IsWebAddress(FRedirectLocation))
        RaiseNoAddress();
    net::RefuseLeavingHttps(href, FRedirectLocation);
    return FRedirectLocation;
}

QByteArray TYaDiskUrlGate::AskPublicApi(const QString &apiUrl)
{
    // A remote stream without a key: the answer goes to a temporary cache entry.
    TvcNetWorkerParams params;
    params.url = apiUrl;
    params.proxy = LoadProxySettings();
    TvcIndyPluginCacheStream stream(params);
    const auto tooLarge = [] {
        return Exception(QStringLiteral("Ответ от ") + ApiHost() + QStringLiteral(" превышает допустимый размер"));
    };
    // A stated length over the limit is refused at once; otherwise the answer is read through the
    // limit plus one byte, so an answer without a length, or one that never ends, is refused as
    // soon as it passes the limit. Freeing the stream stops its transfer.
    if (stream.KnownSize() > kMaxAnswerBytes)
        throw tooLarge();
    constexpr qsizetype cap = kMaxAnswerBytes + 1;
    QByteArray answer(cap, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < cap) {
        const int32_t n = stream.Read(answer.data() + got, static_cast<int32_t>(cap - got));
        if (n <= 0)
            break;
        got += n;
    }
    if (got > kMaxAnswerBytes)
        throw tooLarge();
    answer.truncate(got);
    return answer;
}

void TYaDiskUrlGate::Probe(const QString &href, int failures)
{
    net::HttpRequest request;
    request.url = href;
    request.userAgent = GetUserAgent();
    request.tls = GetTlsChoice();
    // Only the first answer counts: its headers end the request, a redirect included.
    request.headersOfRedirects = true;
    request.connectTimeoutMs = 10000;
    request.lowSpeedTimeSeconds = 10;
    bool relayPending = false;
    SetupProxy(request, href, LoadProxySettings(), failures, relayPending);

    bool answered = false;
    net::HttpCallbacks callbacks;
    callbacks.onHeaders = [&](const net::HttpResponseHead &head) {
        answered = true;
        const QString location = head.Header(QStringLiteral("Location"));
        if (!location.isEmpty()) {
            // A relative target is taken relative to the address probed.
            const QUrl target(location);
            FRedirectLocation = target.isRelative()
                                    ? QUrl(head.effectiveUrl).resolved(target).toString(QUrl::FullyEncoded)
                                    : location;
            FTryAgain = location.contains(QLatin1String("&pb="));
        } else {
            FRedirectLocation = head.effectiveUrl.isEmpty() ? href : head.effectiveUrl;
            FTryAgain = false;
        }
        return false; // the body is not read
    };
    // Header lines sent one at a time each keep the read time-out away: the head as a whole must come
    // within the pace window.
    TTransferPace pace(GetNetTiming());
    pace.Start(GetTickCount64(), -1);
    callbacks.onProgress = [&pace] {
        if (!pace.KeepsPace(GetTickCount64(), 0))
            throw net::EHttpClientError(net::HttpErrorKind::Transient, 0, TTransferPace::kTooSlowText);
        return true;
    };
    net::THttpClient client;
    try {
        client.Perform(request, callbacks);
    } catch (const net::EHttpProtocolError &) {
        // An error status still answers the probe once its headers arrived.
        if (!answered)
            throw;
    }
}

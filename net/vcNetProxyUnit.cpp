/*
 * Reads and writes the user's proxy settings in the user settings store, and reads the built-in
 * relays from the product settings. It then turns them into a route for each attempt.
 * MakeProxyPlan chooses that route from the settings and the attempt number, RouteOf converts the
 * plan into the HTTP client's proxy route, and SetupProxy applies both to an outgoing request. The
 * text helpers convert between a record and the settings dialog's server:port text. Every store
 * access goes through Store, which raises while the global UserSettings is not set.
 */
#include "net/vcNetProxyUnit.h"

#include "foundation/ProductSettings.h"
#include "foundation/suStringUtilsUnit.h"
#include "foundation/vcSettingsUnit.h"
#include "foundation/vcUserSettingsUnit.h"
#include "rtl/IntText.h"

namespace {

TUserSettingsMac &Store()
{
    // Raising here makes every load, save and SSLMethod read fail before the store exists, instead
    // of dereferencing a null global.
    if (!UserSettings)
        throw Exception(QStringLiteral("The settings store is not initialised"));
    return *UserSettings;
}

// Points `plan` at the relay, which always asks for its login.
void RouteThroughRelay(ProxyPlan &plan, const RelayProxy &relay)
{
    plan.route = ProxyPlan::Route::Relay;
    plan.host = relay.host;
    plan.port = relay.port;
    plan.useAuth = true;
    plan.user = relay.user;
    plan.password = relay.password;
}

// The relay named by the product settings `hostKey` and `portKey`, with the relay's login.
RelayProxy ReadRelayProxy(const QString &hostKey, const QString &portKey)
{
    RelayProxy relay;
    relay.host = ProductSettings::Value(hostKey).trimmed();
    bool ok = false;
    relay.port = ProductSettings::Value(portKey, QStringLiteral("1234")).toInt(&ok);
    // A port that is not an integer, or lies outside 1..65535, clears the host, and callers read
    // an empty host as no relay. For example "70000" gives an empty host, while the port field
    // keeps the parsed value.
    if (!ok || relay.port < 1 || relay.port > 65535)
        relay.host.clear();
    // Both relays share this one login pair.
    relay.user = ProductSettings::Value(QStringLiteral("RelayProxyUser"));
    relay.password = ProductSettings::Value(QStringLiteral("RelayProxyPassword"));
    return relay;
}

} // namespace

RelayProxy GetRelayProxy()
{
    return ReadRelayProxy(QStringLiteral("RelayProxyHost"), QStringLiteral("RelayProxyPort"));
}

RelayProxy GetFinlandRelayProxy()
{
    return ReadRelayProxy(QStringLiteral("FinlandRelayProxyHost"), QStringLiteral("FinlandRelayProxyPort"));
}

TvcNetProxySettings ReadProxySettings(const TUserSettingsMac &settings)
{
    TvcNetProxySettings r;
    r.AutoBrute = settings.GetBool(QStringLiteral("AutoBrute"), true);
    r.UseManualProxy = settings.GetBool(QStringLiteral("UseProxy"), false);
    r.Server = settings.GetString(QStringLiteral("ProxyServer"), QString());
    r.Port = settings.GetInt(QStringLiteral("ProxyPort"), 80);
    // A stored 0 becomes 80, so a record read from the store never carries port 0, though
    // DefaultProxySettings still does.
    if (r.Port == 0)
        r.Port = 80;
    r.UseAuth = settings.GetBool(QStringLiteral("ProxyUseAuth"), false);
    r.UserName = settings.GetString(QStringLiteral("ProxyUser"), QString());
    r.Password = settings.GetString(QStringLiteral("ProxyPassword"), QString());
    const int32_t socks = settings.GetInt(QStringLiteral("SocksVer"), 0);
    // A number outside the four versions reads as an HTTP proxy.
    r.SocksVer = (socks >= 0 && socks <= 3) ? static_cast<TSocksVersion>(socks) : TSocksVersion::svNoSocks;
    return r;
}

TvcNetProxySettings LoadProxySettings()
{
    return ReadProxySettings(Store());
}

void SaveProxySettings(const TvcNetProxySettings &settings)
{
    TUserSettingsMac &s = Store();
    s.SetBool(QStringLiteral("AutoBrute"), settings.AutoBrute);
    s.SetBool(QStringLiteral("UseProxy"), settings.UseManualProxy);
    s.SetInt(QStringLiteral("SocksVer"), static_cast<int32_t>(settings.SocksVer));
    s.SetString(QStringLiteral("ProxyServer"), settings.Server);
    s.SetInt(QStringLiteral("ProxyPort"), settings.Port);
    s.SetBool(QStringLiteral("ProxyUseAuth"), settings.UseAuth);
    s.SetString(QStringLiteral("ProxyUser"), settings.UserName);
    s.SetString(QStringLiteral("ProxyPassword"), settings.Password);
}

TvcNetProxySettings DefaultProxySettings()
{
    TvcNetProxySettings r;
    r.AutoBrute = true;
    return r;
}

int32_t GetSSLMethod()
{
    return Store().GetInt(QStringLiteral("SSLMethod"), 1);
}

net::TlsChoice GetTlsChoice()
{
    // TLS 1.0 alone can't be negotiated by the TLS library here, so 0 means "1.0 or later".
    return GetSSLMethod() == 0 ? net::TlsChoice::Tls1OrLater : net::TlsChoice::Negotiate;
}

QString GetUserAgent()
{
    return QStringLiteral("Mozilla/3.0 (compatible; Velcrest)");
}

ProxyPlan MakeProxyPlan(const TvcNetProxySettings &proxy, int32_t attempt, const RelayProxy &relay)
{
    ProxyPlan plan;
    // The flag starts as AutoBrute. The automatic branch clears it on later attempts or when there
    // is no relay, and the last branch always clears it.
    plan.relayPending = proxy.AutoBrute;
    if (proxy.UseManualProxy) {
        // Each SOCKS version maps to its route whatever the server text is; only the HTTP case
        // checks for an empty server.
        switch (proxy.SocksVer) {
        case TSocksVersion::svSocks4:
            plan.route = ProxyPlan::Route::Socks4;
            break;
        case TSocksVersion::svSocks4A:
            plan.route = ProxyPlan::Route::Socks4a;
            break;
        case TSocksVersion::svSocks5:
            plan.route = ProxyPlan::Route::Socks5;
            break;
        case TSocksVersion::svNoSocks:
            // An HTTP proxy without a host is no proxy.
            plan.route = proxy.Server.isEmpty() ? ProxyPlan::Route::Direct : ProxyPlan::Route::Http;
            break;
        }
        if (plan.route != ProxyPlan::Route::Direct) {
            plan.host = proxy.Server;
            plan.port = proxy.Port;
            plan.useAuth = proxy.UseAuth;
            // The login is copied only when authentication is on, so a plan without it carries
            // empty credentials.
            if (proxy.UseAuth) {
                plan.user = proxy.UserName;
                plan.password = proxy.Password;
            }
        }
        return plan;
    }
    // In automatic mode with a relay host, attempt 0 goes direct with the relay pending, attempt 1
    // goes through the relay, and attempt 2 and later go direct with nothing pending. Without a
    // relay host every attempt is direct.
    if (proxy.AutoBrute) {
        // Without a relay no relay attempt follows the first one.
        if (attempt > 0 || relay.host.isEmpty())
            plan.relayPending = false;
        if (attempt == 1 && !relay.host.isEmpty())
            RouteThroughRelay(plan, relay);
        return plan;
    }
    // Neither a manual proxy nor automatic mode: the request goes direct and no relay follows.
    plan.relayPending = false;
    return plan;
}

ProxyPlan MakeProxyPlan(const TvcNetProxySettings &proxy, int32_t attempt)
{
    // The relay is looked up only for the attempts that depend on it.
    const bool needsRelay = !proxy.UseManualProxy && proxy.AutoBrute && (attempt == 0 || attempt == 1);
    return MakeProxyPlan(proxy, attempt, needsRelay ? GetRelayProxy() : RelayProxy());
}

net::HttpProxyRoute RouteOf(const ProxyPlan &plan)
{
    using Type = net::HttpProxyRoute::Type;
    net::HttpProxyRoute route;
    switch (plan.route) {
    // A direct route returns at once, with host, port and login left at their defaults.
    case ProxyPlan::Route::Direct:
        route.type = Type::Direct;
        return route;
    case ProxyPlan::Route::Http:
    // To the client the relay is an ordinary HTTP proxy; only the plan tells the two apart.
    case ProxyPlan::Route::Relay:
        route.type = Type::Http;
        break;
    case ProxyPlan::Route::Socks4:
        route.type = Type::Socks4;
        break;
    case ProxyPlan::Route::Socks4a:
        route.type = Type::Socks4a;
        break;
    case ProxyPlan::Route::Socks5:
        route.type = Type::Socks5;
        break;
    }
    route.host = plan.host;
    route.port = plan.port;
    route.useAuth = plan.useAuth;
    route.user = plan.user;
    route.password = plan.password;
    return route;
}

void SetupProxy(net::HttpRequest &request, const QString &url, const TvcNetProxySettings &proxy,
                int32_t attempt, bool &relayPending)
{
    Q_UNUSED(url);
    const ProxyPlan plan = MakeProxyPlan(proxy, attempt);
    request.proxy = RouteOf(plan);
    // The caller learns through the out-parameter whether this attempt is the direct one that the
    // relay follows.
    relayPending = plan.relayPending;
}

void SetupRelayProxy(net::HttpRequest &request)
{
    ProxyPlan plan;
    const RelayProxy relay = GetRelayProxy();
    // Without a relay host the default plan stays Direct, so the request goes out without a proxy.
    if (!relay.host.isEmpty())
        RouteThroughRelay(plan, relay);
    request.proxy = RouteOf(plan);
}

QString ProxyServerText(const TvcNetProxySettings &settings)
{
    const bool http = settings.SocksVer == TSocksVersion::svNoSocks;
    // For example, HTTP on 80 gives "proxy", SOCKS on 1080 gives "proxy", HTTP on 1080 gives
    // "proxy:1080", and "::1" on 80 gives "::1:80" because the server holds a colon.
    const bool defaultPort =
        settings.Port == 0 || (settings.Port == 80 && http) || (settings.Port == 1080 && !http);
    if (defaultPort && !settings.Server.contains(QLatin1Char(':')))
        return settings.Server;
    return settings.Server + QLatin1Char(':') + QString::number(settings.Port);
}

ProxyServerAndPort ParseProxyServerText(const QString &text, bool http)
{
    const QString port = TextAfterLastChar(text, QLatin1Char(':'));
    ProxyServerAndPort result;
    // The server is the text shortened by the length of the port part. When the port part is empty
    // it is the whole text and is not trimmed.
    result.server = text.left(text.size() - port.size());
    if (!port.isEmpty())
        result.server = TrimAndDeleteLastChar(result.server);
    // StrToIntDef falls back to 80 for HTTP or 1080 for SOCKS when the port part is empty or not a
    // number.
    result.port = StrToIntDef(port, http ? 80 : 1080);
    return result;
}

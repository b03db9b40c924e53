#pragma once
// How requests go out: directly, through the user's proxy (HTTP, SOCKS 4, 4A or 5), or once through
// the relay proxy after a failed direct attempt; the TLS choice and the user agent.

#include "net/HttpClient.h"

#include <QString>

#include <cstdint>

class TUserSettingsMac;

enum class TSocksVersion : int32_t { svNoSocks = 0, svSocks4 = 1, svSocks4A = 2, svSocks5 = 3 };

struct TvcNetProxySettings
{
    bool AutoBrute = false;
    bool UseManualProxy = false;
    QString Server;
    int32_t Port = 0;
    bool UseAuth = false;
    QString UserName;
    QString Password;
    TSocksVersion SocksVer = TSocksVersion::svNoSocks;

    bool operator==(const TvcNetProxySettings &) const = default;
};

// The route of one attempt, as SetupProxy applies it.
struct ProxyPlan
{
    enum class Route { Direct, Http, Socks4, Socks4a, Socks5, Relay };
    Route route = Route::Direct;
    QString host;
    int port = 0;
    bool useAuth = false;
    QString user;
    QString password;
    // This attempt is a direct one that the relay will follow.
    bool relayPending = false;
};

// The relay proxy, from the product settings (RelayProxyHost/Port/User/Password).
struct RelayProxy
{
    QString host; // empty: no relay
    int port = 0;
    QString user;
    QString password;
};
RelayProxy GetRelayProxy();
// The second built-in relay that the network settings offer beside the relay above (the "Finland"
// relay): FinlandRelayProxyHost/Port, with the relay's login.
RelayProxy GetFinlandRelayProxy();

TvcNetProxySettings ReadProxySettings(const TUserSettingsMac &settings);
TvcNetProxySettings LoadProxySettings();
void SaveProxySettings(const TvcNetProxySettings &settings);
// Everything cleared (port 0), AutoBrute on.
TvcNetProxySettings DefaultProxySettings();

// The settings dialog's server text for a record: the server, then ":" and the port, which is left
// out when it is 0 or the type's default (80 for HTTP, 1080 for SOCKS) and the server holds no ":"
// (a port is always written after an address with colons of its own, which would read as one).
QString ProxyServerText(const TvcNetProxySettings &settings);
// The server and port for the dialog's text: the port is the text after the last ":" in the run
// time's integer syntax (the type's default port, 80 for HTTP and 1080 for SOCKS, when that is empty
// or no number), the server the text before it, trimmed of blanks before the ":" is cut off. A text
// without ":", or ending in one, is the server as it stands.
struct ProxyServerAndPort
{
    QString server;
    int32_t port = 0;
};
ProxyServerAndPort ParseProxyServerText(const QString &text, bool http);

// The "SSLMethod" setting: 0 accepts TLS 1.0 and later, anything else negotiates.
int32_t GetSSLMethod();
net::TlsChoice GetTlsChoice();
QString GetUserAgent();

// The route for attempt number `attempt` (0 for the first try of a transfer, counting consecutive
// failures) of `proxy`, with the relay `relay`.
ProxyPlan MakeProxyPlan(const TvcNetProxySettings &proxy, int32_t attempt, const RelayProxy &relay);
ProxyPlan MakeProxyPlan(const TvcNetProxySettings &proxy, int32_t attempt);

// Applies the route of `attempt` to a request that is about to go out; `relayPending` tells whether
// this is a direct attempt that the relay will follow. `url` does not influence the choice.
void SetupProxy(net::HttpRequest &request, const QString &url, const TvcNetProxySettings &proxy,
                int32_t attempt, bool &relayPending);
// Makes the relay the request's proxy (directly when no relay is configured).
void SetupRelayProxy(net::HttpRequest &request);

// The client route of a plan.
net::HttpProxyRoute RouteOf(const ProxyPlan &plan);

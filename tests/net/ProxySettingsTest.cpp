/*
 * Checks how stored proxy settings turn into a connection plan and back into stored values.
 * MakeProxyPlan is tested as a pure table over AutoBrute, the attempt number, the SOCKS version
 * and authentication, with a RelayProxy passed in directly. The fixture tests work through the
 * user settings store, which SetUp opens with InitUserSettings and TearDown closes with
 * DoneUserSettings, so they can write raw values and read them back through LoadProxySettings,
 * GetTlsChoice and SetupProxy. SetupProxy takes its relay from ProductSettings instead of a
 * parameter. The last test round-trips the server-and-port text shown to the user through
 * ProxyServerText and ParseProxyServerText.
 */
#include "net/vcNetProxyUnit.h"

#include "foundation/ProductSettings.h"
#include "foundation/vcSettingsUnit.h"
#include "foundation/vcUserSettingsUnit.h"

#include <gtest/gtest.h>

namespace {

using Route = ProxyPlan::Route;

// Fixture for the tests that read or write user settings, so the store is open for the whole test
// body.
class ProxySettings : public testing::Test
{
protected:
    void SetUp() override { InitUserSettings(); }
    void TearDown() override { DoneUserSettings(); }
};

// Builds a manual-proxy record whose host and port 3128 differ from every default, so a plan that
// copies them can be told apart from a fallback. The user name holds a colon and the password an
// at sign, and both are set even when auth is false, so callers can check they are dropped.
TvcNetProxySettings Manual(TSocksVersion socks, bool auth, bool autoBrute)
{
    TvcNetProxySettings r;
    r.AutoBrute = autoBrute;
    r.UseManualProxy = true;
    r.Server = QStringLiteral("proxy.test");
    r.Port = 3128;
    r.UseAuth = auth;
    r.UserName = QStringLiteral("u:ser");
    r.Password = QStringLiteral("p@ss");
    r.SocksVer = socks;
    return r;
}

// Walks AutoBrute off and on against attempts 0, 1, 2 and 5. Without a manual proxy, only
// AutoBrute with attempt 1 takes the relay, and only AutoBrute with attempt 0 is relay-pending;
// e.g. AutoBrute on with attempt 2 gives Direct with relayPending false.
TEST(ProxyPlanTable, RoutesCredentialsAndRelayPending)
{
    const RelayProxy relay{QStringLiteral("relay.test"), 1234, QStringLiteral("ru"), QStringLiteral("rp")};
    // Pairs each SOCKS version with the route MakeProxyPlan must pick; svNoSocks stands for a
    // plain HTTP proxy.
    const struct
    {
        TSocksVersion socks;
        Route route;
    } kinds[] = {{TSocksVersion::svNoSocks, Route::Http},
                 {TSocksVersion::svSocks4, Route::Socks4},
                 {TSocksVersion::svSocks4A, Route::Socks4a},
                 {TSocksVersion::svSocks5, Route::Socks5}};
    for (bool autoBrute : {false, true}) {
        for (int attempt : {0, 1, 2, 5}) {
            // no manual proxy
            TvcNetProxySettings none = DefaultProxySettings();
            none.AutoBrute = autoBrute;
            // A user name on a record with no manual proxy must not reach the plan, which the else
            // branch checks by expecting an empty user.
            none.UserName = QStringLiteral("ignored");
            const ProxyPlan plan = MakeProxyPlan(none, attempt, relay);
            const bool viaRelay = autoBrute && attempt == 1;
            EXPECT_EQ(plan.route, viaRelay ? Route::Relay : Route::Direct) << autoBrute << attempt;
            EXPECT_EQ(plan.relayPending, autoBrute && attempt == 0) << autoBrute << attempt;
            if (viaRelay) {
                EXPECT_EQ(plan.host, QStringLiteral("relay.test"));
                EXPECT_EQ(plan.port, 1234);
                EXPECT_TRUE(plan.useAuth);
                EXPECT_EQ(plan.user, QStringLiteral("ru"));
                EXPECT_EQ(plan.password, QStringLiteral("rp"));
            } else {
                EXPECT_TRUE(plan.host.isEmpty());
                EXPECT_TRUE(plan.user.isEmpty());
            }
            // a manual proxy is used on every attempt; the relay pending flag follows AutoBrute
            for (const auto &kind : kinds) {
                for (bool auth : {false, true}) {
                    const ProxyPlan p = MakeProxyPlan(Manual(kind.socks, auth, autoBrute), attempt, relay);
                    EXPECT_EQ(p.route, kind.route);
                    EXPECT_EQ(p.host, QStringLiteral("proxy.test"));
                    EXPECT_EQ(p.port, 3128);
                    EXPECT_EQ(p.relayPending, autoBrute);
                    EXPECT_EQ(p.useAuth, auth);
                    // Credentials are copied only when auth is on; with it off, user and password
                    // come back as null strings rather than the record's values.
                    EXPECT_EQ(p.user, auth ? QStringLiteral("u:ser") : QString());
                    EXPECT_EQ(p.password, auth ? QStringLiteral("p@ss") : QString());
                }
            }
        }
    }
}

// An HTTP proxy with an empty host falls back to Direct, while a SOCKS one keeps its SOCKS route.
TEST(ProxyPlanTable, EmptyHostsAndNoRelay)
{
    TvcNetProxySettings http = Manual(TSocksVersion::svNoSocks, false, false);
    http.Server.clear();
    EXPECT_EQ(MakeProxyPlan(http, 0, {}).route, Route::Direct);
    // a SOCKS proxy without a host never silently becomes a direct connection
    TvcNetProxySettings socks = Manual(TSocksVersion::svSocks5, false, false);
    socks.Server.clear();
    EXPECT_EQ(MakeProxyPlan(socks, 0, {}).route, Route::Socks5);
    // without a configured relay the relay attempt goes direct, and no attempt waits for it
    EXPECT_EQ(MakeProxyPlan(DefaultProxySettings(), 1, RelayProxy{}).route, Route::Direct);
    EXPECT_FALSE(MakeProxyPlan(DefaultProxySettings(), 0, RelayProxy{}).relayPending);
}

// Loading from the store yields port 80 while DefaultProxySettings has port 0; both keep AutoBrute
// on.
TEST_F(ProxySettings, DefaultsAndStoredValues)
{
    const TvcNetProxySettings loaded = LoadProxySettings();
    EXPECT_TRUE(loaded.AutoBrute);
    EXPECT_FALSE(loaded.UseManualProxy);
    EXPECT_EQ(loaded.Port, 80);
    EXPECT_FALSE(loaded.UseAuth);
    EXPECT_EQ(loaded.SocksVer, TSocksVersion::svNoSocks);
    EXPECT_EQ(DefaultProxySettings().Port, 0);
    EXPECT_TRUE(DefaultProxySettings().AutoBrute);

    // Writes unexpected values to see how LoadProxySettings reads them: port 0 comes back as 80,
    // UseProxy "2" counts as on, and SocksVer 7 falls back to svNoSocks.
    UserSettings->SetInt(QStringLiteral("ProxyPort"), 0);
    UserSettings->SetString(QStringLiteral("UseProxy"), QStringLiteral("2"));
    UserSettings->SetString(QStringLiteral("AutoBrute"),
                            QStringLiteral("yes")); // a word reads as the default
    UserSettings->SetInt(QStringLiteral("SocksVer"), 7);
    const TvcNetProxySettings odd = LoadProxySettings();
    EXPECT_EQ(odd.Port, 80);
    EXPECT_TRUE(odd.UseManualProxy);
    EXPECT_TRUE(odd.AutoBrute);
    EXPECT_EQ(odd.SocksVer, TSocksVersion::svNoSocks);

    // SOCKS4A with auth on and AutoBrute off differs from the defaults, so an equal reload shows
    // those fields were written and read back; the password is also read raw from the store under
    // ProxyPassword as the same string.
    const TvcNetProxySettings saved = Manual(TSocksVersion::svSocks4A, true, false);
    SaveProxySettings(saved);
    EXPECT_EQ(LoadProxySettings(), saved);
    EXPECT_EQ(UserSettings->GetString(QStringLiteral("ProxyPassword"), QString()), QStringLiteral("p@ss"));
}

// GetSSLMethod is 1 when nothing is stored, which GetTlsChoice reads as Negotiate; 0 selects
// Tls1OrLater, and 7 falls back to Negotiate.
TEST_F(ProxySettings, TlsChoiceAndUserAgent)
{
    EXPECT_EQ(GetSSLMethod(), 1);
    EXPECT_EQ(GetTlsChoice(), net::TlsChoice::Negotiate);
    UserSettings->SetInt(QStringLiteral("SSLMethod"), 0);
    EXPECT_EQ(GetTlsChoice(), net::TlsChoice::Tls1OrLater);
    UserSettings->SetInt(QStringLiteral("SSLMethod"), 7);
    EXPECT_EQ(GetTlsChoice(), net::TlsChoice::Negotiate);
    EXPECT_EQ(GetUserAgent(), QStringLiteral("Mozilla/3.0 (compatible; Velcrest)"));
}

// With a relay set, attempt 0 stays direct but reports a relay pending, and attempt 1 sends the
// request through an HTTP proxy at the relay host and port with its credentials. The port is
// stored as text.
TEST_F(ProxySettings, SetupProxyTakesTheRelayFromTheProductSettings)
{
    ProductSettings::SetValue(QStringLiteral("RelayProxyHost"), QStringLiteral("relay.example.invalid"));
    ProductSettings::SetValue(QStringLiteral("RelayProxyPort"), QStringLiteral("1234"));
    ProductSettings::SetValue(QStringLiteral("RelayProxyUser"), QStringLiteral("ru"));
    ProductSettings::SetValue(QStringLiteral("RelayProxyPassword"), QStringLiteral("rp"));
    net::HttpRequest request;
    bool relayPending = false;
    SetupProxy(request, QStringLiteral("http://x/"), DefaultProxySettings(), 0, relayPending);
    EXPECT_TRUE(relayPending);
    EXPECT_EQ(request.proxy.type, net::HttpProxyRoute::Type::Direct);
    SetupProxy(request, QStringLiteral("http://x/"), DefaultProxySettings(), 1, relayPending);
    EXPECT_FALSE(relayPending);
    EXPECT_EQ(request.proxy.type, net::HttpProxyRoute::Type::Http);
    EXPECT_EQ(request.proxy.host, QStringLiteral("relay.example.invalid"));
    EXPECT_EQ(request.proxy.port, 1234);
    EXPECT_TRUE(request.proxy.useAuth);
    EXPECT_EQ(request.proxy.user, QStringLiteral("ru"));

    // Clearing the host alone disables the relay, even though port, user and password are still
    // set: attempt 1 goes direct and attempt 0 no longer waits.
    ProductSettings::SetValue(QStringLiteral("RelayProxyHost"), QString());
    SetupProxy(request, QStringLiteral("http://x/"), DefaultProxySettings(), 1, relayPending);
    EXPECT_EQ(request.proxy.type, net::HttpProxyRoute::Type::Direct);
    SetupProxy(request, QStringLiteral("http://x/"), DefaultProxySettings(), 0, relayPending);
    EXPECT_FALSE(relayPending);
}

} // namespace

// Each record must show as the given text and parse back to the same server and port. In the
// table, the port is left out only for proxy.local on 80. In "proxy::80" the parser must take the
// part after the last colon as the port and leave "proxy:" as the server.
TEST(ProxyServerText, RecordsShownInTheDialogReadBackTheSame)
{
    // An address with colons of its own keeps its port in the text even where that is the default
    // (or 0): without it, the address's last group would be read as the port.
    const struct
    {
        const char *server;
        int32_t port;
        TSocksVersion socks;
        const char *text;
    } cases[] = {
        {"proxy.local", 80, TSocksVersion::svNoSocks, "proxy.local"},
        {"proxy.local", 3128, TSocksVersion::svNoSocks, "proxy.local:3128"},
        {"fe80::1", 80, TSocksVersion::svNoSocks, "fe80::1:80"},
        {"::1", 1080, TSocksVersion::svSocks5, "::1:1080"},
        {"[::1]", 0, TSocksVersion::svSocks4, "[::1]:0"},
        {"proxy:", 80, TSocksVersion::svNoSocks, "proxy::80"},
    };
    for (const auto &c : cases) {
        TvcNetProxySettings record;
        record.Server = QString::fromUtf8(c.server);
        record.Port = c.port;
        record.SocksVer = c.socks;
        const QString text = ProxyServerText(record);
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        // The second argument is true only for svNoSocks records; e.g. "[::1]:0" read for SOCKS4
        // must give back "[::1]" with its brackets and port 0.
        const ProxyServerAndPort back = ParseProxyServerText(text, c.socks == TSocksVersion::svNoSocks);
        EXPECT_EQ(back.server, record.Server) << c.text;
        EXPECT_EQ(back.port, c.port) << c.text;
    }
}

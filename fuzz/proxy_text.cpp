// The proxy "host:port" text of the settings dialog. A first byte picks HTTP or SOCKS and what the
// rest is: a text the user typed, or a record's server (UTF-8, up to a NUL) and port (LE32 after it).
// What a text gives is shown again as a text that gives the same server and port; a record written
// as text reads back as the same record (a port of 0, no port, may read as the type's default). A
// server with blanks at an end is left out: a text with a port loses them.

#include "fuzz/FuzzSupport.h"
#include "net/vcNetProxyUnit.h"

#include <QtEndian>

namespace {
void checkRoundTrip(const QString &server, int32_t port, bool http)
{
    TvcNetProxySettings record;
    record.Server = server;
    record.Port = port;
    record.SocksVer = http ? TSocksVersion::svNoSocks : TSocksVersion::svSocks5;
    const QString text = ProxyServerText(record);
    const ProxyServerAndPort back = ParseProxyServerText(text, http);
    FUZZ_CHECK(back.server == server);
    FUZZ_CHECK(back.port == port || (port == 0 && back.port == (http ? 80 : 1080)));
}

bool blankAtAnEnd(const QString &s)
{
    return !s.isEmpty() && (s.front().unicode() <= 32 || s.back().unicode() <= 32);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    if (size == 0)
        return 0;
    const bool http = data[0] & 1;
    const QByteArray rest = fuzz::Bytes(data + 1, size - 1);
    if (data[0] & 2) {
        const qsizetype cut = rest.indexOf('\0');
        const QString server = QString::fromUtf8(cut < 0 ? rest : rest.left(cut));
        const QByteArray portBytes = cut < 0 ? QByteArray() : rest.mid(cut + 1, 4);
        const int32_t port = portBytes.size() == 4 ? qFromLittleEndian<int32_t>(portBytes.constData()) : 0;
        if (!blankAtAnEnd(server))
            checkRoundTrip(server, port, http);
        return 0;
    }
    const ProxyServerAndPort typed = ParseProxyServerText(QString::fromUtf8(rest), http);
    if (!blankAtAnEnd(typed.server))
        checkRoundTrip(typed.server, typed.port, http);
    return 0;
}

// What servers send: response header lines kept as comma text, content types, page charsets and
// bodies in any charset. Input: the header lines' comma text, a NUL, then the body. Lines read from
// any text write and read back the same; every decoding gives text without raising.

#include "fuzz/FuzzSupport.h"
#include "net/HttpHeaderText.h"
#include "net/vcNetHTMLEncodeUtilsUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QByteArray bytes = fuzz::Bytes(data, size);
    const qsizetype cut = bytes.indexOf('\0');
    const QString headers = QString::fromUtf8(cut < 0 ? bytes : bytes.left(cut));
    const QByteArray body = cut < 0 ? QByteArray() : bytes.mid(cut + 1);

    const QStringList lines = net::CommaTextToHeaderLines(headers);
    FUZZ_CHECK(net::CommaTextToHeaderLines(net::HeaderLinesToCommaText(lines)) == lines);

    QString charset;
    const QString contentType = net::HeaderValue(lines, QStringLiteral("Content-Type"));
    if (!IsTextContentType(contentType, charset))
        FUZZ_CHECK(charset.isEmpty());

    DecodeHttpBodyBytes(body, headers, charset);
    DecodeHttpBody(QString::fromLatin1(body), headers, charset);
    TMemoryStream stream(body);
    DecodeHttpBodyStream(stream, headers, charset);
    const QString pageCharset = net::PageCharset(body);
    net::DecodeCharset(body, pageCharset);
    // The header text names a charset as a server would.
    net::DecodeCharset(body, headers.left(64));
    return 0;
}

// The signature block that comes with a player package, checked with the product's key. Any block
// gives false or the documented OpenSSL error, and only the one block made with the key (its first
// 128 bytes: more is ignored) gives true.

#include "foundation/MD5.h"
#include "foundation/ProductSettings.h"
#include "foundation/suRSASignUnit.h"
#include "fuzz/FuzzSupport.h"

#include <QFile>

namespace {
QByteArray readFile(const char *name)
{
    QFile f(QString::fromUtf8(name));
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    return f.readAll();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    static const QByteArray digest = [] {
        ProductSettings::SetFileName(QStringLiteral(FUZZ_PRODUCT_SETTINGS));
        const MD5Digest d = MD5OfAnsiString(readFile(FUZZ_SIGNED_FILE));
        return QByteArray(reinterpret_cast<const char *>(d.data()), int(d.size()));
    }();
    static const QByteArray valid = readFile(FUZZ_VALID_SIGNATURE);

    const QByteArray signature = fuzz::Bytes(data, size);
    try {
        if (VerifyDigestSignature(digest, signature))
            FUZZ_CHECK(signature.left(128) == valid.left(128));
    } catch (const EIdOpenSSLAPICryptoError &) {
    }
    return 0;
}

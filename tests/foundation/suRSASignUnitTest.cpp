/*
 * Tests VerifyDigestSignature with 1024-bit RSA keys made at run time. A test signs the raw digest
 * bytes with PKCS #1 type 1 padding, and the verifier must recover a block equal to the digest. A
 * recovered block of another length gives false. A block that does not unpad, a signature that is
 * too short, or a PEM that will not load throws EIdOpenSSLAPICryptoError. Also tested: rebuilding
 * a PEM from the one-line Base64 body kept in ProductSettings, and OnceLoader, which retries its
 * initialiser until it succeeds.
 */
#include "foundation/suRSASignUnit.h"

#include "foundation/ProductSettings.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace {

struct Key
{
    // A 1024-bit key gives 128-byte signatures, and the deleter frees the key with the struct.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{EVP_RSA_gen(1024), &EVP_PKEY_free};

    QByteArray publicPem() const
    {
        // Writes the key's PEM into a memory BIO; the bytes are copied out before BIO_free,
        // because data points into the BIO.
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, pkey.get());
        char *data = nullptr;
        long size = BIO_get_mem_data(bio, &data);
        QByteArray pem(data, size);
        BIO_free(bio);
        return pem;
    }

    // The private-key operation over PKCS #1 type 1 padding around the raw bytes.
    QByteArray sign(const QByteArray &payload) const
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr),
                                                                        &EVP_PKEY_CTX_free);
        EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
        size_t len = 0;
        const auto *in = reinterpret_cast<const unsigned char *>(payload.constData());
        // The first call, with a null output, only reports the signature size used to size the
        // buffer.
        EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &len, in, size_t(payload.size())), 1);
        QByteArray out(qsizetype(len), '\0');
        EXPECT_EQ(EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len, in,
                                size_t(payload.size())),
                  1);
        out.resize(qsizetype(len));
        return out;
    }
};

const QByteArray kDigest = QByteArray::fromHex("00112233445566778899aabbccddeeff");

class RsaSignTest : public testing::Test
{
protected:
    // Keys are made once for the whole suite; s_other supplies signatures from the wrong key.
    static void SetUpTestSuite()
    {
        s_key = new Key;
        s_other = new Key;
    }
    static void TearDownTestSuite()
    {
        delete s_key;
        delete s_other;
    }
    static Key *s_key;
    static Key *s_other;
};
Key *RsaSignTest::s_key = nullptr;
Key *RsaSignTest::s_other = nullptr;

} // namespace

TEST_F(RsaSignTest, GoodSignatureVerifies)
{
    const QByteArray sig = s_key->sign(kDigest);
    ASSERT_EQ(sig.size(), 128);
    EXPECT_TRUE(VerifyDigestSignature(kDigest, sig, s_key->publicPem()));
    // Bytes after the first 128 are not part of the block.
    EXPECT_TRUE(VerifyDigestSignature(kDigest, sig + "trailing", s_key->publicPem()));
}

TEST_F(RsaSignTest, OtherDigestIsFalse)
{
    QByteArray flipped = kDigest;
    flipped[7] = char(flipped[7] ^ 0x01);
    EXPECT_FALSE(VerifyDigestSignature(flipped, s_key->sign(kDigest), s_key->publicPem()));
}

TEST_F(RsaSignTest, RecoveredBlockOfOtherLengthIsFalse)
{
    // These blocks unpad correctly but recover 15 or 17 bytes against a 16-byte digest, so the
    // result is false rather than an exception.
    EXPECT_FALSE(VerifyDigestSignature(kDigest, s_key->sign(kDigest.left(15)), s_key->publicPem()));
    EXPECT_FALSE(VerifyDigestSignature(kDigest, s_key->sign(kDigest + "x"), s_key->publicPem()));
}

TEST_F(RsaSignTest, BadBlocksRaiseCryptoError)
{
    const QByteArray pem = s_key->publicPem();
    // A signature from the other key does not unpad, and a block cut to 127 bytes is shorter than
    // the 128-byte key size; both throw.
    EXPECT_THROW(VerifyDigestSignature(kDigest, s_other->sign(kDigest), pem), EIdOpenSSLAPICryptoError);
    EXPECT_THROW(VerifyDigestSignature(kDigest, QByteArray(128, '\0'), pem), EIdOpenSSLAPICryptoError);
    EXPECT_THROW(VerifyDigestSignature(kDigest, s_key->sign(kDigest).left(127), pem),
                 EIdOpenSSLAPICryptoError);
    EXPECT_THROW(VerifyDigestSignature(kDigest, s_key->sign(kDigest), "not a key"), EIdOpenSSLAPICryptoError);
    // The thrown error must carry a non-empty message.
    try {
        VerifyDigestSignature(kDigest, s_other->sign(kDigest), pem);
    } catch (const EIdOpenSSLAPICryptoError &e) {
        EXPECT_FALSE(e.Message().isEmpty());
    }
}

TEST_F(RsaSignTest, PemFromOneLineBodyLoads)
{
    // The product settings hold the key's Base64 body on one line; the PEM form must load as the
    // writer's own output does, without a final line end.
    QByteArray written = s_key->publicPem();
    QByteArray body;
    // Keeps only the Base64 lines, dropping the BEGIN and END lines, so body holds the key on one
    // line.
    for (const QByteArray &line : written.split('\n'))
        if (!line.startsWith("-----"))
            body += line;
    const QByteArray pem = PublicKeyPemFromBase64(body);
    // A 1024-bit key's 162 DER bytes make 216 Base64 characters in 4 lines plus 4 newlines, which
    // is 220. Adding the 27-byte BEGIN line and the 24-byte END line gives 271, one less than the
    // writer's output with its final newline.
    EXPECT_EQ(pem.size(), 271);
    EXPECT_EQ(pem + '\n', written);
    EXPECT_TRUE(VerifyDigestSignature(kDigest, s_key->sign(kDigest), pem));

    // The product's key comes from the product settings.
    ProductSettings::SetValue(QStringLiteral("PlayerSignKey"), QString::fromLatin1(body));
    EXPECT_EQ(PlayerSignPublicKeyPem(), pem);
    EXPECT_TRUE(VerifyDigestSignature(kDigest, s_key->sign(kDigest)));
    // Clears the setting so later tests do not pick up this key.
    ProductSettings::SetValue(QStringLiteral("PlayerSignKey"), QString());
}

TEST(SslLoader, InitialisesOnceAndRetriesAfterFailure)
{
    int calls = 0;
    bool succeed = false;
    // The initialiser counts its calls and succeeds only once succeed is set. The first Ensure
    // throws, the second runs it again and succeeds, and the third does not call it, so calls ends
    // at 2.
    rsasign_detail::OnceLoader loader([&] {
        ++calls;
        return succeed;
    });
    try {
        loader.Ensure();
        FAIL() << "no exception";
    } catch (const EIdOSSLCouldNotLoadSSLLibrary &e) {
        EXPECT_EQ(e.Message(), "Could not load SSL library.");
    }
    succeed = true;
    loader.Ensure();
    loader.Ensure();
    EXPECT_EQ(calls, 2);
}

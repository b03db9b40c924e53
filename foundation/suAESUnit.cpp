/*
 * Applies AES-128 in ECB mode, in place, through OpenSSL's EVP cipher API. Every public entry
 * funnels into crypt. crypt makes a fresh context per call, initializes it with the 16 raw key
 * bytes and padding off, and transforms the whole 16-byte blocks in chunks. AESKeyFromHex builds
 * keys from hex text using HexDigitValue.
 */
#include "foundation/suAESUnit.h"

#include "rtl/Exceptions.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace {
const EVP_CIPHER *aes128Ecb()
{
    // Fetched once; OpenSSL keeps the method for the life of the process.
    static const EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    if (!cipher)
        throw Exception(QStringLiteral("AES-128-ECB is not available"));
    return cipher;
}

struct CtxFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

void crypt(void *buffer, uint32_t size, const TAESKey &key, bool encrypt)
{
    // Rounds down to a multiple of 16: size 37 gives 32 and leaves the last 5 bytes as they are.
    // Sizes under 16 return without touching OpenSSL.
    const uint32_t whole = size & ~uint32_t(15);
    if (whole == 0)
        return;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    // With padding off, the output is exactly as long as the input, which lets each update write
    // over its own input.
    if (!ctx ||
        EVP_CipherInit_ex2(ctx.get(), aes128Ecb(), key.bytes.data(), nullptr, encrypt ? 1 : 0, nullptr) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        throw Exception(QStringLiteral("AES cipher set-up failed"));
    auto *p = static_cast<unsigned char *>(buffer);
    uint32_t done = 0;
    while (done < whole) {
        // Chunks stay within the int length that EVP_CipherUpdate takes. Because whole and 2^30
        // are both multiples of 16, every chunk is whole blocks.
        const int chunk = static_cast<int>(std::min<uint32_t>(whole - done, 1u << 30));
        int out = 0;
        // With padding off and block-aligned input, ECB returns every byte it was given, so a
        // different count is treated as failure.
        if (EVP_CipherUpdate(ctx.get(), p + done, &out, p + done, chunk) != 1 || out != chunk)
            throw Exception(QStringLiteral("AES cipher failed"));
        done += static_cast<uint32_t>(chunk);
    }
}

} // namespace

bool AESKeyFromHex(const QString &hex, TAESKey &key)
{
    if (hex.size() != 32)
        return false;
    // Parsing into a local leaves `key` unchanged when a digit is bad.
    TAESKey parsed;
    for (int i = 0; i < 16; ++i) {
        const int hi = HexDigitValue(hex[2 * i].unicode()), lo = HexDigitValue(hex[2 * i + 1].unicode());
        if (hi < 0 || lo < 0)
            return false;
        // Example: "3f" gives hi 3 and lo 15, so the byte is 0x3F.
        parsed.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    key = parsed;
    return true;
}

void AESEncryptBlock(void *block, const TAESKey &key)
{
    crypt(block, 16, key, true);
}

void AESDecryptBlock(void *block, const TAESKey &key)
{
    crypt(block, 16, key, false);
}

void AESEncryptBuffer(void *buffer, uint32_t size, const TAESKey &key)
{
    crypt(buffer, size, key, true);
}

void AESDecryptBuffer(void *buffer, uint32_t size, const TAESKey &key)
{
    crypt(buffer, size, key, false);
}

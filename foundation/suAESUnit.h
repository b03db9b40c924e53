#pragma once
// AES-128 (FIPS-197) in ECB form, block by block, through OpenSSL's EVP interface. A key is kept as its
// 16 bytes; OpenSSL expands it for each call.

#include "foundation/suCiphersTypes.h"

#include <QString>

#include <cstdint>

struct TAESKey
{
    TBlock16 bytes{};
};

// Parses 32 hexadecimal digits (either case); false for anything else.
bool AESKeyFromHex(const QString &hex, TAESKey &key);

// Encipher or decipher one 16-byte block in place.
void AESEncryptBlock(void *block, const TAESKey &key);
void AESDecryptBlock(void *block, const TAESKey &key);

// Encipher or decipher, in place, every whole 16-byte block of the first `size` bytes of `buffer`; a
// trailing part shorter than 16 bytes is left as it is. Raises Exception when OpenSSL fails.
void AESEncryptBuffer(void *buffer, uint32_t size, const TAESKey &key);
void AESDecryptBuffer(void *buffer, uint32_t size, const TAESKey &key);

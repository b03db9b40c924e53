// The enciphered text form and Base64. Any text deciphers to a string or to '' without raising, and
// whatever comes out enciphers back to itself; Base64 of any bytes decodes to them again.

#include "foundation/suCryptUtilsUnit.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const TAESKey key = fuzz::CipherKey();

    // The input as an enciphered text (Base64 is ASCII: take it as UTF-8).
    const QString text = fuzz::Utf8(data, size);
    const QString plain = DecryptStringWithKey(text, key);
    if (!plain.isEmpty())
        FUZZ_CHECK(DecryptStringWithKey(EncryptStringWithKey(plain, key), key) == plain);
    FUZZ_CHECK(DecryptString(text) == plain); // the built-in key is the fuzz key
    const QByteArray decoded = Base64ToBytes(text);
    FUZZ_CHECK(Base64ToBytes(BytesToBase64(decoded)) == decoded);
    try {
        const QString s = Base64ToString(text);
        FUZZ_CHECK(Base64ToString(StringToBase64(s)) == s);
    } catch (const EConvertError &) {
    }

    // The input as a string to encipher (UTF-16 code units, lone surrogates included).
    const QString s = fuzz::Utf16(data, size);
    FUZZ_CHECK(DecryptStringWithKey(EncryptStringWithKey(s, key), key) == s);
    FUZZ_CHECK(Utf16LEToString(StringToUtf16LE(s)) == s);
    return 0;
}

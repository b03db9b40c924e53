// The hexadecimal parsers: digests, cipher keys, hexadecimal digits, integer settings and integer
// text. Each takes exactly what it promises and gives back what it was given.

#include "foundation/MD5.h"
#include "foundation/suAESUnit.h"
#include "foundation/suCiphersTypes.h"
#include "foundation/vcUserSettingsUnit.h"
#include "fuzz/FuzzSupport.h"
#include "rtl/IntText.h"

namespace {
// True when every character is 0-9 or A-F, or also a-f when upperOnly is false; an empty string
// gives true, as the loop never runs.
bool allHex(const QString &s, bool upperOnly)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        const bool digit = u >= '0' && u <= '9';
        const bool upper = u >= 'A' && u <= 'F';
        const bool lower = u >= 'a' && u <= 'f';
        if (!(digit || upper || (lower && !upperOnly)))
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QString s = fuzz::Utf8(data, size);

    // IsMD5Hex must take exactly 32 digits and refuse any lower-case a-f, so "aB" repeated 16
    // times is refused.
    FUZZ_CHECK(IsMD5Hex(s) == (s.size() == 32 && allHex(s, true)));
    const MD5Digest digest = MD5HexToDigest(s);
    // Any 32 hexadecimal digits, of mixed case, must come back as the same digits in lower case.
    if (s.size() == 32 && allHex(s, false))
        FUZZ_CHECK(MD5DigestToHex(digest) == s.toLower());

    TAESKey key;
    const bool isKey = AESKeyFromHex(s, key);
    FUZZ_CHECK(isKey == (s.size() == 32 && allHex(s, false)));
    if (isKey) {
        const MD5Digest asDigest = key.bytes; // 16 bytes too: the same hexadecimal form
        FUZZ_CHECK(MD5DigestToHex(asDigest) == s.toLower());
    }

    // Only the first 64 characters are tried, which keeps each run short.
    for (QChar c : s.left(64)) {
        const int v = HexDigitValue(c.unicode());
        FUZZ_CHECK(v == -1 || (v >= 0 && v < 16 && allHex(QString(c), false)));
        // A character has a value exactly when it is a hexadecimal digit of either case.
        FUZZ_CHECK((v >= 0) == allHex(QString(c), false));
    }

    // No result is compared here; the call only has to return.
    SettingsTextToInt(s, -7);
    int32_t i32 = 0;
    // The parsed value, written by IntToStr and parsed again, gives itself back.
    if (TryStrToInt(s, i32))
        FUZZ_CHECK(StrToInt(IntToStr(i32)) == i32);
    int64_t i64 = 0;
    if (TryStrToInt64(s, i64))
        FUZZ_CHECK(StrToInt64(IntToStr(i64)) == i64);
    return 0;
}

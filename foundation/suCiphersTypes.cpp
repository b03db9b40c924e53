/*
 * Compares two 16-byte blocks byte by byte and converts one hexadecimal digit to its value.
 */
#include "foundation/suCiphersTypes.h"

bool Block16Equal(const void *a, const void *b)
{
    const auto *x = static_cast<const uint8_t *>(a);
    const auto *y = static_cast<const uint8_t *>(b);
    for (int i = 0; i < 16; ++i)
        if (x[i] != y[i])
            return false;
    return true;
}

int HexDigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    // Example: u'c' gives 12, as does u'C' below.
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

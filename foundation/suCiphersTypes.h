#pragma once
// Types shared by the cipher and digest code.

#include <array>
#include <cstdint>

using TBlock16 = std::array<uint8_t, 16>;

// True when the 16 bytes at `a` and `b` are equal; compares from the first byte and stops at the
// first difference.
bool Block16Equal(const void *a, const void *b);

// The value of one hexadecimal digit (either case), or -1 for any other character.
int HexDigitValue(char16_t c);

#pragma once
// Test data whose every offset can be told from its neighbours: byte i is i modulo 251, a prime, so
// the pattern does not line up with any power-of-two block size.

#include <QByteArray>

inline QByteArray CyclicBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

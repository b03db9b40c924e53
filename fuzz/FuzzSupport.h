#pragma once
// What the fuzz targets share: a private HOME and TMPDIR for the whole run, the cipher key the seed
// corpora are enciphered with, byte views of the input, an in-memory container stream, and the
// check that turns a broken promise into a finding.

#include "foundation/suAESUnit.h"
#include "foundation/suStreamsUnit.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fuzz {

// The key of the enciphered seeds (fuzz/CMakeLists.txt passes the same digits to vcppack).
inline constexpr const char *kCipherKeyHex = "000102030405060708090a0b0c0d0e0f";

// Once per process: a fresh private folder as HOME and TMPDIR (removed at exit) and the fuzz key as
// the product's CipherKey. Safe to call from every input.
void Init();
// The same, with the folder in memory (/dev/shm where it exists, else as Init) for targets that
// write and sync files on every input. The first call of either decides.
void InitInMemory();
// The private folder, without a trailing slash.
const QString &Home();
TAESKey CipherKey();

inline QByteArray Bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}
// The input as UTF-16 code units (a last odd byte dropped) and as UTF-8 text (invalid bytes replaced).
QString Utf16(const uint8_t *data, size_t size);
QString Utf8(const uint8_t *data, size_t size);

// An IStream over a copy of the bytes that can be cloned, as a container file can (the clones share
// the bytes and keep their own position).
std::shared_ptr<IStream> MemoryIStream(const QByteArray &bytes);

// Removes everything under `path` (the folder itself too); links are removed, never followed.
void RemoveTree(const QString &path);

// Reports a broken promise with the input's context and aborts, so libFuzzer keeps the input.
[[noreturn]] void Fail(const char *file, int line, const char *what);

} // namespace fuzz

#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            ::fuzz::Fail(__FILE__, __LINE__, #cond);                                                         \
    } while (false)

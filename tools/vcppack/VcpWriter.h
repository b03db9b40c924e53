#pragma once
// Writing protected containers: the 8-byte header (magic, two reserved bytes, version), then entries
// back to back, each an LE32 name length, the UTF-8 name, an LE64 data size and the data.
//
// The byte helpers also build damaged containers on purpose (wrong magic or version, sizes that
// lie), which tests need.

#include "foundation/suAESUnit.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>

namespace vcp {

QByteArray ContainerHeader(uint16_t version = 1, uint32_t magic = 0x73F9B37A, uint16_t reserved = 0);
// An entry header with the given lengths, which need not match what follows.
QByteArray EntryHeader(const QByteArray &name, int64_t dataSize, int32_t nameLength);
QByteArray EntryHeader(const QByteArray &name, int64_t dataSize);
QByteArray Entry(const QByteArray &name, const QByteArray &data);

// The bytes of a "config" entry for `xml`: the enciphered text of the XML as UTF-16LE.
// Raises Exception when enciphering fails.
QByteArray EncipheredConfig(const QString &xml, const TAESKey &key);

// Writes a container file entry by entry. Every failure raises Exception with the file's name.
class Writer
{
public:
    explicit Writer(const QString &fileName);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void AddEntry(const QByteArray &name, const QByteArray &data);
    // Copies the file `source` in as the entry's data without holding it in memory.
    void AddFileEntry(const QByteArray &name, const QString &source);
    // An entry of `size` bytes that are never written (a hole in the file where the file system
    // supports them): for very large test containers.
    void AddSparseEntry(const QByteArray &name, int64_t size);
    // `size` bytes that are never written (zeros read back): a huge name or a damaged stretch.
    void AddHole(int64_t size);
    // Writes raw bytes (damaged containers for tests).
    void AddRaw(const QByteArray &bytes);
    void Close();

private:
    void write(const void *data, size_t size);

    QString m_fileName;
    int m_fd = -1;
};

} // namespace vcp

/*
 * Builds the byte layout of containers and writes it to a file through a raw descriptor. The free
 * functions return headers and entries as little-endian byte arrays that tests can join by hand.
 * Writer writes the container header in its constructor, then each entry's header followed by its
 * data, in call order. All output goes through the private write loop, so each write failure
 * raises Exception naming the file. Only Close reports a failure of close itself, while the
 * destructor closes silently.
 */
#include "tools/vcppack/VcpWriter.h"

#include "rtl/Exceptions.h"
#include "foundation/suCryptUtilsUnit.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vcp {

QByteArray ContainerHeader(uint16_t version, uint32_t magic, uint16_t reserved)
{
    // The magic fills bytes 0 to 3, reserved bytes 4 and 5, and the version bytes 6 and 7, so the
    // default version is stored as 01 00.
    QByteArray out(8, '\0');
    qToLittleEndian<uint32_t>(magic, out.data());
    qToLittleEndian<uint16_t>(reserved, out.data() + 4);
    qToLittleEndian<uint16_t>(version, out.data() + 6);
    return out;
}

// For the name "ab" and 10 data bytes: 02 00 00 00, then 'a' 'b', then 0A and seven zero bytes, 14
// bytes in all.
QByteArray EntryHeader(const QByteArray &name, int64_t dataSize, int32_t nameLength)
{
    QByteArray out(4, '\0');
    qToLittleEndian<int32_t>(nameLength, out.data());
    out += name;
    QByteArray size(8, '\0');
    qToLittleEndian<int64_t>(dataSize, size.data());
    return out + size;
}

QByteArray EntryHeader(const QByteArray &name, int64_t dataSize)
{
    return EntryHeader(name, dataSize, static_cast<int32_t>(name.size()));
}

QByteArray Entry(const QByteArray &name, const QByteArray &data)
{
    return EntryHeader(name, data.size()) + data;
}

QByteArray EncipheredConfig(const QString &xml, const TAESKey &key)
{
    const QString text = EncryptStringWithKey(xml, key);
    // An empty result from non-empty XML is the only failure checked; empty XML gives empty text
    // and passes.
    if (text.isEmpty() && !xml.isEmpty())
        throw Exception(QStringLiteral("The configuration could not be enciphered"));
    return StringToUtf16LE(text);
}

Writer::Writer(const QString &fileName) : m_fileName(fileName)
{
    // O_TRUNC empties an existing file as soon as the Writer is built, before any entry is added.
    m_fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0)
        throw Exception(QStringLiteral("Cannot create \"%1\": %2").arg(fileName, SysErrorMessage(errno)));
    AddRaw(ContainerHeader());
}

Writer::~Writer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void Writer::write(const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    // ::write may take fewer bytes than asked, so the loop advances past what was taken and
    // retries on EINTR; zero or any other error raises.
    while (size > 0) {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Exception(
                QStringLiteral("Cannot write \"%1\": %2").arg(m_fileName, SysErrorMessage(errno)));
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void Writer::AddRaw(const QByteArray &bytes)
{
    write(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void Writer::AddEntry(const QByteArray &name, const QByteArray &data)
{
    AddRaw(EntryHeader(name, data.size()));
    AddRaw(data);
}

void Writer::AddFileEntry(const QByteArray &name, const QString &source)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open \"%1\": %2").arg(source, in.errorString()));
    // The header uses the size at open time and the loop reads exactly that many bytes, so a file
    // that shrinks meanwhile raises instead of leaving a short entry.
    AddRaw(EntryHeader(name, in.size()));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    int64_t left = in.size();
    while (left > 0) {
        const qint64 n = in.read(buffer.data(), std::min<int64_t>(left, buffer.size()));
        if (n <= 0)
            throw Exception(QStringLiteral("Cannot read \"%1\": %2").arg(source, in.errorString()));
        write(buffer.constData(), static_cast<size_t>(n));
        left -= n;
    }
}

void Writer::AddSparseEntry(const QByteArray &name, int64_t size)
{
    AddRaw(EntryHeader(name, size));
    AddHole(size);
}

void Writer::AddHole(int64_t size)
{
    // A seek past the end does not grow the file by itself; truncating to the new position sets
    // its size without writing the bytes, and later writes continue at `end`.
    const off_t end = ::lseek(m_fd, static_cast<off_t>(size), SEEK_CUR);
    if (end < 0 || ::ftruncate(m_fd, end) != 0)
        throw Exception(QStringLiteral("Cannot extend \"%1\": %2").arg(m_fileName, SysErrorMessage(errno)));
}

void Writer::Close()
{
    // m_fd is reset even when close fails, so the destructor never closes the descriptor a second
    // time.
    if (m_fd >= 0 && ::close(m_fd) != 0) {
        m_fd = -1;
        throw Exception(QStringLiteral("Cannot write \"%1\": %2").arg(m_fileName, SysErrorMessage(errno)));
    }
    m_fd = -1;
}

} // namespace vcp

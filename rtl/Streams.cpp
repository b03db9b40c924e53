/*
 * TStream builds positioning, sizing, whole-buffer transfers and copying on top of the Read, Write
 * and Seek that each subclass supplies. TCustomMemoryStream reads from the block named by m_data
 * and m_size. TMemoryStream points that block at its own growable QByteArray and refreshes it
 * after every change. THandleStream maps the calls onto a POSIX descriptor it never closes, and
 * TFileStream opens that descriptor from a mode, takes the requested share lock, and closes it on
 * destruction.
 */
#include "rtl/Streams.h"

#include "rtl/Exceptions.h"
#include "rtl/FileLock.h"
#include "rtl/Format.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- TStream -----------------------------------------------------------------------------------

TStream::~TStream() = default;

void TStream::SetSize(int64_t)
{
    throw EStreamError(QStringLiteral("Stream size cannot be changed"));
}

int64_t TStream::Position()
{
    return Seek(0, TSeekOrigin::soCurrent);
}

void TStream::SetPosition(int64_t position)
{
    Seek(position, TSeekOrigin::soBeginning);
}

// The old position is restored afterwards, so asking for the size does not disturb reading.
int64_t TStream::Size()
{
    const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void *buffer, int64_t count)
{
    if (count < 0)
        throw EReadError();
    auto *p = static_cast<char *>(buffer);
    while (count > 0) {
        // Transfers are split into chunks of at most INT32_MAX bytes because Read takes an int32_t
        // count.
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
        // A stream may deliver less than asked; only a read that gives nothing is short.
        const int32_t got = Read(p, chunk);
        if (got <= 0)
            throw EReadError();
        p += got;
        count -= got;
    }
}

void TStream::WriteBuffer(const void *buffer, int64_t count)
{
    if (count < 0)
        throw EWriteError();
    auto *p = static_cast<const char *>(buffer);
    while (count > 0) {
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
        const int32_t put = Write(p, chunk);
        if (put <= 0)
            throw EWriteError();
        p += put;
        count -= put;
    }
}

int64_t TStream::CopyFrom(TStream &source, int64_t count, int32_t bufferSize)
{
    // kMaxBuffer is 983040 bytes. With count 2,000,000 and no buffer size given, the copy runs in
    // chunks of 983040, 983040 and 33920 bytes.
    constexpr int32_t kMaxBuffer = 0xF000 * 16;
    if (count <= 0) {
        // The source is rewound here, so the whole stream is copied whatever its position was.
        source.SetPosition(0);
        count = source.Size();
    }
    if (bufferSize <= 0)
        bufferSize = kMaxBuffer;
    const int32_t size = static_cast<int32_t>(std::min<int64_t>(count, bufferSize));
    // At least one byte is allocated so buffer.data() stays usable when count is 0 and the loop
    // never runs.
    QByteArray buffer(std::max(size, 1), Qt::Uninitialized);
    int64_t done = 0;
    while (done < count) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count - done, size));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.constData(), n);
        done += n;
    }
    return done;
}

QByteArray TStream::ReadAll()
{
    QByteArray out;
    char buffer[65536];
    for (;;) {
        // Stops at the first read that gives nothing; for a handle stream, a failed read ends the
        // loop the same way.
        const int32_t got = Read(buffer, sizeof buffer);
        if (got <= 0)
            break;
        out.append(buffer, got);
    }
    return out;
}

// ---- memory streams ----------------------------------------------------------------------------

int32_t TCustomMemoryStream::Read(void *buffer, int32_t count)
{
    // Seek does not clamp, so the position may be negative or past the end, and both cases read as
    // nothing.
    if (m_position < 0 || count <= 0)
        return 0;
    const int64_t available = m_size - m_position;
    if (available <= 0)
        return 0;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(available, count));
    std::memcpy(buffer, m_data + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case TSeekOrigin::soBeginning:
        m_position = offset;
        break;
    case TSeekOrigin::soCurrent:
        m_position += offset;
        break;
    case TSeekOrigin::soEnd:
        m_position = m_size + offset;
        break;
    }
    return m_position;
}

void TCustomMemoryStream::SetPointer(const char *data, int64_t size)
{
    m_data = data;
    m_size = size;
}

void TCustomMemoryStream::SaveToStream(TStream &stream)
{
    stream.WriteBuffer(m_data, m_size);
}

void TCustomMemoryStream::SaveToFile(const QString &fileName)
{
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

TMemoryStream::TMemoryStream(const QByteArray &bytes) : m_bytes(bytes)
{
    m_size = m_bytes.size();
    sync();
}

void TMemoryStream::sync()
{
    // Any change to m_bytes can move its storage, so each change is followed by this call to keep
    // m_data current.
    SetPointer(m_bytes.constData(), m_size);
}

char *TMemoryStream::MutableMemory()
{
    char *p = m_bytes.data();
    // data() may detach m_bytes from storage it shares and so move it, which is why m_data is
    // refreshed before the pointer is handed out.
    sync();
    return p;
}

int32_t TMemoryStream::Write(const void *buffer, int32_t count)
{
    // A write that would end past the largest position is refused (WriteBuffer raises the write
    // error for it).
    if (m_position < 0 || count <= 0 || m_position > std::numeric_limits<int64_t>::max() - count)
        return 0;
    const int64_t end = m_position + count;
    // Here m_bytes.size() is the capacity and m_size the logical size. Growth adds at least a
    // quarter plus 64, so a write ending at 1001 on a 1000-byte buffer resizes it to 1314.
    if (end > m_bytes.size()) {
        if (end > std::numeric_limits<qsizetype>::max() / 2)
            throw EOutOfMemory();
        const qsizetype capacity = std::max<qsizetype>(end, m_bytes.size() + m_bytes.size() / 4 + 64);
        m_bytes.resize(capacity);
    }
    // Writing past the end after a forward Seek fills the gap with zeros.
    if (m_position > m_size)
        std::memset(m_bytes.data() + m_size, 0, static_cast<size_t>(m_position - m_size));
    std::memcpy(m_bytes.data() + m_position, buffer, static_cast<size_t>(count));
    m_position = end;
    m_size = std::max(m_size, end);
    sync();
    return count;
}

void TMemoryStream::SetSize(int64_t newSize)
{
    if (newSize < 0)
        throw EStreamError(QStringLiteral("Invalid stream size"));
    const int64_t old = m_size;
    m_bytes.resize(static_cast<qsizetype>(newSize));
    // New bytes are zeroed, and a shrink pulls a later position back to the new end.
    if (newSize > old)
        std::memset(m_bytes.data() + old, 0, static_cast<size_t>(newSize - old));
    m_size = newSize;
    if (m_position > newSize)
        m_position = newSize;
    sync();
}

void TMemoryStream::Clear()
{
    m_bytes.clear();
    m_size = 0;
    m_position = 0;
    sync();
}

void TMemoryStream::LoadFromStream(TStream &stream)
{
    // The source is read from its start whatever its position, and this stream ends at position 0.
    stream.SetPosition(0);
    const int64_t size = stream.Size();
    SetSize(size);
    if (size > 0)
        stream.ReadBuffer(m_bytes.data(), size);
    m_position = 0;
}

void TMemoryStream::LoadFromFile(const QString &fileName)
{
    // Read-only with deny-write takes a shared lock, so several loaders can read one file
    // together.
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

// ---- handle and file streams -------------------------------------------------------------------

THandleStream::THandleStream(int handle) : m_handle(handle) {}

// The descriptor is left open because THandleStream does not own it.
THandleStream::~THandleStream() = default;

int32_t THandleStream::Read(void *buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    ssize_t got;
    int32_t total = 0;
    auto *p = static_cast<char *>(buffer);
    // Keeps reading until count bytes arrive or end of file. A read error after some bytes returns
    // what was read, and -1 comes back only when nothing was read.
    while (total < count) {
        do {
            got = ::read(m_handle, p + total, static_cast<size_t>(count - total));
        } while (got < 0 && errno == EINTR);
        if (got <= 0)
            break;
        total += static_cast<int32_t>(got);
    }
    if (total == 0 && got < 0)
        return -1;
    return total;
}

int32_t THandleStream::Write(const void *buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    int32_t total = 0;
    auto *p = static_cast<const char *>(buffer);
    while (total < count) {
        ssize_t put;
        do {
            put = ::write(m_handle, p + total, static_cast<size_t>(count - total));
        } while (put < 0 && errno == EINTR);
        // A failed or zero-byte write ends the loop, and the bytes written so far are returned (0
        // if none).
        if (put <= 0)
            break;
        total += static_cast<int32_t>(put);
    }
    return total;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    return ::lseek(m_handle, offset, whence);
}

void THandleStream::SetSize(int64_t newSize)
{
    if (newSize < 0 || ::ftruncate(m_handle, newSize) != 0)
        throw EStreamError(QStringLiteral("Stream size cannot be changed: ") + SysErrorMessage(errno));
    // A shrink may leave the position past the end, so it is moved back to newSize.
    if (Position() > newSize)
        Seek(newSize, TSeekOrigin::soBeginning);
}

TFileStream::TFileStream(const QString &fileName, uint32_t mode) : m_fileName(fileName)
{
    open(mode, 0666);
}

TFileStream::TFileStream(const QString &fileName, uint32_t mode, int permissions) : m_fileName(fileName)
{
    open(mode, permissions);
}

void TFileStream::open(uint32_t mode, int permissions)
{
    const QByteArray path = QFile::encodeName(m_fileName);
    // fmCreate is tested by all of its bits. Otherwise the low two bits pick the access, and the
    // value 3 falls back to read-only.
    const bool create = (mode & fmCreate) == fmCreate;
    int flags = O_CLOEXEC;
    if (create) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        switch (mode & 3) {
        case fmOpenWrite:
            flags |= O_WRONLY;
            break;
        case fmOpenReadWrite:
            flags |= O_RDWR;
            break;
        default:
            flags |= O_RDONLY;
            break;
        }
    }
    const uint32_t share = create ? (mode & 0xF0) : (mode & 0xF0);
    // Take the share lock before truncating, so a file that someone else holds stays intact.
    int fd;
    do {
        // permissions apply only when the file is new, and the umask reduces them.
        fd = ::open(path.constData(), create ? (flags & ~O_TRUNC) : flags, permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (create)
            throw EFCreateError(Format(RtlText::CreateFileError, {m_fileName, SysErrorMessage(error)}));
        throw EFOpenError(Format(RtlText::OpenFileError, {m_fileName, SysErrorMessage(error)}));
    }
    if (share == fmShareExclusive || share == fmShareDenyWrite || share == fmShareDenyRead) {
        // Deny-write on a read-only descriptor takes a shared lock; fmShareExclusive,
        // fmShareDenyRead and any writable deny-write take an exclusive one. fmShareCompat and
        // fmShareDenyNone take no lock.
        const int op = (share == fmShareDenyWrite && !(flags & (O_WRONLY | O_RDWR))) ? LOCK_SH : LOCK_EX;
        if (!TryLockFile(fd, op)) {
            const int error = errno;
            ::close(fd);
            if (create)
                throw EFCreateError(Format(RtlText::CreateFileError, {m_fileName, SysErrorMessage(error)}));
            throw EFOpenError(Format(RtlText::OpenFileError, {m_fileName, SysErrorMessage(error)}));
        }
    }
    // Every failure path closes the descriptor before raising, so a failed constructor leaves no
    // descriptor open.
    if (create && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        throw EFCreateError(Format(RtlText::CreateFileError, {m_fileName, SysErrorMessage(error)}));
    }
    m_handle = fd;
}

TFileStream::~TFileStream()
{
    if (m_handle >= 0)
        ::close(m_handle);
}

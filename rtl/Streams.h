#pragma once
// The run time's stream classes. Read and Write transfer up to `count` bytes and return how many
// they did; ReadBuffer and WriteBuffer repeat until all is moved and raise EReadError/EWriteError
// when a transfer moves nothing. Positions
// and sizes are 64-bit.

#include <QByteArray>
#include <QString>

#include <cstdint>

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream
{
public:
    virtual ~TStream();

    virtual int32_t Read(void *buffer, int32_t count) = 0;
    virtual int32_t Write(const void *buffer, int32_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    // Default: raises EStreamError; resizable streams override it.
    virtual void SetSize(int64_t newSize);

    int64_t Position();
    void SetPosition(int64_t position);
    // The size through Seek: to the end and back.
    int64_t Size();

    void ReadBuffer(void *buffer, int64_t count);
    void WriteBuffer(const void *buffer, int64_t count);
    // Copies `count` bytes from the current position of `source`; a count of 0 or less copies the
    // whole of `source` from its start. A short read of `source` raises EReadError.
    int64_t CopyFrom(TStream &source, int64_t count, int32_t bufferSize = 0);

    // Reads everything from the current position to the end.
    QByteArray ReadAll();
};

// A stream over a block of memory that it may or may not own; reads give min(count, size - position)
// bytes and nothing for a negative position or count.
class TCustomMemoryStream : public TStream
{
public:
    int32_t Read(void *buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    const char *Memory() const { return m_data; }
    void SaveToStream(TStream &stream);
    void SaveToFile(const QString &fileName);

protected:
    void SetPointer(const char *data, int64_t size);
    const char *m_data = nullptr;
    int64_t m_size = 0;
    int64_t m_position = 0;
};

class TMemoryStream : public TCustomMemoryStream
{
public:
    TMemoryStream() = default;
    explicit TMemoryStream(const QByteArray &bytes);

    int32_t Write(const void *buffer, int32_t count) override;
    void SetSize(int64_t newSize) override;

    void Clear();
    void LoadFromStream(TStream &stream);
    void LoadFromFile(const QString &fileName);
    // The stream's bytes (a copy that shares storage until either side changes).
    QByteArray Bytes() const { return m_bytes.left(m_size); }
    char *MutableMemory();

private:
    void sync();
    QByteArray m_bytes;
};

// File open modes; a mode is one access value or fmCreate, plus one share value.
enum : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// A stream over an open file descriptor that it does not own.
class THandleStream : public TStream
{
public:
    explicit THandleStream(int handle);
    ~THandleStream() override;

    int32_t Read(void *buffer, int32_t count) override;
    int32_t Write(const void *buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;

    int Handle() const { return m_handle; }

protected:
    THandleStream() = default;
    int m_handle = -1;
};

// A file stream. Descriptors are opened close-on-exec. fmShareExclusive and fmShareDenyWrite take an
// exclusive or shared flock() on the file and fail when another descriptor holds a conflicting one
// (a file system that keeps no locks is used unlocked, see FileLock.h).
// Failures raise EFCreateError "Cannot create file \"%s\". %s" or EFOpenError "Cannot open file \"%s\". %s".
class TFileStream : public THandleStream
{
public:
    TFileStream(const QString &fileName, uint32_t mode);
    // fmCreate with explicit permissions for a new file (the default is 0666 less the umask).
    TFileStream(const QString &fileName, uint32_t mode, int permissions);
    ~TFileStream() override;

    const QString &FileName() const { return m_fileName; }

private:
    void open(uint32_t mode, int permissions);
    QString m_fileName;
};

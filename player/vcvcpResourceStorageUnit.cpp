#include "player/vcvcpResourceStorageUnit.h"

#include "foundation/llLocalizerApiUnit.h"
#include "foundation/suStreamsUnit.h"
#include "foundation/suStringUtilsUnit.h"

#include <QByteArray>
#include <QtEndian>

namespace {
char16_t asciiUpper(char16_t c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 'a' + 'A') : c;
}

// Reads exactly `size` bytes; false when the container ends first.
bool readExact(TStream &stream, void *buffer, int32_t size)
{
    return stream.Read(buffer, size) == size;
}

struct EntryHeader
{
    QByteArray name;
    bool nameRead = false;
    int64_t dataSize = 0;
};

// Which entry names a walk reads: names whose byte length lies in [min, max]; every other name is
// skipped by seeking. The integrity walk reads none.
struct NameWindow
{
    int64_t min = 1;
    int64_t max = 0;
    bool Contains(int64_t length) const { return length >= min && length <= max; }
};

// The byte lengths a stored name can have and still decode to a text of `units` UTF-16 units: every
// unit takes at least one byte, and no encoding a name may be stored in (UTF-8, or the locale's code
// page when the bytes are not UTF-8) takes more than four bytes for one unit.
NameWindow namesDecodingTo(qsizetype units)
{
    constexpr int64_t kMaxBytesPerUnit = 4;
    return NameWindow{static_cast<int64_t>(units), static_cast<int64_t>(units) * kMaxBytesPerUnit};
}

// Reads one entry header at the stream's position. False when it cannot be read completely or
// holds a length that cannot fit in the rest of the container (a damaged chain): nothing is ever
// allocated or skipped from an untrusted length before it is checked against the container size.
// The name is read only when its length lies in `names`; otherwise it is skipped and left empty,
// with `nameRead` false.
bool readHeader(TStream &stream, int64_t size, const NameWindow &names, EntryHeader &entry)
{
    uint8_t raw[8];
    if (!readExact(stream, raw, 4))
        return false;
    const int32_t nameLength = qFromLittleEndian<int32_t>(raw);
    int64_t position = stream.Position();
    if (nameLength < 0 || nameLength > size - position)
        return false;
    entry.nameRead = names.Contains(nameLength);
    if (entry.nameRead) {
        entry.name.resize(nameLength);
        if (!readExact(stream, entry.name.data(), nameLength))
            return false;
    } else if (stream.Seek(nameLength, TSeekOrigin::soCurrent) != position + nameLength) {
        return false;
    }
    if (!readExact(stream, raw, 8))
        return false;
    entry.dataSize = qFromLittleEndian<int64_t>(raw);
    position = stream.Position();
    return entry.dataSize >= 0 && entry.dataSize <= size - position;
}

// The bound of a walk over a container whose size is not known yet: lengths are then checked
// against this, and the walk ends where the bytes end.
constexpr int64_t kUnknownSize = INT64_MAX / 2;

// Walks the entries from the first on, calling `visit(entry, dataStart)` with the stream at the
// entry's data until it answers true. False when a header is damaged or the data of an entry cannot
// be skipped; true when `visit` stopped the walk or every entry was passed. `size` is the
// container's size.
template <typename Visit>
bool walkEntries(TStream &stream, int64_t size, const NameWindow &names, Visit &&visit)
{
    stream.Seek(8, TSeekOrigin::soBeginning);
    while (stream.Position() < size) {
        EntryHeader entry;
        if (!readHeader(stream, size, names, entry))
            return false;
        const int64_t dataStart = stream.Position();
        if (visit(entry, dataStart))
            return true;
        // dataSize <= size - dataStart was checked: the walk only moves forwards.
        if (stream.Seek(entry.dataSize, TSeekOrigin::soCurrent) != dataStart + entry.dataSize)
            return false;
    }
    return true;
}
} // namespace

bool VcpNamesEqual(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (asciiUpper(a[i].unicode()) != asciiUpper(b[i].unicode()))
            return false;
    return true;
}

TvcVcpReader::TvcVcpReader(std::shared_ptr<IStream> stream, std::function<int64_t()> knownSize)
    : TvcVcpReader(std::move(stream))
{
    m_knownSize = std::move(knownSize);
}

TvcVcpReader::TvcVcpReader(std::shared_ptr<IStream> stream)
    : m_source(std::move(stream)), m_stream(std::make_unique<TsuOleStream>(m_source))
{
    m_stream->Seek(0, TSeekOrigin::soBeginning);
    uint8_t header[8];
    m_stream->ReadBuffer(header, sizeof header);
    if (qFromLittleEndian<uint32_t>(header) != kVcpMagic)
        throw EVcpMalformed(Translate(QStringLiteral("Данные повреждены или имеют неизвестный формат")));
    if (qFromLittleEndian<uint16_t>(header + 6) != kVcpVersion)
        throw EVcpUnsupported(Translate(QStringLiteral("Не поддерживается данная версия формата хранилища")));
}

TvcVcpReader::~TvcVcpReader() = default;

std::shared_ptr<IStream> TvcVcpReader::Find(const QString &name, int64_t *offset)
{
    std::lock_guard guard(m_lock);
    std::shared_ptr<IStream> found;
    // A damaged header ends the search, also for a matching name (no later duplicate is tried).
    // Only names that can decode to one of the looked-up name's length are read, so a lookup reads
    // and allocates no more than a few bytes per character of that name, whatever the container holds.
    int64_t size = m_knownSize ? m_knownSize() : m_stream->Size();
    if (size < 0)
        size = kUnknownSize;
    walkEntries(*m_stream, size, namesDecodingTo(name.size()),
                [&](const EntryHeader &entry, int64_t dataStart) {
                    if (!entry.nameRead ||
                        !VcpNamesEqual(UTF8OrAnsiToString(RawByteString{entry.name, CP_ACP}), name))
                        return false;
                    std::shared_ptr<IStream> clone;
                    if (!Succeeded(m_source->Clone(&clone)) || !clone)
                        return true;
                    if (offset)
                        *offset = dataStart;
                    found = std::make_shared<TsuPartIStream>(std::move(clone), dataStart, entry.dataSize);
                    return true;
                });
    return found;
}

std::unique_ptr<TStream> TvcVcpReader::GetStream(const QString &name)
{
    std::shared_ptr<IStream> window = Find(name);
    if (!window)
        return nullptr;
    return std::make_unique<TsuOleStream>(std::move(window));
}

bool TvcVcpReader::TryGetStream(const QString &name, std::unique_ptr<TStream> &stream)
{
    stream = GetStream(name);
    return stream != nullptr;
}

bool TvcVcpReader::CheckIntegrity()
{
    std::lock_guard guard(m_lock);
    return walkEntries(*m_stream, m_stream->Size(), NameWindow{},
                       [](const EntryHeader &, int64_t) { return false; });
}

/*
 * Holds the binary translation table as a sorted list of groups keyed by quick key. Each group is
 * a sorted hash list from source digest to a heap block of UTF-16 text. Neither list owns its
 * objects, so Clear and the destructor free them by hand. AddKeyedTranslation is the one way in,
 * used by AddTranslation and LoadFromStream; GetTranslation repeats the same two lookups.
 */
#include "foundation/llBinaryLangFileUnit.h"

#include "foundation/kwLongWordListUnit.h"
#include "foundation/suHashListUnit.h"
#include "rtl/Exceptions.h"
#include "rtl/Streams.h"

#include <QtEndian>

#include <cstring>

namespace {

// A translation as its own block of UTF-16 code units ending in a zero one.
char16_t *newBlock(const QString &text)
{
    const qsizetype n = text.size();
    // One unit more than the text, for the terminating zero that blockText reads up to.
    auto *block = new char16_t[static_cast<size_t>(n) + 1];
    std::memcpy(block, text.utf16(), static_cast<size_t>(n) * sizeof(char16_t));
    block[n] = 0;
    return block;
}

QString blockText(const void *block)
{
    return QString::fromUtf16(static_cast<const char16_t *>(block)); // up to the first zero
}

// Reads from a stream while keeping count of the bytes it has left, so no length read from the
// stream can make us allocate or loop past its end.
class BoundedReader
{
public:
    explicit BoundedReader(TStream &stream) : m_stream(stream)
    {
        m_left = std::max<int64_t>(0, stream.Size() - stream.Position());
    }

    void Read(void *buffer, int64_t count)
    {
        Need(count);
        m_stream.ReadBuffer(buffer, count);
        m_left -= count;
    }
    int32_t ReadInt32()
    {
        uint8_t bytes[4];
        Read(bytes, 4);
        return qFromLittleEndian<int32_t>(bytes);
    }
    uint32_t ReadUInt32() { return static_cast<uint32_t>(ReadInt32()); }
    // Raises the read error unless `count` records of `size` bytes each can still be there.
    void Need(int64_t count, int64_t size = 1)
    {
        // Dividing the bytes left instead of multiplying the count keeps the test from
        // overflowing: with 100 bytes left and 20-byte records, 5 passes and 6 raises; a negative
        // count always raises.
        if (count < 0 || count > m_left / size)
            throw EReadError();
    }

private:
    TStream &m_stream;
    int64_t m_left = 0;
};

void writeInt32(TStream &stream, int32_t value)
{
    uint8_t bytes[4];
    qToLittleEndian(value, bytes);
    stream.WriteBuffer(bytes, 4);
}

constexpr int kGroupHeader = 8; // key, item count
constexpr int kItemHeader = 20; // digest, byte length

} // namespace

TllBinaryLangData::TllBinaryLangData() : m_groups(CreateSortedLongWordList()) {}

TllBinaryLangData::~TllBinaryLangData()
{
    // The lists do not own their objects, so the groups and their blocks are freed here.
    Clear();
}

TsuHashList *TllBinaryLangData::group(int index) const
{
    return static_cast<TsuHashList *>(m_groups->Objects(index));
}

void TllBinaryLangData::Clear()
{
    for (int i = 0; i < m_groups->Count(); ++i) {
        TsuHashList *items = group(i);
        for (int j = 0; j < items->Count(); ++j)
            delete[] static_cast<char16_t *>(items->Data(j));
        delete items;
    }
    m_groups->Clear();
}

uint32_t TllBinaryLangData::QuickKey(const QString &s)
{
    const uint32_t length = static_cast<uint32_t>(s.size()) & 0xFFFF;
    if (length == 0)
        return 0;
    const auto low = [&](uint32_t oneBased) {
        return static_cast<uint32_t>(s.at(oneBased - 1).unicode() & 0xFF);
    };
    // For "Файл" (length 4) the bytes are 04, 24 (Ф), 3B (л at 4) and 39 (й at 3), giving
    // 0x393B2404; a one-character "A" gives 0x41414101.
    return (length & 0xFF) | low(1) << 8 | low(length) << 16 | low(length / 2 + 1) << 24;
}

void TllBinaryLangData::AddTranslation(const QString &s, const QString &translation)
{
    AddKeyedTranslation(QuickKey(s), HashOfString(s), translation);
}

void TllBinaryLangData::AddKeyedTranslation(uint32_t key, const MD5Digest &digest, const QString &translation)
{
    int g;
    if (!m_groups->Find(key, g)) {
        // The new list stays with the unique_ptr until Add has taken it, so an Add that raises
        // does not leak it.
        std::unique_ptr<TsuHashList> created = CreateSortedHashList();
        g = m_groups->Add(key, created.get());
        created.release();
    }
    TsuHashList *items = group(g);
    std::unique_ptr<char16_t[]> block(newBlock(translation));
    int i;
    if (items->Find(digest, i)) {
        // Same key and digest: the old block is freed and the new one takes its place.
        delete[] static_cast<char16_t *>(items->Data(i));
        items->SetData(i, block.release());
    } else {
        items->Add(digest, block.get());
        block.release();
    }
}

QString TllBinaryLangData::GetTranslation(const QString &s) const
{
    int g;
    if (!m_groups->Find(QuickKey(s), g))
        return QString();
    const TsuHashList *items = group(g);
    int i;
    if (!items->Find(HashOfString(s), i))
        return QString();
    return blockText(items->Data(i));
}

void TllBinaryLangData::LoadFromStream(TStream &stream)
{
    Clear();
    try {
        BoundedReader in(stream);
        const int32_t groups = in.ReadInt32();
        // Each group needs at least its 8-byte header, so a group count larger than the bytes left
        // can hold raises before the loop; a count of 0 or below skips the loop.
        if (groups > 0)
            in.Need(groups, kGroupHeader);
        for (int32_t g = 0; g < groups; ++g) {
            const uint32_t key = in.ReadUInt32();
            const int32_t count = in.ReadInt32();
            if (count > 0)
                in.Need(count, kItemHeader);
            for (int32_t i = 0; i < count; ++i) {
                MD5Digest digest;
                in.Read(digest.data(), static_cast<int64_t>(digest.size()));
                const int32_t length = in.ReadInt32();
                // A negative or oversized length raises here, before the buffer is allocated.
                in.Need(length);
                QByteArray utf8(length, Qt::Uninitialized);
                in.Read(utf8.data(), length);
                AddKeyedTranslation(key, digest, QString::fromUtf8(utf8));
            }
        }
    } catch (...) {
        // Groups read before the failure are freed, leaving the table empty, and the error passes
        // on.
        Clear();
        throw;
    }
}

void TllBinaryLangData::SaveToStream(TStream &stream) const
{
    writeInt32(stream, m_groups->Count());
    for (int g = 0; g < m_groups->Count(); ++g) {
        const TsuHashList *items = group(g);
        writeInt32(stream, static_cast<int32_t>(m_groups->Keys(g)));
        writeInt32(stream, items->Count());
        for (int i = 0; i < items->Count(); ++i) {
            const MD5Digest &digest = items->Keys(i);
            stream.WriteBuffer(digest.data(), static_cast<int64_t>(digest.size()));
            // The block is written up to its first zero, as UTF-8, with its byte length (not its
            // character count) in front.
            const QByteArray utf8 = blockText(items->Data(i)).toUtf8();
            writeInt32(stream, static_cast<int32_t>(utf8.size()));
            stream.WriteBuffer(utf8.constData(), utf8.size());
        }
    }
}

int TllBinaryLangData::GroupCount() const
{
    return m_groups->Count();
}

int TllBinaryLangData::TranslationCount() const
{
    int n = 0;
    for (int g = 0; g < m_groups->Count(); ++g)
        n += group(g)->Count();
    return n;
}

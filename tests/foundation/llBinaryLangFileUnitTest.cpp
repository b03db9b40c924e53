/*
 * Tests the binary translation table: the quick key that sorts source texts into groups, saving
 * and loading through a memory stream, lookups that fall back on the MD5 digest inside a group,
 * and loading of hand-built and damaged files. The hand-built bytes follow the layout the tests
 * read back. First comes a little-endian int32 group count. Each group then has an unsigned key
 * and an int32 item count. Each item has a 16-byte digest of the source text, an int32 byte length
 * and that many UTF-8 bytes. Damaged files are expected to raise EReadError and leave the table
 * empty.
 */
#include "foundation/llBinaryLangFileUnit.h"
#include "foundation/suHashListUnit.h"
#include "rtl/Exceptions.h"
#include "rtl/Streams.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// Builds a QString from a UTF-8 literal; the Cyrillic source texts are written this way.
QString ru(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Serialises the whole table into a new memory stream and returns its bytes, so two tables can be
// compared byte for byte.
QByteArray save(const TllBinaryLangData &table)
{
    TMemoryStream stream;
    table.SaveToStream(stream);
    return stream.Bytes();
}

// Loads the table from a stream over the given bytes; any read error reaches the caller.
void load(TllBinaryLangData &table, const QByteArray &bytes)
{
    TMemoryStream stream(bytes);
    table.LoadFromStream(stream);
}

// Little-endian builders for hand-made files.
QByteArray i32(int32_t v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// One item record: 16 digest bytes of the source text, the UTF-8 length as int32, then the bytes.
// An item therefore takes 20 bytes plus its length.
QByteArray item(const QString &source, const QByteArray &utf8)
{
    const MD5Digest d = HashOfString(source);
    return QByteArray(reinterpret_cast<const char *>(d.data()), 16) + i32(static_cast<int32_t>(utf8.size())) +
           utf8;
}

// A group header of key and item count, followed by the given items; an empty list gives an 8-byte
// group with no items.
QByteArray group(uint32_t key, const QList<QByteArray> &items)
{
    QByteArray b = i32(static_cast<int32_t>(key)) + i32(static_cast<int32_t>(items.size()));
    for (const QByteArray &i : items)
        b += i;
    return b;
}

TEST(BinaryLangFile, QuickKeyTakesLengthAndThreeLowBytes)
{
    // The key keeps the length in the lowest byte. The next three bytes hold the low bytes of the
    // first, last and middle characters, the middle being the character at position L div 2 + 1,
    // counting from 1. For "abc" that gives bytes 03 61 63 62, read as 0x62636103.
    struct Case
    {
        QString text;
        uint32_t key;
    } cases[] = {
        {QString(), 0},
        {ru("ОК"), 0x1A1A1E02},                // 02 1E 1A 1A
        {QStringLiteral("A"), 0x41414101},     // one character is first, last and middle
        {QStringLiteral("abc"), 0x62636103},   // middle = char 3 div 2 + 1 = 2
        {QString(65536, QLatin1Char('x')), 0}, // length wraps to 0
        // 65,537 characters wrap to L = 1: first, "last" and middle are all the first character.
        {QString(65536, QLatin1Char('x')) + QLatin1Char('y'), 0x78787801},
    };
    // The text size identifies the failing case, because some of the texts are very long.
    for (const Case &c : cases)
        EXPECT_EQ(TllBinaryLangData::QuickKey(c.text), c.key) << c.text.size();
}

TEST(BinaryLangFile, SaveThenLoadGivesTheSameAnswersAndSortedBytes)
{
    const QList<QPair<QString, QString>> pairs = {
        {ru("Установить"), QStringLiteral("Install")},
        {ru("Установка"), QStringLiteral("Setup")},
        {ru("Откройте файл .vcp"), QStringLiteral("Open a .vcp file")},
        {ru("Данные"), QString::fromUtf8("Veriler — ğüşiöç")},
        {ru("Ошибка: %s"), QStringLiteral("Error: %s")},
    };
    // The same pairs are added in both orders; equal saved bytes show that the saved form does not
    // depend on insertion order.
    TllBinaryLangData forward, backward;
    for (const auto &p : pairs)
        forward.AddTranslation(p.first, p.second);
    for (auto it = pairs.crbegin(); it != pairs.crend(); ++it)
        backward.AddTranslation(it->first, it->second);
    const QByteArray bytes = save(forward);
    EXPECT_EQ(save(backward), bytes);

    TllBinaryLangData loaded;
    load(loaded, bytes);
    for (const auto &p : pairs)
        EXPECT_EQ(loaded.GetTranslation(p.first), p.second);
    // Saving what was loaded reproduces the file exactly, so loading keeps every item and saving
    // sorts them again.
    EXPECT_EQ(save(loaded), bytes);
    EXPECT_EQ(loaded.TranslationCount(), pairs.size());

    // Groups by ascending unsigned key, items by ascending digest.
    uint32_t previous = 0;
    // Walks the saved bytes by hand, starting past the int32 group count. The strict key
    // comparison also shows that no key appears in two groups.
    int offset = 4;
    for (int g = 0; g < loaded.GroupCount(); ++g) {
        const uint32_t key = qFromLittleEndian<uint32_t>(bytes.constData() + offset);
        EXPECT_TRUE(g == 0 || key > previous);
        previous = key;
        const int32_t n = qFromLittleEndian<int32_t>(bytes.constData() + offset + 4);
        offset += 8;
        // Each item is 20 fixed bytes (digest and length) plus the UTF-8 length, which is read at
        // byte 16 of the item.
        for (int i = 0; i < n; ++i)
            offset += 20 + qFromLittleEndian<int32_t>(bytes.constData() + offset + 16);
    }
    // Ending exactly at the last byte shows there are no bytes beyond the counted groups and none
    // are missing.
    EXPECT_EQ(offset, bytes.size());
}

TEST(BinaryLangFile, DigestDecidesInsideAGroupAlsoForASingleItem)
{
    // "аб" + x + "в" style texts with equal length, first, last and middle characters share a key.
    const QString a = ru("кот1т"), b = ru("кот2т"), absent = ru("кот3т");
    // All three texts have five characters, the same first and last letter and the same third
    // character, which is the middle one for length 5 (5 div 2 + 1 = 3). Only the fourth character
    // differs, so the key cannot tell them apart.
    ASSERT_EQ(TllBinaryLangData::QuickKey(a), TllBinaryLangData::QuickKey(b));
    ASSERT_EQ(TllBinaryLangData::QuickKey(a), TllBinaryLangData::QuickKey(absent));

    TllBinaryLangData two;
    two.AddTranslation(a, QStringLiteral("one"));
    two.AddTranslation(b, QStringLiteral("two"));
    EXPECT_EQ(two.GroupCount(), 1);
    EXPECT_EQ(two.GetTranslation(a), QStringLiteral("one"));
    EXPECT_EQ(two.GetTranslation(b), QStringLiteral("two"));
    // A text whose key matches but whose digest does not gets an empty answer, not a neighbour's
    // translation.
    EXPECT_EQ(two.GetTranslation(absent), QString());

    // A text that only shares the key of a one-item group gets nothing either.
    TllBinaryLangData one;
    one.AddTranslation(a, QStringLiteral("one"));
    EXPECT_EQ(one.GetTranslation(a), QStringLiteral("one"));
    EXPECT_EQ(one.GetTranslation(absent), QString());
    EXPECT_EQ(one.GetTranslation(QString()), QString());
}

TEST(BinaryLangFile, ReadsWellFormedFiles)
{
    const QString text = ru("Сеть");
    const uint32_t key = TllBinaryLangData::QuickKey(text);
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString answer;
        int groups;
    } cases[] = {
        {"empty table", i32(0), QString(), 0},
        {"negative group count", i32(-1), QString(), 0},
        {"group without items", i32(1) + group(key, {}), QString(), 1},
        {"negative item count", i32(1) + i32(static_cast<int32_t>(key)) + i32(-5), QString(), 0},
        {"same key and digest twice keeps the later",
         i32(2) + group(key, {item(text, "first")}) + group(key, {item(text, "second")}),
         QStringLiteral("second"), 1},
        {"embedded zero ends the answer", i32(1) + group(key, {item(text, QByteArray("Net\0work", 8))}),
         QStringLiteral("Net"), 1},
        {"invalid UTF-8 becomes the replacement character", i32(1) + group(key, {item(text, "N\xff")}),
         QStringLiteral("N") + QChar(0xFFFD), 1},
        {"groups in any order", i32(2) + group(key, {item(text, "Network")}) + group(1, {item(ru("x"), "y")}),
         QStringLiteral("Network"), 2},
    };
    for (const Case &c : cases) {
        TllBinaryLangData table;
        // None of these files may raise; a negative group or item count reads as nothing.
        ASSERT_NO_THROW(load(table, c.bytes)) << c.name;
        EXPECT_EQ(table.GetTranslation(text), c.answer) << c.name;
        // Only an upper bound is checked, because groups may come out fewer than listed, as when
        // two groups with the same key merge into one.
        EXPECT_LE(table.GroupCount(), c.groups) << c.name;
    }
}

TEST(BinaryLangFile, DamagedFilesRaiseTheReadErrorAndLeaveTheTableEmpty)
{
    const QString text = ru("Сеть");
    const uint32_t key = TllBinaryLangData::QuickKey(text);
    // A valid one-item file. The cases below cut or damage it at chosen places: for example, 4 + 8
    // + 10 bytes stops ten bytes into the digest, after the group count and the group header.
    const QByteArray good = i32(1) + group(key, {item(text, "Network")});
    struct Case
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"nothing at all", QByteArray()},
        {"cut in the group count", i32(1).left(3)},
        {"cut in a digest", good.left(4 + 8 + 10)},
        {"cut in the translation", good.left(good.size() - 1)},
        {"negative byte length",
         i32(1) + i32(static_cast<int32_t>(key)) + i32(1) + QByteArray(16, 'd') + i32(-1)},
        {"byte length past the end",
         i32(1) + i32(static_cast<int32_t>(key)) + i32(1) + QByteArray(16, 'd') + i32(0x7FFFFFFF) + "abc"},
        {"huge group count", i32(0x7FFFFFFF) + group(key, {})},
        {"huge item count", i32(1) + i32(static_cast<int32_t>(key)) + i32(0x7FFFFFFF) + QByteArray(40, 'd')},
    };
    for (const Case &c : cases) {
        TllBinaryLangData table;
        // An existing entry shows that a failed load also removes the table's earlier contents.
        table.AddTranslation(ru("старое"), QStringLiteral("old"));
        try {
            load(table, c.bytes);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EReadError &e) {
            // Every damage case must give this one message, whichever field was cut.
            EXPECT_EQ(e.Message(), QStringLiteral("Stream read error")) << c.name;
        }
        EXPECT_EQ(table.GroupCount(), 0) << c.name;
        EXPECT_EQ(table.GetTranslation(text), QString()) << c.name;
    }
}

} // namespace

#pragma once
// The binary translation table. It keeps no source texts: a translation is filed under a 32-bit quick
// key made from a few characters of its Russian source text and, inside that group, under the MD5 of
// the source text's UTF-16LE bytes.
//
// File (little-endian, no header): int32 group count G; G times { uint32 quick key; int32 item count
// N; N times { 16-byte digest; int32 byte length B; B bytes of UTF-8 } }. Written with the groups in
// ascending key order and the items in ascending digest order; read in any order. A count of 0 or
// below means none. Every count and length is checked against the bytes the stream has left before
// anything is allocated: a file that ends early, or claims more than it holds, raises EReadError
// "Stream read error" and leaves the table empty.

#include "foundation/MD5.h"
#include "foundation/llLocalizerUnit.h"

#include <cstdint>
#include <memory>

class TkwLongWordList;
class TsuHashList;

class TllBinaryLangData : public TllLangFile
{
public:
    TllBinaryLangData();
    ~TllBinaryLangData() override;
    TllBinaryLangData(const TllBinaryLangData &) = delete;
    TllBinaryLangData &operator=(const TllBinaryLangData &) = delete;

    void Clear() override;
    void SaveToStream(TStream &stream) const override;
    void LoadFromStream(TStream &stream) override;
    // The translation of `s`, up to its first U+0000; "" when the table has none. The digest of `s`
    // is always compared, so a text that merely shares a quick key gets nothing.
    QString GetTranslation(const QString &s) const override;
    void AddTranslation(const QString &s, const QString &translation) override;
    // Files `translation` under `key` and `digest`; a later one with the same key and digest
    // replaces the earlier.
    void AddKeyedTranslation(uint32_t key, const MD5Digest &digest, const QString &translation);

    int GroupCount() const;
    int TranslationCount() const;

    // Bytes, lowest first: length mod 65536 (low byte), then the low bytes of the first character,
    // of the character at that length and of the one at half that length plus one; 0 for a length
    // of 0 (mod 65536).
    static uint32_t QuickKey(const QString &s);

private:
    TsuHashList *group(int index) const;
    std::unique_ptr<TkwLongWordList> m_groups;
};

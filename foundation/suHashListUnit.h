#pragma once
// A sorted list keyed by 16-byte digests (compared byte by byte, unsigned), each entry carrying an
// untyped pointer that the list does not own.

#include "foundation/MD5.h"
#include "foundation/suSortedKeyedList.h"

#include <QString>

#include <cstring>
#include <memory>

struct TsuHashKeyCompare
{
    static int compare(const MD5Digest &a, const MD5Digest &b)
    {
        return std::memcmp(a.data(), b.data(), a.size());
    }
};

class TsuHashList : public TSortedKeyedList<MD5Digest, void *, TsuHashKeyCompare>
{
public:
    void *Data(int index) const { return Values(index); }
    void SetData(int index, void *data) { SetValue(index, data); }
};

// A sorted list with dupIgnore.
std::unique_ptr<TsuHashList> CreateSortedHashList();

// The key under which a text is filed: the MD5 of its UTF-16LE bytes.
MD5Digest HashOfString(const QString &s);

/*
 * Creates the digest-keyed list sorted and ignoring duplicate keys, and gives a text's MD5 key.
 */
#include "foundation/suHashListUnit.h"

std::unique_ptr<TsuHashList> CreateSortedHashList()
{
    auto list = std::make_unique<TsuHashList>();
    list->SetSorted(true);
    list->SetDuplicates(TDuplicates::dupIgnore);
    return list;
}

MD5Digest HashOfString(const QString &s)
{
    return MD5OfString(s);
}

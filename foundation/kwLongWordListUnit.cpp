/*
 * Compares two keyed lists by their keys only, and builds the sorted list that the translation
 * table uses for its groups.
 */
#include "foundation/kwLongWordListUnit.h"

bool TkwLongWordList::Equals(const TkwLongWordList &other) const
{
    if (Count() != other.Count())
        return false;
    for (int i = 0; i < Count(); ++i)
        if (Keys(i) != other.Keys(i))
            return false;
    return true;
}

std::unique_ptr<TkwLongWordList> CreateSortedLongWordList()
{
    auto list = std::make_unique<TkwLongWordList>();
    list->SetSorted(true);
    list->SetDuplicates(TDuplicates::dupIgnore);
    return list;
}

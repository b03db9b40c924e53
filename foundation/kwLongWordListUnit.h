#pragma once
// A sorted list keyed by unsigned 32-bit numbers, each entry carrying an object the list does not own.

#include "foundation/suSortedKeyedList.h"

#include <cstdint>
#include <memory>

struct TkwLongWordKeyCompare
{
    static int compare(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
};

class TkwLongWordList : public TSortedKeyedList<uint32_t, void *, TkwLongWordKeyCompare>
{
public:
    void *Objects(int index) const { return Values(index); }
    void SetObjects(int index, void *object) { SetValue(index, object); }
    // Same count and the same key at every index (values are not compared).
    bool Equals(const TkwLongWordList &other) const;
};

std::unique_ptr<TkwLongWordList> CreateSortedLongWordList();

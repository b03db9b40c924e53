#pragma once
// A sorted list keyed by signed 64-bit numbers, each entry carrying an object the list does not own.

#include "foundation/suSortedKeyedList.h"

#include <cstdint>
#include <memory>

struct TsuInt64KeyCompare
{
    static int compare(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
};

class TsuInt64List : public TSortedKeyedList<int64_t, void *, TsuInt64KeyCompare>
{
public:
    void *Objects(int index) const { return Values(index); }
    void SetObjects(int index, void *object) { SetValue(index, object); }
};

std::unique_ptr<TsuInt64List> CreateSortedInt64List();

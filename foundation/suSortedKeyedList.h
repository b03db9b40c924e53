#pragma once
// A list of entries kept sorted by a fixed-size key and found by binary search, each entry carrying one
// value that the list does not own. The sorted flag, the duplicates policy, the growth of the array and
// the error texts are those of the run time's string list; the hash list, the 32-bit list and the
// 64-bit list are this template with their key order.

#include "rtl/Exceptions.h"
#include "rtl/Format.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// KeyCompare: a type with `static int compare(const Key &, const Key &)` (negative, 0 or positive).
template <typename Key, typename Value, typename KeyCompare> class TSortedKeyedList
{
public:
    // Compares the entries at two indexes (negative, 0 or positive).
    using SortCompare = std::function<int(const TSortedKeyedList &list, int a, int b)>;

    TSortedKeyedList() = default;
    virtual ~TSortedKeyedList() = default;

    int Count() const { return static_cast<int>(m_items.size()); }
    int Capacity() const { return m_capacity; }
    bool Sorted() const { return m_sorted; }
    // Setting the flag on an unsorted list sorts it first.
    void SetSorted(bool sorted)
    {
        if (sorted == m_sorted)
            return;
        if (sorted)
            Sort();
        m_sorted = sorted;
    }
    TDuplicates Duplicates() const { return m_duplicates; }
    void SetDuplicates(TDuplicates duplicates) { m_duplicates = duplicates; }

    const Key &Keys(int index) const
    {
        checkIndex(index);
        return m_items[index].key;
    }
    Value Values(int index) const
    {
        checkIndex(index);
        return m_items[index].value;
    }
    void SetValue(int index, Value value)
    {
        checkIndex(index);
        m_items[index].value = value;
    }

    // Binary search, whatever the sorted flag says: true and the index of the key (the first of equal
    // keys with dupAccept), or false and the index where it would go.
    bool Find(const Key &key, int &index) const
    {
        int low = 0, high = Count() - 1;
        bool found = false;
        while (low <= high) {
            const int i = static_cast<int>((static_cast<int64_t>(low) + high) / 2);
            const int c = KeyCompare::compare(m_items[i].key, key);
            if (c < 0) {
                low = i + 1;
            } else {
                high = i - 1;
                if (c == 0) {
                    found = true;
                    if (m_duplicates != TDuplicates::dupAccept)
                        low = i;
                }
            }
        }
        index = low;
        return found;
    }

    // Files an entry and answers its index. On a sorted list an existing key is kept once with
    // dupIgnore (its value replaced), raises with dupError, and gets a new entry before it with dupAccept.
    int Add(const Key &key, Value value)
    {
        int index = Count();
        if (m_sorted && Find(key, index)) {
            switch (m_duplicates) {
            case TDuplicates::dupIgnore:
                m_items[index].value = value;
                return index;
            case TDuplicates::dupError:
                throw EListError(QStringLiteral("String list does not allow duplicates"));
            case TDuplicates::dupAccept:
                break;
            }
        }
        insertItem(index, key, value);
        return index;
    }

    void Insert(int index, const Key &key, Value value)
    {
        if (m_sorted)
            throw EListError(QStringLiteral("Operation not allowed on sorted list"));
        if (index < 0 || index > Count())
            throw EListError(Format(RtlText::ListIndexError, {index}));
        insertItem(index, key, value);
    }

    void Delete(int index, int count = 1)
    {
        if (count <= 0)
            return;
        // In 64 bits: index + count - 1 overflows 32 bits for a large count.
        const int64_t last = static_cast<int64_t>(index) + count - 1;
        if (index < 0 || last >= Count())
            throw EListError(Format(RtlText::ListIndexError, {static_cast<long long>(last)}));
        m_items.erase(m_items.begin() + index, m_items.begin() + index + count);
    }

    void Move(int curIndex, int newIndex)
    {
        if (curIndex == newIndex)
            return;
        checkIndex(curIndex);
        // Refused before the entry is taken out, so a failed move loses nothing.
        if (m_sorted)
            throw EListError(QStringLiteral("Operation not allowed on sorted list"));
        if (newIndex < 0 || newIndex >= Count())
            throw EListError(Format(RtlText::ListIndexError, {newIndex}));
        Entry entry = m_items[curIndex];
        Delete(curIndex);
        Insert(newIndex, entry.key, entry.value);
    }

    // Removes every entry and gives the array back.
    virtual void Clear()
    {
        m_items.clear();
        m_items.shrink_to_fit();
        m_capacity = 0;
    }

    void Sort()
    {
        CustomSort([](const TSortedKeyedList &list, int a, int b) {
            return KeyCompare::compare(list.m_items[a].key, list.m_items[b].key);
        });
    }

    // Sorts with `compare` (not stable); nothing on a list flagged sorted or of fewer than 2 entries.
    void CustomSort(const SortCompare &compare)
    {
        if (m_sorted || Count() < 2)
            return;
        quickSort(0, Count() - 1, compare);
    }

    void AddList(const TSortedKeyedList &source)
    {
        for (const Entry &entry : source.m_items)
            Add(entry.key, entry.value);
    }

    void Assign(const TSortedKeyedList &source)
    {
        if (&source == this)
            return;
        Clear();
        AddList(source);
    }

private:
    struct Entry
    {
        Key key;
        Value value;
    };

    void checkIndex(int index) const
    {
        if (index < 0 || index >= Count())
            throw EListError(Format(RtlText::ListIndexError, {index}));
    }

    void grow()
    {
        if (m_capacity & (1 << 30))
            throw EOutOfMemory();
        m_capacity = m_capacity == 0 ? 4 : m_capacity * 2;
        m_items.reserve(static_cast<size_t>(m_capacity));
    }

    void insertItem(int index, const Key &key, Value value)
    {
        if (Count() == m_capacity)
            grow();
        m_items.insert(m_items.begin() + index, Entry{key, value});
    }

    // The run time's string-list quicksort, so that equal keys end in the same order as there.
    void quickSort(int left, int right, const SortCompare &compare)
    {
        int i;
        do {
            i = left;
            int j = right;
            int p = static_cast<int>((static_cast<int64_t>(left) + right) / 2);
            do {
                while (compare(*this, i, p) < 0)
                    ++i;
                while (compare(*this, j, p) > 0)
                    --j;
                if (i <= j) {
                    if (i != j)
                        std::swap(m_items[i], m_items[j]);
                    if (p == i)
                        p = j;
                    else if (p == j)
                        p = i;
                    ++i;
                    --j;
                }
            } while (i <= j);
            if (left < j)
                quickSort(left, j, compare);
            left = i;
        } while (i < right);
    }

    std::vector<Entry> m_items;
    int m_capacity = 0;
    bool m_sorted = false;
    TDuplicates m_duplicates = TDuplicates::dupIgnore;
};

// The three sorted keyed lists, one typed suite over their shared behaviour plus each key order.

#include "foundation/kwLongWordListUnit.h"
#include "foundation/suHashListUnit.h"
#include "foundation/suInt64ListUnit.h"

#include <gtest/gtest.h>

namespace {
// Keys that sort as the numbers they are made from.
template <typename List> auto key(int n);
// Puts n big-endian in the last two bytes over zero bytes, so a byte-wise comparison orders these
// keys as n for any n below 65536.
template <> auto key<TsuHashList>(int n)
{
    MD5Digest d{};
    d[14] = static_cast<uint8_t>(n >> 8);
    d[15] = static_cast<uint8_t>(n);
    return d;
}
template <> auto key<TkwLongWordList>(int n)
{
    return static_cast<uint32_t>(n);
}
template <> auto key<TsuInt64List>(int n)
{
    return static_cast<int64_t>(n);
}

void *value(intptr_t v)
{
    return reinterpret_cast<void *>(v);
}

// Sorted and the duplicate policy are both set before any Add.
template <typename List> std::unique_ptr<List> sorted(TDuplicates duplicates)
{
    auto list = std::make_unique<List>();
    list->SetSorted(true);
    list->SetDuplicates(duplicates);
    return list;
}

// Returns the message of an EListError thrown by call, or a marker when none is thrown; any other
// exception passes through.
QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const EListError &e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}
} // namespace

template <typename List> class SortedKeyedList : public testing::Test
{
};
using ListTypes = testing::Types<TsuHashList, TkwLongWordList, TsuInt64List>;
TYPED_TEST_SUITE(SortedKeyedList, ListTypes);

TYPED_TEST(SortedKeyedList, DuplicatePolicies)
{
    // With dupIgnore a repeated key returns the existing index and replaces its value, so value 2
    // wins.
    auto ignore = sorted<TypeParam>(TDuplicates::dupIgnore);
    const int first = ignore->Add(key<TypeParam>(5), value(1));
    EXPECT_EQ(ignore->Add(key<TypeParam>(5), value(2)), first);
    EXPECT_EQ(ignore->Count(), 1);
    EXPECT_EQ(ignore->Values(0), value(2));

    auto accept = sorted<TypeParam>(TDuplicates::dupAccept);
    accept->Add(key<TypeParam>(9), value(0));
    accept->Add(key<TypeParam>(1), value(0));
    // The keys become 1, 7, 7, 7, 9. Find lands on index 1, the first 7, which holds value 3, the
    // last one added.
    for (int i = 1; i <= 3; ++i)
        accept->Add(key<TypeParam>(7), value(i));
    EXPECT_EQ(accept->Count(), 5);
    int index = -1;
    EXPECT_TRUE(accept->Find(key<TypeParam>(7), index));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(accept->Values(1), value(3)); // each new one goes before the equal keys

    auto error = sorted<TypeParam>(TDuplicates::dupError);
    error->Add(key<TypeParam>(5), value(1));
    // dupError raises and leaves the list unchanged.
    EXPECT_EQ(errorOf([&] { error->Add(key<TypeParam>(5), value(2)); }),
              QStringLiteral("String list does not allow duplicates"));
    EXPECT_EQ(error->Count(), 1);
}

TYPED_TEST(SortedKeyedList, FindAnswersTheInsertionIndex)
{
    auto list = sorted<TypeParam>(TDuplicates::dupIgnore);
    int index = -1;
    // On a miss Find sets index to the insertion point: 0 in an empty list, 2 for 25 among 10, 20
    // and 30, and 3 past the end.
    EXPECT_FALSE(list->Find(key<TypeParam>(25), index));
    EXPECT_EQ(index, 0);
    for (int k : {30, 10, 20})
        list->Add(key<TypeParam>(k), nullptr);
    EXPECT_FALSE(list->Find(key<TypeParam>(25), index));
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(list->Find(key<TypeParam>(10), index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(list->Find(key<TypeParam>(31), index));
    EXPECT_EQ(index, 3);
}

TYPED_TEST(SortedKeyedList, ErrorsAndIndexChecks)
{
    auto list = sorted<TypeParam>(TDuplicates::dupIgnore);
    for (int k : {1, 2, 3})
        list->Add(key<TypeParam>(k), nullptr);
    EXPECT_EQ(errorOf([&] { list->Keys(3); }), QStringLiteral("List index out of bounds (3)"));
    EXPECT_EQ(errorOf([&] { list->Values(-1); }), QStringLiteral("List index out of bounds (-1)"));
    EXPECT_EQ(errorOf([&] { list->Insert(0, key<TypeParam>(0), nullptr); }),
              QStringLiteral("Operation not allowed on sorted list"));
    EXPECT_EQ(errorOf([&] { list->Move(0, 2); }), QStringLiteral("Operation not allowed on sorted list"));
    // Delete(index, count) checks the last index it would touch: 2 + 2 - 1 = 3 is out of range,
    // and 1 + 2147483647 - 1 = 2147483647.
    EXPECT_EQ(errorOf([&] { list->Delete(2, 2); }), QStringLiteral("List index out of bounds (3)"));
    EXPECT_EQ(errorOf([&] { list->Delete(1, INT32_MAX); }),
              QStringLiteral("List index out of bounds (2147483647)"));
    EXPECT_EQ(list->Count(), 3);
    // A zero count deletes nothing; Delete(1, 2) removes keys 2 and 3, leaving key 1.
    list->Delete(0, 0);
    list->Delete(1, 2);
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->Keys(0), key<TypeParam>(1));

    TypeParam unsorted;
    // Index 1 is past the end of the empty unsorted list.
    EXPECT_EQ(errorOf([&] { unsorted.Insert(1, key<TypeParam>(0), nullptr); }),
              QStringLiteral("List index out of bounds (1)"));
}

TYPED_TEST(SortedKeyedList, SortingAnUnsortedList)
{
    TypeParam list;
    for (int k : {5, 3, 9, 3, 1, 7})
        list.Add(key<TypeParam>(k), value(k));
    // An unsorted list allows Insert and Move: key 4 goes to the front, then Move(0, 6) puts it
    // last.
    list.Insert(0, key<TypeParam>(4), value(4));
    list.Move(0, 6);
    EXPECT_EQ(list.Keys(6), key<TypeParam>(4));
    // CustomSort on a list flagged sorted does nothing; setting the flag sorts.
    list.SetSorted(true);
    const int order[] = {1, 3, 3, 4, 5, 7, 9};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(list.Keys(i), key<TypeParam>(order[i])) << i;
    // A comparer that calls every pair out of order still leaves key 1 first.
    list.CustomSort([](const auto &, int, int) { return 1; });
    EXPECT_EQ(list.Keys(0), key<TypeParam>(1));

    TypeParam copy;
    // Assign copies keys and values; Clear also brings the capacity back to 0.
    copy.Assign(list);
    EXPECT_EQ(copy.Count(), 7);
    EXPECT_EQ(copy.Values(6), value(9));
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0);
    EXPECT_EQ(copy.Capacity(), 0);
}

TEST(SortedKeyedListOrder, EachKeyTypeHasItsOwnOrder)
{
    auto words = CreateSortedLongWordList();
    words->Add(0xFFFFFFFFu, nullptr);
    words->Add(1, nullptr);
    EXPECT_EQ(words->Keys(1), 0xFFFFFFFFu); // unsigned

    auto numbers = CreateSortedInt64List();
    numbers->Add(1, nullptr);
    numbers->Add(-1, nullptr);
    EXPECT_EQ(numbers->Keys(0), -1); // signed

    auto hashes = CreateSortedHashList();
    MD5Digest high{}, low{};
    high[0] = 0x80;
    low[0] = 0x7F;
    low[15] = 0xFF;
    hashes->Add(high, nullptr);
    hashes->Add(low, nullptr);
    EXPECT_EQ(hashes->Keys(1), high); // bytes unsigned, first byte first
    // HashOfString gives the same digest as MD5OfString.
    EXPECT_EQ(HashOfString(QStringLiteral("abc")), MD5OfString(QStringLiteral("abc")));

    auto other = CreateSortedLongWordList();
    other->Add(1, value(5));
    // Equals compares the keys: with one key missing the lists differ, and once both keys are
    // present they match despite different values.
    EXPECT_FALSE(words->Equals(*other));
    other->Add(0xFFFFFFFFu, value(6));
    EXPECT_TRUE(words->Equals(*other)); // values are not compared
}

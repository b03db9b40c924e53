/*
 * Creates a TsuInt64List that keeps its keys sorted and ignores duplicates.
 */
#include "foundation/suInt64ListUnit.h"

std::unique_ptr<TsuInt64List> CreateSortedInt64List()
{
    auto list = std::make_unique<TsuInt64List>();
    list->SetSorted(true);
    list->SetDuplicates(TDuplicates::dupIgnore);
    return list;
}

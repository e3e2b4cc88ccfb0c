// Table utilities of the system library on tables indexed from 0: counting, sorting, deep
// copies, inserting and removing items. Table indices are stack positions (positive).
#pragma once
#include <cstdint>

struct VmState;

inline constexpr int kCopyTableMaxDepth = 200;
inline constexpr int kSortStackSlots = 40;

// The number of consecutive entries from t[0] that are not nil (and, with stopAtEmpty, not
// the empty string).
int32_t CountTableItems(VmState *L, int t, int stopAtEmpty);

// The long walks below hear a quit (the run's command cancel) between runs of items and end
// with its code.
// Sorts t[first..last] in place: a median-of-three quicksort that orders the ends and the
// middle, partitions around the middle, recurses into the smaller part and loops on the
// larger. Ranges of three or fewer elements are finished by the median step alone. The order
// is the VM's "<", or comparator(a, b) (stack position, 0 for none) returning a non-zero
// number when a comes first. 0, ERR_SORTFUNC when the comparator is not a strict order (a
// scan would leave the range; nothing outside it is read), ERR_STACK, the comparator's error,
// or ERR_USERABORT when the script is asked to quit (heard between comparisons; the table then
// holds each of its items once, partly sorted).
uint32_t SortTableRange(VmState *L, int t, int comparator, int32_t first, int32_t last);

// Pushes a new table with every key of t; values that are tables are copied the same way,
// other values are shared. A table met again on its own path (a cycle) or nesting deeper than
// kCopyTableMaxDepth gives ERR_STACK and pushes nothing; so does a quit heard between keys
// (ERR_USERABORT).
uint32_t CopyTableDeep(VmState *L, int t);

// Inserts the value at stack position v before t[position]; a position outside 0..count
// appends. 0, or the code of a quit heard while the items move (they are then half moved).
uint32_t InsertTableItem(VmState *L, int t, int v, int64_t position);
// Pushes the removed item (*pushed 1); nothing for an empty table (*pushed 0). A position
// outside 0..count-1 removes the last item. 0, or the code of a quit heard while the items move
// (nothing pushed).
uint32_t RemoveTableItem(VmState *L, int t, int64_t position, int *pushed);

#include "stereo/recalib/corner_sort.h"

#include <algorithm>
#include <array>
#include <span>

namespace zeltora {
namespace {

using Element = const int32_t*;
using Range = std::span<Element>;

constexpr size_t kLongestForInsertion = 7;
constexpr size_t kLongestForMedianOfThree = 40;

void SortByInsertion(Range range) {
  for (size_t i = 1; i < range.size(); ++i) {
    for (size_t j = i; j > 0 && *range[j - 1] < *range[j]; --j) std::swap(range[j - 1], range[j]);
  }
}

Element* MedianOfThree(Element* first, Element* middle, Element* last) {
  const int32_t a = **first;
  const int32_t b = **middle;
  const int32_t c = **last;
  if (a <= b) return c > b ? middle : a > c ? first : last;
  return c < b ? middle : a > c ? last : first;
}

Element* ChoosePivot(Range range) {
  Element* low = &range.front();
  Element* middle = low + range.size() / 2;
  Element* high = &range.back();
  if (range.size() <= kLongestForMedianOfThree) return MedianOfThree(low, middle, high);
  const size_t d = range.size() / 8;
  return MedianOfThree(MedianOfThree(low, low + d, low + 2 * d),
                       MedianOfThree(middle - d, middle, middle + d),
                       MedianOfThree(high - 2 * d, high - d, high));
}

// What a partition leaves to be sorted: the values above the pivot and those below it.
struct Parts {
  Range larger;
  Range smaller;
};

// Values equal to the pivot gather at both ends and then move to the middle. A range in which nothing had
// to move is probably in order already, and is finished by insertion.
Parts Partition(Range range) {
  std::swap(range.front(), *ChoosePivot(range));
  const int32_t pivot = *range.front();
  Element* const begin = range.data();
  Element* const end = begin + range.size();
  Element* equal_left = begin + 1;
  Element* left = begin + 1;
  Element* right = end - 1;
  Element* equal_right = end - 1;
  bool exchanged = false;
  for (;;) {
    for (; left <= right && **left >= pivot; ++left) {
      if (**left == pivot) std::swap(*equal_left++, *left);
    }
    for (; left <= right && **right <= pivot; --right) {
      if (**right == pivot) std::swap(*equal_right--, *right);
    }
    if (left > right) break;
    std::swap(*left++, *right--);
    exchanged = true;
  }
  if (!exchanged && equal_left == begin + 1 && equal_right == end - 1) {
    SortByInsertion(range);
    return {};
  }

  const ptrdiff_t larger = left - equal_left;
  const ptrdiff_t smaller = equal_right - right;
  const ptrdiff_t from_front = std::min(equal_left - begin, larger);
  const ptrdiff_t from_back = std::min(end - 1 - equal_right, smaller);
  std::swap_ranges(begin, begin + from_front, left - from_front);
  std::swap_ranges(left, left + from_back, end - from_back);
  return {range.first(larger), range.last(smaller)};
}

}  // namespace

void Corners_SortDescending(const int32_t** pointers, uint32_t count) {
  // The longer part waits, so each waiting range at least halves the one in hand.
  std::array<Range, 32> waiting = {Range(pointers, count)};
  for (size_t depth = 1; depth > 0;) {
    Range range = waiting[--depth];
    while (range.size() > kLongestForInsertion) {
      const Parts parts = Partition(range);
      const bool larger_waits = parts.larger.size() > parts.smaller.size();
      waiting[depth++] = larger_waits ? parts.larger : parts.smaller;
      range = larger_waits ? parts.smaller : parts.larger;
    }
    SortByInsertion(range);
  }
}

}  // namespace zeltora

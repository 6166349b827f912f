// The two horizontally filtered source rows between which a destination row is blended. Going down an image,
// no source row is filtered twice.
#pragma once

#include <utility>

namespace zeltora::input_prep {

template <class T>
class TwoRowCache {
 public:
  TwoRowCache(T* first, T* second) : upper_{first}, lower_{second} {}

  // Calls filter(source row, buffer) for the rows that it does not hold.
  template <class Filter>
  std::pair<const T*, const T*> Fetch(int upper_row, int lower_row, Filter&& filter) {
    if (lower_.row == upper_row) std::swap(upper_, lower_);
    Fill(upper_, upper_row, filter);
    if (lower_row == upper_row) return {upper_.values, upper_.values};
    Fill(lower_, lower_row, filter);
    return {upper_.values, lower_.values};
  }

 private:
  struct Slot {
    T* values;
    int row = -1;
  };

  template <class Filter>
  static void Fill(Slot& slot, int row, Filter& filter) {
    if (std::exchange(slot.row, row) != row) filter(row, slot.values);
  }

  Slot upper_;
  Slot lower_;
};

}  // namespace zeltora::input_prep

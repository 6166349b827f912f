// Where the windows of a pooling lie along one axis. Positions count from the input's first element, in 64
// bits because a node's words may hold anything.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zeltora::nn {

struct Interval {
  int64_t begin = 0;
  int64_t end = 0;

  int64_t size() const { return std::max<int64_t>(end - begin, 0); }
  Interval Within(Interval other) const { return {std::max(begin, other.begin), std::min(end, other.end)}; }
};

struct PoolingAxis {
  int32_t extent = 0;  // of the input
  int32_t kernel = 0;
  int32_t stride = 0;
  int32_t lead = 0;  // how far before the input the first window starts
  Interval counted;  // the positions that an average divides by

  Interval Window(int index) const {
    const int64_t begin = int64_t{index} * stride - lead;
    return {begin, begin + kernel};
  }
  Interval Counted(int index) const { return Window(index).Within(counted); }

  // From the start of the first of so many windows to the end of the last.
  int64_t Reach(int windows) const { return Window(windows - 1).end + lead; }
};

}  // namespace zeltora::nn

// Maps are built and images warped in four strips of rows, one after another on the calling thread.
#pragma once

namespace zeltora {

inline constexpr int kStrips = 4;

// Rows [first, end).
struct Strip {
  int first = 0;
  int end = 0;
};

template <class Work>
void ForEachStrip(int rows, const Work& work) {
  for (int k = 0; k < kStrips; ++k) work(Strip{k * rows / kStrips, (k + 1) * rows / kStrips});
}

}  // namespace zeltora

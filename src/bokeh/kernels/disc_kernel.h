// The shapes that the disc blur paints: for each radius, a list of vertical runs of pixels.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/buffer.h"
#include "base/status.h"

namespace zeltora::bokeh {

inline constexpr int kMaxDiscRadius = 20;
inline constexpr int kDiscRadii = kMaxDiscRadius + 1;

// No run reaches as far as this from its pixel. Chroma has half the radii and half the border.
inline constexpr int kDiscBorder = 20;

// Covers column dx of rows dy0 .. dy0 + height - 1, counted from the pixel.
struct DiscRun {
  int16_t dx;
  int16_t dy0;
  int16_t height;
};
static_assert(sizeof(DiscRun) == 6);

// A kernel as its maker describes it.
struct DiscKernelTables {
  const int16_t* counts = nullptr;  // of runs, for each of kDiscRadii
  const DiscRun* runs = nullptr;    // those of radius 0, then of radius 1, ...
};

DiscKernelTables BuiltInDiscKernel();

// Runs that cover the same rows, and can therefore be summed before they are drawn.
struct RunBundle {
  static constexpr int kCapacity = 5;

  int width() const { return dx[count - 1] - dx[0]; }

  int dy0;
  int height;
  int count;
  std::array<int, kCapacity> dx;  // ascending
};

class DiscKernel {
 public:
  // Keeps nothing of the tables themselves. kInvalidArgument if one is missing or a run leaves the border.
  StatusCode Load(HostHeap heap, DiscKernelTables tables);

  std::span<const RunBundle> bundles(int radius) const {
    return {bundles_.data() + starts_[radius], bundles_.data() + starts_[radius + 1]};
  }

  // The most rows or columns between a pixel and any part of its shape.
  int reach(int radius) const { return reaches_[radius]; }

 private:
  HostBuffer<RunBundle> bundles_;
  std::array<int, kDiscRadii + 1> starts_{};
  std::array<int, kDiscRadii> reaches_{};
};

}  // namespace zeltora::bokeh

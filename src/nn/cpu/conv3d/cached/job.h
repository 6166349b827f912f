// A kernel's record in the one form that serves floats and bytes, and the copy of an input window to the
// cache.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "base/unroll.h"
#include "nn/cpu/common/border.h"
#include "nn/cpu/common/conv_output.h"
#include "nn/cpu/common/conv_traits.h"
#include "nn/cpu/common/rows.h"
#include "nn/cpu/conv3d/cached/kernels.h"

namespace zeltora::nn::cached {

template <class T>
struct Job {
  PlaneStack<const T> input;
  PlaneStack<T> output;  // bytes: as wide as its row pitch
  Borders pads;
  T pad_value;
  const T* weights;
  T* cache;
  ConvTraits<T> traits;
  ConvOutput<T> finish;

  // Up to four channels from `channel` on.
  TileTarget<T> TargetAt(int channel, int y, int x) const {
    return {output.row(channel, y) + x, output.row_pitch, output.plane_pitch, channel,
            std::min(output.channels - channel, kBlockChannels)};
  }
};

// Runs the border step unless the kernel itself adds pads as large as the record's.
Job<float> BeginJob(CachedConvArgs& args, int max_own_pad = 0);
Job<uint8_t> BeginJob(CachedConvKernelParamsU8& params, int max_own_pad = 0);

// What is inside the plane of a window, and zeros for the rest.
template <class T>
void StageClamped(Plane<const T> plane, int y, int x, int rows, int columns, T* to);

// Whether a window at (y, x) of a channel ends inside the stack. It may well run on into the next row or
// plane: what it finds there reaches only padding, or sums that are dropped.
template <class T>
ZELTORA_ALWAYS_INLINE bool EndsInside(const PlaneStack<const T>& input, int channel, int y, int x, int rows,
                                      int columns) {
  return (y + rows - input.height) * input.row_pitch + x + columns - input.width <=
         (input.channels - 1 - channel) * input.plane_pitch;
}

// Copies the window at (y, x) of every channel to `to`, as [channel][kRows][kColumns].
template <int kRows, int kColumns, class T>
void StageWindows(const PlaneStack<const T>& stack, int y, int x, T* to) {
  const PlaneStack<const T> input = stack;
  int inside = input.channels;
  while (inside > 0 && !EndsInside(input, inside - 1, y, x, kRows, kColumns)) --inside;
  // A pointer for each row, so that a row costs its copy and one step.
  std::array<const T*, kRows> from;
  Unroll<kRows>([&](int row) ZELTORA_INLINE_LAMBDA { from[row] = input.row(0, y + row) + x; });
  const auto stage = [&]() ZELTORA_INLINE_LAMBDA {
    Unroll<kRows>([&](int row) ZELTORA_INLINE_LAMBDA {
      constexpr size_t kBytes = kColumns * sizeof(T);
      if constexpr (kBytes >= 32 && kBytes <= 64) {
        row_detail::CopyMediumBytes(reinterpret_cast<const uint8_t*>(from[row]),
                                    reinterpret_cast<uint8_t*>(to + row * kColumns), kBytes);
      } else {
        std::memcpy(to + row * kColumns, from[row], kBytes);
      }
      from[row] += input.plane_pitch;
    });
    to += kRows * kColumns;
  };
  // Up to three rows go two channels a step; more would need too many pointers for that.
  if constexpr (kRows <= 3) {
#pragma GCC unroll 2
    for (int c = 0; c < inside; ++c) stage();
  } else {
#pragma GCC unroll 1
    for (int c = 0; c < inside; ++c) stage();
  }
  for (int c = inside; c < input.channels; ++c, to += kRows * kColumns)
    StageClamped(input.plane(c), y, x, kRows, kColumns, to);
}

}  // namespace zeltora::nn::cached

// The latest bordered rows of a channel, kept in the cache for a depthwise 3 x 3 kernel. Each input row is
// copied once, between side borders that are written once for all channels; the rows then change roles, not
// places.
#pragma once

#include <array>

#include "base/numeric.h"
#include "nn/cpu/common/register_tile.h"
#include "nn/cpu/conv3d/cached/job.h"

namespace zeltora::nn::cached {

// It has the rows for kMaxRows rows of output.
template <class T, int kStride, int kMaxRows>
class RowRing {
 public:
  ZELTORA_ALWAYS_INLINE explicit RowRing(const Job<T>& job) : pads_(job.pads), pad_value_(job.pad_value) {
    const int pitch = RoundUp(pads_.left + job.input.width + pads_.right, ConvTraits<T>::kLanes);
    FillWideRow(job.cache, kSlots * pitch, pad_value_);
    Unroll<kSlots>([&](int slot) ZELTORA_INLINE_LAMBDA { slots_[slot] = job.cache + slot * pitch; });
  }

  ZELTORA_ALWAYS_INLINE void Begin(Plane<const T> plane) {
    plane_ = plane;
    next_row_ = -pads_.top;
    Load<3 - kStride>();
  }

  // The window of the next kRows rows of output. A vector may run on into the next slot or the cache's
  // margin.
  template <int kRows>
  ZELTORA_ALWAYS_INLINE std::array<const T*, WindowExtent(kRows, 3, kStride)> Advance() {
    constexpr int kWindow = WindowExtent(kRows, 3, kStride);
    Load<kRows * kStride>();
    std::array<const T*, kWindow> rows;
    Unroll<kWindow>([&](int row) ZELTORA_INLINE_LAMBDA { rows[row] = slots_[kSlots - kWindow + row]; });
    return rows;
  }

 private:
  static constexpr int kSlots = WindowExtent(kMaxRows, 3, kStride);

  // The oldest kCount slots take the next rows.
  template <int kCount>
  ZELTORA_ALWAYS_INLINE void Load() {
    const std::array<T*, kSlots> old = slots_;
    Unroll<kSlots>([&](int slot) ZELTORA_INLINE_LAMBDA { slots_[slot] = old[(slot + kCount) % kSlots]; });
    if (next_row_ >= 0 && next_row_ + kCount <= plane_.height) [[likely]] {
      const auto copy = [&](auto copy_row) ZELTORA_INLINE_LAMBDA {
        Unroll<kCount>([&](int slot) ZELTORA_INLINE_LAMBDA {
          copy_row(reinterpret_cast<const uint8_t*>(plane_.row(next_row_ + slot)),
                   reinterpret_cast<uint8_t*>(old[slot] + pads_.left), plane_.width * sizeof(T));
        });
      };
      if (plane_.width * sizeof(T) >= 64) {
        copy([](const uint8_t* f, uint8_t* t, size_t n)
                 ZELTORA_INLINE_LAMBDA { row_detail::CopyLongBytes(f, t, n); });
      } else {
        copy([](const uint8_t* f, uint8_t* t, size_t n)
                 ZELTORA_INLINE_LAMBDA { row_detail::CopyBytes(f, t, n); });
      }
      next_row_ += kCount;
      return;
    }
    Unroll<kCount>([&](int slot) ZELTORA_INLINE_LAMBDA {
      if (static_cast<unsigned>(next_row_) < static_cast<unsigned>(plane_.height)) [[likely]] {
        CopyRow(plane_.row(next_row_), old[slot] + pads_.left, plane_.width);
      } else {
        FillBorderRow(old[slot] + pads_.left, plane_.width, pad_value_);
      }
      ++next_row_;
    });
  }

  [[gnu::noinline]] static void FillBorderRow(T* row, int width, T value) { FillWideRow(row, width, value); }

  Borders pads_;
  T pad_value_;
  std::array<T*, kSlots> slots_;
  Plane<const T> plane_;
  int next_row_ = 0;
};

// The frame of a depthwise kernel. A Channel(job, c) has ComputeRows<kRows>(window rows, target), which is
// given blocks of kBlockRows rows, and then the rest one by one.
template <class Channel, int kStride, int kBlockRows, class T>
void ConvolveDepthwise(const Job<T>& job) {
  RowRing<T, kStride, kBlockRows> ring(job);
  const int height = job.output.height;
  for (int c = 0; c < job.output.channels; ++c) {
    const Channel channel(job, c);
    const TileTarget<T> to = job.TargetAt(c, 0, 0);
    ring.Begin(job.input.plane(c));
    int y = 0;
    for (; y + kBlockRows <= height; y += kBlockRows)
      channel.template ComputeRows<kBlockRows>(ring.template Advance<kBlockRows>(), to.Moved(y, 0));
    if constexpr (kBlockRows > 1) {
      for (; y < height; ++y) channel.template ComputeRows<1>(ring.template Advance<1>(), to.Moved(y, 0));
    }
  }
}

}  // namespace zeltora::nn::cached

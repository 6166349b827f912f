// The volumes that Conv3D reads: C channels of D slices of H rows, each row `pitch` elements apart, slices
// and channels following each other. An input tensor's batch item is one; so is its bordered copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/layers/window_params.h"
#include "nn/cpu/conv3d/shape.h"

namespace zeltora::nn::conv3d {

template <class T>
struct Volume {
  T* data = nullptr;
  int32_t channels = 0, depth = 0, height = 0, width = 0;
  ptrdiff_t pitch = 0;  // of a row

  ptrdiff_t slice_pitch() const { return height * pitch; }
  ptrdiff_t channel_pitch() const { return depth * slice_pitch(); }
  T* channel(int c) const { return data + c * channel_pitch(); }
  T* row(int c, int d, int y) const { return channel(c) + d * slice_pitch() + y * pitch; }

  operator Volume<const T>() const { return {data, channels, depth, height, width, pitch}; }
};

// Where a position outside an extent takes its value: the input index, or kFillValue. Inside it is itself.
inline constexpr int64_t kFillValue = -1;

constexpr int64_t BorderSource(Conv3dBorderMode mode, int64_t index, int64_t extent) {
  if (index >= 0 && index < extent) return index;
  const bool before = index < 0;
  switch (mode) {
    case Conv3dBorderMode::kReplicate:
      return before ? 0 : extent - 1;
    case Conv3dBorderMode::kReflect:
      return before ? -index : 2 * extent - 2 - index;
    case Conv3dBorderMode::kSymmetric:
      return before ? -index - 1 : 2 * extent - 1 - index;
    default:
      return kFillValue;
  }
}

// What the padding routines take. The pads are those of the node, which HasFillableBorder has accepted.
template <class T>
struct Conv3dBorderRecord {
  Volume<const T> source;
  Conv3dBorderMode mode = Conv3dBorderMode::kConstant;
  std::array<AxisWindow, 3> pads;  // only `before` and `after` count
  T fill = 0;
  T* destination = nullptr;  // room for the bordered volume, whose rows are padded to kRowAlign
};

// They return the bordered volume, or the source itself when no pad is set. Row padding stays unwritten.
Volume<const float> mf_Kivo_Conv3D_PackInput_FL(const Conv3dBorderRecord<float>& record);
Volume<const uint8_t> mf_Kivo_Conv3D_PackInput_U8(const Conv3dBorderRecord<uint8_t>& record);

}  // namespace zeltora::nn::conv3d

// The operators that resample a tensor: nearest-neighbour resizing, upsampling in two and three dimensions,
// grid sampling and three-dimensional pooling.
#pragma once

#include <array>

#include "nn/core/layers/common_params.h"
#include "nn/gpu/op_env.h"

namespace zeltora::nn::gpu {

enum class GridRank : int32_t { kPlane = 0, kVolume = 1 };

struct GridSettings {
  Field<GridRank> rank;
};
using GridSampleEnv = SingleKernelEnv<GridSettings>;

// Pooling3D's windows: kernel and stride values, and the pads of the padding kernel, left, right, top,
// bottom, front and back.
struct Pooling3dWindow {
  Fields<int32_t, 3> kernel;
  Fields<int32_t, 3> stride;
  Fields<int32_t, 6> pads;
};

struct Pooling3dEnv {
  ObjectCode code;
  KernelSlot kernel;
  KernelSlot padding_kernel;
  Stage padded;  // filled only before windows, which the GPU has no kernel for
  Pooling3dWindow window;
  Reserved<128> reserved;

  auto parts() { return std::tie(padding_kernel, padded, kernel); }
};
static_assert(offsetof(Pooling3dEnv, padded) == 148 && offsetof(Pooling3dEnv, window) == 268 &&
              sizeof(Pooling3dEnv) == 444);

}  // namespace zeltora::nn::gpu

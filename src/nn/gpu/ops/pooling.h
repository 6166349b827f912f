// Maximum and average pooling over windows, whole rows or whole channels.
#pragma once

#include "nn/core/layers/layers.h"
#include "nn/gpu/op_env.h"

namespace zeltora::nn::gpu {

struct PoolingEnv {
  ObjectCode code;
  KernelSlot kernel;
  KernelSlot padding_kernel;
  Stage padded;  // needed for a left or top border; its size comes with the network
  Field<PoolingPads::Sides> counted;
  Field<PoolingPads::Sides> border;
  Field<uint32_t> whole_rows;
  Reserved<124> reserved;

  auto parts() { return std::tie(padding_kernel, padded, kernel); }
};
static_assert(offsetof(PoolingEnv, counted) == 268 && offsetof(PoolingEnv, whole_rows) == 300 &&
              sizeof(PoolingEnv) == 428);

// "max" or "ave"; null for an unknown method.
const char* PoolingMethodName(PoolingMethod method);

// Binds "global_pooling_max" or "global_pooling_ave", which multiplies each channel's sum by `factor`.
KivoStatus BindGlobalPooling(KernelSlot& kernel, const TensorRecord& in, const TensorRecord& out,
                             float factor);

// The factor that makes it a mean.
float ReciprocalVolume(const Dims& dims);

}  // namespace zeltora::nn::gpu

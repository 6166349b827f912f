// The kernels of Pooling, each for one batch item. Bytes are pooled as they are, and averages round halves
// up.
#pragma once

#include <cstdint>

#include "nn/core/layers/window_params.h"
#include "nn/cpu/common/tensor_view.h"
#include "nn/cpu/tensor/pooling/axis.h"

namespace zeltora::nn {

template <class T>
struct BasicPoolingArgs {
  PlaneStack<const T> source;
  PlaneStack<T> output;
  PoolingAxis rows;
  PoolingAxis columns;
  PoolingMethod method = PoolingMethod::kMax;  // for the kernels that have both
  T pad_value = 0;                             // for the plain byte average
};

using PoolingKernelArgs = BasicPoolingArgs<float>;
using PoolingKernelArgsQua = BasicPoolingArgs<uint8_t>;

template <class T>
using PoolingKernel = KivoStatus (*)(const BasicPoolingArgs<T>&);

// Windows of one shape, without a bounds test: the first starts at the source's corner and all lie inside it,
// so the source brings its border along. They use the axes only for an average's divisor. The 3 x 3 averages
// of stride 1 always divide by nine, and the 4 x 4 one rounds halves down.
KivoStatus mf_Kivo_MaxPooling2x2S2_Neon_FL(const PoolingKernelArgs& args);
KivoStatus mf_Kivo_MaxPooling3x3S1_Neon_FL(const PoolingKernelArgs& args);
KivoStatus mf_Kivo_MaxPooling3x3S2_Neon_FL(const PoolingKernelArgs& args);
KivoStatus mf_Kivo_MaxPooling5x5S1_Neon_FL(const PoolingKernelArgs& args);
KivoStatus mf_Kivo_AvePooling2x2S2_Neon_FL(const PoolingKernelArgs& args);
KivoStatus mf_Kivo_AvePooling3x3S1_Neon_FL(const PoolingKernelArgs& args);
KivoStatus mf_Kivo_AvePooling3x3S2_Neon_FL(const PoolingKernelArgs& args);
KivoStatus mf_Kivo_AvePooling5x4S4_Neon_FL(const PoolingKernelArgs& args);

KivoStatus mf_Kivo_MaxPooling2x2S2_Neon_Qua(const PoolingKernelArgsQua& args);
KivoStatus mf_Kivo_MaxPooling3x3S1_Neon_Qua(const PoolingKernelArgsQua& args);
KivoStatus mf_Kivo_MaxPooling3x3S2_Neon_Qua(const PoolingKernelArgsQua& args);
KivoStatus mf_Kivo_MaxPooling5x5S1_Neon_Qua(const PoolingKernelArgsQua& args);
KivoStatus mf_Kivo_AvePooling2x2S2_Neon_Qua(const PoolingKernelArgsQua& args);
KivoStatus mf_Kivo_AvePooling3x3S1_Neon_Qua(const PoolingKernelArgsQua& args);
KivoStatus mf_Kivo_AvePooling3x3S2_Neon_Qua(const PoolingKernelArgsQua& args);
KivoStatus mf_Kivo_AvePooling4x4S4_Neon_Qua(const PoolingKernelArgsQua& args);
KivoStatus mf_Kivo_AvePooling5x4S4_Neon_Qua(const PoolingKernelArgsQua& args);

// A whole source plane becomes the first element of its output plane.
KivoStatus mf_Kivo_GlobalPooling_Neon_FL(const PoolingKernelArgs& args);
KivoStatus mf_Kivo_GlobalMaxPooling_Neon_Qua(const PoolingKernelArgsQua& args);
KivoStatus mf_Kivo_GlobalAvePooling_Neon_Qua(const PoolingKernelArgsQua& args);

// Any window, clipped to a source without a border. An empty one gives the type's lowest value as its maximum
// and 0 as its average.
KivoStatus mf_Kivo_Pooling_C_FL(const PoolingKernelArgs& args);
KivoStatus mf_Kivo_MaxPoolingCommon_C_Qua(const PoolingKernelArgsQua& args);
KivoStatus mf_Kivo_AvePoolingCommon_C_Qua(const PoolingKernelArgsQua& args);

// The plain float maximum. Unless it has no data, `mask` gets y * width + x of each window's first maximum;
// it stays as it was for a window with nothing above the lowest float.
void MaxPoolWithMask(const PoolingKernelArgs& args, PlaneStack<float> mask);

// A kernel as a worker's task, which always succeeds.
KivoStatus mf_Kivo_PoolingTask_FL(void*, PoolingKernel<float> kernel, const PoolingKernelArgs& args);
KivoStatus mf_Kivo_PoolingTask_Qua(void*, PoolingKernel<uint8_t> kernel, const PoolingKernelArgsQua& args);

}  // namespace zeltora::nn

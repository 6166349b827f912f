// Everything that the complete engine is made of, a line for each folder.
#include "nn/core/registry.h"
#include "nn/cpu/conv/conv_operator.h"
#include "nn/cpu/conv3d/cached/cached_conv.h"
#include "nn/cpu/deconv/deconv_operator.h"
#include "nn/cpu/image/io_operators.h"
#include "nn/cpu/tensor/elementwise/operators.h"
#include "nn/cpu/tensor/pooling/operators.h"
#include "nn/dsp/dsp_backend.h"
#include "nn/gpu/gpu_backend.h"

namespace zeltora::nn {

std::span<const EnginePart> LinkedParts() {
  static const EnginePart kParts[] = {
      gpu::GpuPart(),     {CpuConvOperators()},        {CpuCachedConvOperators()}, {CpuDeconvOperators()},
      {CpuIoOperators()}, {CpuElementwiseOperators()}, {CpuPoolingOperators()},    dsp::DspPart(),
  };
  return kParts;
}

}  // namespace zeltora::nn

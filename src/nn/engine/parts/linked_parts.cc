// Everything that the complete engine is made of, a line for each folder.
#include "nn/core/registry.h"
#include "nn/cpu/conv/conv_operator.h"
#include "nn/cpu/conv3d/cached/cached_conv.h"
#include "nn/cpu/conv3d/conv3d.h"
#include "nn/cpu/deconv/deconv_operator.h"
#include "nn/cpu/image/image_operators.h"
#include "nn/cpu/image/io_operators.h"
#include "nn/cpu/tensor/elementwise/operators.h"
#include "nn/cpu/tensor/layout/operators.h"
#include "nn/cpu/tensor/math/operators.h"
#include "nn/cpu/tensor/pooling/operators.h"
#include "nn/dsp/dsp_backend.h"
#include "nn/gpu/gpu_backend.h"

namespace zeltora::nn {

std::span<const EnginePart> LinkedParts() {
  // One part a line.
  // clang-format off
  static const EnginePart kParts[] = {
      gpu::GpuPart(),
      {CpuConvOperators()},
      {CpuCachedConvOperators()},
      {CpuIoOperators()},
      {CpuImageOperators()},
      {CpuElementwiseOperators()},
      {CpuPoolingOperators()},
      {CpuLayoutOperators()},
      {CpuMathOperators()},
      {CpuConv3dOperators()},
      {CpuDeconvOperators()},
      dsp::DspPart(),
  };
  // clang-format on
  return kParts;
}

}  // namespace zeltora::nn

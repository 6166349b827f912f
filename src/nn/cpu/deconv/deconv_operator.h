// DeConv: two-dimensional transposed convolution of float32 or uint8 tensors. A layer gets the NEON kernel
// for its window, or else a plain path; a padded layer is computed at its full size in scratch and cropped.
//
// Its constants are the weights, the bias, and for floats the slopes of a PReLU last. A float layer may take
// its weights from a second input, by groups of input channels, which it rearranges in place on every run:
// that input must be written anew before each. Only floats are activated; uint8 layers subtract the input's
// zero point as well as the weights'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "nn/core/descriptors.h"

namespace zeltora::nn {

// Offsets into the workspace, each with the size of its region where the operator checks that.
struct DeconvEnv {
  ObjectCode code;
  Field<uint32_t> scratch;  // the kernel paths, and the rearranged weights before them
  Field<uint32_t> spare_scratch;
  Field<uint32_t> plain_scratch;  // the float plain path
  Field<uint32_t> table_scratch;  // the uint8 plain path's tap table
  Field<uint32_t> table_scratch_size;
  Field<uint32_t> work_scratch;  // and its sums
  Field<uint32_t> work_scratch_size;
  Reserved<16> reserved;
};
static_assert(sizeof(DeconvEnv) == 48 && offsetof(DeconvEnv, plain_scratch) == 12 &&
              offsetof(DeconvEnv, work_scratch_size) == 28);

std::span<const OpDescriptor> CpuDeconvOperators();

KivoStatus mf_Kivo_DeConv_Forward(Node node);

// What a node needs of each region.
struct DeconvScratchBytes {
  size_t kernel = 0;
  size_t plain = 0;
  size_t table = 0;
  size_t work = 0;
};

// The two halves, and their scratch.
KivoStatus mf_Kivo_DeConv_FLOAT_OpEnv_KnlSlide(Node node);
KivoStatus mf_Kivo_DeConv_Quant_OpEnv_KnlSlide(Node node);
DeconvScratchBytes FloatDeconvScratchBytes(Node node);
DeconvScratchBytes QuantDeconvScratchBytes(Node node);

}  // namespace zeltora::nn

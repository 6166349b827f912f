// How the DSP is told about an input or an output. The record is part of the wire format, so its layout is
// fixed; the peer reads it little-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "nn/core/codes.h"
#include "nn/core/records.h"

namespace zeltora::nn::dsp {

static_assert(std::endian::native == std::endian::little);

inline constexpr int kDescAlignCount = 4;

struct DspTensorDesc {
  uint64_t data;        // the caller's buffer; 0 until set
  int32_t dims[kRank];  // N, C, H, W, D
  int32_t align[kDescAlignCount];
  DataTypeCode type;
  LayoutCode layout;
  float scale;
  int32_t zero_point;
  uint32_t reserved;
};

static_assert(sizeof(DspTensorDesc) == 64 && offsetof(DspTensorDesc, dims) == 8 &&
              offsetof(DspTensorDesc, align) == 28 && offsetof(DspTensorDesc, type) == 44 &&
              offsetof(DspTensorDesc, layout) == 48 && offsetof(DspTensorDesc, scale) == 52 &&
              offsetof(DspTensorDesc, zero_point) == 56);

// Copies values in order while they are positive; the first that is not and those after it stay as they are.
void CopyWhilePositive(int32_t* to, const int32_t* from, int count);

// The elements of one batch item, with the padding that the alignments ask for; 0 for a layout that the
// DSP does not take. Products saturate at 2^62 rather than wrap, so dims from anywhere give a count that a
// caller can check against its lengths.
int64_t mf_Kivo_DspDesc_ElemCount(const DspTensorDesc& desc);

// The product on which ElemCount builds: for the interleaved layouts the padded channels of one pixel, for
// batches of 128 the channels times 128, for the rest the element count itself.
int64_t mf_Kivo_DspDesc_DimProduct(const DspTensorDesc& desc);

// The bytes of the whole buffer: batches of 128 round the batch up to a multiple of 128.
int64_t BufferLength(const DspTensorDesc& desc);

}  // namespace zeltora::nn::dsp

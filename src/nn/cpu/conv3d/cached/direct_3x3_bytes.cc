#include "nn/cpu/conv3d/cached/direct_3x3.h"

namespace zeltora::nn {
namespace {

using cached::BlockShape;

// Row by row, in wide blocks and then in blocks of eight columns.
template <BlockShape kWide>
void ConvolveRows(const cached::Job<uint8_t>& job) {
  using Wide = cached::DirectBlock<uint8_t, kWide>;
  using Narrow = cached::DirectBlock<uint8_t, BlockShape{.columns = 8, .stride = kWide.stride}>;
  for (int y = 0; y < job.output.height; ++y) Narrow::ComputeWhole(job, y, Wide::ComputeWhole(job, y, 0));
}

}  // namespace

void mf_Kivo_ConvCached_3x3s1_Neon_U8(CachedConvKernelParamsU8* params) {
  ConvolveRows<BlockShape{.columns = 16, .prefetch_bytes = 128}>(cached::BeginJob(*params));
}

void mf_Kivo_ConvCached_3x3s2_Neon_U8(CachedConvKernelParamsU8* params) {
  ConvolveRows<BlockShape{.columns = 24, .stride = 2}>(cached::BeginJob(*params));
}

}  // namespace zeltora::nn

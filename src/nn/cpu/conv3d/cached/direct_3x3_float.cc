/*
 * Runs the 3 x 3 float convolution at strides 1 and 2, sweeping the output downwards with blocks
 * of falling width. ComputeWhole returns the column at which the next narrower block starts, and
 * ComputeRest finishes the row, so their order matters. BeginJob has to come first, as it may
 * replace the input.
 */
#include "nn/cpu/conv3d/cached/direct_3x3.h"

namespace zeltora::nn {
namespace {

using cached::BlockShape;

template <BlockShape kShape>
using Block = cached::DirectBlock<float, kShape>;

using BandBlock = Block<BlockShape{.rows = 4, .columns = 6}>;
using BandTailBlock = Block<BlockShape{.rows = 4, .columns = 4}>;
using RowBlock = Block<BlockShape{.columns = 22, .middle_tap_last = true}>;
using RowTailBlock = Block<BlockShape{.columns = 4}>;

template <int kColumns>
using StridedBlock = Block<BlockShape{.columns = kColumns, .stride = 2}>;

}  // namespace

void mf_Kivo_ConvCached_3x3s1_Neon_FL(CachedConvArgs* args) {
  const cached::Job<float> job = cached::BeginJob(*args);
  if (job.input.channels < 1) return;
  int y = 0;
  // An output of 10 rows takes two bands of four, then rows 8 and 9 singly.
  for (; y + 4 <= job.output.height; y += 4)
    BandTailBlock::ComputeRest(job, y, BandBlock::ComputeWhole(job, y, 0));
  for (; y < job.output.height; ++y) RowTailBlock::ComputeRest(job, y, RowBlock::ComputeWhole(job, y, 0));
}

void mf_Kivo_ConvCached_3x3s2_Neon_FL(CachedConvArgs* args) {
  const cached::Job<float> job = cached::BeginJob(*args);
  if (job.input.channels < 1) return;
  for (int y = 0; y < job.output.height; ++y) {
    // Twenty-four columns are as many sums as the registers hold beside the taps and inputs.
    int x = StridedBlock<24>::ComputeWhole(job, y, 0);
    // A width of 39 is cut into 24, 8, 4 and 3.
    x = StridedBlock<8>::ComputeWhole(job, y, x);
    StridedBlock<4>::ComputeRest(job, y, x);
  }
}

}  // namespace zeltora::nn

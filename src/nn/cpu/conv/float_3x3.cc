// The float kernels of 3 x 3 and 4 x 4.
#include "nn/cpu/conv/float_recipes.h"

namespace zeltora::nn {
namespace {

using namespace conv;

// Taps lie `dilation` apart, so three of them span 2 * dilation + 1 inputs: 5 at dilation 2, 33 at
// dilation 16.
constexpr Window Dilated(int dilation) { return {.rows = 3, .columns = 3, .dilation = dilation}; }

// Column 0 is fused onto the stored output, columns 1 and 2 onto sums of their own that start from
// zero; these join in column order. The brackets fix the rounding of the result.
constexpr Recipe FusedColumns(Window w) {
  return (Stored().Fused(Columns(w, {0})) + Zero().Fused(Columns(w, {1}))) + Zero().Fused(Columns(w, {2}));
}

constexpr Recipe AddedColumns(Window w) {
  return (Stored().Plus(Columns(w, {0})) + Zero().Plus(Columns(w, {1}))) + Zero().Plus(Columns(w, {2}));
}

constexpr Window kStrided = {.rows = 3, .columns = 3, .stride = 2};
// A last odd output channel has tiles of its own, which add the taps in another order than the
// pairs do.
constexpr FloatKernel kStridedKernel = {
    .tiles = DenseTiles<kStrided, TwoSums3x3, ColumnByColumn, 2>(),
    .channel_block = 2,
    .leftover_channels = SingleChannelTiles<kStrided, ThreeSums3x3, ColumnByColumn, 2>()};

}  // namespace

void mf_Kivo_Conv3x3s1_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Window{3, 3}, FusedInOrder, ColumnByColumn, 4>(args);
}

void mf_Kivo_Conv3x3s1d2_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Dilated(2), FusedColumns, SummedFromZero, 2>(args);
}

void mf_Kivo_Conv3x3s1d4_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Dilated(4), FusedColumns, SummedFromZero, 2>(args);
}

void mf_Kivo_Conv3x3s1d8_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Dilated(8), FusedColumns, SummedFromZero, 2>(args);
}

void mf_Kivo_Conv3x3s1d16_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Dilated(16), AddedColumns, SummedFromZero, 2>(args);
}

void mf_Kivo_Conv3x3s2_Neon_FL(const ConvKernelArgs& args) { RunFloatKernel(kStridedKernel, JobOf(args)); }

// With the stride equal to the window, neighbouring windows share no input.
void mf_Kivo_Conv4x4s4_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Window{.rows = 4, .columns = 4, .stride = 4}, FusedInOrder, ColumnByColumn, 2>(args);
}

}  // namespace zeltora::nn

// The float depthwise kernels.
#include "nn/cpu/conv/float_recipes.h"

namespace zeltora::nn {
namespace {

using namespace conv;

// The bottom window row comes first, its outer taps before the middle one, then rows 0 and 1, all
// in one fused chain onto the stored output.
constexpr Recipe LowerRow3x3(Window w) {
  return Stored().Fused({{2, 0}, {2, 2}, {2, 1}}).Fused(Row(w, 0)).Fused(Row(w, 1));
}

// Taps 1, 3, 5 and 7 are fused onto the stored output, while 0, 2, 4, 6 and 8, the corners and the
// centre, form a separate sum. The two slices together cover each of the nine taps once.
constexpr Recipe LoneRow3x3(Window w) {
  return Stored().Fused(Slice(AllTaps(w), 1, 4, 2)) + FusedSum(Slice(AllTaps(w), 0, 5, 2));
}

// The outer columns are added to each other before they meet the stored output and the middle
// column.
constexpr Recipe Remainder3x3(Window w) {
  return (Stored() + ColumnSum(w, 1)) + (ColumnSum(w, 0) + ColumnSum(w, 2));
}

// Each window row adds two partial sums, columns 0 to 3 and then 4 and 5, so seven rows make
// fourteen additions. The slices assume six columns; a wider window would lose taps.
constexpr Recipe Remainder7x6(Window w) {
  Recipe recipe = Stored();
  for (int row = 0; row < w.rows; ++row)
    recipe = (recipe + Sum(Slice(Row(w, row), 0, 4))) + Sum(Slice(Row(w, row), 4, 2));
  return recipe;
}

// Becomes fills_tail of the kernel. The two 7 x 7 kernels below ask for kFilled, the others leave
// the tail untouched.
enum class Tail { kUntouched, kFilled };

template <Window kWindow, RecipeFunction kVector, RecipeFunction kRemainder, int kVectors>
void RunDepthwise(const ConvKernelArgs& args, Tail tail = Tail::kUntouched) {
  RunFloatKernel({.tiles = DepthwiseTiles<kWindow, kVector, kRemainder, kVectors>(),
                  .depthwise = true,
                  .fills_tail = tail == Tail::kFilled},
                 JobOf(args));
}

// Output rows are taken two at a time: `upper` computes the first of a pair, `lower` the second,
// and `alone` the last row of an odd height.
constexpr FloatKernel InRowPairs(const TileSet& upper, const TileSet& lower, const TileSet& alone) {
  return {.tiles = upper,
          .row_block = 2,
          .odd_rows = lower,
          .leftover_rows = alone,
          .depthwise = true,
          .fills_tail = false};
}

constexpr Window k3x3 = {3, 3};
constexpr FloatKernel kKernel3x3 = InRowPairs(DepthwiseTiles<k3x3, FusedInOrder, Remainder3x3, 4>(),
                                              DepthwiseTiles<k3x3, LowerRow3x3, Remainder3x3, 4>(),
                                              DepthwiseTiles<k3x3, LoneRow3x3, Remainder3x3, 1>());

// The recipes and vector counts match those of the dense 5 x 5 kernel; the tiles differ in being
// depthwise.
constexpr Window k5x5 = {5, 5};
constexpr FloatKernel kKernel5x5 = InRowPairs(DepthwiseTiles<k5x5, UpperRow5x5, UpperRemainder5x5, 2>(),
                                              DepthwiseTiles<k5x5, LowerRow5x5, Remainder5x5, 2>(),
                                              DepthwiseTiles<k5x5, FourSums5x5, Remainder5x5, 1>());

}  // namespace

void mf_Kivo_ConvDW2x2s1_Neon_FL(const ConvKernelArgs& args) {
  RunDepthwise<Window{2, 2}, Vector2x2, Remainder2x2, 4>(args);
}

void mf_Kivo_ConvDW3x3s1_Neon_FL(const ConvKernelArgs& args) { RunFloatKernel(kKernel3x3, JobOf(args)); }

void mf_Kivo_ConvDW3x3s1d2_Neon_FL(const ConvKernelArgs& args) {
  RunDepthwise<Window{.rows = 3, .columns = 3, .dilation = 2}, ThreeSums3x3, AddedInOrder, 4>(args);
}

void mf_Kivo_ConvDW3x3s1d4_Neon_FL(const ConvKernelArgs& args) {
  RunDepthwise<Window{.rows = 3, .columns = 3, .dilation = 4}, ThreeSums3x3, AddedInOrder, 4>(args);
}

void mf_Kivo_ConvDW3x3s2_Neon_FL(const ConvKernelArgs& args) {
  RunDepthwise<Window{.rows = 3, .columns = 3, .stride = 2}, TwoSums3x3, ColumnByColumn, 2>(args);
}

void mf_Kivo_ConvDW5x5s1_Neon_FL(const ConvKernelArgs& args) { RunFloatKernel(kKernel5x5, JobOf(args)); }

void mf_Kivo_ConvDW5x5s2_Neon_FL(const ConvKernelArgs& args) {
  RunDepthwise<Window{.rows = 5, .columns = 5, .stride = 2}, FourSums5x5, StridedRemainder5x5, 1>(args);
}

// Rows come first in a Window: seven rows of six columns, as Remainder7x6 expects.
void mf_Kivo_ConvDW7x6s1_Neon_FL(const ConvKernelArgs& args) {
  RunDepthwise<Window{7, 6}, AddedInOrder, Remainder7x6, 2>(args);
}

void mf_Kivo_ConvDW7x7s1_Neon_FL(const ConvKernelArgs& args) {
  RunDepthwise<Window{7, 7}, FourSums7x7, AddedInOrder, 1>(args, Tail::kFilled);
}

void mf_Kivo_ConvDW7x7s2_Neon_FL(const ConvKernelArgs& args) {
  RunDepthwise<Window{.rows = 7, .columns = 7, .stride = 2}, ThreeSums7x7, RowByRow, 1>(args, Tail::kFilled);
}

}  // namespace zeltora::nn

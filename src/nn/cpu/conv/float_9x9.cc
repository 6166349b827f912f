// The float kernel of 9 x 9.
#include "nn/cpu/conv/float_recipes.h"

namespace zeltora::nn {
namespace {

using namespace conv;

// One fused chain for each window row; the order of the columns is part of the result's rounding.
constexpr Recipe BlockRow(Window w) { return Stored().Fused(Columns(w, {0, 8, 4, 1, 5, 2, 6, 3, 7})); }

// The 81 taps make 27 sums of three, each added to the running total in turn.
constexpr Recipe InThrees(Window w) {
  const Taps taps = AllTaps(w);
  Recipe recipe = Stored();
  for (int first = 0; first < taps.size(); first += 3) recipe = recipe + Sum(Slice(taps, first, 3));
  return recipe;
}

// Ten output rows run as two blocks of four and two leftover rows.
constexpr Window k9x9 = {9, 9};
constexpr FloatKernel kKernel9x9 = {.tiles = DenseTiles<k9x9, BlockRow, SummedFirst, 2>(),
                                    .row_block = 4,
                                    .leftover_rows = SingleChannelTiles<k9x9, AddedInOrder, InThrees, 1>()};

}  // namespace

void mf_Kivo_Conv9x9s1_Neon_FL(const ConvKernelArgs& args) { RunFloatKernel(kKernel9x9, JobOf(args)); }

}  // namespace zeltora::nn

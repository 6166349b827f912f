// The float kernels of 5 x 5.
#include "nn/cpu/conv/float_recipes.h"

namespace zeltora::nn {
namespace {

using namespace conv;

constexpr Window k5x5 = {5, 5};
// Output rows go in pairs, with one recipe for the upper row and another for the lower. Seven rows
// make three pairs and a last row that takes the leftover tiles, one vector at a time.
constexpr FloatKernel kKernel5x5 = {.tiles = DenseTiles<k5x5, UpperRow5x5, UpperRemainder5x5, 2>(),
                                    .row_block = 2,
                                    .odd_rows = DenseTiles<k5x5, LowerRow5x5, Remainder5x5, 2>(),
                                    .leftover_rows = DenseTiles<k5x5, FourSums5x5, Remainder5x5, 1>()};

// The window is summed by itself, column 4 after the first four, and the stored output is added
// last.
constexpr Recipe RemainderAtStride3(Window w) { return Stored() + (FirstFourColumns(w) + ColumnSum(w, 4)); }

}  // namespace

void mf_Kivo_Conv5x5s1_Neon_FL(const ConvKernelArgs& args) { RunFloatKernel(kKernel5x5, JobOf(args)); }

void mf_Kivo_Conv5x5s2_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Window{.rows = 5, .columns = 5, .stride = 2}, FourSums5x5, StridedRemainder5x5, 1>(args);
}

void mf_Kivo_Conv5x5s3_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Window{.rows = 5, .columns = 5, .stride = 3}, AddedInOrder, RemainderAtStride3, 1>(args);
}

}  // namespace zeltora::nn

// The float kernels of 7 x 7.
#include "nn/cpu/conv/float_recipes.h"

namespace zeltora::nn {
namespace {

using namespace conv;

// Seven columns fold onto four lanes: 0 with 4, 1 with 5, 2 with 6. Column 3 stays alone, since
// its partner would be column 7, outside the window.
constexpr Recipe RemainderAtStride3(Window w) {
  return Stored() + SumOfLanes([w](int c) { return Sum(c < 3 ? Columns(w, {c, c + 4}) : Columns(w, {c})); });
}

}  // namespace

void mf_Kivo_Conv7x7s1_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Window{7, 7}, FourSums7x7, AddedInOrder, 2>(args);
}

void mf_Kivo_Conv7x7s2_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Window{.rows = 7, .columns = 7, .stride = 2}, ThreeSums7x7, RowByRow, 1>(args);
}

void mf_Kivo_Conv7x7s3_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Window{.rows = 7, .columns = 7, .stride = 3}, AddedInOrder, RemainderAtStride3, 1>(args);
}

}  // namespace zeltora::nn

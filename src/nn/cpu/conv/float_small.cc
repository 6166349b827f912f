// The float kernels of one pixel, one row, one column and 2 x 2.
#include "nn/cpu/conv/float_recipes.h"

namespace zeltora::nn {
namespace {

using namespace conv;

// One pass of the recipe takes in four input channels. SumDense runs those left over through the
// same recipe with a window of one channel, so 10 input channels make two passes of four and two
// of one.
constexpr Window kPointwise = {.channels = 4};
// Of 10 output channels, 8 and 9 go to leftover_channels. They differ from the others only in the
// columns after the last whole block of 8, where AddedInOrder replaces SummedFirst.
constexpr FloatKernel kKernel1x1 = {
    .tiles = DenseTiles<kPointwise, FusedInOrder, SummedFirst, 4>(),
    .column_block = 8,
    .channel_block = 4,
    .leftover_channels = SingleChannelTiles<kPointwise, FusedInOrder, AddedInOrder, 4>()};

// The order of the columns is part of the result, since each fused step rounds.
constexpr Recipe EndsFirst1x5(Window w) { return Stored().Fused(Columns(w, {0, 4, 1, 2, 3})); }

constexpr FloatKernel kKernel1x5 = {.tiles = DenseTiles<Window{1, 5}, EndsFirst1x5, SummedFirst, 4>(),
                                    .fills_tail = false};
constexpr FloatKernel kKernel5x1 = {.tiles = DenseTiles<Window{5, 1}, FusedInOrder, SummedFirst, 4>(),
                                    .fills_tail = false};
// At width 20, columns 16 to 19 get SummedFirst although they fill a whole vector, because blocks
// of 8 end at 16.
constexpr FloatKernel kKernel1x7 = {.tiles = DenseTiles<Window{1, 7}, FusedInOrder, SummedFirst, 4>(),
                                    .column_block = 8};

template <class T>
PlaneStack<T> AsOneRow(PlaneStack<T> planes) {
  // Joining the rows also moves the block boundaries: 3 rows of 5 pixels hold no block of 8, but
  // one row of 15 holds one. The plane pitch stays, so the channels are still found.
  const int pixels = planes.height * planes.width;
  return {planes.data, planes.channels, 1, pixels, pixels, planes.plane_pitch};
}

}  // namespace

// Planes whose rows follow each other are one long row; padded rows go one by one.
void mf_Kivo_Conv1x1s1_Neon_FL(const ConvKernelArgs& args) {
  const FloatJob job = JobOf(args);
  // Both sides must be free of row padding, as a joined row would run through the padding of
  // either.
  if (job.input.row_pitch != job.input.width || job.output.row_pitch != job.output.width)
    return RunFloatKernel(kKernel1x1, job);
  RunFloatKernel(kKernel1x1, {AsOneRow(job.input), AsOneRow(job.output), job.weights, job.bias});
}

void mf_Kivo_Conv1x1s2_Neon_FL(const ConvKernelArgs& args) {
  // With a stride wider than the window, a vector is loaded from 7 floats instead of 8, so it
  // reads nothing after its last pixel.
  RunDense<Window{.stride = 2, .channels = 4}, AddedInOrder, SummedFirst, 2>(args);
}

void mf_Kivo_Conv1x3s1_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Window{1, 3}, FusedInOrder, SummedFirst, 4>(args);
}

void mf_Kivo_Conv1x5s1_Neon_FL(const ConvKernelArgs& args) { RunFloatKernel(kKernel1x5, JobOf(args)); }
void mf_Kivo_Conv1x7s1_Neon_FL(const ConvKernelArgs& args) { RunFloatKernel(kKernel1x7, JobOf(args)); }

void mf_Kivo_Conv3x1s1_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Window{3, 1}, FusedInOrder, SummedFirst, 4>(args);
}

void mf_Kivo_Conv5x1s1_Neon_FL(const ConvKernelArgs& args) { RunFloatKernel(kKernel5x1, JobOf(args)); }

void mf_Kivo_Conv7x1s1_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Window{7, 1}, FusedInOrder, SummedFirst, 4>(args);
}

void mf_Kivo_Conv2x2s1_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Window{.rows = 2, .columns = 2, .channels = 2}, Vector2x2, Remainder2x2, 2>(args);
}

void mf_Kivo_Conv2x2s2_Neon_FL(const ConvKernelArgs& args) {
  RunDense<Window{.rows = 2, .columns = 2, .stride = 2, .channels = 2}, AddedInOrder, SummedFirst, 2>(args);
}

}  // namespace zeltora::nn

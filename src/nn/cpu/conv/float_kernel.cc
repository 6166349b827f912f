/*
 * Covers a convolution's output with the tiles of a kernel's table by cutting the output into ever
 * smaller ranges. RunFloatKernel cuts the channels, CoverChannels sorts the rows by kind,
 * CoverRows cuts the columns, and Cover picks the tile function that does the arithmetic. The
 * padding behind the planes is filled last.
 */
#include "nn/cpu/conv/float_kernel.h"

#include <algorithm>

#include "base/numeric.h"
#include "nn/cpu/common/rows.h"

namespace zeltora::nn::conv {
namespace {

// A depthwise kernel passes over its planes once for each kind of tile, so it takes as many as stay cached.
constexpr ptrdiff_t kCachedFloats = 4096;

// Blocks count from channels.begin: channels 0 to 10 give 0 to 8 to `block` and 8 to 10 to
// `single`. Without a `block` function, split stays at channels.begin and `single` gets them all.
void Cover(const TilePair& tiles, const FloatJob& job, Range channels, Range rows, Range columns) {
  if (columns.empty()) return;
  const int split =
      channels.begin + (tiles.block ? RoundDown(channels.end - channels.begin, kTileChannels) : 0);
  if (split > channels.begin) tiles.block(job, {{channels.begin, split}, rows, columns});
  if (split < channels.end) tiles.single(job, {{split, channels.end}, rows, columns});
}

void CoverRows(const TileSet& tiles, int column_block, const FloatJob& job, Range channels, Range rows) {
  if (channels.empty() || rows.empty()) return;
  const int width = job.output.width;
  if (width < kFloatLanes) return Cover({.single = tiles.pixel}, job, channels, rows, {0, width});

  // The remainder comes first, since its vectors reach back into the blocks.
  const int blocks_end = RoundDown(width, column_block);
  // At width 23 and column_block 8, blocks_end is 16 and the vectors start at 19 and 15. Column 15
  // is then overwritten by its block, whose recipe it must end up with. At width 5 the starts are
  // 1 and, clamped, 0.
  for (int end = width; end > blocks_end; end -= kFloatLanes) {
    const int begin = std::max(end - kFloatLanes, 0);
    Cover(tiles.remainder, job, channels, rows, {begin, begin + kFloatLanes});
  }
  const int wide_end = RoundDown(blocks_end, tiles.wide_vectors * kFloatLanes);
  Cover(tiles.wide, job, channels, rows, {0, wide_end});
  Cover(tiles.narrow, job, channels, rows, {wide_end, blocks_end});
}

void CoverChannels(const FloatKernel& kernel, const FloatJob& job, Range channels) {
  const int height = job.output.height;
  const int blocks_end = RoundDown(height, kernel.row_block);
  // With row_block 2, odd_rows set and height 5, rows 0 and 2 go here, 1 and 3 to odd_rows, and 4
  // to leftover_rows.
  CoverRows(kernel.tiles, kernel.column_block, job, channels, {0, blocks_end, kernel.odd_rows ? 2 : 1});
  if (kernel.odd_rows) CoverRows(*kernel.odd_rows, kernel.column_block, job, channels, {1, blocks_end, 2});
  if (kernel.leftover_rows) {
    CoverRows(*kernel.leftover_rows, kernel.column_block, job, channels, {blocks_end, height});
  }
}

void FillTails(const FloatJob& job) {
  const PlaneStack<float>& output = job.output;
  const ptrdiff_t pixels = output.height * output.row_pitch;
  if (pixels >= output.plane_pitch) return;
  for (int c = 0; c < output.channels; ++c)
    FillRow(output.channel(c) + pixels, static_cast<int>(output.plane_pitch - pixels), job.start(c));
}

}  // namespace

void RunFloatKernel(const FloatKernel& kernel, const FloatJob& job) {
  const int channels = job.output.channels;
  const int blocks_end = RoundDown(channels, kernel.channel_block);
  // The 1 in the divisor rules out a division by zero, and the 1 added at the end keeps the step
  // positive. A plane_pitch of 1000 gives 4096 / 1001 + 1 = 5 planes.
  const int batch =
      kernel.depthwise ? static_cast<int>(kCachedFloats / (job.input.plane_pitch + 1)) + 1 : blocks_end;
  for (int c = 0; c < blocks_end; c += batch)
    CoverChannels(kernel, job, {c, std::min(c + batch, blocks_end)});
  if (kernel.leftover_channels) {
    CoverRows(*kernel.leftover_channels, kernel.column_block, job, {blocks_end, channels},
              {0, job.output.height});
  }
  if (kernel.fills_tail) FillTails(job);
}

}  // namespace zeltora::nn::conv

// Tiles are numbered row by row, so a batch may go on in the next row of tiles. The last batch is filled up
// to four tiles, whose products nobody reads.
#include "nn/cpu/conv3d/cached/winograd_2d.h"

namespace zeltora::nn {
namespace {

using cached::Job;
using WindowRow = std::array<float32x4_t, 4>;

// Consecutive tiles that go through the cache together. With 6 tiles across, tile 2 of a batch
// that starts at 16 is tile 18, whose outputs begin at row 6, column 0.
struct Batch {
  int first_tile;
  int tiles_across;
  int tiles;  // those that exist

  // The lanes per channel in the cache. It has to equal the kTiles of ComputeBatch, or the
  // transforms and the matrix product would disagree on strides.
  int width() const { return RoundUp(tiles, 4); }
  // Lanes past the last tile repeat that tile, so they load from real positions of the input.
  int y(int tile) const { return (first_tile + std::min(tile, tiles - 1)) / tiles_across * 2; }
  int x(int tile) const { return (first_tile + std::min(tile, tiles - 1)) % tiles_across * 2; }
};

// Four tiles of every channel. row(plane, r) loads a row of their windows.
template <class LoadRow>
void TransformFourTiles(PlaneStack<const float> input, int batch_width, float* to, LoadRow row) {
  const ptrdiff_t pitch = cached::PositionPitch(input.channels, batch_width);
  for (int c = 0; c < input.channels; ++c, to += batch_width) {
    cached::TransformWindows([&](int r) ZELTORA_INLINE_LAMBDA { return row(input.channel(c), r); },
                             [&](int position, float32x4_t v) { vst1q_f32(to + position * pitch, v); });
  }
  // A zero weight does not cancel a NaN or an infinity left in the cache, so the channels that
  // round the count up to a multiple of 4 are cleared.
  for (int c = input.channels; c % 4 != 0; ++c, to += batch_width) {
    for (int position = 0; position < cached::kPositions; ++position)
      vst1q_f32(to + position * pitch, vdupq_n_f32(0));
  }
}

// An odd output's last windows lack a row or a column, which reaches only outputs that do not exist.
std::array<ptrdiff_t, 4> WindowRowOffsets(const PlaneStack<const float>& input, int y, int x) {
  // With 9 input rows, a tile at row 6 asks for rows 6 to 9, and row 9 becomes row 8 again, which
  // keeps the load inside the plane.
  const auto offset = [&](int row) { return std::min(row, input.height - 1) * input.row_pitch + x; };
  return {offset(y), offset(y + 1), offset(y + 2), offset(y + 3)};
}

void TransformNeighbours(const PlaneStack<const float>& input, const Batch& batch, int tile, float* to) {
  const std::array<ptrdiff_t, 4> rows = WindowRowOffsets(input, batch.y(tile), batch.x(tile));
  TransformFourTiles(input, batch.width(), to, [&](const float* plane, int r) ZELTORA_INLINE_LAMBDA {
    // The loads split even from odd columns, so lane t of the four vectors holds columns x + 2t to
    // x + 2t + 3, the window of tile t.
    const float32x4x2_t left = vld2q_f32(plane + rows[r]), right = vld2q_f32(plane + rows[r] + 2);
    return WindowRow{left.val[0], left.val[1], right.val[0], right.val[1]};
  });
}

void TransformScattered(const PlaneStack<const float>& input, const Batch& batch, int tile, float* to) {
  std::array<std::array<ptrdiff_t, 4>, 4> rows;
  std::array<int, 4> columns;
  for (int t = 0; t < 4; ++t) {
    rows[t] = WindowRowOffsets(input, batch.y(tile + t), batch.x(tile + t));
    columns[t] = input.width - batch.x(tile + t);
  }
  TransformFourTiles(input, batch.width(), to, [&](const float* plane, int r) ZELTORA_INLINE_LAMBDA {
    const auto load = [&](int t) ZELTORA_INLINE_LAMBDA {
      const float* const from = plane + rows[t][r];
      // A full load where three columns remain would run past the end of the row.
      return columns[t] >= 4 ? vld1q_f32(from) : float32x4_t{from[0], from[1], from[2], 0};
    };
    // From a window row per tile to a window column per vector, with a tile in each lane.
    return Transposed(load(0), load(1), load(2), load(3));
  });
}

void mf_Kivo_ConvCached_WinogradInput_FL(const Job<float>& job, float* inputs, const Batch& batch) {
  for (int tile = 0; tile < batch.tiles; tile += 4) {
    const int last_x = batch.x(tile) + 6;
    // The first test keeps the four tiles in one row of tiles; the second covers the 10 columns
    // that the paired loads read. For output width 12 and input width 14, x = 4 passes and x = 6
    // does not.
    if (last_x < job.output.width && last_x + 4 <= job.input.width) {
      TransformNeighbours(job.input, batch, tile, inputs + tile);
    } else {
      TransformScattered(job.input, batch, tile, inputs + tile);
    }
  }
}

void mf_Kivo_ConvCached_WinogradOutput_FL(const Job<float>& job, const float* products, const Batch& batch) {
  for (int tile = 0; tile < batch.tiles; ++tile) {
    const int y = batch.y(tile), x = batch.x(tile);
    const int columns = std::min(job.output.width - x, 2);
    for (int channel = 0; channel < job.output.channels; channel += kBlockChannels) {
      const TileTarget<float> to = job.TargetAt(channel, y, x);
      const float32x4_t bias = job.finish.BlockBias(channel, to.channels);
      const auto sums = cached::TransformBack<float32x4_t>(products, batch.width(), channel, tile);
      Unroll<2>([&](int row) ZELTORA_INLINE_LAMBDA {
        // Only the second row of a tile can fall past the output, when the height is odd.
        if (y + row == job.output.height) return;
        const std::array<float32x4_t, 2> pixels = {vaddq_f32(bias, sums[row][0]),
                                                   vaddq_f32(bias, sums[row][1])};
        job.finish.StoreBlock<2>(pixels, to.Moved(row, 0), columns);
      });
    }
  }
}

// Returns the tile after the batch.
template <int kTiles>
int ComputeBatch(const Job<float>& job, const Batch& batch) {
  // The products start behind the inputs of a full batch, whatever kTiles is, so the two never
  // overlap: 6 channels round up to 8 and take 16 * 8 * 16 = 2048 floats.
  float* const products =
      job.cache + cached::kPositions * cached::PositionPitch(job.input.channels, cached::kMaxTiles);
  mf_Kivo_ConvCached_WinogradInput_FL(job, job.cache, batch);
  cached::MultiplyPositions<kTiles, 512, 0>(job.cache, job.weights, job.input.channels, job.output.channels,
                                            products);
  mf_Kivo_ConvCached_WinogradOutput_FL(job, products, batch);
  return batch.first_tile + batch.tiles;
}

}  // namespace

void mf_Kivo_ConvCached_3x3s1_Winograd_Neon_FL(CachedConvArgs* args) {
  const Job<float> job = cached::BeginJob(*args);
  const int across = DivCeil(job.output.width, 2), tiles = across * DivCeil(job.output.height, 2);
  int next = 0;
  while (tiles - next >= 16) next = ComputeBatch<16>(job, {next, across, 16});
  // Fewer than 16 tiles are left, so one batch of 8 is enough. An output 11 wide and 9 high has 6
  // * 5 = 30 tiles, done as 16, 8, 4 and 2.
  if (tiles - next >= 8) next = ComputeBatch<8>(job, {next, across, 8});
  while (next < tiles) next = ComputeBatch<4>(job, {next, across, std::min(tiles - next, 4)});
}

}  // namespace zeltora::nn

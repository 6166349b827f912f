// A batch is 16 or 4 neighbouring tiles of one pair of rows. Transformed bytes and weights fit 16 bits. The
// weights are four times the filter's transform, so the sums are divided by 4, exactly, before the bias joins
// them.
#include "nn/cpu/conv3d/cached/winograd_2d.h"

namespace zeltora::nn {
namespace {

using Job = cached::Job<uint8_t>;

// Eight tiles are transformed at once, even where only four are kept.
constexpr int kLanes = 8;

template <int kTiles>
ZELTORA_ALWAYS_INLINE void TransformChannel(const uint8_t* window, ptrdiff_t row_pitch, int16_t* to,
                                            ptrdiff_t position_pitch) {
  constexpr auto kWiden = ConvTraits<uint8_t>::Widen;
  for (int tile = 0; tile < kTiles; tile += kLanes) {
    cached::TransformWindows(
        [&](int r) ZELTORA_INLINE_LAMBDA {
          const uint8_t* const row = window + r * row_pitch + 2 * tile;
          const uint8x8x2_t left = vld2_u8(row), right = vld2_u8(row + 2);
          return std::array{kWiden(left.val[0]), kWiden(left.val[1]), kWiden(right.val[0]),
                            kWiden(right.val[1])};
        },
        [&](int position, int16x8_t v) ZELTORA_INLINE_LAMBDA {
          std::memcpy(to + position * position_pitch + tile, &v, std::min(kTiles, kLanes) * sizeof(int16_t));
        });
  }
}

// The channels that fill the input up to a multiple of four keep what the cache held: their weights are 0.
template <int kTiles>
void TransformInputs(PlaneStack<const uint8_t> input, int y, int x, int16_t* to) {
  constexpr int kReach = 2 * std::max(kTiles, kLanes) + 2;
  const ptrdiff_t pitch = cached::PositionPitch(input.channels, kTiles);
  uint8_t staged[4 * kReach];
  for (int c = 0; c < input.channels; ++c, to += kTiles) {
    const bool inside = cached::EndsInside(input, c, y, x, 4, kReach);
    if (!inside) cached::StageClamped(input.plane(c), y, x, 4, kReach, staged);
    TransformChannel<kTiles>(inside ? input.row(c, y) + x : staged, inside ? input.row_pitch : kReach, to,
                             pitch);
  }
}

template <int kTiles>
void StoreOutputs(const Job& job, const int32_t* products, int y, int x) {
  for (int channel = 0; channel < job.output.channels; channel += kBlockChannels) {
    const TileTarget<uint8_t> to = job.TargetAt(channel, y, x);
    const int32x4_t bias = job.finish.BlockBias(channel, to.channels);
#pragma GCC unroll 1
    for (int first = 0; first < kTiles; first += 4) {
      std::array<std::array<int32x4_t, 8>, 2> rows;
      Unroll<4>([&](int tile) ZELTORA_INLINE_LAMBDA {
        const auto sums = cached::TransformBack<int32x4_t>(products, kTiles, channel, first + tile);
        Unroll<4>([&](int i) ZELTORA_INLINE_LAMBDA {
          rows[i / 2][2 * tile + i % 2] = vaddq_s32(vrshrq_n_s32(sums[i / 2][i % 2], 2), bias);
        });
      });
      job.finish.StoreBlock<8>(rows[0], to.Moved(0, 2 * first));
      if (y + 1 < job.output.height) job.finish.StoreBlock<8>(rows[1], to.Moved(1, 2 * first));
    }
  }
}

// Whole batches from column x on. Returns the column after them.
template <int kTiles>
int ComputeBatches(const Job& job, int y, int x) {
  const int in_channels = job.input.channels;
  auto* const inputs = reinterpret_cast<int16_t*>(job.cache);
  auto* const products = reinterpret_cast<int32_t*>(
      inputs + cached::kPositions * cached::PositionPitch(in_channels, cached::kMaxTiles));
  const auto* const weights = reinterpret_cast<const int16_t*>(job.weights);
  constexpr int kInputsAhead = kTiles == cached::kMaxTiles ? 512 : 256;
  for (; x + 2 * kTiles <= job.output.width; x += 2 * kTiles) {
    TransformInputs<kTiles>(job.input, y, x, inputs);
    cached::MultiplyPositions<kTiles, 256, kInputsAhead>(inputs, weights, in_channels, job.output.channels,
                                                         products);
    StoreOutputs<kTiles>(job, products, y, x);
  }
  return x;
}

}  // namespace

void mf_Kivo_ConvCached_3x3s1_Winograd_Neon_U8(CachedConvKernelParamsU8* params) {
  const Job job = cached::BeginJob(*params);
  for (int y = 0; y < job.output.height; y += 2) ComputeBatches<4>(job, y, ComputeBatches<16>(job, y, 0));
}

}  // namespace zeltora::nn

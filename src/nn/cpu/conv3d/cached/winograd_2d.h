// F(2 x 2, 3 x 3): a 4 x 4 window gives a tile of 2 x 2 outputs from 16 products for each pair of channels.
// The kernels take up to 16 tiles at a time through three steps, with the cache between them:
//
//   transformed inputs   [position][input channel][tile]
//   products             [block of outputs][position][tile][4 outputs]
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

#include "base/numeric.h"
#include "nn/cpu/common/register_tile.h"
#include "nn/cpu/common/winograd.h"
#include "nn/cpu/conv3d/cached/job.h"

namespace zeltora::nn::cached {

inline constexpr int kPositions = 16;
inline constexpr int kMaxTiles = 16;

// The elements from one position of the transformed inputs to the next.
constexpr ptrdiff_t PositionPitch(int in_channels, int tiles) {
  return ptrdiff_t{RoundUp(in_channels, 4)} * tiles;
}

// row(r) gives the four columns of a window row, with a tile in each lane. Calls store(position, vector).
template <class LoadRow, class Store>
ZELTORA_ALWAYS_INLINE void TransformWindows(LoadRow row, Store store) {
  std::array<decltype(row(0)), 4> rows;
  Unroll<4>([&](int r) ZELTORA_INLINE_LAMBDA {
    const auto d = row(r);
    rows[r] = winograd::TransformInputs(d[0], d[1], d[2], d[3]);
  });
  Unroll<4>([&](int j) ZELTORA_INLINE_LAMBDA {
    const auto column = winograd::TransformInputs(rows[0][j], rows[1][j], rows[2][j], rows[3][j]);
    Unroll<4>([&](int i) ZELTORA_INLINE_LAMBDA { store(4 * i + j, column[i]); });
  });
}

// One matrix product for each position. The weights are read once, in order.
template <int kTiles, int kWeightsAhead, int kInputsAhead, class T, class Sum>
void MultiplyPositions(const T* inputs, const T* weights, int in_channels, int out_channels, Sum* products) {
  using Tile = BlockTile<T, 1, kTiles>;
  const int depth = RoundUp(in_channels, 4);
  for (int position = 0; position < kPositions; ++position, inputs += PositionPitch(in_channels, kTiles)) {
    Sum* to = products + position * kTiles * kBlockChannels;
    for (int channel = 0; channel < out_channels; channel += kBlockChannels) {
      Tile tile(typename Tile::Sums{});
      tile.template AddProducts<kWeightsAhead, kInputsAhead>({}, inputs, weights, depth);
      Unroll<kTiles>([&](int t) ZELTORA_INLINE_LAMBDA {
        const typename Tile::Sums sums = tile.sums[t];
        std::memcpy(to + t * kBlockChannels, &sums, sizeof(sums));
      });
      weights += depth * kBlockChannels;
      to += kPositions * kTiles * kBlockChannels;
    }
  }
}

// The outputs [row][column] of one of `tiles`, for the block of channels from `channel` on.
template <class Sums, class Sum>
ZELTORA_ALWAYS_INLINE std::array<std::array<Sums, 2>, 2> TransformBack(const Sum* products, int tiles,
                                                                       int channel, int tile) {
  products += ptrdiff_t{channel} * kPositions * tiles + tile * kBlockChannels;
  const auto at = [&](int position) ZELTORA_INLINE_LAMBDA {
    Sums sums;
    std::memcpy(&sums, products + position * tiles * kBlockChannels, sizeof(sums));
    return sums;
  };
  std::array<std::array<Sums, 2>, 4> s;
  Unroll<4>([&](int j) ZELTORA_INLINE_LAMBDA {
    s[j] = winograd::TransformProducts(at(j), at(4 + j), at(8 + j), at(12 + j));
  });
  return {winograd::TransformProducts(s[0][0], s[1][0], s[2][0], s[3][0]),
          winograd::TransformProducts(s[0][1], s[1][1], s[2][1], s[3][1])};
}

}  // namespace zeltora::nn::cached

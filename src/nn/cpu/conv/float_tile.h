// Compiles recipes into tiles: a few output channels by a few vectors of neighbouring pixels, whose sums stay
// in registers while the input channels pass. Every lane follows the recipe to the letter, so the size of a
// tile changes no result.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "base/neon.h"
#include "nn/cpu/conv/float_kernel.h"
#include "nn/cpu/conv/recipe.h"

namespace zeltora::nn::conv {
namespace tile_detail {

// What a tile computes on: vectors, or single pixels.
struct VectorLanes {
  using Value = float32x4_t;
  static constexpr int kCount = kFloatLanes;

  static ZELTORA_ALWAYS_INLINE Value Splat(float value) { return vdupq_n_f32(value); }
  static ZELTORA_ALWAYS_INLINE Value Fuse(Value sum, Value a, Value b) { return vfmaq_f32(sum, a, b); }
  static ZELTORA_ALWAYS_INLINE void Store(float* to, Value value) { vst1q_f32(to, value); }

  // Every kStride-th value from `from` on, as phase kPhase of a load; a kPhase of -1 reads no further than
  // the last of them.
  template <int kStride, int kPhase>
  static ZELTORA_ALWAYS_INLINE Value Load(const float* from) {
    if constexpr (kStride == 1) {
      return vld1q_f32(from);
    } else if constexpr (kPhase < 0) {
      static_assert(kStride == 2);
      return vuzp1q_f32(vld1q_f32(from), vrev64q_f32(vld1q_f32(from + 3)));
    } else if constexpr (kStride == 2) {
      return vld2q_f32(from - kPhase).val[kPhase];
    } else if constexpr (kStride == 3) {
      return vld3q_f32(from - kPhase).val[kPhase];
    } else {
      static_assert(kStride == 4);
      return vld4q_f32(from - kPhase).val[kPhase];
    }
  }
};

struct PixelLane {
  using Value = float;
  static constexpr int kCount = 1;

  static Value Splat(float value) { return value; }
  static Value Fuse(Value sum, Value a, Value b) { return std::fma(a, b, sum); }
  static void Store(float* to, Value value) { *to = value; }

  template <int kStride, int kPhase>
  static Value Load(const float* from) {
    return *from;
  }
};

// Where a tile finds the operands of one recipe.
struct Operands {
  const float* input;  // the first value of its first window
  ptrdiff_t row_pitch;
  ptrdiff_t plane_pitch;
  const float* weights;  // of its first output channel
  ptrdiff_t filter_size;
};

template <class Lanes, int kChannels, int kVectors>
struct Tile {
  using Value = typename Lanes::Value;
  static constexpr int kWidth = kVectors * Lanes::kCount;
  static constexpr int kOutputChannels = kChannels;

  Value sums[kChannels][kVectors];

  ZELTORA_ALWAYS_INLINE void Fill(int channel, float value) {
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) sums[channel][v] = Lanes::Splat(value);
  }

  ZELTORA_ALWAYS_INLINE void Start(const FloatJob& job, int first_channel) {
#pragma GCC unroll 8
    for (int c = 0; c < kChannels; ++c) Fill(c, job.start(first_channel + c));
  }

  ZELTORA_ALWAYS_INLINE void Clear() {
#pragma GCC unroll 8
    for (int c = 0; c < kChannels; ++c) Fill(c, 0);
  }

  ZELTORA_ALWAYS_INLINE void Add(const Tile& other) {
#pragma GCC unroll 8
    for (int c = 0; c < kChannels; ++c) {
#pragma GCC unroll 8
      for (int v = 0; v < kVectors; ++v) sums[c][v] += other.sums[c][v];
    }
  }

  // With a `lane`, the weight is taken from a vector that its neighbours share.
  static ZELTORA_ALWAYS_INLINE Value Weight(const float* weight, int lane) {
    return Lanes::Splat(Lanes::kCount > 1 && lane >= 0 ? vld1q_f32(weight - lane)[lane] : *weight);
  }

  template <Operation kOperation, int kStride, int kPhase>
  ZELTORA_ALWAYS_INLINE void Multiply(const float* input, const float* weight, ptrdiff_t filter_size,
                                      int lane) {
    Value weights[kChannels];
#pragma GCC unroll 8
    for (int c = 0; c < kChannels; ++c) weights[c] = Weight(weight + c * filter_size, lane);
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) {
      const Value x = Lanes::template Load<kStride, kPhase>(input + v * Lanes::kCount * kStride);
#pragma GCC unroll 8
      for (int c = 0; c < kChannels; ++c) {
        if constexpr (kOperation == Operation::kProduct) sums[c][v] = x * weights[c];
        if constexpr (kOperation == Operation::kAddProduct) sums[c][v] += x * weights[c];
        if constexpr (kOperation == Operation::kFuse) sums[c][v] = Lanes::Fuse(sums[c][v], x, weights[c]);
      }
    }
  }

  ZELTORA_ALWAYS_INLINE void Store(float* output, ptrdiff_t plane_pitch) const {
#pragma GCC unroll 8
    for (int c = 0; c < kChannels; ++c) {
#pragma GCC unroll 8
      for (int v = 0; v < kVectors; ++v)
        Lanes::Store(output + c * plane_pitch + v * Lanes::kCount, sums[c][v]);
    }
  }
};

// A recipe for one window.
template <Window kWindow, RecipeFunction kFunction>
struct Program {
  static constexpr Recipe kRecipe = kFunction(kWindow);
  static_assert(IsComplete(kRecipe, kWindow));
  static constexpr int kDepth = kRecipe.depth();
  static constexpr int kWeights = kWindow.channels * kWindow.taps();
  static constexpr bool kInOrder = WalksWeightsInOrder(kRecipe, kWindow);

  template <int kIndex, class TileType>
  static ZELTORA_ALWAYS_INLINE void RunStep(TileType* stack, const Operands& at) {
    constexpr Step kStep = kRecipe.steps[kIndex];
    if constexpr (kStep.operation == Operation::kZero) stack[kStep.sum].Clear();
    if constexpr (kStep.operation == Operation::kAddNext) stack[kStep.sum].Add(stack[kStep.sum + 1]);
    if constexpr (kStep.multiplies()) {
      constexpr Tap kTap = kStep.tap;
      constexpr int kWeight = WeightIndexOf(kWindow, kTap);
      // Vectors of weights pay as long as few of them are alive at once.
      constexpr bool kByLane = (kInOrder || TileType::kOutputChannels == 1) && kWeight < kWeights / 4 * 4;
      constexpr int kPhase = kWindow.stride > kWindow.columns ? -1 : kWindow.PhaseOf(kTap.column);
      const float* const row =
          at.input + kTap.channel * at.plane_pitch + kTap.row * kWindow.dilation * at.row_pitch;
      stack[kStep.sum].template Multiply<kStep.operation, kWindow.stride, kPhase>(
          row + kTap.column * kWindow.dilation, at.weights + kWeight, at.filter_size,
          kByLane ? kWeight % 4 : -1);
    }
  }

  template <class TileType, int... kIndex>
  static ZELTORA_ALWAYS_INLINE void RunSteps(TileType* stack, const Operands& at,
                                             std::integer_sequence<int, kIndex...>) {
    (RunStep<kIndex>(stack, at), ...);
  }

  // Adds the window's products to `tile`, and moves `at` to the next input channels.
  template <class TileType>
  static ZELTORA_ALWAYS_INLINE void Run(TileType& tile, Operands& at) {
    TileType stack[kDepth];
    stack[0] = tile;
    RunSteps(stack, at, std::make_integer_sequence<int, kRecipe.steps.size()>{});
    tile = stack[0];
    at.input += kWindow.channels * at.plane_pitch;
    at.weights += kWeights;
  }
};

constexpr Window OfOneChannel(Window window) {
  window.channels = 1;
  return window;
}

// The output channels go innermost: they find the input of their pixels in the nearest cache.
template <Window kWindow, RecipeFunction kRecipe, class TileType>
void SumDense(const FloatJob& shared_job, const Region& shared_region) {
  const FloatJob job = shared_job;
  const auto [channels, rows, columns] = shared_region;
  const ptrdiff_t filter_size = ptrdiff_t{job.input.channels} * kWindow.taps();
  for (int y = rows.begin; y < rows.end; y += rows.step) {
    for (int x = columns.begin; x < columns.end; x += TileType::kWidth) {
      for (int c = channels.begin; c < channels.end; c += TileType::kOutputChannels) {
        Operands at = {job.input.row(0, y * kWindow.stride) + x * kWindow.stride, job.input.row_pitch,
                       job.input.plane_pitch, job.weights + c * filter_size, filter_size};
        TileType tile;
        tile.Start(job, c);
        for (int i = job.input.channels / kWindow.channels; i > 0; --i)
          Program<kWindow, kRecipe>::Run(tile, at);
        if constexpr (kWindow.channels > 1) {
          for (int i = job.input.channels % kWindow.channels; i > 0; --i)
            Program<OfOneChannel(kWindow), kRecipe>::Run(tile, at);
        }
        tile.Store(job.output.row(c, y) + x, job.output.plane_pitch);
      }
    }
  }
}

template <Window kWindow, RecipeFunction kRecipe, class TileType>
void SumDepthwise(const FloatJob& shared_job, const Region& shared_region) {
  const FloatJob job = shared_job;
  const auto [channels, rows, columns] = shared_region;
  for (int c = channels.begin; c < channels.end; ++c) {
    float weights[kWindow.taps()];  // out of the stores' reach, they can stay in registers
    std::copy_n(job.weights + c * kWindow.taps(), kWindow.taps(), weights);
    TileType start;
    start.Start(job, c);
    for (int y = rows.begin; y < rows.end; y += rows.step) {
      const float* const input = job.input.row(c, y * kWindow.stride);
      float* const output = job.output.row(c, y);
      for (ptrdiff_t x = columns.begin; x < columns.end; x += TileType::kWidth) {
        Operands at = {input + x * kWindow.stride, job.input.row_pitch, 0, weights, 0};
        TileType tile = start;
        Program<kWindow, kRecipe>::Run(tile, at);
        tile.Store(output + x, 0);
      }
    }
  }
}

template <int kVectors>
using SingleTile = Tile<VectorLanes, 1, kVectors>;
template <int kVectors>
using BlockTile = Tile<VectorLanes, kTileChannels, kVectors>;
using PixelTile = Tile<PixelLane, 1, 1>;

}  // namespace tile_detail

// In all three, kVector is the recipe of the columns in whole blocks and kRemainder that of the others.
// kVectors times the depth of kVector should not exceed 6, or the sums of a block leave the registers.

// For output channels that come one by one.
template <Window kWindow, RecipeFunction kVector, RecipeFunction kRemainder, int kVectors>
constexpr TileSet SingleChannelTiles() {
  using namespace tile_detail;
  return {kVectors,
          {.single = SumDense<kWindow, kVector, SingleTile<kVectors>>},
          {.single = SumDense<kWindow, kVector, SingleTile<1>>},
          {.single = SumDense<kWindow, kRemainder, SingleTile<1>>},
          SumDense<kWindow, kRemainder, PixelTile>};
}

template <Window kWindow, RecipeFunction kVector, RecipeFunction kRemainder, int kVectors>
constexpr TileSet DenseTiles() {
  using namespace tile_detail;
  TileSet tiles = SingleChannelTiles<kWindow, kVector, kRemainder, kVectors>();
  tiles.wide.block = SumDense<kWindow, kVector, BlockTile<kVectors>>;
  tiles.narrow.block = SumDense<kWindow, kVector, BlockTile<1>>;
  tiles.remainder.block = SumDense<kWindow, kRemainder, BlockTile<1>>;
  return tiles;
}

template <Window kWindow, RecipeFunction kVector, RecipeFunction kRemainder, int kVectors>
constexpr TileSet DepthwiseTiles() {
  using namespace tile_detail;
  return {kVectors,
          {.single = SumDepthwise<kWindow, kVector, SingleTile<kVectors>>},
          {.single = SumDepthwise<kWindow, kVector, SingleTile<1>>},
          {.single = SumDepthwise<kWindow, kRemainder, SingleTile<1>>},
          SumDepthwise<kWindow, kRemainder, PixelTile>};
}

}  // namespace zeltora::nn::conv

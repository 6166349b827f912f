// The direct 3 x 3 kernels cut the output into blocks that fit the vector registers. A block's window of
// every input channel is copied to the cache, where all output channels read it as one dense stream.
#pragma once

#include <type_traits>

#include "nn/cpu/common/register_tile.h"
#include "nn/cpu/conv3d/cached/job.h"

namespace zeltora::nn::cached {

struct BlockShape {
  int rows = 1;
  int columns = 0;
  int stride = 1;
  int prefetch_bytes = 0;
  bool middle_tap_last = false;  // in the last vector of a channel that is computed alone
};

template <class T, BlockShape kShape>
class DirectBlock {
 public:
  // Whole blocks from column x on, as long as they fit the row. Returns the column after them.
  static int ComputeWhole(const Job<T>& job, int y, int x) {
    for (; x + kColumns <= job.output.width; x += kColumns) Compute(job, y, x, kColumns);
    return x;
  }

  // The rest of the row, whose last block may be narrower.
  static void ComputeRest(const Job<T>& job, int y, int x) {
    static_assert(kMayBeNarrower);
    for (; x < job.output.width; x += kColumns) Compute(job, y, x, std::min(kColumns, job.output.width - x));
  }

 private:
  static constexpr int kTaps = 9;
  static constexpr int kRows = kShape.rows, kColumns = kShape.columns, kStride = kShape.stride;
  static constexpr int kHeight = WindowExtent(kRows, 3, kStride), kWidth = WindowExtent(kColumns, 3, kStride);
  static constexpr bool kMayBeNarrower = kColumns <= 4;
  // Narrow byte blocks have registers for two blocks of channels, which then share the widened inputs.
  static constexpr bool kPairsBlocks = std::is_same_v<T, uint8_t> && kRows == 1 && kColumns == 8;

  static void Compute(const Job<T>& job, int y, int x, int columns) {
    StageWindows<kHeight, kWidth>(job.input, y * kStride, x * kStride, job.cache);
    const ptrdiff_t depth = ptrdiff_t{kTaps} * job.input.channels;
    int channel = 0;
    if constexpr (kPairsBlocks) {
      for (; job.output.channels - channel >= 2 * kBlockChannels; channel += 2 * kBlockChannels) {
        ComputeEightChannels(job, job.weights + channel * depth, job.TargetAt(channel, y, x),
                             job.TargetAt(channel + kBlockChannels, y, x));
      }
    }
    for (; job.output.channels - channel >= 3; channel += kBlockChannels)
      ComputeFourChannels(job, job.weights + channel * depth, job.TargetAt(channel, y, x), columns);
    for (; channel < job.output.channels; ++channel)
      ComputeOneChannel(job, job.weights + channel * depth, job.TargetAt(channel, y, x), columns);
  }

  [[gnu::noinline]] static void ComputeFourChannels(const Job<T>& job, const T* weights,
                                                    const TileTarget<T>& to, int columns) {
    const ConvTraits<T> traits = job.traits;
    BlockTile<T, kRows, kColumns> tile(job.finish.BlockBias(to.first_channel, to.channels));
    const T* window = job.cache;
    for (int left = job.input.channels; left != 0; --left) {
      if constexpr (kShape.prefetch_bytes > 0) {
        __builtin_prefetch(window + kShape.prefetch_bytes / sizeof(T));
        __builtin_prefetch(weights + kShape.prefetch_bytes / sizeof(T));
      }
      tile.template AddWindow<3, kStride>(traits, window, weights);
      window += kHeight * kWidth;
      weights += kTaps * kBlockChannels;
    }
    job.finish.template StoreBlock<kColumns>(tile.sums, to, kMayBeNarrower ? columns : kColumns);
  }

  // Two blocks of four channels, whose weights follow each other.
  [[gnu::noinline]] static void ComputeEightChannels(const Job<T>& job, const T* weights,
                                                     const TileTarget<T>& first,
                                                     const TileTarget<T>& second) {
    static_assert(!kMayBeNarrower);
    const ConvTraits<T> traits = job.traits;
    const ptrdiff_t second_weights = ptrdiff_t{kTaps} * kBlockChannels * job.input.channels;
    BlockTile<T, kRows, kColumns> low(job.finish.BlockBias(first.first_channel, first.channels));
    BlockTile<T, kRows, kColumns> high(job.finish.BlockBias(second.first_channel, second.channels));
    const T* window = job.cache;
    for (int left = job.input.channels; left != 0; --left) {
      low.template AddWindow<3, kStride>(traits, window, weights);
      high.template AddWindow<3, kStride>(traits, window, weights + second_weights);
      window += kHeight * kWidth;
      weights += kTaps * kBlockChannels;
    }
    job.finish.template StoreBlock<kColumns>(low.sums, first);
    job.finish.template StoreBlock<kColumns>(high.sums, second);
  }

  // Its vectors run a little past the last window, into the margin that the cache has.
  [[gnu::noinline]] static void ComputeOneChannel(const Job<T>& job, const T* weights,
                                                  const TileTarget<T>& to, int columns) {
    ChannelTile<T, kRows, kColumns> tile(job.finish.ChannelBias(to.first_channel));
    const T* window = job.cache;
    for (int left = job.input.channels; left != 0; --left, window += kHeight * kWidth, weights += kTaps) {
      tile.template AddWindow<kStride, kShape.middle_tap_last>([&](int row) { return window + row * kWidth; },
                                                               tile.SpreadTaps(job.traits, weights));
    }
    job.finish.template StoreChannel<kColumns>(tile.sums, to, kMayBeNarrower ? columns : kColumns);
  }
};

}  // namespace zeltora::nn::cached

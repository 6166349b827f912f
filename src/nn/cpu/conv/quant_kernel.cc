/*
 * Computes uint8 convolutions as a matrix product of filter weights and a panel of widened input.
 * MultiplyPanels cuts the output into batches of channels and pairs of eight-pixel runs, and
 * passes each pair to one PanelProduct. Its Compute seeds the sums from the bias, then takes the
 * input channels slab by slab: fill the panel, multiply it with the weights, carry the 32-bit sums
 * on to the next slab. The sums are requantized and written after the last slab. Panel and sums
 * are members that each Compute overwrites, so one object serves all calls.
 */
#include "nn/cpu/conv/quant_kernel.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "base/numeric.h"
#include "base/unroll.h"
#include "nn/cpu/conv/quant_tile.h"

namespace zeltora::nn::conv {
namespace {

// The panel and the sums take 24 KiB of stack, and stay in the nearest cache.
constexpr int kPanelLines = 512;
constexpr int kBatchChannels = 128;

// Four channels need 16 vectors of sums, 4 of weights, 4 of offsets and 2 of pixels: 26 of the 32
// vector registers of AArch64.
constexpr int kBlockChannels = 4;
constexpr int kWeightLanes = 8;

// Of one output channel, for the pixels of a panel.
struct Sums {
  // Pixels 0 to 3 and 4 to 7 of the left run, then the same of the right run.
  int32x4_t quarter[4];
};

template <int kLane>
ZELTORA_ALWAYS_INLINE void AddProducts(Sums& sums, int16x8_t left, int16x8_t right, int16x8_t weights) {
  sums.quarter[0] = vmlal_laneq_s16(sums.quarter[0], vget_low_s16(left), weights, kLane);
  sums.quarter[1] = vmlal_high_laneq_s16(sums.quarter[1], left, weights, kLane);
  sums.quarter[2] = vmlal_laneq_s16(sums.quarter[2], vget_low_s16(right), weights, kLane);
  sums.quarter[3] = vmlal_high_laneq_s16(sums.quarter[3], right, weights, kLane);
}

// Some lines of the filters, and the panel that goes with them.
struct Slab {
  const int16_t* panel;
  int lines;
  const uint8_t* weights;  // of output channel 0
  ptrdiff_t filter_size;
};

// Weights minus their zero point, in 16 bits. A zero point of a byte, the usual case, is subtracted as the
// weights widen: a 16-bit addition would cost the compiler a second, partial widening. Others are added as
// their 16-bit negation.
template <bool kByteZeroPoints>
struct WeightOffset {
  std::conditional_t<kByteZeroPoints, uint8x8_t, uint16x8_t> lanes;

  static ZELTORA_ALWAYS_INLINE WeightOffset Of(int16_t zero_point) {
    if constexpr (kByteZeroPoints) {
      return {vdup_n_u8(static_cast<uint8_t>(zero_point))};
    } else {
      // The negation wraps modulo 65536, and so does the sum in Apply: zero point 300 becomes
      // 65236, and weight 10 then gives 65246, which reads as -290.
      return {vdupq_n_u16(static_cast<uint16_t>(-zero_point))};
    }
  }
  ZELTORA_ALWAYS_INLINE int16x8_t Apply(uint8x8_t weights) const {
    if constexpr (kByteZeroPoints) {
      return vreinterpretq_s16_u16(vsubl_u8(weights, lanes));
    } else {
      return vreinterpretq_s16_u16(vaddw_u8(lanes, weights));
    }
  }
};

// `first` counts from output channel 0 and picks weights and zero points, while `stored` already
// points at the sums of channel `first`.
template <int kChannels, bool kByteZeroPoints>
[[gnu::noinline]] void AddSlab(const Slab& slab, const ChannelQuantization& quantization, int first,
                               Sums* stored) {
  Sums sums[kChannels];
  const uint8_t* filters[kChannels];
  WeightOffset<kByteZeroPoints> offsets[kChannels];
  Unroll<kChannels>([&](auto c) ZELTORA_INLINE_LAMBDA {
    sums[c] = stored[c];
    filters[c] = slab.weights + (first + c) * slab.filter_size;
    offsets[c] = WeightOffset<kByteZeroPoints>::Of(quantization.weight_zero_point(first + c));
  });

  // Takes `lanes` lines, whose weights `load` gets from a filter.
  const int16_t* line = slab.panel;
  const auto add_lines = [&](auto lanes, auto load) ZELTORA_INLINE_LAMBDA {
    int16x8_t weights[kChannels];
    Unroll<kChannels>([&](auto c) ZELTORA_INLINE_LAMBDA {
      weights[c] = offsets[c].Apply(load(filters[c]));
      filters[c] += lanes;
    });
    Unroll<lanes>([&](auto lane) ZELTORA_INLINE_LAMBDA {
      const int16x8_t left = vld1q_s16(line), right = vld1q_s16(line + kRunPixels);
      Unroll<kChannels>([&](auto c) ZELTORA_INLINE_LAMBDA {
        AddProducts<decltype(lane)::value>(sums[c], left, right, weights[c]);
      });
      line += kPanelPixels;
    });
  };
  for (int i = slab.lines / kWeightLanes; i > 0; --i)
    add_lines(std::integral_constant<int, kWeightLanes>{}, [](const uint8_t* from) { return vld1_u8(from); });
  // Goes on where the blocks of eight stopped: 27 lines take 3 blocks and 3 single lines. These
  // weights are read byte by byte, as a vector load could run past the last filter.
  for (int i = slab.lines % kWeightLanes; i > 0; --i)
    add_lines(std::integral_constant<int, 1>{}, [](const uint8_t* from) { return vdup_n_u8(*from); });
  Unroll<kChannels>([&](auto c) ZELTORA_INLINE_LAMBDA { stored[c] = sums[c]; });
}

class PanelProduct {
 public:
  // 512 lines hold 56 channels of 9 taps, or 10 of 49 taps, rounded down to 8. With multiples of 8
  // channels, single lines can occur in the last slab only. Above 64 taps the result would be 0
  // and the loop in Compute would never advance.
  PanelProduct(const QuantJob& job, int taps, PanelFiller fill)
      : job_(job),
        taps_(taps),
        fill_(fill),
        slab_channels_(RoundDown(kPanelLines / taps, kWeightLanes)),
        byte_zero_points_(HasByteZeroPoints()) {}

  // Computes two runs of `count` output channels from `first` on.
  void Compute(Run left, Run right, int first, int count) {
    for (int c = 0; c < count; ++c)
      std::ranges::fill(sums_[c].quarter, vdupq_n_s32(job_.quantization.start(first + c)));
    for (int input = 0; input < job_.input.channels; input += slab_channels_) {
      const int inputs = std::min(slab_channels_, job_.input.channels - input);
      // The right run is written eight values further in, so that the two fills together complete
      // each line of sixteen.
      fill_(job_, left, input, inputs, panel_);
      fill_(job_, right, input, inputs, panel_ + kRunPixels);
      const Slab slab = {panel_, inputs * taps_, job_.weights + input * taps_,
                         ptrdiff_t{job_.input.channels} * taps_};
      if (byte_zero_points_) {
        AddSlabs<true>(slab, first, count);
      } else {
        AddSlabs<false>(slab, first, count);
      }
    }
    Store(left, right, first, count);
  }

 private:
  bool HasByteZeroPoints() const {
    const ChannelQuantization& q = job_.quantization;
    for (int c = 0; c < (q.per_channel ? job_.output.channels : 1); ++c) {
      // The cast turns a negative zero point into a large one, -1 into 65535, so one comparison
      // covers both ends of the range.
      if (static_cast<uint16_t>(q.weight_zero_point(c)) > UINT8_MAX) return false;
    }
    return true;
  }

  template <bool kByteZeroPoints>
  void AddSlabs(const Slab& slab, int first, int count) {
    int c = 0;
    for (; c + kBlockChannels <= count; c += kBlockChannels)
      AddSlab<kBlockChannels, kByteZeroPoints>(slab, job_.quantization, first + c, sums_ + c);
    for (; c < count; ++c) AddSlab<1, kByteZeroPoints>(slab, job_.quantization, first + c, sums_ + c);
  }

  void Store(Run left, Run right, int first, int count) const {
    const PlaneStack<uint8_t> output = job_.output.Channels(first, count);
    const ChannelQuantization quantization = job_.quantization;
    VectorRequantizer requantize(quantization.requantizer(first));
    for (int c = 0; c < count; ++c) {
      if (quantization.per_channel) requantize = VectorRequantizer(quantization.requantizer(first + c));
      const Sums sums = sums_[c];
      StoreRun(output.row(c, left.y) + left.x, requantize(sums.quarter[0], sums.quarter[1]), output.width);
      StoreRun(output.row(c, right.y) + right.x, requantize(sums.quarter[2], sums.quarter[3]), output.width);
    }
  }

  // Declared before byte_zero_points_, because HasByteZeroPoints reads it while the members are
  // being initialised.
  const QuantJob& job_;
  int taps_;
  PanelFiller fill_;
  int slab_channels_;
  bool byte_zero_points_;
  alignas(16) int16_t panel_[kPanelLines * kPanelPixels];
  Sums sums_[kBatchChannels];
};

}  // namespace

void CopyShortRows(RunRows rows, const Plane<uint8_t>& to) {
  for (int row = 0; row < to.height; ++row) CopyRow(rows[row], to.row(row), to.width);
}

void MultiplyPanels(const QuantJob& job, int taps, PanelFiller fill) {
  const PlaneStack<uint8_t>& output = job.output;
  if (output.width < 1) return;
  const int row_runs = DivCeil(output.width, kRunPixels);
  const int runs = row_runs * output.height;
  // A row of 20 pixels has runs at 0, 8 and 12; one of 5 pixels has a single run at 0.
  const int last_x = std::max(output.width - kRunPixels, 0);
  const auto run_at = [&](int index) {
    return Run{index / row_runs, std::min(index % row_runs * kRunPixels, last_x)};
  };
  PanelProduct product(job, taps, fill);
  for (int first = 0; first < output.channels; first += kBatchChannels) {
    const int count = std::min(kBatchChannels, output.channels - first);
    // Pairs run on across row ends. With an odd number of runs the last is paired with itself, and
    // its pixels are written twice with the same bytes.
    for (int index = 0; index < runs; index += 2)
      product.Compute(run_at(index), run_at(std::min(index + 1, runs - 1)), first, count);
  }
}

}  // namespace zeltora::nn::conv

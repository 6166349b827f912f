/*
 * Runs the two passes of a bilinear resize a row at a time: FilterRow mixes a near and a far
 * source pixel into a 16-bit value for each channel of each column, and BlendRows mixes two such
 * rows into bytes. Control starts with SetWindowOffsets, whose largest offset goes to a Choose
 * function, which returns the row function compiled for the smallest sufficient window. Offsets
 * and function belong together, since a narrower window would look up taps it never loaded. Chroma
 * pairs are picked and copied without filtering.
 */
#include "runner/input/bilinear_rows.h"

#include <algorithm>
#include <array>

#include "base/numeric.h"
#include "base/unroll.h"
#include "runner/input/pixel_vectors.h"

namespace zeltora::input_prep {
namespace {

constexpr int kNoWindow = 0;
constexpr int kLargestWindow = 32;

// kSize consecutive pixels, as a lookup table for each channel.
template <int kSize, int kChannels>
class Window {
 public:
  ZELTORA_ALWAYS_INLINE explicit Window(const uint8_t* start) : low_(LoadPart<kSize>(start)) {
    // A window of 24 loads 16 pixels into low_ and 8 into high_, whose upper lanes stay zero.
    // Exactly kSize pixels are read, so the test in Fits is exact.
    if constexpr (kSize > 16) high_ = LoadPart<kSize - 16>(start + 16 * kChannels);
  }

  static bool Fits(int start, ptrdiff_t readable_bytes) {
    return (start + kSize) * kChannels <= readable_bytes;
  }

  // Every offset must be below kSize, which the choice by largest offset ensures. A larger one
  // gives 0, from the padding or from beyond the table, and not the pixel that lies there.
  ZELTORA_ALWAYS_INLINE Pixels8<kChannels> Pick(const uint8_t* offsets) const {
    const uint8x8_t indexes = vld1_u8(offsets);
    Pixels8<kChannels> picked;
    for (int c = 0; c < kChannels; ++c) {
      if constexpr (kSize > 16) {
        const uint8x16x2_t table = {{low_.channel[c], high_.channel[c]}};
        picked.channel[c] = vqtbl2_u8(table, indexes);
      } else {
        picked.channel[c] = vqtbl1_u8(low_.channel[c], indexes);
      }
    }
    return picked;
  }

 private:
  template <int kPixels>
  ZELTORA_ALWAYS_INLINE static Pixels16<kChannels> LoadPart(const uint8_t* start) {
    if constexpr (kPixels >= 16) return Load16<kChannels>(start);
    const Pixels8<kChannels> half = Load8<kChannels>(start);
    Pixels16<kChannels> part;
    for (int c = 0; c < kChannels; ++c) part.channel[c] = vcombine_u8(half.channel[c], vdup_n_u8(0));
    return part;
  }

  Pixels16<kChannels> low_;
  Pixels16<kChannels> high_{};
};

template <int kChannels>
ZELTORA_ALWAYS_INLINE Pixels8<kChannels> Gather(const uint8_t* row, const uint16_t* positions) {
  Pixels8<kChannels> pixels{};
  Unroll<kGroup>([&](auto lane) ZELTORA_INLINE_LAMBDA {
    const uint8_t* pixel = row + size_t{positions[lane]} * kChannels;
    for (int c = 0; c < kChannels; ++c) pixels.channel[c] = vset_lane_u8(pixel[c], pixels.channel[c], lane);
  });
  return pixels;
}

// 256 * near + weight * (far - near); the difference may wrap, the result does not.
template <int kChannels>
ZELTORA_ALWAYS_INLINE void StoreFiltered(const Pixels8<kChannels>& near, const Pixels8<kChannels>& far,
                                         const uint16_t* weights, uint16_t* filtered) {
  const uint16x8_t weight = vld1q_u16(weights);
  const auto mix = [&](int c) ZELTORA_INLINE_LAMBDA {
    // With near 200, far 100 and weight 64 the difference wraps to 65,436, yet modulo 65,536 the
    // sum is 51,200 - 6,400 = 44,800, which is 175 * 256. The largest result, 255 * 256 = 65,280,
    // still fits 16 bits.
    return vmlaq_u16(vshlq_n_u16(vmovl_u8(near.channel[c]), kWeightBits),
                     vsubl_u8(far.channel[c], near.channel[c]), weight);
  };
  if constexpr (kChannels == 1) {
    vst1q_u16(filtered, mix(0));
  } else {
    const uint16x8x3_t channels = {{mix(0), mix(1), mix(2)}};
    vst3q_u16(filtered, channels);
  }
}

template <int kWindow, int kChannels>
void FilterRow(Plane<const uint8_t> source, int y, const ColumnTaps& column_taps, uint16_t* filtered) {
  const ColumnTaps taps = column_taps;  // a copy that the stores cannot alias
  const uint8_t* row = source.row(y);
  // The far tap as the mapping gives it, or the pixel after the near one.
  const uint8_t* next_row = taps.far_is_next ? row + kChannels : row;
  // With far_is_next the near positions are reused on a row pointer moved on by one pixel: for
  // BGR, near position 7 reads from byte 3 + 21 = 24, the start of pixel 8.
  const uint16_t* next_positions = taps.far_is_next ? taps.near.position : taps.far.position;
  const auto gather_group = [&](int x, const uint8_t* far_row,
                                const uint16_t* far_positions) ZELTORA_INLINE_LAMBDA {
    StoreFiltered(Gather<kChannels>(row, taps.near.position + x),
                  Gather<kChannels>(far_row, far_positions + x), taps.weight + x, filtered + x * kChannels);
  };
  int x = 0;
  if constexpr (kWindow != kNoWindow) {
    using Taps = Window<kWindow, kChannels>;
    const ptrdiff_t readable = ReadableBytes(source, y);
    // With one channel, a window of 16 and 640 readable bytes, a group starting at 624 fits and
    // one at 625 does not. The first group that does not fit ends this loop for the rest of the
    // row.
    for (; x + kGroup <= taps.count && Taps::Fits(taps.near.position[x], readable); x += kGroup) {
      const Taps window(row + taps.near.position[x] * kChannels);
      StoreFiltered(window.Pick(taps.near.offset + x), window.Pick(taps.far.offset + x), taps.weight + x,
                    filtered + x * kChannels);
    }
    // These groups read far.position even when far_is_next is set, because the windowed groups
    // pick by far.offset. A column's value then does not depend on whether its window fits.
    for (; x + kGroup <= taps.count; x += kGroup) gather_group(x, row, taps.far.position);
  } else {
    if constexpr (kChannels == 1) {
      for (; x + 2 * kGroup <= taps.count; x += 2 * kGroup) {  // two chains of lane loads overlap
        gather_group(x, next_row, next_positions);
        gather_group(x + kGroup, next_row, next_positions);
      }
    }
    for (; x + kGroup <= taps.count; x += kGroup) gather_group(x, next_row, next_positions);
  }
  // Fewer than eight columns are left. The formula equals that of StoreFiltered: (256 - w) * near
  // + w * far = 256 * near + w * (far - near).
  for (; x < taps.count; ++x) {
    for (int c = 0; c < kChannels; ++c) {
      filtered[x * kChannels + c] =
          static_cast<uint16_t>((kWeightOne - taps.weight[x]) * row[taps.near.position[x] * kChannels + c] +
                                taps.weight[x] * next_row[next_positions[x] * kChannels + c]);
    }
  }
}

template <int kWindow>
void GatherPairs(Plane<const uint8_t> source, int y, const TapTable& pair_table, int count,
                 uint8_t* destination) {
  const TapTable pairs = pair_table;
  const uint8_t* row = source.row(y);
  int x = 0;
  if constexpr (kWindow != kNoWindow) {
    using Pairs = Window<kWindow, 2>;
    // Positions count pairs, not bytes, so a window of 8 spans 16 bytes.
    const ptrdiff_t readable = ReadableBytes(source, y);
    for (; x + kGroup <= count && Pairs::Fits(pairs.position[x], readable); x += kGroup)
      Store8(destination + 2 * x, Pairs(row + 2 * pairs.position[x]).Pick(pairs.offset + x));
  }
  // Besides the last few pairs, this takes all groups from the first whose window does not fit.
  for (; x < count; ++x) std::memcpy(destination + 2 * x, row + 2 * pairs.position[x], 2);
}

constexpr RowFilter InputPrep_LumaRow8 = FilterRow<8, 1>;
constexpr RowFilter InputPrep_LumaRow16 = FilterRow<16, 1>;
constexpr RowFilter InputPrep_LumaRow24 = FilterRow<24, 1>;
constexpr RowFilter InputPrep_LumaRow32 = FilterRow<32, 1>;
constexpr RowFilter InputPrep_LumaRowAny = FilterRow<kNoWindow, 1>;

constexpr RowFilter InputPrep_BGRRow8 = FilterRow<8, 3>;
constexpr RowFilter InputPrep_BGRRow16 = FilterRow<16, 3>;
constexpr RowFilter InputPrep_BGRRow24 = FilterRow<24, 3>;
constexpr RowFilter InputPrep_BGRRow32 = FilterRow<32, 3>;
constexpr RowFilter InputPrep_BGRRowAny = FilterRow<kNoWindow, 3>;

constexpr ChromaGather InputPrep_ChromaGather8 = GatherPairs<8>;
constexpr ChromaGather InputPrep_ChromaGather16 = GatherPairs<16>;
constexpr ChromaGather InputPrep_ChromaGather24 = GatherPairs<24>;
constexpr ChromaGather InputPrep_ChromaGather32 = GatherPairs<32>;
constexpr ChromaGather InputPrep_ChromaGatherAny = GatherPairs<kNoWindow>;

template <class Function>
Function ByWindow(int largest_offset, const std::array<Function, 5>& family) {
  // Offsets 0 to 7 give index 0, a window of 8; 14 gives index 1, a window of 16; 32 and above are
  // capped to index 4, the Any form. Each family must keep this order, and the offset must not be
  // negative.
  return family[std::min(largest_offset, kLargestWindow) / kGroup];
}

ZELTORA_ALWAYS_INLINE uint16x8_t Blend8(const uint16_t* upper, const uint16_t* lower, uint16x8_t upper_weight,
                                        uint16x8_t lower_weight) {
  const uint16x8_t a = vld1q_u16(upper);
  const uint16x8_t b = vld1q_u16(lower);
  const uint32x4_t low = vmlal_u16(vmull_u16(vget_low_u16(a), vget_low_u16(upper_weight)), vget_low_u16(b),
                                   vget_low_u16(lower_weight));
  const uint32x4_t high = vmlal_high_u16(vmull_high_u16(a, upper_weight), b, lower_weight);
  // Taking the upper half of each 32-bit sum shifts it right by 16, which removes the factor of
  // 256 from both passes. With weights that add up to 256 the sum is at most 65,280 * 256, so the
  // result is at most 255.
  return vuzp2q_u16(vreinterpretq_u16_u32(low), vreinterpretq_u16_u32(high));
}

}  // namespace

int SetWindowOffsets(const TapTable& taps, const uint16_t* window_starts, int count) {
  int largest = 0;
  for (int x = 0; x < count; ++x) {
    // The window start must not lie past any position in its group, as a negative offset would
    // wrap in the cast and leave `largest` unchanged. An offset over 255 is cut in the table, but
    // `largest` keeps it whole and leads to the Any form, which reads no offsets. FilterRow picks
    // near and far taps from one window, so its choice needs the larger result of the two tables.
    const int offset = taps.position[x] - window_starts[RoundDown(x, kGroup)];
    taps.offset[x] = static_cast<uint8_t>(offset);
    largest = std::max(largest, offset);
  }
  return largest;
}

RowFilter ChooseLumaRow(int largest_offset) {
  return ByWindow<RowFilter>(largest_offset, {InputPrep_LumaRow8, InputPrep_LumaRow16, InputPrep_LumaRow24,
                                              InputPrep_LumaRow32, InputPrep_LumaRowAny});
}

RowFilter ChooseBgrRow(int largest_offset) {
  return ByWindow<RowFilter>(largest_offset, {InputPrep_BGRRow8, InputPrep_BGRRow16, InputPrep_BGRRow24,
                                              InputPrep_BGRRow32, InputPrep_BGRRowAny});
}

ChromaGather ChooseChromaGather(int largest_offset) {
  return ByWindow<ChromaGather>(largest_offset,
                                {InputPrep_ChromaGather8, InputPrep_ChromaGather16, InputPrep_ChromaGather24,
                                 InputPrep_ChromaGather32, InputPrep_ChromaGatherAny});
}

void InputPrep_GrayRow(Plane<const uint8_t> source, int y, const ColumnTaps& taps, uint16_t* filtered) {
  FilterRow<kNoWindow, 1>(source, y, taps, filtered);
}

void BlendRows(const uint16_t* upper, const uint16_t* lower, int lower_weight, int count,
               uint8_t* destination) {
  // lower_weight must lie between 0 and 256. `count` is in values, three for each BGR column.
  const int upper_weight = kWeightOne - lower_weight;
  const uint16x8_t upper_weights = vdupq_n_u16(static_cast<uint16_t>(upper_weight));
  const uint16x8_t lower_weights = vdupq_n_u16(static_cast<uint16_t>(lower_weight));
  const auto blend = [&](int x) ZELTORA_INLINE_LAMBDA {
    return vmovn_u16(Blend8(upper + x, lower + x, upper_weights, lower_weights));
  };
  int x = 0;
  for (; x + 2 * kGroup <= count; x += 2 * kGroup)
    vst1q_u8(destination + x, vcombine_u8(blend(x), blend(x + kGroup)));
  for (; x + kGroup <= count; x += kGroup) vst1_u8(destination + x, blend(x));
  // Values 25,600 above and 51,200 below with lower_weight 64 give (25,600 * 192 + 51,200 * 64) >>
  // 16 = 125, a quarter of the way from 100 to 200.
  for (; x < count; ++x)
    destination[x] =
        static_cast<uint8_t>((upper[x] * upper_weight + lower[x] * lower_weight) >> 2 * kWeightBits);
}

}  // namespace zeltora::input_prep

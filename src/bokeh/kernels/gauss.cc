/*
 * Smooths a plane in two passes. GaussRow makes 16-bit weighted sums along x, and GaussColumn
 * combines a ring of such rows along y and rounds to bytes, so nothing is rounded between the
 * passes. The functions for whole planes split the height into stripes and hand both passes to
 * FilterThroughRing as callbacks. Luma and chroma share the two templates and differ in the number
 * of taps, the channel step and what stands in beyond a row's ends.
 */
#include "bokeh/kernels/gauss.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

#include "base/unroll.h"

namespace zeltora::bokeh {
namespace {

constexpr int kTapTotal = 256;

template <size_t kTaps>
constexpr uint8_t TapAt(const std::array<uint8_t, kTaps>& taps, int offset) {
  return taps[kTaps / 2 + std::abs(offset)];
}

// outside(x, beyond) names the pixel that stands in for pixel `beyond` in the sum of pixel x.
template <int kChannels, size_t kTaps, class Outside>
void GaussRow(uint16_t* out, const uint8_t* in, int pixels, std::array<uint8_t, kTaps> taps,
              Outside outside) {
  constexpr int kRadius = kTaps / 2;
  constexpr int kReach = kRadius * kChannels;
  const int bytes = pixels * kChannels;
  // Near the ends the window leaves the row, so these bytes are computed one by one. Luma pixel 1
  // uses itself in place of pixels -3 to -1, while chroma pair 1 uses pair 0 in place of pair -1.
  ForEachEdgePosition(bytes, kReach, [&](int byte) {
    const int x = byte / kChannels;
    int sum = 0;
    for (int at = x - kRadius; at <= x + kRadius; ++at) {
      const int pixel = at >= 0 && at < pixels ? at : outside(x, at);
      sum += TapAt(taps, at - x) * in[pixel * kChannels + byte % kChannels];
    }
    out[byte] = static_cast<uint16_t>(sum);
  });
  // So short a row has edge positions only, and the count for the blocks below would not be
  // positive.
  if (bytes <= 2 * kReach) return;

  const auto smooth = [taps](const uint8_t* window, uint16_t* to) ZELTORA_INLINE_LAMBDA {
    Words sum = {vdupq_n_u16(0), vdupq_n_u16(0)};
    Unroll<kTaps>([&](int i) ZELTORA_INLINE_LAMBDA {
      // With taps that total 256 a sum is at most 255 * 256 = 65280, which fits 16 bits. The step
      // of kChannels stays within one channel: byte 4 of a chroma row adds up bytes 0, 2, 4, 6 and
      // 8.
      sum = AddProduct(sum, vld1q_u8(window + i * kChannels), vdupq_n_u8(TapAt(taps, i - kRadius)));
    });
    StoreWords(to, sum);
  };
  ForEachBlock(bytes - 2 * kReach, smooth, Read<1, 2 * kReach>(in), Write(out + kReach));
}

template <size_t kTaps>
void GaussColumn(std::array<uint16_t*, kTaps> ring, uint8_t* row, int bytes,
                 std::array<uint8_t, kTaps> taps) {
  constexpr int kRadius = kTaps / 2;
  // Position in the ring's rows, which ForEachBlock is not given. It moves on by 16 with each
  // block, so the blocks must come from left to right without overlap.
  ptrdiff_t x = 0;
  const auto next_eight = [&]() ZELTORA_INLINE_LAMBDA {
    uint32x4_t low = vdupq_n_u32(0), high = vdupq_n_u32(0);
    Unroll<kTaps>([&](int i) ZELTORA_INLINE_LAMBDA {
      const uint16x8_t sums = vld1q_u16(ring[i] + x);
      const uint16x8_t tap = vdupq_n_u16(TapAt(taps, i - kRadius));
      low = vmlal_u16(low, vget_low_u16(sums), vget_low_u16(tap));
      high = vmlal_high_u16(high, sums, tap);
    });
    x += 8;
    // Each pass scaled by 256, and one rounding shift by 16 undoes both: a flat 255 arrives as 255
    // * 65536 and leaves as 255. The narrowing to bytes that follows drops high bits without
    // clamping, so it relies on the total of 256.
    return vrshrn_high_n_u32(vrshrn_n_u32(low, 16), high, 16);
  };
  const auto smooth = [&](uint8_t* out) ZELTORA_INLINE_LAMBDA {
    const uint8x8_t low = vmovn_u16(next_eight());
    vst1q_u8(out, vmovn_high_u16(low, next_eight()));
  };
  ForEachBlock(bytes, smooth, Write(row));
}

void Bokeh_GaussLuma9Rows(InPlane source, OutPlane destination, const LumaTaps& taps, Stripe stripe) {
  FilterThroughRing<uint16_t, 4>(
      source, destination, stripe,
      [&](uint16_t* out, const uint8_t* in) { Bokeh_GaussRow9(out, in, source.width, taps); },
      [&](const auto& ring, uint8_t* out) { Bokeh_GaussColumn9(ring, out, source.width, taps); });
}

void Bokeh_GaussChroma5Rows(InPlane source, OutPlane destination, const ChromaTaps& taps, Stripe stripe) {
  const int pairs = source.width / 2;
  FilterThroughRing<uint16_t, 2>(
      source, destination, stripe,
      [&](uint16_t* out, const uint8_t* in) { Bokeh_GaussRowPairs5(out, in, pairs, taps); },
      [&](const auto& ring, uint8_t* out) { Bokeh_GaussColumnPairs5(ring, out, pairs, taps); });
}

// An odd shortfall moves the centre by one, and a shortfall of 2 or 3 both its neighbours.
void CorrectTotal(std::span<uint8_t> taps) {
  const int shortfall = kTapTotal - std::accumulate(taps.begin(), taps.end(), 0);
  if (std::abs(shortfall) > 3) return;
  const size_t centre = taps.size() / 2;
  // Division and remainder truncate toward zero, so an excess works like a shortfall: -3 takes 1
  // from the centre and 1 from each neighbour. Both neighbours must exist, which takes three taps
  // or more.
  taps[centre] = ClampToByte(taps[centre] + shortfall % 2);
  for (const size_t side : {centre - 1, centre + 1}) taps[side] = ClampToByte(taps[side] + shortfall / 2);
}

}  // namespace

// Samples exp(-x^2 / (2 sigma^2)) around the middle tap and scales the weights to a total of 256
// before rounding. Sigma must not be zero. Five taps with sigma 1 round to 14, 63, 103, 63 and 14,
// which total 257, so CorrectTotal lowers the centre to 102.
void Bokeh_GaussianKernel(std::span<uint8_t> taps, float sigma) {
  std::array<float, LumaTaps().size()> weights;
  float sum = 0;
  for (size_t i = 0; i < taps.size(); ++i) {
    const auto x = static_cast<float>(static_cast<double>(i) - static_cast<double>(taps.size() - 1) * 0.5);
    weights[i] = std::exp(-0.5f / (sigma * sigma) * x * x);
    sum += weights[i];
  }
  for (size_t i = 0; i < taps.size(); ++i) {
    taps[i] = SaturateCast<uint8_t>(double{weights[i] * (1 / sum) * kTapTotal} + 0.5);
  }
  CorrectTotal(taps);
}

void Bokeh_GaussRow9(uint16_t* out, const uint8_t* in, int count, const LumaTaps& taps) {
  GaussRow<1>(out, in, count, taps, [](int centre, int /*beyond*/) { return centre; });
}

void Bokeh_GaussRowPairs5(uint16_t* out, const uint8_t* in, int pairs, const ChromaTaps& taps) {
  GaussRow<2>(out, in, pairs, taps,
              [=](int /*centre*/, int beyond) { return std::clamp(beyond, 0, pairs - 1); });
}

void Bokeh_GaussColumn9(const RowRing<uint16_t, 4>& rows, uint8_t* out, int count, const LumaTaps& taps) {
  GaussColumn(rows, out, count, taps);
}

void Bokeh_GaussColumnPairs5(const RowRing<uint16_t, 2>& rows, uint8_t* out, int pairs,
                             const ChromaTaps& taps) {
  // Along y the channels need no telling apart, so the pairs are filtered as twice as many bytes.
  GaussColumn(rows, out, 2 * pairs, taps);
}

void Bokeh_GaussLuma9(const Stripes& stripes, InPlane source, OutPlane destination, const LumaTaps& taps) {
  ForEachStripe(stripes, kCappedSplit, source.height,
                [&](Stripe stripe) { Bokeh_GaussLuma9Rows(source, destination, taps, stripe); });
}

void Bokeh_GaussChroma5(const Stripes& stripes, InPlane source, OutPlane destination,
                        const ChromaTaps& taps) {
  ForEachStripe(stripes, kCappedSplit, source.height,
                [&](Stripe stripe) { Bokeh_GaussChroma5Rows(source, destination, taps, stripe); });
}

}  // namespace zeltora::bokeh

/*
 * Turns the frame's depth spread and the blur settings into tables indexed by a byte. RampOf
 * places the rise of the blur, and radius, sharpness and Gaussian share follow it by offset from
 * the focus. BuildDepthTables works out the ramp again from spread.widest(), so its blur_table
 * fits only if built with that spread and the same settings.
 */
#include "bokeh/blur_tables.h"

#include "base/numeric.h"

namespace zeltora::bokeh {
namespace {

constexpr int kMaxLevel = 102;  // gives kMaxDiscRadius

// The offsets between which the blur rises from none to full.
struct Ramp {
  int start;
  int end;
};

// A spread of 100 with both ratios at 0.25 gives a ramp from 25 to 75; with both at 0.5 it is
// empty.
Ramp RampOf(int spread, const BlurSettings& settings) {
  const auto share = [spread](float ratio) { return SaturateCast<int>(ratio * static_cast<float>(spread)); };
  return {share(settings.no_blur_ratio), spread - share(settings.full_blur_ratio)};
}

// The foreground is blurred less than the background.
uint8_t NearSideOffset(int distance, int spread, const BlurSettings& settings) {
  const int64_t limit = (int64_t{settings.spread_gain} * spread) >> 4;
  return ClampToByte(std::min(limit, (int64_t{settings.kernel_param} * distance) >> 5));
}

// Sharpness fades over the offsets that the smallest discs take, and over 3 at least.
int FadeLength(Ramp ramp, int largest_radius) {
  constexpr int kShortest = 3;
  if (largest_radius == 0) return kShortest;
  const float per_radius = static_cast<float>(ramp.end - ramp.start) / static_cast<float>(largest_radius);
  const int radii = std::clamp(largest_radius / 4, 1, 6);
  return std::max(static_cast<int>(per_radius * static_cast<float>(radii)), kShortest);
}

// Fixed point with 14 fraction bits; the 8192 rounds. Between 19 and 37 the step is 910, so offset
// 28 gives 127. BuildDepthTables keeps the two bounds at least 3 apart, so the divisor is not 0.
uint8_t Sharpness(int offset, int sharp_until, int blurred_from) {
  if (offset <= sharp_until) return 255;
  const int step = 16384 / (blurred_from - sharp_until);
  return static_cast<uint8_t>((8192 + step * 255 * std::max(blurred_from - offset, 0)) >> 14);
}

}  // namespace

ByteTable Bokeh_BuildBlurTable(int level, int spread, const BlurSettings& settings) {
  ByteTable table{};
  const Ramp ramp = RampOf(spread, settings);
  // An empty ramp would make per_radius zero or negative; the table stays all zero instead.
  if (ramp.end <= ramp.start) return table;
  const int largest = std::max(std::min(level, kMaxLevel) * 41 / 100, 3) / 2;
  const float per_radius = static_cast<float>(ramp.end - ramp.start) / static_cast<float>(largest);
  for (int offset = ramp.start; offset < 256; ++offset) {
    const float radius = static_cast<float>(offset - ramp.start) / per_radius;
    table[offset] = static_cast<uint8_t>(offset < ramp.end ? static_cast<int>(radius) : largest);
  }
  return table;
}

DepthTables BuildDepthTables(const ByteTable& blur_table, DepthSpread spread, const BlurSettings& settings) {
  const Ramp ramp = RampOf(spread.widest(), settings);
  const int sharp_until = ramp.start - ramp.start / 4;
  const int blurred_from = ramp.start + FadeLength(ramp, blur_table.back());

  DepthTables tables{.focus = static_cast<uint8_t>(spread.focus)};
  for (int depth = 0; depth < 256; ++depth) {
    const int behind = depth - spread.focus;
    const int offset = behind > 0 ? behind : NearSideOffset(-behind, spread.widest(), settings);
    tables.radius[depth] = blur_table[offset];
    tables.sharpness[depth] = Sharpness(offset, sharp_until, blurred_from);
  }
  return tables;
}

ByteTable Bokeh_BuildLevelBlurTable(int level, int level_cap, int spread, const BlurSettings& settings) {
  const Ramp ramp = RampOf(spread, settings);
  const int start = std::min(ramp.start, 254), end = std::min(ramp.end, 256);
  const int top = std::min(level, level_cap) * 191 / level_cap + 64;
  ByteTable table;
  for (int i = start; i < 256; ++i) {
    table[i] = static_cast<uint8_t>(i < end ? (i - start) * top / (end - start) : top);
  }
  // Runs second because it reads table[start + 1], which exists as start is at most 254. It
  // replaces entry start and fills those before it with a line from 0.
  for (int i = 0; i <= start; ++i) table[i] = static_cast<uint8_t>(i * table[start + 1] / (start + 1));
  return table;
}

void Bokeh_BlurMap(const Stripes& stripes, InPlane depth, OutPlane offsets, DepthSpread spread,
                   const BlurSettings& settings) {
  constexpr int64_t kUnstretched = 128;
  // In units of 1/128: near 90 and far 60 give 192, so an offset of 40 behind the focus becomes
  // 60. The factor stays below 2.
  const int64_t stretch =
      std::clamp<int64_t>(spread.near * kUnstretched / std::max(spread.far, 1), kUnstretched, 255);
  ByteTable table;
  for (int value = 0; value < 256; ++value) {
    const int behind = value - spread.focus;
    table[value] = behind < 0 ? NearSideOffset(-behind, spread.widest(), settings)
                              : ClampToByte(behind * stretch / kUnstretched);
  }
  Bokeh_ApplyLut(stripes, depth, offsets, table, kFixedSplit);
}

}  // namespace zeltora::bokeh

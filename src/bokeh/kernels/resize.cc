/*
 * Resizes a plane in two steps: source rows are brought to the output's width as 16-bit values
 * times 128, then two such rows are mixed into one output row. Both steps read a table that must
 * have been built for the same sizes. Stripes share the table read-only and keep resized rows in
 * their own scratch memory. Planes give widths in bytes, while the table is built from widths in
 * pixels.
 */
#include "bokeh/kernels/resize.h"

#include <cmath>
#include <utility>

#include "bokeh/kernels/blocks.h"

namespace zeltora::bokeh {
namespace {

constexpr int kWeightBits = 7;
constexpr int kFullWeight = 1 << kWeightBits;
constexpr int kGroup = 8;  // output bytes

using ColumnGroup = ResizeTable::ColumnGroup;

// Returns whether the group's samples fit one window.
bool BuildColumnGroup(int first_byte, int source_width, int channels, int output_width, ColumnGroup& group) {
  for (int i = 0; i < kGroup; ++i) {
    const int byte = std::min(first_byte + i, output_width * channels - 1);
    const ResizeTap tap = Bokeh_ResizeTap(byte / channels, source_width, output_width);
    group.offsets[i] = tap.index * channels + byte % channels;
    // With weight 0 the right sample is the left one again, as the last source pixel has nothing
    // to its right.
    group.offsets[kGroup + i] = group.offsets[i] + (tap.weight != 0 ? channels : 0);
    group.weights[i] = static_cast<uint8_t>(kFullWeight - tap.weight);
    group.weights[kGroup + i] = static_cast<uint8_t>(tap.weight);
  }
  const auto [lowest, highest] = std::ranges::minmax(group.offsets);
  // Moved left where needed, so that a 16-byte load ends within the row. A row of 10 bytes gives
  // -6 here, and the group is refused.
  group.window = std::min(lowest, source_width * channels - kBlock);
  for (int i = 0; i < kBlock; ++i) group.shuffle[i] = static_cast<uint8_t>(group.offsets[i] - group.window);
  return group.window >= 0 && highest < group.window + kBlock;
}

template <class Gather>
ZELTORA_ALWAYS_INLINE void MixColumns(const ResizeTable& table, uint16_t* out, Gather gather) {
  for (const ColumnGroup& group : table.columns) {
    const uint8x16_t samples = gather(group);
    const uint8x16_t weights = vld1q_u8(group.weights);
    // The two weights add up to 128, so a value is at most 255 * 128 = 32640. Differences of two
    // such values still fit a signed word in MixRows.
    vst1q_u16(out, vmlal_high_u8(vmull_u8(vget_low_u8(samples), vget_low_u8(weights)), samples, weights));
    out += kGroup;
  }
}

// One source row at the output's width, times 128.
void ResizeRow(const uint8_t* row, const ResizeTable& table, uint16_t* out) {
  if (table.has_windows) {
    MixColumns(table, out, [row](const ColumnGroup& group) ZELTORA_INLINE_LAMBDA {
      return vqtbl1q_u8(vld1q_u8(row + group.window), vld1q_u8(group.shuffle));
    });
    return;
  }
  MixColumns(table, out, [row](const ColumnGroup& group) ZELTORA_INLINE_LAMBDA {
    uint8_t samples[kBlock];
    for (int i = 0; i < kBlock; ++i) samples[i] = row[group.offsets[i]];
    return vld1q_u8(samples);
  });
}

// `weight` is below 128. Rounding its product down first does not change the rounded sum.
void MixRows(const uint16_t* upper, const uint16_t* lower, int weight, int width, uint8_t* row) {
  // The weight as a 15-bit fraction: 32 becomes 8192, a quarter. 128 would become 32768 and
  // overflow the signed word.
  const int16x8_t fraction = vdupq_n_s16(static_cast<int16_t>(weight << (15 - kWeightBits)));
  const auto mix = [=](const uint16_t* a, const uint16_t* b, uint8_t* out) ZELTORA_INLINE_LAMBDA {
    const Words base = LoadWords(a);
    vst1q_u8(out, RoundToBytes<kWeightBits>(base + TimesFraction(LoadWords(b) - base, fraction)));
  };
  ForEachBlock(width, mix, Roomy(upper), Roomy(lower), Write(row));
}

void Bokeh_ResizeByTableRows(InPlane source, OutPlane destination, const ResizeTable& table, Stripe stripe) {
  // Neighbouring source rows differ in parity, so a buffer for each parity keeps both that are needed.
  int held[2] = {-1, -1};
  const auto resized = [&](int y) {
    uint16_t* buffer = reinterpret_cast<uint16_t*>(stripe.scratch) + y % 2 * RoomyLength(destination.width);
    if (std::exchange(held[y % 2], y) != y) ResizeRow(source.row(y), table, buffer);
    return buffer;
  };
  for (int y = stripe.first; y < stripe.end; ++y) {
    // A tap's weight can round up to 128, which means the next row alone. It is turned into that
    // row with weight 0, and weight 0 does not ask for a row below it.
    const int upper = table.rows[y].index + table.rows[y].weight / kFullWeight;
    const int weight = table.rows[y].weight % kFullWeight;
    MixRows(resized(upper), resized(weight != 0 ? upper + 1 : upper), weight, destination.width,
            destination.row(y));
  }
}

}  // namespace

// Aligns pixel centres. From 4 to 8, position 0 lies at -0.25 and is held at sample 0, position 1
// lies at 0.25 and gives {0, 32}, and position 7 at 3.25 is held at sample 3.
ResizeTap Bokeh_ResizeTap(int position, int source_length, int output_length) {
  const float scale = static_cast<float>(source_length) / static_cast<float>(output_length);
  const float centre = scale * (static_cast<float>(position) + 0.5f) - 0.5f;
  const int index = static_cast<int>(centre);
  const float fraction = centre - static_cast<float>(index);
  if (fraction < 0) return {0, 0};
  if (index >= source_length - 1) return {source_length - 1, 0};
  return {index, static_cast<int32_t>(std::trunc(fraction * kFullWeight + 0.5f))};
}

StatusCode Bokeh_BuildResizeTable(HostHeap heap, Size source, int channels, Size destination,
                                  ResizeTable* table) {
  // Whole blocks of 16: 20 output bytes make 32, thus 4 groups, in which bytes 20 to 31 repeat
  // byte 19.
  const size_t groups = RoundUp(destination.width * channels, kBlock) / kGroup;
  const auto fit = [heap](auto& buffer, size_t size) {
    return buffer.size() == size || buffer.Allocate(size, heap);
  };
  if (!fit(table->columns, groups) || !fit(table->rows, destination.height)) return kOutOfMemory;

  table->has_windows = true;
  int byte = 0;
  for (ColumnGroup& group : table->columns) {
    // `&=` builds the group even after an earlier one did not fit, where `&&` would skip it. The
    // one-by-one path in ResizeRow needs its offsets and weights.
    table->has_windows &= BuildColumnGroup(byte, source.width, channels, destination.width, group);
    byte += kGroup;
  }
  for (int y = 0; y < destination.height; ++y) {
    table->rows[y] = Bokeh_ResizeTap(y, source.height, destination.height);
  }
  return kOk;
}

void Bokeh_ResizeByTable(const Stripes& stripes, InPlane source, OutPlane destination,
                         const ResizeTable& table) {
  if (source.width == destination.width && source.height == destination.height) {
    CopyPlane(source, destination);
    return;
  }
  ForEachStripe(stripes, kCappedSplit, destination.height,
                [&](Stripe stripe) { Bokeh_ResizeByTableRows(source, destination, table, stripe); });
}

}  // namespace zeltora::bokeh

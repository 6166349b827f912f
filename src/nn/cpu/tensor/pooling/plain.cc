// Windows of any shape, each clipped to the input.
#include <algorithm>
#include <limits>
#include <numeric>
#include <span>

#include "base/neon.h"
#include "base/numeric.h"
#include "nn/cpu/tensor/pooling/kernels.h"

namespace zeltora::nn {
namespace {

// Stores pool(channel, row, column) in every output.
template <class T, class Pool>
KivoStatus FillOutput(PlaneStack<T> output, Pool pool) {
  for (int c = 0; c < output.channels; ++c) {
    for (int y = 0; y < output.height; ++y) {
      for (int x = 0; x < output.width; ++x) output.row(c, y)[x] = pool(c, y, x);
    }
  }
  return KivoStatus::kOk;
}

// What the two intervals select of a source plane. It may be empty.
template <class T>
Plane<const T> PartOf(Plane<const T> plane, Interval rows, Interval columns) {
  rows = rows.Within({0, plane.height});
  columns = columns.Within({0, plane.width});
  // Returned before the window is formed, so that no pointer is made for an interval that misses
  // the plane.
  if (rows.size() == 0 || columns.size() == 0) return {};
  return plane.Window(static_cast<int>(columns.begin), static_cast<int>(rows.begin),
                      static_cast<int>(columns.size()), static_cast<int>(rows.size()));
}

template <class Sum, class T>
Sum SumOf(Plane<const T> part) {
  // std::accumulate adds in the type of `sum`, so bytes summed as uint64_t cannot wrap at 255.
  Sum sum = 0;
  for (int y = 0; y < part.height; ++y) sum = std::accumulate(part.row(y), part.row(y) + part.width, sum);
  return sum;
}

uint8_t MaximumOf(const uint8_t* row, int count) {
  uint8_t maximum = 0;
  // Narrow rows skip the vector set-up. For a count of 70, two rounds take 64 bytes and the loop
  // below the last 6.
  if (count >= 32) {
    uint8x16_t lanes = vdupq_n_u8(0);
    for (; count >= 32; count -= 32, row += 32)
      lanes = vmaxq_u8(lanes, vmaxq_u8(vld1q_u8(row), vld1q_u8(row + 16)));
    maximum = vmaxvq_u8(lanes);
  }
  for (int x = 0; x < count; ++x) maximum = std::max(maximum, row[x]);
  return maximum;
}

}  // namespace

void MaxPoolWithMask(const PoolingKernelArgs& args, PlaneStack<float> mask) {
  FillOutput(args.output, [&](int c, int y, int x) {
    const Plane<const float> part = PartOf(args.source.plane(c), args.rows.Window(y), args.columns.Window(x));
    float best = std::numeric_limits<float>::lowest();
    const float* place = nullptr;
    for (int row = 0; row < part.height; ++row) {
      for (const float& value : std::span(part.row(row), part.width)) {
        // The strict comparison keeps the first of equal maxima and passes over a NaN, which never
        // compares greater.
        if (value > best) best = value, place = &value;
      }
    }
    if (mask.data && place) {
      const ptrdiff_t offset = place - args.source.channel(c);
      // The offset counts the pitch's spare elements, which the mask must not. With a width of 5
      // and a pitch of 8, offset 19 is row 2, column 3, and is stored as 13.
      const ptrdiff_t row = offset / args.source.row_pitch, column = offset % args.source.row_pitch;
      mask.row(c, y)[x] = static_cast<float>(row * args.source.width + column);
    }
    return best;
  });
}

KivoStatus mf_Kivo_Pooling_C_FL(const PoolingKernelArgs& args) {
  if (args.method == PoolingMethod::kMax) {
    // An empty mask has no data, so only the maxima are written.
    MaxPoolWithMask(args, {});
    return KivoStatus::kOk;
  }
  if (args.method != PoolingMethod::kAverage) return KivoStatus::kBadArgument;
  return FillOutput(args.output, [&](int c, int y, int x) {
    const Interval rows = args.rows.Counted(y), columns = args.columns.Counted(x);
    const int64_t count = rows.size() * columns.size();
    // The sum covers the source alone but the divisor covers all counted positions, so a counted
    // border acts as zeros: one value of 8 in a counted 2 x 2 window gives 2.
    return count == 0 ? 0
                      : SumOf<float>(PartOf(args.source.plane(c), rows, columns)) / static_cast<float>(count);
  });
}

KivoStatus mf_Kivo_MaxPoolingCommon_C_Qua(const PoolingKernelArgsQua& args) {
  return FillOutput(args.output, [&](int c, int y, int x) {
    const Plane<const uint8_t> part =
        PartOf(args.source.plane(c), args.rows.Window(y), args.columns.Window(x));
    // Zero is the lowest byte, so it serves both as the start and as the result of an empty
    // window.
    uint8_t maximum = 0;
    for (int row = 0; row < part.height; ++row)
      maximum = std::max(maximum, MaximumOf(part.row(row), part.width));
    return maximum;
  });
}

KivoStatus mf_Kivo_AvePoolingCommon_C_Qua(const PoolingKernelArgsQua& args) {
  return FillOutput(args.output, [&](int c, int y, int x) {
    const Interval rows = args.rows.Counted(y), columns = args.columns.Counted(x);
    const Plane<const uint8_t> part = PartOf(args.source.plane(c), rows, columns);
    const uint64_t count = rows.size() * columns.size();
    // The part is clipped from the same intervals, so it never exceeds `count` and the difference
    // cannot wrap. These positions enter the sum as pad_value.
    const uint64_t outside = count - int64_t{part.height} * part.width;
    const uint64_t sum = SumOf<uint64_t>(part) + outside * args.pad_value;
    // Rounds in integers, with halves going up: a sum of 10 over 4 positions gives 24 / 8 = 3, and
    // a sum of 9 gives 22 / 8 = 2.
    return static_cast<uint8_t>(DivOrZero(2 * sum + count, 2 * count));
  });
}

}  // namespace zeltora::nn

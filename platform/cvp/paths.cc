/*
 * Computes the surcharges of a row of pixels from two path states: one held in registers that runs
 * along the row, and one stored for each column that carries over from the row before. Begin must
 * precede the first AddRow of a sweep, and the rows must then follow without gaps, because the
 * stored column state is taken to belong to the neighbouring row. The arithmetic is in plain bytes
 * that neither saturate nor widen, so the penalties and limits depend on each other.
 */
#include "paths.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "base/neon.h"
#include "base/unroll.h"
#include "census.h"

namespace zeltora::cvp {
namespace {

constexpr uint8_t kStepPenalty = 10;
constexpr int kMinJumpPenalty = 24;
constexpr int kHalvingContrast = 8;  // the difference of brightness that halves the penalty of a jump

// The penalty of a jump, by the difference of brightness between the two pixels.
constexpr std::array<uint8_t, 256> kJumpPenalty = [] {
  std::array<uint8_t, 256> table{};
  for (int contrast = 0; contrast < 256; ++contrast) {
    // Equal brightness gives 120, a contrast of 8 gives 60, and from 32 on the result stays at the
    // minimum of 24.
    table[contrast] =
        std::max(kMinJumpPenalty, kMaxSurcharge * kHalvingContrast / (kHalvingContrast + contrast));
  }
  return table;
}();

// Stands for the disparities outside the range. No sum below leaves a byte.
constexpr uint8_t kBarred = 255 - kStepPenalty;
// The first condition keeps a path's cost at or below kBarred, so that adding kStepPenalty gives
// at most 255. The second lets the surcharges of two paths share a byte.
static_assert(kMaxMatchCost + kMaxSurcharge <= kBarred && 2 * kMaxSurcharge <= 255);

using Costs = std::array<uint8x16_t, kCostVectors>;

ZELTORA_ALWAYS_INLINE Costs Load(const uint8_t* from) {
  return {vld1q_u8(from), vld1q_u8(from + kLanes), vld1q_u8(from + 2 * kLanes), vld1q_u8(from + 3 * kLanes)};
}

// Stores a + b.
ZELTORA_ALWAYS_INLINE void StoreSum(uint8_t* to, const Costs& a, const Costs& b) {
  Unroll<kCostVectors>([&](auto i)
                           ZELTORA_INLINE_LAMBDA { vst1q_u8(to + i * kLanes, vaddq_u8(a[i], b[i])); });
}

// What each disparity pays on top of its matching cost, given the path's costs at the previous pixel.
ZELTORA_ALWAYS_INLINE Costs Surcharges(const Costs& path, int contrast) {
  // Subtracting the lowest cost keeps path costs from growing along the path. It also turns a jump
  // from the best disparity into the bare penalty, which caps the result. With a lowest cost of
  // 20, an own cost of 50 and a neighbour at 25, the step costs 35 and the surcharge is 15.
  const uint8x16_t lowest =
      vdupq_n_u8(vminvq_u8(vminq_u8(vminq_u8(path[0], path[1]), vminq_u8(path[2], path[3]))));
  const uint8x16_t jump = vld1q_dup_u8(&kJumpPenalty[std::abs(contrast)]);
  const uint8x16_t barred = vdupq_n_u8(kBarred);
  // Entry i is the vector before path[i] and entry i + 2 the one after it, so the two ends need no
  // special case.
  const uint8x16_t fenced[] = {barred, path[0], path[1], path[2], path[3], barred};
  Costs result;
  Unroll<kCostVectors>([&](auto i) ZELTORA_INLINE_LAMBDA {
    const uint8x16_t before = vextq_u8(fenced[i], path[i], kLanes - 1);
    const uint8x16_t after = vextq_u8(path[i], fenced[i + 2], 1);
    const uint8x16_t step = vaddq_u8(vminq_u8(before, after), vdupq_n_u8(kStepPenalty));
    result[i] = vminq_u8(vsubq_u8(vminq_u8(path[i], step), lowest), jump);
  });
  return result;
}

}  // namespace

bool PathSweep::Allocate(int max_width) { return column_paths_.Allocate(max_width * kDisparities); }

void PathSweep::Begin(Plane<const uint8_t> image, Direction direction) {
  image_ = image;
  direction_ = direction;
  // With all costs zero, the first row pays no surcharge along its columns, whatever the contrast
  // to the border.
  std::memset(column_paths_.data(), 0, image.width * kDisparities);
}

void PathSweep::AddRow(int y, const uint8_t* costs, uint8_t* surcharges) {
  const int step = direction_;
  const int width = image_.width;
  const uint8_t* row = image_.row(y);
  const uint8_t* previous_row = image_.row(y - step);
  uint8_t* column_paths = column_paths_.data();

  Costs row_path = {};
  for (ptrdiff_t x = step > 0 ? 0 : width - 1, remaining = width; remaining > 0; x += step, --remaining) {
    uint8_t* column_path = column_paths + x * kDisparities;
    const Costs along_row = Surcharges(row_path, row[x] - row[x - step]);
    // Uses the column's state from the previous row, which the StoreSum below replaces.
    const Costs along_column = Surcharges(Load(column_path), row[x] - previous_row[x]);
    const Costs matching = Load(costs + x * kDisparities);
    Unroll<kCostVectors>([&](auto i)
                             ZELTORA_INLINE_LAMBDA { row_path[i] = vaddq_u8(matching[i], along_row[i]); });
    StoreSum(column_path, matching, along_column);
    // Leaves the matching cost out; the winner picker adds it once for each path.
    StoreSum(surcharges + x * kDisparities, along_row, along_column);
  }
}

}  // namespace zeltora::cvp

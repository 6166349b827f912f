// A candidate is one 16-bit key, its total cost above its disparity, so that the least key is the winner.
#include "winners.h"

#include <array>
#include <cstdlib>

#include "base/neon.h"
#include "base/unroll.h"
#include "census.h"
#include "paths.h"

namespace zeltora::cvp {
namespace {

constexpr int kDisparityBits = 6;
constexpr uint16_t kNoKey = 0xFFFF;
static_assert(kDisparities == 1 << kDisparityBits &&
              kPaths * (kMaxMatchCost + kMaxSurcharge) < kNoKey >> kDisparityBits);

constexpr int kUniquenessPercent = 5;  // by which the runner-up must cost more
constexpr int kMaxDisagreement = 1;    // between the two images' choices

constexpr int kKeyLanes = 8;
constexpr int kKeyVectors = kDisparities / kKeyLanes;
constexpr int kMaxDisparity = kDisparities - 1;
using Keys = std::array<uint16x8_t, kKeyVectors>;

constexpr int CostOf(uint16_t key) { return key >> kDisparityBits; }
constexpr int DisparityOf(uint16_t key) { return key & kMaxDisparity; }

constexpr std::array<uint16_t, kDisparities> kLaneDisparity = [] {
  std::array<uint16_t, kDisparities> table{};
  for (int lane = 0; lane < kDisparities; ++lane) table[lane] = kMaxDisparity - lane;
  return table;
}();

// Read from entry D on, it has kNoKey in the lanes of D and its two neighbours.
constexpr std::array<uint16_t, 2 * kDisparities> kNeighbourhood = [] {
  std::array<uint16_t, 2 * kDisparities> table{};
  table[kMaxDisparity - 1] = table[kMaxDisparity] = table[kMaxDisparity + 1] = kNoKey;
  return table;
}();

ZELTORA_ALWAYS_INLINE Keys LoadKeys(const RowCosts& costs, ptrdiff_t x) {
  Keys keys;
  Unroll<kKeyVectors>([&](auto i) ZELTORA_INLINE_LAMBDA {
    const ptrdiff_t at = x * kDisparities + i * kKeyLanes;
    const uint16x8_t surcharges = vaddl_u8(vld1_u8(costs.downward + at), vld1_u8(costs.upward + at));
    const uint16x8_t total = vmlal_u8(surcharges, vld1_u8(costs.matching + at), vdup_n_u8(kPaths));
    keys[i] = vorrq_u16(vshlq_n_u16(total, kDisparityBits), vld1q_u16(&kLaneDisparity[i * kKeyLanes]));
  });
  return keys;
}

template <class KeysAt>
ZELTORA_ALWAYS_INLINE uint16_t Least(KeysAt keys_at) {
  uint16x8_t least = keys_at(0);
  Unroll<kKeyVectors - 1>([&](auto i) ZELTORA_INLINE_LAMBDA { least = vminq_u16(least, keys_at(i + 1)); });
  return vminvq_u16(least);
}

ZELTORA_ALWAYS_INLINE uint8_t UniqueWinner(const Keys& keys) {
  const uint16_t winner = Least([&](int i) ZELTORA_INLINE_LAMBDA { return keys[i]; });
  const uint16_t* excluded = &kNeighbourhood[DisparityOf(winner)];
  const uint16_t runner_up = Least(
      [&](int i) ZELTORA_INLINE_LAMBDA { return vorrq_u16(keys[i], vld1q_u16(excluded + i * kKeyLanes)); });
  const bool unique = CostOf(runner_up) * 100 > CostOf(winner) * (100 + kUniquenessPercent);
  return unique ? DisparityOf(winner) + 1 : kUnknown;
}

// `window` has the best keys so far of the right pixels that the previous left pixel could point at. Moves
// it on by one pixel and enters the keys of the next.
ZELTORA_ALWAYS_INLINE void SlideAndEnter(Keys& window, const Keys& keys) {
  Unroll<kKeyVectors>([&](auto i) ZELTORA_INLINE_LAMBDA {
    uint16x8_t next = vdupq_n_u16(kNoKey);
    if constexpr (i + 1 < kKeyVectors) next = window[i + 1];
    window[i] = vminq_u16(vextq_u16(window[i], next, 1), keys[i]);
  });
}

}  // namespace

bool WinnerPicker::Allocate(int max_width) { return right_winners_.Allocate(kMaxDisparity + max_width); }

void WinnerPicker::PickRow(const RowCosts& row_costs, int width, uint8_t* disparities) {
  const RowCosts costs = row_costs;
  uint16_t* right_winners = right_winners_.data() + kMaxDisparity;
  Keys window;
  window.fill(vdupq_n_u16(kNoKey));
  for (int x = 0; x < width; ++x) {
    const Keys keys = LoadKeys(costs, x);
    disparities[x] = UniqueWinner(keys);
    SlideAndEnter(window, keys);
    right_winners[x - kMaxDisparity] = vgetq_lane_u16(window[0], 0);
  }
  Unroll<kKeyVectors>([&](auto i) ZELTORA_INLINE_LAMBDA {
    vst1q_u16(right_winners + width - kDisparities + i * kKeyLanes, window[i]);
  });

  for (int x = 0; x < width; ++x) {
    if (disparities[x] == kUnknown) continue;
    const int disparity = disparities[x] - 1;
    if (disparity > x || std::abs(DisparityOf(right_winners[x - disparity]) - disparity) > kMaxDisagreement) {
      disparities[x] = kUnknown;
    }
  }
}

}  // namespace zeltora::cvp

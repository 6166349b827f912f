/*
 * Moves depth codes of the current map toward a colour-weighted mean of nearby codes in the
 * previous map. Within a row, single pixels lead up to a column where groups of eight can take
 * over, and single pixels finish the row. A pixel reads no code of the current map but its own, so
 * the order of pixels does not matter; the previous map must be separate memory.
 */
#include "stereo/temporal_blend.h"

#include <algorithm>
#include <cstdlib>

#include "base/neon.h"
#include "base/numeric.h"
#include "stereo/guide_image.h"

namespace zeltora {
namespace {

constexpr int kGroup = 8;         // pixels of a vector step
constexpr int kColourNoise = 15;  // added to every difference of colour
constexpr float kFarPull = 0.8f;

// The rows or columns of a window, both ends included; none if it lies well beyond the last one.
struct Window {
  // For size 10, centre 0 gives 0 to 1, centre 10 gives 9 to 9, and centre 11 gives none. A centre
  // before the start still gives 0 to 0.
  Window(int centre, int size)
      : first(std::clamp(centre - 1, 0, size - 1)),
        last(centre > size ? -1 : std::clamp(centre + 1, 0, size - 1)) {}

  bool empty() const { return last < first; }

  int first;
  int last;
};

float ExactQuotient(float a, float b) { return a / b; }
// The bare estimate, with no refining step, as in Group: the single pixels that lead a row divide
// as the groups after them do.
float EstimatedQuotient(float a, float b) { return a * vgetq_lane_f32(vrecpeq_f32(vdupq_n_f32(b)), 0); }

ZELTORA_ALWAYS_INLINE float32x4x2_t ToFloats(uint16x8_t values) {
  return {{vcvtq_f32_u32(vmovl_u16(vget_low_u16(values))), vcvtq_f32_u32(vmovl_u16(vget_high_u16(values)))}};
}

struct Blend {
  template <auto Divide>
  void Pixel(int x, int y, Window rows) const {
    const Window columns(x - shift_x, current.map.width);
    if (columns.empty()) return;
    const uint8_t* colour = &current.guide.at(kGuideChannels * x, y);
    float sum = 0, total_weight = 0;
    for (int row = rows.first; row <= rows.last; ++row) {
      for (int column = columns.first; column <= columns.last; ++column) {
        const uint8_t* earlier = &previous.guide.at(kGuideChannels * column, row);
        int difference = kColourNoise;
        for (int c = 0; c < kGuideChannels; ++c) difference += std::abs(colour[c] - earlier[c]);
        // The noise keeps the divisor at 15 or more. An equal colour weighs about 1/15, one that
        // differs by 60 in all about 1/75.
        const float weight = Divide(1, static_cast<float>(difference));
        sum += weight * previous.map.at(column, row);
        total_weight += weight;
      }
    }
    uint8_t& code = current.map.at(x, y);
    // A far code of 200 with a mean of 150 changes by -40, to 160.
    const float change = (Divide(sum, total_weight) - code) * (code > far_threshold ? kFarPull : near_pull);
    code = SaturateCast<uint8_t>(code + change + 0.5);
  }

  // For kGroup pixels whose windows all have three columns.
  void Group(int x, int y, Window rows) const {
    const uint8x8x3_t colour = vld3_u8(&current.guide.at(kGuideChannels * x, y));
    float32x4_t sum[2] = {}, total_weight[2] = {};
    for (int row = rows.first; row <= rows.last; ++row) {
      // Each load takes eight neighbours, one for each pixel of the group. Columns x - shift_x - 1
      // to x - shift_x + 8 are thus read without clamping, and Row must keep them inside the map.
      for (int column = x - shift_x - 1; column <= x - shift_x + 1; ++column) {
        const uint8x8x3_t earlier = vld3_u8(&previous.guide.at(kGuideChannels * column, row));
        // Sixteen bits are ample: the largest sum is 15 + 3 * 255 = 780.
        uint16x8_t difference = vdupq_n_u16(kColourNoise);
        for (int c = 0; c < kGuideChannels; ++c)
          difference = vaddw_u8(difference, vabd_u8(colour.val[c], earlier.val[c]));
        const float32x4x2_t differences = ToFloats(difference);
        const float32x4x2_t depths = ToFloats(vmovl_u8(vld1_u8(&previous.map.at(column, row))));
        for (int half = 0; half < 2; ++half) {
          const float32x4_t weight = vrecpeq_f32(differences.val[half]);
          sum[half] = vaddq_f32(sum[half], vmulq_f32(weight, depths.val[half]));
          total_weight[half] = vaddq_f32(total_weight[half], weight);
        }
      }
    }
    const float32x4x2_t codes = ToFloats(vmovl_u8(vld1_u8(&current.map.at(x, y))));
    const auto blended = [&](int half) ZELTORA_INLINE_LAMBDA {
      const float32x4_t code = codes.val[half];
      const float32x4_t mean = vmulq_f32(sum[half], vrecpeq_f32(total_weight[half]));
      const uint32x4_t far = vcgtq_f32(code, vdupq_n_f32(far_threshold));
      const float32x4_t pull = vbslq_f32(far, vdupq_n_f32(kFarPull), vdupq_n_f32(near_pull));
      // Rounds to nearest and turns negatives into 0; the narrowing to bytes below caps at 255.
      return vqmovun_s32(vcvtaq_s32_f32(vaddq_f32(code, vmulq_f32(vsubq_f32(mean, code), pull))));
    };
    vst1_u8(&current.map.at(x, y), vqmovn_u16(vcombine_u16(blended(0), blended(1))));
  }

  void Row(int y, Window rows) const {
    const int width = current.map.width;
    // Bounds the groups on the right. With width 100 and shift_x -10 this is 88: the last group
    // starts at 80 and reads up to column 98.
    const int exact_from = RoundUp(std::max(width + std::min(shift_x, 0) - kGroup, 0), kGroup);
    int x = 0;
    // Past shift_x, the leftmost column of a window is 0 or more. Starting groups at multiples of
    // kGroup makes them end exactly at exact_from.
    for (; x < exact_from && (x <= shift_x || x % kGroup != 0); ++x) Pixel<EstimatedQuotient>(x, y, rows);
    for (; x < exact_from; x += kGroup) Group(x, y, rows);
    for (; x < width; ++x) Pixel<ExactQuotient>(x, y, rows);
  }

  GuidedMap current;
  GuidedMap previous;
  int shift_x;
  uint8_t far_threshold;
  // At 0, codes up to the threshold stay as they are; at 1 they become the mean.
  float near_pull;
};

}  // namespace

void Depth_TemporalBlend(const GuidedMap& current, const GuidedMap& previous, uint8_t far_threshold,
                         const FrameMotion& motion) {
  // Any shift that needs more than 16 bits is as far beyond the map as the largest that does not.
  const Blend blend{current, previous, SaturateCast<int16_t>(motion.shift.x), far_threshold,
                    1 - motion.weight};
  const int shift_y = SaturateCast<int16_t>(motion.shift.y);
  for (int y = 0; y < current.map.height; ++y) {
    const Window rows(y - shift_y, current.map.height);
    // A row without a window keeps its codes.
    if (!rows.empty()) blend.Row(y, rows);
  }
}

}  // namespace zeltora

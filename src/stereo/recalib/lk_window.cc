// A window is walked in columns of eight pixels, top to bottom, so each row is loaded once. For every eight
// pixels it stores their intensities, their dx and their dy; the derivatives beyond its width are zero.
#include "stereo/recalib/lk_window.h"

#include <cmath>

#include "base/numeric.h"
#include "stereo/recalib/lanes.h"

namespace zeltora {
namespace {

constexpr int kLanes = 8;
constexpr int kStoredPerGroup = 3 * kLanes;
constexpr int kWeightBits = 14;
constexpr int kIntensityFractionBits = 5;
constexpr float kSumScale = 0x1p-20f;

// Eight samples of a row, and their right neighbours.
struct RowTaps {
  int16x8_t left;
  int16x8_t right;
};

ZELTORA_ALWAYS_INLINE RowTaps LoadTaps(const uint8_t* pixels) {
  return {LoadWidened(pixels), LoadWidened(pixels + 1)};
}
ZELTORA_ALWAYS_INLINE RowTaps LoadTaps(const int16_t* pairs) {
  return {vld1q_s16(pairs), vld1q_s16(pairs + 2)};
}

// Yields the interpolated rows of eight samples, one after another, without their lowest kShift bits.
template <class T, int kShift>
class Interpolator {
 public:
  Interpolator(const T* first, ptrdiff_t pitch, const WindowOrigin& origin)
      : row_(first), pitch_(pitch), weights_(vld1_s16(origin.weights)), upper_(LoadTaps(first)) {}

  ZELTORA_ALWAYS_INLINE int16x8_t Next() {
    const RowTaps lower = LoadTaps(row_ += pitch_);
    const auto weigh = [&](auto half) ZELTORA_INLINE_LAMBDA {
      int32x4_t sum = vmull_lane_s16(half(upper_.left), weights_, 0);
      sum = vmlal_lane_s16(sum, half(upper_.right), weights_, 1);
      sum = vmlal_lane_s16(sum, half(lower.left), weights_, 2);
      return vrshrn_n_s32(vmlal_lane_s16(sum, half(lower.right), weights_, 3), kShift);
    };
    const int16x8_t row = vcombine_s16(weigh([](int16x8_t v) { return vget_low_s16(v); }),
                                       weigh([](int16x8_t v) { return vget_high_s16(v); }));
    upper_ = lower;
    return row;
  }

 private:
  const T* row_;
  ptrdiff_t pitch_;
  int16x4_t weights_;
  RowTaps upper_;
};

using IntensityRows = Interpolator<uint8_t, kWeightBits - kIntensityFractionBits>;
using DerivativeRows = Interpolator<int16_t, kWeightBits>;

class ProductSum {
 public:
  ZELTORA_ALWAYS_INLINE void Add(int16x8_t a, int16x8_t b) {
    const int32x4_t products = vmlal_high_s16(vmull_s16(vget_low_s16(a), vget_low_s16(b)), a, b);
    lanes_ = vaddq_f32(lanes_, vcvtq_f32_s32(products));
  }

  float Scaled() const {
    float lanes[4];
    vst1q_f32(lanes, lanes_);
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) * kSumScale;
  }

 private:
  float32x4_t lanes_ = vdupq_n_f32(0);
};

// All ones in the first `count` lanes.
int16x8_t FirstLanes(int count) {
  static constexpr int16_t kLaneNumbers[kLanes] = {0, 1, 2, 3, 4, 5, 6, 7};
  return vreinterpretq_s16_u16(vcltq_s16(vld1q_s16(kLaneNumbers), vdupq_n_s16(std::min(count, kLanes))));
}

}  // namespace

// Both coordinates at once: the pixel by a saturating conversion that rounds down, and the weights, rounded
// half away from zero, from products formed as single floats.
WindowOrigin::WindowOrigin(Point2f corner) {
  const float32x4_t point = vcombine_f32(vld1_f32(&corner.x), vld1_f32(&corner.x));
  const float32x4_t fraction = vsubq_f32(point, vrndmq_f32(point));  // a, b, a, b
  const float32x4_t rest = vsubq_f32(vdupq_n_f32(1), fraction);
  // (1 - a, a, 1 - a, a) times (1 - b, 1 - b, b, b)
  const float32x4_t across = vtrn1q_f32(rest, fraction);
  const float32x4_t down = vcombine_f32(vdup_laneq_f32(rest, 1), vdup_laneq_f32(fraction, 1));
  const float32x4_t scaled = vmulq_n_f32(vmulq_f32(across, down), 1 << kWeightBits);
  const int32x4_t pixel = vcvtmq_s32_f32(point);
  x = vgetq_lane_s32(pixel, 0);
  y = vgetq_lane_s32(pixel, 1);
  vst1_s16(weights, vmovn_s32(vcvtaq_s32_f32(scaled)));
  weights[3] = static_cast<int16_t>((1 << kWeightBits) - weights[0] - weights[1] - weights[2]);
}

size_t LkWindow::StorageElements(ImageSize size) {
  return size_t{kStoredPerGroup} * DivCeil(size.width, kLanes) * size.height;
}

GradientMatrix LkWindow::Capture(Plane<const uint8_t> image, Plane<const int16_t> derivatives,
                                 const WindowOrigin& origin) {
  ProductSum xx, xy, yy;
  int16_t* stored = storage_;
  for (int column = 0; column < size_.width; column += kLanes) {
    const int x = origin.x + column;
    const int16x8_t inside = FirstLanes(size_.width - column);
    IntensityRows intensities(&image.at(x, origin.y), image.pitch, origin);
    DerivativeRows first_pairs(&derivatives.at(2 * x, origin.y), derivatives.pitch, origin);
    DerivativeRows last_pairs(&derivatives.at(2 * x + kLanes, origin.y), derivatives.pitch, origin);
    for (int row = 0; row < size_.height; ++row, stored += kStoredPerGroup) {
      const int16x8_t first = first_pairs.Next();
      const int16x8_t last = last_pairs.Next();
      const int16x8_t dx = vandq_s16(vuzp1q_s16(first, last), inside);
      const int16x8_t dy = vandq_s16(vuzp2q_s16(first, last), inside);
      vst1q_s16(stored, intensities.Next());
      vst1q_s16(stored + kLanes, dx);
      vst1q_s16(stored + 2 * kLanes, dy);
      xx.Add(dx, dx);
      xy.Add(dx, dy);
      yy.Add(dy, dy);
    }
  }
  return {xx.Scaled(), xy.Scaled(), yy.Scaled()};
}

Point2f LkWindow::Mismatch(Plane<const uint8_t> image, const WindowOrigin& origin) const {
  ProductSum along_x, along_y;
  const int16_t* stored = storage_;
  for (int column = 0; column < size_.width; column += kLanes) {
    IntensityRows intensities(&image.at(origin.x + column, origin.y), image.pitch, origin);
    for (int row = 0; row < size_.height; ++row, stored += kStoredPerGroup) {
      const int16x8_t difference = vsubq_s16(intensities.Next(), vld1q_s16(stored));
      along_x.Add(difference, vld1q_s16(stored + kLanes));
      along_y.Add(difference, vld1q_s16(stored + 2 * kLanes));
    }
  }
  return {along_x.Scaled(), along_y.Scaled()};
}

}  // namespace zeltora

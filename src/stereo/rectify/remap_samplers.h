// The luma of a remap, eight output pixels at a time or one. Their sources lie anywhere, so the bytes are
// gathered lane by lane: two to a row for the bilinear rule, four to a row for the box.
#pragma once

#include <cstring>

#include "base/numeric.h"
#include "base/unroll.h"
#include "stereo/recalib/gray_image.h"
#include "stereo/rectify/remap_task.h"

namespace zeltora {

inline constexpr int kSampledLanes = 8;
inline constexpr int kBoxBits = 4;  // 16 pixels, from one before a position to two after it

// The value at byte `index` of a plane; only kBilinear reads the weight word.
uint8_t Remap_SamplePixel(uint32_t index, uint32_t weights, const uint8_t* plane, ptrdiff_t pitch,
                          RemapMode kind);

// The value at a position within the plane, whose width counts pixels here. A neighbouring row or column that
// does not exist is replaced by the position's own.
uint8_t RemapFloat_SamplePixel(Plane<const uint8_t> plane, int bytes_per_pixel, RemapMode kind,
                               Point2f position);

template <class T>
ZELTORA_ALWAYS_INLINE T LoadUnaligned(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

// Eight pixels and their right neighbours.
struct Taps8 {
  uint16x8_t left;
  uint16x8_t right;
};

ZELTORA_ALWAYS_INLINE Taps8 SplitBytes(uint16x8_t pairs) {
  return {vandq_u16(pairs, vdupq_n_u16(0xFF)), vshrq_n_u16(pairs, 8)};
}

ZELTORA_ALWAYS_INLINE Taps8 GatherTaps(const uint8_t* plane, const uint32_t* offsets) {
  uint16x8_t pairs = vdupq_n_u16(0);
  Unroll<kSampledLanes>([&](auto i) ZELTORA_INLINE_LAMBDA {
    pairs = vsetq_lane_u16(LoadUnaligned<uint16_t>(plane + offsets[i]), pairs, i);
  });
  return SplitBytes(pairs);
}

ZELTORA_ALWAYS_INLINE uint8x8_t BoxMeans(Plane<const uint8_t> plane, const uint32_t* offsets) {
  uint16x8_t halves[2] = {vdupq_n_u16(0), vdupq_n_u16(0)};  // of four boxes each: left half, right half
  Unroll<2>([&](auto group) ZELTORA_INLINE_LAMBDA {
    Unroll<4>([&](auto dy) ZELTORA_INLINE_LAMBDA {
      const uint8_t* corner = plane.data + (dy - 1) * plane.pitch - 1;
      uint32x4_t rows = vdupq_n_u32(LoadUnaligned<uint32_t>(corner + offsets[4 * group]));
      Unroll<3>([&](auto i) ZELTORA_INLINE_LAMBDA {
        rows = vsetq_lane_u32(LoadUnaligned<uint32_t>(corner + offsets[4 * group + i + 1]), rows, i + 1);
      });
      halves[group] = vpadalq_u8(halves[group], vreinterpretq_u8_u32(rows));
    });
  });
  return vshrn_n_u16(vpaddq_u16(halves[0], halves[1]), kBoxBits);
}

// A sampler serves one output row. Group(x) and Pixel(x) give luma, ChromaOffset(x) a byte offset in plane 1.
template <RemapMode kMode>
class TableSampler {
 public:
  static constexpr bool kWritesYv12 = false;

  TableSampler(const RemapTask& task, int y)
      : source_(LumaPlane(*task.source)),
        index_(task.tables->index.view().row(y)),
        chroma_(task.tables->chroma.view().row(y)),
        weights_(task.tables->weights.view().row(y)) {}

  ZELTORA_ALWAYS_INLINE uint8x8_t Group(int x) const {
    if constexpr (kMode == RemapMode::kBox) return BoxMeans(source_, index_ + x);
    const uint16x8_t first = vreinterpretq_u16_u32(vld1q_u32(weights_ + x));
    const uint16x8_t last = vreinterpretq_u16_u32(vld1q_u32(weights_ + x + 4));
    const uint16x8_t upper = Weigh(GatherTaps(source_.row(0), index_ + x), vuzp2q_u16(first, last));
    const uint16x8_t lower = Weigh(GatherTaps(source_.row(1), index_ + x), vuzp1q_u16(first, last));
    return vshrn_n_u16(vaddq_u16(upper, lower), kRemapWeightBits);
  }

  uint8_t Pixel(int x) const {
    return Remap_SamplePixel(index_[x], kMode == RemapMode::kBox ? 0 : weights_[x], source_.data,
                             source_.pitch, kMode);
  }

  uint32_t ChromaOffset(int x) const { return chroma_[x]; }

 private:
  // The high byte of a pair of weights is the left pixel's.
  static ZELTORA_ALWAYS_INLINE uint16x8_t Weigh(Taps8 taps, uint16x8_t weight_pairs) {
    const auto [of_right, of_left] = SplitBytes(weight_pairs);
    return vmlaq_u16(vmulq_u16(taps.left, of_left), taps.right, of_right);
  }

  Plane<const uint8_t> source_;
  const uint32_t* index_;
  const uint32_t* chroma_;
  const uint32_t* weights_;
};

template <RemapMode kMode>
class FloatSampler {
 public:
  static constexpr bool kWritesYv12 = true;

  FloatSampler(const RemapTask& task, int y)
      : source_(LumaPlane(*task.source)),
        layout_(SourceLayout::Of(*task.source)),
        x_(task.maps.x.row(y)),
        y_(task.maps.y.row(y)) {}

  ZELTORA_ALWAYS_INLINE uint8x8_t Group(int x) const {
    uint32_t offsets[kSampledLanes];
    const Fractions first = Locate(x, offsets);
    const Fractions last = Locate(x + 4, offsets + 4);
    if constexpr (kMode == RemapMode::kBox) return BoxMeans(source_, offsets);
    const Taps8 upper = GatherTaps(source_.row(0), offsets);
    const Taps8 lower = GatherTaps(source_.row(1), offsets);
    const auto interpolate = [&](Fractions fraction, auto half) ZELTORA_INLINE_LAMBDA {
      const auto along = [&](Taps8 taps) ZELTORA_INLINE_LAMBDA {
        return Mix(ToFloat(half(taps.left)), ToFloat(half(taps.right)), fraction.x);
      };
      return vqmovun_s32(vcvtq_s32_f32(Mix(along(upper), along(lower), fraction.y)));
    };
    return vqmovn_u16(vcombine_u16(interpolate(first, [](uint16x8_t v) { return vget_low_u16(v); }),
                                   interpolate(last, [](uint16x8_t v) { return vget_high_u16(v); })));
  }

  uint8_t Pixel(int x) const { return RemapFloat_SamplePixel(source_, 1, kMode, {x_[x], y_[x]}); }

  uint32_t ChromaOffset(int x) const {
    return SaturateCast<uint32_t>(y_[x]) / 2 * layout_.chroma_pitch +
           SaturateCast<uint32_t>(x_[x]) / 2 * layout_.chroma_step();
  }

 private:
  struct Fractions {
    float32x4_t x;
    float32x4_t y;
  };

  static float32x4_t ToFloat(uint16x4_t values) {
    return vcvtq_f32_s32(vreinterpretq_s32_u32(vmovl_u16(values)));
  }
  static float32x4_t Mix(float32x4_t a, float32x4_t b, float32x4_t share) {
    return vaddq_f32(a, vmulq_f32(share, vsubq_f32(b, a)));
  }

  // Splits four positions into their byte offsets and what is left over.
  ZELTORA_ALWAYS_INLINE Fractions Locate(int x, uint32_t* offsets) const {
    const Fractions positions = {vld1q_f32(x_ + x), vld1q_f32(y_ + x)};
    const int32x4_t column = vcvtq_s32_f32(positions.x);
    const int32x4_t row = vcvtq_s32_f32(positions.y);
    vst1q_u32(offsets, vmlaq_n_u32(vreinterpretq_u32_s32(column), vreinterpretq_u32_s32(row), layout_.pitch));
    return {vsubq_f32(positions.x, vcvtq_f32_s32(column)), vsubq_f32(positions.y, vcvtq_f32_s32(row))};
  }

  Plane<const uint8_t> source_;
  SourceLayout layout_;
  const float* x_;
  const float* y_;
};

}  // namespace zeltora

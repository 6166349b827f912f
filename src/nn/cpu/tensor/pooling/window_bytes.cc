// Fixed windows of bytes: eight outputs at a time. The last group of a row overlaps the one before it.
#include "nn/cpu/common/exponential.h"
#include "nn/cpu/common/lane_map.h"
#include "nn/cpu/common/rows.h"
#include "nn/cpu/tensor/pooling/window.h"

namespace zeltora::nn {
namespace {

// Pools byte planes with fixed windows into maxima or rounded averages. Pool makes a method object
// for an output row and sends the row to one of three loops: a copy for rows narrower than a
// group, two rows together at stride 1, or a single row. In each of them the method's Pair, Add
// and Merge reduce eight windows at once, and its Finish turns the results into bytes. The source
// rows must already hold every position that the windows touch, since no pads are added here.
constexpr int kGroup = 8;

// A method is made for an output row. Finish turns the eight reduced windows from a column on into bytes.
template <class Shape>
struct Maximum {
  static uint8x8_t Pair(uint8x8_t a, uint8x8_t b) { return vmax_u8(a, b); }
  static constexpr auto Add = Pair, Merge = Pair;

  Maximum(const PoolingAxis&, const PoolingAxis&, int) {}
  uint8x8_t Finish(uint8x8_t maxima, int) const { return maxima; }
};

// Derived::Quotients gives what is truncated to four outputs.
template <class Derived>
struct Summing {
  // Sixteen bits are enough: the largest window summed here has 5 * 4 bytes, at most 20 * 255 =
  // 5100.
  static uint16x8_t Pair(uint8x8_t a, uint8x8_t b) { return vaddl_u8(a, b); }
  static uint16x8_t Add(uint16x8_t sums, uint8x8_t b) { return vaddw_u8(sums, b); }
  static uint16x8_t Merge(uint16x8_t a, uint16x8_t b) { return vaddq_u16(a, b); }

  ZELTORA_ALWAYS_INLINE uint8x8_t Finish(uint16x8_t sums, int column) const {
    const auto& self = static_cast<const Derived&>(*this);
    return TruncateToBytes(self.Quotients(AsFloats(vmovl_u16(vget_low_u16(sums))), column),
                           self.Quotients(AsFloats(vmovl_high_u16(sums)), column + 4));
  }

  static float32x4_t AsFloats(uint32x4_t sums) { return vcvtq_f32_s32(vreinterpretq_s32_u32(sums)); }
  static float32x4_t PlusHalf(float32x4_t x) { return vaddq_f32(x, vdupq_n_f32(0.5f)); }
};

template <class Shape>
struct Average : Summing<Average<Shape>>, RowDivisors<Shape> {
  using RowDivisors<Shape>::RowDivisors;
  ZELTORA_ALWAYS_INLINE float32x4_t Quotients(float32x4_t sums, int column) const {
    const int32x4_t divisors = this->From(column);
    // A divisor of 0 makes the factor infinite, and ZeroWhereUncounted clears that lane
    // afterwards.
    const float32x4_t factors = vdivq_f32(vdupq_n_f32(1), vcvtq_f32_s32(divisors));
    return ZeroWhereUncounted(this->PlusHalf(vmulq_f32(sums, factors)), divisors);
  }
};

// (2 * sum + d) / (2 * d), by a reciprocal that is a little low.
template <class Shape>
struct EstimatedAverage : Summing<EstimatedAverage<Shape>>, RowDivisors<Shape> {
  using RowDivisors<Shape>::RowDivisors;
  ZELTORA_ALWAYS_INLINE float32x4_t Quotients(float32x4_t sums, int column) const {
    const int32x4_t divisors = this->From(column);
    const float32x4_t d = vcvtq_f32_s32(divisors);
    // For a sum of 40 over 16 the exact value is (80 + 16) / 32 = 3, so a reciprocal that is a
    // little low can turn such a half into 2 where Average gives 3.
    return ZeroWhereUncounted(
        vmulq_f32(vaddq_f32(vaddq_f32(sums, sums), d), ReciprocalLanes(vaddq_f32(d, d))), divisors);
  }
};

template <class Shape>
struct Ninth : Summing<Ninth<Shape>> {
  Ninth(const PoolingAxis&, const PoolingAxis&, int) {}
  // Divides by nine at every position, pads included: a sum of 13 gives 1.94 and so 1, a sum of 14
  // gives 2.06 and so 2.
  float32x4_t Quotients(float32x4_t sums, int) const { return this->PlusHalf(vmulq_n_f32(sums, 1.0f / 9)); }
};

template <class Shape, class Method>
void PoolRow(Plane<const uint8_t> source, Plane<uint8_t> output, int y, const Method method) {
  const uint8_t* const in = source.row(y * Shape::kStride);
  uint8_t* const out = output.row(y);
  for (ptrdiff_t next = 0; next < output.width; next += kGroup) {
    // For a width of 10 the groups start at 0 and 2. Below a width of 8 the start would be
    // negative, so Pool sends such rows elsewhere.
    const ptrdiff_t x = std::min<ptrdiff_t>(next, output.width - kGroup);
    vst1_u8(out + x, method.Finish(ReduceRows<Shape, Method>(in + x * Shape::kStride, source.pitch), x));
  }
}

// At stride 1 two rows of windows differ in one source row each. No such method depends on the row.
template <class Shape, class Method>
void PoolTwoRows(Plane<const uint8_t> source, Plane<uint8_t> output, int y, const Method method) {
  for (ptrdiff_t next = 0; next < output.width; next += kGroup) {
    const ptrdiff_t x = std::min<ptrdiff_t>(next, output.width - kGroup);
    const uint8_t* const in = source.row(y) + x;
    // For three rows this joins source rows y + 1 and y + 2; the upper window adds row y and the
    // lower one row y + 3.
    const auto shared = ReduceRows<Shape, Method, Shape::kHeight - 1>(in + source.pitch, source.pitch);
    const auto upper = Method::Merge(ReduceRow<Shape, Method>(in), shared);
    const auto lower = Method::Merge(shared, ReduceRow<Shape, Method>(in + Shape::kHeight * source.pitch));
    vst1_u8(output.row(y) + x, method.Finish(upper, x));
    vst1_u8(output.row(y + 1) + x, method.Finish(lower, x));
  }
}

// A row of less than a group is pooled from a copy that is wide enough.
template <class Shape, class Method>
void PoolNarrowRow(Plane<const uint8_t> source, Plane<uint8_t> output, int y, const Method method) {
  // Room for the loads of all eight windows, though only `count` of them are real; the zeros
  // behind the copied bytes end in lanes that are not stored.
  constexpr int kPitch = kGroup * Shape::kStride + Shape::kWidth;
  uint8_t copy[Shape::kHeight * kPitch] = {};
  const int count = std::clamp(output.width, 1, kGroup);
  // Three outputs of width 3 at stride 2 need 2 * 2 + 3 = 7 bytes, and no source byte beyond them
  // is read.
  const int width = (count - 1) * Shape::kStride + Shape::kWidth;
  for (int row = 0; row < Shape::kHeight; ++row)
    CopyRow(source.row(y * Shape::kStride + row), copy + row * kPitch, width);
  StoreFirstBytes(output.row(y), method.Finish(ReduceRows<Shape, Method>(copy, kPitch), 0), count);
}

template <class Shape, template <class> class Method>
KivoStatus Pool(const PoolingKernelArgsQua& args) {
  // An output without width must not reach PoolNarrowRow, which stores at least one byte.
  const int height = args.output.width > 0 ? args.output.height : 0;
  for (int c = 0; c < args.output.channels; ++c) {
    const Plane<const uint8_t> source = args.source.plane(c);
    const Plane<uint8_t> output = args.output.plane(c);
    for (int y = 0; y < height; ++y) {
      const Method<Shape> method(args.rows, args.columns, y);
      if (output.width < kGroup) {
        PoolNarrowRow<Shape>(source, output, y, method);
        continue;
      }
      if constexpr (Shape::kStride == 1) {
        if (y + 1 < height) {
          // The y++ uses up the second row. Of five rows, 0 to 3 go in pairs and row 4 goes to
          // PoolRow.
          PoolTwoRows<Shape>(source, output, y++, method);
          continue;
        }
      }
      PoolRow<Shape>(source, output, y, method);
    }
  }
  return KivoStatus::kOk;
}

}  // namespace

KivoStatus mf_Kivo_MaxPooling2x2S2_Neon_Qua(const PoolingKernelArgsQua& args) {
  return Pool<WindowShape<2, 2, 2>, Maximum>(args);
}
KivoStatus mf_Kivo_MaxPooling3x3S1_Neon_Qua(const PoolingKernelArgsQua& args) {
  return Pool<WindowShape<3, 3, 1>, Maximum>(args);
}
KivoStatus mf_Kivo_MaxPooling3x3S2_Neon_Qua(const PoolingKernelArgsQua& args) {
  return Pool<WindowShape<3, 3, 2>, Maximum>(args);
}
KivoStatus mf_Kivo_MaxPooling5x5S1_Neon_Qua(const PoolingKernelArgsQua& args) {
  return Pool<WindowShape<5, 5, 1>, Maximum>(args);
}
KivoStatus mf_Kivo_AvePooling2x2S2_Neon_Qua(const PoolingKernelArgsQua& args) {
  return Pool<WindowShape<2, 2, 2>, Average>(args);
}
// Ninth ignores the axes, which lets PoolTwoRows finish both rows with one method; Average holds
// the divisors of a single row.
KivoStatus mf_Kivo_AvePooling3x3S1_Neon_Qua(const PoolingKernelArgsQua& args) {
  return Pool<WindowShape<3, 3, 1>, Ninth>(args);
}
KivoStatus mf_Kivo_AvePooling3x3S2_Neon_Qua(const PoolingKernelArgsQua& args) {
  return Pool<WindowShape<3, 3, 2>, Average>(args);
}
KivoStatus mf_Kivo_AvePooling5x4S4_Neon_Qua(const PoolingKernelArgsQua& args) {
  return Pool<WindowShape<5, 4, 4>, Average>(args);
}
KivoStatus mf_Kivo_AvePooling4x4S4_Neon_Qua(const PoolingKernelArgsQua& args) {
  return Pool<WindowShape<4, 4, 4>, EstimatedAverage>(args);
}

}  // namespace zeltora::nn

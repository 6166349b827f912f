// Fixed windows of floats: four outputs at a time, and the rest of a row one by one.
#include <bit>

#include "nn/cpu/common/exponential.h"
#include "nn/cpu/tensor/pooling/window.h"

namespace zeltora::nn {
namespace {

// Pools float planes with fixed windows into maxima or averages. Pool turns down null data or
// unequal channel counts, then makes a method for each output row and passes it to PoolRow.
// PoolRow reduces eight windows a step, then four if the width leaves that many, and gives the
// last one to three to ReduceOneWindow. Joining makes one operation serve for pairs, further
// columns and whole rows, so a method adds little more than how a result is finished.
template <float32x4_t (*kJoin)(float32x4_t, float32x4_t)>
struct Joining {
  static constexpr auto Pair = kJoin, Add = kJoin, Merge = kJoin;
};

// A NaN in either lane wins in vmaxq_f32, so one NaN in a window makes its maximum NaN.
ZELTORA_ALWAYS_INLINE float32x4_t Larger(float32x4_t a, float32x4_t b) { return vmaxq_f32(a, b); }
ZELTORA_ALWAYS_INLINE float32x4_t Plus(float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }

// A method is made for an output row. It turns the reduced windows from a column on into outputs: four with
// Finish, or the first lane's with FinishOne.
template <class Shape>
struct Maximum : Joining<Larger> {
  static constexpr int kPrefetchFloats = Shape::kStride == 1 && Shape::kWidth == 3 ? 32 : 64;

  Maximum(const PoolingAxis&, const PoolingAxis&, int) {}
  float32x4_t Finish(float32x4_t maxima, int) const { return maxima; }
  float32x4_t FinishOne(float32x4_t maximum, int) const { return maximum; }
};

template <class Shape>
struct Average : Joining<Plus>, RowDivisors<Shape> {
  static constexpr int kPrefetchFloats = 0;

  using RowDivisors<Shape>::RowDivisors;
  float32x4_t Finish(float32x4_t sums, int column) const {
    const int32x4_t divisors = this->From(column);
    // ReciprocalLanes is approximate while FinishOne divides, so in a row of seven the same sums
    // can differ in their last bits between columns 0 to 3 and 4 to 6.
    return ZeroWhereUncounted(vmulq_f32(sums, ReciprocalLanes(vcvtq_f32_s32(divisors))), divisors);
  }
  float32x4_t FinishOne(float32x4_t sum, int column) const {
    const int32x4_t divisors = this->From(column);
    return ZeroWhereUncounted(vdivq_f32(sum, vcvtq_f32_s32(divisors)), divisors);
  }
};

template <class Shape>
struct Ninth : Joining<Plus> {
  static constexpr int kPrefetchFloats = 32;
  static constexpr float kFactor = 0.111111f;  // six digits, on which stored networks rely
  static_assert(std::bit_cast<uint32_t>(kFactor) == 0x3DE38E2A);

  Ninth(const PoolingAxis&, const PoolingAxis&, int) {}
  // A sum of 9 gives about 0.999999, not 1. FinishOne uses the same factor, so an output does not
  // depend on its place in the row.
  float32x4_t Finish(float32x4_t sums, int) const { return vmulq_n_f32(sums, kFactor); }
  float32x4_t FinishOne(float32x4_t sum, int column) const { return Finish(sum, column); }
};

// Fills all lanes with one element and keeps the order of ReduceRows, left to right and then
// downwards, since float sums can round differently in another order. It reads only the window
// itself, where the vector loads at a row's end could run past it.
template <class Shape, class Method>
float32x4_t ReduceOneWindow(const float* corner, ptrdiff_t pitch) {
  const auto reduce_row = [](const float* row) {
    float32x4_t result = vdupq_n_f32(row[0]);
    for (int x = 1; x < Shape::kWidth; ++x) result = Method::Add(result, vdupq_n_f32(row[x]));
    return result;
  };
  float32x4_t result = reduce_row(corner);
  for (int y = 1; y < Shape::kHeight; ++y) result = Method::Merge(result, reduce_row(corner + y * pitch));
  return result;
}

template <class Shape, class Method>
ZELTORA_ALWAYS_INLINE void PoolRow(const float* in, ptrdiff_t pitch, float* out, int width,
                                   const Method& method) {
  constexpr int kGroupStep = 4 * Shape::kStride;
  const auto group = [&](const float* corner, int column) ZELTORA_INLINE_LAMBDA {
    return method.Finish(ReduceRows<Shape, Method>(corner, pitch), column);
  };
  int x = 0;
  for (int steps = width / 8; steps > 0; --steps, x += 8, in += 2 * kGroupStep, out += 8) {
    if constexpr (Method::kPrefetchFloats > 0) {
      Unroll<Shape::kHeight>([&](auto y) ZELTORA_INLINE_LAMBDA {
        __builtin_prefetch(in + y * pitch + Method::kPrefetchFloats);
      });
    }
    const float32x4_t first = group(in, x), second = group(in + kGroupStep, x + 4);
    vst1q_f32(out, first);
    vst1q_f32(out + 4, second);
  }
  // A width of 15 is made up of 8, 4 and 3. `in`, `out` and `x` must move together, since `x`
  // chooses the divisors.
  if (width & 4) {
    vst1q_f32(out, group(in, x));
    x += 4, in += kGroupStep, out += 4;
  }
  for (int rest = width & 3; rest > 0; --rest, ++x, in += Shape::kStride)
    *out++ = vgetq_lane_f32(method.FinishOne(ReduceOneWindow<Shape, Method>(in, pitch), x), 0);
}

template <class Shape, template <class> class Method>
KivoStatus Pool(const PoolingKernelArgs& shared) {
  const PoolingKernelArgs args = shared;  // a copy, which the stores cannot alias
  if (!args.source.data || !args.output.data || args.source.channels != args.output.channels)
    return KivoStatus::kBadArgument;
  for (int c = 0; c < args.output.channels; ++c) {
    for (int y = 0; y < args.output.height; ++y) {
      // The method takes the output row y, while the source row is y * kStride: output row 3 at
      // stride 2 starts at source row 6.
      PoolRow<Shape>(args.source.row(c, y * Shape::kStride), args.source.row_pitch, args.output.row(c, y),
                     args.output.width, Method<Shape>(args.rows, args.columns, y));
    }
  }
  return KivoStatus::kOk;
}

}  // namespace

KivoStatus mf_Kivo_MaxPooling2x2S2_Neon_FL(const PoolingKernelArgs& args) {
  return Pool<WindowShape<2, 2, 2>, Maximum>(args);
}
KivoStatus mf_Kivo_MaxPooling3x3S1_Neon_FL(const PoolingKernelArgs& args) {
  return Pool<WindowShape<3, 3, 1>, Maximum>(args);
}
KivoStatus mf_Kivo_MaxPooling3x3S2_Neon_FL(const PoolingKernelArgs& args) {
  return Pool<WindowShape<3, 3, 2>, Maximum>(args);
}
KivoStatus mf_Kivo_MaxPooling5x5S1_Neon_FL(const PoolingKernelArgs& args) {
  return Pool<WindowShape<5, 5, 1>, Maximum>(args);
}
KivoStatus mf_Kivo_AvePooling2x2S2_Neon_FL(const PoolingKernelArgs& args) {
  return Pool<WindowShape<2, 2, 2>, Average>(args);
}
// Ninth does not look at the axes, so windows at the edges are scaled like those inside.
KivoStatus mf_Kivo_AvePooling3x3S1_Neon_FL(const PoolingKernelArgs& args) {
  return Pool<WindowShape<3, 3, 1>, Ninth>(args);
}
KivoStatus mf_Kivo_AvePooling3x3S2_Neon_FL(const PoolingKernelArgs& args) {
  return Pool<WindowShape<3, 3, 2>, Average>(args);
}
KivoStatus mf_Kivo_AvePooling5x4S4_Neon_FL(const PoolingKernelArgs& args) {
  return Pool<WindowShape<5, 4, 4>, Average>(args);
}

}  // namespace zeltora::nn

// Windows that cover a whole plane. Four channels go side by side, so that no sum waits for the one before.
#include <algorithm>

#include "base/numeric.h"
#include "base/unroll.h"
#include "nn/core/log.h"
#include "nn/cpu/tensor/pooling/kernels.h"

namespace zeltora::nn {
namespace {

// A reduction starts from a plane's first element, takes eight elements at a time into partial results,
// collapses those, takes what is left one by one, and finishes.
struct FloatMaximum {
  // Starting from a real element keeps the result right when all values are negative or the plane
  // has fewer than eight elements. Meeting that element again later does not change a maximum.
  static float32x4_t Start(float first) { return vdupq_n_f32(first); }
  static float32x4_t Take8(float32x4_t lanes, const float* from) {
    return vmaxq_f32(vmaxq_f32(lanes, vld1q_f32(from)), vld1q_f32(from + 4));
  }
  static float Collapse(float32x4_t lanes) { return vmaxvq_f32(lanes); }
  static float Take(float result, float x) { return std::max(result, x); }
  static float Finish(float result, float) { return result; }
};

struct FloatAverage {
  // The first element is ignored because the later steps add it; starting from it would count it
  // more than once.
  static float32x4_t Start(float) { return vdupq_n_f32(0); }
  static float32x4_t Take8(float32x4_t lanes, const float* from) {
    return vaddq_f32(vaddq_f32(lanes, vld1q_f32(from)), vld1q_f32(from + 4));
  }
  static float Collapse(float32x4_t lanes) {
    // The lanes are added strictly from left to right. Float addition rounds at each step, so a
    // pairwise sum could give another last bit.
    return vgetq_lane_f32(lanes, 0) + vgetq_lane_f32(lanes, 1) + vgetq_lane_f32(lanes, 2) +
           vgetq_lane_f32(lanes, 3);
  }
  static float Take(float sum, float x) { return sum + x; }
  static float Finish(float sum, float count) { return sum / count; }
};

struct ByteMaximum {
  static uint8x8_t Start(uint8_t first) { return vdup_n_u8(first); }
  static uint8x8_t Take8(uint8x8_t lanes, const uint8_t* from) { return vmax_u8(lanes, vld1_u8(from)); }
  static uint8_t Collapse(uint8x8_t lanes) { return vmaxv_u8(lanes); }
  static uint8_t Take(uint8_t result, uint8_t x) { return std::max(result, x); }
  static uint8_t Finish(uint8_t result, float) { return result; }
};

struct ByteAverage {
  static uint32x4_t Start(uint8_t) { return vdupq_n_u32(0); }
  static uint32x4_t Take8(uint32x4_t lanes, const uint8_t* from) {
    // Neighbouring bytes are added in pairs into four 32-bit lanes. A lane gains at most 2 * 255 =
    // 510 per group, so it holds 8421504 groups before it could wrap. Collapse widens to 64 bits
    // before it joins the lanes.
    return vpadalq_u16(lanes, vmovl_u8(vld1_u8(from)));
  }
  static uint64_t Collapse(uint32x4_t lanes) { return vaddvq_u64(vpaddlq_u32(lanes)); }
  static uint64_t Take(uint64_t sum, uint8_t x) { return sum + x; }
  static uint8_t Finish(uint64_t sum, float count) {
    // The sum becomes a float before the division, so above 2^24 it is held to 24 significant
    // bits.
    return SaturateCast<uint8_t>(static_cast<float>(sum) / count + 0.5f);
  }
};

// Each plane must have at least one element, since Start reads it. Whole groups of eight are taken
// row by row first; the columns left over wait until the lanes are collapsed.
template <class Reduction, int kChannels, class T>
void ReducePlanes(PlaneStack<const T> source, PlaneStack<T> output) {
  // The distance is 256 bytes for either type: 64 floats or 256 bytes ahead. Running past the end
  // of a plane is harmless, as a prefetch does not fault.
  constexpr int kPrefetchElements = 256 / sizeof(T);
  const int grouped = RoundDown(source.width, 8);
  decltype(Reduction::Start(T{})) lanes[kChannels];
  Unroll<kChannels>([&](auto c) ZELTORA_INLINE_LAMBDA { lanes[c] = Reduction::Start(*source.channel(c)); });
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < grouped; x += 8) {
      Unroll<kChannels>([&](auto c) ZELTORA_INLINE_LAMBDA {
        __builtin_prefetch(source.row(c, y) + x + kPrefetchElements);
        lanes[c] = Reduction::Take8(lanes[c], source.row(c, y) + x);
      });
    }
  }
  Unroll<kChannels>([&](auto c) ZELTORA_INLINE_LAMBDA {
    // The type is left to the reduction because it can be wider than an element: the byte average
    // goes on in uint64_t.
    auto result = Reduction::Collapse(lanes[c]);
    for (int y = 0; y < source.height; ++y) {
      // For a width of 19, grouped is 16 and each row leaves columns 16 to 18 to this loop.
      for (int x = grouped; x < source.width; ++x) result = Reduction::Take(result, source.row(c, y)[x]);
    }
    *output.channel(c) = Reduction::Finish(result, static_cast<float>(int64_t{source.height} * source.width));
  });
}

template <class Reduction, class T>
KivoStatus ReduceItem(PlaneStack<const T> source, PlaneStack<T> output) {
  int c = 0;
  for (; c + 4 <= source.channels; c += 4)
    ReducePlanes<Reduction, 4>(source.Channels(c, 4), output.Channels(c, 4));
  // This loop goes on from where the groups of four stopped: ten channels make two calls of four
  // and two of one. The output needs as many channels as the source.
  for (; c < source.channels; ++c) ReducePlanes<Reduction, 1>(source.Channels(c, 1), output.Channels(c, 1));
  return KivoStatus::kOk;
}

// A float plane whose rows are padded, taken in the order of a dense one so that it reduces to the same
// value.
template <class Reduction>
float ReduceDensePlane(DenseElements<const float> x, ptrdiff_t size) {
  float32x4_t lanes = Reduction::Start(x[0]);
  ptrdiff_t k = 0;
  for (; k + 8 <= size; k += 8) {
    float eight[8];
    // A group may cross a row's end, so its elements are gathered one by one through the dense
    // order. With rows of five, the first group takes five elements from row 0 and three from row
    // 1.
    for (int i = 0; i < 8; ++i) eight[i] = x[k + i];
    lanes = Reduction::Take8(lanes, eight);
  }
  float result = Reduction::Collapse(lanes);
  for (; k < size; ++k) result = Reduction::Take(result, x[k]);
  return Reduction::Finish(result, static_cast<float>(size));
}

template <class Reduction>
KivoStatus ReduceFloatItem(PlaneStack<const float> source, PlaneStack<float> output) {
  const ptrdiff_t size = ptrdiff_t{source.height} * source.width;
  if (source.dense_rows()) {
    // A dense plane is recast as one long row, so at most seven elements are left over per plane,
    // not per row. A 3 x 10 plane gives three groups and a rest of six, the same order as
    // ReduceDensePlane.
    const PlaneStack<const float> runs = {source.data, source.channels,   1, static_cast<int>(size),
                                          size,        source.plane_pitch};
    return ReduceItem<Reduction>(runs, output);
  }
  for (int c = 0; c < source.channels; ++c)
    *output.channel(c) = ReduceDensePlane<Reduction>({source.channel(c), source.order()}, size);
  return KivoStatus::kOk;
}

}  // namespace

KivoStatus mf_Kivo_GlobalPooling_Neon_FL(const PoolingKernelArgs& args) {
  const PlaneStack<const float>& source = args.source;
  // WrappingMul keeps an overflowing product defined, and the check refuses one that wraps to zero
  // or below: 65536 * 32768 becomes negative.
  const int size = WrappingMul(source.height, source.width);
  if (source.channels != args.output.channels || source.height < 1 || source.width < 1 || size < 1) {
    Log({}, "iInpHgt: %d, iInpWth: %d, size: %d, iInpChnl: %d, pstOutImg->iImgChnl: %d\n", source.height,
        source.width, size, source.channels, args.output.channels);
    return KivoStatus::kBadArgument;
  }
  if (!source.data || !args.output.data) {
    Log({}, "pfInpData: %p, pfOutData: %p\n", static_cast<const void*>(source.data),
        static_cast<const void*>(args.output.data));
    return KivoStatus::kBadArgument;
  }
  if (args.method == PoolingMethod::kMax) return ReduceFloatItem<FloatMaximum>(source, args.output);
  // A method that is neither maximum nor average returns kOk and writes nothing.
  return args.method == PoolingMethod::kAverage ? ReduceFloatItem<FloatAverage>(source, args.output)
                                                : KivoStatus::kOk;
}

// The caller must pass nonempty planes and matching channel counts, since nothing is checked here.
// Padded rows need no special path: integer results do not depend on the order of the elements.
KivoStatus mf_Kivo_GlobalMaxPooling_Neon_Qua(const PoolingKernelArgsQua& args) {
  return ReduceItem<ByteMaximum>(args.source, args.output);
}

KivoStatus mf_Kivo_GlobalAvePooling_Neon_Qua(const PoolingKernelArgsQua& args) {
  return ReduceItem<ByteAverage>(args.source, args.output);
}

}  // namespace zeltora::nn

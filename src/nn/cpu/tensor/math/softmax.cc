// Softmax along the channels, the rows or the columns of each batch item:
//
//   y = e^(x - m) / the sum of them over the line, m being the line's largest value.
//
// Floats take the exponential of four lanes at a time along each run, and of the rest through the math
// library. Bytes need no exponential: the node holds T[d], proportional to e^(-d * the input's scale), so
// that y = T[m - q] / the sum of T over the line, one reciprocal per line. Lines that lie side by side in
// memory are taken many at a time, and a line that runs along memory many elements at a time.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "nn/core/layers/layers.h"
#include "nn/cpu/common/exponential.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/requantize.h"
#include "nn/cpu/common/scratch.h"
#include "nn/cpu/tensor/math/checks.h"
#include "nn/cpu/tensor/math/lines.h"
#include "nn/cpu/tensor/math/operators.h"

namespace zeltora::nn {

struct ByteSoftmaxArgs {
  PlaneStack<const uint8_t> in;
  PlaneStack<uint8_t> out;  // the size of `in`, at its own pitches
  const uint16_t* table;
  float scale;
  uint8_t zero_point;
  uint8_t* maxima;
  uint32_t* sums;
};

// The float path over every batch item.
KivoStatus mf_Kivo_Softmax_Neon_Outplace_Img_FL(Node node);

// One batch item of bytes along each axis.
void mf_Kivo_Softmax_Chl_Neon_Quant(const ByteSoftmaxArgs& args);
void mf_Kivo_Softmax_Height_Neon_Quant(const ByteSoftmaxArgs& args);
void mf_Kivo_Softmax_Width_Neon_Quant(const ByteSoftmaxArgs& args);

namespace {

using enum KivoStatus;

constexpr char kTag[] = "9e4d17a2b6c0458f93a1e7d25b08c4f6";

// An output that cannot take every element of the input would be written past its planes or rows.
constexpr char kOutputTooSmall[] = "Error: softmax output smaller than its input.";

// A byte's share of its line is R * T / 2^22, with R = 2^22 / (output scale * the line's sum).
constexpr int kShareShift = 22;

std::optional<Lines> LinesOf(int32_t axis) {
  switch (axis) {
    case kAxisC:
      return Lines::kChannels;
    case kAxisH:
      return Lines::kColumns;
    case kAxisW:
      return Lines::kRows;
    default:
      return std::nullopt;
  }
}

// The output takes every element of the input at the same place; a larger one keeps the rest as it was.
bool OutputHolds(const TensorRecord& in, const TensorRecord& out) {
  return HoldsPlanes(in, out.type) && HoldsPlanes(out, in.type) && in.data.get() && out.data.get() &&
         out.dims.n >= in.dims.n && out.dims.c >= in.dims.c && out.dims.h >= in.dims.h &&
         out.dims.w >= in.dims.w;
}

// The output's elements that the input's lines cover, at the output's pitches.
template <class T>
TensorView<T> SizedLike(TensorView<T> out, const TensorView<const T>& in) {
  out.dims = in.dims;
  return out;
}

struct Buffers {
  TempBuffer maxima, sums;
};

Buffers TakeBuffers(Node node, Lines lines, size_t element, uint32_t first_build) {
  const auto& env = node.env<TwoScratchEnv>();
  const size_t count = LineCount(lines, ViewOf<const std::byte>(node.input()).item(0));
  constexpr ScratchPlace kExact = ScratchPlace::kExact;
  return {TempBuffer::Take(node, env.scratch, count * element, first_build, kExact),
          TempBuffer::Take(node, env.second_scratch, count * sizeof(uint32_t), first_build, kExact)};
}

// y = e^(x - m) along a run, four lanes at a time and the rest through the math library. The loop steps its
// pointers up to the end of the whole vectors and keeps no count beside them.
ZELTORA_ALWAYS_INLINE void WriteExponentials(RunKind kind, const float* maxima, const float* x, float* y,
                                             ptrdiff_t length) {
  if (length <= 0) return;
  const bool across = kind == RunKind::kAcross;
  const float32x4_t line = vdupq_n_f32(*maxima);
  const ptrdiff_t step = across ? 4 : 0;
  for (const float* const end = x + (length & ~ptrdiff_t{3}); x != end; x += 4, y += 4, maxima += step)
    vst1q_f32(y, ExpLanes(vsubq_f32(vld1q_f32(x), across ? vld1q_f32(maxima) : line)));
  for (ptrdiff_t k = 0; k < (length & 3); ++k)
    y[k] = static_cast<float>(std::exp(static_cast<double>(x[k] - maxima[across ? k : 0])));
}

// The lines are numbered by the input's pitches, so every pass walks the input, the output beside it. Each
// pass is a function of its own, so that its loops have the registers to themselves: inlined into one
// function, the loop of the exponentials would load its two pointers from the stack for every vector.
[[gnu::noinline]] void FoldFloatMaxima(Lines lines, PlaneStack<const float> in, float* maxima) {
  ForEachLineRun(
      lines,
      [&](RunKind kind, ptrdiff_t first, ptrdiff_t length, const float* x) {
        FoldRun(
            kind, maxima + first, x, length, [](float32x4_t a, float32x4_t b) { return vmaxq_f32(a, b); },
            [](float a, float b) { return std::max(a, b); });
      },
      in);
}

[[gnu::noinline]] void WriteFloatExponentials(Lines lines, PlaneStack<const float> in, PlaneStack<float> out,
                                              const float* maxima) {
  ForEachLineRun(
      lines,
      [&](RunKind kind, ptrdiff_t first, ptrdiff_t length, const float* x, float* y) {
        WriteExponentials(kind, maxima + first, x, y, length);
      },
      in, out);
}

[[gnu::noinline]] void FoldFloatSums(Lines lines, PlaneStack<const float> in, PlaneStack<float> out,
                                     float* sums) {
  ForEachLineRun(
      lines,
      [&](RunKind kind, ptrdiff_t first, ptrdiff_t length, const float*, float* y) {
        FoldRun(
            kind, sums + first, y, length, [](float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); },
            [](float a, float b) { return a + b; });
      },
      in, out);
}

[[gnu::noinline]] void DivideFloatsBySums(Lines lines, PlaneStack<const float> in, PlaneStack<float> out,
                                          const float* sums) {
  ForEachLineRun(
      lines,
      [&](RunKind kind, ptrdiff_t first, ptrdiff_t length, const float*, float* y) {
        MapRunWithLines(
            kind, sums + first, y, y, length, [](float32x4_t v, float32x4_t s) { return vdivq_f32(v, s); },
            [](float v, float s) { return v / s; });
      },
      in, out);
}

void SoftmaxFloatItem(Lines lines, PlaneStack<const float> in, PlaneStack<float> out, float* maxima,
                      float* sums) {
  const ptrdiff_t count = LineCount(lines, in);
  std::fill_n(maxima, count, std::numeric_limits<float>::lowest());
  std::fill_n(sums, count, 0.0f);
  FoldFloatMaxima(lines, in, maxima);
  WriteFloatExponentials(lines, in, out, maxima);
  FoldFloatSums(lines, in, out, sums);
  DivideFloatsBySums(lines, in, out, sums);
}

}  // namespace

KivoStatus mf_Kivo_Softmax_Neon_Outplace_Img_FL(Node node) {
  const bool sized = node.net().writer_build() >= kBuildWithSizedScratch;
  const std::optional<Lines> lines = LinesOf(node.params<SoftmaxLayerParams>().axis);
  if (!lines && !sized) return Fail(kTag, "Error: Unsupported softmax.", kUnsupported);
  const auto in = ViewOf<const float>(node.input());
  if (in.dims.n < 1) return kOk;
  if (!lines) {
    LogLine({}, "Error: Unsupported Softmax Type.");
    return Fail(kTag, "Error: mf_Kivo_Softmax_Neon_Outplace_Img_FL.", kUnsupported);
  }
  if (!OutputHolds(node.input(), node.output())) return Fail(kTag, kOutputTooSmall, kBadArgument);
  const auto out = SizedLike(ViewOf<float>(node.output()), in);
  const Buffers buffers = TakeBuffers(node, *lines, sizeof(float), kBuildWithSizedScratch);
  if (!buffers.maxima || !buffers.sums) {
    Log(kTag, "[ERROR] Failed to Malloc in softmax_FL max_buffer:%p total_buffer:%p.\n",
        buffers.maxima.as<void>(), buffers.sums.as<void>());
    return kNoMemory;
  }
  for (int n = 0; n < in.dims.n; ++n)
    SoftmaxFloatItem(*lines, in.item(n), out.item(n), buffers.maxima.as<float>(), buffers.sums.as<float>());
  return kOk;
}

namespace {

// Byte lines take the same walk. The maxima are folded 16 bytes at a time; the sums and the shares 8 at a
// time, each byte's distance from its line's maximum looked up in the table one by one; the remainder of a
// run goes byte by byte.
constexpr ptrdiff_t kMaximumLanes = 16, kShareLanes = 8;

// T[d] for eight distances.
ZELTORA_ALWAYS_INLINE uint16x8_t LookUp(const uint16_t* table, uint8x8_t distances) {
  uint8_t d[kShareLanes];
  uint16_t t[kShareLanes];
  vst1_u8(d, distances);
  for (ptrdiff_t k = 0; k < kShareLanes; ++k) t[k] = table[d[k]];
  return vld1q_u16(t);
}

// m - q for eight bytes, each against the maximum of its line.
ZELTORA_ALWAYS_INLINE uint8x8_t DistancesOf(RunKind kind, const uint8_t* maxima, const uint8_t* q) {
  const uint8x8_t m = kind == RunKind::kAcross ? vld1_u8(maxima) : vdup_n_u8(*maxima);
  return vsub_u8(m, vld1_u8(q));
}

void FoldMaxima(RunKind kind, uint8_t* maxima, const uint8_t* q, ptrdiff_t length) {
  ptrdiff_t k = 0;
  if (kind == RunKind::kAcross) {
    for (; k + kMaximumLanes <= length; k += kMaximumLanes)
      vst1q_u8(maxima + k, vmaxq_u8(vld1q_u8(maxima + k), vld1q_u8(q + k)));
    for (; k < length; ++k) maxima[k] = std::max(maxima[k], q[k]);
    return;
  }
  uint8x16_t lanes = vdupq_n_u8(*maxima);
  for (; k + kMaximumLanes <= length; k += kMaximumLanes) lanes = vmaxq_u8(lanes, vld1q_u8(q + k));
  uint8_t largest = vmaxvq_u8(lanes);
  for (; k < length; ++k) largest = std::max(largest, q[k]);
  *maxima = largest;
}

// S += T[m - q] for every byte; the 32-bit sums wrap, in any order alike.
void AddToSums(RunKind kind, const uint16_t* table, const uint8_t* maxima, uint32_t* sums, const uint8_t* q,
               ptrdiff_t length) {
  const bool across = kind == RunKind::kAcross;
  uint32x4_t along = vdupq_n_u32(0);
  ptrdiff_t k = 0;
  for (; k + kShareLanes <= length; k += kShareLanes) {
    const uint16x8_t t = LookUp(table, DistancesOf(kind, maxima + (across ? k : 0), q + k));
    if (across) {
      vst1q_u32(sums + k, vaddw_u16(vld1q_u32(sums + k), vget_low_u16(t)));
      vst1q_u32(sums + k + 4, vaddw_high_u16(vld1q_u32(sums + k + 4), t));
    } else {
      along = vaddw_high_u16(vaddw_u16(along, vget_low_u16(t)), t);
    }
  }
  if (!across) *sums += vaddvq_u32(along);
  for (; k < length; ++k) sums[across ? k : 0] += table[maxima[across ? k : 0] - q[k]];
}

// R = 2^22 / (scale * S) for every line, eight at a time, in place of S.
void Reciprocals(uint32_t* sums, ptrdiff_t count, float scale) {
  const float32x4_t numerator = vdupq_n_f32(1 << kShareShift), lane_scale = vdupq_n_f32(scale);
  const auto reciprocal = [&](const uint32_t* s) {
    const float32x4_t sum = vcvtq_f32_u32(vld1q_u32(s));
    return vreinterpretq_u32_s32(vcvtq_s32_f32(vdivq_f32(numerator, vmulq_f32(lane_scale, sum))));
  };
  ptrdiff_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const uint32x4_t low = reciprocal(sums + i), high = reciprocal(sums + i + 4);
    vst1q_u32(sums + i, low);
    vst1q_u32(sums + i + 4, high);
  }
  for (; i < count; ++i)
    sums[i] = static_cast<uint32_t>(
        SaturateCast<int32_t>((1 << kShareShift) / (scale * static_cast<float>(sums[i]))));
}

// y = z + (R * T[m - q] + 2^21) >> 22, the product in 64 bits.
void WriteShares(RunKind kind, const uint16_t* table, const uint8_t* maxima, const uint32_t* reciprocals,
                 uint8_t zero_point, const uint8_t* q, uint8_t* y, ptrdiff_t length) {
  const bool across = kind == RunKind::kAcross;
  const VectorScaledRequantizer requantize(kShareShift, zero_point);
  const int32x4_t line = vdupq_n_s32(static_cast<int32_t>(*reciprocals));
  ptrdiff_t k = 0;
  for (; k + kShareLanes <= length; k += kShareLanes) {
    const uint16x8_t t = LookUp(table, DistancesOf(kind, maxima + (across ? k : 0), q + k));
    const int32x4_t t_low = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(t)));
    const int32x4_t t_high = vreinterpretq_s32_u32(vmovl_high_u16(t));
    const int32x4_t r_low = across ? vreinterpretq_s32_u32(vld1q_u32(reciprocals + k)) : line;
    const int32x4_t r_high = across ? vreinterpretq_s32_u32(vld1q_u32(reciprocals + k + 4)) : line;
    vst1_u8(
        y + k,
        requantize(vmull_s32(vget_low_s32(r_low), vget_low_s32(t_low)), vmull_high_s32(r_low, t_low),
                   vmull_s32(vget_low_s32(r_high), vget_low_s32(t_high)), vmull_high_s32(r_high, t_high)));
  }
  for (; k < length; ++k) {
    const ptrdiff_t at = across ? k : 0;
    const int64_t share = int64_t{static_cast<int32_t>(reciprocals[at])} * table[maxima[at] - q[k]];
    y[k] = RequantizeScaled(share, kShareShift, zero_point);
  }
}

void SoftmaxByteItem(Lines lines, const ByteSoftmaxArgs& a) {
  const ptrdiff_t count = LineCount(lines, a.in);
  std::fill_n(a.maxima, count, 0);
  std::fill_n(a.sums, count, 0);
  ForEachLineRun(
      lines,
      [&](RunKind kind, ptrdiff_t first, ptrdiff_t length, const uint8_t* q) {
        FoldMaxima(kind, a.maxima + first, q, length);
      },
      a.in);
  ForEachLineRun(
      lines,
      [&](RunKind kind, ptrdiff_t first, ptrdiff_t length, const uint8_t* q) {
        AddToSums(kind, a.table, a.maxima + first, a.sums + first, q, length);
      },
      a.in);
  Reciprocals(a.sums, count, a.scale);
  ForEachLineRun(
      lines,
      [&](RunKind kind, ptrdiff_t first, ptrdiff_t length, const uint8_t* q, uint8_t* y) {
        WriteShares(kind, a.table, a.maxima + first, a.sums + first, a.zero_point, q, y, length);
      },
      a.in, a.out);
}

}  // namespace

void mf_Kivo_Softmax_Chl_Neon_Quant(const ByteSoftmaxArgs& args) { SoftmaxByteItem(Lines::kChannels, args); }
void mf_Kivo_Softmax_Height_Neon_Quant(const ByteSoftmaxArgs& args) {
  SoftmaxByteItem(Lines::kColumns, args);
}
void mf_Kivo_Softmax_Width_Neon_Quant(const ByteSoftmaxArgs& args) { SoftmaxByteItem(Lines::kRows, args); }

namespace {

KivoStatus ByteBuffersMissing(Lines lines, const Buffers& buffers) {
  const char* const missing = buffers.maxima ? "puiInpSum" : "pucMaxVal";
  switch (lines) {
    case Lines::kChannels:
      Log(kTag, "Error: Malloc the %s in softmax channel.\n", missing);
      return Fail(kTag, "Error: mf_Kivo_Softmax_Chl_Neon_Quant.", kNoMemory);
    case Lines::kColumns:
      Log(kTag, "Error: Malloc the %s in softmax height.\n", missing);
      return Fail(kTag, "Error: mf_Kivo_Softmax_Height_Neon_Quant.", kNoMemory);
    default:
      return Fail(kTag, "Error: mf_Kivo_Softmax_Width_Neon_Quant.", kNoMemory);
  }
}

auto ByteKernelOf(Lines lines) {
  switch (lines) {
    case Lines::kChannels:
      return mf_Kivo_Softmax_Chl_Neon_Quant;
    case Lines::kColumns:
      return mf_Kivo_Softmax_Height_Neon_Quant;
    default:
      return mf_Kivo_Softmax_Width_Neon_Quant;
  }
}

KivoStatus SoftmaxBytes(Node node) {
  const auto& p = node.params<SoftmaxLayerParams>();
  const std::optional<Lines> lines = LinesOf(p.axis);
  if (!lines) return Fail(kTag, "Error: Unsupported softmax.", kUnsupported);
  const auto in = ViewOf<const uint8_t>(node.input());
  if (in.dims.n < 1) return kOk;
  if (!OutputHolds(node.input(), node.output())) return Fail(kTag, kOutputTooSmall, kBadArgument);
  const auto out = SizedLike(ViewOf<uint8_t>(node.output()), in);
  const Buffers buffers = TakeBuffers(node, *lines, sizeof(uint8_t), kBuildWithSoftmaxScratch);
  if (!buffers.maxima || !buffers.sums) return ByteBuffersMissing(*lines, buffers);
  std::array<uint16_t, 256> table;
  for (size_t d = 0; d < table.size(); ++d) table[d] = p.exp_table[d];
  const TensorRecord& output = node.output();
  const auto kernel = ByteKernelOf(*lines);
  for (int n = 0; n < in.dims.n; ++n) {
    kernel({in.item(n), out.item(n), table.data(), output.scale, ZeroPointOf(output),
            buffers.maxima.as<uint8_t>(), buffers.sums.as<uint32_t>()});
  }
  return kOk;
}

size_t LinesOfNode(Node node) {
  const std::optional<Lines> lines = LinesOf(node.params<SoftmaxLayerParams>().axis);
  return lines ? LineCount(*lines, ViewOf<const std::byte>(node.input()).item(0)) : 0;
}

}  // namespace

size_t SoftmaxMaximaBytes(Node node) { return LinesOfNode(node) * ElementBytes(node.input().type); }
size_t SoftmaxSumsBytes(Node node) { return LinesOfNode(node) * sizeof(uint32_t); }

KivoStatus mf_Kivo_Softmax_Forward(Node node) {
  switch (node.input().type) {
    case DataTypeCode::kFloat32:
      return mf_Kivo_Softmax_Neon_Outplace_Img_FL(node);
    case DataTypeCode::kUint8:
      return SoftmaxBytes(node);
    default:
      return Fail(kTag, "Error: Unsupported data element type.", kUnsupported);
  }
}

}  // namespace zeltora::nn

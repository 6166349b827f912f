// Softmax along the channels, the rows or the columns of each batch item:
//
//   y = e^(x - m) / the sum of them over the line, m being the line's largest value.
//
// Floats take the exponential of four lanes at a time along each run, and of the rest through the math
// library. Bytes need no exponential: the node holds T[d], proportional to e^(-d * the input's scale), so
// that y = T[m - q] / the sum of T over the line, one reciprocal per line.
#include <algorithm>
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
namespace {

using enum KivoStatus;

constexpr char kTag[] = "9e4d17a2b6c0458f93a1e7d25b08c4f6";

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

void SoftmaxFloatItem(Lines lines, PlaneStack<const float> in, PlaneStack<float> out, float* maxima,
                      float* sums) {
  const ptrdiff_t count = LineCount(lines, in);
  std::fill_n(maxima, count, std::numeric_limits<float>::lowest());
  std::fill_n(sums, count, 0.0f);
  ForEachLineRun(
      lines,
      [&](RunKind kind, ptrdiff_t first, ptrdiff_t length, const float* x) {
        FoldRun(
            kind, maxima + first, x, length, [](float32x4_t a, float32x4_t b) { return vmaxq_f32(a, b); },
            [](float a, float b) { return std::max(a, b); });
      },
      in);
  ForEachLineRun(
      lines,
      [&](RunKind kind, ptrdiff_t first, ptrdiff_t length, const float* x, float* y) {
        MapRunWithLines(
            kind, maxima + first, x, y, length,
            [](float32x4_t v, float32x4_t m) { return ExpLanes(vsubq_f32(v, m)); },
            [](float v, float m) { return static_cast<float>(std::exp(static_cast<double>(v - m))); });
      },
      in, out);
  ForEachLineRun(
      lines,
      [&](RunKind kind, ptrdiff_t first, ptrdiff_t length, float* y) {
        FoldRun(
            kind, sums + first, y, length, [](float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); },
            [](float a, float b) { return a + b; });
      },
      out);
  ForEachLineRun(
      lines,
      [&](RunKind kind, ptrdiff_t first, ptrdiff_t length, float* y) {
        MapRunWithLines(
            kind, sums + first, y, y, length, [](float32x4_t v, float32x4_t s) { return vdivq_f32(v, s); },
            [](float v, float s) { return v / s; });
      },
      out);
}

KivoStatus mf_Kivo_Softmax_Neon_Outplace_Img_FL(Node node) {
  const bool sized = node.net().writer_build() >= kBuildWithSizedScratch;
  const std::optional<Lines> lines = LinesOf(node.params<SoftmaxLayerParams>().axis);
  if (!lines && !sized) return Fail(kTag, "Error: Unsupported softmax.", kUnsupported);
  if (!HaveSameShape(node.input(), node.output())) return kBadArgument;
  const auto in = ViewOf<const float>(node.input());
  const auto out = ViewOf<float>(node.output());
  if (in.dims.n < 1) return kOk;
  if (!lines) {
    LogLine({}, "Error: Unsupported Softmax Type.");
    return Fail(kTag, "Error: mf_Kivo_Softmax_Neon_Outplace_Img_FL.", kUnsupported);
  }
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

// Byte lines: the same walk over rows of bytes, with a scalar table lookup per element.
template <class Visit>
void ForEachByteRun(Lines lines, Visit visit, PlaneStack<const uint8_t> in, PlaneStack<uint8_t> out) {
  ForEachLineRun(
      lines,
      [&](RunKind kind, ptrdiff_t first, ptrdiff_t length, const uint8_t* q, uint8_t* y) {
        const ptrdiff_t step = kind == RunKind::kAcross ? 1 : 0;
        for (ptrdiff_t k = 0; k < length; ++k) visit(first + k * step, q[k], y + k);
      },
      in, out);
}

// R = 2^22 / (scale * S) for every line, four at a time, in place of S.
void Reciprocals(uint32_t* sums, ptrdiff_t count, float scale) {
  const float32x4_t numerator = vdupq_n_f32(1 << kShareShift), lane_scale = vdupq_n_f32(scale);
  ptrdiff_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const float32x4_t sum = vcvtq_f32_u32(vld1q_u32(sums + i));
    const int32x4_t share = vcvtq_s32_f32(vdivq_f32(numerator, vmulq_f32(lane_scale, sum)));
    vst1q_u32(sums + i, vreinterpretq_u32_s32(share));
  }
  for (; i < count; ++i)
    sums[i] = static_cast<uint32_t>(
        SaturateCast<int32_t>((1 << kShareShift) / (scale * static_cast<float>(sums[i]))));
}

void SoftmaxByteItem(Lines lines, const uint16_t* table, float scale, uint8_t zero_point,
                     PlaneStack<const uint8_t> in, PlaneStack<uint8_t> out, uint8_t* maxima, uint32_t* sums) {
  const ptrdiff_t count = LineCount(lines, in);
  std::fill_n(maxima, count, 0);
  std::fill_n(sums, count, 0);
  ForEachByteRun(
      lines, [&](ptrdiff_t line, uint8_t q, uint8_t*) { maxima[line] = std::max(maxima[line], q); }, in, out);
  ForEachByteRun(
      lines, [&](ptrdiff_t line, uint8_t q, uint8_t*) { sums[line] += table[maxima[line] - q]; }, in, out);
  Reciprocals(sums, count, scale);
  ForEachByteRun(
      lines,
      [&](ptrdiff_t line, uint8_t q, uint8_t* y) {
        const int64_t share = int64_t{static_cast<int32_t>(sums[line])} * table[maxima[line] - q];
        *y = RequantizeScaled(share, kShareShift, zero_point);
      },
      in, out);
}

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

KivoStatus SoftmaxBytes(Node node) {
  const auto& p = node.params<SoftmaxLayerParams>();
  const std::optional<Lines> lines = LinesOf(p.axis);
  if (!lines) return Fail(kTag, "Error: Unsupported softmax.", kUnsupported);
  if (!HaveSameShape(node.input(), node.output())) return kBadArgument;
  const auto in = ViewOf<const uint8_t>(node.input());
  const auto out = ViewOf<uint8_t>(node.output());
  if (in.dims.n < 1) return kOk;
  const Buffers buffers = TakeBuffers(node, *lines, sizeof(uint8_t), kBuildWithSoftmaxScratch);
  if (!buffers.maxima || !buffers.sums) return ByteBuffersMissing(*lines, buffers);
  std::array<uint16_t, 256> table;
  for (size_t d = 0; d < table.size(); ++d) table[d] = p.exp_table[d];
  const TensorRecord& output = node.output();
  for (int n = 0; n < in.dims.n; ++n) {
    SoftmaxByteItem(*lines, table.data(), output.scale, ZeroPointOf(output), in.item(n), out.item(n),
                    buffers.maxima.as<uint8_t>(), buffers.sums.as<uint32_t>());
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

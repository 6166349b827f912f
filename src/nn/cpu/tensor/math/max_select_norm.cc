// MaxSelectNorm: at every position, each channel's value over the largest there, dropped unless above a
// threshold, and the ratios that remain over their sum:
//
//   r_c = x_c / (epsilon + max x),  y_c = r_c if r_c > threshold else 0,  y_c /= epsilon + sum of y.
//
// Four positions at a time divide by a refined reciprocal estimate, the rest truly.
#include <algorithm>
#include <limits>

#include "nn/core/layers/layers.h"
#include "nn/cpu/common/exponential.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/scratch.h"
#include "nn/cpu/tensor/math/checks.h"
#include "nn/cpu/tensor/math/lines.h"
#include "nn/cpu/tensor/math/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "4a0e9c7d21f84b63b8d5e3f1a6c2970b";

bool FitsMaxSelectNorm(const TensorRecord& input, const TensorRecord& output) {
  return HasItemsOf(output, input) && input.type == DataTypeCode::kFloat32 && input.dims.c >= output.dims.c &&
         input.dims.h == output.dims.h && input.dims.w == output.dims.w;
}

void MaxSelectNormDense(const MaxSelectNormLayerParams& p, PlaneStack<const float> in, PlaneStack<float> out,
                        float* maxima, float* sums) {
  const ptrdiff_t area = ptrdiff_t{in.height} * in.width;
  const float epsilon = p.epsilon, threshold = p.threshold;
  const float32x4_t lane_epsilon = vdupq_n_f32(epsilon), lane_threshold = vdupq_n_f32(threshold);
  constexpr RunKind kAcross = RunKind::kAcross;
  std::fill_n(maxima, area, std::numeric_limits<float>::lowest());
  std::fill_n(sums, area, 0.0f);
  for (int c = 0; c < out.channels; ++c) {
    FoldRun(
        kAcross, maxima, in.channel(c), area, [](float32x4_t a, float32x4_t b) { return vmaxq_f32(a, b); },
        [](float a, float b) { return std::max(a, b); });
  }
  for (int c = 0; c < out.channels; ++c) {
    MapRunWithLines(
        kAcross, maxima, in.channel(c), out.channel(c), area,
        [=](float32x4_t x, float32x4_t m) {
          const float32x4_t r = vmulq_f32(x, ReciprocalLanes(vaddq_f32(lane_epsilon, m)));
          return vreinterpretq_f32_u32(vandq_u32(vcgtq_f32(r, lane_threshold), vreinterpretq_u32_f32(r)));
        },
        [=](float x, float m) {
          const float r = x / (epsilon + m);
          return r > threshold ? r : 0.0f;
        });
    FoldRun(
        kAcross, sums, out.channel(c), area, [](float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); },
        [](float a, float b) { return a + b; });
  }
  for (int c = 0; c < out.channels; ++c) {
    MapRunWithLines(
        kAcross, sums, out.channel(c), out.channel(c), area,
        [=](float32x4_t y, float32x4_t s) {
          return vmulq_f32(y, ReciprocalLanes(vaddq_f32(lane_epsilon, s)));
        },
        [=](float y, float s) { return y / (epsilon + s); });
  }
}

// Padded rows are first gathered into a dense run at the start of each output plane, in place too, then
// computed as a dense item, and spread to their rows at last: each value gets the steps of its dense place.
void MaxSelectNormItem(const MaxSelectNormLayerParams& p, PlaneStack<const float> in, PlaneStack<float> out,
                       float* maxima, float* sums) {
  if (in.dense_rows() && out.dense_rows()) return MaxSelectNormDense(p, in, out, maxima, sums);
  const ptrdiff_t area = ptrdiff_t{in.height} * in.width;
  for (int c = 0; c < out.channels; ++c) {
    const DenseElements<const float> from = {in.channel(c), in.order()};
    for (ptrdiff_t i = 0; i < area; ++i) out.channel(c)[i] = from[i];
  }
  PlaneStack<float> packed = out;
  packed.row_pitch = packed.width;
  MaxSelectNormDense(p, packed, packed, maxima, sums);
  for (int c = 0; c < out.channels; ++c) SpreadRunToRows(out.channel(c), out.order(), area);
}

}  // namespace

size_t MaxSelectNormLineBytes(Node node) {
  const Dims dims = node.input().dims;
  return std::max<ptrdiff_t>(ptrdiff_t{dims.h} * dims.w, 0) * sizeof(float);
}

KivoStatus mf_Kivo_MaxSelectNorm_Forward(Node node) {
  if (node.input().type == DataTypeCode::kUint8)
    return Fail(kTag, "[ERROR] Unsupported Data Type(U8)", kUnsupported);
  if (node.input().type != DataTypeCode::kFloat32) return UnsupportedDataType(kTag);
  if (!FitsMaxSelectNorm(node.input(), node.output())) return kBadArgument;
  const auto in = ViewOf<const float>(node.input());
  const auto out = ViewOf<float>(node.output());
  const auto& env = node.env<TwoScratchEnv>();
  // The two lines lie exactly at their offsets, which networks need not align.
  float* const maxima = node.net().workspace<float>(env.scratch);
  float* const sums = node.net().workspace<float>(env.second_scratch);
  for (int n = 0; n < out.dims.n; ++n)
    MaxSelectNormItem(node.params<MaxSelectNormLayerParams>(), in.item(n), out.item(n), maxima, sums);
  return kOk;
}

}  // namespace zeltora::nn

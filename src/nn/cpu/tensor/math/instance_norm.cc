// InstanceNorm: every plane of every item to zero mean and unit variance over its H x W values,
//
//   y = (x - mean) / sqrt(epsilon + variance), the variance divided by H x W,
//
// then, for floats, times a scale and plus a shift of each channel. Bytes have an integer mean, rounded down,
// and a factor in 16-bit fixed point that maps deviations straight into the output's quantisation.
#include <algorithm>
#include <cmath>

#include "nn/core/layers/layers.h"
#include "nn/cpu/common/activation.h"
#include "nn/cpu/common/lane_map.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/requantize.h"
#include "nn/cpu/common/scratch.h"
#include "nn/cpu/tensor/math/checks.h"
#include "nn/cpu/tensor/math/operators.h"
#include "nn/cpu/tensor/math/plane_sums.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "2f7c05e9a14b4d3e8b6a91c4d0e35f72";
constexpr uint32_t kScales = 0, kShifts = 1;
constexpr int kFactorShift = 16;

struct Statistics {
  float* first;  // a value for each channel
  float* second;
};

// The output must have room for the input's items, channels and planes: a float plane takes the input's H x W
// values in their dense order, whatever its own H and W, a byte plane row by row over the input's row pitch.
bool HasRoom(const TensorRecord& input, const TensorRecord& output) {
  if (!HoldsPlanes(input, input.type) || !HoldsPlanes(output, input.type) || !input.data.get() ||
      !output.data.get())
    return false;
  const Dims in = input.dims, out = output.dims;
  const Pitches to = PitchesOf(output);
  const bool planes = input.type == DataTypeCode::kFloat32 ? int64_t{out.h} * out.w >= int64_t{in.h} * in.w
                                                           : out.h >= in.h && to.row >= in.w;
  return out.n >= in.n && out.c >= in.c && planes;
}

Statistics StatisticsOf(Node node) {
  const auto& env = node.env<TwoScratchEnv>();
  return {ScratchAt<float>(node, env.scratch), ScratchAt<float>(node, env.second_scratch)};
}

// Element i of the input plane, in the dense order, becomes element i of the output plane. Planes of one
// width go row by row, or as one run where their rows are dense.
template <class Function>
void NormalisePlane(PlaneStack<const float> x, PlaneStack<float> y, int c, Function function) {
  if (x.width == y.width) {
    const Plane<float> to = {y.channel(c), x.width, x.height, y.row_pitch};
    return MapPlane(to, function, x.plane(c));
  }
  const ptrdiff_t area = ptrdiff_t{x.height} * x.width;
  if (x.dense_rows() && y.dense_rows()) return MapRun(y.channel(c), area, function, x.channel(c));
  const DenseElements<const float> from = {x.channel(c), x.order()};
  const DenseElements<float> to = {y.channel(c), y.order()};
  for (ptrdiff_t i = 0; i < area; ++i) to[i] = vgetq_lane_f32(function(vdupq_n_f32(from[i])), 0);
}

KivoStatus mf_Kivo_InstanceNorm_FLOAT_Neon_OpEnv_KnlSlide(Node node) {
  const auto& p = node.params<InstanceNormLayerParams>();
  if (!HasRoom(node.input(), node.output())) return kBadArgument;
  const auto in = ViewOf<const float>(node.input());
  const auto out = ViewOf<float>(node.output());
  const int channels = in.dims.c;
  const bool affine = p.affine == InstanceNormAffine::kPerChannel;
  const float* const scales = affine ? ConstantWith<float>(node, kScales, channels) : nullptr;
  const float* const shifts = affine ? ConstantWith<float>(node, kShifts, channels) : nullptr;
  if (affine && (!scales || !shifts)) return kBadArgument;
  const ptrdiff_t area = ptrdiff_t{in.dims.h} * in.dims.w;
  const Statistics statistics = StatisticsOf(node);
  for (int n = 0; n < in.dims.n; ++n) {
    const PlaneStack<const float> x = in.item(n);
    const PlaneStack<float> y = out.item(n).Channels(0, channels);
    for (int c = 0; c < channels; ++c) {
      OverPlane(x, c, [&](const auto& elements) {
        const float mean = SumOf(elements, area) / static_cast<float>(area);
        statistics.first[c] = mean;
        statistics.second[c] = SumOfSquaredDeviations(elements, area, mean) / static_cast<float>(area);
      });
    }
    for (int c = 0; c < channels; ++c) {
      const float a = (affine ? scales[c] : 1.0f) / std::sqrt(p.epsilon + statistics.second[c]);
      const float b = (affine ? shifts[c] : 0.0f) - statistics.first[c] * a;
      const float32x4_t lane_a = vdupq_n_f32(a), lane_b = vdupq_n_f32(b);
      NormalisePlane(x, y, c, [=](float32x4_t v) { return vaddq_f32(lane_b, vmulq_f32(lane_a, v)); });
    }
    if (Failed(ApplyFusedActivation(node, p.activation, y))) {
      LogLine({}, "Error: mf_Kivo_Neon_Relu_For_NonReluOp_FL in instancenorm.");
      return Fail(kTag, "[ERROR] mf_Kivo_InstanceNorm_FLOAT_Neon_OpEnv_KnlSlide", kBadArgument);
    }
  }
  return kOk;
}

// y = z + ((q - mean) * factor + 2^15) >> 16 on a row, eight bytes at a time in 64-bit products.
void NormaliseByteRow(const uint8_t* q, uint8_t* y, int width, uint8_t mean, int32_t factor, uint8_t zero) {
  const VectorScaledRequantizer rule(kFactorShift, zero);
  const int32x2_t lane_factor = vdup_n_s32(factor);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const int16x8_t d = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(q + x), vdup_n_u8(mean)));
    const int32x4_t low = vmovl_s16(vget_low_s16(d)), high = vmovl_high_s16(d);
    vst1_u8(y + x,
            rule(vmull_s32(vget_low_s32(low), lane_factor), vmull_high_s32(low, vdupq_n_s32(factor)),
                 vmull_s32(vget_low_s32(high), lane_factor), vmull_high_s32(high, vdupq_n_s32(factor))));
  }
  for (; x < width; ++x) y[x] = RequantizeScaled(int64_t{q[x] - mean} * factor, kFactorShift, zero);
}

KivoStatus InstanceNormBytes(Node node) {
  const auto& p = node.params<InstanceNormLayerParams>();
  if (!HasRoom(node.input(), node.output())) return kBadArgument;
  const auto in = ViewOf<const uint8_t>(node.input());
  const auto out = ViewOf<uint8_t>(node.output());
  const TensorRecord& input = node.input();
  const TensorRecord& output = node.output();
  const uint64_t area = uint64_t(in.dims.h) * in.dims.w;
  if (area == 0) return kOk;
  const Statistics statistics = StatisticsOf(node);
  auto* const means = reinterpret_cast<uint8_t*>(statistics.first);
  const float floor = p.epsilon / (input.scale * input.scale);
  for (int n = 0; n < in.dims.n; ++n) {
    for (int c = 0; c < in.dims.c; ++c) {
      means[c] = static_cast<uint8_t>(SumOfBytes(in.plane(n, c)) / area);
      const float variance =
          static_cast<float>(SumOfSquaredDeviations(in.plane(n, c), means[c])) / static_cast<float>(area);
      const double root = std::sqrt(static_cast<double>(variance + floor));
      statistics.second[c] = static_cast<float>(1 / (root * static_cast<double>(output.scale)));
    }
    for (int c = 0; c < in.dims.c; ++c) {
      const auto factor = SaturateCast<int32_t>(statistics.second[c] * float{1 << kFactorShift});
      const Plane<const uint8_t> from = in.plane(n, c);
      const Plane<uint8_t> to = out.plane(n, c);
      const int width = static_cast<int>(std::min(from.pitch, to.pitch));  // the padding too
      for (int y = 0; y < from.height; ++y)
        NormaliseByteRow(from.row(y), to.row(y), width, means[c], factor, ZeroPointOf(output));
    }
  }
  return kOk;
}

size_t StatisticsBytes(Node node) { return std::max(node.input().dims.c.get(), 0) * sizeof(float); }

}  // namespace

size_t InstanceNormMeansBytes(Node node) { return StatisticsBytes(node); }
size_t InstanceNormFactorsBytes(Node node) { return StatisticsBytes(node); }

KivoStatus mf_Kivo_InstanceNorm_Forward(Node node) {
  switch (node.input().type) {
    case DataTypeCode::kFloat32:
      return mf_Kivo_InstanceNorm_FLOAT_Neon_OpEnv_KnlSlide(node);
    case DataTypeCode::kUint8:
      return InstanceNormBytes(node);
    default:
      return Fail(kTag, "[ERROR] The data type is wrong.", kBadArgument);
  }
}

}  // namespace zeltora::nn

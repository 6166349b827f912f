// Normalize: y = factor_c * (x - mean_c), with the means and factors of up to four channels in the node; a
// byte input becomes floats. NormalizeNN: y = x / sqrt(epsilon + the sum of x^2 over the channels at its
// position).
#include <cmath>

#include "nn/core/layers/layers.h"
#include "nn/cpu/common/lane_map.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/rows.h"
#include "nn/cpu/common/scratch.h"
#include "nn/cpu/tensor/math/checks.h"
#include "nn/cpu/tensor/math/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kNormalizeTag[] = "71d3b8e05c2a4f96a0e4c9b1d6f28a53";
constexpr char kNormalizeNnTag[] = "e8a64c1f3b9d4720b5f0d2a7c96e1b84";
// The limit that FitsNormalize puts on the input's channels, which keeps the index c inside the
// node's means and factors.
constexpr int kNormalizedChannels = 4;

// The input's type is left to the caller's switch. The output may have fewer items than the input,
// and more channels; the loops run over the output's items and the input's channels, so surplus
// output channels are not written.
bool FitsNormalize(const TensorRecord& input, const TensorRecord& output) {
  return HoldsPlanes(output, DataTypeCode::kFloat32) && input.data.get() && output.data.get() &&
         input.dims.n >= output.dims.n && output.dims.c >= input.dims.c && input.dims.h == output.dims.h &&
         input.dims.w == output.dims.w && input.dims.c <= kNormalizedChannels;
}

// Every element takes the same steps wherever it lies, so rows may have any pitch.
void NormalizeFloats(const NormalizeLayerParams& p, TensorView<const float> in, TensorView<float> out) {
  for (int n = 0; n < out.dims.n; ++n) {
    for (int c = 0; c < in.dims.c; ++c) {
      const float mean = p.means[c], factor = p.factors[c];
      // With mean 0 and factor 1 the formula returns x itself, so the plane is copied in one go,
      // padding included. That needs equal row pitches, or the rows would land at the wrong
      // offsets; with unequal ones the general path gives the same values. The plane pitches may
      // still differ, and the smaller bounds the copy: 20 and 24 copy 20 floats.
      if (mean == 0.0f && factor == 1.0f && in.pitch.row == out.pitch.row) {
        CopyRow(in.channel(n, c), out.channel(n, c),
                static_cast<int>(std::min(in.pitch.plane, out.pitch.plane)));
        continue;
      }
      const float32x4_t lane_mean = vdupq_n_f32(mean), lane_factor = vdupq_n_f32(factor);
      MapPlane(
          out.plane(n, c), [=](float32x4_t x) { return vmulq_f32(lane_factor, vsubq_f32(x, lane_mean)); },
          in.plane(n, c));
    }
  }
}

void NormalizeBytes(const NormalizeLayerParams& p, TensorView<const uint8_t> in, TensorView<float> out) {
  for (int n = 0; n < out.dims.n; ++n) {
    for (int c = 0; c < in.dims.c; ++c) {
      const float mean = p.means[c], factor = p.factors[c];
      const float32x4_t lane_mean = vdupq_n_f32(mean), lane_factor = vdupq_n_f32(factor);
      // Widens four values to 32 bits and then to floats, which is exact for bytes. A byte of 200
      // with mean 104 and factor 0.5 gives 48.
      const auto convert = [&](uint16x4_t q) {
        return vmulq_f32(lane_factor, vsubq_f32(vcvtq_f32_u32(vmovl_u16(q)), lane_mean));
      };
      for (int y = 0; y < in.dims.h; ++y) {
        const uint8_t* const from = in.row(n, c, y);
        float* const to = out.row(n, c, y);
        int x = 0;
        // Eight bytes are loaded at once, so the loop stops while a full load still fits in the
        // row. A width of 19 takes two steps, and the last three values go one by one with the
        // same subtraction and product.
        for (; x + 8 <= in.dims.w; x += 8) {
          const uint16x8_t q = vmovl_u8(vld1_u8(from + x));
          vst1q_f32(to + x, convert(vget_low_u16(q)));
          vst1q_f32(to + x + 4, convert(vget_high_u16(q)));
        }
        for (; x < in.dims.w; ++x) to[x] = factor * (static_cast<float>(from[x]) - mean);
      }
    }
  }
}

bool SameSize(const TensorRecord& a, const TensorRecord& b) {
  return a.dims.c == b.dims.c && a.dims.h == b.dims.h && a.dims.w == b.dims.w;
}

// factors[p] = 1 / sqrt(epsilon + the sum of squares at p), summed in channel order. The factors lie as the
// input's plane, padding included.
void NormFactors(PlaneStack<const float> in, float epsilon, float* factors) {
  const ptrdiff_t area = ptrdiff_t{in.height} * in.row_pitch;
  const Plane<float> sums = {factors, in.width, in.height, in.row_pitch};
  // Starting from epsilon adds it once per position. The padding is filled as well, because the
  // last loop takes the root of the whole area.
  std::fill_n(factors, area, epsilon);
  for (int c = 0; c < in.channels; ++c) {
    // The sums are both the first source and the destination, so each channel adds to what the
    // earlier ones left.
    MapPlane(
        sums, [](float32x4_t sum, float32x4_t x) { return vaddq_f32(sum, vmulq_f32(x, x)); },
        Plane<const float>(sums), in.plane(c));
  }
  // Root and quotient are computed in double and rounded to float once. With epsilon 0 and
  // channels 3 and 4, the sum 25 gives 0.2, and the outputs become 0.6 and 0.8. Where all channels
  // are zero the factor is 1 / sqrt(epsilon).
  for (ptrdiff_t q = 0; q < area; ++q)
    factors[q] = static_cast<float>(1 / std::sqrt(static_cast<double>(factors[q])));
}

KivoStatus mf_Kivo_NormalizeNN_OpEnv_Neon_FL(Node node) {
  const auto& p = node.params<NormalizeNnLayerParams>();
  if (node.input().type != DataTypeCode::kFloat32)
    return Fail({}, "[ERROR] The data type is wrong in NormalizeNN.", kBadArgument);
  // NormFactors can only sum squares across the channels, so other axes and powers are turned
  // away.
  if (p.axis != kAxisC || p.power != 2.0f)
    return Fail({}, "[ERROR] Unsupported param in NormalizeNN.", kUnsupported);
  const TensorRecord& input = node.input();
  const TensorRecord& output = node.output();
  if (!HasItemsOf(input, output)) return kBadArgument;
  const auto in = ViewOf<const float>(input);
  const auto out = ViewOf<float>(output);
  // One plane of factors, reused for every item. NormalizeNnScratchBytes plans the same size, a
  // plane pitch of floats taken from the input; keep the two equal.
  const TempBuffer factors = TempBuffer::Take(node, node.env<ScratchEnv>().scratch,
                                              in.pitch.plane * sizeof(float), kBuildWithSizedScratch);
  if (!factors) return Fail({}, "[ERROR] Failed to Malloc.", kNoMemory);
  const Plane<const float> norms = {factors.as<float>(), in.dims.w, in.dims.h, in.pitch.row};
  for (int n = 0; n < in.dims.n; ++n) {
    // The sizes are the same for all items, so a mismatch ends the call at the first item, before
    // any output is written. An empty batch does not reach this test.
    if (!SameSize(input, output)) return Fail({}, "[ERROR] mf_Kivo_NormalizeNN_Neon_FL.", kBadArgument);
    // Every channel needs the sum over all of them, so the factors are complete before the item's
    // first output plane is written.
    NormFactors(in.item(n), p.epsilon, factors.as<float>());
    for (int c = 0; c < in.dims.c; ++c) {
      MapPlane(
          out.plane(n, c), [](float32x4_t x, float32x4_t r) { return vmulq_f32(x, r); }, in.plane(n, c),
          norms);
    }
  }
  return kOk;
}

}  // namespace

KivoStatus mf_Kivo_Normalize_Forward(Node node) {
  const TensorRecord& input = node.input();
  const auto& p = node.params<NormalizeLayerParams>();
  // The type picks the loop, and each case checks the shapes before it makes any view. Nothing is
  // written when a check fails.
  switch (input.type) {
    case DataTypeCode::kFloat32:
      if (!FitsNormalize(input, node.output()) || input.layout == LayoutCode::kNcdhw) return kBadArgument;
      NormalizeFloats(p, ViewOf<const float>(input), ViewOf<float>(node.output()));
      return kOk;
    case DataTypeCode::kUint8:
      if (!FitsNormalize(input, node.output()) || input.layout == LayoutCode::kNcdhw) return kBadArgument;
      NormalizeBytes(p, ViewOf<const uint8_t>(input), ViewOf<float>(node.output()));
      return kOk;
    default:
      Log(kNormalizeTag, "[ERROR] Unsupported Data Type (%d) of input in Normalize.\n",
          static_cast<int>(input.type.get()));
      return kUnsupported;
  }
}

size_t NormalizeNnScratchBytes(Node node) { return PitchesOf(node.input()).plane * sizeof(float); }

KivoStatus mf_Kivo_NormalizeNN_Forward(Node node) {
  // Bytes are reported as unsupported, and other types that are not float as a bad argument.
  if (node.input().type == DataTypeCode::kUint8)
    return Fail(kNormalizeNnTag, "[ERROR] Unsuported Data Type (U8) in NormalizeNN.", kUnsupported);
  if (node.input().type != DataTypeCode::kFloat32)
    return Fail(kNormalizeNnTag, "[ERROR] The data type is wrong in NormalizeNN.", kBadArgument);
  return LogIfFailed(kNormalizeNnTag, "[ERROR] mf_Kivo_NormalizeNN_OpEnv_Neon_FL.",
                     mf_Kivo_NormalizeNN_OpEnv_Neon_FL(node));
}

}  // namespace zeltora::nn

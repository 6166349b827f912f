// Reduction: the mean, sum or maximum over the channels (into plane 0 of the output item), or the mean or
// sum over each plane (into the first element of each output plane). Bytes know the rounded mean of each
// plane alone.
#include <algorithm>
#include <limits>

#include "nn/core/layers/layers.h"
#include "nn/cpu/common/lane_map.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/tensor/math/checks.h"
#include "nn/cpu/tensor/math/lines.h"
#include "nn/cpu/tensor/math/operators.h"
#include "nn/cpu/tensor/math/plane_sums.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using enum ReductionMethod;

// Reduces each batch item of a tensor, either across its channels or over each of its planes. The
// forward entry picks the float or the byte path by the input's element type. The float path
// settles the axes once, then hands the items one at a time to the channel kernel or the plane
// kernel, which check sizes, pointers and method before they write. The byte path does its own
// checks and sums in integers. The first item that fails ends the walk.
constexpr char kTag[] = "b61f3d08e5a94c27a3c8f0e2d7b5194e";

enum class Reduced { kChannels, kPlanes, kOther };

// The flags must be exactly 0 or 1: a 2, or height without width, gives kOther, which both callers
// refuse.
Reduced ReducedOf(const ReductionLayerParams& p) {
  const bool none_else = p.reduce_n == 0 && p.reduce_d == 0;
  if (none_else && p.reduce_c == 1 && p.reduce_h == 0 && p.reduce_w == 0) return Reduced::kChannels;
  if (none_else && p.reduce_c == 0 && p.reduce_h == 1 && p.reduce_w == 1) return Reduced::kPlanes;
  return Reduced::kOther;
}

// (H x W + 2 S) / (2 H x W): the mean, halves rounding up.
KivoStatus ReduceBytes(Node node) {
  const auto& p = node.params<ReductionLayerParams>();
  if (ReducedOf(p) != Reduced::kPlanes || p.method != kMean) return kBadArgument;
  const TensorRecord& input = node.input();
  const TensorRecord& output = node.output();
  // The output may have more channels than the input; the loops stop at the input's count, so the
  // extra planes keep what they held.
  if (!HasItemsOf(input, output) || output.dims.c < input.dims.c || output.dims.h < 1 || output.dims.w < 1)
    return kBadArgument;
  const auto in = ViewOf<const uint8_t>(input);
  const auto out = ViewOf<uint8_t>(output);
  // The product and the sums are taken in 64 bits so that a large plane cannot overflow them.
  const uint64_t area = uint64_t(in.dims.h) * in.dims.w;
  for (int n = 0; n < in.dims.n; ++n) {
    for (int c = 0; c < in.dims.c; ++c) {
      // With four bytes that sum to 10, (4 + 20) / 8 = 3, so the mean 2.5 rounds up. A plane full
      // of 255 gives 511 / 2 = 255, so the cast loses nothing. An empty plane gives 0 instead of a
      // division by zero.
      const uint64_t sum = SumOfBytes(in.plane(n, c));
      *out.channel(n, c) = area == 0 ? 0 : static_cast<uint8_t>((area + 2 * sum) / (2 * area));
    }
  }
  return kOk;
}

// With same_channels the channel counts must agree and an output plane needs just one element.
// Without it the output must match the input's height and width, while its channel count is free
// from one up.
bool CheckPlanes(LogSite site, const Dims& in, const Dims& out, bool same_channels) {
  const bool fits = in.h >= 1 && in.w >= 1 && (!same_channels || in.c == out.c) && out.c >= 1 && out.h >= 1 &&
                    out.w >= 1 && (same_channels || (out.h == in.h && out.w == in.w));
  if (!fits) {
    Log(site, "iInpOriHgt: %d, iInpOriWth: %d, size: %d, iInpOriChnl: %d, pstOutImg->iImgChnl: %d\n", in.h,
        in.w, in.h * in.w, in.c, out.c);
  }
  return fits;
}

bool CheckData(LogSite site, const float* in, const float* out) {
  if (in && out) return true;
  Log(site, "pfInpDataBuf: %p, pfOutDataBuf: %p\n", static_cast<const void*>(in),
      static_cast<const void*>(out));
  return false;
}

KivoStatus UnsupportedMethod(LogSite site, ReductionMethod method) {
  Log(site, "[Error]: Unsupported Reduction Type (%d).\n", static_cast<int>(method));
  return kBadArgument;
}

// 1 / C to full precision, by two Newton steps.
float32x4_t Reciprocal(float value) {
  const float32x4_t x = vdupq_n_f32(value);
  float32x4_t estimate = vrecpeq_f32(x);
  // vrecpsq_f32 gives 2 - x * e, so each step squares the relative error. For x = 4 and e = 0.249
  // it gives 1.004, and the product 0.249996 is already much nearer to 0.25.
  estimate = vmulq_f32(estimate, vrecpsq_f32(x, estimate));
  return vmulq_f32(estimate, vrecpsq_f32(x, estimate));
}

// Position p of a plane is its p-th element in the dense order; each tensor places it by its own row pitch.
// Planes without row padding on either side are one run each.
KivoStatus mf_Kivo_Reduction_C_Neon_FL(ReductionMethod method, PlaneStack<const float> in,
                                       PlaneStack<float> out) {
  if (!CheckPlanes({}, {1, in.channels, in.height, in.width}, {1, out.channels, out.height, out.width},
                   false))
    return kBadArgument;
  if (!CheckData({}, in.data, out.data)) return kBadArgument;
  // The method is checked before the output is filled, so an unsupported one leaves the output
  // untouched.
  if (method != kMean && method != kSum && method != kMax) return UnsupportedMethod({}, method);
  // Both sides must be dense, since a single index k then has to mean the same position in input
  // and output. Otherwise the work goes row by row.
  const bool one_run = in.dense_rows() && out.dense_rows();
  const int runs = one_run ? 1 : in.height;
  const ptrdiff_t length = one_run ? ptrdiff_t{in.height} * in.width : in.width;
  if (method == kMax) {
    // The output is its own accumulator, so it must not overlap the input. This fill covers all
    // its planes, and those after plane 0 keep lowest(); the sum and the mean clear just the
    // positions of plane 0.
    std::fill_n(out.data, out.channels * out.plane_pitch, std::numeric_limits<float>::lowest());
  } else {
    for (int r = 0; r < runs; ++r) std::fill_n(out.row(0, r), length, 0.0f);
  }
  for (int c = 0; c < in.channels; ++c) {
    for (int r = 0; r < runs; ++r) {
      float* const y = out.row(0, r);
      const float* const x = in.row(c, r);
      if (method == kMax) {
        FoldRun(
            RunKind::kAcross, y, x, length, [](float32x4_t a, float32x4_t b) { return vmaxq_f32(a, b); },
            [](float a, float b) { return std::max(a, b); });
      } else {
        FoldRun(
            RunKind::kAcross, y, x, length, [](float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); },
            [](float a, float b) { return a + b; });
      }
    }
  }
  if (method == kMean) {
    // The groups of four of the dense order multiply, its last H x W mod 4 positions divide, wherever the
    // rows break them.
    const float channels = static_cast<float>(in.channels);
    const float32x4_t reciprocal = Reciprocal(channels);
    // The multiplication binds before the mask: a 3 x 5 plane has 15 positions, of which 12 are
    // grouped.
    const ptrdiff_t grouped = ptrdiff_t{in.height} * in.width & ~ptrdiff_t{3};
    for (int r = 0; r < runs; ++r) {
      float* const y = out.row(0, r);
      // For that 3 x 5 plane taken by rows, 12, 7 and 2 grouped positions remain at the row
      // starts, so the rows multiply 5, 5 and 2 elements and the last divides 3. The two
      // operations can differ in the last bit, so the split follows the dense position and padding
      // does not change the result.
      const ptrdiff_t multiplied = std::clamp(grouped - r * length, ptrdiff_t{0}, length);
      MapRun(
          y, multiplied, [=](float32x4_t sum) { return vmulq_f32(sum, reciprocal); }, y);
      for (ptrdiff_t k = multiplied; k < length; ++k) y[k] = y[k] / channels;
    }
  }
  return kOk;
}

KivoStatus mf_Kivo_Reduction_HW_Neon_FL(ReductionMethod method, PlaneStack<const float> in,
                                        PlaneStack<float> out) {
  if (!CheckPlanes({}, {1, in.channels, in.height, in.width}, {1, out.channels, out.height, out.width}, true))
    return kBadArgument;
  if (!CheckData({}, in.data, out.data)) return kBadArgument;
  // A maximum over planes is refused here, although the channel kernel takes it.
  if (method != kMean && method != kSum) return UnsupportedMethod({}, method);
  const ptrdiff_t area = ptrdiff_t{in.height} * in.width;
  for (int c = 0; c < in.channels; ++c) {
    // The sum is written to the first element of the output plane, and the plane's other elements
    // stay as they were.
    const float sum = OverPlane(in, c, [area](const auto& elements) { return SumOf(elements, area); });
    *out.channel(c) = method == kSum ? sum : sum / static_cast<float>(area);
  }
  return kOk;
}

KivoStatus ReduceFloats(Node node) {
  const auto& p = node.params<ReductionLayerParams>();
  const auto axis_line = [] {
    return Fail(kTag, "Unsupportedattribute of axis in ReductionOp.", kBadArgument);
  };
  if (p.reduce_n != 0) return axis_line();
  const Reduced reduced = ReducedOf(p);
  if (reduced == Reduced::kOther) return axis_line();
  const TensorRecord& input = node.input();
  const TensorRecord& output = node.output();
  // Spare output items are allowed and left alone. Channel, height and width are left to the
  // kernels, whose demands differ by axis.
  if (!HoldsPlanes(output, DataTypeCode::kFloat32) || output.dims.n < input.dims.n) return kBadArgument;
  const auto in = ViewOf<const float>(input);
  const auto out = ViewOf<float>(output);
  for (int n = 0; n < in.dims.n; ++n) {
    const KivoStatus status = reduced == Reduced::kChannels
                                  ? mf_Kivo_Reduction_C_Neon_FL(p.method, in.item(n), out.item(n))
                                  : mf_Kivo_Reduction_HW_Neon_FL(p.method, in.item(n), out.item(n));
    // Items reduced before a failure stay written. An input without items returns kOk, and its
    // method is never looked at.
    if (Failed(status)) return Fail(kTag, "[Error]: mf_Kivo_Reduction_Neon_FL.", status);
  }
  return kOk;
}

}  // namespace

KivoStatus mf_Kivo_Reduction_Forward(Node node) {
  switch (node.input().type) {
    case DataTypeCode::kFloat32:
      return ReduceFloats(node);
    case DataTypeCode::kUint8:
      return ReduceBytes(node);
    // The status is success although nothing is written, so a caller cannot tell from it that the
    // output was left as it was.
    default:  // passed over
      return kOk;
  }
}

}  // namespace zeltora::nn

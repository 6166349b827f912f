/*
 * Builds a DeConv node's geometry and decides whether its groups, window, pads and output size
 * agree. GeometryFits is the silent test, fit for planning, while CheckGeometry first runs the
 * group and window tests on their own so that each kind of failure gets its own log line. Both
 * work from the same DeconvShape and write nothing to the tensors.
 */
#include "nn/cpu/deconv/deconv_shape.h"

#include "base/numeric.h"
#include "nn/core/layers/window_params.h"
#include "nn/cpu/common/operator.h"

namespace zeltora::nn::deconv {
namespace {

bool IsValid(const Slide& slide) { return slide.kernel >= 1 && slide.stride >= 1 && slide.dilation >= 1; }

// The output of one axis: the full result less the pads, with the adjustment put back. An adjustment takes
// back part of a trailing pad; without any pad it adds rows that no pixel reaches.
bool AxisFits(int64_t outputs, int64_t full, int lead, int trail, int adjustment, bool padded) {
  if (padded && adjustment > trail) return false;
  // With 4 input rows, stride 2 and a kernel of 3, the full result has 3 * 2 + 2 + 1 = 9 rows;
  // pads of 1 and 1 with an adjustment of 1 require 9 - 1 - 1 + 1 = 8 output rows.
  return outputs == full - lead - trail + adjustment;
}

}  // namespace

DeconvShape DeconvShape::Of(Node node) {
  const DeconvLayerParams& p = node.params<DeconvLayerParams>();
  return {conv::LayerShape::Of(node), {p.adjust_h, p.extra_w, p.extra_h, p.adjust_w}};
}

KivoStatus CheckGroups(int input_channels, int output_channels, int groups, LogSite site) {
  // Both remainders are kept for the log: 10 input and 8 output channels in 4 groups give 2 and 0.
  const int input_rest = Remainder(input_channels, groups), output_rest = Remainder(output_channels, groups);
  if (groups >= 1 && input_rest == 0 && output_rest == 0) return KivoStatus::kOk;
  Log(site, "InCh/group: %d, OutCh/group: %d\n", input_rest, output_rest);
  return KivoStatus::kBadArgument;
}

bool GeometryFits(const DeconvShape& shape) {
  if (shape.groups < 1 || Remainder(shape.input.c, shape.groups) != 0 ||
      Remainder(shape.output.c, shape.groups) != 0 || !IsValid(shape.vertical) ||
      !IsValid(shape.horizontal) || shape.input.h < 1 || shape.input.w < 1 || shape.pads.any_negative()) {
    return false;
  }
  // The extents stay in 64 bits until they are known to fit, because full_height() and
  // full_width() later cast them to int.
  const int64_t full_height = FullExtent(shape.vertical, shape.input.h);
  const int64_t full_width = FullExtent(shape.horizontal, shape.input.w);
  return full_height <= INT32_MAX && full_width <= INT32_MAX &&
         AxisFits(shape.output.h, full_height, shape.pads.top, shape.pads.bottom, shape.adjustments.rows(),
                  shape.padded()) &&
         AxisFits(shape.output.w, full_width, shape.pads.left, shape.pads.right, shape.adjustments.columns(),
                  shape.padded());
}

KivoStatus CheckGeometry(const DeconvShape& shape, LogSite site) {
  if (const KivoStatus status = CheckGroups(shape.input.c, shape.output.c, shape.groups, site);
      Failed(status))
    return status;
  if (!IsValid(shape.vertical) || !IsValid(shape.horizontal) || shape.input.h < 1 || shape.input.w < 1)
    return Fail(site, "[ERROR] The window of deconvolution is wrong.", KivoStatus::kBadArgument);
  // Groups, window and input size have passed by now, so a failure here means a negative pad, an
  // extent above INT32_MAX or an output size that does not match; the log prints both axes.
  if (GeometryFits(shape)) return KivoStatus::kOk;
  const Borders& pads = shape.pads;
  const OutputAdjustments& added = shape.adjustments;
  Log(site, "[ERROR] Pad error %d %d %d %d %d %d, %d %d %d %d %d %d\n", shape.output.h,
      static_cast<int>(FullExtent(shape.vertical, shape.input.h)), pads.top, pads.bottom, added.first_height,
      added.second_height, shape.output.w, static_cast<int>(FullExtent(shape.horizontal, shape.input.w)),
      pads.left, pads.right, added.second_width, added.first_width);
  return KivoStatus::kBadArgument;
}

}  // namespace zeltora::nn::deconv

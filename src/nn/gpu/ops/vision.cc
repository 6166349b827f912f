// Colour conversion, CostVolume, BilateralSliceApply, Gman, PriorBox and the codes that do nothing.
#include <algorithm>

#include "nn/core/layers/layers.h"
#include "nn/gpu/kernels/vision.cl.h"
#include "nn/gpu/ops/families.h"

namespace zeltora::nn::gpu {
namespace {

// The kernels convert one frame, two rows of pixels per work-item.
KivoStatus BindConversion(PlainEnv& env, Node node, WorkSize work, bool vu) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (in.dims.n != 1 || out.dims.n != 1) return KivoStatus::kBadArgument;
  const bool rgb = node.params<ColorConvertLayerParams>().channel_order == ChannelOrder::kRgb;
  return Bind(env.kernel, work, in, out,
              Block<8>(in.dims.h, PitchesOf(in), out.dims.h, PitchesOf(out), rgb, vu));
}

KivoStatus PrepareNv21ToRgb(Node node, PlainEnv& env) {
  const TensorRecord& out = node.output();
  // The range counts pixels of the RGB side, which is the output here and the input in
  // PrepareRgbToNv21. In NV21 the chroma pairs hold V before U; any other layout is bound with vu
  // false.
  return BindConversion(env, node, {out.dims.w, out.dims.h}, node.input().layout == LayoutCode::kNv21);
}

// The chroma of a block comes from its lower row, which a frame of odd height lacks at its end.
KivoStatus PrepareRgbToNv21(Node node, PlainEnv& env) {
  const TensorRecord& in = node.input();
  if (in.dims.h % 2 != 0) return KivoStatus::kBadArgument;
  return BindConversion(env, node, {in.dims.w, in.dims.h}, node.output().layout == LayoutCode::kNv21);
}

KivoStatus PrepareCostVolume(Node node, PlainEnv& env) {
  const TensorRecord& a = node.input(0);
  const TensorRecord& b = node.input(1);
  const TensorRecord& out = node.output();
  // Both inputs need the same size in every dimension and a depth of 1: the kernel is given a
  // single input channel count and no depth.
  if (a.dims.get() != b.dims.get() || a.dims.d != 1) return KivoStatus::kBadArgument;
  const auto& params = node.params<CostVolumeLayerParams>();
  return Bind(env.kernel, WorkOf(out), a, b, out,
              Block<16>(PitchesOf(a), PitchesOf(b), PitchesOf(out), a.dims.c, out.dims.c, params.shift_count,
                        params.option));
}

// Never runs: no GPU has the kernel.
KivoStatus PrepareBilateralSliceApply(Node node, PlainEnv& env) {
  // The node lists grid, guide and image, while the kernel takes image, guide and grid.
  const TensorRecord& grid = node.input(0);
  const TensorRecord& guide = node.input(1);
  const TensorRecord& image = node.input(2);
  const TensorRecord& out = node.output();
  const auto& params = node.params<BilateralSliceApplyLayerParams>();
  // An offset adds one column to each output channel's row of coefficients: from 3 to 3 channels
  // the kernel is told 4 columns and 12 coefficients with it, 3 and 9 without.
  const int32_t offset = params.has_offset != 0 ? 1 : 0;
  const float inverse_size[2] = {1.0f / static_cast<float>(image.dims.w),
                                 1.0f / static_cast<float>(image.dims.h)};
  return Bind(
      env.kernel, WorkOf(out), image, guide, grid, out,
      Block<16>(PitchesOf(image), image.dims.c, PitchesOf(guide), PitchesOf(grid), PitchesOf(out),
                params.grid_extents, image.dims.c + offset, out.dims.c * image.dims.c + offset * out.dims.c),
      inverse_size);
}

KivoStatus PrepareGman(Node node, PlainEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const int32_t channels = in.dims.c;
  // The coefficients are shared out evenly among the input channels; an input without channels
  // gives 0 instead of a division by zero.
  const int32_t per_channel = channels == 0 ? 0 : node.params<GmanLayerParams>().coefficient_count / channels;
  // Each channel takes the first of its coefficients.
  const int64_t read = int64_t{std::max(out.dims.c.get(), 1) - 1} * per_channel + 1;
  // With 8 output channels and 3 coefficients for each, the last one read is at index 7 x 3 = 21,
  // so 22 values are enough. The clamp keeps the count at 1 or more and within 32 bits.
  const auto count = static_cast<int32_t>(std::clamp<int64_t>(read, 1, INT32_MAX));
  const ChannelValues factors = ChannelConstant(node, 0, count);
  const ChannelValues offsets = ChannelConstant(node, 1, count);
  // Factors are required; missing offsets are bound as an empty operand.
  if (!factors.buffer) return KivoStatus::kBadArgument;
  const int32_t channels_and_depth[2] = {out.dims.c, KernelDims(out).d};
  return Bind(env.kernel, WorkOf(out), in, out, factors, offsets,
              Block<8>(PitchesOf(in), PitchesOf(out), factors.stride(), offsets.stride(), per_channel),
              channels_and_depth);
}

// The image's size and the steps between cells.
struct PriorPlacement {
  int32_t image_w, image_h;
  float step_x, step_y;
};

// Fills in what the layer leaves at zero. The image size has to be settled first, because the
// steps are derived from it.
PriorPlacement PlacementOf(Node node) {
  const auto& params = node.params<PriorBoxLayerParams>();
  const Dims cells = node.input().dims;
  // The second input is the image if there is one; otherwise the first serves as both cells and
  // image.
  const Dims image = node.input(node.input_count() > 1 ? 1 : 0).dims;
  PriorPlacement placement = {params.image_w, params.image_h, params.step_w, params.step_h};
  // One zero replaces both extents, so a layer that gives 300 x 0 takes its width from the tensor
  // as well.
  if (params.image_w == 0 || params.image_h == 0) {
    placement.image_w = image.w;
    placement.image_h = image.h;
  }
  // Here too one zero replaces both values. An image 320 wide over 40 cells gives a step of 8.
  if (params.step_w == 0.0f || params.step_h == 0.0f) {
    placement.step_x = static_cast<float>(placement.image_w) / static_cast<float>(cells.w);
    placement.step_y = static_cast<float>(placement.image_h) / static_cast<float>(cells.h);
  }
  return placement;
}

KivoStatus PreparePriorBox(Node node, PlainEnv& env) {
  const TensorRecord* sizes[3] = {ConstantOrNull(node, 0), ConstantOrNull(node, 1), ConstantOrNull(node, 2)};
  // All three constants have to be present, and the pointer is tested before the layout is read.
  // The kernel learns their lengths from dims.n.
  if (!std::ranges::all_of(sizes,
                           [](const TensorRecord* t) { return t && t->layout == LayoutCode::kPerChannel; }))
    return KivoStatus::kBadArgument;
  const TensorRecord& cells = node.input();
  const TensorRecord& out = node.output();
  const auto& params = node.params<PriorBoxLayerParams>();
  const PriorPlacement place = PlacementOf(node);
  // The range is the grid of cells; the boxes within a cell are left to the kernel, which is given
  // boxes_per_cell.
  return Bind(env.kernel, {cells.dims.w, cells.dims.h}, *sizes[0], *sizes[1], *sizes[2], out,
              Block<16>(sizes[0]->dims.n, sizes[1]->dims.n, sizes[2]->dims.n, out.dims.w, out.dims.h,
                        out.dims.c, PitchesOf(out), cells.dims.w, cells.dims.h, place.image_w, place.image_h,
                        params.flip, params.clip, params.boxes_per_cell),
              Block<8>(place.step_x, place.step_y, params.center_offset, params.variances.values));
}

// Sets only a code, a size and a forward function. The env is the bare object code, as there is no
// kernel to keep.
constexpr OpDescriptor NoOp(OpCode code) {
  return {.code = code, .size = sizeof(ObjectCode), .forward = mf_Kivo_OpReturnZero};
}

constexpr OpDescriptor kOperators[] = {
    SingleKernel<Named<"nv21_to_rgb">, PrepareNv21ToRgb>(OpCode::kGpuNv21ToRgb),
    SingleKernel<Named<"rgb_to_nv21">, PrepareRgbToNv21>(OpCode::kGpuRgbToNv21),
    SingleKernel<Named<"cost_volume">, PrepareCostVolume>(OpCode::kGpuCostVolume),
    SingleKernel<Named<"bilateral_slice_apply">, PrepareBilateralSliceApply>(OpCode::kGpuBilateralSliceApply),
    SingleKernel<Named<"gman">, PrepareGman>(OpCode::kGpuGman),
    SingleKernel<Named<"priorbox">, PreparePriorBox>(OpCode::kGpuPriorBox),
    NoOp(OpCode::kGpuNoOp113),
    NoOp(OpCode::kGpuNoOp116),
    NoOp(OpCode::kGpuNoOp12E),
};

// The names have to match those given in kOperators letter for letter.
constexpr KernelRow kKernels[] = {
    {"nv21_to_rgb", source::kVision, "TO_RGB", {4, 2}}, {"rgb_to_nv21", source::kVision, "TO_YUV", {4, 2}},
    {"cost_volume", source::kVision, "COST_VOLUME"},    {"gman", source::kVision, "GMAN"},
    {"priorbox", source::kVision, "PRIORBOX", {1}},
};

}  // namespace

constinit const OperatorFamily kVisionFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu

/*
 * Computes how far to step through the input for each output pixel and binds the bilinear kernel
 * with those steps.
 */
#include "nn/gpu/ops/resize_bilinear.h"

#include "nn/core/layers/layers.h"
#include "nn/gpu/kernels/resize_bilinear.cl.h"
#include "nn/gpu/ops/families.h"

namespace zeltora::nn::gpu {

std::array<float, 2> ResizeScales(const Dims& in, const Dims& out, bool align_corners) {
  const auto scale = [align_corners](int64_t from, int64_t to) {
    // Aligned corners measure between the centres of the end pixels: from 4 to 7 columns the step
    // is 3/6 = 0.5, not 4/7, and output 6 falls exactly on input 3. A single output column keeps
    // the plain ratio, since its divisor would otherwise be zero.
    const int ends = align_corners && to >= 2 ? 1 : 0;
    return static_cast<float>(from - ends) / static_cast<float>(to - ends);
  };
  return {scale(in.w, out.w), scale(in.h, out.h)};
}

namespace {

KivoStatus Prepare(Node node, ResizeEnv& env) {
  const auto& resize = node.params<ResizeBilinearLayerParams>();
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  return Bind(env.kernel, WorkOf(out), in, out,
              Block<8>(in.dims.w, in.dims.h, PitchesOf(in), PitchesOf(out), resize.half_pixel),
              ResizeScales(in.dims, out.dims, resize.align_corners != 0));
}

constexpr OpDescriptor kOperators[] = {
    SingleKernel<Named<"resize_bilinear">, Prepare>(OpCode::kGpuResizeBilinear)};
constexpr KernelRow kKernels[] = {{"resize_bilinear", source::kResizeBilinear}};

}  // namespace

constinit const OperatorFamily kResizeBilinearFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu

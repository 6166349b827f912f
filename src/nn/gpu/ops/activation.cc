/*
 * Binds the kernels of the element-wise activations and lists which operator runs which of them.
 * kOperators gives each op code a kernel name and a Prepare function, and kKernels gives that name
 * its source and defines, so a name has to stand in both tables. Each Prepare takes the work size
 * from the output and passes the tensors, then any constants and scalars, and last a block of
 * numbers; this order has to match the kernel's parameters.
 */
#include "nn/gpu/ops/activation.h"

#include "nn/core/layers/layers.h"
#include "nn/gpu/kernels/activation.cl.h"
#include "nn/gpu/ops/families.h"

namespace zeltora::nn::gpu {

KivoStatus PrepareUnary(Node node, PlainEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  return Bind(env.kernel, WorkOf(out), in, out, Block<4>(PitchesOf(in), PitchesOf(out)));
}

namespace {

KivoStatus PrepareElu(Node node, PlainEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  return Bind(env.kernel, WorkOf(out), in, out, node.params<EluLayerParams>().alpha,
              Block<4>(PitchesOf(in), PitchesOf(out)));
}

KivoStatus PrepareMathFunction(Node node, PlainEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  // A copy, so the rewrite below leaves the node's own parameters as they were.
  MathFunctionLayerParams params = node.params<MathFunctionLayerParams>();
  // 1/x is x to the power of -1: an input of 4 gives 0.25. The kernel is thus handed kPow in place
  // of the reciprocal.
  if (params.function == MathFunction::kReciprocal) params = {MathFunction::kPow, -1.0f};
  return Bind(env.kernel, WorkOf(out), in, out, params.parameter,
              Block<8>(PitchesOf(in), PitchesOf(out), params.function));
}

KivoStatus PrepareRelu(Node node, ReluEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const ChannelValues slopes = ChannelConstant(node, 0, out.dims.c);
  return Bind(env.kernel, WorkOf(out), in, out, slopes, env.settings.bound,
              Block<8>(PitchesOf(in), KernelDims(out).d, out.dims.c, PitchesOf(out), slopes.pitches));
}

KivoStatus PrepareClamp(Node node, PlainEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  // A lone constant is both bounds.
  const ChannelValues upper = ChannelConstant(node, 0, out.dims.c);
  // Constant 0 is the upper bound and constant 1 the lower, not the other way round.
  const ChannelValues lower = node.constant_count() == 1 ? upper : ChannelConstant(node, 1, out.dims.c);
  // Refuses the node when either bound has no buffer to bind.
  if (!upper.buffer || !lower.buffer) return KivoStatus::kBadArgument;
  // Each bound has its own stride, so one can be a single value while the other has a value for
  // each channel.
  return Bind(
      env.kernel, WorkOf(out), in, out, upper, lower,
      Block<8>(PitchesOf(in), KernelDims(out).d, out.dims.c, PitchesOf(out), upper.stride(), lower.stride()));
}

// Three op codes share the kernel "relu", so ten operators need only eight rows below.
constexpr OpDescriptor kOperators[] = {
    SingleKernel<Named<"relu">, PrepareRelu>(OpCode::kGpuRelu),
    SingleKernel<Named<"relu">, PrepareRelu>(OpCode::kGpuPrelu),
    SingleKernel<Named<"relu">, PrepareRelu>(OpCode::kGpuRelu6),
    SingleKernel<Named<"elu">, PrepareElu>(OpCode::kGpuElu),
    SingleKernel<Named<"sigmoid">, PrepareUnary>(OpCode::kGpuSigmoid),
    SingleKernel<Named<"tanh">, PrepareUnary>(OpCode::kGpuTanh),
    SingleKernel<Named<"hardswish">, PrepareUnary>(OpCode::kGpuHardSwish),
    SingleKernel<Named<"softplus">, PrepareUnary>(OpCode::kGpuSoftPlus),
    SingleKernel<Named<"math_function">, PrepareMathFunction>(OpCode::kGpuMathFunction),
    SingleKernel<Named<"clamp">, PrepareClamp>(OpCode::kGpuClamp),
};

constexpr KernelRow kKernels[] = {
    {"relu", source::kActivation, "RELU"},
    {"elu", source::kActivation, "ELU"},
    {"sigmoid", source::kActivation, "FUNCTION=Sigmoid"},
    {"tanh", source::kActivation, "FUNCTION=tanh"},
    {"hardswish", source::kActivation, "FUNCTION=HardSwish"},
    {"softplus", source::kActivation, "FUNCTION=SoftPlus"},
    {"math_function", source::kActivation, "MATH_FUNCTION"},
    {"clamp", source::kActivation, "CLAMP"},
};

}  // namespace

// Filled in at compile time, so it can be read even while other static objects are being
// initialised.
constinit const OperatorFamily kActivationFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu

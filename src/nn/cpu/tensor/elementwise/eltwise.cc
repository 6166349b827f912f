// Eltwise: chooses a kernel by method and shapes, and refuses the shapes that it does not broadcast.
#include <algorithm>
#include <array>

#include "nn/core/layers/layers.h"
#include "nn/cpu/common/activation.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/requantize.h"
#include "nn/cpu/common/tensor_checks.h"
#include "nn/cpu/tensor/elementwise/eltwise_kernels.h"
#include "nn/cpu/tensor/elementwise/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

// Combines the inputs element by element as a sum, a product or, for floats only, a maximum. The
// type of the first input selects the float or the byte path. Each path checks method, operand
// count and shapes before it calls a kernel, which then runs once per batch item on views of all
// inputs. The float path applies the fused activation after each item, while the byte path passes
// zero points, multipliers and a shift to its kernel and may lend it scratch memory.
constexpr char kTag[] = "5c0e7a31d94b4f6288a3e1b7c2d6f049";

// Two method codes mean a product. Both paths refuse codes above kProductAlias, and what is left
// besides these two and kMax runs as a sum.
bool IsProduct(EltwiseMethod method) {
  return method == EltwiseMethod::kProduct || method == EltwiseMethod::kProductAlias;
}

bool HasOneByOnePlanes(const TensorRecord& tensor) { return tensor.dims.h == 1 && tensor.dims.w == 1; }

bool AnyOneByOneInput(Node node) {
  for (uint32_t index = 0; index < node.input_count(); ++index) {
    if (HasOneByOnePlanes(node.input(index))) return true;
  }
  return false;
}

// A product of two inputs whose different channel counts both divide the output's.
bool HasChannelBlocks(Node node) {
  if (node.input_count() != 2 || !IsProduct(node.params<EltwiseLayerParams>().method)) return false;
  const int32_t first = node.input(0).dims.c, second = node.input(1).dims.c, all = node.output().dims.c;
  // For example, 4 and 6 channels fit an output of 12, and 2 and 6 an output of 6. The tests for >
  // 0 come first so that no remainder is taken by zero.
  return first != second && first > 0 && second > 0 && all % first == 0 && all % second == 0;
}

// How an input may be smaller than the output. A byte product of two needs a full input for the other to
// broadcast over.
struct Broadcasts {
  // An input with 1 x 1 planes may stand for planes of the output's size.
  bool one_by_one = false;
  // An input may have fewer channels than the output; only the float path sets this.
  bool channel_blocks = false;
  // At least one input must have the output's height and width.
  bool needs_full = false;
};

// The inputs are planes of the output's type with memory and at least its batch items, and the output's
// planes or 1 x 1 ones where those broadcast; they have at least its channels unless they form channel
// blocks.
bool InputsFit(Node node, Broadcasts allowed) {
  const TensorRecord& output = node.output();
  const Dims out = output.dims;
  bool any_full = false;
  for (uint32_t index = 0; index < node.input_count(); ++index) {
    const TensorRecord& input = node.input(index);
    const Dims in = input.dims;
    const bool full = in.h == out.h && in.w == out.w;
    if (!HoldsPlanes(input, output.type) || !HoldsPlanes(output, input.type) || !input.data.get())
      return false;
    // More items or channels than the output has are accepted.
    if (in.n < out.n || (in.c < out.c && !allowed.channel_blocks)) return false;
    if (!full && !(allowed.one_by_one && HasOneByOnePlanes(input))) return false;
    any_full |= full;
  }
  // Two 1 x 1 inputs for an 8 x 8 output pass in the float path but fail for a byte product, where
  // no input would be full.
  return (any_full || !allowed.needs_full) && output.data.get();
}

// Null when the node has too few operands.
EltwiseKernel ChooseFloatKernel(Node node, EltwiseMethod method) {
  // Maximum is settled first, so it needs no constant even with a single input.
  if (method == EltwiseMethod::kMax) return mf_Kivo_EltwiseMax_Neon_FL;
  const bool product = IsProduct(method);
  if (node.input_count() == 1) {
    // A lone input needs a constant as its second operand; without one there is nothing to combine
    // it with.
    if (!ConstantWith<float>(node, 0, node.output().dims.c)) return nullptr;
    return product ? mf_Kivo_EltwiseMULConst_Neon_FL : mf_Kivo_EltwiseSumConst_Neon_FL;
  }
  // If the output is itself 1 x 1 there is nothing to broadcast, and the plain kernels serve.
  if (AnyOneByOneInput(node) && !HasOneByOnePlanes(node.output()))
    return product ? mf_Kivo_EltwiseMUL_Inp1x1_Neon_FL : mf_Kivo_EltwiseSum_Inp1x1_Neon_FL;
  return product ? mf_Kivo_EltwiseMUL_Neon_FL : mf_Kivo_EltwiseSum_Neon_FL;
}

KivoStatus mf_Kivo_EltwiseCommon_Neon_FL(Node node) {
  const auto& params = node.params<EltwiseLayerParams>();
  if (params.method > EltwiseMethod::kProductAlias)
    return Fail({}, "[ERROR] The type of eltwise.", kUnsupported);
  // Choosing a kernel only inspects the node; the shapes are checked below, before the kernel
  // runs.
  const EltwiseKernel kernel = ChooseFloatKernel(node, params.method);
  if (!kernel) return Fail({}, "[ERROR] The input size of eltwise sum.", kBadArgument);
  const uint32_t count = node.input_count();
  // The count is tested before the loop that fills `inputs`, which has room for kMaxEltwiseInputs
  // views.
  if (count > kMaxEltwiseInputs ||
      !InputsFit(node, {.one_by_one = true, .channel_blocks = HasChannelBlocks(node)}))
    return kBadArgument;

  const auto out = ViewOf<float>(node.output());
  std::array<PlaneStack<const float>, kMaxEltwiseInputs> inputs;
  for (int n = 0; n < out.dims.n; ++n) {
    // The views are replaced for every item, so the kernel sees one item at a time.
    for (uint32_t index = 0; index < count; ++index)
      inputs[index] = ViewOf<const float>(node.input(index)).item(n);
    const KivoStatus status =
        kernel({{inputs.data(), count}, out.item(n), ConstantWith<float>(node, 0, out.dims.c)});
    if (Failed(status)) return status;
    // Works in place on the item just written, so it must follow the kernel.
    if (Failed(ApplyFusedActivation(node, params.activation, out.item(n))))
      return Fail({}, "Error: mf_Kivo_Neon_Relu_For_NonReluOp_FL in eltwise.", kBadArgument);
  }
  return kOk;
}

// Expects a count of at most kMaxRequantizedInputs, which the caller has checked: it bounds the
// operand array. Each input brings its own zero point and multiplier, while the shift is common to
// all.
KivoStatus RunByteKernel(Node node, QuantEltwiseKernel kernel, void* accumulator) {
  const auto& params = node.params<EltwiseLayerParams>();
  const auto out = ViewOf<uint8_t>(node.output());
  const uint32_t count = node.input_count();
  std::array<QuantOperand, kMaxRequantizedInputs> inputs;
  for (int n = 0; n < out.dims.n; ++n) {
    for (uint32_t index = 0; index < count; ++index) {
      const TensorRecord& input = node.input(index);
      inputs[index] = {ViewOf<const uint8_t>(input).item(n), ZeroPointOf(input), params.multipliers[index]};
    }
    // The accumulator is shared by all items in turn. Whether it adds up in floats depends on the
    // build that wrote the network.
    const KivoStatus status =
        kernel({.inputs = {inputs.data(), count},
                .output = out.item(n),
                .output_zero_point = ZeroPointOf(node.output()),
                .shift = params.shift,
                .accumulator = accumulator,
                .accumulate_floats = node.net().writer_build() < kBuildWithSizedScratch});
    if (Failed(status)) return status;
  }
  return kOk;
}

KivoStatus mf_Kivo_Eltwise_Neon_Qua(Node node) {
  const auto& params = node.params<EltwiseLayerParams>();
  // Declared at function level so that the memory is held until the kernel has run for all items.
  TempBuffer accumulator;
  // The scratch is taken before the method is checked, so a failed allocation is reported ahead of
  // an unsupported method.
  if (const size_t bytes = EltwiseScratchBytes(node); bytes > 0) {
    accumulator = TempBuffer::Take(node, node.env<ScratchEnv>().scratch, bytes);
    if (!accumulator) return Fail({}, "[ERROR] Failed to Malloc in Eltwise.", kNoMemory);
  }
  if (params.method > EltwiseMethod::kProductAlias)
    return Fail({}, "[ERROR] The type of eltwise.", kBadArgument);
  if (params.method == EltwiseMethod::kMax)
    return Fail({}, "[ERROR] Unsupport Eltwise (KIVO_ELTWISEMETHOD_MAX).", kUnsupported);
  const bool product = IsProduct(params.method);
  // A single byte input is accepted for a sum but not for a product, since this path has no kernel
  // with a constant.
  if (product && node.input_count() == 1) return Fail({}, "[ERROR] Unsupported Eltwise Quant.", kBadArgument);
  // Only products may broadcast 1 x 1 planes; every input of a byte sum must have the output's
  // planes.
  if (node.input_count() > kMaxRequantizedInputs || !IsValidRequantShift(params.shift) ||
      !InputsFit(node, {.one_by_one = product, .needs_full = node.input_count() == 2})) {
    return kBadArgument;
  }
  const QuantEltwiseKernel kernel = !product                 ? mf_Kivo_EltwiseSum_Neon_Quant
                                    : AnyOneByOneInput(node) ? mf_Kivo_EltwiseMUL_Inp1x1_Neon_Quant
                                                             : mf_Kivo_EltwiseMUL_Neon_Quant;
  return RunByteKernel(node, kernel, accumulator.as<void>());
}

}  // namespace

// Non-zero only for three or more inputs of which the first is bytes, and then it depends on the
// output's width alone. mf_Kivo_Eltwise_Neon_Qua takes exactly this amount.
size_t EltwiseScratchBytes(Node node) {
  const bool accumulates = node.input_count() > 2 && node.input().type == DataTypeCode::kUint8;
  return accumulates ? AccumulatorBytes(node.output().dims.w) : 0;
}

KivoStatus mf_Kivo_Eltwise_Forward(Node node) {
  // Must come first, because the next line reads the type of the first input.
  if (node.input_count() == 0) return Fail(kTag, "[ERROR] The input size of eltwise sum.", kBadArgument);
  const bool floats = node.input().type == DataTypeCode::kFloat32;
  if (!floats && node.input().type != DataTypeCode::kUint8) return UnsupportedDataType(kTag);
  const KivoStatus status = floats ? mf_Kivo_EltwiseCommon_Neon_FL(node) : mf_Kivo_Eltwise_Neon_Qua(node);
  if (Failed(status)) {
    Log(kTag, floats ? "Error: mf_Kivo_EltwiseCommon_Neon_FL. %d\n" : "Error: mf_Kivo_Eltwise_Neon_Qua. %d\n",
        static_cast<int>(status));
  }
  return status;
}

}  // namespace zeltora::nn

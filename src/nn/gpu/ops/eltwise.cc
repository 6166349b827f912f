#include "nn/gpu/ops/eltwise.h"

#include <utility>

#include "base/numeric.h"
#include "nn/core/layers/layers.h"
#include "nn/gpu/kernels/eltwise.cl.h"
#include "nn/gpu/ops/families.h"

namespace zeltora::nn::gpu {

bool FoldsDepth(EltwiseMode mode, const Dims& first, const Dims& second) {
  return mode == EltwiseMode::kMatrix && first.d != second.d && first.c == second.c && first.h == second.h &&
         first.w == second.w;
}

namespace {

// A work-item finds its planes once for four rows, which costs as much as reading a few texels.
constexpr WorkTile kFourRows = {4, 4};

// In the order of EltwiseMode.
constexpr KernelRow kKernels[] = {
    {"eltwise_matrix_matrix", source::kEltwise, "MATRIX", kFourRows},
    {"eltwise_matrix_vector", source::kEltwise, "VECTOR", kFourRows},
    {"eltwise_matrix_scalar", source::kEltwise, "SCALAR", kFourRows},
};

// A tensor, and the dims as which a kernel sees it.
struct Operand {
  explicit Operand(const TensorRecord& record) : tensor(&record), dims(KernelDims(record)) {}

  void FoldDepth() { dims.c = WrappingMul(dims.c, std::exchange(dims.d, 1)); }
  auto Describe() const { return Block<4>(dims.d, dims.c, PitchesOf(*tensor)); }

  const TensorRecord* tensor;
  Dims dims;
};

struct Step {
  EltwiseMode mode;
  Operand first, second, target;
  bool swapped = false;
  bool activates = false;
};

// Whether the mode's kernel can stretch `operand` over `target`.
bool Stretches(EltwiseMode mode, Dims operand, const Dims& target) {
  if (mode == EltwiseMode::kScalar) return operand == Dims{};
  if (mode == EltwiseMode::kVector) return operand == Dims{target.n, target.c};
  const int32_t channels = std::exchange(operand.c, target.c);
  return operand == target && channels > 0 && target.c % channels == 0;
}

void PutLargerFirst(Step& step) {
  if (FoldsDepth(step.mode, step.first.dims, step.second.dims)) {
    for (Operand* operand : {&step.first, &step.second, &step.target}) operand->FoldDepth();
  }
  const Dims& first = step.first.dims;
  const Dims& target = step.target.dims;
  step.swapped = step.mode == EltwiseMode::kMatrix
                     ? first.c < step.second.dims.c
                     : first.w != target.w || first.h != target.h || first.d != target.d;
  if (step.swapped) std::swap(step.first, step.second);
}

KivoStatus BindStep(KernelSlot& kernel, const Step& step, Node node, const Activation& activation) {
  if (step.first.dims != step.target.dims || !Stretches(step.mode, step.second.dims, step.target.dims)) {
    return KivoStatus::kBadArgument;
  }
  const ChannelValues slopes = ChannelConstant(node, 0, SlopeCount(step.activates, step.target.dims.c));
  return Bind(
      kernel, WorkOf(step.target.dims), *step.first.tensor, *step.second.tensor, *step.target.tensor, slopes,
      activation.bound,
      Block<16>(step.first.Describe(), step.second.Describe(), step.target.Describe(), slopes.stride(),
                step.activates, step.swapped, node.params<EltwiseLayerParams>().method));
}

KivoStatus Create(Node node, EltwiseEnv& env) {
  return CreateChain(env.chain.steps, node.input_count() - 1, node, [&](size_t step) -> KernelName {
    const auto mode = static_cast<size_t>(env.modes[step].get());
    if (mode >= std::size(kKernels)) return std::nullopt;
    return std::string(kKernels[mode].name);
  });
}

KivoStatus Prepare(Node node, EltwiseEnv& env) {
  const TensorRecord* so_far = &node.input();
  for (uint32_t i = 0; i + 1 < node.input_count(); ++i) {
    const bool last = i + 2 == node.input_count();
    if (!last) {
      ScratchTensor& intermediate = env.chain.intermediates[i];
      Dims dims = KernelDims(node.output());
      dims.c = intermediate.dims.c;
      SetDims(intermediate, dims);
      Occupy(intermediate, env.chain.blocks[i], node);
    }
    const TensorRecord& target = last ? node.output() : env.chain.intermediates[i];
    Step step = {env.modes[i], Operand(*so_far), Operand(node.input(i + 1)), Operand(target)};
    if (last) {
      PutLargerFirst(step);
      step.activates = env.activation.enabled != 0;
    }
    if (const KivoStatus status = BindStep(env.chain.steps[i], step, node, env.activation); Failed(status))
      return status;
    so_far = &target;
  }
  return KivoStatus::kOk;
}

constexpr OpDescriptor kOperators[] = {Operator<Create, Prepare>(OpCode::kGpuEltwise)};

}  // namespace

constinit const OperatorFamily kEltwiseFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu

/*
 * Binds the kernels that pick or combine elements: the position of an extreme, the k best along an
 * axis, selection between tensors, and reductions over a plane or the channels. Most operators
 * here run one kernel once, named from the node's parameters or its env. TopK runs its kernel k
 * times, with a buffer of its own that carries the finds from pass to pass. Plane reductions
 * borrow the global pooling kernels and their binding, so their names are not in the table below.
 */
#include "nn/gpu/ops/select.h"

#include "base/numeric.h"
#include "nn/core/layers/layers.h"
#include "nn/gpu/kernels/select.cl.h"
#include "nn/gpu/ops/families.h"
#include "nn/gpu/ops/pooling.h"

namespace zeltora::nn::gpu {
namespace {

// One function names the kernels of both operators: "argmax" over the channels gives
// "argmax_axis_c". Other choices of axes than the two handled have no name.
template <NameLiteral kPrefix>
KernelName ArgName(Node node) {
  const std::string prefix = kPrefix.text;
  switch (node.params<ArgLayerParams>().axes) {
    case ArgAxes::kChannels:
      return prefix + "_axis_c";
    case ArgAxes::kVolume:
      return prefix + "_axis_dhw";
    default:
      return std::nullopt;
  }
}

KivoStatus PrepareArg(Node node, PlainEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const Dims size = KernelDims(in);
  const Dims found = KernelDims(out);
  // Both kernels take this same block, which ends by telling them whether the positions go into a
  // tensor of floats.
  const auto shape = Block<16>(size.w, size.h, size.d, size.c, PitchesOf(in), found.w, found.h, found.d,
                               found.c, PitchesOf(out), HoldsFloats(out));
  if (node.params<ArgLayerParams>().axes == ArgAxes::kChannels)
    return Bind(env.kernel, WorkOf(out), in, out, shape);
  const int32_t group = QuarterGroupSizeFor(int64_t{size.h} * size.d);
  RequestGroup(env.kernel, group);
  // One work-group searches the whole volume of one channel of one batch item. Its size follows
  // from height times depth, multiplied in 64 bits.
  return Bind(env.kernel, {group, found.c, found.n}, in, out, shape);
}

KivoStatus CreateTopK(Node node, TopKEnv& env) {
  if (const KivoStatus status = CreateKernel(env.kernel, node, "topk"); Failed(status)) return status;
  // The buffer is sized from the extents stored in the env, not from the node's tensors, which is
  // why PrepareTopK has to check that the output fits.
  const StoredDims& pitches = env.found.align;
  return Adopt(env.found,
               mf_Kivo_GpuCreateBuffer(env.found.type, {pitches.n, pitches.c, pitches.h}, kUnaligned));
}

// One line along the axis for each work-group: the extent of the axis is replaced by H in the work sizes.
WorkSize TopKWork(const Dims& out, int32_t axis, int32_t group) {
  int32_t slots[kRank] = {out.n, out.c, out.h, out.w, out.d};
  // The work sizes leave out H. If H is the axis, the other extents already count every line;
  // otherwise H takes the slot that the axis frees. With n=2, c=3, h=4, w=5, d=1 and W as the
  // axis, the sizes are group, 4, 1, 3, 2.
  if (axis != kAxisH && axis >= 0 && axis < kRank) slots[axis] = out.h;
  return {group, slots[kAxisW], slots[kAxisD], slots[kAxisC], slots[kAxisN]};
}

KivoStatus PrepareTopK(Node node, TopKEnv& env) {
  const auto& topk = node.params<TopKLayerParams>();
  const TensorRecord& in = node.input();
  const TensorRecord& values = node.output(0);
  const TensorRecord& indices = node.output(1);
  // The axis indexes the extents on the next line, so it has to be checked first.
  if (topk.axis < 0 || topk.axis >= kRank) return KivoStatus::kBadArgument;
  const int32_t extent = in.dims.get()[topk.axis];
  const Dims out = KernelDims(values);
  // What the passes find: a value and an index for each output element.
  const int64_t found_values = 2 * (int64_t{out.n} * out.c * out.h * out.w * out.d);
  // An output of 60 elements needs room for 120 values. The buffer already exists and does not
  // grow, so a larger output is refused.
  if (found_values > ElementRoom(env.found)) return KivoStatus::kBadArgument;
  const int32_t group = GroupSizeFor(extent);
  RequestGroup(env.kernel, group);
  // Row and plane pitch follow the extents n, c, h with which CreateTopK made the buffer: n values
  // to a row and n * c to a plane.
  const Pitches found = {env.found.align.n, WrappingMul(env.found.align.n.get(), env.found.align.c.get())};
  constexpr int32_t kFirstPass = 0;
  return Bind(env.kernel, TopKWork(out, topk.axis, group), in, values, indices, env.found,
              Block<16>(PitchesOf(in), out.d, out.c, PitchesOf(values), PitchesOf(indices), found, extent,
                        HoldsFloats(indices), topk.axis, out.h, out.w, topk.k),
              kFirstPass);
}

KivoStatus ForwardTopK(Node node, TopKEnv& env) {
  // The tensors, the found buffer and the block are arguments 0 to 4, so the pass is number 5. An
  // argument added before it in PrepareTopK moves this number.
  constexpr uint32_t kPassArgument = 5;
  bool run = true;
  for (int32_t pass = 0; pass < node.params<TopKLayerParams>().k; ++pass) {
    // Set back on every round, so that the new pass number replaces the last one and does not land
    // in the argument after it.
    env.kernel.next_argument = kPassArgument;
    run &= SetArgument(env.kernel, pass);
    // A failure is remembered but does not end the loop. With k at zero nothing is queued and the
    // result is kOk.
    run &= mf_Kivo_GpuKernelEnqueue(env.kernel);
  }
  return run ? KivoStatus::kOk : KivoStatus::kCannotRun;
}

KivoStatus PrepareMaxSelect(Node node, PlainEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  return Bind(env.kernel, WorkOf(out), in, out, Block<4>(PitchesOf(in), PitchesOf(out)),
              Block<2>(in.dims.c, KernelDims(in).d));
}

KivoStatus PrepareEqualSelect(Node node, PlainEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& wanted = node.input(1);
  const TensorRecord& out = node.output();
  // The kernel has two places for the wanted tensor and its pitches, and input 1 fills both.
  // Dropping the repeat would shift the arguments that follow.
  return Bind(env.kernel, WorkOf(out), in, wanted, wanted, out,
              Block<8>(PitchesOf(in), PitchesOf(wanted), PitchesOf(wanted), PitchesOf(out)));
}

KernelName ReductionName(Node node) {
  const ReductionMethod method = node.params<ReductionLayerParams>().method;
  // A mean and a sum share a kernel and differ just in the factor that PrepareReduction sets.
  const bool mean_or_sum = method == ReductionMethod::kMean || method == ReductionMethod::kSum;
  switch (node.env<ReductionEnv>().settings.kind) {
    case ReductionKind::kPlane:
      if (mean_or_sum) return "global_pooling_ave";
      if (method == ReductionMethod::kMax) return "global_pooling_max";
      // No kernel takes the minimum of a plane.
      return std::nullopt;
    case ReductionKind::kChannels:
      if (mean_or_sum) return "reduce_mean_axis_c";
      if (method == ReductionMethod::kMax) return "reduce_max_axis_c";
      if (method == ReductionMethod::kMin) return "reduce_min_axis_c";
      return std::nullopt;
  }
  return std::nullopt;
}

// The kernels reduce all of the plane, or all the channels, and nothing else.
bool ReducesAsItsKind(ReductionKind kind, const Dims& in, const Dims& out) {
  // Dims run n, c, h, w, d. An input of {2, 8, 7, 7, 1} must give {2, 8, 1, 1, 1} for the plane
  // and {2, 1, 7, 7, 1} for the channels.
  if (kind == ReductionKind::kPlane) return out == Dims{in.n, in.c, 1, 1, 1};
  return out == Dims{in.n, 1, in.h, in.w, in.d};
}

KivoStatus PrepareReduction(Node node, ReductionEnv& env) {
  const ReductionMethod method = node.params<ReductionLayerParams>().method;
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const ReductionKind kind = env.settings.kind;
  if (!ReducesAsItsKind(kind, KernelDims(in), KernelDims(out))) return KivoStatus::kBadArgument;
  // A sum is left unscaled, while a mean over 64 channels is multiplied by 1/64 and one over a 7 x
  // 7 plane by 1/49. Other methods keep the factor already in the settings.
  if (method == ReductionMethod::kSum) env.settings.factor = 1.0f;
  if (method == ReductionMethod::kMean) {
    env.settings.factor =
        kind == ReductionKind::kChannels ? 1.0f / static_cast<float>(in.dims.c) : ReciprocalVolume(in.dims);
  }
  const float factor = env.settings.factor;
  if (kind == ReductionKind::kPlane) return BindGlobalPooling(env.kernel, in, out, factor);
  const Dims size = KernelDims(in);
  return Bind(env.kernel, WorkOf(out), in, out, factor,
              Block<8>(size.w, size.h, size.d, size.c, PitchesOf(in), PitchesOf(out)));
}

KivoStatus DestroyReduction(Node node, ReductionEnv& env) {
  // Preparing a sum or a mean overwrites the stored factor, so it is put back to 1 along with the
  // release of the parts.
  env.settings.factor = 1.0f;
  return DestroyParts(node, env);
}

constexpr OpDescriptor ReductionOperator() {
  OpDescriptor descriptor = SingleKernel<ReductionName, PrepareReduction>(OpCode::kGpuReduction);
  // The rest of the descriptor is that of an ordinary single-kernel operator; this slot alone is
  // replaced, so that the factor is reset as well.
  descriptor.release_scratch = AsSlot<DestroyReduction, Ref<MemoryPlan>>;
  return descriptor;
}

constexpr OpDescriptor kOperators[] = {
    SingleKernel<ArgName<"argmax">, PrepareArg>(OpCode::kGpuArgMax),
    SingleKernel<ArgName<"argmin">, PrepareArg>(OpCode::kGpuArgMin),
    Operator<CreateTopK, PrepareTopK, ForwardTopK>(OpCode::kGpuTopK),
    SingleKernel<Named<"max_select">, PrepareMaxSelect>(OpCode::kGpuMaxSelect),
    SingleKernel<Named<"equal_select">, PrepareEqualSelect>(OpCode::kGpuEqualSelect),
    ReductionOperator(),
};

// The rows with an empty last field are the kernels for which Prepare requests a group size of its
// own.
constexpr KernelRow kKernels[] = {
    {"argmax_axis_c", source::kSelect, "ARG_CHANNELS MAXIMUM"},
    {"argmax_axis_dhw", source::kSelect, "ARG_VOLUME MAXIMUM", {}},
    {"argmin_axis_c", source::kSelect, "ARG_CHANNELS MINIMUM"},
    {"argmin_axis_dhw", source::kSelect, "ARG_VOLUME MINIMUM", {}},
    {"topk", source::kSelect, "TOP_K", {}},
    {"max_select", source::kSelect, "MAX_SELECT"},
    {"equal_select", source::kSelect, "EQUAL_SELECT"},
    {"reduce_mean_axis_c", source::kSelect, "REDUCE_CHANNELS"},
    {"reduce_max_axis_c", source::kSelect, "REDUCE_CHANNELS MAXIMUM"},
    {"reduce_min_axis_c", source::kSelect, "REDUCE_CHANNELS MINIMUM"},
};

}  // namespace

constinit const OperatorFamily kSelectFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu

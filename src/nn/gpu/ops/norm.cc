/*
 * Normalises in two passes: one kernel writes a mean and a deviation for each group of values, and
 * a second one reads them to produce the output. The OpEnv holds the two statistics buffers, which
 * are made at creation and checked for room at preparation. Instance and group normalisation,
 * layer normalisation and MadIn share the helpers and differ in what forms a group. For two of the
 * operators the buffers can be replaced by views into a caller's block, after which the kernels
 * must be prepared again; the first pass is skipped when the block already holds the statistics.
 */
#include "nn/gpu/ops/norm.h"

#include "base/numeric.h"
#include "nn/core/layers/layers.h"
#include "nn/gpu/graph_manager.h"
#include "nn/gpu/kernels/norm.cl.h"
#include "nn/gpu/ops/families.h"

namespace zeltora::nn::gpu {
namespace {

// Refers to tensors inside an OpEnv, so it must not outlive that OpEnv.
struct Statistics {
  const TensorRecord& mean;
  const TensorRecord& deviation;
};

template <class Env>
Statistics StatisticsOf(const Env& env) {
  return {env.mean, env.deviation};
}

// PitchBox lays a statistics buffer out with N as its width and C as its height, so a plane takes
// N * C values: aligned extents of 2 and 8 give 16.
int32_t StatisticsPlane(const TensorRecord& statistics) {
  return WrappingMul(statistics.align.n.get(), statistics.align.c.get());
}

// Counts values with each row padded to whole granules, not texels: with a granule of 4, a plane
// 10 wide and 4 high gives 12 * 4 = 48.
int64_t TexelsOfPlane(const Dims& dims) { return DivCeil(int64_t{dims.w}, kGranule) * kGranule * dims.h; }

// The normalising kernel is not created once the statistics kernel has failed.
template <class Env>
KivoStatus CreateBoth(Node node, Env& env, const std::string& statistics, const std::string& normalise) {
  if (const KivoStatus status = CreateKernel(env.statistics_kernel, node, statistics); Failed(status))
    return status;
  return CreateKernel(env.normalise_kernel, node, normalise);
}

KivoStatus MakeStatistics(OwnedTensor& tensor, Box extents) {
  return Adopt(tensor, mf_Kivo_GpuCreateBuffer(tensor.type, extents, kUnaligned));
}

// The normalisation layers size their statistics by the aligned extents, while MadIn and the views
// into a caller's block use the plain dimensions. MakeBothStatistics takes one of these two
// functions as a template argument.
Box PitchBox(const TensorRecord& tensor) { return {tensor.align.n, tensor.align.c, tensor.align.h}; }
Box DimsBox(const TensorRecord& tensor) { return {tensor.dims.w, tensor.dims.h, tensor.dims.c}; }

template <class Env, Box (*kExtentsOf)(const TensorRecord&)>
KivoStatus MakeBothStatistics(Env& env) {
  const KivoStatus status = MakeStatistics(env.mean, kExtentsOf(env.mean));
  return Failed(status) ? status : MakeStatistics(env.deviation, kExtentsOf(env.deviation));
}

bool HasRoom(const Statistics& statistics, int64_t values) {
  return values <= ElementRoom(statistics.mean) && values <= ElementRoom(statistics.deviation);
}

// Whether `groups` of `group_layers` layers make up each batch item, and the buffers have room for them.
bool FitsGroups(const Statistics& statistics, const Dims& dims, int32_t group_layers, int32_t groups) {
  // The callers divide with rounding and may wrap, so the product is checked again here in 64
  // bits. Thirty layers in 4 groups give 7 for each, and 7 * 4 = 28 is refused. With 32 layers in
  // 4 groups of 8 and 2 batch items, each buffer needs room for 8 values.
  return group_layers >= 1 && int64_t{group_layers} * groups == int64_t{dims.c} * dims.d &&
         HasRoom(statistics, int64_t{groups} * dims.n);
}

// Step 0: the statistics of groups of `group_layers` layers, or with the row kernels of rows.
KivoStatus BindStatistics(KernelSlot& kernel, const TensorRecord& in, const Statistics& statistics,
                          float epsilon, int32_t group_layers, WorkSize work) {
  return Bind(kernel, work, in, statistics.mean, statistics.deviation, epsilon,
              Block<8>(in.dims.w, in.dims.h, PitchesOf(in), StatisticsPlane(statistics.mean),
                       StatisticsPlane(statistics.deviation), group_layers));
}

// What the callers of BindNormalise decide for themselves; the tensors and constants come from the
// node.
struct Normalisation {
  int32_t group_layers;
  Activation activation;
  bool always_slopes;    // else constant 2 only when the node has three
  int32_t coefficients;  // of gamma and beta: a channel's, or with the row kernels a column's
};

KivoStatus BindNormalise(KernelSlot& kernel, Node node, const Statistics& statistics,
                         const Normalisation& normalisation) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const ChannelValues gamma = ChannelConstant(node, 0, normalisation.coefficients);
  const ChannelValues beta = ChannelConstant(node, 1, normalisation.coefficients);
  const ChannelValues slopes =
      normalisation.always_slopes || node.constant_count() >= 3
          ? ChannelConstant(node, 2, SlopeCount(normalisation.activation.enabled, out.dims.c))
          : ChannelValues{};
  // Gamma and beta are both required, whereas the slopes may be left empty.
  if (!gamma.buffer || !beta.buffer) return KivoStatus::kBadArgument;
  // The statistics bound here must be the tensors given to BindStatistics, for they are all that
  // links the two passes.
  return Bind(kernel, WorkOf(in), in, out, statistics.mean, statistics.deviation, gamma, beta, slopes,
              normalisation.activation.bound,
              Block<16>(PitchesOf(in), KernelDims(out).d, out.dims.c, PitchesOf(out),
                        StatisticsPlane(statistics.mean), StatisticsPlane(statistics.deviation),
                        gamma.stride(), beta.stride(), slopes.stride(), normalisation.group_layers,
                        normalisation.activation.enabled));
}

// ---- InstanceNorm and GroupNorm

KivoStatus CreateInstanceNorm(Node node, InstanceNormEnv& env) {
  const KivoStatus status = CreateBoth(node, env, "instance_norm_step0", "instance_norm_step1");
  return Failed(status) ? status : MakeBothStatistics<InstanceNormEnv, PitchBox>(env);
}

// Groups of `groups` per batch item, or one for each channel.
KivoStatus PrepareGroups(Node node, InstanceNormEnv& env, int32_t groups, bool per_channel) {
  const TensorRecord& in = node.input();
  const Dims dims = in.dims;
  // With 32 channels of depth 2, instance normalisation makes 32 groups of 2 layers. Group
  // normalisation with 8 groups divides 64 layers into groups of 8.
  const int32_t group_layers = per_channel ? dims.d : DivOrZero(WrappingMul(dims.c, dims.d), groups);
  const Statistics statistics = StatisticsOf(env);
  if (!FitsGroups(statistics, dims, group_layers, per_channel ? dims.c : groups))
    return KivoStatus::kBadArgument;
  // The group size grows with the work behind one statistic: a padded plane, multiplied by the
  // layers of a group unless each channel is normalised alone.
  const int32_t group = QuarterGroupSizeFor(TexelsOfPlane(dims) * (per_channel ? 1 : group_layers));
  RequestGroup(env.statistics_kernel, group);
  const KivoStatus status =
      BindStatistics(env.statistics_kernel, in, statistics, node.params<InstanceNormLayerParams>().epsilon,
                     group_layers, {group, WrappingMul(per_channel ? dims.c : groups, dims.n)});
  if (Failed(status)) return status;
  return BindNormalise(env.normalise_kernel, node, statistics,
                       {group_layers, env.activation, false, node.output().dims.c});
}

// The 0 is not used, since per_channel takes the other branch wherever the number of groups
// matters.
KivoStatus PrepareInstanceNorm(Node node, InstanceNormEnv& env) { return PrepareGroups(node, env, 0, true); }

KivoStatus PrepareGroupNorm(Node node, InstanceNormEnv& env) {
  return PrepareGroups(node, env, node.params<GroupNormLayerParams>().groups, false);
}

// ---- Statistics from a caller's block

// Whether the block holds the statistics that this node is to use.
bool TakesBlockStatistics(Node node, uint32_t rebound) {
  // Asked anew at each run, so the caller can change the block's mode between runs without binding
  // again. The extension is tested before ext() reads it.
  const NetImage net = node.net();
  if (!rebound || !net.HasExtension() || net.ext().level == 0) return false;
  const ExternalDataBlock* block = net.external_data();
  return block && !(block->mode & ExternalDataBlock::kComputeStatistics);
}

template <class Env>
KivoStatus ForwardFromBlock(Node node, Env& env) {
  // With statistics in the block only the second pass runs. Otherwise both run, and after a rebind
  // the first pass writes its results into the caller's buffer.
  if (TakesBlockStatistics(node, env.rebound)) return EnqueueAll(node, env.normalise_kernel);
  return EnqueueAll(node, env);
}

KivoStatus ViewInto(OwnedTensor& tensor, const OclData* buffer, int32_t origin) {
  return Adopt(tensor, mf_Kivo_GpuCreateTensorMemFromParent(buffer, origin, tensor.layout, tensor.type,
                                                            DimsBox(tensor), true));
}

template <class Env>
KivoStatus BindToBlock(NetImage net, Ref<OpEnv> env_ref, Ref<NodeRecord>) {
  // A network without an extension, or at level 0, has no block to bind, and that counts as
  // success.
  if (!net.HasExtension() || net.ext().level == 0) return KivoStatus::kOk;
  ExternalDataBlock* block = net.external_data();
  if (!block) return KivoStatus::kUnsupported;
  const OclData* buffer = ExternalBufferOf(*block);
  if (!buffer) return KivoStatus::kBadArgument;
  // The block and its buffer are checked before this point, so a refused call leaves the old
  // statistics in place.
  Env& env = net.at(env_ref.as<Env>());
  Destroy(env.mean);
  Destroy(env.deviation);
  env.rebound = 0;
  // The kernels hold the old buffers until they are bound anew.
  net.flags().Set(NetFlags::kNeedsPrepare);
  // The flag to prepare is set before the views are made and thus stands even if one fails.
  // Likewise rebound turns to 1 only once both views exist, so a half-finished change is not taken
  // for the caller's statistics.
  KivoStatus status = ViewInto(env.mean, buffer, env.mean_origin);
  if (!Failed(status)) status = ViewInto(env.deviation, buffer, env.deviation_origin);
  if (!Failed(status)) env.rebound = 1;
  return status;
}

// ---- LayerNorm

bool NormalisesRows(Node node) { return node.params<LayerNormLayerParams>().over_planes == 0; }

// Normalising rows needs a pair of kernels of its own; normalising over planes is the same work as
// instance normalisation and borrows its pair.
KivoStatus CreateLayerNorm(Node node, LayerNormEnv& env) {
  const KivoStatus status = NormalisesRows(node)
                                ? CreateBoth(node, env, "layer_norm_w_step0", "layer_norm_w_step1")
                                : CreateBoth(node, env, "instance_norm_step0", "instance_norm_step1");
  return Failed(status) ? status : MakeBothStatistics<LayerNormEnv, PitchBox>(env);
}

KivoStatus PrepareLayerNorm(Node node, LayerNormEnv& env) {
  const TensorRecord& in = node.input();
  const Dims dims = in.dims;
  const Statistics statistics = StatisticsOf(env);
  const float epsilon = node.params<LayerNormLayerParams>().epsilon;
  const int32_t group_layers = DivOrZero(WrappingMul(dims.c, dims.d), env.groups.get());
  KivoStatus status = KivoStatus::kOk;
  if (NormalisesRows(node)) {
    // The plane pitch divided by the row pitch is the number of rows in a padded plane. With
    // pitches of 64 and 16 that is 4 rows, so 2 items of 3 channels need room for 24 values.
    const int64_t rows = int64_t{dims.n} * dims.c * dims.d * (PitchesOf(in).plane / PitchesOf(in).row);
    if (!HasRoom(statistics, rows)) return KivoStatus::kBadArgument;
    // One work item handles one row, so no group size is requested, unlike in the other branch.
    status = BindStatistics(env.statistics_kernel, in, statistics, epsilon, group_layers,
                            {dims.h, WrappingMul(WrappingMul(dims.c, dims.d), dims.n)});
  } else {
    if (!FitsGroups(statistics, dims, group_layers, env.groups)) return KivoStatus::kBadArgument;
    const int32_t group = QuarterGroupSizeFor(TexelsOfPlane(dims) * group_layers);
    RequestGroup(env.statistics_kernel, group);
    status = BindStatistics(env.statistics_kernel, in, statistics, epsilon, group_layers,
                            {group, WrappingMul(env.groups.get(), dims.n)});
  }
  if (Failed(status)) return status;
  const Dims& out = node.output().dims;
  // Gamma and beta hold one value for each column when rows are normalised, and one for each
  // channel otherwise.
  return BindNormalise(env.normalise_kernel, node, statistics,
                       {group_layers, env.activation, true, NormalisesRows(node) ? out.w : out.c});
}

// ---- MadIn

KivoStatus CreateMadIn(Node node, MadInEnv& env) {
  // Mode 0 is the only one accepted. The statistics come from the instance normalisation kernel,
  // and "mad_in" takes the place of the second pass.
  if (node.params<MadInLayerParams>().mode != 0) return KivoStatus::kBadArgument;
  const KivoStatus status = CreateBoth(node, env, "instance_norm_step0", "mad_in");
  return Failed(status) ? status : MakeBothStatistics<MadInEnv, DimsBox>(env);
}

// The statistics kernel makes one group for each channel of a single batch item.
KivoStatus PrepareMadIn(Node node, MadInEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& factors = node.input(1);
  const TensorRecord& addends = node.input(2);
  const TensorRecord& out = node.output();
  const Dims dims = in.dims;
  const Statistics statistics = StatisticsOf(env);
  // Groups of D layers, one per channel, always add up to the item, so FitsGroups can fail here
  // only on a depth below 1 or on a lack of room.
  if (dims.n > 1 || !FitsGroups(statistics, dims, dims.d, dims.c)) return KivoStatus::kBadArgument;
  const int32_t group = QuarterGroupSizeFor(TexelsOfPlane(dims));
  RequestGroup(env.statistics_kernel, group);
  const KivoStatus status = BindStatistics(env.statistics_kernel, in, statistics,
                                           node.params<MadInLayerParams>().epsilon, dims.d, {group, dims.c});
  if (Failed(status)) return status;
  const ChannelValues gamma = ChannelConstant(node, 0, out.dims.c);
  const ChannelValues beta = ChannelConstant(node, 1, out.dims.c);
  const ChannelValues slopes = ChannelConstant(node, 2, SlopeCount(env.activate, out.dims.c));
  // The block is full with its 16 values, so the activation's switch is an argument of its own
  // here, while BindNormalise keeps it inside the block.
  return Bind(
      env.normalise_kernel, WorkOf(in), in, factors, addends, out, statistics.mean, statistics.deviation,
      gamma, beta, slopes, env.bound, env.activate,
      Block<16>(PitchesOf(in), PitchesOf(factors), PitchesOf(addends), KernelDims(out).d, out.dims.c,
                PitchesOf(out), StatisticsPlane(statistics.mean), StatisticsPlane(statistics.deviation),
                gamma.stride(), beta.stride(), slopes.stride(), dims.d));
}

// Instance normalisation and MadIn alone can take statistics from a caller's block. Group
// normalisation shares the OpEnv and the creation of the former, but has neither its forward
// function nor its rebinding.
constexpr OpDescriptor kOperators[] = {
    Operator<CreateInstanceNorm, PrepareInstanceNorm, ForwardFromBlock<InstanceNormEnv>>(
        OpCode::kGpuInstanceNorm, BindToBlock<InstanceNormEnv>),
    Operator<CreateInstanceNorm, PrepareGroupNorm>(OpCode::kGpuGroupNorm),
    Operator<CreateLayerNorm, PrepareLayerNorm>(OpCode::kGpuLayerNorm),
    Operator<CreateMadIn, PrepareMadIn, ForwardFromBlock<MadInEnv>>(OpCode::kGpuMadIn, BindToBlock<MadInEnv>),
};

// "instance_norm_step0" serves all four operators, so a change to its arguments reaches each of
// them through BindStatistics.
constexpr KernelRow kKernels[] = {
    {"instance_norm_step0", source::kNorm, "STATISTICS", {}},
    {"instance_norm_step1", source::kNorm, "NORMALISE"},
    {"layer_norm_w_step0", source::kNorm, "STATISTICS ROWS", {}},
    {"layer_norm_w_step1", source::kNorm, "NORMALISE ROWS"},
    {"mad_in", source::kNorm, "MAD"},
};

}  // namespace

constinit const OperatorFamily kNormFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu

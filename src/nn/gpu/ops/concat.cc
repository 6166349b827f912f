/*
 * Joins the sources along one axis with a chain of kernels that write into the same output. Create
 * counts the sources and makes the chain; Prepare relies on that count, walks the chain and tracks
 * where the next source begins. The first step handles the first two sources, each later one a
 * single source more.
 */
#include "nn/gpu/ops/concat.h"

#include "base/numeric.h"
#include "nn/core/layers/layers.h"
#include "nn/gpu/kernels/concat.cl.h"
#include "nn/gpu/ops/families.h"

namespace zeltora::nn::gpu {
namespace {

constexpr int32_t kHeightAxis = 2;

KivoStatus Create(Node node, ConcatEnv& env) {
  if (node.constant_count() == 2) env.appends_constant = 1;
  env.source_count = node.input_count() + (env.appends_constant == 1 ? 1 : 0);
  const int32_t axis = node.params<ConcatLayerParams>().axis;
  if (axis < 0 || axis > kHeightAxis) return KivoStatus::kBadArgument;
  // Four sources take three steps, as the first step covers two.
  return CreateChain(env.steps, env.source_count - 1, node, [](size_t) { return "concat_common"; });
}

KivoStatus Prepare(Node node, ConcatEnv& env) {
  const int32_t axis = node.params<ConcatLayerParams>().axis;
  const TensorRecord& first = node.input();
  const TensorRecord& out = node.output();
  // Of five axes, the third is the depth.
  if (axis == kHeightAxis && first.dims.d != 1 && node.input_count() > 1) return KivoStatus::kBadArgument;
  // The kernel takes no stride for the slopes, so a single one does not serve all channels.
  const ChannelValues slopes = ChannelConstant(node, node.constant_count() == 2 ? 1 : 0,
                                               SlopeCount(env.activation.enabled, out.dims.c));
  if (env.activation.enabled && slopes.buffer && slopes.stride() == 0 && out.dims.c > 1)
    return KivoStatus::kBadArgument;

  Dims offset = {0, 0, 0, 0, 0};
  offset[axis] = first.dims.get()[axis];
  // Written as a sum because the count is unsigned: with 0 sources, `source_count - 1` would wrap
  // to a huge limit.
  for (uint32_t step = 0; step + 1 < env.source_count; ++step) {
    // Past the last input, the source is the appended constant.
    const TensorRecord* next =
        step + 1 < node.input_count() ? &node.input(step + 1) : ConstantOrNull(node, 0);
    if (!next) return KivoStatus::kBadArgument;
    const int32_t end = WrappingAdd(offset[axis], next->dims.get()[axis]);
    Dims work = KernelDims(out);
    if (end > work[axis]) return KivoStatus::kBadArgument;
    // Take extents 3, 5 and 2 along the axis. Step 0 ends at 8 and works on all 8, with offset 3
    // telling where the second source begins. Step 1 has offset 8, works on 2 and ends at 10. The
    // kernel also gets the step's number, since only in step 0 does the work include the first
    // source.
    work[axis] = step == 0 ? end : next->dims.get()[axis];
    const KivoStatus status =
        Bind(env.steps[step], WorkOf(work), first, *next, out, slopes, env.activation.bound,
             Block<16>(WorkOf(first), PitchesOf(first), KernelDims(*next).d, next->dims.c, PitchesOf(*next),
                       work.d, out.dims.c, PitchesOf(out), env.activation.enabled),
             Block<8>(WorkOf(offset), work.d, work.c, step));
    if (Failed(status)) return status;
    offset[axis] = end;
  }
  return KivoStatus::kOk;
}

constexpr OpDescriptor kOperators[] = {Operator<Create, Prepare>(OpCode::kGpuConcat)};
constexpr KernelRow kKernels[] = {{"concat_common", source::kConcat}};

}  // namespace

constinit const OperatorFamily kConcatFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu

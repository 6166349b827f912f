// Layers that move, select or resample elements. Most run as they are; the writer chooses the kernels of
// Transpose, Tile, Reduction and GridSample, and sizes the buffers of TopK.
#include <algorithm>
#include <array>

#include "netwriter/gpu/recipes.h"
#include "nn/gpu/ops/layout.h"
#include "nn/gpu/ops/padding_stage.h"
#include "nn/gpu/ops/resample.h"
#include "nn/gpu/ops/select.h"
#include "nn/gpu/tensor_memory.h"

namespace zeltora::nn::writer {
namespace {

void SetUpTranspose(GpuLayer& gpu) {
  const auto& order = gpu.node.params<TransposeLayerParams>().order;
  const std::array<int32_t, 5> given = {order[0], order[1], order[2], order[3], order[4]};
  using Kernel = gpu::TransposeKernel;
  // All five entries are compared, the last one too: {0, 1, 3, 2, 0} selects kPlane, while {0, 1,
  // 3, 2, 4} falls through to kAnyOrder.
  constexpr std::array<int32_t, 5> kSwapPlane = {0, 1, 3, 2, 0};
  constexpr std::array<int32_t, 5> kSwapDepthAndChannels = {0, 2, 1, 3, 4};
  gpu.env<gpu::TransposeEnv>().settings.kernel = given == kSwapPlane              ? Kernel::kPlane
                                                 : given == kSwapDepthAndChannels ? Kernel::kDepthAndChannels
                                                                                  : Kernel::kAnyOrder;
}

// The mode that the operators follow is the one that shape inference checked.
void SetUpDepthAndSpace(GpuLayer& gpu) {
  auto& params = gpu.node.params<DepthToSpaceLayerParams>();
  params.mode = params.declared_mode.get();
}

// The group count goes into the layer's params and not into an OpEnv, so env() is not called here
// and MakeOperators makes the OpEnv afterwards.
void SetUpShuffleChannel(GpuLayer& gpu) {
  auto& params = gpu.node.params<ShuffleChannelLayerParams>();
  params.gpu_groups = params.groups.get();
}

// The tests run from the narrowest change to the widest. From c, h, w = 8, 4, 4, an output of 8,
// 8, 4 takes kPlane, 16, 4, 4 takes kChannels and 16, 8, 4 takes kAny. An output equal to the
// input passes the first test and takes kPlane.
void SetUpTile(GpuLayer& gpu) {
  const Dims in = gpu.node.input().dims;
  const Dims out = gpu.node.output().dims;
  const bool same_plane = in.h == out.h && in.w == out.w;
  const bool same_layers = in.n == out.n && in.c == out.c && in.d == out.d;
  using Kernel = gpu::TileKernel;
  gpu.env<gpu::TileEnv>().settings.kernel = same_layers  ? Kernel::kPlane
                                            : same_plane ? Kernel::kChannels
                                                         : Kernel::kAny;
}

void SetUpGather(GpuLayer& gpu) {
  const auto& gather = gpu.node.params<GatherLayerParams>();
  Require(gather.layout == LayoutCode::kNchw,
          "the GPU gathers only planar tensors in " + Describe(gpu.layer));
  // The kernel knows every extent of the input but its batch, to clamp indices to.
  Require(gather.axis != kAxisN, "the GPU does not gather batch items in " + Describe(gpu.layer));
  // With the gathered axis set to 1, every other extent must be 1 as well. For an axis of h,
  // indices with h = 5 pass, but h = 5 and w = 2 do not.
  Dims others = gpu.node.input(1).dims;
  others[gather.axis] = 1;
  Require(others == Dims{}, "the GPU takes indices along one axis only in " + Describe(gpu.layer));
}

// The values and indices found so far, two floats for each output element.
void SetUpTopK(GpuLayer& gpu) {
  auto& found = gpu.env<gpu::TopKEnv>().found;
  const Dims out = gpu.node.output().dims;
  // An output of 1 x 2 x 3 x 4 with d = 1 has 24 elements and needs 48 floats.
  const int32_t count = std::max(2 * out.n * out.c * out.h * out.w * out.d, 1);  // never an empty buffer
  found = {};
  // Set by hand and not through Describe, which would copy the type of output 0: this buffer is
  // float32 even when the storage type is float16.
  found.type = DataTypeCode::kFloat32;
  found.layout = LayoutCode::kPerChannel;
  found.dims = Dims{.w = count};
  found.align = Dims{.n = count};
}

// Only reduce_c decides the kernel; any layer that does not reduce channels gets the plane kernel.
void SetUpReduction(GpuLayer& gpu) {
  gpu.env<gpu::ReductionEnv>().settings = {gpu.node.params<ReductionLayerParams>().reduce_c
                                               ? gpu::ReductionKind::kChannels
                                               : gpu::ReductionKind::kPlane,
                                           1.0f};
}

void SetUpGridSample(GpuLayer& gpu) {
  // The grid is the second input if there is one, and else the first constant, so a layer with a
  // single input must carry its grid as a constant.
  const Dims grid = gpu.node.input_count() > 1 ? gpu.node.input(1).dims.get() : gpu.constants.front().dims;
  // The last axis of the grid holds the coordinates of one sample: three select the volume kernel,
  // any other number the plane kernel.
  gpu.env<gpu::GridSampleEnv>().settings.rank = grid.w == 3 ? gpu::GridRank::kVolume : gpu::GridRank::kPlane;
}

void SetUpPooling3d(GpuLayer& gpu) {
  auto& pooling = gpu.node.params<Pooling3dLayerParams>();
  auto& env = gpu.env<gpu::Pooling3dEnv>();
  // Kernel and stride run depth, height, width, but the pads run left, right, top, bottom, front,
  // back. The border below repeats the order of the pads, and the two must stay in step.
  env.window = {{pooling.kernel_d, pooling.kernel_h, pooling.kernel_w},
                {pooling.stride_d, pooling.stride_h, pooling.stride_w},
                {pooling.pad_left, pooling.pad_right, pooling.pad_top, pooling.pad_bottom, pooling.pad_front,
                 pooling.pad_back}};
  const gpu::Border border = {pooling.pad_left,   pooling.pad_right, pooling.pad_top,
                              pooling.pad_bottom, pooling.pad_front, pooling.pad_back};
  // Without pads the stage stays disabled and without a block, as env() left it. A single nonzero
  // pad is enough to enable it and to ask for a scratch tensor with the padded dims of the input.
  if (border != gpu::Border{}) gpu.Enable(env.padded, gpu::Padded(gpu.node.input().dims, border));
}

// A row without a set-up function suits operators that need nothing beyond a fresh OpEnv and the
// constants as the layer has them. Two layer types may share a function, as DepthToSpace and
// SpaceToDepth do, if it reads params that both have.
constexpr GpuRecipe kRecipes[] = {
    {LayerCode::kReshape, OpCode::kGpuReshape},
    {LayerCode::kFlatten, OpCode::kGpuFlatten},
    {LayerCode::kPermute, OpCode::kGpuPermute},
    {LayerCode::kTranspose, OpCode::kGpuTranspose, SetUpTranspose},
    {LayerCode::kDepthToSpace, OpCode::kGpuDepthToSpace, SetUpDepthAndSpace},
    {LayerCode::kSpaceToDepth, OpCode::kGpuSpaceToDepth, SetUpDepthAndSpace},
    {LayerCode::kBatchToSpace, OpCode::kGpuBatchToSpace},
    {LayerCode::kSpaceToBatch, OpCode::kGpuSpaceToBatch},
    {LayerCode::kShuffleChannel, OpCode::kGpuShuffleChannel, SetUpShuffleChannel},
    {LayerCode::kTile, OpCode::kGpuTile, SetUpTile},
    {LayerCode::kConstExpand, OpCode::kGpuConstExpand},
    {LayerCode::kGather, OpCode::kGpuGather, SetUpGather},
    {LayerCode::kArgMax, OpCode::kGpuArgMax},
    {LayerCode::kArgMin, OpCode::kGpuArgMin},
    {LayerCode::kTopK, OpCode::kGpuTopK, SetUpTopK},
    {LayerCode::kMaxSelect, OpCode::kGpuMaxSelect},
    {LayerCode::kEqualSelect, OpCode::kGpuEqualSelect},
    {LayerCode::kReduction, OpCode::kGpuReduction, SetUpReduction},
    {LayerCode::kResizeNearestNeighbor, OpCode::kGpuResizeNearest},
    {LayerCode::kUpSample, OpCode::kGpuUpSample},
    {LayerCode::kUpSample3d, OpCode::kGpuUpSample3d},
    {LayerCode::kGridSample, OpCode::kGpuGridSample, SetUpGridSample},
    {LayerCode::kPooling3d, OpCode::kGpuPooling3d, SetUpPooling3d},
};

}  // namespace

// The span views the static table above, without copying it. Because of constinit it is filled at
// compile time, so code that runs during static initialisation can already search it.
constinit const GpuRecipes kGpuLayoutRecipes = kRecipes;

}  // namespace zeltora::nn::writer

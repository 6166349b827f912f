/*
 * Convolves with 3 x 3 kernels by the Winograd method, in 4 x 4 output tiles. Create builds an
 * optional padding stage and four kernels, then runs the first of them at once to transform the
 * weights into env.weights. Prepare binds the padding and the other three, which pass the data
 * from the input through the scratch tensors `tiles` and `products` to the output. Planes and
 * Volumes supply what differs between the flat and the 3D form, as template arguments of the
 * shared functions.
 */
#include "nn/gpu/ops/winograd.h"

#include "base/numeric.h"
#include "nn/gpu/kernels/winograd.cl.h"
#include "nn/gpu/ops/conv.h"
#include "nn/gpu/ops/families.h"

namespace zeltora::nn::gpu {

// Pads right and bottom further, so that the convolution's output fills whole tiles. An extent of
// 10 lacks 2 and one of 8 lacks none; the mask works because the tile's side is a power of two.
Padding PaddingToTiles(Padding padding, const Dims& out) {
  const auto shortfall = [](int32_t extent) { return WrappingSub(0, extent) & (kWinogradTile - 1); };
  padding.border.right = WrappingAdd(padding.border.right, shortfall(out.w));
  padding.border.bottom = WrappingAdd(padding.border.bottom, shortfall(out.h));
  return padding;
}

namespace {

// The values index env.steps and match the numbers that end the kernel names, so their order is
// fixed.
enum Step { kWeightStep, kInputStep, kProductStep, kOutputStep };

// Rounds up: for a 10 x 7 output Quads gives 3 and 2, so TileCount is 6, and WholeQuads(10) is 12.
int32_t Quads(int32_t count) { return WrappingAdd(count, kGranule - 1) / kGranule; }
int32_t WholeQuads(int32_t count) { return WrappingMul(Quads(count), kGranule); }
int32_t TileCount(const Dims& out) { return WrappingMul(Quads(out.h), Quads(out.w)); }

// The two forms differ in their names and in how their steps are bound.
struct Planes {
  using Params = ConvGeometry;
  static constexpr const char* kName = "winograd_4x4_3x3_step";

  static int32_t WeightColumns(Node node) { return node.input().dims.c; }
  static int64_t Taps(const Params& conv) { return TapsOf(conv); }

  static auto WeightShape(Node node, Pitches weights, Pitches transformed) {
    return Block<8>(node.input().dims.c, weights, transformed);
  }

  static bool BindSteps(Node node, WinogradEnv& env, const ChannelValues& bias, const ChannelValues& slopes) {
    // Takes the padded tensor where there is one, otherwise the input itself.
    const TensorRecord& in = env.padded.TensorOr(node.input());
    const TensorRecord& out = node.output();
    const Dims size = KernelDims(out);
    // The && chain stops at the first step that fails to bind. The input step's range follows the
    // output's width and height, not the input's, because tiles are counted on the output.
    return !Failed(Bind(env.steps[kInputStep], {size.w, size.h, 1, in.dims.c, in.dims.n}, in, env.tiles,
                        Block<8>(in.dims.c, PitchesOf(in), PitchesOf(env.tiles)))) &&
           !Failed(Bind(env.steps[kProductStep],
                        {TileCount(size), Quads(size.c), 1, kWinogradPositions, in.dims.n}, env.tiles,
                        env.products, env.weights,
                        Block<8>(PitchesOf(env.tiles), PitchesOf(env.products), MemoryPitchesOf(env.weights),
                                 Quads(in.dims.c)))) &&
           !Failed(Bind(env.steps[kOutputStep], WorkOf(out), env.products, out, bias, slopes,
                        env.activation.bound,
                        Block<8>(PitchesOf(env.products), size.c, PitchesOf(out), bias.stride(),
                                 slopes.stride(), env.activation.enabled)));
  }
};

// The depth's taps are kept apart, side by side in the transformed weights.
struct Volumes {
  using Params = Conv3dLayerParams;
  static constexpr const char* kName = "winograd3d_4x4_3x3_step";

  static int32_t WeightColumns(Node node) {
    // Channels are filled up to whole quads for each depth tap: 6 channels and a kernel depth of 3
    // give 8 x 3 = 24 columns.
    return WrappingMul(WholeQuads(node.input().dims.c), node.params<Params>().kernel_d);
  }
  // Widened before multiplying, so that large kernel sizes do not overflow 32 bits.
  static int64_t Taps(const Params& conv) { return int64_t{conv.kernel_d} * conv.kernel_h * conv.kernel_w; }

  static auto WeightShape(Node node, Pitches weights, Pitches transformed) {
    return Block<8>(WholeQuads(node.input().dims.c), node.input().dims.d, weights, transformed);
  }

  static bool BindSteps(Node node, WinogradEnv& env, const ChannelValues& bias, const ChannelValues& slopes) {
    const TensorRecord& in = env.padded.TensorOr(node.input());
    const TensorRecord& out = node.output();
    const Dims size = KernelDims(out);
    // Output depth is stacked along the second axis: 8 channels and a depth of 5 make 2 x 5 = 10
    // rows, where the flat form has 2.
    const WorkSize products = {TileCount(size), WrappingMul(Quads(size.c), size.d), 1, kWinogradPositions, 1};
    return !Failed(Bind(env.steps[kInputStep], {size.w, size.h, in.dims.d, in.dims.c, size.n}, in, env.tiles,
                        Block<8>(in.dims.d, WholeQuads(in.dims.c), PitchesOf(in), PitchesOf(env.tiles)))) &&
           !Failed(Bind(env.steps[kProductStep], products, env.tiles, env.products, env.weights,
                        Block<8>(PitchesOf(env.tiles), size.d, size.c, PitchesOf(env.products),
                                 MemoryPitchesOf(env.weights)),
                        Quads(in.dims.c))) &&
           !Failed(Bind(env.steps[kOutputStep], WorkOf(out), env.products, out, bias, slopes,
                        env.activation.enabled, env.activation.bound,
                        Block<8>(PitchesOf(env.products), size.d, size.c, PitchesOf(out), bias.stride(),
                                 slopes.stride())));
  }
};

template <class Form>
KivoStatus TransformWeights(Node node, WinogradEnv& env) {
  const TensorRecord* given = ConstantOrNull(node, 0);
  if (!given || !HasConvWeights(node, 1, Form::Taps(node.params<typename Form::Params>())))
    return KivoStatus::kBadArgument;
  const Dims size = {.c = kWinogradPositions, .h = node.output().dims.c, .w = Form::WeightColumns(node)};
  // Starts as a copy of the given record, then gets its own layout, size and image; the given
  // constant is only read.
  env.weights = {*given};
  env.weights.layout = node.input().layout;
  SetDims(env.weights, size);
  env.weights.data = mf_Kivo_GpuCreateImage3D(given->type, {size.w, size.h, size.c}, kAlignedVolume);
  if (!MemoryOf(env.weights)) return KivoStatus::kNoMemory;

  KernelSlot& kernel = env.steps[kWeightStep];
  const auto shape = Form::WeightShape(node, MemoryPitchesOf(*given), MemoryPitchesOf(env.weights));
  if (Failed(Bind(kernel, {size.w, size.h}, *given, env.weights, shape))) return KivoStatus::kBadArgument;
  // Runs the transform now and waits for it, so that the kernel can be destroyed and later runs
  // just read env.weights. Prepare must not bind kWeightStep, whose kernel is gone by then.
  if (!mf_Kivo_GpuKernelEnqueue(kernel) || !mf_Kivo_GpuFinish()) return KivoStatus::kCannotRun;
  Destroy(kernel);
  return KivoStatus::kOk;
}

template <class Form>
KivoStatus Create(Node node, WinogradEnv& env) {
  const auto step_name = [](size_t step) { return Form::kName + std::to_string(step); };
  // Uses the layer's own padding; Prepare binds the stage with the padding extended to whole
  // tiles.
  if (const KivoStatus status = CreatePaddingStage(env.padding_kernel, env.padded, node,
                                                   PaddingOf(node.params<typename Form::Params>()));
      Failed(status))
    return status;
  if (const KivoStatus status = CreateChain(env.steps, std::size(env.steps), node, step_name); Failed(status))
    return status;
  // Comes last, as it runs and then destroys the first kernel of the chain.
  return TransformWeights<Form>(node, env);
}

template <class Form>
KivoStatus Prepare(Node node, WinogradEnv& env) {
  const Padding padding = PaddingToTiles(PaddingOf(node.params<typename Form::Params>()), node.output().dims);
  // The product step reads `tiles` while it writes `products`, so the two need separate blocks.
  Occupy(env.tiles, env.tiles_block, node);
  Occupy(env.products, env.products_block, node);
  const int32_t channels = node.output().dims.c;
  // The padding stage goes first because BindSteps binds the padded tensor as its input. A failure
  // in either is reported as kBadArgument.
  const bool bound = !Failed(PreparePaddingStage(env.padding_kernel, env.padded, node, padding)) &&
                     Form::BindSteps(node, env, ChannelConstant(node, 1, channels),
                                     ChannelConstant(node, 2, SlopeCount(env.activation.enabled, channels)));
  return bound ? KivoStatus::kOk : KivoStatus::kBadArgument;
}

constexpr OpDescriptor kOperators[] = {
    Operator<&Create<Planes>, &Prepare<Planes>>(OpCode::kGpuWinogradConv),
    Operator<&Create<Volumes>, &Prepare<Volumes>>(OpCode::kGpuWinogradConv3d),
};

constexpr KernelRow kKernels[] = {
    {"winograd_4x4_3x3_step0", source::kWinograd, "STEP=0"},
    {"winograd_4x4_3x3_step1", source::kWinograd, "STEP=1", {4, 4, 1, 4}},
    {"winograd_4x4_3x3_step2", source::kWinograd, "STEP=2"},
    {"winograd_4x4_3x3_step3", source::kWinograd, "STEP=3", {4, 4, 1, 4}},
};

}  // namespace

constinit const OperatorFamily kWinogradFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu

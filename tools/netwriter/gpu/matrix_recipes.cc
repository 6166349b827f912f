// InnerProduct, MatMul, LSTM, Softmax, Scale and the normalisations across channels.
#include <algorithm>
#include <cfloat>

#include "base/numeric.h"
#include "netwriter/gpu/recipes.h"
#include "nn/gpu/ops/matrix.h"
#include "nn/gpu/ops/softmax_scale.h"
#include "nn/gpu/tensor_memory.h"

namespace zeltora::nn::writer {
namespace {

// A matrix image with a row of `columns` for each of `rows`, from dense values in that order.
Constant AsWeightRows(Constant constant, int32_t rows, int32_t planes, int32_t columns) {
  // The values are not moved, only relabelled, so the total size must match: 10 rows of 1 plane
  // and 512 columns in float32 take 20480 bytes. The leading size_t keeps the product from
  // overflowing 32 bits.
  Require(constant.bytes.size() == size_t{1} * rows * planes * columns * ElementBytes(constant.format.type),
          "weights that do not fit the layer");
  constant.dims = {.n = rows, .c = planes, .w = columns};
  constant.format.layout = LayoutCode::kInnerProductWeights;
  return constant;
}

void SetUpInnerProduct(GpuLayer& gpu) {
  const auto& params = gpu.node.params<InnerProductLayerParams>();
  const Dims in = gpu.node.input().dims;
  const Dims out = gpu.node.output().dims;
  auto& env = gpu.env<gpu::InnerProductEnv>();
  Require(!gpu.constants.empty(), "an InnerProduct needs weights in " + Describe(gpu.layer));
  Constant& weights = gpu.constants.front();
  const size_t count = weights.bytes.size() / ElementBytes(weights.format.type);
  // The order of these tests matters. With h and w of 1 on both sides, 64 channels in and 10 out
  // need 640 weights by channel and over the whole input alike, and the earlier test picks kC. An
  // input of 64 x 7 x 7 with 10 outputs has 31360 weights; unless row_inputs is 7, it takes kChw
  // with 10 rows, 448 planes and 7 columns.
  if (in.w == params.row_inputs) {
    env.settings.axes = gpu::InnerProductAxes::kW;
    weights = AsWeightRows(weights, out.w, 1, in.w);
  } else if (out.h == in.h && out.w == in.w && count == size_t{1} * out.c * in.c) {
    env.settings.axes = gpu::InnerProductAxes::kC;
    weights = AsWeightRows(weights, out.c, 1, in.c);
  } else {
    env.settings.axes = gpu::InnerProductAxes::kChw;
    weights = AsWeightRows(weights, out.c, in.c * in.h, in.w);
  }
  const int32_t outputs = env.settings.axes == gpu::InnerProductAxes::kW ? out.w : out.c;
  if (params.has_bias == 0 || gpu.constants.size() < 2) {
    // Bias belongs at index 1. Inserting zeros there moves slopes from index 1 to 2, where Fuse
    // finds them as the last constant. The insertion may also move the vector's storage, so the
    // reference to the weights is not used from here on.
    gpu.constants.insert(gpu.constants.begin() + 1, ZeroPerChannel(outputs));
  } else {
    gpu.constants[1] = AsPerChannel(std::move(gpu.constants[1]));
  }
  // Fuse runs after the bias is in place, which leaves weights, bias and slopes in this order
  // whatever the activation is.
  const gpu::Activation activation = gpu.Fuse(params.activation);
  env.settings.activate = activation.enabled;
  env.settings.bound = activation.bound;
}

void SetUpMatMul(GpuLayer& gpu) {
  const FusedActivation fused = gpu.node.params<MatMulLayerParams>().activation;
  // MatMul does not go through Fuse, so no slope constant is added; the bound follows the same
  // rule as there.
  Require(fused != FusedActivation::kPrelu, "a GPU MatMul has no slopes, in " + Describe(gpu.layer));
  auto& env = gpu.env<gpu::MatMulEnv>();
  env.activate = fused != FusedActivation::kNone;
  env.bound = fused == FusedActivation::kRelu6 ? 6.0f : FLT_MAX;
}

void SetUpLstm(GpuLayer& gpu) {
  const Dims in = gpu.node.input().dims;
  const Dims out = gpu.node.output().dims;
  constexpr int32_t kGates = 4;
  Require(gpu.constants.size() == 3, "an LSTM needs input weights, hidden weights and a bias");
  // Each gate has a row for every output: with 40 inputs and 128 outputs the input weights are 512
  // x 40 and the hidden weights 512 x 128.
  gpu.constants[0] = AsWeightRows(gpu.constants[0], kGates * out.w, 1, in.w);
  gpu.constants[1] = AsWeightRows(gpu.constants[1], kGates * out.w, 1, out.w);
  gpu.constants[2] = AsPerChannel(std::move(gpu.constants[2]));
  auto& env = gpu.env<gpu::LstmEnv>();
  // The gates cover all out.h rows and get a block while the layer runs. The two records below are
  // only described, so no scratch tensor is noted for them.
  gpu.AddScratch(env.gates, env.gates_block, {.n = out.n, .c = kGates, .h = out.h, .w = out.w});
  gpu.Describe(env.current, {.n = out.n, .h = kGates, .w = out.w});
  gpu.Describe(env.cells, {.n = out.n, .w = out.w});
}

// Values for each element, at the pitches of `like`, zeros between.
Constant SpreadLike(const Constant& constant, const TensorRecord& like) {
  const std::vector<float> values = constant.values<float>();
  const Dims dims = like.dims;
  // Pitches count elements here. With w = 3, h = 2 and a row pitch of 4, the dense value 4 is at y
  // = 1, x = 1 and lands at 4 + 1 = 5.
  const int64_t row = like.row_pitch(), plane = row * like.plane_rows();
  const int64_t layers = int64_t{dims.n} * dims.c * dims.d;
  std::vector<float> spread(layers * plane);
  for (int64_t layer = 0; layer < layers; ++layer) {
    for (int32_t y = 0; y < dims.h; ++y) {
      for (int32_t x = 0; x < dims.w; ++x)
        spread[layer * plane + y * row + x] = values[(layer * dims.h + y) * dims.w + x];
    }
  }
  return PerChannel(spread);
}

// A single constant serves as scales and biases, and then takes no slopes.
void SetUpScale(GpuLayer& gpu) {
  const TensorRecord& out = gpu.node.output();
  Require(!gpu.constants.empty(), "a Scale needs scales, in " + Describe(gpu.layer));
  // Decided before the loop, which replaces the dims of the constants.
  const bool elementwise = gpu.constants[0].dims == out.dims.get();
  // At most the first two constants are scales and biases; a third holds slopes and is left for
  // Fuse.
  const size_t operands = std::min<size_t>(gpu.constants.size(), 2);
  for (size_t i = 0; i < operands; ++i) {
    gpu.constants[i] =
        elementwise ? SpreadLike(gpu.constants[i], out) : AsPerChannel(std::move(gpu.constants[i]));
  }
  const FusedActivation fused = gpu.node.params<ScaleLayerParams>().activation;
  const bool twin = gpu.op != OpCode::kGpuScale;
  Require(!twin || !elementwise, "the twins of Scale work by channel, in " + Describe(gpu.layer));
  // A plain Scale without activation keeps its constants as they are. A twin with scales and
  // biases gets slopes in any case: with kNone, Fuse appends zeros as the third constant.
  const bool slopes = fused != FusedActivation::kNone || (twin && operands == 2);
  const gpu::Activation activation = slopes ? gpu.Fuse(fused) : gpu::Activation{0, FLT_MAX};
  // The operator decides which OpEnv type fits, because the memory was sized from that operator's
  // descriptor.
  if (twin) {
    auto& env = gpu.env<gpu::ScaleTwinEnv>();
    env.settings.activate = activation.enabled;
    env.settings.bound = activation.bound;
  } else {
    auto& env = gpu.env<gpu::ScaleEnv>();
    env.settings = {activation.enabled, activation.bound, elementwise};
  }
}

void SetUpMaxSelectNorm(GpuLayer& gpu) {
  auto& env = gpu.env<gpu::MaxSelectNormEnv>();
  // The ratios have the dims of the input but the type of output 0, from which the record is
  // copied.
  gpu.AddScratch(env.ratios, env.block, gpu.node.input().dims);
}

constexpr GpuRecipe kRecipes[] = {
    {LayerCode::kInnerProduct, OpCode::kGpuInnerProduct, SetUpInnerProduct},
    {LayerCode::kMatMul, OpCode::kGpuMatMul, SetUpMatMul},
    {LayerCode::kLstm, OpCode::kGpuLstm, SetUpLstm},
    {LayerCode::kSoftmax, OpCode::kGpuSoftmax},
    {LayerCode::kScale, OpCode::kGpuScale, SetUpScale},
    {LayerCode::kNormalizeNn, OpCode::kGpuNormalizeNn},
    {LayerCode::kMaxSelectNorm, OpCode::kGpuMaxSelectNorm, SetUpMaxSelectNorm},
};

}  // namespace

// recipes.h declares this name extern; without that, a const at namespace scope would be visible
// in this file only.
constinit const GpuRecipes kGpuMatrixRecipes = kRecipes;

}  // namespace zeltora::nn::writer

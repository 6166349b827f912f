// DeConv against its definition, through every kernel and plain path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "nn/core/layers/window_params.h"
#include "nn/cpu/deconv/kernels.h"
#include "nn/cpu/deconv/plain.h"
#include "support/nn/deconv_layers.h"

namespace zeltora::test {
namespace {

using namespace nn;
using writer::Pads;

// Runs deconvolution layers and compares their output with what the layer object's own Expected()
// gives for the same input, weights and options. Most tests go through ExpectDefinition, which
// loads, runs and compares, and ExpectDefinitionInAllShapes feeds it the shapes for one window.
// Tests that alter a loaded node do so between Load and Forward, because the records they change
// come from the loaded network. The remaining tests call kernels and copy routines directly, or
// build a network with a second input for the weights.
template <class T>
void ExpectDefinition(DeconvLayer<T>& layer, uint32_t build = kEngineVersion.build) {
  // A failed ASSERT returns from this helper alone, so a layer that did not load is never run,
  // while the caller goes on to its next shape.
  ASSERT_EQ(layer.Load(build).load_status(), KivoStatus::kOk);
  ASSERT_EQ(layer.Forward(), KivoStatus::kOk);
  EXPECT_EQ(Difference(layer.Result(), layer.Expected()), "") << "input " << layer.input.dims;
}

// The first cases have no padding of any kind, so that a read beyond a row or a plane leaves the tensor.
// Thirteen channels make blocks of eight, four and a lone one, and six pairs with a lone one.
template <class T>
void ExpectDefinitionInAllShapes(const ConvWindow& window) {
  SCOPED_TRACE(window.name);
  for (const auto& [height, width] : {std::pair{1, 1}, {3, 3}, {5, 4}, {1, 5}, {2, 7}, {3, 15}, {1, 23}}) {
    // Width 4 gets 13 input and 13 output channels and width 7 gets 5 of each. The others have 3
    // inputs, and width 15 a single output.
    const int channels = width == 4 ? 13 : width == 7 ? 5 : 3;
    DeconvLayer<T> layer(window, {1, channels, height, width}, width == 15 ? 1 : channels);
    layer.alignment = Dims{};
    ExpectDefinition(layer);
  }
  // Two items, and two groups that each turn 2 inputs into 3 outputs.
  DeconvLayer<T> grouped(window, {2, 4, 3, 9}, 6, 2);
  grouped.options.pads = {1, 2, 1, 3};
  grouped.added = {1, 2};
  // Bytes drop the bias here, so the uint8 paths also run without one.
  if (grouped.kQuantized) grouped.options.bias = {};
  ExpectDefinition(grouped);
  // Without pads the output grows by the adjustments alone; no pixel reaches those rows and columns.
  DeconvLayer<T> enlarged(window, {1, 3, 4, 6}, 2);
  enlarged.added = {2, 1};
  ExpectDefinition(enlarged);
  if constexpr (DeconvLayer<T>::kQuantized) {
    // Differences from -255 to 255.
    DeconvLayer<T> extreme(window, {1, 3, 3, 5}, 3);
    // An input byte of 0 now counts as -255, and a weight byte of 255 as 255. One product can
    // reach -65025, which does not fit a signed 16-bit number.
    extreme.input_quantization.zero_point = 255;
    extreme.weight_quantization.zero_point = 0;
    ExpectDefinition(extreme);
  }
}

TEST(Deconv, FloatKernelsFollowTheDefinition) {
  for (const ConvWindow& window : kFloatDeconvKernels) ExpectDefinitionInAllShapes<float>(window);
}

TEST(Deconv, QuantKernelsFollowTheDefinition) {
  for (const ConvWindow& window : kQuantDeconvKernels) ExpectDefinitionInAllShapes<uint8_t>(window);
}

TEST(Deconv, PlainPathsFollowTheDefinition) {
  // 8x8s8 is no uint8 kernel window, as the test of the chooser below checks, so bytes take the
  // plain path for it.
  for (const ConvWindow window : {"5x5s3", "3x3s2d2", "2x3s1", "1x1s1", "8x8s8", "3x3s3"}) {
    ExpectDefinitionInAllShapes<float>(window);
    ExpectDefinitionInAllShapes<uint8_t>(window);
  }
}

TEST(Deconv, KernelsAreChosenForTheirWindowsAlone) {
  for (const ConvWindow& window : kFloatDeconvKernels) {
    EXPECT_TRUE(ChooseFloatDeconvKernel(window.rows, window.columns, window.stride, window.stride, 1, 1))
        << window.name;
  }
  for (const ConvWindow& window : kQuantDeconvKernels) {
    EXPECT_TRUE(ChooseQuantDeconvKernel(window.rows, window.columns, window.stride, window.stride, 1, 1))
        << window.name;
  }
  EXPECT_FALSE(ChooseQuantDeconvKernel(8, 8, 8, 8, 1, 1));
  EXPECT_FALSE(ChooseFloatDeconvKernel(5, 5, 1, 1, 1, 1));
  // These three come close to windows that do have kernels: the first is not square, the second
  // has strides 2 and 1, and the third is 3x3s1 with a dilation of 2. A choice by rows or by one
  // stride alone would accept them.
  EXPECT_FALSE(ChooseFloatDeconvKernel(3, 4, 2, 2, 1, 1));
  EXPECT_FALSE(ChooseFloatDeconvKernel(3, 3, 2, 1, 1, 1));
  EXPECT_FALSE(ChooseFloatDeconvKernel(3, 3, 1, 1, 2, 2));
}

// Old networks take their buffers from the heap, newer ones from the planned scratch.
TEST(Deconv, EveryWriterBuildGivesTheSameResult) {
  // Neighbouring build numbers, so that a difference between 44 and 45 or between 282 and 283
  // shows.
  for (const uint32_t build : {44u, 45u, 282u, 283u}) {
    for (const ConvWindow window : {"3x3s1", "4x4s2", "5x5s3"}) {
      SCOPED_TRACE(std::to_string(build) + " " + window.name);
      DeconvLayer<float> floats(window, {2, 4, 5, 6}, 3);
      floats.options.pads = Pads::Around(2);
      ExpectDefinition(floats, build);
      DeconvLayer<uint8_t> bytes(window, {2, 4, 5, 6}, 3);
      bytes.options.pads = Pads::Around(2);
      ExpectDefinition(bytes, build);
    }
  }
}

// A bias flag of 2 is a bias for the float plain path alone.
template <class T>
void ExpectBiasFlagTwo(const ConvWindow& window, bool adds_bias) {
  SCOPED_TRACE(window.name);
  DeconvLayer<T> layer(window, {1, 3, 4, 5}, 3);
  layer.options.pads = Pads::Around(1);
  // The flag is set in the loaded node, so the layer's options still describe an ordinary bias
  // when the expected result is computed.
  layer.Load().template params<DeconvLayerParams>(layer.y()).has_bias = 2;
  ASSERT_EQ(layer.Forward(), KivoStatus::kOk);
  // Expected() reads the options when it is called. Clearing the bias after Forward therefore
  // changes the expectation and not the run.
  if (!adds_bias) layer.options.bias = {};
  EXPECT_EQ(Difference(layer.Result(), layer.Expected()), "");
}

TEST(Deconv, BiasFlagTwo) {
  ExpectBiasFlagTwo<float>("5x5s3", true);
  ExpectBiasFlagTwo<float>("3x3s2", false);
  ExpectBiasFlagTwo<uint8_t>("5x5s3", false);
  ExpectBiasFlagTwo<uint8_t>("3x3s2", false);
}

// The word after the bias flag, Conv's block split, is 0 in a new DeConv node, and no DeConv reads it.
TEST(Deconv, LeavesTheBlockSplitWordAtZeroAndUnread) {
  for (const ConvWindow window : {"3x3s2", "5x5s3"}) {
    DeconvLayer<float> layer(window, {1, 3, 4, 5}, 3);
    DeconvLayerParams& params = layer.Load().template params<DeconvLayerParams>(layer.y());
    EXPECT_EQ(params.block_split, 0);
    // The reference points into the loaded node, so the next Forward sees the 7.
    params.block_split = 7;
    ASSERT_EQ(layer.Forward(), KivoStatus::kOk);
    EXPECT_EQ(Difference(layer.Result(), layer.Expected()), "");
  }
}

TEST(Deconv, ActivatesFloatsOnly) {
  for (const ConvWindow window : {"2x2s2", "5x5s3"}) {
    DeconvLayer<float> layer(window, {1, 3, 4, 5}, 3);
    layer.options.pads = Pads::Around(1);
    layer.options.activation = FusedActivation::kPrelu;
    layer.options.slopes = writer::PerChannel<float>({0.5, -2, 0.25});
    ExpectDefinition(layer);
    // ExpectDefinition loads the layer again, so the changed options reach a new node.
    layer.options.activation = FusedActivation::kRelu6;
    layer.options.slopes = {};
    ExpectDefinition(layer);
  }
  DeconvLayer<uint8_t> bytes("3x3s2", {1, 3, 4, 5}, 3);
  bytes.options.activation = FusedActivation::kRelu;
  ASSERT_EQ(bytes.Load().load_status(), KivoStatus::kOk);
  ASSERT_EQ(bytes.Forward(), KivoStatus::kOk);
  // The layer was loaded and run with ReLU. Taking it out of the options now makes Expected() give
  // the plain sums, which the bytes must equal.
  bytes.options.activation = FusedActivation::kNone;
  EXPECT_EQ(Difference(bytes.Result(), bytes.Expected()), "");
}

// Input 1 holds the weights by group, input channel and output channel, in planes of its own alignment.
TEST(Deconv, WeightsFromASecondInput) {
  for (const ConvWindow window : {"3x3s2", "2x3s1"}) {
    DeconvLayer<float> layer(window, {2, 4, 3, 5}, 6, 2);
    layer.options.pads = Pads::Around(1);
    const int groups = 2, inputs = 2, outputs = 3, taps = window.rows * window.columns;
    Dense<float> planes({groups * inputs * outputs, 1, window.rows, window.columns});
    for (int g = 0; g < groups; ++g) {
      for (int i = 0; i < inputs; ++i) {
        for (int o = 0; o < outputs; ++o) {
          // With 3x3 taps, group 1, input 0 and output 2 go to plane (1 * 2 + 0) * 3 + 2 = 8, and
          // come from kernel (1 * 3 + 2) * 2 + 0 = 10 of the layer's weights.
          for (int t = 0; t < taps; ++t)
            planes.values[((g * inputs + i) * outputs + o) * taps + t] =
                layer.weights.values[((g * outputs + o) * inputs + i) * taps + t];
        }
      }
    }
    writer::NetWriter net;
    const writer::Value x = net.Input(layer.input.dims);
    const writer::Value weights = net.Input(planes.dims).AlignTo({.c = 16});
    layer.options.weights_input = weights;
    const writer::Value y = Deconv(x, layer.weights.AsConstant(), layer.options).RunWith(OpCode::kCpuDeconv);
    net.Output(y);
    LoadedNet run(net);
    // The operator rearranges input 1 in place, so the planes must be handed over again before
    // each run. Run does this, and the second result must match as well.
    for (int repeat = 0; repeat < 2; ++repeat) {
      ASSERT_EQ(run.Run(layer.input, planes), KivoStatus::kOk);
      EXPECT_EQ(Difference(run.Output<float>(), layer.Expected()), "") << window.name;
    }
    // An empty batch still rearranges them, here for the second time.
    const auto* const data = run.tensor(weights).data_as<const std::byte>();
    const std::vector<std::byte> before(data, data + planes.values.size() * sizeof(float));
    // The weights are not written again here. They still have the order the last run left, and
    // rearranging that order must change the bytes.
    run.tensor(x).dims.n = run.tensor(y).dims.n = 0;
    run.Poison(y);
    ASSERT_EQ(run.Forward(y), KivoStatus::kOk);
    EXPECT_NE(std::memcmp(data, before.data(), before.size()), 0) << window.name;
    EXPECT_TRUE(run.Untouched(y));
    // The batch is 2 again, so that only the input count can be the reason for the refusal. The
    // poison from above still stands, since the empty batch wrote nothing.
    run.tensor(x).dims.n = run.tensor(y).dims.n = 2;
    run.node(y).record().inputs.count = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run.Forward(y), KivoStatus::kBadArgument);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::HasSubstr("[ERROR] The number of inputs (3) in deconvolution.\n"));
    EXPECT_TRUE(run.Untouched(y));
  }
}

// Another reader would find them rearranged.
TEST(Deconv, TheWriterGivesWeightsInAnInputOneReader) {
  DeconvLayer<float> layer("3x3s2", {1, 2, 3, 5}, 2);
  writer::NetWriter net;
  const writer::Value x = net.Input(layer.input.dims), weights = net.Input({2, 2, 3, 3});
  layer.options.weights_input = weights;
  net.Output(Deconv(x, layer.weights.AsConstant(), layer.options));
  // Being an output of the network makes a second reader of the weights. The exception is expected
  // from loading, not from these calls that describe the network.
  net.Output(weights);
  EXPECT_THROW(LoadedNet{net}, writer::WriteError);
}

TEST(Deconv, AnEmptyBatchWritesNothing) {
  for (const ConvWindow window : {"3x3s1", "5x5s3"}) {
    DeconvLayer<float> layer(window, {1, 2, 3, 4}, 2);
    LoadedNet& run = layer.Load();
    // Both records change together, so that input and output still agree in their batch.
    run.tensor(layer.x()).dims.n = run.tensor(layer.y()).dims.n = 0;
    EXPECT_EQ(layer.Forward(), KivoStatus::kOk);
    EXPECT_TRUE(run.Untouched(layer.y()));
  }
}

// Without room for the bordered copy a stride-1 kernel writes nothing.
TEST(Deconv, StrideOneKernelsPassOnAFailedBorder) {
  const std::vector<float> input(4, 1), weights(16, 1), bias = {5};
  for (DeConvKernel* const kernel : {mf_Kivo_DeConv3x3s1_Neon_assembly_FL_64, mf_Kivo_DeConv4x4s1_Neon_FL}) {
    // Ones for input and weights and a bias of 5 give sums of at least 5, so a value written by a
    // kernel would differ from -1.
    std::vector<float> output(64, -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kernel({input.data(), 1, 2, 2, 2, 4, output.data(), 1, 5, 5, 5, 64, weights.data(), bias.data(),
                      1, nullptr}),
              kBorderWithoutData);
    // Both kernels report under this one name, the 4x4 kernel included.
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::HasSubstr("mf_Kivo_MakeBorder3D_Neon_FL in deconv3x3s1_Neon_FL"));
    EXPECT_EQ(output, std::vector<float>(64, -1));
  }
}

TEST(Deconv, CopyBlockSwapsTheMiddleAxes) {
  // [2][b = 2][a = 3] blocks of two values, numbered by their place.
  std::vector<float> source(24);
  for (size_t index = 0; index < source.size(); ++index) source[index] = static_cast<float>(index);
  std::vector<float> swapped(24);
  EXPECT_EQ(mf_Kivo_DeConv_CopyBlock_FL(source.data(), swapped.data(), 2, 3, 2, 1, 2), 0);
  // Entry k is the source block that lands at place k. Place 3 is a = 1, b = 1 and takes source
  // block 1 * 3 + 1 = 4. The second half repeats the first, 6 blocks further on.
  const int blocks[] = {0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11};
  std::vector<uint8_t> bytes(24), swapped_bytes(24);
  for (size_t index = 0; index < bytes.size(); ++index) bytes[index] = static_cast<uint8_t>(index);
  // The last two arguments are 2 and 1 here and 1 and 2 above. Their product, the two values of a
  // block, is the same, so one table serves both calls.
  mf_Kivo_DeConv_CopyBlock_U8(bytes.data(), swapped_bytes.data(), 2, 3, 2, 2, 1);
  for (int block = 0; block < 12; ++block) {
    for (int v = 0; v < 2; ++v) {
      EXPECT_EQ(swapped[block * 2 + v], blocks[block] * 2 + v) << block;
      EXPECT_EQ(swapped_bytes[block * 2 + v], blocks[block] * 2 + v) << block;
    }
  }
}

}  // namespace
}  // namespace zeltora::test

// Conv against its definition, through every kernel and plain path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>

#include "nn/cpu/common/scratch.h"
#include "nn/cpu/conv/conv_operator.h"
#include "nn/cpu/conv/kernel_choice.h"
#include "nn/cpu/conv/layer_shape.h"
#include "nn/cpu/conv/plain_float.h"
#include "support/nn/conv_layers.h"

namespace zeltora::test {
namespace {

using namespace nn;
using writer::Pads;

Dense<float> Expected(const ConvLayer<float>& layer) {
  return ReferenceConv(layer.input, layer.weights, layer.options);
}

// Each channel is that of a layer with the channel's quantisation throughout.
Dense<uint8_t> Expected(const ConvLayer<uint8_t>& layer) {
  // Runs the whole layer as if one quantisation held for all its weights; the callers keep only
  // the channels to which it applies.
  const auto with = [&](writer::Quantization weights) {
    return ReferenceConv(layer.input, layer.input_quantization, layer.weights, weights, layer.options);
  };
  Dense<uint8_t> expected = with(layer.weight_quantization);
  // Without per-channel quantisation the loop does not run and the layer's own result stands. With
  // it, each pass replaces one output channel by that of a full run, which is slow but shares no
  // per-channel logic with the operator.
  for (int channel = 0; channel < std::ssize(layer.options.channel_weights); ++channel) {
    const Dense<uint8_t> whole = with(layer.options.channel_weights[channel]);
    ForEachIndex(whole.dims, [&](int n, int c, int, int y, int x) {
      if (c == channel) expected.at(n, c, y, x) = whole.at(n, c, y, x);
    });
  }
  return expected;
}

// Loads the layer as a network of the given build, runs it and compares the result with the
// reference. The assertions on loading and running come first, since the output means nothing if
// either fails.
template <class T>
void ExpectDefinition(ConvLayer<T>& layer, uint32_t build = kEngineVersion.build) {
  ASSERT_EQ(layer.Load(build).load_status(), KivoStatus::kOk);
  ASSERT_EQ(layer.Forward(), KivoStatus::kOk);
  EXPECT_EQ(Difference(layer.Result(), Expected(layer)), "") << "input " << layer.input.dims;
}

void QuantizeByChannel(ConvLayer<uint8_t>& layer) {
  for (int c = 0; c < layer.weights.dims.n; ++c)
    layer.options.channel_weights.push_back({0.05f + 0.11f * c, 110 + 7 * c});
}

// The first cases have no padding of any kind, so that a read beyond a window leaves the tensor.
template <class T>
void ExpectDefinitionInAllShapes(const ConvWindow& window) {
  SCOPED_TRACE(window.name);
  // Widths of 1, 3, 4, 7, 8, 15 and 23 fall below, on and between multiples of 4 and 8, so both
  // the vector loops and their tails run. Odd heights leave a single row behind kernels that take
  // rows in pairs.
  for (const auto& [height, width] : {std::pair{1, 1}, {2, 3}, {5, 4}, {1, 7}, {1, 8}, {3, 15}, {2, 23}}) {
    ConvLayer<T> layer(window, window.InputFor({1, width == 4 ? 13 : 2, height, width}), width > 8 ? 5 : 7);
    layer.alignment = Dims{};
    ExpectDefinition(layer);
  }
  // Two items, two groups and four different pads together, so that mixing up batch, group or side
  // offsets changes the result. The quantised layer also goes without a bias here, which covers
  // the path where there is none to add.
  ConvLayer<T> grouped(window, window.InputFor({2, 4, 2, 8}), 6, 2);
  grouped.options.pads = {1, 2, 0, 3};
  if (grouped.kQuantized) grouped.options.bias = {};
  ExpectDefinition(grouped);
}

TEST(Conv, FloatKernelsFollowTheDefinition) {
  for (const ConvWindow& window : kFloatConvKernels) ExpectDefinitionInAllShapes<float>(window);
}

TEST(Conv, QuantKernelsFollowTheDefinition) {
  for (const ConvWindow& window : kQuantConvKernels) ExpectDefinitionInAllShapes<uint8_t>(window);
}

// Pads count only when one of them is positive: without, every float path convolves the input as it is.
TEST(Conv, FloatPadsNoneOfWhichIsPositiveAreNone) {
  for (const ConvWindow window : {"3x3s1", "3x2s1", "DW8x9s1"}) {
    SCOPED_TRACE(window.name);
    const bool full_image = window.rows == 8;
    ConvLayer<float> layer(window, window.InputFor({2, 2, full_image ? 1 : 3, full_image ? 1 : 5}), 2);
    ConvLayerParams& p = layer.Load().params<ConvLayerParams>(layer.y());
    // The pads go into the loaded record and not into layer.options. The output keeps the size it
    // was planned with, and Expected still convolves without pads.
    p.pad_bottom = -1;
    p.pad_left = -2;
    ASSERT_EQ(layer.Forward(), KivoStatus::kOk);
    EXPECT_EQ(Difference(layer.Result(), Expected(layer)), "");
  }
}

TEST(Conv, PlainPathsFollowTheDefinition) {
  // These windows have no kernel for at least one of the two types, or lie outside what the
  // kernels take, such as 3x3s2d2, whose stride and dilation are both 2.
  for (const ConvWindow window : {"DW1x1s1", "DW6x7s1", "DW8x9s1", "3x3s2d2", "2x4s3", "10x9s1"}) {
    ExpectDefinitionInAllShapes<float>(window);
    ExpectDefinitionInAllShapes<uint8_t>(window);
  }
}

TEST(Conv, EveryWindowHasAKernelOfItsOwnAndNoOtherHasOne) {
  // Four channels in and out; the third field is 4 for a depthwise window, one group per channel,
  // and 2 otherwise. A grouped layer that is not depthwise must still find the kernel of its
  // window.
  const auto shape_of = [](const ConvWindow& w) {
    return conv::LayerShape{{.c = 4},
                            {.c = 4},
                            w.depthwise ? 4 : 2,
                            {w.rows, w.stride, w.dilation},
                            {w.columns, w.stride, w.dilation}};
  };
  // Starting with a null pointer makes one insert check two things: it fails when no kernel is
  // chosen, and also when the kernel was already chosen for an earlier window.
  std::set<ConvKernel*> floats = {nullptr};
  std::set<QuantConvKernel*> bytes = {nullptr};
  for (const ConvWindow& w : kFloatConvKernels)
    EXPECT_TRUE(floats.insert(ChooseFloatKernel(shape_of(w))).second) << w.name;
  for (const ConvWindow& w : kQuantConvKernels)
    EXPECT_TRUE(bytes.insert(ChooseQuantKernel(shape_of(w))).second) << w.name;
  for (const ConvWindow w : {"DW1x1s1", "DW6x7s1", "3x3s2d2"})
    EXPECT_FALSE(ChooseFloatKernel(shape_of(w))) << w.name;
  for (const ConvWindow w : {"DW5x5s1", "2x2s2", "3x3s1d16"})
    EXPECT_FALSE(ChooseQuantKernel(shape_of(w))) << w.name;
}

TEST(Conv, LayersLargerThanTheKernelsBlocking) {
  // Neither count is a multiple of 4: 61 inputs leave 1 over and 134 outputs leave 2, so
  // remainders are handled after full blocks as well.
  ConvLayer<uint8_t> deep("3x3s1", {1, 61, 4, 11}, 134);
  ExpectDefinition(deep);
  ConvLayer<float> wide("DW3x3s1", {1, 5, 41, 43}, 5);
  ExpectDefinition(wide);
}

TEST(Conv, UnequalStridesAndSpareInput) {
  // With stride 2 and no pads, windows of 3 over 8 rows start at 0, 2 and 4 and end at row 6, so
  // row 7 is spare. Over 20 columns the last window ends at column 18 and column 19 is spare.
  for (const writer::PerAxis stride : {writer::PerAxis(2, 1), writer::PerAxis(2)}) {
    ConvLayer<float> floats("3x3s1", {1, 2, 8, 20}, 3);
    ConvLayer<uint8_t> bytes("3x3s1", {1, 2, 8, 20}, 3);
    floats.options.stride = bytes.options.stride = stride;
    ExpectDefinition(floats);
    ExpectDefinition(bytes);
  }
}

TEST(Conv, ChannelsHaveTheirOwnQuantisation) {
  for (const ConvWindow window : {"3x3s1", "DW3x3s2", "3x2s1", "DW8x9s1"}) {
    SCOPED_TRACE(window.name);
    ConvLayer<uint8_t> layer(window, {1, 4, 8, 9}, 10, 2);
    QuantizeByChannel(layer);
    ExpectDefinition(layer);
  }
}

// The OpEnv may name the arrays of any node's constants. Another layer's bias, made to hold the same
// multipliers, gives the same bytes, on a kernel and on the plain path.
TEST(Conv, PerChannelArraysFromAnotherNodesConstant) {
  for (const ConvWindow window : {"3x3s1", "3x2s1"}) {
    SCOPED_TRACE(window.name);
    ConvLayer<uint8_t> layer(window, {1, 4, 8, 9}, 4);
    layer.options.pads = Pads::Around(1);
    QuantizeByChannel(layer);
    // Set inside the builder lambda below, since the value exists only once the network is being
    // written.
    std::optional<writer::Value> donor;
    LoadedNet& run = layer.LoadLayer(
        [&](writer::Value x) {
          const auto conv = [&](writer::Value in) {
            return Conv(in, layer.weights.AsConstant(layer.weight_quantization), layer.options)
                .RunWith(OpCode::kCpuConv);
          };
          // The donor comes first and feeds the layer under test. This works because the weights
          // have four channels both in and out.
          donor = conv(x);
          return conv(*donor);
        },
        kEngineVersion.build);
    // The donor must run before its bias is overwritten, as its output is the layer's input. Later
    // only the layer itself is run again, on that same input.
    ASSERT_EQ(run.Forward(*donor), KivoStatus::kOk);
    ASSERT_EQ(layer.Forward(), KivoStatus::kOk);
    const Dense<uint8_t> own = layer.Result();
    const Node node = run.node(layer.y()), other = run.node(*donor);
    // Four output channels, so four multipliers replace the four bias values. The constant is
    // written in place in the loaded image, hence the const_cast.
    std::memcpy(const_cast<int32_t*>(other.constant_data<int32_t>(conv::kBiasConstant)),
                node.constant_data<int32_t>(kConvMultipliersConstant), 4 * sizeof(int32_t));
    // From here on the layer's env names the donor's constant, not its own multipliers.
    node.env<ConvEnv>().multipliers = run.image().RefOf(other.constant(conv::kBiasConstant));
    // Clears the earlier result; otherwise a run that wrote nothing would still compare equal.
    run.Poison(layer.y());
    ASSERT_EQ(layer.Forward(), KivoStatus::kOk);
    EXPECT_EQ(Difference(layer.Result(), own), "");
  }
}

// The kernels take a weight zero point in 16 bits; one beyond a byte must not lose its high bits.
TEST(Conv, WeightZeroPointsBeyondAByte) {
  for (const ConvWindow window : {"1x1s1", "3x3s1"}) {
    SCOPED_TRACE(window.name);
    ConvLayer<uint8_t> layer(window, {1, 4, 8, 9}, 6);
    // Even channels get 300, 314 and 328, odd ones 47, 61 and 75. Cut to a byte, 300 would become
    // 44 and change every sum of its channel.
    for (int c = 0; c < layer.weights.dims.n; ++c)
      layer.options.channel_weights.push_back({0.001f, c % 2 == 0 ? 300 + 7 * c : 40 + 7 * c});
    ExpectDefinition(layer);
  }
}

TEST(Conv, OlderNetworksGiveTheSameFromTheHeap) {
  for (const uint32_t build : {44, 45, 282, 283}) {
    for (const ConvWindow window : {"3x3s1", "3x2s1"}) {
      ConvLayer<float> floats(window, {2, 3, 5, 9}, 2);
      ConvLayer<uint8_t> bytes(window, {2, 3, 5, 9}, 2);
      floats.options.pads = bytes.options.pads = Pads::Around(1);
      // Scratch is planned for the 3x3 kernel from build 45 and for the plain path from build 283.
      // So 44 plans neither, 45 and 282 only the first, and 283 both.
      const bool planned = build >= (window.columns == 3 ? 45 : 283);
      const auto check = [&](auto& layer) {
        ExpectDefinition(layer, build);

        // The first byte of the workspace tells where the scratch came from: it keeps the poison
        // when the operator took its memory from the heap, and is overwritten when the planned
        // room was used.
        const auto* scratch =
            layer.run->image().workspace(layer.run->node(layer.y()).template env<ScratchEnv>().scratch);
        EXPECT_EQ(*scratch != kPoisonByte, planned) << window.name << " in build " << build;
      };
      check(floats);
      check(bytes);
    }
  }
}

TEST(Conv, OnlyFloatsAreActivated) {
  for (const FusedActivation code :
       {FusedActivation::kRelu, FusedActivation::kRelu6, FusedActivation::kPrelu}) {
    ConvLayer<float> floats("3x3s1", {2, 2, 5, 9}, 3);
    ConvLayer<uint8_t> bytes("3x3s1", {1, 2, 5, 9}, 3);
    floats.options.activation = bytes.options.activation = code;
    // One slope for each of the three output channels. They are set for every code, though only
    // kPrelu has a use for them.
    floats.options.slopes = writer::PerChannel<float>({0.5, -2, 0.25});
    ExpectDefinition(floats);
    ExpectDefinition(bytes);
  }
}

TEST(Conv, BiasFlagTwoCountsOnlyOnThePlainQuantPaths) {
  // Takes the layer by value, so that temporaries of either type can be passed and changed.
  const auto check = [](auto layer, bool biased) {
    layer.input_quantization.zero_point = 0;
    layer.options.output.scale *= 2;
    // Changed after loading, so the network still carries the bias constant and only the flag
    // differs.
    layer.Load().template params<ConvLayerParams>(layer.y()).has_bias = 2;
    ASSERT_EQ(layer.Forward(), KivoStatus::kOk);
    // Dropped only after the run: this affects the reference alone, which then computes what the
    // operator should give if it ignored the bias.
    if (!biased) layer.options.bias = {};
    EXPECT_EQ(Difference(layer.Result(), Expected(layer)), "");
  };
  for (const ConvWindow window : {"3x3s1", "3x2s1", "DW8x9s1"}) {
    check(ConvLayer<float>(window, {1, 4, 8, 9}, 3), false);
    // The float paths ignore the bias under this flag for all three windows. Of the uint8 ones,
    // only the 3x3 kernel does.
    check(ConvLayer<uint8_t>(window, {1, 4, 8, 9}, 3), window.name != "3x3s1");
  }
}

TEST(Conv, PlaneTailsGetTheBiasOrStay) {
  std::vector<ConvWindow> windows = kFloatConvKernels;
  windows.insert(windows.end(), {"DW8x9s1", "8x9s1"});
  for (const ConvWindow& window : windows) {
    ConvLayer<float> layer(window, window.InputFor({1, 2, 1, 1}), 2);
    layer.Load();
    ASSERT_EQ(layer.Forward(), KivoStatus::kOk);
    // Whether the elements after the single output of a plane are written depends on the path.
    // Kernels that add the bias by filling the whole plane first leave it there; the others leave
    // the poison, which reads as NaN.
    const bool filled = window.depthwise
                            ? window.columns >= 7
                            : window.name != "1x5s1" && window.name != "5x1s1" && window.name != "8x9s1";
    // Planes are padded to four floats, so element 3 of channel 1 is the last of its padding.
    const float last = ViewOf<float>(layer.run->tensor(layer.y())).channel(0, 1)[3];
    EXPECT_TRUE(filled ? last == layer.options.bias.values<float>()[1] : std::isnan(last)) << window.name;
  }
}

TEST(Conv, WeightsFromASecondInput) {
  // Planes of nine and of six weights are padded and must be packed; those of four are read in place.
  for (const ConvWindow window : {"3x3s1", "3x2s1", "2x2s1"}) {
    ConvLayer<float> layer(window, {2, 3, 5, 6}, 5);
    layer.options.pads = Pads::Around(1);
    layer.options.activation = FusedActivation::kPrelu;
    layer.options.slopes = writer::PerChannel<float>({0.5, -2, 0.25, 1, 3});
    // The weights arrive as 5 * 3 = 15 planes of one channel each, outputs times inputs, with the
    // same values in the same order as the constant.
    const Dense<float> planes({15, 1, window.rows, window.columns}, layer.weights.values);

    writer::NetWriter net;
    const writer::Value x = net.Input(layer.input.dims), weights = net.Input(planes.dims);
    layer.options.weights_input = weights;
    const writer::Value y = Conv(x, layer.weights.AsConstant(), layer.options);
    net.Output(y);
    LoadedNet run(net);
    ASSERT_EQ(run.Run(layer.input, planes), KivoStatus::kOk);
    EXPECT_EQ(Difference(run.Output<float>(), Expected(layer)), "") << window.name;

    // The faults pile up and none is undone, so each new status shows that its check comes before
    // the earlier ones: the number of inputs first, then the data pointer, then the channels, then
    // the number of planes.
    run.tensor(weights).dims.n = 14;
    EXPECT_EQ(run.Forward(y), KivoStatus::kBadArgument);
    run.tensor(weights).dims.c = 2;
    EXPECT_EQ(run.Forward(y), KivoStatus::kUnsupported);
    run.tensor(weights).data = nullptr;
    EXPECT_EQ(run.Forward(y), KivoStatus::kCannotRun);
    run.node(y).record().inputs.count = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run.Forward(y), KivoStatus::kBadArgument);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::HasSubstr("[ERROR] The number of input is wrong.\n"));
  }
}

TEST(Conv, PlainQuantPathMakesEveryBorderAndCrops) {
  for (const ConvPadType type :
       {ConvPadType::kConstant, ConvPadType::kReflect, ConvPadType::kSymmetric, ConvPadType::kReplicate}) {
    // Negative pads cut rows or columns off the input. The second set mixes them with positive
    // ones, so cropping and border making happen in one call.
    for (const Pads pads : {Pads{2, 4, 1, 3}, Pads{-1, 2, 2, -2}}) {
      ConvLayer<uint8_t> layer("2x3s1", {1, 2, 3, 5}, 3);
      layer.options.pad_type = type;
      layer.options.pads = pads;
      ExpectDefinition(layer);
    }
  }
}

TEST(Conv, PlainQuantPathIgnoresTheBlockSplit) {
  for (const int split : {0, 2}) {
    ConvLayer<uint8_t> layer("2x3s1", {1, 2, 3, 5}, 3);
    // Written to the loaded params only; the reference knows nothing of it and must still match.
    layer.Load().params<ConvLayerParams>(layer.y()).block_split = split;
    ASSERT_EQ(layer.Forward(), KivoStatus::kOk);
    EXPECT_EQ(Difference(layer.Result(), Expected(layer)), "");
  }
}

TEST(Conv, PlainFloatRoutinesOnTheirOwn) {
  const float input[] = {1, 2, 3, 4}, weights[] = {1, 10, 100, 1000}, bias[] = {0.5, -1};
  std::vector<float> output(4);
  PlainConvArgs args = {.job = {{input, 1, 2, 2, 2, 4}, {output.data(), 1, 2, 2, 2, 4}, weights},
                        .vertical = {2},
                        .horizontal = {2},
                        .pads = {1, 1, 0, 0},
                        .padding_type = BorderMode::kReplicate};
  // The window sees the rows 1 1 2, 1 1 2 and 3 3 4, the edges being repeated above and to the
  // left. The second output is 1 * 1 + 2 * 10 + 1 * 100 + 2 * 1000 = 2121.
  ASSERT_EQ(mf_Kivo_Conv_C_FL(args), KivoStatus::kOk);
  EXPECT_EQ(output, (std::vector<float>{1111, 2121, 3311, 4321}));
  args.padding_type = BorderMode::kConstant;
  args.fill = 9;
  // Now the border is 9: the first output is 9 + 90 + 900 + 1 * 1000 = 1999. The last window
  // touches no border and stays 4321.
  ASSERT_EQ(mf_Kivo_Conv_C_FL(args), KivoStatus::kOk);
  EXPECT_EQ(output, (std::vector<float>{1999, 2199, 3919, 4321}));
  args.padding_type = static_cast<BorderMode>(2);
  EXPECT_EQ(mf_Kivo_Conv_C_FL(args), KivoStatus::kBadArgument);

  // Each channel is summed with its own two weights: 1 + 20 + 0.5 = 21.5 and 300 + 4000 - 1 =
  // 4299. Only two values are written, so the last two are still those of the convolution above.
  ASSERT_EQ(mf_Kivo_FullConv_C_FL({input, 2, 1, 2}, output.data(), 1, 2, weights, bias), KivoStatus::kOk);
  EXPECT_EQ(output, (std::vector<float>{21.5, 4299, 3919, 4321}));
  EXPECT_EQ(mf_Kivo_FullConv_C_FL({input, 2, 1, 2}, output.data(), 2, 1, weights, bias),
            KivoStatus::kBadArgument);
}

// An output of the wrong size with a border that the plain path refuses: the border is named, and nothing is
// written.
TEST(Conv, PlainFloatPathNamesABadBorderBeforeAWrongSize) {
  using testing::HasSubstr;
  const float input[] = {1, 2, 3, 4}, weights[] = {1, 10, 100, 1000};
  struct Case {
    BorderMode type;
    Borders pads;
    const char* line;
  };
  // Both sets of pads would give a 2x2 output, for instance 2 + 1 - 1 = 2 rows, while the job
  // below claims 3x3. Each case therefore has two faults, and the log must show the border's.
  const Case cases[] = {
      {BorderMode{2}, {1, 1, 0, 0}, "Error: the padding type (2).\n"},
      {BorderMode::kConstant, {1, -1, 0, 2}, "Error: Padding(Top, Left, Bottom, Right): 1 -1 0 2\n"},
  };
  for (const Case& c : cases) {
    // The 7s are compared at the end to show that no element was written.
    std::vector<float> output(9, 7);
    const PlainConvArgs args = {.job = {{input, 1, 2, 2, 2, 4}, {output.data(), 1, 3, 3, 3, 9}, weights},
                                .vertical = {2},
                                .horizontal = {2},
                                .pads = c.pads,
                                .padding_type = c.type};
    testing::internal::CaptureStdout();
    EXPECT_EQ(mf_Kivo_Conv_C_FL(args), KivoStatus::kBadArgument);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("mf_Kivo_MakeBorder3D_C_FL@"));
    EXPECT_THAT(log, HasSubstr(c.line));
    EXPECT_THAT(log, HasSubstr("Error: mf_Kivo_MakeBorder3D_C_FL.\n"));
    EXPECT_THAT(log, Not(HasSubstr(": 2 \n"))) << log;
    EXPECT_THAT(output, testing::Each(7));
  }
}

}  // namespace
}  // namespace zeltora::test

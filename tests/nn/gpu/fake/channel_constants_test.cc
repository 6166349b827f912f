// Constants with a value for each channel (or column, or unit, or element) of the operators that take them,
// stored with fewer values than the kernel reads, and weights that come as an input with fewer outputs,
// channels or taps: Prepare refuses them, where the kernel would read past their end.
#include <functional>
#include <vector>

#include "netwriter/gpu/gpu_target.h"
#include "netwriter/layers/convolution.h"
#include "netwriter/layers/elementwise.h"
#include "netwriter/layers/layout.h"
#include "nn/gpu/fake/fake_fixture.h"
#include "support/nn/harness.h"

namespace zeltora::test {
namespace {

using namespace nn;
using namespace nn::writer;

// Every kernel reads five channels, or five columns or units.
constexpr int32_t kCount = 5;
constexpr Dims kFive = {.n = 1, .c = kCount, .h = 3, .w = 4};

// Gives 0.5, 1, 1.5 and so on. Layers whose constant is not five long pass their own count, such
// as 4 for the shuffled concatenation and 24 for the LSTM.
Constant Values(int32_t count = kCount) {
  std::vector<float> values(count);
  for (int32_t i = 0; i < count; ++i) values[i] = 0.5f * static_cast<float>(i + 1);
  return PerChannel(values);
}

// The tests compare statuses and no results, so the dims matter here and the random values do not.
Constant Weights(const Dims& dims) {
  Random random;
  return RandomFloats(random, dims).AsConstant();
}

// One row of the table. The index counts the constants of the saved node, not the arguments of the
// layer: a convolution's bias is 1, after its weights, but it is 0 when the weights come as an
// input.
struct ShortConstant {
  const char* op;
  uint32_t constant;                       // cut to 2 values, or weights to 2 rows, or a grid to 2 items
  std::function<Value(NetWriter&)> write;  // the layer whose node holds it; its output is the network's
  bool cuts_channels = false;              // of weights: to 1 channel in place of 2
};

// Forcing the operator lets the same 3x3 convolution test both the plain and the Winograd kernel.
// Its constants are the weights, the bias and the slopes, in that order.
Value Conv2d(NetWriter& net, OpCode op = OpCode::kGpuConv) {
  return Conv(net.Input({1, 2, 6, 7}), Weights({.n = kCount, .c = 2, .h = 3, .w = 3}),
              {.pads = Pads::Around(1),
               .bias = Values(),
               .activation = FusedActivation::kPrelu,
               .slopes = Values()})
      .RunWith(op);
}

// Its weights come as the network's second input, of `given` dims.
Value DynamicConv(NetWriter& net, const Dims& given) {
  // Made in a statement of its own so that it is input 0 and the weights input 1. C++ leaves open
  // the order in which function arguments are evaluated, so with both calls inside Conv the two
  // could swap.
  const Value x = net.Input({1, 2, 6, 7});
  // The constant states the shape the layer is written for, five outputs of two channels and 3x3
  // taps, while weights_input has the dims that really arrive. The test of given weights sets
  // these two against each other.
  return Conv(x, Weights({.n = kCount, .c = 2, .h = 3, .w = 3}),
              {.pads = Pads::Around(1),
               .bias = Values(),
               .activation = FusedActivation::kPrelu,
               .slopes = Values(),
               .weights_input = net.Input(given)});
}

// Each lambda writes a network of one layer, and the table pairs it with the index of the constant
// to cut. A layer with several constants thus has several rows but one writer.
std::vector<ShortConstant> Cases() {
  const auto scale = [](OpCode op) {
    // The inner lambda is returned and stored in the table, so it has to capture op by value: the
    // outer call's parameter is gone by the time it runs.
    return [op](NetWriter& net) {
      return Scale(net.Input(kFive), Values(), Values(), {FusedActivation::kPrelu, Values()}).RunWith(op);
    };
  };
  // Here the constants have a value for each of the 5 * 3 * 4 = 60 elements, in place of one for
  // each of the five channels.
  const auto scale_by_element = [](NetWriter& net) {
    Random random;
    return Scale(net.Input(kFive), RandomFloats(random, kFive).AsConstant(),
                 RandomFloats(random, kFive).AsConstant());
  };
  const auto conv = [](OpCode op) { return [op](NetWriter& net) { return Conv2d(net, op); }; };
  const auto conv3d = [](NetWriter& net) {
    return Conv3d(net.Input({.n = 1, .c = 2, .h = 5, .w = 6, .d = 3}, kFloatVolume),
                  Weights({.n = kCount, .c = 2, .h = 3, .w = 3, .d = 3}),
                  {.bias = Values(), .activation = FusedActivation::kPrelu, .slopes = Values()});
  };
  const auto deconv = [](NetWriter& net) {
    return Deconv(net.Input({1, 2, 3, 4}), Weights({.n = kCount, .c = 2, .h = 2, .w = 2}),
                  {.stride = 2, .bias = Values(), .activation = FusedActivation::kPrelu, .slopes = Values()});
  };
  const auto dynamic = [](NetWriter& net) { return DynamicConv(net, {.n = kCount, .c = 2, .h = 3, .w = 3}); };
  // The whole item is one vector, so each unit has 2 * 3 * 4 = 24 weights.
  const auto inner_product = [](NetWriter& net) {
    return AddLayer(LayerCode::kInnerProduct,
                    {{net.Input({1, 2, 3, 4})}, {Weights({.n = kCount, .w = 24}), Values(), Values()}},
                    [](InnerProductLayerParams& p) {
                      p.out_c = kCount;
                      p.has_bias = 1;
                      p.activation = FusedActivation::kPrelu;
                    });
  };
  // With row_inputs set, the weights apply to single rows of four values, so a unit has 4 weights
  // and not 24.
  const auto inner_product_by_row = [](NetWriter& net) {
    return AddLayer(LayerCode::kInnerProduct, {{net.Input({1, 2, 3, 4})}, {Weights({.n = kCount, .w = 4})}},
                    [](InnerProductLayerParams& p) {
                      p.row_inputs = 4;
                      p.row_outputs = kCount;
                    });
  };
  // Three items, each with its own grid. Cut to two grids, the third item would have none, so the
  // batch must be larger than 2 for the case to mean anything.
  const auto grid_sample = [](NetWriter& net) {
    Random random;
    return AddLayer(
        LayerCode::kGridSample,
        {{net.Input({3, 2, 4, 5})}, {RandomFloats(random, {.n = 3, .c = 6, .h = 7, .w = 2}).AsConstant()}});
  };
  // Channels and columns are both five, so the same two constants fit whether the values go by
  // column (over_planes 0) or by channel (over_planes 1).
  const auto layer_norm = [](uint32_t over_planes) {
    return [over_planes](NetWriter& net) {
      const Value x = net.Input({1, kCount, 3, kCount});
      return AddLayer(LayerCode::kLayerNorm, {{x}, {Values(), Values()}},
                      [=](LayerNormLayerParams& p) { p.over_planes = over_planes; });
    };
  };
  const auto instance_norm = [](NetWriter& net) {
    return AddLayer(LayerCode::kInstanceNorm, {{net.Input(kFive)}, {Values(), Values(), Values()}},
                    [](InstanceNormLayerParams& p) {
                      p.affine = InstanceNormAffine::kPerChannel;
                      p.activation = FusedActivation::kPrelu;
                    });
  };
  // Five groups of five channels put one channel in each group.
  const auto group_norm = [](NetWriter& net) {
    return AddLayer(LayerCode::kGroupNorm, {{net.Input(kFive)}, {Values(), Values()}},
                    [](GroupNormLayerParams& p) { p.groups = kCount; });
  };
  const auto mad_in = [](NetWriter& net) {
    return AddLayer(LayerCode::kMadIn,
                    {{net.Input(kFive), net.Input(kFive), net.Input(kFive)}, {Values(), Values()}});
  };
  const auto combined = [](NetWriter& net) {
    return Eltwise(EltwiseMethod::kSum, {net.Input(kFive), net.Input(kFive)},
                   {FusedActivation::kPrelu, Values()});
  };
  // The slopes belong to the joined output of 2 + 3 = 5 channels, not to either input.
  const auto concatenated = [](NetWriter& net) {
    return Concat({net.Input({1, 2, 3, 4}), net.Input({1, 3, 3, 4})}, kAxisC,
                  {FusedActivation::kPrelu, Values()});
  };
  // Two equal parts of two channels give four, hence Values(4), which is still more than the 2
  // that remain after the cut.
  const auto shuffled = [](NetWriter& net) {
    const Value part = net.Input({1, 2, 3, 4});
    return AddLayer(LayerCode::kShuffleChannelConcat, {{part, net.Input({1, 2, 3, 4})}, {Values(4)}},
                    [](ConcatLayerParams& p) {
                      p.axis = kAxisC;
                      p.activation = FusedActivation::kPrelu;
                    });
  };
  // A 3x4 matrix times a 4x5 one has five columns, and the bias has a value for each column.
  const auto matmul = [](NetWriter& net) {
    return AddLayer(LayerCode::kMatMul,
                    {{net.Input({1, 1, 3, 4}), net.Input({1, 1, 4, kCount})}, {Values()}});
  };
  // Four gates of six hidden units make 24 rows, shared by the input weights (24 x 3), the hidden
  // weights (24 x 6) and the bias (24).
  const auto lstm = [](NetWriter& net) {
    constexpr int32_t kHidden = 6, kGateUnits = 4 * kHidden;
    return AddLayer(
        LayerCode::kLstm,
        {{net.Input({1, 1, 5, 3})},
         {Weights({.n = kGateUnits, .w = 3}), Weights({.n = kGateUnits, .w = kHidden}), Values(kGateUnits)}},
        [](LstmLayerParams& p) { p.hidden_size = kHidden; });
  };
  const auto gman = [](NetWriter& net) {
    return AddLayer(LayerCode::kGman, {{net.Input(kFive)}, {Values(), Values()}},
                    [](GmanLayerParams& p) { p.coefficient_count = kCount; });
  };
  const auto rectifier = [](NetWriter& net) {
    return Prelu(net.Input(kFive), std::vector<float>(kCount, 0.5f));
  };
  // The lower bounds are passed first, but the node stores them second: in the table constant 0 is
  // the upper bounds and constant 1 the lower.
  const auto clamp = [](NetWriter& net) {
    return Clamp(net.Input(kFive), std::vector<float>(kCount, -1), std::vector<float>(kCount, 1));
  };
  return {
      {"Conv weights", 0, conv(OpCode::kGpuConv)},
      {"Conv weights' input channels", 0, conv(OpCode::kGpuConv), true},
      {"WinogradConv weights", 0, conv(OpCode::kGpuWinogradConv)},
      {"Conv3D weights", 0, conv3d},
      {"DeConv weights", 0, deconv},
      {"InnerProduct weights", 0, inner_product},
      {"InnerProduct weights by row", 0, inner_product_by_row},
      {"LSTM input weights", 0, lstm},
      {"LSTM hidden weights", 1, lstm},
      {"GridSample grid of each item", 0, grid_sample},
      {"PReLU slopes", 0, rectifier},
      {"Clamp upper bounds", 0, clamp},
      {"Clamp lower bounds", 1, clamp},
      {"Conv bias", 1, conv(OpCode::kGpuConv)},
      {"Conv slopes", 2, conv(OpCode::kGpuConv)},
      {"WinogradConv bias", 1, conv(OpCode::kGpuWinogradConv)},
      {"WinogradConv slopes", 2, conv(OpCode::kGpuWinogradConv)},
      {"ConvDynamicWeights bias", 0, dynamic},
      {"ConvDynamicWeights slopes", 1, dynamic},
      {"Conv3D bias", 1, conv3d},
      {"Conv3D slopes", 2, conv3d},
      {"DeConv bias", 1, deconv},
      {"DeConv slopes", 2, deconv},
      {"Eltwise slopes", 0, combined},
      {"Concat slopes", 0, concatenated},
      {"ShuffleChannelConcat slopes", 0, shuffled},
      {"InnerProduct bias", 1, inner_product},
      {"InnerProduct slopes", 2, inner_product},
      {"MatMul bias by column", 0, matmul},
      {"LSTM bias by gate unit", 2, lstm},
      {"InstanceNorm scales", 0, instance_norm},
      {"InstanceNorm shifts", 1, instance_norm},
      {"InstanceNorm slopes", 2, instance_norm},
      {"GroupNorm scales", 0, group_norm},
      {"GroupNorm shifts", 1, group_norm},
      {"LayerNorm scales by column", 0, layer_norm(0)},
      {"LayerNorm shifts by column", 1, layer_norm(0)},
      {"LayerNorm scales by channel", 0, layer_norm(1)},
      {"MadIn scales", 0, mad_in},
      {"MadIn shifts", 1, mad_in},
      {"Scale scales", 0, scale(OpCode::kGpuScale)},
      {"Scale biases", 1, scale(OpCode::kGpuScale)},
      {"Scale slopes", 2, scale(OpCode::kGpuScale)},
      {"Scale scales by element", 0, scale_by_element},
      {"Scale biases by element", 1, scale_by_element},
      {"Scale2BD scales", 0, scale(OpCode::kGpuScale2BD)},
      {"Scale337 slopes", 2, scale(OpCode::kGpuScale337)},
      {"Gman factors", 0, gman},
      {"Gman offsets", 1, gman},
  };
}

// The first failure of loading the network and running it on zeros.
KivoStatus StatusOf(SavedNet saved) {
  LoadedNet run(std::move(saved));
  // Returned at once, because the inputs below are read from a loaded image. A refusal while
  // loading and one while running give the caller the same kind of status, so a test does not see
  // which of the two it was.
  if (Failed(run.load_status())) return run.load_status();
  uint32_t index = 0;
  // Inputs take the dims recorded in the image, so a weights input arrives with the dims its case
  // gave it, however short.
  for (const Ref<NodeRecord> input : run.image().items(run.image().header().nodes.inputs))
    run.SetInput(index++, Dense<float>(Node(run.image(), input).output().dims));
  return run.Run();
}

using GpuChannelConstants = OnFakeGpu;

// Each case runs twice, as written and with one constant cut. The first run has to succeed, so
// that the refusal of the second can come from nothing but the cut.
TEST_F(GpuChannelConstants, TooFewValuesAreRefused) {
  for (const ShortConstant& c : Cases()) {
    SCOPED_TRACE(c.op);
    NetWriter net;
    const Value y = c.write(net);
    net.Output(y);
    ASSERT_EQ(StatusOf(net.Save(GpuTarget())), KivoStatus::kOk);
    // Saved anew, since the copy above went into the first run.
    SavedNet saved = net.Save(GpuTarget());
    const NetImage image(saved.image.data());
    // The image is a view of the saved bytes, so writing to the record changes the network that is
    // loaded next. The node is found as the producer of the layer's output. Only the recorded
    // extent shrinks; the values stay in place.
    TensorRecord& constant = Node(image, image.at(y.ref()).producer).constant(c.constant);
    Field<int32_t>& extent = c.cuts_channels ? constant.dims.c : constant.dims.n;
    // Guards against a case that cuts nothing: an extent already at 2, or at 1 for channels, would
    // leave the network valid. The cuts go, for instance, from 5 or 24 rows to 2, and from 2
    // channels to 1.
    ASSERT_GT(extent, c.cuts_channels ? 1 : 2);
    extent = c.cuts_channels ? 1 : 2;
    EXPECT_EQ(StatusOf(std::move(saved)), KivoStatus::kBadArgument);
    // Also checks that the refused network released what it had made, while the case is still
    // named by the trace.
    ResetFake();
  }
}

// Outputs and input channels must each reach what the layer reads, but taps are judged by their
// number: 1 * 9 matches 3 * 3 and passes, while 3 * 2 = 6 falls short of 9. A surplus output, six
// for five, does no harm.
TEST_F(GpuChannelConstants, WeightsFromAnInputThatFallShortAreRefused) {
  const struct {
    const char* what;
    Dims given;
    KivoStatus expected;
  } kCases[] = {
      {"as read", {.n = kCount, .c = 2, .h = 3, .w = 3}, KivoStatus::kOk},
      {"more outputs", {.n = kCount + 1, .c = 2, .h = 3, .w = 3}, KivoStatus::kOk},
      {"taps in other rows", {.n = kCount, .c = 2, .h = 1, .w = 9}, KivoStatus::kOk},
      {"fewer outputs", {.n = kCount - 1, .c = 2, .h = 3, .w = 3}, KivoStatus::kBadArgument},
      {"fewer input channels", {.n = kCount, .c = 1, .h = 3, .w = 3}, KivoStatus::kBadArgument},
      {"fewer taps", {.n = kCount, .c = 2, .h = 3, .w = 2}, KivoStatus::kBadArgument},
  };
  for (const auto& [what, given, expected] : kCases) {
    SCOPED_TRACE(what);
    NetWriter net;
    net.Output(DynamicConv(net, given));
    EXPECT_EQ(StatusOf(net.Save(GpuTarget())), expected);
    ResetFake();
  }
}

}  // namespace
}  // namespace zeltora::test

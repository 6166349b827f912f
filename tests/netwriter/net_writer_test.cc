// The writer, on operators of the test's own that show whether the plan keeps tensors and scratch apart.
#include "netwriter/net_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "netwriter/layers/convolution.h"
#include "nn/core/partial_run.h"
#include "nn/core/registry.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/image/io_operators.h"
#include "support/nn/harness.h"

namespace zeltora::nn {
namespace writer {
namespace {

using test::Dense;
using test::LoadedNet;

// One float for each output element, which is what Subtract fills.
size_t SumScratchBytes(Node node) { return ElementCount(node.output().dims) * sizeof(float); }

// The first input less the second, plus the constant. It spoils its output and its scratch before it reads.
KivoStatus Subtract(Node node) {
  const TensorView<float> out = ViewOf<float>(node.output());
  float* const scratch = ScratchOf<float>(node);
  const size_t count = ElementCount(out.dims);
  // Were the output to share memory with an input, the NaN would reach the result.
  std::fill_n(out.data, count, NAN);
  // The scratch is filled before the inputs are read and used only after the output is written, so
  // sharing memory with either would change the sum.
  std::fill_n(scratch, count, *node.constant_data<float>());
  for (size_t k = 0; k < count; ++k)
    out.data[k] = node.input(0).data_as<float>()[k] - node.input(1).data_as<float>()[k];
  for (size_t k = 0; k < count; ++k) out.data[k] += scratch[k];
  return KivoStatus::kOk;
}

// For a tensor of one item, the item pitch used as an index lies past the last element.
KivoStatus Overrun(Node node) {
  node.output().data_as<float>()[PitchesOf(node.output()).item] = 0;
  return KivoStatus::kOk;
}

// Enough for a convolution whose parameters are inspected but whose result is not.
KivoStatus DoNothing(Node) { return KivoStatus::kOk; }

// Eltwise layers run Subtract and Relu layers run Overrun in these tests. SoftPlus has no entry.
constexpr OpDescriptor kOperators[] = {
    CpuOperator<OpCode::kCpuEltwise, Subtract, EnvLayout{.rebased = Words(1)}>(PlanScratch<SumScratchBytes>),
    CpuOperator<OpCode::kCpuRelu, Overrun>(),
    CpuOperator<OpCode::kCpuConv, DoNothing>(),
};

// The constant holds a single value, and Subtract reads just that first one.
Value Minus(Value a, Value b, float plus) {
  return AddLayer(LayerCode::kEltwise, {{a, b}, {PerChannel<float>({plus})}});
}

TEST(NetWriter, RandomGraphsComputeWhatTheyReadAs) {
  const Dims dims = {.h = 3, .w = 5};
  test::Random random;
  for (int round = 0; round < 20; ++round) {
    NetWriter net(round % 3);
    std::vector<Value> values;
    std::vector<Dense<float>> results, inputs, outputs;
    for (int step = 0; step < 60; ++step) {  // inputs and outputs are declared at any time
      // The first two steps are inputs, so every later layer has operands to choose from.
      if (step < 2 || random.Int(0, 19) == 0) {
        values.push_back(net.Input(dims));
        results.push_back(inputs.emplace_back(test::RandomFloats(random, dims)));
      } else {
        // One operand comes from the last three values and the other from any earlier one, so some
        // tensors must outlive many layers. At step 10, a is 7 to 9 and b is 0 to 9.
        const int a = random.Int(std::max(step - 3, 0), step - 1), b = random.Int(0, step - 1);
        values.push_back(Minus(values[a], values[b], step));
        // The operands are looked up by index after this call, since growing the vector may move
        // its elements.
        Dense<float>& result = results.emplace_back(dims);
        for (size_t k = 0; k < result.values.size(); ++k)
          result.values[k] = results[a].values[k] - results[b].values[k] + step;
      }
      // The last step is always an output, so the net has at least one. An input may itself become
      // an output.
      if (step == 59 || random.Int(0, 9) == 0) {
        net.Output(values.back());
        outputs.push_back(results.back());
      }
    }
    LoadedNet run(net.Save(CpuTarget()));
    // Inputs and outputs are numbered in the order of their declaration, the order in which both
    // vectors were filled.
    for (uint32_t index = 0; index < inputs.size(); ++index) run.SetInput(index, inputs[index]);
    ASSERT_EQ(run.Run(), KivoStatus::kOk);
    for (uint32_t index = 0; index < outputs.size(); ++index)
      ASSERT_EQ(Difference(run.Output<float>(index), outputs[index]), "");
  }
}

SavedNet Chain(float plus, uint32_t level = 0) {
  NetWriter net(level);
  Value x = net.Input({.w = 7});
  // Each value is read only by the next layer, so two tensors can take turns through all 300
  // layers.
  for (int step = 0; step < 300; ++step) x = Minus(x, x, plus);
  net.Output(x);
  return net.Save(CpuTarget());
}

// The index counts 32-bit words, not bytes. Copying avoids reading the byte array through a
// pointer of another type.
uint32_t Word(const std::vector<std::byte>& block, size_t index) {
  uint32_t word;
  std::memcpy(&word, &block[4 * index], sizeof(word));
  return word;
}

TEST(NetWriter, SavesAStoredImageThatReusesItsMemory) {
  SavedNet saved = Chain(1);
  const std::vector<std::byte>& image = saved.image;
  EXPECT_EQ(Word(image, 0), image.size());
  EXPECT_EQ(Word(image, 1), 1);
  EXPECT_THAT((std::vector{Word(image, 4), Word(image, 5), Word(image, 6), Word(image, 7)}),
              testing::ElementsAre(1, 2, 0, 342));
  EXPECT_EQ(Word(image, 11), 2);
  // The constants start at byte 128 and take 128 bytes each, however small they are. The first is
  // therefore word 32 of the parameters.
  EXPECT_EQ(Word(image, 18), 128 + 300 * 128);
  // Seven floats fill 28 bytes and occupy 32. The total does not grow with the 300 layers.
  EXPECT_EQ(Word(image, 22), 3 * 32 + 16);  // an input, an output and a scratch
  EXPECT_EQ(Word(image, 39), 0x10000007);
  EXPECT_EQ(Word(saved.params, 32), std::bit_cast<uint32_t>(1.0f));
  EXPECT_EQ(Word(image, 200 / 4), 0x80000007);  // the first node follows the header

  // Saving the same graph twice must give identical bytes.
  const SavedNet again = Chain(1), other = Chain(2);
  EXPECT_TRUE(again.image == saved.image && again.params == saved.params);
  // These parameters have the same layout and differ only in their constants, yet an image loads
  // only with the parameters it was saved with.
  saved.params = other.params;
  EXPECT_EQ(LoadedNet(saved).load_status(), KivoStatus::kMismatch);
}

TEST(NetWriter, LeavesRoomForPartialRuns) {
  LoadedNet run(Chain(1, NetHeaderExt::kPartialRunLevel));
  ASSERT_EQ(run.load_status(), KivoStatus::kOk);
  EXPECT_EQ(run.image().header().workspace_size, 128 + 3 * 1280);
  // The middle list has room for all 300 nodes.
  EXPECT_EQ(run.image().ext().partial_nodes.middle.capacity, 300);
}

TEST(NetWriter, RefusesWhatCannotRun) {
  NetWriter net, other;
  const Value x = net.Input({});
  // A layer cannot mix values of two writers.
  EXPECT_THROW(AddLayer(LayerCode::kEltwise, {{x, other.Input({})}}), WriteError);
  AddLayer(LayerCode::kSoftPlus, {{x}});
  // The layer was accepted when added; the refusal comes at the save.
  EXPECT_THROW(net.Save(CpuTarget()), WriteError);
  EXPECT_THROW(AddLayer(LayerCode::kRelu, {{x, x}}), WriteError);
}

TEST(NetWriter, AQuantisedConvolutionGetsItsFactorAndAFoldedBias) {
  for (const bool has_bias : {false, true}) {
    NetWriter net;
    const Dense<uint8_t> weights({2, 2, 1, 1}, {10, 20, 1, 2});
    const Constant bias = has_bias ? PerChannel<int32_t>({1000, 2000}) : Constant();
    const Value y = Conv(net.Input({.c = 2}, Quantized(0.5f, 100)), weights.AsConstant({0.25f, 5}),
                         {.bias = bias, .output = {8, 3}});
    net.Output(y.AlignTo({.w = 2}));
    LoadedNet run(net);
    ASSERT_EQ(run.load_status(), KivoStatus::kOk);
    const ConvLayerParams& conv = run.params<ConvLayerParams>(y);
    // The factor is 0.5 * 0.25 / 8 = 1/64, stored as 2^30 / 2^36.
    EXPECT_EQ(conv.multiplier, 1 << 30);
    EXPECT_EQ(conv.shift, 36);
    // Padding takes the input's zero point, which stands for real zero.
    EXPECT_EQ(conv.pad_value.as_byte(), 100);
    // The input's zero point adds a term to each output, so there is a bias even where the layer
    // was given none.
    EXPECT_EQ(conv.has_bias, 1);
    // Less their zero point 5, the weights sum to 5 + 15 = 20 and -4 - 3 = -7. Times -100, that
    // adds -2000 and 700.
    EXPECT_THAT(std::span(run.node(y).constant_data<int32_t>(1), 2),
                testing::ElementsAre(has_bias * 1000 - 2000, has_bias * 2000 + 700));
    // Two channels of one byte each, with rows widened to 2, take 4 bytes.
    EXPECT_EQ(run.Storage(y).size(), 4);
  }
}

TEST(NetWriter, FixedPointFactorsKeep31Bits) {
  // The last factor is the edge case: scaled by 2^31 it rounds up to 2^31, which no int32_t holds,
  // so it must become 2^30 with a smaller shift.
  for (const double factor : {1.0, 0.3, -0.3, 1e-9, 12345.678, 1 - 0x1p-40}) {
    const auto [multiplier, shift] = ToFixedPoint(factor);
    EXPECT_GE(std::abs(multiplier), 1 << 30);
    EXPECT_NEAR(std::ldexp(multiplier, -shift) / factor, 1, 0x1p-31);
  }
  // Full precision would need a shift well above 63, so the shift stops there and precision is
  // given up.
  EXPECT_EQ(ToFixedPoint(1e-30).shift, 63);
  EXPECT_THROW(ToFixedPoint(NAN), WriteError);
}

TEST(LoadedNetDeathTest, StopsAWritePastATensor) {
  NetWriter net;
  const Value y = AddLayer(LayerCode::kRelu, {{net.Input({.w = 8})}});
  net.Output(y);
  // The statement runs in a child process, so its abort does not end the test program. The second
  // message is the one AddressSanitizer prints.
  EXPECT_DEATH(LoadedNet(net).Run(Dense<float>(y.dims())), "wrote outside|use-after-poison");
}

}  // namespace
}  // namespace writer

// Supplies the operators of this test program. The array is static because the returned span only
// points to it.
std::span<const EnginePart> LinkedParts() {
  static const EnginePart kParts[] = {{CpuIoOperators()}, {writer::kOperators}};
  return kParts;
}

}  // namespace zeltora::nn

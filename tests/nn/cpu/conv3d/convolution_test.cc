// Every layout against the definition, in float32 and uint8.
#include <string>
#include <vector>

#include "conv3d_case.h"
#include "nn/cpu/common/scratch.h"

namespace zeltora::nn {
namespace {

using writer::Pads;

// Runs whole layers through each weights layout that serves them and compares the output with the
// reference convolution. The table of shapes feeds two tests, one with the layout given and one
// with it left to the writer. The remaining tests load a case, change the loaded node or its
// tensors by hand, and run it forward again. That order matters, because Load builds a new network
// and would drop such changes.
struct Shape {
  const char* name;
  Dims input;  // N, C, H, W, D
  int outputs;
  Window3d window;
  Pads pads;
  int groups = 1;
  ConvPadType border = ConvPadType::kConstant;
  FusedActivation activation = FusedActivation::kNone;

  bool depthwise() const { return groups == input.c && groups == outputs; }
  // The plain and the Winograd layouts serve one window.
  bool Serves(LayoutCode layout) const {
    // A 3x3x3 window with stride 1 and dilation 1 runs in all four layouts; with stride 2 only
    // kBlocks and kMatrix remain.
    return (layout != kPlain && layout != kWinograd) || window.IsPlainKernel();
  }
};

// The two pads of each axis differ, so swapping before and after shows up. An input of H 4, W 3, D
// 3 under 3x3x3 gives 4 x 4 x 2.
constexpr Pads kSixPads = {.top = 2, .left = 1, .bottom = 0, .right = 2, .front = 1, .back = 0};

// Reflected pads must stay below the axis size, so pads of 2 just fit the depth of 3 used here.
const Shape kShapes[] = {
    {"3x3x3, odd channels", {1, 3, 5, 6, 4}, 5, {}, Pads::Around(1)},
    {"3x3x3, six pads, narrow",
     {1, 2, 4, 3, 3},
     7,
     {},
     kSixPads,
     1,
     ConvPadType::kConstant,
     FusedActivation::kRelu6},
    {"3x3x3, wide, two items",
     {2, 5, 3, 13, 3},
     6,
     {},
     {.left = 1, .right = 1},
     1,
     ConvPadType::kConstant,
     FusedActivation::kPrelu},
    {"3x3x3, no pads", {1, 4, 6, 10, 4}, 4, {}, {}, 1, ConvPadType::kConstant, FusedActivation::kRelu},
    {"3x3x3 stride 2", {2, 4, 9, 7, 5}, 6, {3, 2}, kSixPads},
    {"3x3x3 stride 2, 17 columns", {1, 4, 3, 17, 3}, 4, {3, 2}, Pads::Around(1)},
    {"2x3x1 grouped", {1, 4, 6, 9, 5}, 6, {{3, 1, 2}, {2, 1, 1}, {1, 1, 2}}, Pads::Around(1), 2},
    {"depthwise, 3 channels", {1, 3, 5, 6, 4}, 3, {{2, 3, 3}}, kSixPads, 3},
    {"depthwise, 6 channels", {1, 6, 4, 11, 3}, 6, {3, 1}, Pads::Around(1), 6},
    {"pointwise", {1, 5, 3, 9, 2}, 7, {1}},
    {"one channel is depthwise", {1, 1, 4, 5, 3}, 1, {}, Pads::Around(1)},
    {"replicated border", {1, 3, 4, 5, 3}, 5, {}, Pads::Around(2), 1, ConvPadType::kReplicate},
    {"reflected border", {1, 2, 4, 5, 3}, 4, {}, Pads::Around(2), 1, ConvPadType::kReflect},
    {"symmetric border", {1, 2, 4, 5, 3}, 4, {}, kSixPads, 1, ConvPadType::kSymmetric},
    {"symmetric, stride 2", {1, 2, 5, 7, 4}, 4, {{3, 3, 2}, 2}, Pads::Around(2), 1, ConvPadType::kSymmetric},
};

template <class T>
void ExpectEveryLayoutExact() {
  for (const Shape& shape : kShapes) {
    for (const LayoutCode layout : kLayouts) {
      if (!shape.Serves(layout)) continue;
      Conv3dCase<T> conv(shape.input, shape.outputs, shape.window, shape.pads, shape.groups);
      // Options must be set before Result, which builds the network from them.
      conv.options.pad_type = shape.border;
      // The uint8 run leaves out the activation column. The float border value of 2 tells a border
      // filled with the option from one filled with zeros.
      if constexpr (std::is_same_v<T, float>) {
        conv.Activate(shape.activation);
        conv.options.pad_value = 2;
      }
      EXPECT_EQ(Difference(conv.Result(layout), conv.Reference()), "")
          << shape.name << ", layout " << static_cast<int>(layout);
    }
  }
}

TEST(Conv3dOperator, FloatLayoutsGiveTheDefinitionExactly) { ExpectEveryLayoutExact<float>(); }

TEST(Conv3dOperator, ByteLayoutsGiveTheDefinitionExactly) { ExpectEveryLayoutExact<uint8_t>(); }

TEST(Conv3dOperator, TheWriterChoosesALayoutForEveryShape) {
  for (const Shape& shape : kShapes) {
    Conv3dCase<uint8_t> conv(shape.input, shape.outputs, shape.window, shape.pads, shape.groups);
    // An empty layout code leaves the choice to the writer.
    EXPECT_EQ(Difference(conv.Result(LayoutCode{}), conv.Reference()), "") << shape.name;
  }
}

TEST(Conv3dOperator, WinogradServesWideLayersOnItsOwn) {
  Conv3dCase<float> conv({1, 16, 6, 9, 5}, 16, {}, Pads::Around(1));
  EXPECT_EQ(Difference(conv.Result(LayoutCode{}), conv.Reference()), "");
  EXPECT_EQ(conv.run->node(conv.out).constant().layout, kWinograd);
}

TEST(Conv3dOperator, ALoneConstantIsAlsoTheBias) {
  for (const LayoutCode layout : kLayouts) {
    Conv3dCase<float> conv({1, 2, 4, 5, 3}, 3, {}, Pads::Around(1));
    conv.options.bias = {};
    EXPECT_EQ(Difference(conv.Result(layout), conv.Reference()), "") << static_cast<int>(layout);

    // The loaded node now claims a bias although none was written, so it takes the first three
    // values of its packed weights, one for each output. Those depend on the layout, which is why
    // they are read back from the node. Setting options.bias afterwards changes only what
    // Reference computes.
    conv.params().has_bias = 1;
    const float* const weights = conv.run->node(conv.out).constant_data<float>();
    ASSERT_EQ(conv.run->Forward(conv.out), KivoStatus::kOk);
    conv.options.bias = writer::PerChannel(std::vector<float>(weights, weights + 3));
    EXPECT_EQ(Difference(conv.run->Read<float>(conv.out), conv.Reference()), "") << static_cast<int>(layout);
  }
}

TEST(Conv3dOperator, AnEmptyBatchWritesNothing) {
  Conv3dCase<float> conv({1, 2, 4, 4, 3}, 2, {}, Pads::Around(1));
  test::LoadedNet& run = conv.Load(kBlocks);
  // Both batches become 0 together, since a batch that differs between input and output is
  // refused.
  run.tensor(conv.in).dims.n = run.tensor(conv.out).dims.n = 0;
  EXPECT_EQ(run.Forward(conv.out), KivoStatus::kOk);
  EXPECT_TRUE(run.Untouched(conv.out));
}

// Rows padded to 16 by word 10: the sliding window computes every group of 8 up to the pitch, in its work
// area of as many columns. Past the bordered row it reads zeros, so columns 8 to 15 hold each channel's
// requantised bias.
TEST(Conv3dOperator, TheByteSlidingWindowFillsTheRowPitch) {
  Conv3dCase<uint8_t> conv({1, 2, 4, 5, 3}, 3, {}, Pads::Around(1));
  conv.output_align = Dims{.n = 1, .c = 1, .h = 1, .w = 1, .d = 16};
  test::LoadedNet& run = conv.Load(kPlain);
  run.Write(conv.in, conv.x);
  ASSERT_EQ(run.Forward(conv.out), KivoStatus::kOk);
  EXPECT_EQ(Difference(run.Read<uint8_t>(conv.out), conv.Reference()), "");

  const TensorRecord& output = run.tensor(conv.out);
  const TensorView<const uint8_t> view = ViewOf<const uint8_t>(output);
  ASSERT_EQ(view.pitch.row, 16);
  const Conv3dLayerParams& p = conv.params();
  const int32_t* const bias = run.node(conv.out).constant_data<int32_t>(1);
  for (int c = 0; c < 3; ++c) {
    const uint8_t byte = test::RequantizeExactly(bias[c], p.multiplier, p.shift, ZeroPointOf(output));
    for (int d = 0; d < 3; ++d) {
      for (int y = 0; y < 4; ++y) {
        // Column x reads bordered columns x to x + 2, of which 7 are filled, so column 8 is past
        // them all. Column 5 still reaches an input value, and the check starts at 8.
        for (int x = 8; x < 16; ++x) ASSERT_EQ(view.row(0, c, d, y)[x], byte) << c << ", " << d << ", " << y;
      }
    }
  }
  // Bordering 3 x 4 x 5 by 1 gives 5 x 6 x 7, with rows kept at 8, so 480 bytes for 2 channels.
  // The work area holds 3 slices of 4 rows of 16 columns in 4 bytes, 768 more.
  EXPECT_EQ(conv.env().scratch_size, 2 * 5 * 6 * 8 + 3 * 4 * 16 * 4);  // bordered input, work area
}

TEST(Conv3dOperator, ALargeShiftKeepsTheOutputZeroPoint) {
  for (const int shift : {55, 56, 63}) {
    Conv3dCase<uint8_t> conv({1, 2, 4, 4, 3}, 2);
    test::LoadedNet& run = conv.Load(kBlocks);
    run.Write(conv.in, conv.x);
    // Set after Load, so it replaces the shift that the writer stored. 63 is the largest shift
    // accepted; with it the scaled sum must vanish and leave the zero point alone.
    conv.params().shift = static_cast<uint8_t>(shift);
    ASSERT_EQ(run.Forward(conv.out), KivoStatus::kOk);
    const test::Dense<uint8_t> result = run.Read<uint8_t>(conv.out);
    EXPECT_EQ(std::ranges::count(result.values, conv.options.output.zero_point), std::ssize(result.values))
        << shift;
  }
}

}  // namespace
}  // namespace zeltora::nn

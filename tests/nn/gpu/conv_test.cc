#include "nn/gpu/ops/conv.h"

#include "nn/gpu/gpu_fixture.h"
#include "nn/gpu/ops/deconv.h"
#include "support/nn/conv_reference.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;

PerAxis Axes(const std::vector<int32_t>& numbers) {
  return numbers.size() == 3 ? PerAxis(numbers[1], numbers[2], numbers[0])
                             : PerAxis(numbers.at(0), numbers.at(1));
}

// Small whole numbers, so that sums are exact in float32 and only the result is rounded in float16.
struct ConvCase {
  ConvCase(Dims input, int32_t outputs, PerAxis window, ConvOptions layer_options,
           ConvKind layer_kind = ConvKind::k2d)
      : options(std::move(layer_options)),
        kind(layer_kind),
        x(SmallInts(random, input)),
        weights(SmallInts(random, {outputs, input.c / options.group, window.h, window.w,
                                   kind == ConvKind::k3d ? window.d : 1})) {}

  ConvCase& With(FusedActivation activation, bool bias = true) {
    options.activation = activation;
    if (bias) options.bias = PerChannel(random.Ints<float>(weights.dims.n, -9, 9));
    if (activation == FusedActivation::kPrelu)
      options.slopes = PerChannel(random.Ints<float>(weights.dims.n, -2, 2));
    return *this;
  }

  Value Write(NetWriter& net) const {
    const Value input = net.Input(x.dims, kind == ConvKind::k3d ? kFloatVolume : TensorFormat{});
    const Value y = kind == ConvKind::k2d   ? Conv(input, weights.AsConstant(), options)
                    : kind == ConvKind::k3d ? Conv3d(input, weights.AsConstant(), options)
                                            : Deconv(input, weights.AsConstant(), options, added);
    net.Output(y);
    return y;
  }

  Floats Expected() const { return ReferenceConv(x, weights, {options, kind, added}); }

  void Check(const std::string& kernel) const {
    NetWriter net;
    Write(net);
    ExpectOnGpu(net, {x}, {Expected()}, {kernel, 0, 1e-3});
  }

  // After `change` has had the saved node.
  template <class Change>
  void CheckChanged(Change change, const Floats& expected) const {
    NetWriter net;
    const Value y = Write(net);
    SavedNet saved = net.Save(GpuTarget(), Guarded());
    change(SavedNode(saved, y));
    GpuNet run(saved);
    ASSERT_EQ(run.Run(x), KivoStatus::kOk);
    EXPECT_EQ(Difference(run.Output<float>(), expected), "");
  }

  KivoStatus Status() const {
    NetWriter net;
    Write(net);
    return StatusOnGpu(net);
  }

  Random random;
  ConvOptions options;
  ConvKind kind;
  PerAxis added = 0;
  Floats x;
  Floats weights;
};

// The layer that a kernel's name describes, with several tiles along each axis and none of them full.
ConvCase CaseOf(const std::string& kernel) {
  const PerAxis window = Axes(NameNumbers(kernel, "_k"));
  ConvOptions options = {.stride = Axes(NameNumbers(kernel, "_s")),
                         .dilation = Axes(NameNumbers(kernel, "_d"))};
  const std::vector<int32_t> pads = NameNumbers(kernel, "_p");
  if (pads.size() == 4) options.pads = {pads[2], pads[0], pads[3], pads[1]};
  if (pads.size() == 2) options.pads = {pads[0], pads[1]};

  const bool depthwise = kernel.starts_with("depthwise");
  options.group = depthwise ? 5 : kernel.starts_with("group") ? 2 : 1;
  const int32_t inputs = depthwise ? 5 : 5 * options.group;
  const int32_t outputs = depthwise ? 5 : options.group == 2 ? 6 : 7;
  if (kernel.find("deconv") != std::string::npos) {
    return ConvCase({2, inputs, 3, 6}, outputs, window, options, ConvKind::kTransposed)
        .With(FusedActivation::kPrelu);
  }
  const auto extent = [](int32_t results, int32_t taps, int32_t stride, int32_t dilation) {
    return (results - 1) * stride + (taps - 1) * dilation + 1;
  };
  const bool volume = kernel.starts_with("conv3d");
  const Dims input = {2, inputs, extent(5, window.h, options.stride.h, options.dilation.h),
                      extent(10, window.w, options.stride.w, options.dilation.w),
                      volume ? extent(2, window.d, options.stride.d, options.dilation.d) : 1};
  return ConvCase(input, outputs, window, options, volume ? ConvKind::k3d : ConvKind::k2d)
      .With(FusedActivation::kPrelu);
}

class GpuConvKernel : public testing::TestWithParam<std::string> {};

TEST_P(GpuConvKernel, AgreesWithTheDefinition) { CaseOf(GetParam()).Check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(All, GpuConvKernel,
                         testing::ValuesIn(KernelsStartingWith({"conv_k", "conv3d_k", "group_conv_k",
                                                                "depthwise_conv_k", "deconv_k",
                                                                "group_deconv_k"})),
                         KernelAsTestName);

TEST(GpuConv, SecondKernelsOfAProgram) {
  for (const char* kernel :
       {"conv_k4x4_s2x2_d1x1", "deconv_k4x4_s2x2_d1x1", "deconv_k4x4_s2x2_d1x1_p1x1x1x1"}) {
    SCOPED_TRACE(kernel);
    const ConvCase conv = CaseOf(kernel);
    conv.CheckChanged([](Node node) { node.env<gpu::PlainEnv>().kernel.variant = 1; }, conv.Expected());
  }
}

TEST(GpuConv, Borders) {
  for (const ConvPadType type : {ConvPadType::kConstant, ConvPadType::kReflect, ConvPadType::kReplicate}) {
    SCOPED_TRACE(static_cast<int>(type));
    const ConvOptions options = {.pads = {2, 5, 1, 3}, .pad_type = type, .pad_value = 3};
    ConvCase(kAwkward, 4, 3, options).Check("conv_k3x3_s1x1_d1x1");
  }
  for (const ConvPadType type : {ConvPadType::kConstant, ConvPadType::kReflect}) {
    const ConvOptions options = {.pads = {1, 2, 0, 3, 2, 1}, .pad_type = type, .pad_value = 3, .group = 3};
    ConvCase(kAwkwardVolume, 6, 3, options, ConvKind::k3d).Check("conv3d_k3x3x3_s1x1x1_d1x1x1");
  }
  // A depthwise kernel has only zeros built in.
  ConvCase(kAwkward, 3, 3, {.pads = Pads::Around(1), .pad_value = 2, .group = 3})
      .Check("group_conv_k3x3_s1x1_d1x1");
}

TEST(GpuConv, ActivationsWithAndWithoutBias) {
  for (const FusedActivation activation :
       {FusedActivation::kNone, FusedActivation::kRelu, FusedActivation::kRelu6}) {
    for (const bool bias : {false, true})
      ConvCase(kAwkward, 5, 1, {}).With(activation, bias).Check("conv_k1x1_s1x1_d1x1");
  }
}

TEST(GpuConv, AbsentSlopesAreZeros) {
  ConvCase conv = ConvCase(kAwkward, 5, 1, {}).With(FusedActivation::kNone);
  conv.CheckChanged(
      [](Node node) {
        node.env<gpu::ConvEnv>().activation = {1, 1e9f};
      },
      Map(conv.Expected(), [](double v) { return std::max(v, 0.0); }));
}

TEST(GpuConv, DepthwiseOverTheWholeInput) {
  ConvCase({2, 5, 6, 9}, 5, {6, 9}, {.group = 5}).With(FusedActivation::kPrelu).Check("depthwise_full_conv");
  ConvCase({2, 5, 3, 3}, 5, {4, 6}, {.pads = {1, 2, 0, 1}, .group = 5}).Check("depthwise_full_conv");
}

TEST(GpuConv, ShapesWithoutAKernelDoNotLoad) {
  EXPECT_EQ(ConvCase(kAwkward, 4, 6, {}).Status(), KivoStatus::kNoBackend);
  EXPECT_EQ(ConvCase(kAwkward, 4, 3, {.pads = Pads::Around(1), .pad_type = ConvPadType::kSymmetric}).Status(),
            KivoStatus::kNoBackend);
  EXPECT_EQ(ConvCase(kAwkwardVolume, 4, 3, {.pads = Pads::Around(1), .pad_type = ConvPadType::kReplicate},
                     ConvKind::k3d)
                .Status(),
            KivoStatus::kNoBackend);
  NetWriter net;
  ConvCase(kAwkwardVolume, 4, 3, {}, ConvKind::k3d).Write(net).RunWith(OpCode::kGpuWinogradConv3d);
  EXPECT_EQ(StatusOnGpu(net), KivoStatus::kNoBackend);
}

TEST(GpuConv, RunsAgainOnASmallerInput) {
  const ConvCase conv(kAwkward, 4, 3, {.pads = Pads::Around(1)});
  NetWriter net;
  conv.Write(net);
  GpuNet run(net);
  ASSERT_EQ(run.Run(conv.x), KivoStatus::kOk);
  Random random;
  const Floats smaller = SmallInts(random, {1, kAwkward.c, 4, 5});
  ASSERT_EQ(run.Run(smaller), KivoStatus::kOk);
  EXPECT_EQ(Difference(run.Output<float>(), ReferenceConv(smaller, conv.weights, conv.options)), "");
}

TEST(GpuConv, WinogradAgreesWithTheDefinition) {
  const std::pair<Dims, ConvOptions> cases[] = {
      {{2, 6, 9, 18}, {.pads = Pads::Around(1)}},
      {{1, 5, 10, 6}, {}},  // whole tiles without any padding
      {{1, 3, 4, 3}, {.pads = {1, 0, 1, 2}, .pad_type = ConvPadType::kReflect}},
  };
  for (const auto& [input, options] : cases) {
    SCOPED_TRACE(testing::PrintToString(input));
    ConvCase conv = ConvCase(input, 7, 3, options).With(FusedActivation::kPrelu);
    conv.x = Map(conv.x, [](double v) { return v / 32; });
    NetWriter net;
    conv.Write(net).RunWith(OpCode::kGpuWinogradConv);
    ExpectOnGpu(net, {conv.x}, {conv.Expected()}, {.half_tolerance = 5e-2});
  }
}

TEST(GpuConv, WeightsFromAnInput) {
  for (const char* kernel : {"conv_k1x1_s1x1_d1x1", "conv_k5x5_s2x2_d1x1", "conv_k1x3_s1x1_d1x1",
                             "group_conv_k1x1_s1x1_d1x1", "depthwise_conv_k3x3_s1x1_d1x1_p1x1x1x1"}) {
    SCOPED_TRACE(kernel);
    ConvCase conv = CaseOf(kernel);
    if (conv.options.group == 1) conv.options.pads = {1, 2, 0, 1};
    NetWriter constant_weights;
    const ConvLayerParams params = conv.Write(constant_weights).node().params<ConvLayerParams>();

    NetWriter net;
    const Wiring wiring = {{net.Input(conv.x.dims), net.Input(conv.weights.dims)},
                           {conv.options.bias, conv.options.slopes}};
    net.Output(AddLayer(LayerCode::kConv, wiring, [&](ConvLayerParams& dynamic) { dynamic = params; }));
    ExpectOnGpu(net, {conv.x, conv.weights}, {conv.Expected()}, {kernel, 0, 1e-3});
  }
}

ConvCase Transposed(PerAxis window, ConvOptions options, PerAxis added = 0) {
  ConvCase conv({2, 3, 4, 5}, 3, window, std::move(options), ConvKind::kTransposed);
  conv.added = added;
  return conv.With(FusedActivation::kRelu6);
}

TEST(GpuDeconv, Windows) {
  Transposed(4, {.stride = 2, .pads = {2, 3, 1, 0}}).Check("deconv_k4x4_s2x2_d1x1");
  Transposed(4, {.stride = 2, .pads = {0, 0, 3, 5}}).Check("deconv_k4x4_s2x2_d1x1");
  Transposed(3, {.stride = 2, .pads = Pads::Around(1)}, 1).Check("deconv_k3x3_s2x2_d1x1_p1x1");
  Transposed(2, {.stride = 2, .pads = {1, 0, 0, 0}}, {2, 3}).Check("deconv_k2x2_s2x2_d1x1");
  Transposed(3, {.stride = 2, .pads = Pads::Around(1), .group = 3}).Check("group_deconv_k3x3_s2x2_d1x1");
}

TEST(GpuDeconv, NegativePadsSurroundTheResultWithThePadValue) {
  const ConvCase conv = Transposed(2, {.stride = 2, .pads = {-1, -3, -2, 0}, .pad_value = 9});
  const Floats full = Transposed(2, {.stride = 2}).Expected();
  const Floats expected =
      Generate({2, 3, full.dims.h + 3, full.dims.w + 3}, [&](int n, int c, int, int y, int x) {
        return y >= 1 && y <= full.dims.h && x >= 3 ? full.at(n, c, y - 1, x - 3) : 9;
      });
  conv.CheckChanged([](Node) {}, expected);
  EXPECT_EQ(Transposed(2, {.stride = 2, .pads = {1, -1, 0, 0}}).Status(), KivoStatus::kBadArgument);
}

// A row of zeros above the input moves the result two rows down. The stage borrows the block of the window.
TEST(GpuDeconv, PadsItsInput) {
  const ConvCase conv = Transposed(2, {.stride = 2, .pads = {1, 0, 0, 0}});
  const Floats full = Transposed(2, {.stride = 2}).Expected();
  const std::vector<float> bias = conv.options.bias.values<float>();
  const Floats expected = Generate(conv.Expected().dims, [&](int n, int c, int, int y, int x) {
    return y < 2 ? std::clamp(bias[c], 0.0f, 6.0f) : full.at(n, c, y - 2, x);
  });
  conv.CheckChanged(
      [](Node node) {
        auto& env = node.env<gpu::DeconvEnv>();
        env.padded = env.full;
        env.full.enabled = 0;
        env.input_pads.top = 1;
      },
      expected);
}

}  // namespace
}  // namespace zeltora::nn::writer

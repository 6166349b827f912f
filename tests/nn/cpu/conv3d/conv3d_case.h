// One Conv3D layer with random data, written for the CPU with its weights in a chosen layout.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <type_traits>

#include "netwriter/layers/convolution.h"
#include "nn/cpu/common/scratch.h"
#include "nn/cpu/common/weight_layouts.h"
#include "support/nn/conv_options.h"
#include "support/nn/conv_reference.h"
#include "support/nn/harness.h"

namespace zeltora::nn {

// Builds the fixture that the layer tests share: it draws a random input, weights and bias, writes
// a one-layer network with the weights in the asked layout, and runs it. A test constructs a case,
// may adjust its options, and then calls Load or Result. Reference works out the expected values
// from the same x, w and options, without the network. Both sides read the options when they are
// called, so a change made after Load reaches Reference but not the loaded network.
inline constexpr LayoutCode kPlain = LayoutCode::kConv3dWeights;
inline constexpr LayoutCode kBlocks = WeightLayoutCode::kConv3dBlocks;
inline constexpr LayoutCode kWinograd = WeightLayoutCode::kConv3dWinograd;
inline constexpr LayoutCode kMatrix = WeightLayoutCode::kConv3dMatrix;
inline constexpr LayoutCode kLayouts[] = {kPlain, kBlocks, kWinograd, kMatrix};

// A window along D, H and W.
struct Window3d {
  writer::PerAxis kernel = 3, stride = 1, dilation = 1;

  bool IsPlainKernel() const {
    return kernel.d == 3 && kernel.h == 3 && kernel.w == 3 && stride.d == 1 && stride.h == 1 &&
           stride.w == 1 && dilation.d == 1 && dilation.h == 1 && dilation.w == 1;
  }
};

// Floats are small integers, which every order of summing gets exactly right. Change what is public, then
// Load.
template <class T>
struct Conv3dCase {
  static constexpr bool kBytes = std::is_same_v<T, uint8_t>;

  // `input` is N, C, H, W, D.
  Conv3dCase(const Dims& input, int outputs, Window3d conv_window = {}, writer::Pads pads = {},
             int groups = 1)
      : window(conv_window), random(input.w * 31 + input.h * 7 + input.d) {
    // x is drawn before w from one generator seeded by the input size, so cases built with equal
    // arguments hold equal data, whatever layout is loaded later.
    x = Values(input);
    w = Values({outputs, input.c / groups, window.kernel.h, window.kernel.w, window.kernel.d});
    options = {.stride = window.stride, .dilation = window.dilation, .pads = pads, .group = groups};
    // w.dims.c is already the channels of one group, so this counts the weights summed into one
    // output value. Two channels under 3x3x3 give 54 taps and a factor of about 0.147.
    const float taps = static_cast<float>(w.dims.c * window.kernel.d * window.kernel.h * window.kernel.w);
    test::SetRandomBias<T>(random, options, outputs, 0.02f * std::sqrt(taps));
  }

  void Activate(FusedActivation activation) { test::SetActivation(random, options, activation, w.dims.n); }

  test::LoadedNet& Load(LayoutCode layout) {
    net = std::make_unique<writer::NetWriter>();
    in = net->Input(x.dims,
                    {writer::DataTypeOf<T>(), LayoutCode::kNcdhw, kBytes ? x_scale : writer::Quantization{}});
    out = Conv3d(in, w.AsConstant(kBytes ? w_scale : writer::Quantization{}), options)
              .RunWith(OpCode::kCpuConv3d)
              .PackWeightsAs(layout);
    if (output_align) out.AlignTo(*output_align);
    net->Output(out);
    // Replacing run destroys the previous LoadedNet, so a reference from an earlier Load dangles
    // after the next Load or Result.
    run = std::make_unique<test::LoadedNet>(*net);
    return *run;
  }

  test::Dense<T> Result(LayoutCode layout) {
    EXPECT_EQ(Load(layout).Run(x), KivoStatus::kOk);
    return run->template Output<T>();
  }

  test::Dense<T> Reference() const {
    if constexpr (kBytes) {
      return ReferenceConv(x, x_scale, w, w_scale, {options, test::ConvKind::k3d});
    } else {
      return ReferenceConv(x, w, {options, test::ConvKind::k3d});
    }
  }

  // Needs a Load first, as run is null until then.
  Conv3dLayerParams& params() { return run->template params<Conv3dLayerParams>(out); }
  SizedScratchEnv& env() { return run->node(out).template env<SizedScratchEnv>(); }

  Window3d window;
  test::Random random;
  test::Dense<T> x, w;
  writer::Quantization x_scale = {0.01f, 131}, w_scale = {0.01f, 125};
  writer::ConvOptions options;
  std::optional<Dims> output_align;
  std::unique_ptr<writer::NetWriter> net = std::make_unique<writer::NetWriter>();
  // Members are initialised in the order of declaration, so net must stay above in, and in above
  // out.
  writer::Value in = net->Input({}), out = in;
  std::unique_ptr<test::LoadedNet> run;

 private:
  test::Dense<T> Values(const Dims& dims) {
    if constexpr (kBytes) {
      return test::RandomBytes(random, dims);
    } else {
      return test::SmallInts(random, dims);
    }
  }
};

}  // namespace zeltora::nn

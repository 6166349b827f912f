// One convolution layer with random data, written for the cached operator.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "netwriter/layers/convolution.h"
#include "nn/cpu/common/weight_layouts.h"
#include "support/nn/conv_options.h"
#include "support/nn/conv_reference.h"
#include "support/nn/harness.h"

namespace zeltora::nn {

// Kernel size and stride do not settle the kernel: kDirect and kWinograd are both 3 x 3 at stride
// 1 and differ only in the layout of their packed weights.
struct Kind {
  const char* name;
  int kernel, stride;
  LayoutCode layout;  // kConvWeights: depthwise

  bool depthwise() const { return layout == LayoutCode::kConvWeights; }
};

inline constexpr Kind kPointwise = {"Pointwise", 1, 1, WeightLayoutCode::kCached1x1};
inline constexpr Kind kDirect = {"Direct", 3, 1, WeightLayoutCode::kCached3x3s1};
inline constexpr Kind kStrided = {"Strided", 3, 2, WeightLayoutCode::kCached3x3s2};
inline constexpr Kind kWinograd = {"Winograd", 3, 1, WeightLayoutCode::kCachedWinograd};
inline constexpr Kind kDepthwise = {"Depthwise", 3, 1, LayoutCode::kConvWeights};
inline constexpr Kind kStridedDepthwise = {"StridedDepthwise", 3, 2, LayoutCode::kConvWeights};
inline constexpr Kind kKinds[] = {kPointwise, kDirect, kStrided, kWinograd, kDepthwise, kStridedDepthwise};

// Floats are small integers, which every order of summing gets exactly right. Change what is public, then
// Load.
template <class T>
struct ConvCase {
  static constexpr bool kBytes = std::is_same_v<T, uint8_t>;

  // The seed comes from the input's width and height, so a case draws the same data in each run.
  // The order of the draws is part of that: input, weights, then bias. A depthwise kind ignores
  // `outputs` and makes one output per input channel, each with a single weight channel.
  ConvCase(const Kind& conv_kind, const Dims& input, int outputs, writer::Pads pads = {})
      : kind(conv_kind), random(input.w * 31 + input.h) {
    if (kind.depthwise()) outputs = input.c;
    x = Values(input);
    w = Values({outputs, kind.depthwise() ? 1 : input.c, kind.kernel, kind.kernel});
    options = {.stride = kind.stride, .pads = pads, .group = kind.depthwise() ? input.c : 1};
    test::SetRandomBias<T>(random, options, outputs,
                           0.006f * kind.kernel * std::sqrt(static_cast<float>(w.dims.c)));
  }

  void Activate(FusedActivation activation) { test::SetActivation(random, options, activation, w.dims.n); }

  // Builds the net and its loaded image afresh, so references from params() or cache() do not
  // outlive another Load. Result() and Mistakes() load too and thereby drop changes made in the
  // image; a test that patches the image has to run it itself.
  test::LoadedNet& Load(bool as_writer_chooses = false) {
    net = std::make_unique<writer::NetWriter>();
    in = net->Input(x.dims,
                    kBytes ? writer::Quantized(x_scale.scale, x_scale.zero_point) : writer::TensorFormat{});
    out = Conv(in, w.AsConstant(kBytes ? w_scale : writer::Quantization{}), options);
    if (!as_writer_chooses) out.RunWith(OpCode::kCpuConvCachedOpt).PackWeightsAs(kind.layout);
    if (input_align) in.AlignTo(*input_align);
    if (output_align) out.AlignTo(*output_align);
    net->Output(out);
    run = std::make_unique<test::LoadedNet>(*net);
    return *run;
  }

  test::Dense<T> Result() {
    EXPECT_EQ(Load().Run(x), KivoStatus::kOk);
    return run->template Output<T>();
  }

  // Computes from the public fields, not from the image: a patch made through params() does not
  // reach it.
  test::Dense<T> Reference() const {
    if constexpr (kBytes) {
      return ReferenceConv(x, x_scale, w, w_scale, options);
    } else {
      return ReferenceConv(x, w, options);
    }
  }

  std::string Mistakes() { return Difference(Result(), Reference()); }

  ConvLayerParams& params() { return run->template params<ConvLayerParams>(out); }
  TensorRecord& cache() { return run->image().at(run->image().cache_tensor()); }

  Kind kind;
  test::Random random;
  test::Dense<T> x, w;
  writer::Quantization x_scale = {0.01f, 131}, w_scale = {0.01f, 125};
  writer::ConvOptions options;
  std::optional<Dims> input_align, output_align;
  // Has to be declared before `in` and `out`, whose initial values come from this net. Load
  // replaces all three.
  std::unique_ptr<writer::NetWriter> net = std::make_unique<writer::NetWriter>();
  writer::Value in = net->Input({}), out = in;
  std::unique_ptr<test::LoadedNet> run;

 private:
  // Float products are at most 4 * 4 = 16 in size, so more than a million can be added before a
  // sum reaches 2^24, where floats stop holding every whole number.
  test::Dense<T> Values(const Dims& dims) {
    return {dims, random.Ints<T>(ElementCount(dims), kBytes ? 0 : -4, kBytes ? 255 : 4)};
  }
};

}  // namespace zeltora::nn

#include "nn/gpu/ops/conv.h"

#include <cmath>

#include "base/float16.h"
#include "base/numeric.h"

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

// F(4 x 4, 3 x 3): U = G g G' for each 3 x 3 kernel g, V = B' d B for each channel's 6 x 6 input tile d,
// M = the sum over channels of U V, element by element, and the 4 x 4 output tile A' M A.
constexpr double kG[6][3] = {{1.0 / 4, 0, 0},
                             {-1.0 / 6, -1.0 / 6, -1.0 / 6},
                             {-1.0 / 6, 1.0 / 6, -1.0 / 6},
                             {1.0 / 24, 1.0 / 12, 1.0 / 6},
                             {1.0 / 24, -1.0 / 12, 1.0 / 6},
                             {0, 0, 1}};
constexpr double kBt[6][6] = {{4, 0, -5, 0, 1, 0},  {0, -4, -4, 1, 1, 0}, {0, 4, -4, -1, 1, 0},
                              {0, -2, -1, 2, 1, 0}, {0, 2, -1, -2, 1, 0}, {0, 4, 0, -5, 0, 1}};
constexpr double kAt[4][6] = {
    {1, 1, 1, 1, 1, 0}, {0, 1, -1, 2, -2, 0}, {0, 1, 1, 4, 4, 0}, {0, 1, -1, 8, -8, 1}};

constexpr double kEpsilon = 0x1p-24;     // of float32 arithmetic
constexpr double kArithmetic = 0x1p-20;  // of a transform's few float32 operations, generously
constexpr double kSubnormal = 0x1p-25;   // the most that rounding to float16 moves a value below 2^-14

// To the nearest value of the storage type, ties to even. float16 has 11 significant bits down to 2^-14 and
// a spacing of 2^-24 below.
double Round(double value, DataTypeCode storage) {
  if (storage != DataTypeCode::kFloat16) return static_cast<float>(value);
  int exponent = 0;
  std::frexp(value, &exponent);
  const int spacing = std::max(exponent - 1, -14) - 10;
  const double rounded = std::ldexp(std::nearbyint(std::ldexp(value, -spacing)), spacing);
  return std::abs(rounded) > 65504 ? std::copysign(HUGE_VAL, value) : rounded;
}

Floats Round(Floats tensor, DataTypeCode storage) {
  for (float& value : tensor.values) value = static_cast<float>(Round(value, storage));
  return tensor;
}

// All that a value may be.
struct Range {
  double lo = 0, hi = 0;

  double magnitude() const { return std::max(std::abs(lo), std::abs(hi)); }
  bool Holds(double value) const { return value >= lo && value <= hi; }
  Range Widened(double error) const { return {lo - error, hi + error}; }
  // Rounding to nearest keeps the order of values.
  Range Rounded(DataTypeCode storage) const { return {Round(lo, storage), Round(hi, storage)}; }
  Range& operator+=(const Range& other) {
    lo += other.lo;
    hi += other.hi;
    return *this;
  }
};

Range operator*(double factor, const Range& range) {
  return factor >= 0 ? Range{factor * range.lo, factor * range.hi}
                     : Range{factor * range.hi, factor * range.lo};
}

Range operator*(const Range& a, const Range& b) {
  const double products[] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
  return {std::ranges::min(products), std::ranges::max(products)};
}

// L m L' for a square m, with the float32 error of computing it.
template <size_t kRows, size_t kColumns>
std::vector<Range> Transform(const double (&l)[kRows][kColumns], const std::vector<Range>& m) {
  std::vector<Range> result(kRows * kRows);
  for (size_t i = 0; i < kRows * kRows; ++i) {
    double magnitude = 0;
    for (size_t k = 0; k < kColumns * kColumns; ++k) {
      const double factor = l[i / kRows][k / kColumns] * l[i % kRows][k % kColumns];
      result[i] += factor * m[k];
      magnitude += std::abs(factor) * m[k].magnitude();
    }
    result[i] = result[i].Widened(kArithmetic * magnitude);
  }
  return result;
}

Range Prelu(const Range& range, double slope) {
  const auto f = [slope](double value) { return value < 0 ? slope * value : value; };
  const double ends[] = {f(range.lo), f(range.hi), range.lo < 0 && range.hi > 0 ? 0.0 : f(range.lo)};
  return {std::ranges::min(ends), std::ranges::max(ends)};
}

template <size_t kRows, size_t kColumns>
std::array<double, kRows> AbsoluteRowSums(const double (&m)[kRows][kColumns]) {
  std::array<double, kRows> sums{};
  for (size_t i = 0; i < kRows; ++i) {
    for (size_t k = 0; k < kColumns; ++k) sums[i] += std::abs(m[i][k]);
  }
  return sums;
}

// A Winograd convolution with a PReLU, as the GPU stores and computes it, and the two bounds of its error.
struct WinogradCheck {
  Floats x, w;  // rounded to the storage type, as are the constants
  ConvOptions options;
  std::vector<double> bias, slopes;
  DataTypeCode storage;

  double unit() const { return storage == DataTypeCode::kFloat16 ? 0x1p-11 : 0; }

  // The padded input; a value beyond one reflection of the border may be any the channel holds.
  Range Input(int n, int c, int y, int i) const {
    const auto reflect = [](int at, int size) {
      return at < 0 ? -at : at >= size ? 2 * (size - 1) - at : at;
    };
    const bool inside = y >= 0 && y < x.dims.h && i >= 0 && i < x.dims.w;
    if (!inside && options.pad_type == ConvPadType::kConstant) return {options.pad_value, options.pad_value};
    if (!inside && options.pad_type == ConvPadType::kReflect) {
      y = reflect(y, x.dims.h);
      i = reflect(i, x.dims.w);
    }
    if (y >= 0 && y < x.dims.h && i >= 0 && i < x.dims.w) return {x.at(n, c, y, i), x.at(n, c, y, i)};
    double largest = 0;
    for (int row = 0; row < x.dims.h; ++row) {
      for (int column = 0; column < x.dims.w; ++column)
        largest = std::max(largest, double{std::abs(x.at(n, c, row, column))});
    }
    return {-largest, largest};
  }

  // Every value that float32 arithmetic and storage rounded to nearest may give, tile by tile.
  Dense<Range> Results(const Dims& out) const {
    const int32_t channels = x.dims.c;
    std::vector<std::vector<Range>> u(size_t{1} * out.c * channels);
    for (int o = 0; o < out.c; ++o) {
      for (int c = 0; c < channels; ++c) {
        std::vector<Range> g(9);
        for (int t = 0; t < 9; ++t) g[t] = {w.at(o, c, t / 3, t % 3), w.at(o, c, t / 3, t % 3)};
        u[o * channels + c] = Transform(kG, g);
        for (Range& value : u[o * channels + c]) value = value.Rounded(storage);
      }
    }
    Dense<Range> results(out);
    ForEachIndex({out.n, 1, DivCeil(out.h, 4), DivCeil(out.w, 4)}, [&](int n, int, int, int ty, int tx) {
      std::vector<std::vector<Range>> v(channels, std::vector<Range>(36));
      for (int c = 0; c < channels; ++c) {
        for (int t = 0; t < 36; ++t)
          v[c][t] = Input(n, c, 4 * ty + t / 6 - options.pads.top, 4 * tx + t % 6 - options.pads.left);
        v[c] = Transform(kBt, v[c]);
        for (Range& value : v[c]) value = value.Rounded(storage);
      }
      for (int o = 0; o < out.c; ++o) {
        std::vector<Range> m(36);
        for (int p = 0; p < 36; ++p) {
          double magnitude = 0;
          for (int c = 0; c < channels; ++c) {
            m[p] += u[o * channels + c][p] * v[c][p];
            magnitude += u[o * channels + c][p].magnitude() * v[c][p].magnitude();
          }
          m[p] = m[p].Widened((channels + 4) * kEpsilon * magnitude).Rounded(storage);
        }
        const std::vector<Range> tile = Transform(kAt, m);
        for (int p = 0; p < 16; ++p) {
          const int y = 4 * ty + p / 4, i = 4 * tx + p % 4;
          if (y >= out.h || i >= out.w) continue;
          Range sum = tile[p];
          sum += {bias[o], bias[o]};
          sum = sum.Widened(kEpsilon * sum.magnitude());
          const Range activated = Prelu(sum, slopes[o]);
          results.at(n, o, y, i) = activated.Widened(kEpsilon * activated.magnitude()).Rounded(storage);
        }
      }
    });
    return results;
  }

  // The same error for any input and weights no larger than these: with X and W their largest magnitudes
  // and C channels, the stored U, V and M each add `unit` of |U| |V| <= C X W g_i r_i g_j r_j (g and r the
  // absolute row sums of G and B'), which the output transform gathers into
  //   3 unit C X W s_a s_b + unit |f(Y)|   (times max(1, |slope|) before the last term),
  // s_a the sum over i of |A'_ai| g_i r_i: 16, 17, 24 and 48 for the rows (columns) of a tile. Arithmetic,
  // second-order and near-zero terms come on top.
  Floats Bound(const Dense<double>& exact) const {
    const std::array<double, 6> g = AbsoluteRowSums(kG), r = AbsoluteRowSums(kBt);
    double largest_input = std::abs(options.pad_value), largest_weight = 0;
    for (const float value : x.values) largest_input = std::max(largest_input, double{std::abs(value)});
    for (const float value : w.values) largest_weight = std::max(largest_weight, double{std::abs(value)});
    const double channels = x.dims.c;
    const double per_product = (3 * unit() + 3 * kArithmetic + (channels + 4) * kEpsilon) * (1 + 4 * unit());
    const double near_zero = unit() > 0 ? kSubnormal : 0;
    Floats bound(exact.dims);
    ForEachIndex(exact.dims, [&](int n, int o, int, int y, int i) {
      double spread = 0;
      for (int p = 0; p < 36; ++p) {
        const int a = p / 6, b = p % 6;
        const double gathered = std::abs(kAt[y % 4][a] * kAt[i % 4][b]);
        const double product = channels * largest_input * largest_weight * g[a] * r[a] * g[b] * r[b];
        spread += gathered *
                  (per_product * product +
                   near_zero * (channels * (r[a] * r[b] * largest_input + g[a] * g[b] * largest_weight) + 1));
      }
      const double slope = std::max(1.0, std::abs(slopes[o]));
      bound.at(n, o, y, i) =
          static_cast<float>(slope * (spread + kEpsilon * std::abs(bias[o])) +
                             (unit() + 2 * kEpsilon) * std::abs(exact.at(n, o, y, i)) + near_zero);
    });
    return bound;
  }
};

// Inputs and weights as large as the compiled-in networks meet around their 3 x 3 windows: the first
// layer of either model (three channels of 0 .. 1 with weights up to 32, or of -128 .. 127 with weights up
// to 1/8) and the inner layers (activations up to 64 with weights up to 4, up to 8 with weights up to 24).
TEST(GpuConv, WinogradKeepsToItsRounding) {
  const struct {
    Dims input;
    ConvOptions options;
    float largest_input, largest_weight;
  } kCases[] = {
      {{2, 3, 9, 18}, {.pads = Pads::Around(1)}, 1, 32},
      {{1, 3, 10, 6}, {}, 128, 0.125f},  // whole tiles without any padding
      {{1, 16, 7, 11}, {.pads = Pads::Around(1), .pad_value = 5}, 64, 4},
      {{1, 8, 4, 3}, {.pads = {1, 0, 1, 2}, .pad_type = ConvPadType::kReflect}, 8, 24},
  };
  for (const auto& [input, options, largest_input, largest_weight] : kCases) {
    SCOPED_TRACE(testing::PrintToString(input));
    ConvCase conv(input, 7, 3, options);
    conv.x = RandomFloats(conv.random, input, -largest_input, largest_input);
    conv.weights = RandomFloats(conv.random, conv.weights.dims, -largest_weight, largest_weight);
    const std::vector<float> bias = conv.random.Floats(7, -30, 30);
    const std::vector<float> slopes = conv.random.Floats(7, -2, 2);
    conv.options.bias = PerChannel(bias);
    conv.options.slopes = PerChannel(slopes);
    conv.options.activation = FusedActivation::kPrelu;
    NetWriter net;
    conv.Write(net).RunWith(OpCode::kGpuWinogradConv);

    for (const DataTypeCode storage : kGpuStorages) {
      WinogradCheck check = {
          Round(conv.x, storage), Round(conv.weights, storage), conv.options, {}, {}, storage};
      check.options.pad_value = static_cast<float>(Round(options.pad_value, storage));
      for (const float value : bias) check.bias.push_back(Round(value, storage));
      for (const float value : slopes) check.slopes.push_back(Round(value, storage));
      const Dense<double> sums = ConvSums(ToDoubles(check.x), ToDoubles(check.w), check.options);
      Dense<double> exact(sums.dims);
      ForEachIndex(sums.dims, [&](int n, int o, int d, int y, int i) {
        exact.at(n, o, d, y, i) =
            Activate(sums.at(n, o, d, y, i) + check.bias[o], FusedActivation::kPrelu, check.slopes[o]);
      });
      const Dense<Range> results = check.Results(sums.dims);
      const Floats bound = check.Bound(exact);

      for (const SaveOptions& save : {Guarded(), SaveOptions{}}) {
        SCOPED_TRACE(storage == DataTypeCode::kFloat16 ? "float16" : "float32");
        GpuNet run(net.Save(GpuTarget({storage}), save));
        ASSERT_EQ(run.Run(conv.x), KivoStatus::kOk);
        const Floats result = run.Output<float>();
        size_t unforeseen = 0, beyond_bound = 0;
        std::string first;
        ForEachIndex(sums.dims, [&](int n, int o, int, int y, int i) {
          const double value = result.at(n, o, y, i);
          const Range& range = results.at(n, o, y, i);
          beyond_bound += !(std::abs(value - exact.at(n, o, y, i)) <= bound.at(n, o, y, i));
          if (!range.Holds(value) && unforeseen++ == 0) {
            first = testing::PrintToString(std::tuple(n, o, y, i, value, range.lo, range.hi));
          }
        });
        EXPECT_EQ(unforeseen, 0u) << "first at n, c, y, x, result, lowest, highest: " << first;
        EXPECT_EQ(beyond_bound, 0u);
      }
    }
  }
}

// Written as a caller writes it: the weights' constant only gives their dims, and the layer keeps a stand-in
// in its place.
TEST(GpuConv, WeightsFromAnInput) {
  const struct {
    const char* kernel;
    FusedActivation activation;
    bool bias;
  } kCases[] = {
      {"conv_k1x1_s1x1_d1x1", FusedActivation::kPrelu, true},
      {"conv_k1x1_s1x1_d1x1", FusedActivation::kNone, true},
      {"conv_k3x3_s1x1_d1x1", FusedActivation::kRelu, true},
      {"conv_k3x3_s1x1_d1x1", FusedActivation::kPrelu, false},
      {"conv_k5x5_s2x2_d1x1", FusedActivation::kPrelu, true},
      {"conv_k1x3_s1x1_d1x1", FusedActivation::kPrelu, true},
      {"group_conv_k1x1_s1x1_d1x1", FusedActivation::kPrelu, true},
      {"depthwise_conv_k3x3_s1x1_d1x1_p1x1x1x1", FusedActivation::kPrelu, true},
      {"depthwise_conv_k3x3_s1x1_d1x1_p1x1x1x1", FusedActivation::kRelu6, true},
  };
  for (const auto& [kernel, activation, bias] : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::tuple(std::string(kernel), static_cast<int>(activation), bias)));
    ConvCase conv = CaseOf(kernel);
    if (conv.options.group == 1) conv.options.pads = {1, 2, 0, 1};
    conv.With(activation, bias);
    if (!bias) conv.options.bias = {};
    if (activation != FusedActivation::kPrelu) conv.options.slopes = {};

    NetWriter net;
    const Value x = net.Input(conv.x.dims);
    ConvOptions options = conv.options;
    options.weights_input = net.Input(conv.weights.dims);
    net.Output(Conv(x, conv.weights.AsConstant(), options));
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

// A stage's tensor takes its plane, with its pitches, from the tensor it pads or crops, and its depth where
// it pads volumes; its channels, a plane's depth and its third pitch stay as the network gives them.
TEST(GpuConv, StagesSizeThePlaneOfTheirTensorAndKeepTheRest) {
  const auto conv_stage = [](Node node) -> gpu::Stage& { return node.env<gpu::ConvEnv>().padded; };
  const auto window_stage = [](Node node) -> gpu::Stage& { return node.env<gpu::DeconvEnv>().full; };
  const struct {
    const char* name;
    ConvCase conv;
    gpu::Stage& (*stage)(Node);
    Dims sized;  // W, H and D that the stage writes; the rest as shipped
    bool volume;
  } kCases[] = {
      {"conv", ConvCase({1, 3, 7, 10}, 4, 3, {.pads = {1, 2, 3, 0}}), conv_stage, {.h = 11, .w = 12}, false},
      {"conv3d",
       ConvCase({.n = 1, .c = 2, .h = 5, .w = 6, .d = 3}, 4, 3, {.pads = {1, 0, 1, 2, 1, 1}}, ConvKind::k3d),
       conv_stage,
       {.h = 7, .w = 8, .d = 5},
       true},
      {"deconv window", Transposed(2, {.stride = 2, .pads = {-1, -3, -2, 0}}), window_stage, {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NetWriter net;
    const Value y = c.conv.Write(net);
    SavedNet saved = net.Save(GpuTarget(), Guarded());
    TensorRecord& shipped = c.stage(SavedNode(saved, y)).tensor;
    ASSERT_TRUE(c.stage(SavedNode(saved, y)).enabled);
    // Fewer channels than the tensor has keep every kernel inside its blocks.
    shipped.dims.c = 1;
    shipped.align.h = 77;
    if (!c.volume) shipped.dims.d = 0;
    const Dims kept = shipped.dims;
    GpuNet run(saved);
    ASSERT_EQ(run.Run(c.conv.x), KivoStatus::kOk);
    const TensorRecord& prepared = c.stage(run.node(y)).tensor;
    Dims sized = c.sized;
    // The window is 3 smaller than the output both ways.
    if (c.sized.w == 1) sized = {.h = run.tensor(y).dims.h - 3, .w = run.tensor(y).dims.w - 3};
    EXPECT_EQ(prepared.dims.get(), (Dims{kept.n, kept.c, sized.h, sized.w, c.volume ? sized.d : kept.d}));
    EXPECT_EQ(prepared.align.n, RoundUp(sized.w, 4));
    EXPECT_EQ(prepared.align.c, RoundUp(sized.h, 4));
    EXPECT_EQ(prepared.align.h, 77);
  }
}

}  // namespace
}  // namespace zeltora::nn::writer

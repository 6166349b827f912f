// The last bit of every float output, against scalar formulas that share nothing with the kernels' recipes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include "support/nn/conv_layers.h"

namespace zeltora::test {
namespace {

// One output value while some input channels are added to it. A tap is named by its digits, row and column;
// in a list, a third digit counts the input channel on from the first.
struct Pixel {
  // References, so a Pixel must not outlive the layer and window it was made from.
  const ConvLayer<float>& layer;
  const ConvWindow& window;
  nn::Dims size;
  int output, y, x;
  int input = 0;
  int inputs = 1;  // how many go into this step
  // Starts as the bias and then holds the result of the previous step, as a kernel would keep it
  // in the output between input channels.
  float stored = 0;

  // True in the part of a row made of whole vectors: at width 23, x below 20 with 4 lanes and
  // below 16 with 8. At width 3 it is never true.
  bool in_vector(int lanes = 4) const { return x < size.w / lanes * lanes; }
  // Kernels that take rows in pairs leave the last one over when the height is odd: row 4 of 5.
  // With an even height no row matches.
  bool alone() const { return y == size.h / 2 * 2; }

  float Value(int r, int c, int i) const {
    return layer.input.at(0, window.depthwise ? output : input + i, y * window.stride + r * window.dilation,
                          x * window.stride + c * window.dilation);
  }
  float p(int r, int c, int i = 0) const {
    return Value(r, c, i) * layer.weights.at(output, input + i, r, c);
  }
  // Rounds once, where adding p() rounds the product and then the sum. The two can differ in the
  // last bit, which is why each formula says which it uses.
  float Fuse(float sum, int r, int c, int i = 0) const {
    return std::fma(Value(r, c, i), layer.weights.at(output, input + i, r, c), sum);
  }

  // Adds the taps in the order of the list, as order changes the rounding too. For example, 101 is
  // row 1, column 0 of the next input channel.
  float Fused(float sum, const std::string& list) const {
    std::istringstream taps(list);
    for (std::string t; taps >> t;) sum = Fuse(sum, t[0] - '0', t[1] - '0', t.size() > 2 ? t[2] - '0' : 0);
    return sum;
  }

  // The taps first .. end - 1 in the order of the weights.
  float Added(float sum, int first = 0, int end = -1, bool fused = false) const {
    // The index n runs through all taps of one input channel before the next. In a 3x3 window n =
    // 13 is row 1, column 1 of the second channel. A negative end means all taps of this step.
    const int taps = window.rows * window.columns;
    for (int n = first; n < (end < 0 ? inputs * taps : end); ++n) {
      const int r = n % taps / window.columns, c = n % window.columns;
      sum = fused ? Fuse(sum, r, c, n / taps) : sum + p(r, c, n / taps);
    }
    return sum;
  }
  float AllFused() const { return Added(stored, 0, -1, true); }

  // Column c from row `first` down.
  float L(int c, float sum = 0, int first = 0) const {
    for (int r = first; r < window.rows; ++r) sum += p(r, c);
    return sum;
  }
  float FusedL(int c, float sum = 0) const {
    for (int r = 0; r < window.rows; ++r) sum = Fuse(sum, r, c);
    return sum;
  }
  // Pairs columns 0 with 2 and 1 with 3 before adding the pairs; summing them from left to right
  // could round differently.
  float H() const { return (L(0) + L(2)) + (L(1) + L(3)); }

  // In groups of `count` taps.
  float Grouped(int count) const {
    // Each group is summed from zero and then added to the total, so its products meet one another
    // before they meet the stored value.
    float sum = stored;
    for (int n = 0; n < window.rows * window.columns; n += count) sum += Added(0, n, n + count);
    return sum;
  }
};

// A fused product added to zero is the rounded product, so sums may start from 0 throughout.
using Formula = float (*)(const Pixel&);

float Line(const Pixel& t) {
  return t.in_vector(t.window.columns == 7 ? 8 : 4) ? t.AllFused() : t.stored + t.Added(0);
}
float Unfused(const Pixel& t) { return t.in_vector() ? t.Added(t.stored) : t.stored + t.Added(0); }

float Line1x5(const Pixel& t) {
  return t.in_vector() ? t.Fused(t.stored, "00 04 01 02 03") : t.stored + t.Added(0);
}

float Pointwise(const Pixel& t) {
  // The plane is treated as one long run, without regard to rows: of 5 * 23 = 115 pixels the first
  // 112 go through vectors of 8 and 3 are left over.
  if (t.y * t.size.w + t.x < t.size.h * t.size.w / 8 * 8) return t.AllFused();
  // Outputs are taken four at a time. With 7 of them, the first 4 add a finished sum to the stored
  // value, and the last 3 add each product to it directly.
  return t.output < t.size.c / 4 * 4 ? t.stored + t.Added(0) : t.Added(t.stored);
}

float Square2(const Pixel& t) {
  // Inputs go in pairs, and an odd one at the end takes this branch with an order of its own.
  if (t.inputs == 1) {
    if (t.in_vector()) return t.Fused(0, "00 01") + t.Fused(t.stored, "10 11");
    return t.stored + (t.L(0) + t.L(1));
  }
  if (t.in_vector()) return t.Fused(0, "00 001 01 011") + t.Fused(t.stored, "10 101 11 111");
  const auto both = [&](int r, int c) { return t.p(r, c) + t.p(r, c, 1); };
  return t.stored + ((both(0, 0) + both(1, 0)) + (both(0, 1) + both(1, 1)));
}

float ByColumns(const Pixel& t) {
  const float three = (t.L(0) + t.L(1)) + t.L(2);
  return t.stored + (t.window.columns == 4 ? three + t.L(3) : three);
}

float ThreeColumns(const Pixel& t) { return (t.FusedL(0, t.stored) + t.FusedL(1)) + t.FusedL(2); }

float Square3Or4(const Pixel& t) { return t.in_vector() ? t.AllFused() : ByColumns(t); }

float Dilated(const Pixel& t) {
  if (!t.in_vector()) return t.window.depthwise ? t.Added(t.stored) : t.stored + t.Added(0);
  // Dilation 16 adds rounded products, the smaller ones fused ones, though both sum by columns.
  return t.window.dilation == 16 ? (t.L(0, t.stored) + t.L(1)) + t.L(2) : ThreeColumns(t);
}

float Strided3(const Pixel& t) {
  if (!t.in_vector()) return ByColumns(t);
  // Outputs are taken in pairs, so with 7 of them number 6 is alone and is summed by columns.
  if (!t.window.depthwise && t.output == t.size.c / 2 * 2) return ThreeColumns(t);
  return t.FusedL(0, t.stored) + t.Fused(0, "01 02 11 12 21 22");
}

float Depthwise3(const Pixel& t) {
  if (!t.in_vector()) return (t.L(0) + t.L(2)) + (t.L(1) + t.stored);
  if (t.alone()) return t.Fused(t.stored, "01 10 12 21") + t.Fused(0, "00 02 11 20 22");
  // Of two rows computed together, the upper one adds its taps in the order of the weights, while
  // the lower one begins with its last row of taps.
  return t.y % 2 == 0 ? t.AllFused() : t.Fused(t.stored, "20 22 21 00 01 02 10 11 12");
}

float FourSums5(const Pixel& t) {
  return (t.Fused(t.stored, "00 04 10 14 20 24 30 34 40 44") + t.FusedL(1)) + (t.FusedL(2) + t.FusedL(3));
}

float Square5(const Pixel& t) {
  const bool upper = !t.alone() && t.y % 2 == 0;
  if (!t.in_vector()) {
    // The upper row of a pair adds its first tap to the finished sum of the others, while the
    // lower one and a single row add from the top down. Lane c also takes the tap of row c in
    // column 4; the one at row 4, column 4 is added apart.
    const auto lane = [&](int c) { return (upper ? t.p(0, c) + t.L(c, 0, 1) : t.L(c)) + t.p(c, 4); };
    return t.stored + (t.p(4, 4) + ((lane(0) + lane(2)) + (lane(1) + lane(3))));
  }
  if (t.alone()) return FourSums5(t);
  if (upper)
    return t.Fused(t.stored, "11 13 20 22 24 31 33 40 42 44 02 00") +
           t.Fused(0, "10 12 14 21 23 30 32 34 41 43 01 03 04");
  return t.Fused(t.stored, "00 02 04 11 13 20 22 24 31 33 40 42") +
         t.Fused(0, "01 03 10 12 14 21 23 30 32 34 44 41 43");
}

float Strided5(const Pixel& t) { return t.in_vector() ? FourSums5(t) : (t.stored + t.H()) + t.L(4); }
float Stride3Of5(const Pixel& t) { return t.in_vector() ? t.Added(t.stored) : t.stored + (t.L(4) + t.H()); }

float Depthwise7x6(const Pixel& t) {
  if (t.in_vector()) return t.Added(t.stored);
  float sum = t.stored;
  for (int r = 0; r < 7; ++r) sum = (sum + t.Added(0, 6 * r, 6 * r + 4)) + (t.p(r, 4) + t.p(r, 5));
  return sum;
}

float Square7(const Pixel& t) {
  if (!t.in_vector()) return t.Added(t.stored);
  float a[4] = {t.stored};
  // Four running sums take the taps in turn, and the digits give the order of columns within each
  // row. The second tap, for instance, is column 4 of row 0 and goes to the second sum. The stored
  // value starts in the first.
  for (int n = 0; n < 49; ++n) a[n % 4] = t.Fuse(a[n % 4], n / 7, "0415263"[n % 7] - '0');
  return a[0] + ((a[1] + a[2]) + a[3]);
}

float Strided7(const Pixel& t) {
  if (!t.in_vector()) return t.Grouped(7);
  float a[3] = {t.stored};
  for (int n = 0; n < 49; ++n) a[n % 3] = t.Fuse(a[n % 3], n / 7, n % 7);
  return a[0] + (a[1] + a[2]);
}

float Stride3Of7(const Pixel& t) {
  if (t.in_vector()) return t.Added(t.stored);
  float lane[4] = {};
  // Columns 0 and 4 share a lane, as do 1 and 5, and 2 and 6; column 3 has one to itself.
  for (int n = 0; n < 49; ++n) lane[n % 7 % 4] += t.p(n / 7, n % 7);
  return t.stored + ((lane[0] + lane[2]) + (lane[1] + lane[3]));
}

float Square9(const Pixel& t) {
  // Rows are taken four at a time; of 5 rows the last is left over, and a plane of one row has
  // nothing else.
  if (t.y >= t.size.h / 4 * 4) return t.in_vector() ? t.Added(t.stored) : t.Grouped(3);
  if (!t.in_vector()) return t.Added(0) + t.stored;
  float sum = t.stored;
  for (int n = 0; n < 81; ++n) sum = t.Fuse(sum, n / 9, "084152637"[n % 9] - '0');
  return sum;
}

float Plain(const Pixel& t) { return t.Added(t.stored); }

struct Rule {
  Formula formula;
  // How many input channels the formula consumes at once when enough of them remain.
  int inputs_per_step = 1;
};

const std::map<std::string, Rule> kRules = {
    {"DW2x2s1", {Square2}},   {"DW3x3s1", {Depthwise3}},   {"DW3x3s1d2", {Dilated}},
    {"DW3x3s1d4", {Dilated}}, {"DW3x3s2", {Strided3}},     {"DW5x5s1", {Square5}},
    {"DW5x5s2", {Strided5}},  {"DW7x6s1", {Depthwise7x6}}, {"DW7x7s1", {Square7}},
    {"DW7x7s2", {Strided7}},  {"1x1s1", {Pointwise, 4}},   {"1x1s2", {Unfused, 4}},
    {"1x3s1", {Line}},        {"1x5s1", {Line1x5}},        {"1x7s1", {Line}},
    {"3x1s1", {Line}},        {"5x1s1", {Line}},           {"7x1s1", {Line}},
    {"2x2s1", {Square2, 2}},  {"2x2s2", {Unfused, 2}},     {"3x3s1", {Square3Or4}},
    {"3x3s1d2", {Dilated}},   {"3x3s1d4", {Dilated}},      {"3x3s1d8", {Dilated}},
    {"3x3s1d16", {Dilated}},  {"3x3s2", {Strided3}},       {"4x4s4", {Square3Or4}},
    {"5x5s1", {Square5}},     {"5x5s2", {Strided5}},       {"5x5s3", {Stride3Of5}},
    {"7x7s1", {Square7}},     {"7x7s2", {Strided7}},       {"7x7s3", {Stride3Of7}},
    {"9x9s1", {Square9}},     {"4x3s1", {Plain}}};

ConvLayer<float> RunOnRandomFloats(const ConvWindow& window, const nn::Dims& input) {
  ConvLayer<float> layer(window, input, 7);
  Random random;
  // Input, weights and bias are replaced before Load, which writes them into the network.
  layer.input = RandomFloats(random, layer.input.dims);
  layer.weights = RandomFloats(random, layer.weights.dims);
  layer.options.bias = nn::writer::PerChannel(random.Floats(layer.weights.dims.n, -1, 1));
  layer.Load();
  EXPECT_EQ(layer.Forward(), nn::KivoStatus::kOk);
  return layer;
}

TEST(ConvRounding, EveryOutputFollowsItsFormula) {
  for (const auto& [name, rule] : kRules) {
    const ConvWindow window = name.c_str();
    // Five rows give two pairs and a single one, and 23 columns give full vectors and a tail.
    // Width 3 is all tail, and one row of 6 has a single row only.
    for (const auto& [height, width] : {std::pair{5, 23}, {5, 3}, {1, 6}}) {
      ConvLayer<float> layer =
          RunOnRandomFloats(window, window.InputFor({1, window.rows > 3 ? 2 : 7, height, width}));
      const std::vector<float> bias = layer.options.bias.values<float>();
      const int inputs = layer.weights.dims.c;
      Dense<float> expected(layer.y().dims());
      ForEachIndex(expected.dims, [&, &step = rule](int, int c, int, int y, int x) {
        Pixel pixel = {layer, window, expected.dims, c, y, x};
        for (pixel.stored = bias[c]; pixel.input < inputs; pixel.input += pixel.inputs) {
          // When fewer inputs remain than a full step takes, they go one by one: 7 inputs go as 4,
          // 1, 1, 1 or as 2, 2, 2, 1.
          pixel.inputs = inputs - pixel.input >= step.inputs_per_step ? step.inputs_per_step : 1;
          pixel.stored = step.formula(pixel);
        }
        expected.at(0, c, y, x) = pixel.stored;
      });
      EXPECT_EQ(Difference(layer.Result(), expected), "") << name << ", width " << width;
    }
  }
}

// Of 99 products, 96 go through the lanes; of 126, 124 in a depthwise layer and 120 in another.
TEST(ConvRounding, FullImageSumsInFourLanes) {
  for (const ConvWindow window : {"DW9x11s1", "DW9x14s1", "9x14s1"}) {
    ConvLayer<float> layer = RunOnRandomFloats(window, window.InputFor({.c = 5}));
    const int count = window.rows * window.columns, whole = count - count % (window.depthwise ? 4 : 8);
    Dense<float> expected(layer.y().dims());
    for (int c = 0; c < expected.dims.c; ++c) {
      Pixel t = {layer, window, expected.dims, c, 0, 0};
      // The lanes run on across all input channels, while the bias starts the separate sum of
      // leftover taps.
      float lane[4] = {}, rest = layer.options.bias.values<float>()[c];
      for (; t.input < layer.weights.dims.c; ++t.input) {
        for (int n = 0; n < whole; ++n)
          lane[n % 4] = t.Fuse(lane[n % 4], n / window.columns, n % window.columns);
        if (!window.depthwise) rest = t.Added(rest, whole);
      }
      // The loop has moved the input past the last channel; the depthwise tail below reads weights
      // again and needs it back at the first.
      t.input = 0;
      const float sum = rest + (lane[3] + (lane[2] + (lane[0] + lane[1])));
      // A depthwise layer adds its leftover taps after the lanes are joined. The other kind has
      // already put them in with the bias, channel by channel.
      expected.values[c] = window.depthwise ? t.Added(sum, whole) : sum;
    }
    EXPECT_EQ(Difference(layer.Result(), expected), "") << window.name;
  }
}

}  // namespace
}  // namespace zeltora::test

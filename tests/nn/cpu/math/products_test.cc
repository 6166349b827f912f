// InnerProduct and MatMul.
#include <gmock/gmock.h>

#include "math_cases.h"
#include "netwriter/layers/products.h"
#include "nn/cpu/common/scratch.h"

namespace zeltora::nn {
namespace {

using namespace test;
using namespace writer;

// sums[n * M + j] = bias[j] + the sum over k of (x[n][k] - x_zero) * (w[j][k] - w_zero), x taken in the
// order of its elements.
template <class Sum, class T, class Bias>
std::vector<Sum> ItemDotProducts(const Dense<T>& x, const std::vector<T>& w, const std::vector<Bias>& bias,
                                 size_t outputs, Sum x_zero = 0, Sum w_zero = 0) {
  // The batch size divides out, leaving the elements of one item. Each output owns a row of that
  // many weights, so w needs outputs * length entries: items of 30 elements with 7 outputs take
  // 210 weights, and output 2 reads w[60] to w[89].
  const size_t length = x.values.size() / x.dims.n;
  std::vector<Sum> sums;
  for (int n = 0; n < x.dims.n; ++n) {
    for (size_t j = 0; j < outputs; ++j) {
      // An empty bias vector stands for no bias. Otherwise bias needs one entry per output, and
      // the same entries are used again for the next item.
      Sum sum = bias.empty() ? 0 : bias[j];
      // Both differences are formed in Sum. With int64_t the byte products cannot wrap, and with
      // double the float products pick up no rounding from float arithmetic. The zero points stay
      // 0 for floats.
      for (size_t k = 0; k < length; ++k)
        sum += (x.values[n * length + k] - x_zero) * (w[j * length + k] - w_zero);
      sums.push_back(sum);
    }
  }
  return sums;
}

// The result has as many items as x, whatever out.n says. out.n serves just to turn the element
// count of out into outputs per item, so {1, 7, 1, 1} and {2, 7, 1, 1} describe the same seven
// outputs.
Dense<float> ReferenceInnerProduct(const Dense<float>& x, const std::vector<float>& w,
                                   const std::vector<float>& bias, Dims out) {
  const std::vector<double> sums = ItemDotProducts<double>(x, w, bias, ElementCount(out) / out.n);
  return {{x.dims.n, out.c, out.h, out.w}, std::vector<float>(sums.begin(), sums.end())};
}

struct FloatCase {
  Dims in, out;
  Dims align;  // of the input and the output
  // False passes an empty bias vector to the layer and to the reference alike.
  bool bias = true;
};

TEST(InnerProduct, MultipliesFloatItemsAndBatches) {
  // Inputs and outputs may be spread over several dimensions, because just the products of c, h
  // and w count. The second case multiplies 2 * 2 * 3 = 12 elements into 2 * 3 * 3 = 18 sums.
  // Batches of one, two and three items appear, with and without alignment.
  const FloatCase cases[] = {
      {{1, 3, 2, 5}, {1, 7, 1, 1}, {}},
      {{1, 2, 2, 3}, {1, 2, 3, 3}, {.c = 4}},
      {{2, 2, 2, 3}, {2, 5, 1, 1}, {.c = 4}},
      {{2, 1, 1, 17}, {2, 9, 1, 1}, {}, false},
      {{3, 4, 3, 3}, {3, 2, 2, 2}, {.c = 16}},
      {{1, 1, 1, 1024}, {1, 1024, 1, 1}, {}},
      {{2, 3, 1, 9}, {2, 4, 2, 1}, {.c = 8}, false},
      {{2, 1, 1, 5}, {2, 3, 1, 1}, {.c = 4}},  // the temporary alone, at the scratch's start
  };
  Random random;
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " to " << c.out);
    const Dense<float> x = SmallInts(random, c.in);
    const size_t k = ElementCount(c.in) / c.in.n, m = ElementCount(c.out) / c.out.n;
    // Weights and biases are whole numbers, so small sums are exact in float whatever order the
    // layer adds them in. That is why the comparison below passes no tolerance.
    const std::vector<float> w = random.Ints<float>(k * m, -3, 3);
    const std::vector<float> bias = c.bias ? random.Ints<float>(m, -9, 9) : std::vector<float>{};
    NetWriter net;
    const Value input = net.Input(c.in);
    const Value y =
        InnerProduct(input.AlignTo(c.align), Constant(w, {}), bias, {.out = c.out}).AlignTo(c.align);
    net.Output(y);
    LoadedNet run(net);
    EXPECT_EQ(Difference(RunLayer<float>(run, y, {input}, std::vector{x}),
                         ReferenceInnerProduct(x, w, bias, c.out)),
              "");
  }
}

// With by_rows a row along w is the vector, not the whole item. The six elements of a row meet
// five rows of six weights, so {2, 1, 3, 6} becomes {2, 1, 3, 5} and the weights number 30 rather
// than 5 * 18.
TEST(InnerProduct, MultipliesRowByRow) {
  Random random;
  const Dims in = {2, 1, 3, 6};
  const Dense<float> x = SmallInts(random, in);
  const std::vector<float> w = random.Ints<float>(5 * 6, -3, 3), bias = random.Ints<float>(5, -3, 3);
  NetWriter net;
  const Value input = net.Input(in);
  const Value y = InnerProduct(input, Constant(w, {}), bias, {.out = {.w = 5}, .by_rows = true});
  net.Output(y);
  LoadedNet run(net);
  Dense<float> expected({2, 1, 3, 5});
  ForEachIndex(expected.dims, [&](int n, int, int, int h, int o) {
    float sum = bias[o];
    // The weight row is picked by the output o and does not depend on n or h, so the six rows of x
    // share one set of weights. For o = 2 and k = 3 the weight is w[15].
    for (int k = 0; k < in.w; ++k) sum += x.at(n, 0, h, k) * w[o * in.w + k];
    expected.at(n, 0, h, o) = sum;
  });
  EXPECT_EQ(Difference(RunLayer<float>(run, y, {input}, std::vector{x}), expected), "");
}

// The bias flag 2 adds the bias in the batched way only.
TEST(InnerProduct, BiasFlagTwoAddsOnlyInBatches) {
  // The input is all ones and both weights are 1, so the sum is 2 without the bias. One item must
  // give 2, and a batch of two must give 2 + 100 = 102.
  for (const int items : {1, 2}) {
    NetWriter net;
    const Value input = net.Input({items, 2, 1, 1});
    const Value y = InnerProduct(input, Constant(std::vector<float>{1, 1}, {}), {100}, {.out = {.c = 1}});
    net.Output(y);
    LoadedNet run(net);
    // The flag is changed after loading, so the net is built with an ordinary bias of 100 and the
    // run alone meets the value 2. It has to be set before RunLayer.
    run.params<InnerProductLayerParams>(y).has_bias = 2;
    const Dense<float> out = RunLayer<float>(run, y, {input}, std::vector{Dense<float>({items, 2, 1, 1}, 1)});
    EXPECT_EQ(out.values.front(), items == 2 ? 102 : 2) << items;
  }
}

// The batched way names weights of another shape, and multiplies by those that it needs.
TEST(InnerProduct, ReportsMisshapenWeightsInBatchesAndGoesOn) {
  NetWriter net;
  const Value input = net.Input({2, 2, 1, 1});
  const Value y = InnerProduct(input, Constant(std::vector<float>{1, 1}, {}), {100}, {.out = {.c = 1}});
  net.Output(y);
  LoadedNet run(net);
  // The shape kept with the loaded constant is changed while its data stays the two ones. The
  // layer needs one output by two inputs, 1x2x1x1, and must still read just those two weights
  // after it prints the complaint.
  run.node(y).constant(0).dims = Dims{1, 3, 1, 1};
  run.Write(input, Dense<float>({2, 2, 1, 1}, {1, 2, 3, 4}));
  testing::internal::CaptureStdout();
  EXPECT_EQ(run.Forward(y), KivoStatus::kOk);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::MatchesRegex("mf_Kivo_InnerProduct_Float_OpEnv_Neon@[0-9]+: \\[ERROR\\] The number of "
                                    "weight is wrong. Need: 1x2x1x1  Real: 1x3x1x1\n"));
  // The items are {1, 2} and {3, 4}: 1 + 2 + 100 = 103 and 3 + 4 + 100 = 107. The status is kOk
  // although an error was printed, so a caller cannot learn of the wrong shape from the status.
  EXPECT_EQ(run.Read<float>(y).values, (std::vector<float>{103, 107}));
}

// The sums, then (sum * m + 2^(s - 1)) >> s + z_out, clamped.
Dense<uint8_t> ReferenceByteInnerProduct(const Dense<uint8_t>& x, int zx, const std::vector<uint8_t>& w,
                                         int zw, const InnerProductLayerParams& p,
                                         const std::vector<int32_t>& bias, Dims out, int z_out) {
  // The bias must already be in units of input scale times weight scale, since it is added to raw
  // products of bytes less their zero points.
  const std::vector<int64_t> sums = ItemDotProducts<int64_t>(x, w, bias, ElementCount(out) / out.n, zx, zw);
  Dense<uint8_t> y({x.dims.n, out.c, out.h, out.w});
  for (size_t i = 0; i < sums.size(); ++i) {
    // The added half makes the shift round to nearest, with halves going up, because >> rounds
    // down for negative values too. It needs a shift of at least 1, as a shift of 0 would ask for
    // 1 << -1.
    const int64_t v = (sums[i] * p.multiplier + (int64_t{1} << (p.shift - 1))) >> p.shift;
    y.values[i] = static_cast<uint8_t>(std::clamp<int64_t>(v + z_out, 0, 255));
  }
  return y;
}

TEST(InnerProduct, RequantizesByteSums) {
  const struct {
    Dims in, out, align;
  } cases[] = {{{1, 1, 1, 40}, {1, 13, 1, 1}, {}},
               {{2, 3, 2, 5}, {2, 4, 1, 3}, {.w = 8}},
               {{2, 2, 3, 17}, {2, 9, 1, 1}, {.w = 16}},
               {{1, 1, 1, 1}, {1, 1, 1, 1}, {}}};
  // Both inputs have zero points other than 0, so leaving out either subtraction in the layer
  // would change the sums. The output's zero point of 100 leaves room below it for negative
  // results.
  constexpr Quantization kIn = {0.05f, 120}, kWeights = {0.02f, 131}, kOut = {0.5f, 100};
  Random random;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " to " << c.out);
    const Dense<uint8_t> x = RandomBytes(random, c.in);
    const size_t k = ElementCount(c.in) / c.in.n, m = ElementCount(c.out) / c.out.n;
    const std::vector<uint8_t> w = random.Bytes(k * m);
    const std::vector<float> bias = random.Floats(m, -20, 20);
    NetWriter net;
    const Value input = net.Input(c.in, Quantized(kIn.scale, kIn.zero_point));
    const Value y = InnerProduct(input.AlignTo(c.align), Constant(w, {}, LayoutCode::kNchw, kWeights), bias,
                                 {.out = c.out, .combine = {.output = kOut}})
                        .AlignTo(c.align);
    net.Output(y);
    LoadedNet run(net);
    // The multiplier and shift are those of the loaded node, not derived again here. The
    // comparison therefore covers the sums, rounding and clamping, and takes the choice of
    // multiplier as given.
    const auto& p = run.params<InnerProductLayerParams>(y);
    std::vector<int32_t> sum_bias;
    // A real bias is divided by the scale of the products, 0.05 * 0.02 = 0.001, and rounded, so a
    // bias of 20 becomes about 20000.
    for (const float b : bias)
      sum_bias.push_back(static_cast<int32_t>(std::lround(b / (kIn.scale * kWeights.scale))));
    const Dense<uint8_t> expected = ReferenceByteInnerProduct(x, kIn.zero_point, w, kWeights.zero_point, p,
                                                              sum_bias, c.out, kOut.zero_point);
    EXPECT_EQ(Difference(RunLayer<uint8_t>(run, y, {input}, std::vector{x}), expected), "");
  }
}

// acc = 1 * 3 + 2 * 4 = 11 gives 16; 3 and -3 round half up to 2 and -1; the result saturates.
TEST(InnerProduct, RoundsAndSaturatesWorkedBytes) {
  // The last two cases leave the byte range. 200 * 200 = 40000 halves to 20000 and is held at 255.
  // -100 gives (-100 + 1) >> 1 = -50, and with the zero point of 20 that is -30, held at 0.
  const struct {
    std::vector<uint8_t> x, w;
    int32_t multiplier, shift, zero;
    uint8_t expected;
  } cases[] = {
      {{1, 2}, {3, 4}, 1, 1, 10, 16}, {{3, 0}, {1, 0}, 1, 1, 10, 12},     {{3, 0}, {0, 1}, 1, 1, 10, 10},
      {{1, 0}, {3, 0}, -1, 1, 10, 9}, {{200, 0}, {200, 0}, 1, 1, 0, 255}, {{1, 0}, {100, 0}, -1, 1, 20, 0},
  };
  for (const auto& c : cases) {
    NetWriter net;
    const Value input = net.Input({1, 1, 1, 2}, Quantized(1, 0));
    const Value y = InnerProduct(input, Constant(c.w, {}), {},
                                 {.out = {.c = 1}, .combine = {.output = Quantization{1, c.zero}}});
    net.Output(y);
    LoadedNet run(net);
    // Replacing the loaded multiplier and shift makes the scaling a plain halving, with or without
    // a change of sign, so the expected bytes can be worked out by hand.
    run.params<InnerProductLayerParams>(y).multiplier = c.multiplier;
    run.params<InnerProductLayerParams>(y).shift = c.shift;
    EXPECT_EQ(RunLayer<uint8_t>(run, y, {input}, std::vector{Dense<uint8_t>({1, 1, 1, 2}, c.x)}).values[0],
              c.expected)
        << &c - cases;
  }
}

TEST(InnerProduct, RefusesWhatItCannotMultiply) {
  // Two sums of six from a batch, of six from one item, or two rows of three from a batch of rows.
  constexpr Dims kBatch = {2, 1, 2, 3}, kItem = {1, 1, 2, 3}, kTwoSums = {2, 2, 1, 1};
  // The batches of items need 2 * 6 = 12 weights. kFewer has 11, one short, and kEnough has
  // exactly 12. By rows 2 * 3 = 6 are needed, and kOneRow has 3.
  constexpr Dims kRowSums = {2, 1, 2, 2}, kOneRow = {1, 3}, kFewer = {1, 11}, kEnough = {2, 6};
  const struct {
    DataTypeCode type;
    Dims weights;
    // Shifts of 0 and 64 lie just outside 1 to 63, the range in which both the rounding term 2^(s
    // - 1) and a shift of a 64-bit sum are defined.
    int shift;
    int status;
    // Cases that leave these out run as the batch of two items. Naming kItem or kRowSums steers
    // the same check to the single item or to the rows.
    Dims in = kBatch, out = kTwoSums;
  } cases[] = {
      {DataTypeCode::kFloat16, kEnough, 1, 0},  // passed over
      {DataTypeCode::kFloat32, kFewer, 1, 2},
      {DataTypeCode::kFloat32, kFewer, 1, 2, kItem, {1, 2, 1, 1}},
      {DataTypeCode::kFloat32, kOneRow, 1, 2, kBatch, kRowSums},
      {DataTypeCode::kUint8, kFewer, 1, 2},
      {DataTypeCode::kUint8, kEnough, 0, 2},
      {DataTypeCode::kUint8, kEnough, 64, 2},
  };
  for (const auto& c : cases) {
    NetWriter net;
    const Value input = net.Input(c.in, {.type = c.type});
    // The buffer holds exactly the declared shape in the case's element type, so a layer that went
    // on with too few weights would read past the end of the data it was given.
    const Constant weights(std::vector<uint8_t>(ElementCount(c.weights) * ElementBytes(c.type)), c.weights);
    const Value y = AddLayer(LayerCode::kInnerProduct, {{input}, {weights}, {}, c.out},
                             [&](InnerProductLayerParams& p) { p.shift = c.shift; });
    net.Output(y);
    LoadedNet run(net);
    testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<int>(run.Forward(y)), c.status) << &c - cases;
    testing::internal::GetCapturedStdout();
    // The output must keep its poison in every case, including the float16 one, whose status is 0:
    // there success does not mean that results were written.
    EXPECT_TRUE(run.Untouched(y));
  }
}

// Items before the one that finds the scratch too small are written.
TEST(InnerProduct, ReportsAScratchTooSmallFromTheInsideOut) {
  NetWriter net;
  const Value input = net.Input({2, 1, 1, 4}, Quantized(1, 0));
  const Value y = InnerProduct(input, Constant(std::vector<uint8_t>(3 * 4, 1), {}), {}, {.out = {.c = 3}})
                      .AlignTo({.w = 8});
  net.Output(y);
  LoadedNet run(net);
  run.params<InnerProductLayerParams>(y).multiplier = 1;
  run.params<InnerProductLayerParams>(y).shift = 1;
  // The scratch is made one smaller than planned, which is still enough for the first item but not
  // for the second. The change must come after loading, where the size was set.
  run.node(y).env<SizedScratchEnv>().scratch_size -= 1;
  run.Write(input, Dense<uint8_t>({2, 1, 1, 4}, 2));
  testing::internal::CaptureStdout();
  EXPECT_EQ(run.Forward(y), KivoStatus::kBadArgument);
  // The innermost function reports first and its callers follow, so the order of the four lines is
  // part of what is checked. The numbers after @ may be any digits.
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::MatchesRegex("mf_Kivo_InnerProduct_Neon_Quant@[0-9]+: .*malloc fail in FC: 3 .\n"
                                    "mf_Kivo_NEON_InnerProduct_U8_Run@[0-9]+: .*FC U8 Single Thread.\n"
                                    "mf_Kivo_InnerProduct_Quant_OpEnv_Neon@[0-9]+: .*_Run_With_Thread.\n"
                                    "[0-9a-f]{32}@[0-9]+: .*mf_Kivo_InnerProduct_Quant_OpEnv_Neon\n"));
  const Dense<uint8_t> out = run.Read<uint8_t>(y);
  // Inputs of 2 and weights of 1 sum to 4 * 2 = 8, and (8 + 1) >> 1 = 4. The first three values
  // are item 0's outputs. Nothing is claimed here about item 1.
  EXPECT_EQ(std::vector(out.values.begin(), out.values.begin() + 3), std::vector<uint8_t>(3, 4));
}

// Planes are paired by n and c, and within a plane row i of a meets column j of b. a's width must
// equal b's height. Items and channels of the result are counted from a, so a one-item a cannot be
// spread over a larger b here.
Dense<float> ReferenceMatMul(const Dense<float>& a, const Dense<float>& b) {
  Dense<float> y({a.dims.n, a.dims.c, a.dims.h, b.dims.w});
  ForEachIndex(y.dims, [&](int n, int c, int, int i, int j) {
    double sum = 0;
    // A b of one item is used again for every item of a, which is how a constant on the right is
    // expected to behave.
    for (int k = 0; k < a.dims.w; ++k) sum += double{a.at(n, c, i, k)} * b.at(b.dims.n == 1 ? 0 : n, c, k, j);
    y.at(n, c, i, j) = static_cast<float>(sum);
  });
  return y;
}

TEST(MatMul, MultipliesPlaneByPlane) {
  const struct {
    Dims a, b;
    Dims align;
  } cases[] = {{{1, 1, 4, 4}, {1, 1, 4, 4}, {}},
               {{2, 3, 5, 7}, {2, 3, 7, 6}, {.c = 8}},
               {{1, 2, 9, 17}, {1, 2, 17, 3}, {}},
               {{2, 1, 1, 5}, {2, 1, 5, 9}, {.c = 16}}};
  Random random;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " by " << c.b);
    const Dense<float> a = SmallInts(random, c.a), b = SmallInts(random, c.b);
    NetWriter net;
    const Value x = net.Input(c.a), z = net.Input(c.b);
    const Value y = MatMul(x.AlignTo(c.align), z.AlignTo(c.align)).AlignTo(c.align);
    net.Output(y);
    LoadedNet run(net);
    EXPECT_EQ(Difference(RunLayer<float>(run, y, {x, z}, std::vector{a, b}), ReferenceMatMul(a, b)), "");
  }
}

TEST(MatMul, TakesAConstantOnEitherSideForEveryItem) {
  Random random;
  const Dense<float> x = SmallInts(random, {2, 1, 3, 4}), constant = SmallInts(random, {1, 1, 4, 3});
  NetWriter net;
  const Value input = net.Input(x.dims);
  const Value right = MatMul(input, constant.AsConstant(), {.activation = FusedActivation::kRelu});
  net.Output(right);
  LoadedNet run(net);
  Dense<float> expected = ReferenceMatMul(x, constant);
  // The activation is applied to finished sums, so the expected products are clamped afterwards
  // and not while they are added up.
  for (float& v : expected.values) v = std::max(v, 0.0f);
  EXPECT_EQ(Difference(RunLayer<float>(run, right, {input}, std::vector{x}), expected), "");

  const Dense<float> square = SmallInts(random, {1, 1, 3, 3});
  NetWriter left_net;
  const Value left_input = left_net.Input(x.dims);
  const Value left = MatMul(square.AsConstant(), left_input);
  left_net.Output(left);
  LoadedNet left_run(left_net);
  Dense<float> left_expected(x.dims);
  // This product is written out because ReferenceMatMul takes its item count from the left
  // operand, which has one item here while the result has two. A 3 by 3 matrix on the left keeps
  // the shape of x.
  ForEachIndex(x.dims, [&](int n, int, int, int i, int j) {
    for (int k = 0; k < 3; ++k) left_expected.at(n, 0, i, j) += square.at(0, 0, i, k) * x.at(n, 0, k, j);
  });
  EXPECT_EQ(Difference(RunLayer<float>(left_run, left, {left_input}, std::vector{x}), left_expected), "");
}

TEST(MatMul, MultipliesABatchOfVectors) {
  NetWriter net;
  // The three channels of each item form the row vector. {1, 2, 3} times the matrix with rows {1,
  // 0}, {0, 1} and {1, 1} gives {1 + 3, 2 + 3} = {4, 5}, and {4, 5, 6} gives {10, 11}.
  const Value input = net.Input({2, 3, 1, 1});
  const Value y = MatMul(input, Dense<float>({1, 1, 3, 2}, {1, 0, 0, 1, 1, 1}).AsConstant());
  net.Output(y);
  LoadedNet run(net);
  const Dense<float> out =
      RunLayer<float>(run, y, {input}, std::vector{Dense<float>({2, 3, 1, 1}, {1, 2, 3, 4, 5, 6})});
  EXPECT_EQ(out.values, (std::vector<float>{4, 5, 10, 11}));
}

TEST(MatMul, SquaresTheMatrixOfASingleInput) {
  NetWriter net;
  const Value input = net.Input({1, 1, 2, 2});
  // The layer is added directly because it gets one input, which serves as both operands. The
  // first element is 1 * 1 + 2 * 3 = 7 and the last 3 * 2 + 4 * 4 = 22.
  const Value y = AddLayer(LayerCode::kMatMul, {{input}});
  net.Output(y);
  LoadedNet run(net);
  EXPECT_EQ(RunLayer<float>(run, y, {input}, std::vector{Dense<float>({1, 1, 2, 2}, {1, 2, 3, 4})}).values,
            (std::vector<float>{7, 10, 15, 22}));
}

TEST(MatMul, RefusesWhatItCannotMultiply) {
  Random random;
  NetWriter net;
  const Value a = net.Input({2, 2, 3, 4}), b = net.Input({2, 2, 4, 5});
  const Value y = MatMul(a, b);
  net.Output(y);
  enum Fault { kOrder, kLayout, kType, kInnerExtent, kOneItem, kOutputWidth, kActivation };
  const struct {
    Fault fault;
    int status;
  } cases[] = {{kOrder, 101}, {kLayout, 2},      {kType, 101},    {kInnerExtent, 2},
               {kOneItem, 2}, {kOutputWidth, 2}, {kActivation, 2}};
  for (const auto& c : cases) {
    // Each fault gets a freshly loaded net, so one fault cannot hide or cause the next. The inputs
    // are written first, while the tensors still have their planned shapes and types.
    LoadedNet run(net);
    run.Write(a, SmallInts(random, a.dims()));
    run.Write(b, SmallInts(random, b.dims()));
    auto& p = run.params<MatMulLayerParams>(y);
    switch (c.fault) {
      case kOrder:
        p.order = static_cast<MatMulOrder>(3);
        break;
      case kLayout:
        run.tensor(a).layout = LayoutCode::kNhwc;
        break;
      case kType:
        run.tensor(a).type = DataTypeCode::kUint8;
        break;
      case kInnerExtent:
        run.tensor(b).dims.h = 3;
        break;
      case kOneItem:
        // Unlike a constant, a computed right operand with one item is refused when the left one
        // has two.
        run.tensor(b).dims.n = 1;
        break;
      case kOutputWidth:
        run.tensor(y).dims.w = 4;
        break;
      case kActivation:
        p.activation = static_cast<FusedActivation>(4);
        break;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<int>(run.Forward(y)), c.status) << c.fault;
    testing::internal::GetCapturedStdout();
    // A failed activation leaves the products.
    EXPECT_EQ(run.Untouched(y), c.fault != kActivation) << c.fault;
  }
}

// The products as a caller runs them: shapes inferred by the layers' rules, then every node.
TEST(Products, GiveTheirResultsInAWholeNetwork) {
  Random random;
  // x serves both layers: as items of 3 * 2 * 5 = 30 elements for InnerProduct, and as 2 by 5
  // planes for MatMul, to which b's 5 by 4 planes fit.
  const Dense<float> x = SmallInts(random, {2, 3, 2, 5}), b = SmallInts(random, {2, 3, 5, 4});
  const std::vector<float> w = random.Ints<float>(30 * 7, -3, 3), bias = random.Ints<float>(7, -9, 9);
  {
    SCOPED_TRACE("InnerProduct");
    NetWriter net;
    // The requested output names one item while the input has two. The inferred shape has to take
    // its batch from the input, as the reference does.
    net.Output(InnerProduct(net.Input(x.dims), Constant(w, {}), bias, {.out = {1, 7, 1, 1}}));
    LoadedNet run(net);
    EXPECT_EQ(
        Difference(RunNetwork<float>(run, std::vector{x}), ReferenceInnerProduct(x, w, bias, {1, 7, 1, 1})),
        "");
  }
  {
    SCOPED_TRACE("MatMul");
    NetWriter net;
    const Value left = net.Input(x.dims), right = net.Input(b.dims);
    net.Output(MatMul(left, right));
    LoadedNet run(net);
    EXPECT_EQ(Difference(RunNetwork<float>(run, std::vector{x, b}), ReferenceMatMul(x, b)), "");
  }
}

}  // namespace
}  // namespace zeltora::nn

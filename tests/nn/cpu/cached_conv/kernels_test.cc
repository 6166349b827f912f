/*
 * Runs the cached convolution kernels through whole nets and compares their output with a plain
 * reference convolution. The parameterized tests put each kind of kernel through shapes, pads,
 * pitches and special values, with ConvCase building, loading and running the layer. The tests
 * after them look at single kernels: block sizes, the filler channel, the cache and the border
 * step. RoundingTest works on fractional floats and spells out the order of operations, because
 * there the order shows in the result.
 */
#include "nn/cpu/conv3d/cached/kernels.h"

#include <cmath>
#include <limits>

#include "conv_case.h"

namespace zeltora::nn {
namespace {

using test::Dense;

// Gives the output's extents; the test works back to the input from the kernel, stride and pads,
// so one table serves each kind.
struct Shape {
  int inputs, outputs;
  int height, width;  // of the output
  writer::Pads pads;
};

// Every kind of block and its remainders, every count of left-over channels, and pads on both sides of the
// depthwise kernels' limit.
constexpr Shape kShapes[] = {
    {2, 1, 1, 1, {}},
    {3, 2, 1, 3, {0, 1, 2, 0}},
    {1, 3, 2, 2, {1, 0, 0, 1}},
    {5, 4, 3, 5, {1, 1, 1, 1}},
    {4, 5, 5, 7, {2, 1, 0, 2}},
    {7, 6, 6, 17, {}},
    {2, 7, 7, 23, {1, 2, 3, 4}},
    {9, 8, 13, 14, {1, 1, 1, 1}},
    {3, 6, 4, 31, {}},
    {6, 1, 9, 34, {0, 3, 0, 0}},
    {2, 10, 11, 45, {2, 2, 2, 2}},
    {3, 7, 3, 64, {}},
    {2, 2, 12, 53, {0, 0, 1, 1}},
    {5, 3, 8, 10, {}},
};

class CachedKernelTest : public testing::TestWithParam<Kind> {
 protected:
  template <class T>
  void ExpectAllShapesRight() {
    const Kind& kind = GetParam();
    int index = 0;
    for (const auto& [inputs, outputs, height, width, pads] : kShapes) {
      ++index;
      // At stride 2, some inputs end with a row or a column that no window needs.
      const auto extent = [&](int size, int spare) {
        // With kernel 3 and stride 2, three outputs need (3 - 1) * 2 + 3 = 7 inputs. A spare of 1
        // makes it 8, which still gives three outputs. At stride 1 the spare vanishes.
        return (size - 1) * kind.stride + kind.kernel + spare % kind.stride;
      };
      const Dims input = {1 + index % 2, inputs, extent(height, index / 2) - pads.top - pads.bottom,
                          extent(width, index / 3) - pads.left - pads.right};
      // The pads count towards the extent and can use it up: those of the second shape leave a 1 x
      // 1 kernel no input, so that pair is passed over.
      if (input.h < 1 || input.w < 1) continue;
      ConvCase<T> conv(kind, input, outputs, pads);
      // Each fifth shape goes without a bias, and the float runs take the four activations in
      // turn.
      if (index % 5 == 0) conv.options.bias = {};
      if (!conv.kBytes) conv.Activate(static_cast<FusedActivation>(index % 4));
      EXPECT_EQ(conv.Mistakes(), "") << "shape " << index;
    }
  }
};

TEST_P(CachedKernelTest, FloatsEqualTheDefinition) { ExpectAllShapesRight<float>(); }
TEST_P(CachedKernelTest, BytesEqualTheDefinition) { ExpectAllShapesRight<uint8_t>(); }

TEST_P(CachedKernelTest, FloatPlanesMayHaveAnyPitch) {
  for (const auto& [input_align, output_align] : {std::pair{1, 1}, {1, 64}, {16, 2}}) {
    ConvCase<float> conv(GetParam(), {1, 3, 5, 11}, 6);
    conv.Activate(FusedActivation::kPrelu);
    conv.input_align = Dims{.c = input_align};
    conv.output_align = Dims{.c = output_align};
    EXPECT_EQ(conv.Mistakes(), "") << input_align << " to " << output_align;
  }
}

TEST_P(CachedKernelTest, ByteRowsMayBeMuchLongerThanTheirPixels) {
  ConvCase<uint8_t> conv(GetParam(), {1, 2, 5, 9}, 5);
  conv.output_align = Dims{.w = 2048};
  // The pointwise operator refuses an input and an output of different pitch, so its input is
  // stretched along with the output. For the other kinds 1 keeps the input rows tight, which makes
  // the two pitches differ.
  conv.input_align = Dims{.w = GetParam().kernel == 1 ? 2048 : 1};
  EXPECT_EQ(conv.Mistakes(), "");
}

TEST_P(CachedKernelTest, ReluLeavesInfinityOnlyInDepthwiseKernelsAndNanInAll) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  ConvCase<float> conv(GetParam(), {1, 2, 3, 3}, 2);
  conv.options.bias = writer::PerChannel(std::vector{kInfinity, std::nanf("")});
  conv.Activate(FusedActivation::kRelu);
  const Dense<float> y = conv.Result();
  // The kernels that are not depthwise also limit Relu from above, at the largest finite float,
  // and so turn an infinite sum into that number.
  EXPECT_EQ(y.at(0, 0, 0, 0), GetParam().depthwise() ? kInfinity : std::numeric_limits<float>::max());
  EXPECT_TRUE(std::isnan(y.at(0, 1, 0, 0)));
}

TEST_P(CachedKernelTest, ByteSumsWrapAndHalvesRoundUp) {
  // With zero points of 0 and ones everywhere, each sum is the number of weights per output: 5 for
  // the pointwise kind, 45 for the other full kinds and 9 for the depthwise ones. The bias takes
  // it off again, which leaves -3, -1, 1 and 3 for each kind. INT32_MAX plus the sum wraps to a
  // large negative number.
  ConvCase<uint8_t> conv(GetParam(), {1, 5, 3, 3}, 5);
  conv.x_scale.zero_point = conv.w_scale.zero_point = 0;
  conv.x = Dense<uint8_t>(conv.x.dims, 1);
  conv.w = Dense<uint8_t>(conv.w.dims, 1);
  const int sum = static_cast<int>(conv.w.values.size() / 5);
  conv.options.bias = writer::PerChannel(std::vector{-3 - sum, -1 - sum, 1 - sum, INT32_MAX, 3 - sum});
  conv.Load();
  // Set after Load, which would write its own multiplier again; for the same reason the loop calls
  // Run and not Result.
  conv.params().multiplier = 1;
  // The bytes are the scaled sums plus 120. At shift 1, -3, -1, 1 and 3 become -1.5, -0.5, 0.5 and
  // 1.5, and rounding halves up gives -1, 0, 1 and 2. The wrapped sum is clamped to 0.
  for (const auto& [shift, expected] :
       {std::pair{1, std::array{119, 120, 121, 0, 122}}, {0, {117, 119, 121, 0, 123}}}) {
    conv.params().shift = shift;
    ASSERT_EQ(conv.run->Run(conv.x), KivoStatus::kOk);
    for (int c = 0; c < 5; ++c)
      EXPECT_EQ(conv.run->Output<uint8_t>().at(0, c, 0, 0), expected[c]) << shift << " " << c;
  }
}

// The border holds the node's pad value, which need not be the input's zero point, and the input bytes enter
// as they are: the same layer on an input that carries its border already gives the same bytes, whatever the
// input tensor's zero point says.
TEST_P(CachedKernelTest, BytePadsTakeTheNodesPadValueAndNotTheInputsZeroPoint) {
  constexpr uint8_t kPadValue = 7;
  const writer::Pads staged = {.top = 2, .left = 1, .right = 2}, bordered = {.left = 3, .bottom = 1};
  for (const writer::Pads& pads : {staged, bordered}) {
    ConvCase<uint8_t> conv(GetParam(), {2, 3, 6, 9}, 5, pads);
    test::LoadedNet& run = conv.Load();
    conv.params().pad_value.set_byte(kPadValue);
    // A kernel that padded with the input's zero point, or subtracted it here, would now give
    // other bytes than the reference, which keeps the zero point of x_scale.
    run.tensor(conv.in).zero_point = 0;
    ASSERT_EQ(run.Run(conv.x), KivoStatus::kOk);

    const Dims& d = conv.x.dims;
    // The same image with its border written out. Convolving it without pads must equal the padded
    // run.
    Dense<uint8_t> framed({d.n, d.c, d.h + pads.top + pads.bottom, d.w + pads.left + pads.right}, kPadValue);
    test::ForEachIndex(d, [&](int n, int c, int, int y, int x) {
      framed.at(n, c, pads.top + y, pads.left + x) = conv.x.at(n, c, y, x);
    });
    writer::ConvOptions unpadded = conv.options;
    unpadded.pads = {};
    EXPECT_EQ(Difference(run.Output<uint8_t>(),
                         ReferenceConv(framed, conv.x_scale, conv.w, conv.w_scale, unpadded)),
              "")
        << "pads " << pads.top << " " << pads.left << " " << pads.bottom << " " << pads.right;
  }
}

INSTANTIATE_TEST_SUITE_P(All, CachedKernelTest, testing::ValuesIn(kKinds),
                         [](const auto& kind) { return kind.param.name; });

TEST(CachedKernels, PointwiseWorksInBlocksOfPixels) {
  // Blocks come in multiples of 24 pixels and depend on the channels and the element size. 24 is
  // kept even for 1000 channels, and a block may exceed the image: 2040 for 100 pixels.
  EXPECT_EQ(PointwisePixelBlock(64, 64, 4096, 4), 120);
  EXPECT_EQ(PointwisePixelBlock(256, 1024, 196, 4), 192);
  EXPECT_EQ(PointwisePixelBlock(3, 16, 100, 4), 2040);
  EXPECT_EQ(PointwisePixelBlock(64, 128, 3136, 1), 504);
  EXPECT_EQ(PointwisePixelBlock(256, 1024, 56, 1), 48);
  EXPECT_EQ(PointwisePixelBlock(1000, 1000, 1000, 1), 24);
  EXPECT_EQ((ConvCase<float>(kPointwise, {1, 131, 10, 14}, 5).Mistakes()), "");
  EXPECT_EQ((ConvCase<uint8_t>(kPointwise, {1, 451, 7, 16}, 5).Mistakes()), "");
  // One panel of 24 pixels takes 5475 * 24 * 4 = 525600 bytes, more than the 525312 that a
  // pointwise layer of few channels asks for.
  EXPECT_EQ((ConvCase<float>(kPointwise, {1, 5475, 1, 24}, 1).Mistakes()), "")
      << "one panel outgrows the usual cache";
}

// An odd depth is filled up with a channel of zeros, which ends every sum with filler x 0. A sum of -0.0
// becomes +0.0 by it, in the channels of a block and in a plain one; an even depth has no such channel.
TEST(CachedKernels, PointwiseEndsAnOddDepthWithItsZeroChannel) {
  for (const int inputs : {1, 3, 4, 5}) {
    // Four outputs fill one block; six leave two channels for the plain path.
    for (const int outputs : {4, 6}) {
      SCOPED_TRACE(testing::Message() << inputs << " to " << outputs << " channels");
      ConvCase<float> conv(kPointwise, {1, inputs, 3, 4}, outputs);
      conv.x = Dense<float>(conv.x.dims, 0.0f);
      conv.w = Dense<float>(conv.w.dims, -2.0f);
      conv.options.bias = writer::PerChannel(std::vector<float>(outputs, -0.0f));
      const Dense<float> result = conv.Result();
      for (const float value : result.values) {
        ASSERT_EQ(value, 0.0f);
        // 0.0f == -0.0f holds, so the check above cannot tell the two zeros apart; only the sign
        // bit shows whether the filler was added.
        ASSERT_EQ(std::signbit(value), inputs % 2 == 0);
      }
    }
  }
}

TEST(CachedKernels, WideByteRowsGetACacheForTheirWholeRing) {
  ConvCase<uint8_t> conv(kDepthwise, {1, 1, 7, 1920}, 1, writer::Pads::Around(1));
  EXPECT_EQ(conv.Mistakes(), "");
  // 1920 pixels and a pad on each side make 1922 bytes, rounded up to 1928. The cache then takes
  // eight such rows, where a narrow input gets by with seven rows and 1024 bytes.
  EXPECT_EQ(conv.cache().dims.w, 8 * 1928);
}

TEST(CachedKernels, ByteBorderStepRewritesTheRecord) {
  std::array<uint8_t, 32> input;
  input.fill(1);
  std::array<uint8_t, 56> border{};
  // One channel of 4 rows and 5 columns, at a pitch of 8 bytes and 32 bytes per channel.
  CachedConvKernelParamsU8 p = {input.data(), 1, 4, 5, 8, 32};
  p.iPadLeft = 1, p.iPadRight = 2, p.iPadBottom = 3;
  p.ucPadValue = 9;
  p.pucBorderBuf = border.data();
  mf_Kivo_ConvCached_MakeBorder_U8(&p);
  EXPECT_EQ(p.pucInData, border.data());
  // The width becomes 1 + 5 + 2 = 8 and the height 4 + 3 = 7, so a channel takes 56 bytes.
  EXPECT_EQ((std::array{p.iInW, p.iInH, p.iInPitch, p.iInChStride}), (std::array{8, 7, 8, 56}));
  // The record now describes an image that carries its border; pads left in it would be applied a
  // second time.
  EXPECT_EQ(p.iPadLeft | p.iPadTop | p.iPadRight | p.iPadBottom, 0);
  // There is no top pad, so the image sits in the first four rows (i < 32), in columns 1 to 5.
  for (int i = 0; i < 56; ++i) EXPECT_EQ(border[i], i < 32 && i % 8 >= 1 && i % 8 <= 5 ? 1 : 9) << i;
}

// The order of rounding, on floats that are not whole. `expected` gets the output's channel, row and column.
class RoundingTest : public testing::Test {
 protected:
  // Sets o_, y_ and x_ before each call of `expected`, which takes no arguments and reads the
  // position through Input, Weight and Bias.
  template <class Expected>
  void Check(const Kind& kind, const Dims& input, int outputs, Expected expected) {
    conv_ = std::make_unique<ConvCase<float>>(kind, input, outputs);
    conv_->x = RandomFloats(conv_->random, input);
    conv_->w = RandomFloats(conv_->random, conv_->w.dims);
    bias_ = conv_->random.Floats(conv_->w.dims.n, -1, 1);
    conv_->options.bias = writer::PerChannel(bias_);
    const Dense<float> actual = conv_->Result();
    Dense<float> wanted(actual.dims);
    test::ForEachIndex(wanted.dims, [&](int, int o, int, int y, int x) {
      o_ = o, y_ = y, x_ = x;
      wanted.at(0, o, y, x) = expected();
    });
    EXPECT_EQ(Difference(actual, wanted), "") << kind.name;
  }

  // Taps number the 3 x 3 window row by row: tap 5 is row 1, column 2. A pointwise kernel has only
  // tap 0. A depthwise output reads its own input channel, whatever `c` is.
  float Input(int c, int tap) const {
    const Kind& kind = conv_->kind;
    return conv_->x.at(0, kind.depthwise() ? o_ : c, y_ * kind.stride + tap / 3, x_ * kind.stride + tap % 3);
  }
  float Weight(int c, int tap) const { return conv_->w.at(o_, c, tap / 3, tap % 3); }
  float Product(int tap) const { return Input(0, tap) * Weight(0, tap); }
  float Column(int kx) const { return Product(kx) + Product(3 + kx) + Product(6 + kx); }
  float Bias() const { return bias_[o_]; }

  // Rounds once per step, so both the order of the taps and the value it starts from belong to the
  // expected result. All taps of a channel come before the next channel.
  float Fused(float sum, const std::vector<int>& taps) const {
    for (int c = 0; c < conv_->w.dims.c; ++c) {
      for (const int tap : taps) sum = std::fma(Input(c, tap), Weight(c, tap), sum);
    }
    return sum;
  }
  float InOrder() const { return Fused(Bias(), {0, 1, 2, 3, 4, 5, 6, 7, 8}); }

  std::unique_ptr<ConvCase<float>> conv_;
  std::vector<float> bias_;
  int o_ = 0, y_ = 0, x_ = 0;
};

TEST_F(RoundingTest, DirectKernelsFuseChannelByChannel) {
  Check(kPointwise, {1, 7, 4, 9}, 6, [&] { return Fused(Bias(), {0}); });
  Check(kStrided, {1, 3, 5, 79}, 6, [&] { return InOrder(); });
  Check(kDirect, {1, 3, 9, 51}, 6, [&] {
    // The output is 7 rows by 49 columns. Columns go in blocks of 22, so 20, 21, 42 and 43 end a
    // block and 44 to 48 are left over. At those four, for channels and rows past the first four,
    // each window row takes its third tap before its second.
    const bool end_of_row_block = o_ >= 4 && y_ >= 4 && x_ < 44 && x_ % 22 >= 20;
    return end_of_row_block ? Fused(Bias(), {0, 2, 1, 3, 5, 4, 6, 8, 7}) : InOrder();
  });
}

TEST_F(RoundingTest, DepthwiseKernelsSumTheirLastColumnsDifferently) {
  // 25 input columns give 23 outputs: the first 20 fuse tap after tap, the last three add up
  // rounded column sums, with the bias joined to the third column first.
  Check(kDepthwise, {1, 3, 8, 25}, 3,
        [&] { return x_ < 20 ? InOrder() : (Column(0) + Column(1)) + (Column(2) + Bias()); });
  Check(kStridedDepthwise, {1, 3, 9, 31}, 3, [&] {
    // 31 input columns give 15 outputs at stride 2. The first twelve add two separate chains, one
    // from the bias over the first column and one from the rounded product of tap 1.
    return x_ < 12 ? Fused(Bias(), {0, 3, 6}) + Fused(Product(1), {2, 4, 5, 7, 8})
                   : Bias() + (Column(2) + (Column(0) + Column(1)));
  });
}

TEST_F(RoundingTest, WinogradBracketsItsTransformsAndAddsTheBiasLast) {
  // Row i of the input transform is d[kPlus[i]] + kSign[i] * d[kOther[i]]: d0 - d2, d1 + d2, d2 -
  // d1 and d1 - d3. kG holds the matching weight transform.
  constexpr int kPlus[] = {0, 1, 2, 1}, kOther[] = {2, 2, 1, 3};
  constexpr float kSign[] = {-1, 1, -1, -1};
  constexpr double kG[4][3] = {{1, 0, 0}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0, 0, 1}};
  const auto product = [&](int i, int j) {
    float sum = 0;
    for (int c = 0; c < 5; ++c) {
      const auto d = [&](int row, int column) {
        // Each 2 x 2 square of outputs shares a 4 x 4 input tile that starts at an even row and
        // column: output row 5 reads rows 4 to 7.
        return conv_->x.at(0, c, y_ / 2 * 2 + row, x_ / 2 * 2 + column);
      };
      const auto e = [&](int row) { return d(row, kPlus[j]) + kSign[j] * d(row, kOther[j]); };
      double u = 0;
      // Summed in double and rounded to float once, when it enters the fma; rounding at each tap
      // could change the last bit.
      for (int tap = 0; tap < 9; ++tap) u += kG[i][tap / 3] * kG[j][tap % 3] * Weight(c, tap);
      sum = std::fma(static_cast<float>(u), e(kPlus[i]) + kSign[i] * e(kOther[i]), sum);
    }
    return sum;
  };
  // The brackets are part of the expectation: m1 - (m2 + m3) and (m1 - m2) - m3 can round
  // differently. The inner call below folds the rows, the outer one the columns.
  const auto back = [](int odd, auto m) { return odd ? m(1) - (m(2) + m(3)) : m(0) + (m(1) + m(2)); };
  Check(kWinograd, {1, 5, 8, 20}, 5, [&] {
    return Bias() + back(x_ % 2, [&](int j) { return back(y_ % 2, [&](int i) { return product(i, j); }); });
  });
}

}  // namespace
}  // namespace zeltora::nn

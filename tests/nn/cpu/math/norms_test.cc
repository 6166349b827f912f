// InstanceNorm, Normalize, NormalizeNN, MaxSelectNorm and Reduction.
#include <gmock/gmock.h>

#include <bit>
#include <cmath>
#include <functional>

#include "base/numeric.h"
#include "math_cases.h"
#include "netwriter/layers/normalization.h"
#include "nn/cpu/common/scratch.h"

namespace zeltora::nn {
namespace {

using namespace test;
using namespace writer;
using testing::FloatNear;
using testing::Pointwise;

// In n, c, h, w order. The planes hold 1, 10, 21, 81 and 68 values, and no width is a multiple of
// four, so rows end in a part of a vector of that length. The one-value plane has a variance of 0,
// so a normalisation of these shapes needs an epsilon above 0.
constexpr Dims kShapes[] = {{1, 1, 1, 1}, {2, 3, 2, 5}, {1, 4, 3, 7}, {2, 2, 9, 9}, {1, 3, 4, 17}};

// Calls normalise(plane in, plane out, H x W) for every plane of x, and returns what it wrote.
template <class T, class Normalise>
Dense<T> MapPlanes(const Dense<T>& x, Normalise normalise) {
  Dense<T> y(x.dims);
  for (int n = 0; n < x.dims.n; ++n) {
    for (int c = 0; c < x.dims.c; ++c) {
      // The offset is worked out from x but used on y as well, which holds because y was made with
      // the same dims. Dense values keep a plane contiguous, so the callback can walk h x w values
      // from here without any pitch.
      const size_t first = x.index(n, c, 0, 0, 0);
      normalise(c, &x.values[first], &y.values[first], x.dims.h * x.dims.w);
    }
  }
  return y;
}

// Works in double and narrows just at the end, so that its own rounding stays well below the
// tolerances. Empty `scales` or `shifts` stand for 1 and 0; otherwise each needs one entry per
// channel, shared by the planes of that channel in every batch. With an epsilon of 0 a constant
// plane would give 0 / 0.
Dense<float> ReferenceInstanceNorm(const Dense<float>& x, float epsilon, const std::vector<float>& scales,
                                   const std::vector<float>& shifts) {
  return MapPlanes(x, [&](int c, const float* plane, float* out, int area) {
    double mean = 0, variance = 0;
    for (int i = 0; i < area; ++i) mean += plane[i] / double(area);
    // This is the variance of the whole plane, divided by the area and not by area - 1: 1, 2, 3, 4
    // have the mean 2.5 and the variance 5 / 4 = 1.25.
    for (int i = 0; i < area; ++i) variance += (plane[i] - mean) * (plane[i] - mean) / area;
    const double scale = scales.empty() ? 1 : scales[c], shift = shifts.empty() ? 0 : shifts[c];
    for (int i = 0; i < area; ++i)
      out[i] = static_cast<float>(shift + scale * (plane[i] - mean) / std::sqrt(epsilon + variance));
  });
}

TEST(InstanceNorm, NormalisesFloatPlanes) {
  Random random;
  for (const Dims dims : kShapes) {
    for (const bool affine : {false, true}) {
      SCOPED_TRACE(testing::Message() << dims << (affine ? " with coefficients" : ""));
      const Dense<float> x = RandomFloats(random, dims, -3, 5);
      const std::vector<float> scales = affine ? random.Floats(dims.c, -2, 2) : std::vector<float>{};
      const std::vector<float> shifts = affine ? random.Floats(dims.c, -2, 2) : std::vector<float>{};
      NetWriter net;
      const Value input = net.Input(dims);
      // The input is padded to eight channels, more than any of the shapes has. The expected
      // values are dense, so the padding must not show in the result.
      const Value y =
          InstanceNorm(input.AlignTo({.c = 8}), {.epsilon = 1e-3f,
                                                 .scales = scales,
                                                 .shifts = shifts,
                                                 .combine = {.activation = FusedActivation::kRelu6}});
      net.Output(y);
      LoadedNet run(net);
      Dense<float> expected = ReferenceInstanceNorm(x, 1e-3f, scales, shifts);
      // The fused activation comes last, after scale and shift, so the reference is clamped once
      // it is complete. Clamping before the shift would give other values.
      for (float& v : expected.values) v = std::clamp(v, 0.0f, 6.0f);
      EXPECT_EQ(Difference(RunLayer<float>(run, y, {input}, std::vector{x}), expected, 1e-5), "");
    }
  }
}

TEST(InstanceNorm, WorksThroughTheWorkedFloats) {
  NetWriter net;
  const Value input = net.Input({1, 2, 2, 2});
  // Both planes have the mean 2.5 and the deviation sqrt(1.25) = 1.1180, so 1 becomes -1.5 /
  // 1.1180 = -1.3416. The second plane then takes its own coefficients: 2 x -1.3416 + 1 = -1.6833.
  const Value y = InstanceNorm(input, {.epsilon = 0, .scales = {1, 2}, .shifts = {0, 1}});
  net.Output(y);
  LoadedNet run(net);
  const Dense<float> out =
      RunLayer<float>(run, y, {input}, std::vector{Dense<float>({1, 2, 2, 2}, {1, 2, 3, 4, 1, 2, 3, 4})});
  EXPECT_THAT(out.values, Pointwise(FloatNear(1e-4f), {-1.3416f, -0.4472f, 0.4472f, 1.3416f, -1.6833f,
                                                       0.1056f, 1.8944f, 3.6833f}));
}

// f = 1 / (sqrt(variance + epsilon / s_in^2) * s_out); y = z + ((q - mean) * int(f * 2^16) + 2^15) >> 16.
Dense<uint8_t> ReferenceByteInstanceNorm(const Dense<uint8_t>& x, float epsilon, Quantization in,
                                         Quantization out) {
  return MapPlanes(x, [&](int, const uint8_t* plane, uint8_t* y, int area) {
    int64_t sum = 0, squares = 0;
    for (int i = 0; i < area; ++i) sum += plane[i];
    // Integer division drops the fraction, and the squares below are taken about this truncated
    // mean, not the exact one. Both steps must use the same mean to agree with the layer to the
    // byte.
    const int mean = static_cast<int>(sum / area);
    for (int i = 0; i < area; ++i) squares += (plane[i] - mean) * (plane[i] - mean);
    // The bytes' variance is in squared quantisation steps while epsilon is in real units, so
    // epsilon is divided by the squared scale: 1e-3 at a scale of 0.05 becomes 0.4. The mix of
    // float here and double under the root is part of the result, since the comparison allows no
    // tolerance.
    const float t = static_cast<float>(squares) / static_cast<float>(area) + epsilon / (in.scale * in.scale);
    const auto f = static_cast<float>(1 / (std::sqrt(double{t}) * out.scale));
    // The factor can exceed 32 bits: a one-value plane with t = 0.4 and an output scale of 1e-6
    // gives about 1e11. A plain cast of such a float to int32_t would be undefined. The deviation
    // there is 0, so the byte is still the zero point.
    const int64_t factor = SaturateCast<int32_t>(f * 65536.0f);
    for (int i = 0; i < area; ++i) {
      // Adding half of 2^16 before the shift rounds to the nearest integer, with halves going up,
      // for negative products too. For a deviation of -50 and a factor of about 1311, (-65550 +
      // 32768) >> 16 is -1. The product is taken in 64 bits because deviation times factor can
      // pass 32.
      const int64_t v = ((plane[i] - mean) * factor + 32768) >> 16;
      y[i] = static_cast<uint8_t>(std::clamp<int64_t>(v + out.zero_point, 0, 255));
    }
  });
}

TEST(InstanceNorm, RequantizesBytePlanes) {
  Random random;
  // The input's zero point of 100 has no part in the expected result, as it cancels in q - mean.
  // Just the scale matters, through epsilon.
  const Quantization in = {0.05f, 100};
  // The second scale is so small that any deviation from the mean runs into 0 or 255, while a byte
  // equal to the truncated mean stays at 128. This covers the clamping as the first scale covers
  // the rounding.
  for (const Quantization out : {Quantization{0.02f, 128}, Quantization{1e-6f, 128}}) {
    for (const Dims dims : kShapes) {
      SCOPED_TRACE(testing::Message() << dims << " into scale " << out.scale);
      const Dense<uint8_t> x = RandomBytes(random, dims);
      NetWriter net;
      const Value input = net.Input(dims, Quantized(in.scale, in.zero_point));
      const Value y = InstanceNorm(input, {.epsilon = 1e-3f, .combine = {.output = out}}).AlignTo({.w = 16});
      net.Output(y);
      LoadedNet run(net);
      EXPECT_EQ(Difference(RunLayer<uint8_t>(run, y, {input}, std::vector{x}),
                           ReferenceByteInstanceNorm(x, 1e-3f, in, out)),
                "");
    }
  }
}

// The first case has the mean 150 and a deviation of 50, so its bytes lie one step of scale 1
// either side of the zero point 128. In the last, the mean is 127 and the factor about 5.1e8;
// times 128 that is some 6.6e10.
TEST(InstanceNorm, WorksThroughTheWorkedBytes) {
  const struct {
    std::vector<uint8_t> plane;
    float scale;
    std::vector<uint8_t> expected;
  } cases[] = {
      {{100, 100, 200, 200}, 1, {127, 127, 129, 129}},
      // The mean is 25, rounded down: deviations -15, -5, 5 and 16 of a standard deviation of 11.5.
      {{10, 20, 30, 41}, 1.0f / 16, {107, 121, 135, 150}},
      // (q - mean) * factor takes more than 32 bits.
      {{0, 255}, 1e-6f, {0, 255}},
  };
  // `c` has to stay a reference into the array: the failure message gets the case's index from &c
  // - cases.
  for (const auto& c : cases) {
    const Dims dims = {1, 1, 1, static_cast<int32_t>(c.plane.size())};
    NetWriter net;
    const Value input = net.Input(dims, Quantized(1, 0));
    const Value y = InstanceNorm(input, {.epsilon = 0, .combine = {.output = Quantization{c.scale, 128}}});
    net.Output(y);
    LoadedNet run(net);
    EXPECT_EQ(RunLayer<uint8_t>(run, y, {input}, std::vector{Dense<uint8_t>(dims, c.plane)}).values,
              c.expected)
        << &c - cases;
  }
}

// An output with more channels than the input keeps the others.
TEST(InstanceNorm, NormalisesTheInputsPlanes) {
  {
    NetWriter net;
    const Value input = net.Input({1, 3, 2, 2});
    const Value y = InstanceNorm(input, {.epsilon = 0});
    net.Output(y);
    LoadedNet run(net);
    // The network is loaded with three channels on both sides, then the input's record alone is
    // cut to two. This must come before the write, so that the record agrees with the two channels
    // of `x`.
    run.tensor(input).dims.c = 2;
    const Dense<float> x({1, 2, 2, 2}, {1, 2, 3, 4, 5, 5, 7, 7});
    run.Write(input, x);
    // The output is read before the layer runs, to have something to compare the third channel
    // with. RunLayer leaves no room for this, so the steps are spelled out here.
    const Dense<float> before = run.Read<float>(y);
    ASSERT_EQ(run.Forward(y), KivoStatus::kOk);
    const Dense<float> out = run.Read<float>(y), expected = ReferenceInstanceNorm(x, 0, {}, {});
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 4; ++k) {
        const float value = out.at(0, c, 0, k / 2, k % 2);
        if (c < 2) {
          EXPECT_NEAR(value, expected.at(0, c, 0, k / 2, k % 2), 1e-5) << c << k;
        } else {
          // Whatever the output held before the run may be any bit pattern. Comparing bits makes a
          // NaN equal to itself and tells 0 from -0, which a float comparison would not.
          EXPECT_EQ(std::bit_cast<uint32_t>(value),
                    std::bit_cast<uint32_t>(before.at(0, c, 0, k / 2, k % 2)));
        }
      }
    }
  }
}

// An output of another shape takes the input's values in their dense order, each tensor at its own pitches.
// The network is written for shapes that hold as much as those the records are given after loading.
TEST(InstanceNorm, LaysTheValuesOutInTheirDenseOrder) {
  constexpr Dims kWritten = {.c = 4};
  // In each case the planes of `input` and `output` have equal areas and n and c agree, so a plane
  // keeps its own values and just their rows are cut differently. From 2 x 6 to 3 x 4, the value
  // at row 1, column 0 is the seventh of its plane and lands at row 1, column 2.
  const struct {
    Dims written;
    Dims input_align, output_align;
    Dims input, output;
  } cases[] = {
      {{1, 1, 4, 1}, kWritten, kWritten, {1, 1, 2, 2}, {1, 1, 4, 1}},
      {{2, 3, 2, 6}, {.n = 8, .c = 4}, kWritten, {2, 3, 2, 6}, {2, 3, 3, 4}},
      {{2, 3, 3, 4}, kWritten, {.n = 6, .c = 4}, {2, 3, 3, 4}, {2, 3, 2, 6}},
      {{2, 3, 4, 5}, {.n = 6, .c = 4}, {.n = 8, .c = 32}, {2, 3, 2, 10}, {2, 3, 1, 20}},
  };
  Random random;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input << " into " << c.output);
    NetWriter net;
    const Value input = net.Input(c.written).AlignTo(c.input_align);
    const Value y = InstanceNorm(input, {.epsilon = 1e-3f}).AlignTo(c.output_align);
    net.Output(y);
    LoadedNet run(net);
    // The records are changed after loading, so the storage planned for `written` has to do. That
    // is why the element counts match: 2 x 3 x 4 x 5 and 2 x 3 x 2 x 10 are both 120.
    run.tensor(input).dims = c.input;
    run.tensor(y).dims = c.output;
    const Dense<float> x = RandomFloats(random, c.input, -3, 5);
    run.Write(input, x);
    ASSERT_EQ(run.Forward(y), KivoStatus::kOk);
    // The reference is computed in the input's shape and its values are then relabelled with the
    // output's dims, without moving any. That is the dense order the layer has to keep.
    const Dense<float> expected(c.output, ReferenceInstanceNorm(x, 1e-3f, {}, {}).values);
    EXPECT_EQ(Difference(run.Read<float>(y), expected, 1e-5), "");
  }
}

// Byte rows are normalised over the input's whole row pitch, the padding with the statistics of the plane's
// values.
TEST(InstanceNorm, NormalisesTheWholeRowsOfBytes) {
  const Quantization out = {1.0f / 16, 128};
  NetWriter net;
  const Value input = net.Input({1, 2, 2, 5}, Quantized(1, 0)).AlignTo({.w = 8});
  const Value y = InstanceNorm(input, {.epsilon = 0, .combine = {.output = out}}).AlignTo({.w = 8});
  net.Output(y);
  LoadedNet run(net);
  const Pitches from = PitchesOf(run.tensor(input)), to = PitchesOf(run.tensor(y));
  // Five values in a row of eight leave three bytes of padding. The loops below count on this
  // pitch, so the test stops here if it differs.
  ASSERT_EQ(from.row, 8);
  Random random;
  // Fills the storage directly, so that the padding too holds random bytes whose results can be
  // predicted.
  std::ranges::generate(run.Storage(input), [&] { return std::byte{random.Ints<uint8_t>(1, 0, 255)[0]}; });
  ASSERT_EQ(run.Forward(y), KivoStatus::kOk);
  const std::span<const std::byte> q = run.Storage(input), result = run.Storage(y);
  const auto byte_at = [](std::span<const std::byte> bytes, ptrdiff_t i) {
    return std::to_integer<int>(bytes[i]);
  };
  for (int c = 0; c < 2; ++c) {
    int64_t sum = 0, squares = 0;
    for (int h = 0; h < 2; ++h) {
      // The statistics cover the five real values of each row, ten in a plane. Taking in the
      // padding would shift the mean and the deviation, and with them each expected byte.
      for (int w = 0; w < 5; ++w) sum += byte_at(q, c * from.plane + h * from.row + w);
    }
    const int mean = static_cast<int>(sum / 10);
    for (int h = 0; h < 2; ++h) {
      for (int w = 0; w < 5; ++w) {
        const int d = byte_at(q, c * from.plane + h * from.row + w) - mean;
        squares += d * d;
      }
    }
    // The same steps as in ReferenceByteInstanceNorm, where the epsilon term falls away because
    // epsilon is 0 here.
    const auto f =
        static_cast<float>(1 / (std::sqrt(double{static_cast<float>(squares) / 10.0f}) * out.scale));
    const int64_t factor = SaturateCast<int32_t>(f * 65536.0f);
    for (int h = 0; h < 2; ++h) {
      // Runs to 8, not 5: the padding bytes go through the same mean and factor as the values
      // beside them. Input and output are addressed through their own pitches.
      for (int k = 0; k < 8; ++k) {
        const int64_t v = ((byte_at(q, c * from.plane + h * from.row + k) - mean) * factor + 32768) >> 16;
        EXPECT_EQ(byte_at(result, c * to.plane + h * to.row + k), std::clamp<int64_t>(v + 128, 0, 255))
            << c << h << k;
      }
    }
  }
}

// Fault 0 is an input of half floats, fault 1 asks for coefficients that the layer was not given,
// and fault 2 makes the output two wide against an input of three. In each case the output must be
// left as it was.
TEST(InstanceNorm, RefusesWhatItCannotNormalise) {
  for (const int fault : {0, 1, 2}) {
    NetWriter net;
    const Value input =
        net.Input({1, 2, 3, 3}, {.type = fault == 0 ? DataTypeCode::kFloat16 : DataTypeCode::kFloat32});
    const Value y = InstanceNorm(input);
    net.Output(y);
    LoadedNet run(net);
    if (fault == 1) run.params<InstanceNormLayerParams>(y).affine = InstanceNormAffine::kPerChannel;
    if (fault == 2) run.tensor(y).dims.w = 2;
    // Capturing keeps what the layer prints out of the test's log. The check that follows is an
    // EXPECT, which lets a failure run on to the call that ends the capture; an ASSERT would
    // return with it still open.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run.Forward(y), KivoStatus::kBadArgument) << fault;
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(run.Untouched(y));
  }
}

// One mean and one factor per channel, for at most four channels. The second pair maps the bytes 0
// to 255 onto -1 to 1; the negative factor of the third turns the order round, so 4 becomes -2 x
// (4 - 10) = 12.
const std::vector<float> kMeans = {0, 127.5f, 10, 0}, kFactors = {1, 1 / 127.5f, -2, 0.5f};

Dense<float> ReferenceNormalize(const Dense<float>& x) {
  Dense<float> y(x.dims);
  ForEachIndex(x.dims, [&](int n, int c, int, int h, int w) {
    y.at(n, c, h, w) = kFactors[c] * (x.at(n, c, h, w) - kMeans[c]);
  });
  return y;
}

TEST(Normalize, CentresAndScalesUpToFourChannels) {
  for (const bool bytes : {false, true}) {
    Random random;
    const Dims dims = {2, 4, 3, 5};
    const Dense<uint8_t> q = RandomBytes(random, dims);
    Dense<float> x(dims);
    // The floats are the bytes' own values, and the byte input is quantised with scale 1 and zero
    // point 0. One expected result therefore serves both runs.
    ForEachIndex(dims, [&](int n, int c, int, int h, int w) { x.at(n, c, h, w) = q.at(n, c, h, w); });
    const Dense<float> expected = ReferenceNormalize(x);
    NetWriter net;
    // Rows of bytes have padding here.
    const Value input = net.Input(dims, bytes ? Quantized(1, 0) : TensorFormat{});
    const Value y = Normalize(input.AlignTo(bytes ? Dims{.w = 8} : Dims{.c = 8}), kMeans, kFactors);
    net.Output(y);
    LoadedNet run(net);
    const Dense<float> out = bytes ? RunLayer<float>(run, y, {input}, std::vector{q})
                                   : RunLayer<float>(run, y, {input}, std::vector{x});
    EXPECT_EQ(Difference(out, expected, 1e-6), "") << bytes;
  }
}

TEST(Normalize, RefusesMoreChannelsAndOtherTypes) {
  // The first two rows have a type that the layer takes with up to four channels, so five channels
  // are their fault. The last has three channels, so its type is the fault, and it has another
  // status.
  for (const auto& [type, channels, status] :
       {std::tuple{DataTypeCode::kFloat32, 5, 2}, std::tuple{DataTypeCode::kUint8, 5, 2},
        std::tuple{DataTypeCode::kInt32, 3, 101}}) {
    NetWriter net;
    const Value input = net.Input({1, channels, 2, 2}, {.type = type});
    const Value y = AddLayer(LayerCode::kNormalize, {{input}, {}, {TensorFormat{}}});
    net.Output(y);
    LoadedNet run(net);
    testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<int>(run.Forward(y)), status);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(run.Untouched(y));
  }
}

Dense<float> ReferenceNormalizeNn(const Dense<float>& x, double epsilon) {
  Dense<float> y(x.dims);
  ForEachIndex(x.dims, [&](int n, int, int, int h, int w) {
    // Epsilon is added to the sum of squares under the root. A position that is 0 in all channels
    // thus gives 0 / sqrt(epsilon) = 0; with an epsilon of 0 it would be 0 / 0.
    double sum = epsilon;
    for (int c = 0; c < x.dims.c; ++c) sum += double{x.at(n, c, h, w)} * x.at(n, c, h, w);
    for (int c = 0; c < x.dims.c; ++c)
      y.at(n, c, h, w) = static_cast<float>(x.at(n, c, h, w) / std::sqrt(sum));
  });
  return y;
}

TEST(NormalizeNn, DividesByTheNormAcrossChannels) {
  Random random;
  for (const Dims dims : kShapes) {
    const Dense<float> x = RandomFloats(random, dims, -2, 2);
    const Dense<float> expected = ReferenceNormalizeNn(x, 1e-6);
    // Each shape is loaded under two engine builds, and both are held to the same expected values
    // and tolerance.
    for (const uint32_t build : {282u, kEngineVersion.build}) {
      NetWriter net;
      const Value input = net.Input(dims);
      const Value y = NormalizeNn(input.AlignTo({.c = 8}), 1e-6f);
      net.Output(y);
      LoadedNet run(net, CpuTarget(), Guarded(build));
      EXPECT_EQ(Difference(RunLayer<float>(run, y, {input}, std::vector{x}), expected, 1e-6), "") << dims;
    }
  }
  NetWriter net;
  const Value input = net.Input({1, 2, 1, 1});
  const Value y = NormalizeNn(input, 0);
  net.Output(y);
  LoadedNet run(net);
  // The norm of 3 and 4 is 5. The vectors are compared with ==, so the layer must give exactly the
  // floats nearest to 0.6 and 0.8, with no tolerance.
  EXPECT_EQ(RunLayer<float>(run, y, {input}, std::vector{Dense<float>({1, 2, 1, 1}, {3, 4})}).values,
            (std::vector<float>{0.6f, 0.8f}));
}

TEST(NormalizeNn, RefusesOtherNormsShapesAndTypes) {
  enum Fault { kPower, kAxis, kBytes, kHalves, kWidth };
  for (const auto& [fault, status] : {std::pair{kPower, 101}, std::pair{kAxis, 101}, std::pair{kBytes, 101},
                                      std::pair{kHalves, 2}, std::pair{kWidth, 2}}) {
    NetWriter net;
    const DataTypeCode type = fault == kBytes    ? DataTypeCode::kUint8
                              : fault == kHalves ? DataTypeCode::kFloat16
                                                 : DataTypeCode::kFloat32;
    const Value input = net.Input({1, 2, 3, 3}, {.type = type});
    const Value y = AddLayer(LayerCode::kNormalizeNn, {{input}}).RunWith(OpCode::kCpuNormalizeNn);
    net.Output(y);
    LoadedNet run(net);
    // The layer is written in its plain form and the faults in power, axis and width are put into
    // the loaded records. The faults in type have to be there from the start, in the input.
    auto& p = run.params<NormalizeNnLayerParams>(y);
    if (fault == kPower) p.power = 1.0f;
    if (fault == kAxis) p.axis = kAxisH;
    if (fault == kWidth) run.tensor(y).dims.w = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<int>(run.Forward(y)), status) << fault;
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(run.Untouched(y));
  }
}

TEST(MaxSelectNorm, SharesOutWhatIsNearTheLargest) {
  // A value counts if it is greater than threshold x largest, and is then divided by the sum of
  // those that count. With 0.2 the limit is 0.4, so all three stay and 2 / 3.5 = 0.5714. With 0.25
  // and 4, 2, 1 the limit is 1: the 1 equals it and drops out, leaving 4 / 6 and 2 / 6.
  const struct {
    float threshold;
    std::vector<float> position, expected;
  } cases[] = {
      {0.5f, {2, 1, 0.5f}, {1, 0, 0}},
      {0.2f, {2, 1, 0.5f}, {0.5714f, 0.2857f, 0.1429f}},
      {0.25f, {4, 2, 1}, {0.6667f, 0.3333f, 0}},
  };
  for (const auto& c : cases) {
    // Five positions: four in one vector and one alone, all with the same values.
    const Dims dims = {2, 3, 1, 5};
    Dense<float> x(dims), expected(dims);
    ForEachIndex(dims, [&](int n, int ch, int, int, int w) {
      // Multiplying a position by 1 + w scales its largest value, its limit and its sum alike, so
      // the expected shares are the same at each w. A maximum taken across positions instead of
      // channels would show.
      x.at(n, ch, 0, w) = c.position[ch] * (1 + w);
      expected.at(n, ch, 0, w) = c.expected[ch];
    });
    NetWriter net;
    const Value input = net.Input(dims);
    const Value y = MaxSelectNorm(input, 0, c.threshold);
    net.Output(y);
    LoadedNet run(net);
    EXPECT_EQ(Difference(RunLayer<float>(run, y, {input}, std::vector{x}), expected, 1e-4), "") << &c - cases;
  }
}

TEST(MaxSelectNorm, TakesItsLinesAtUnalignedOffsets) {
  // Lines planned for five positions hold both lines of one position, 4 bytes apart; aligning either
  // would make them one.
  NetWriter net;
  const Value input = net.Input({1, 3, 1, 5});
  const Value y = MaxSelectNorm(input, 0, 0.2f);
  net.Output(y);
  LoadedNet run(net);
  run.tensor(input).dims.w = 1;
  run.tensor(y).dims.w = 1;
  // Both places are moved after loading, to starts that are just 4 bytes apart. The order matters,
  // as the second is set from the first's new place. With one position a line needs a single
  // float, so the two still do not overlap.
  auto& env = run.node(y).env<TwoScratchEnv>();
  env.scratch = env.scratch + 4;
  env.second_scratch = env.scratch + 4;
  const Dims dims = {1, 3, 1, 1};
  const Dense<float> x = {dims, {2, 1, 0.5f}};
  EXPECT_EQ(
      Difference(RunLayer<float>(run, y, {input}, std::vector{x}), {dims, {0.5714f, 0.2857f, 0.1429f}}, 1e-4),
      "");
}

TEST(MaxSelectNorm, RefusesBytesAndMismatchedPlanes) {
  // `width` is given to the output: 4 matches the input, so the first two rows fail by their type
  // alone, and 3 makes the planes differ for a type that is accepted.
  for (const auto& [type, width, status] :
       {std::tuple{DataTypeCode::kUint8, 4, 101}, std::tuple{DataTypeCode::kFloat16, 4, 101},
        std::tuple{DataTypeCode::kFloat32, 3, 2}}) {
    NetWriter net;
    const Value input = net.Input({1, 2, 2, 4}, {.type = type});
    const Value y = AddLayer(LayerCode::kMaxSelectNorm, {{input}}, [](MaxSelectNormLayerParams& p) {
                      p.threshold = 0.5f;
                    }).RunWith(OpCode::kCpuMaxSelectNorm);
    net.Output(y);
    LoadedNet run(net);
    run.tensor(y).dims.w = width;
    testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<int>(run.Forward(y)), status);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(run.Untouched(y));
  }
}

// Over channels the result is n x 1 x h x w, over planes n x c x 1 x 1. Each output value scans
// the whole input and keeps what belongs to it, which is slow but needs no layout. A method other
// than kMax and kSum is computed as the mean.
Dense<float> ReferenceReduction(const Dense<float>& x, ReductionMethod method, ReducedAxes axes) {
  const bool channels = axes == ReducedAxes::kChannels;
  Dense<float> y({x.dims.n, channels ? 1 : x.dims.c, channels ? x.dims.h : 1, channels ? x.dims.w : 1});
  ForEachIndex(y.dims, [&](int n, int c, int, int h, int w) {
    // Starting at minus infinity lets a group of negative values have its true maximum. `count` is
    // a double, so the mean is not an integer division.
    double sum = 0, largest = -INFINITY, count = 0;
    ForEachIndex(x.dims, [&](int xn, int xc, int, int xh, int xw) {
      // Batches are never mixed. Over channels a value must share the output's row and column,
      // over planes its channel.
      if (xn != n || (channels ? (xh != h || xw != w) : xc != c)) return;
      sum += x.at(xn, xc, xh, xw);
      largest = std::max<double>(largest, x.at(xn, xc, xh, xw));
      ++count;
    });
    y.at(n, c, h, w) = static_cast<float>(method == ReductionMethod::kMax   ? largest
                                          : method == ReductionMethod::kSum ? sum
                                                                            : sum / count);
  });
  return y;
}

TEST(Reduction, ReducesFloatsOverChannelsOrPlanes) {
  using enum ReductionMethod;
  Random random;
  for (const Dims dims : kShapes) {
    // The maximum over planes is absent because the layer refuses it, as
    // RefusesOtherAxesMethodsAndTypes checks.
    for (const auto& [method, axes] :
         {std::pair{kMean, ReducedAxes::kChannels}, std::pair{kSum, ReducedAxes::kChannels},
          std::pair{kMax, ReducedAxes::kChannels}, std::pair{kMean, ReducedAxes::kPlanes},
          std::pair{kSum, ReducedAxes::kPlanes}}) {
      SCOPED_TRACE(testing::Message() << dims << ", method " << static_cast<int>(method));
      const Dense<float> x = SmallInts(random, dims, -9, 9);
      NetWriter net;
      const Value input = net.Input(dims);
      const Value y = Reduction(input.AlignTo({.c = 8}), method, axes);
      net.Output(y);
      LoadedNet run(net);
      EXPECT_EQ(Difference(RunLayer<float>(run, y, {input}, std::vector{x}),
                           ReferenceReduction(x, method, axes), 1e-6),
                "");
    }
  }
}

// (H x W + 2 S) / (2 H x W): 1.5 rounds to 2, 1.25 to 1.
TEST(Reduction, RoundsTheMeanOfBytePlanes) {
  Random random;
  for (const Dims dims : kShapes) {
    const Dense<uint8_t> x = RandomBytes(random, dims);
    Dense<uint8_t> expected({dims.n, dims.c, 1, 1});
    ForEachIndex(expected.dims, [&](int n, int c, int, int, int) {
      int64_t sum = 0;
      for (int h = 0; h < dims.h; ++h) {
        for (int w = 0; w < dims.w; ++w) sum += x.at(n, c, h, w);
      }
      // Floor of the mean plus a half is the same as the integer formula: for 1 and 2 the sum is 3
      // and (2 + 2 x 3) / 4 = 2, a half going up.
      expected.at(n, c, 0, 0) = static_cast<uint8_t>(std::floor(double(sum) / (dims.h * dims.w) + 0.5));
    });
    NetWriter net;
    const Value input = net.Input(dims, Quantized(1, 0));
    const Value y = Reduction(input, ReductionMethod::kMean, ReducedAxes::kPlanes);
    net.Output(y);
    LoadedNet run(net);
    EXPECT_EQ(Difference(RunLayer<uint8_t>(run, y, {input}, std::vector{x}), expected), "") << dims;
  }
  for (const auto& [plane, mean] :
       {std::pair{std::vector<uint8_t>{1, 2}, 2}, std::pair{std::vector<uint8_t>{1, 1, 1, 2}, 1}}) {
    const Dims dims = {1, 1, 1, static_cast<int32_t>(plane.size())};
    NetWriter net;
    const Value input = net.Input(dims, Quantized(1, 0));
    const Value y = Reduction(input, ReductionMethod::kMean, ReducedAxes::kPlanes);
    net.Output(y);
    LoadedNet run(net);
    EXPECT_EQ(RunLayer<uint8_t>(run, y, {input}, std::vector{Dense<uint8_t>(dims, plane)}).values[0], mean);
  }
}

TEST(Reduction, RefusesOtherAxesMethodsAndTypes) {
  using enum ReductionMethod;
  const struct {
    DataTypeCode type;
    ReductionMethod method;
    ReducedAxes axes;
    bool reduce_n;
    int status;
    // A regular expression, in which the dots stand for whatever character surrounds the number.
    // An empty one means that nothing may be printed.
    const char* line;
  } cases[] = {
      {DataTypeCode::kFloat32, kMax, ReducedAxes::kPlanes, false, 2, "Unsupported Reduction Type .5."},
      {DataTypeCode::kFloat32, kMin, ReducedAxes::kChannels, false, 2, "Unsupported Reduction Type .6."},
      {DataTypeCode::kFloat32, kMean, ReducedAxes::kChannels, true, 2, "Unsupportedattribute of axis"},
      {DataTypeCode::kUint8, kMean, ReducedAxes::kChannels, false, 2, ""},
      {DataTypeCode::kUint8, kSum, ReducedAxes::kPlanes, false, 2, ""},
      {DataTypeCode::kFloat16, kMean, ReducedAxes::kPlanes, false, 0, ""},  // passed over
  };
  for (const auto& c : cases) {
    NetWriter net;
    const Value input = net.Input({2, 3, 2, 2}, {.type = c.type});
    const Value y = Reduction(input, kMean, c.axes);
    net.Output(y);
    LoadedNet run(net);
    // The network is written with kMean and the method under test goes into the loaded parameters,
    // so that the refusal is the layer's own at run time.
    run.params<ReductionLayerParams>(y).method = c.method;
    run.params<ReductionLayerParams>(y).reduce_n = c.reduce_n ? 1 : 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<int>(run.Forward(y)), c.status) << &c - cases;
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, testing::ContainsRegex(c.line));
    // An empty expression matches any text, so the check above proves nothing for these rows.
    // Silence has to be checked separately.
    if (*c.line == 0) {
      EXPECT_EQ(log, "");
    }
    // Holds for the half floats as well: that row returns 0, yet its output must not have been
    // written.
    EXPECT_TRUE(run.Untouched(y));
  }
}

// The normalisations as a caller runs them: shapes inferred by the layers' rules, then every node.
TEST(Norms, GiveTheirResultsInAWholeNetwork) {
  Random random;
  const Dims dims = {2, 4, 3, 7};
  const Dense<float> x = RandomFloats(random, dims, -3, 5), small = SmallInts(random, dims, -9, 9);
  // Dense order puts the five positions of one channel together: position 0 is 2, 1, 0.5 and
  // position 4 is 10, 5, 2.5. Each is a multiple of the same three values, so within a channel the
  // expected shares are equal.
  const Dense<float> near_largest = {{1, 3, 1, 5}, {2, 4, 6, 8, 10, 1, 2, 3, 4, 5, 0.5f, 1, 1.5f, 2, 2.5f}};
  const struct {
    const char* what;
    Dense<float> in;
    // A function and not a finished layer, because a Value belongs to the network it was written
    // in and each case writes a new one.
    std::function<Value(Value)> layer;
    Dense<float> expected;
    double tolerance;
  } cases[] = {
      {"InstanceNorm", x, [](Value in) { return InstanceNorm(in, {.epsilon = 1e-3f}); },
       ReferenceInstanceNorm(x, 1e-3f, {}, {}), 1e-5},
      {"Normalize", x, [](Value in) { return Normalize(in, kMeans, kFactors); }, ReferenceNormalize(x), 1e-6},
      {"NormalizeNn", x, [](Value in) { return NormalizeNn(in, 1e-6f); }, ReferenceNormalizeNn(x, 1e-6),
       1e-6},
      {"MaxSelectNorm",
       near_largest,
       [](Value in) { return MaxSelectNorm(in, 0, 0.2f); },
       {near_largest.dims,
        {0.5714f, 0.5714f, 0.5714f, 0.5714f, 0.5714f, 0.2857f, 0.2857f, 0.2857f, 0.2857f, 0.2857f, 0.1429f,
         0.1429f, 0.1429f, 0.1429f, 0.1429f}},
       1e-4},
      {"Reduction over channels", small,
       [](Value in) { return Reduction(in, ReductionMethod::kMax, ReducedAxes::kChannels); },
       ReferenceReduction(small, ReductionMethod::kMax, ReducedAxes::kChannels), 1e-6},
      {"Reduction over planes", small,
       [](Value in) { return Reduction(in, ReductionMethod::kMean, ReducedAxes::kPlanes); },
       ReferenceReduction(small, ReductionMethod::kMean, ReducedAxes::kPlanes), 1e-6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetWriter net;
    net.Output(c.layer(net.Input(c.in.dims)));
    LoadedNet run(net);
    // RunNetwork goes through Run and reads the network's first output, where the tests above call
    // Forward on one layer. The inputs are not realigned here, so the layers get the layout that
    // the network gives them.
    EXPECT_EQ(Difference(RunNetwork<float>(run, std::vector{c.in}), c.expected, c.tolerance), "");
  }
}

}  // namespace
}  // namespace zeltora::nn

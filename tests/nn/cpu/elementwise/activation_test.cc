// The operators from one tensor to another: activations, selections and copies.
#include <gmock/gmock.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <optional>

#include "cases.h"
#include "nn/cpu/common/exponential.h"

namespace zeltora::nn {
namespace {

using namespace test;
using namespace writer;
using Build = std::function<Value(Value)>;

// Runs activations, selections and copies on float and byte tensors and compares them with
// formulas worked out element by element. kActivations pairs a builder with its formula, and both
// the random comparison and the refusal test loop over it. RunLayer is the plain path: build a
// network, load it, run it and read the output. Tests that need records other than the writer's
// load the network themselves, change sizes or addresses, and then run that one node with Forward.
// ExpectRefusal does the same with a damage function and also checks whether the output changed.
const std::vector<float> kSlopes = {0.25f, -1, 2};
// Input bytes stand for 0.04 * (q - 110), from -4.4 to 5.8, and output bytes for 0.03 * (q - 60),
// from -1.8 to 5.85. Results below -1.8 are clipped to byte 0.
constexpr Quantization kIn = {0.04f, 110}, kOut = {0.03f, 60};
constexpr TensorFormat kBytes = Quantized(kIn.scale, kIn.zero_point);

// An input of -2 gives -0.5, 2 and -4 in the three channels. The -1 slope turns negative inputs
// positive, and as a byte the -4 is clipped.
Value PreluOf(Value x) { return Prelu(x, kSlopes, kOut); }
// In channel 2 the lower bound 3 lies above the upper bound 2, and the result is 3 for any input.
// The formula below states that 3 outright, because std::clamp is undefined for crossed bounds.
Value ClampOf(Value x) { return Clamp(x, {-1, 0, 3}, {1, 5, 2}); }
Value IdentityOf(Value x) { return AddLayer(LayerCode::kIdentity, {{x}}); }

template <class T>
Dense<T> RunLayer(const Build& build, const Dense<T>& x, const TensorFormat& format = {}) {
  NetWriter net;
  net.Output(build(net.Input(x.dims, format)));
  LoadedNet run(net);
  // ASSERT_EQ returns without a value, so it cannot stand in a function that returns one.
  EXPECT_EQ(run.Run(x), KivoStatus::kOk);
  return run.Output<T>();
}

// The formula is a plain function pointer, so its lambdas capture nothing and reach the slopes at
// namespace scope. It is null for layers that only take part in the refusal test. The tolerance
// applies to floats, while bytes may be one step off. Where any_pitch is false, floats skip the
// unpadded run but bytes still make it.
struct Activation {
  const char* name;
  Build build;
  double (*formula)(double x, int channel);
  bool has_bytes;
  double tolerance = 0;
  bool any_pitch = true;  // of floats
};

// WalkTheInputIntoALargerOutput picks ReLU and PReLU by their places, 0 and 2, so new entries
// belong at the end.
const Activation kActivations[] = {
    {"ReLU", [](Value x) { return Relu(x, kOut); }, [](double x, int) { return std::max(x, 0.0); }, true},
    {"ReLU6", Relu6, [](double x, int) { return std::clamp(x, 0.0, 6.0); }, false},
    {"PReLU", PreluOf, [](double x, int c) { return x < 0 ? x * kSlopes[c] : x; }, true},
    {"Clamp", ClampOf,
     [](double x, int c) { return c == 0   ? std::clamp(x, -1.0, 1.0)
                                  : c == 1 ? std::clamp(x, 0.0, 5.0)
                                           : 3; },
     false},
    {"HardSwish", [](Value x) { return HardSwish(x, kOut); },
     [](double x, int) { return x * std::clamp(x + 3, 0.0, 6.0) / 6; }, true, 1e-6},
    {"Sigmoid", [](Value x) { return Sigmoid(x, kOut); },
     [](double x, int) { return 1 / (1 + std::exp(-x)); }, true, 1e-5, false},
    {"TanH", [](Value x) { return Tanh(x, kOut); }, [](double x, int) { return std::tanh(x); }, true, 1e-5,
     false},
    {"Identity", IdentityOf, [](double x, int) { return x; }, false},
};

TEST(Activations, FollowTheirFormulas) {
  Random random;
  for (const Activation& a : kActivations) {
    for (const Dims dims : kShapes) {
      SCOPED_TRACE(testing::Message() << a.name << " " << dims);
      const Build unpadded = [&](Value x) { return a.build(x).AlignTo(kUnpadded); };
      const Dense<float> x = RandomFloats(random, dims, -8, 8);
      const auto expected = Tabulate<float>(dims, [&](auto e) { return a.formula(e.of(x), e.c); });
      EXPECT_EQ(Difference(RunLayer(a.build, x), expected, a.tolerance), "");
      if (a.any_pitch) {
        EXPECT_EQ(Difference(RunLayer(unpadded, x), expected, a.tolerance), "");
      }
      if (!a.has_bytes) continue;
      const Dense<uint8_t> q = RandomBytes(random, dims), result = RunLayer(a.build, q, kBytes);
      // The expected byte goes through real numbers: dequantise, apply the formula, quantise
      // again. The operator may round differently on its way, hence the allowance of one step.
      ExpectWithinOne(result, Tabulate<uint8_t>(dims, [&](auto e) {
                        return Byte(a.formula(Real(e.of(q), kIn), e.c), kOut);
                      }));
      // The layout in memory must not change a byte, so this comparison is exact.
      EXPECT_EQ(Difference(RunLayer(unpadded, q, kBytes), result), "");
    }
  }
}

TEST(Activations, SaturateInGroupsAndInTheRemainder) {
  // Rows of six make one group of four and a remainder of two, and both parts get large values of
  // either sign. Index 8 lies in the group of channel 1 and index 11 in its remainder.
  const Dense<float> x({1, 2, 1, 6}, {50, -50, 100, 1e30f, 50, 1e30f, -100, -1e30f, 0, 0, -100, 0});
  EXPECT_EQ(Difference(RunLayer([](Value v) { return Tanh(v); }, x),
                       {x.dims, {1, -1, 1, 1, 1, 1, -1, -1, 0, 0, -1, 0}}, 1e-5),
            "");
  const Dense<float> sigmoid = RunLayer([](Value v) { return Sigmoid(v); }, x);
  EXPECT_EQ(Difference(sigmoid, {x.dims, {1, 0, 1, 1, 1, 1, 0, 0, 0.5f, 0.5f, 0, 0.5f}}, 1e-5), "");
  // An input of 0 shows which path computed it: the group of four gives a value just below one
  // half, the remainder exactly one half.
  EXPECT_EQ(sigmoid.values[8], 0.499998093f);
  EXPECT_EQ(sigmoid.values[11], 0.5f);
}

TEST(Exponential, IsGoodToTwoUnitsInTheLastPlace) {
  // Between these limits the exponential stays a normal float, from about 1.6e-38 up to about
  // 1.7e38. The ratio to the double result is compared, so the bound of 2^-22 is relative and
  // equally strict for tiny and huge values.
  for (float x = -87; x < 88; x += 0.0137f)
    ASSERT_NEAR(vgetq_lane_f32(ExpLanes(vdupq_n_f32(x)), 0) / std::exp(double{x}), 1, 0x1p-22) << x;
}

// One pixel for each byte value, in order: row 3, column 5 holds 53. The index in the values
// therefore equals the input byte.
Dense<uint8_t> EveryByte() {
  return Tabulate<uint8_t>({1, 1, 16, 16}, [](auto e) { return 16 * e.y + e.x; });
}

TEST(Activations, LookEveryByteUp) {
  const Dense<uint8_t> q = EveryByte();
  for (const LayerCode code : {LayerCode::kSigmoid, LayerCode::kTanh}) {
    const Build scramble = [code](Value x) {
      return AddLayer(code, {{x}}, [](LookupLayerParams& p) {
        // The factor 37 is odd, so the 256 entries are all different modulo 256 and a lookup in
        // the wrong place shows. Entry 7 is 37 * 7 + 11 = 270, stored as 14. The table resembles
        // neither function, so a layer that computed its result would fail.
        for (int i = 0; i < 256; ++i) p.table[i] = static_cast<uint8_t>(37 * i + 11);
      });
    };
    EXPECT_EQ(Difference(RunLayer(scramble, q, kBytes),
                         Tabulate<uint8_t>(q.dims, [&](auto e) { return 37 * e.of(q) + 11; })),
              "");
  }
}

TEST(Activations, ComputeBytesInFixedPoint) {
  const Dense<uint8_t> q = EveryByte();
  const Build hard_swish = [](Value x) {
    return AddLayer(LayerCode::kHardSwish, {{x}}, [](HardSwishLayerParams& p) { p = {70001, 555, 16}; });
  };
  const auto expected = Tabulate<uint8_t>(q.dims, [&](auto e) {
    // For byte 210, d is 100 and the first factor is capped at 65536, which gives 100 * 70001 /
    // 65536, about 106.8 above the zero point. From d = -60 down that factor is 0 and the result
    // is the zero point. The products exceed 32 bits, hence int64_t.
    const int64_t d = e.of(q) - kIn.zero_point;
    return Requantized(std::clamp<int64_t>(d * 555 + 32768, 0, 65536) * d * 70001, 32, kIn.zero_point);
  });
  EXPECT_EQ(Difference(RunLayer(hard_swish, q, kBytes), expected), "");

  const Build prelu = [](Value x) {
    return AddLayer(LayerCode::kPrelu, {{x}, {PerChannel<int32_t>({128})}}, [](PreluLayerParams& p) {
      // 256 shifted right by 8 is a factor of 1, and the slope of 128 with the same shift is one
      // half. Byte 100 lies 28 below the zero point 128 and becomes 128 - 14 = 114, while byte 200
      // lies above it and stays.
      p = {256, 8};
    });
  };
  const Dense<uint8_t> result = RunLayer(prelu, q, Quantized(1, 128));
  EXPECT_EQ(result.values[100], 114);
  EXPECT_EQ(result.values[200], 200);
}

// Byte ReLU and PReLU walk the input's planes, rows and columns; an output with more keeps the rest.
TEST(Rectifiers, WalkTheInputIntoALargerOutput) {
  Random random;
  const std::pair<Dims, Dims> cases[] = {{{1, 2, 3, 5}, {1, 3, 3, 5}}, {{2, 3, 2, 7}, {2, 3, 4, 9}}};
  for (const auto& [in, out] : cases) {
    for (const Activation& a : {kActivations[0], kActivations[2]}) {
      SCOPED_TRACE(testing::Message() << a.name << " " << in << " into " << out);
      NetWriter net;
      // The network is built for the larger shape, which gives the output its size. Only the
      // input's record is cut down afterwards, and that has to happen before Write, which fills
      // the input by its record.
      const Value x = net.Input(out, kBytes), y = a.build(x);
      net.Output(y);
      LoadedNet run(net);
      run.tensor(x).dims = in;
      const Dense<uint8_t> q = RandomBytes(random, in);
      run.Write(x, q);
      const Dense<uint8_t> before = run.Read<uint8_t>(y);
      ASSERT_EQ(run.Forward(y), KivoStatus::kOk);
      const Dense<uint8_t> result = run.Read<uint8_t>(y);
      Dense<uint8_t> walked(in);
      ForEachIndex(out, [&](int n, int c, int d, int h, int w) {
        // For {1, 2, 3, 5} into {1, 3, 3, 5} this holds for 30 of the 45 bytes, and the other 15
        // must keep what they held before the run. The batch is not compared, as it is the same in
        // both shapes.
        if (c < in.c && h < in.h && w < in.w) {
          walked.at(n, c, d, h, w) = result.at(n, c, d, h, w);
        } else {
          EXPECT_EQ(result.at(n, c, d, h, w), before.at(n, c, d, h, w)) << n << c << h << w;
        }
      });
      ExpectWithinOne(walked, Tabulate<uint8_t>(in, [&](auto e) {
                        return Byte(a.formula(Real(e.of(q), kIn), e.c), kOut);
                      }));
    }
  }
}

// A kernel's shape line prints the pitches it names: Clamp's and HardSwish's the input's in both fields,
// EqualSelect's the output's.
TEST(Activations, PrintTheNamedPitchesInTheirShapeLines) {
  const struct {
    const char* name;
    Build build;
    TensorFormat format;
    bool input_pitch;
    const char* fields;
  } cases[] = {
      {"Clamp", ClampOf, {}, true, "iInPitch: %d, iOutPitch: %d"},
      {"HardSwish", [](Value x) { return HardSwish(x); }, {}, true, "iInPitch: %d, iOutPitch: %d"},
      {"HardSwish bytes", [](Value x) { return HardSwish(x); }, kBytes, true,
       "iInWPitch: %d, iOutWPitch: %d"},
      {"EqualSelect", [](Value x) { return EqualSelect(x, x); }, {}, false, "iInPitch: %d, iOutPitch: %d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetWriter net;
    const Value x = net.Input({1, 3, 2, 5}, c.format), y = c.build(x);
    net.Output(y);
    LoadedNet run(net);
    // Besides causing the refusal, the extra width gives the output a pitch of its own, so that
    // the two pitches can be told apart.
    run.tensor(y).dims.w = 13;  // refused before anything is written
    const bool bytes = c.format.type == DataTypeCode::kUint8;
    const auto pitch = [&](Value v) {
      const Pitches p = PitchesOf(run.tensor(v));
      // The byte kernel prints row pitches and the float kernels print plane pitches.
      return static_cast<int>(bytes ? p.row : p.plane);
    };
    // With equal pitches the printed line could not show which tensor it came from.
    ASSERT_NE(pitch(x), pitch(y));
    const int shown = c.input_pitch ? pitch(x) : pitch(y);
    char expected[64];
    std::snprintf(expected, sizeof expected, c.fields, shown, shown);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run.Forward(y), KivoStatus::kBadArgument);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr(expected));
    EXPECT_TRUE(run.Untouched(y));
  }
}

// Byte Sigmoid looks up the output's columns, which may reach into the padding of the input's rows; with no
// item it reads nothing.
TEST(Sigmoid, LooksUpColumnsWithinTheInputsRows) {
  NetWriter net;
  const Value x = net.Input({1, 2, 2, 5}, kBytes);
  const Value y = AddLayer(LayerCode::kSigmoid, {{x}}, [](LookupLayerParams& p) {
    for (int i = 0; i < 256; ++i) p.table[i] = static_cast<uint8_t>(37 * i + 11);
  });
  net.Output(y);
  LoadedNet run(net);
  const Pitches in = PitchesOf(run.tensor(x));
  // The output will ask for columns 5 and 6, which lie in the padding of a row of five. The
  // padding must reach that far, or the lookup would run into the next row.
  ASSERT_GE(in.row, 7);
  run.tensor(y).dims.w = 7;
  // The wider output keeps the same row pitch.
  ASSERT_EQ(PitchesOf(run.tensor(y)).row, in.row);
  Random random;
  run.Write(x, RandomBytes(random, run.tensor(x).dims));
  ASSERT_EQ(run.Forward(y), KivoStatus::kOk);
  const std::span<const std::byte> bytes = run.Storage(x);
  const Dense<uint8_t> out = run.Read<uint8_t>(y);
  ForEachIndex(out.dims, [&](int, int c, int, int h, int w) {
    // The expectation is taken from the raw storage, because reading the tensor by its width would
    // leave out the padding.
    const auto q = static_cast<uint8_t>(bytes[c * in.plane + h * in.row + w]);
    EXPECT_EQ(out.at(0, c, 0, h, w), static_cast<uint8_t>(37 * q + 11)) << c << h << w;
  });

  run.Poison(y);
  // With items to process, a null input is refused. An empty batch must get past it and write
  // nothing.
  run.tensor(x).data = nullptr;
  run.tensor(x).dims.n = run.tensor(y).dims.n = 0;
  EXPECT_EQ(run.Forward(y), KivoStatus::kOk);
  EXPECT_TRUE(run.Untouched(y));
}

// MaxSelect walks a plane as one run, H x W floats or H x R bytes, and marks the same places of the output's
// plane whatever the output's height and width.
TEST(Selections, MarkTheRunOfAPlaneInTheOutputsPlane) {
  Random random;
  {
    NetWriter net;
    const Value x = net.Input({2, 3, 2, 3}), y = MaxSelect(x).AlignTo(kUnpadded);
    net.Output(y);
    LoadedNet run(net);
    run.tensor(y).dims = Dims{2, 3, 3, 2};
    // Four possible values for three channels make ties frequent, and each channel that ties for
    // the maximum is marked.
    const Dense<float> a = SmallInts(random, run.tensor(x).dims, -2, 1);
    run.Write(x, a);
    ASSERT_EQ(run.Forward(y), KivoStatus::kOk);
    const Dense<float> out = run.Read<float>(y);
    for (int n = 0; n < 2; ++n) {
      for (int c = 0; c < 3; ++c) {
        // k counts along the run. Place 4 is row 1, column 1 in the input's rows of three, and row
        // 2, column 0 in the output's rows of two.
        for (int k = 0; k < 6; ++k) {
          float maximum = a.at(n, 0, 0, k / 3, k % 3);
          for (int other = 1; other < 3; ++other)
            maximum = std::max(maximum, a.at(n, other, 0, k / 3, k % 3));
          EXPECT_EQ(out.at(n, c, 0, k / 2, k % 2), a.at(n, c, 0, k / 3, k % 3) == maximum ? 1.0f : 0.0f);
        }
      }
    }
  }
  NetWriter net;
  const Value x = net.Input({1, 2, 3, 5}, kBytes), y = MaxSelect(x);
  net.Output(y);
  LoadedNet run(net);
  const Pitches in = PitchesOf(run.tensor(x));
  run.tensor(y).dims.h = 2;  // one row less than the input: its plane is too small for the run
  EXPECT_EQ(run.Forward(y), KivoStatus::kBadArgument);
  run.tensor(y).dims.h = 3;
  run.tensor(x).dims.h = 2;  // the run of two rows, padding included, fills two thirds of an output plane
  // The padding is filled as well, since the run covers it and its marks are checked too. The
  // narrow range of values makes ties likely.
  std::ranges::generate(run.Storage(x), [&] { return std::byte{random.Ints<uint8_t>(1, 3, 6)[0]}; });
  ASSERT_EQ(run.Forward(y), KivoStatus::kOk);
  const std::span<const std::byte> input = run.Storage(x), output = run.Storage(y);
  // With two rows left, the input's planes follow each other every 2 * row bytes, while the output
  // keeps planes of three rows. The channels thus start at different distances, but k counts alike
  // in both.
  const ptrdiff_t run_bytes = 2 * in.row, out_plane = PitchesOf(run.tensor(y)).plane;
  for (int c = 0; c < 2; ++c) {
    for (ptrdiff_t k = 0; k < run_bytes; ++k) {
      const auto q = [&](int channel) { return input[channel * run_bytes + k]; };
      const auto expected = q(c) == std::max(q(0), q(1)) ? std::byte{255} : std::byte{0};
      EXPECT_EQ(output[c * out_plane + k], expected) << c << " " << k;
    }
  }
}

// An output that starts inside the input's row, other than in place, is written byte after byte: a byte
// already written is what a later one reads. Equal quantisations make byte ReLU max(q, zero point), and PReLU
// with a slope multiplier of 0 and M = 2^s the same; Identity copies.
TEST(Operators, WalkOverlappingRowsByteAfterByte) {
  const Build prelu = [](Value x) {
    return AddLayer(LayerCode::kPrelu, {{x}, {PerChannel<int32_t>({0})}}, [](PreluLayerParams& p) {
      p = {256, 8};
    });
  };
  const struct {
    const char* name;
    Build build;
    int width;
    uint8_t floor;
  } cases[] = {{"ReLU", [](Value x) { return Relu(x, kIn); }, 40, kIn.zero_point},
               {"PReLU", prelu, 40, kIn.zero_point},
               {"Identity", IdentityOf, 16, 0}};
  Random random;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetWriter net;
    // This input only lends its 64 bytes. Input and output are both pointed into it, and the
    // furthest write ends at 5 + 40 = 45.
    const Value room = net.Input({1, 1, 1, 64}, kBytes);
    const Value x = net.Input({1, 1, 1, c.width}, kBytes), y = c.build(x);
    net.Output(y);
    net.Output(room);
    LoadedNet run(net);
    for (const ptrdiff_t shift : {0, 1, 3, 5}) {
      auto* const base = static_cast<uint8_t*>(run.tensor(room).data.get());
      const std::vector<uint8_t> bytes = random.Ints<uint8_t>(64, 0, 255);
      std::ranges::copy(bytes, base);
      std::vector<uint8_t> expected = bytes;
      // This loop goes upwards and reads what it has already written, which is the order the
      // operator must follow. With Identity and a shift of 1, byte 0 spreads over bytes 1 to 16. A
      // copy that loaded several bytes before storing them would differ.
      for (ptrdiff_t i = 0; i < c.width; ++i) expected[shift + i] = std::max(expected[i], c.floor);
      run.tensor(x).data = base;
      run.tensor(y).data = base + shift;
      ASSERT_EQ(run.Forward(y), KivoStatus::kOk);
      // All 64 bytes are compared, so a write beyond the output's width shows too.
      EXPECT_EQ(std::vector(base, base + 64), expected) << shift;
    }
  }
}

TEST(Clamp, TakesALoneConstantForBothBounds) {
  const Build lone = [](Value x) { return AddLayer(LayerCode::kClamp, {{x}, {PerChannel<float>({2})}}); };
  // -5 is raised to 2 and 5 is lowered to 2, so the one constant acts on both sides.
  EXPECT_EQ(RunLayer(lone, Dense<float>({.w = 2}, {-5, 5})).values, (std::vector<float>{2, 2}));
}

template <class T>
void CheckMaxSelect(const Dense<T>& x, const TensorFormat& format, T mark) {
  // An element loses its mark only to a strictly greater one at the same place in another channel,
  // so equal maxima are all marked.
  const auto expected = Tabulate<T>(x.dims, [&](auto e) {
    for (int c = 0; c < x.dims.c; ++c) {
      if (x.at(e.n, c, e.y, e.x) > e.of(x)) return T{0};
    }
    return mark;
  });
  EXPECT_EQ(Difference(RunLayer(MaxSelect, x, format), expected), "");
}

TEST(Selections, MarkTiesAndKeepEqualValues) {
  Random random;
  for (const Dims dims : kShapes) {
    // All floats are negative, so a maximum that started from 0 would leave every element
    // unmarked. EqualSelect writes 0 where its inputs differ, and without zeros among the values a
    // kept one cannot be mistaken for that.
    const Dense<float> a = SmallInts(random, dims, -3, -1), b = SmallInts(random, dims, -3, -1);
    // Bytes from 126 to 129 lie on both sides of 128, where a signed comparison would reverse
    // their order.
    const Dense<uint8_t> q(dims, random.Ints<uint8_t>(a.values.size(), 126, 129));
    CheckMaxSelect(a, {}, 1.0f);
    CheckMaxSelect<uint8_t>(q, kBytes, 255);
    EXPECT_EQ(Difference(RunLayer(IdentityOf, q, kBytes), q), "");

    NetWriter net;
    const Value values = net.Input(dims);
    net.Output(EqualSelect(values, net.Input(dims)));
    LoadedNet run(net);
    ASSERT_EQ(run.Run(a, b), KivoStatus::kOk);
    EXPECT_EQ(Difference(run.Output<float>(),
                         Tabulate<float>(dims, [&](auto e) { return e.of(a) == e.of(b) ? e.of(a) : 0; })),
              "");
  }
  // Every element ties at the lowest finite float, so a maximum that merely stays at such a
  // starting value must still mark them all.
  CheckMaxSelect(Dense<float>({1, 2, 1, 5}, std::numeric_limits<float>::lowest()), {}, 1.0f);
}

TEST(PassThrough, OnlyChecksItsModeAndTouchesNoTensor) {
  NetWriter net;
  const Value x = net.Input({2, 3, 2, 5}), y = AddLayer(LayerCode::kPassThrough, {{x}});
  net.Output(y);
  LoadedNet run(net);
  Random random;
  run.Write(x, RandomFloats(random, x.dims()));
  const std::span<const std::byte> input = run.Storage(x), output = run.Storage(y);
  // The spans look at live memory, so the contents are copied for the comparison after each mode.
  const std::vector<std::byte> input_before(input.begin(), input.end()),
      output_before(output.begin(), output.end());
  for (uint32_t mode = 0; mode < 8; ++mode) {
    run.params<PassThroughLayerParams>(y).mode = static_cast<PassThroughMode>(mode);
    // Modes 0, 1, 3, 4 and 5 are accepted, while 2, 6 and 7 are refused. In both cases the memory
    // stays as it was.
    EXPECT_EQ(run.Forward(y), mode == 2 || mode > 5 ? KivoStatus::kBadArgument : KivoStatus::kOk) << mode;
    EXPECT_TRUE(std::ranges::equal(input, input_before)) << mode;
    EXPECT_TRUE(std::ranges::equal(output, output_before)) << mode;
  }
}

// Spoils the loaded records of a layer and its input.
using Damage = void (*)(Node);

// `writes`: the operator runs with the damage; without a value, what it writes may equal the poison.
void ExpectRefusal(const Build& build, const TensorFormat& format, Damage damage, KivoStatus status,
                   std::optional<bool> writes = false) {
  NetWriter net;
  const Value x = net.Input({2, 3, 4, 5}, format), y = build(x);
  net.Output(y);
  LoadedNet run(net);
  const std::span<const std::byte> storage = run.Storage(y);
  // As a byte this is 66, and as a float about 48.6, a finite positive number. The fill makes the
  // outcome the same in each run.
  std::ranges::fill(run.Storage(x), std::byte{0x42});
  const std::vector<std::byte> before(storage.begin(), storage.end());
  // The output's span and its copy were taken before the damage, so they describe the undamaged
  // tensor even when the record changes.
  damage(run.node(y));
  EXPECT_EQ(run.Forward(y), status);
  // This asks whether an expectation was given, not whether it is true.
  if (writes) {
    EXPECT_EQ(std::ranges::equal(storage, before), !*writes);
  }
}

TEST(Operators, RefuseTensorsThatDoNotFitBeforeWriting) {
  std::vector<Activation> layers(std::begin(kActivations), std::end(kActivations));
  const Constant ones = PerChannel<float>({1, 1, 1});
  layers.push_back({"MaxSelect", MaxSelect, nullptr, true});
  layers.push_back({"EqualSelect", [](Value x) { return EqualSelect(x, x); }, nullptr, false});
  layers.push_back({"Scale", [&](Value x) { return Scale(x, ones, ones); }, nullptr, true});
  layers.push_back({"Eltwise", [](Value x) { return Eltwise(EltwiseMethod::kSum, {x, x}); }, nullptr, true});
  // These have names so that the table of exceptions below can compare them by address. The
  // missing input has none, because no layer here runs without its input.
  constexpr Damage kFewerInputItems = [](Node node) { node.input().dims.n = 1; },
                   kFewerInputChannels = [](Node node) { node.input().dims.c = 2; },
                   kFewerInputRows = [](Node node) { node.input().dims.h = 3; },
                   kNarrowerOutput = [](Node node) { node.output().dims.w = 4; };
  constexpr Damage kMisfits[] = {
      kFewerInputItems,
      kFewerInputChannels,
      kFewerInputRows,
      kNarrowerOutput,
      [](Node node) { node.input().data = nullptr; },
  };
  // Clamp, TanH and byte Scale walk the input's items, so they run with fewer; byte Sigmoid looks up the
  // output's columns; byte ReLU and PReLU walk the input's planes and rows, Scale its planes, and MaxSelect
  // the run of an input plane, into an output that has room for them.
  const auto runs = [](const std::string& name, Damage damage, bool bytes) {
    const bool walks_input = name == "Clamp" || name == "TanH" || (bytes && name == "Scale");
    const bool walks_input_planes = bytes && (name == "ReLU" || name == "PReLU");
    return (damage == kFewerInputItems && walks_input) ||
           (damage == kNarrowerOutput && bytes && name == "Sigmoid") ||
           ((damage == kFewerInputChannels || damage == kFewerInputRows) && walks_input_planes) ||
           (damage == kFewerInputChannels && name == "Scale") ||
           (name == "MaxSelect" && (damage == kFewerInputRows || (bytes && damage == kNarrowerOutput)));
  };
  for (const Activation& layer : layers) {
    SCOPED_TRACE(layer.name);
    const std::string name = layer.name;
    // The default for `writes` holds here, so even the layers that return kOk must leave the
    // output alone.
    ExpectRefusal(
        layer.build, {}, [](Node node) { node.input().type = node.output().type = DataTypeCode::kFloat16; },
        name == "TanH"                                            ? KivoStatus::kBadArgument
        : name == "ReLU" || name == "Identity" || name == "Scale" ? KivoStatus::kOk  // passed over
                                                                  : KivoStatus::kUnsupported);
    for (const bool bytes : {false, true}) {
      for (const Damage& damage : kMisfits) {
        if (bytes && !layer.has_bytes) continue;
        // The loop variable must be a reference, because its address gives the index in kMisfits.
        SCOPED_TRACE(testing::Message()
                     << (bytes ? "bytes, damage " : "floats, damage ") << &damage - kMisfits);
        const bool writes = runs(name, damage, bytes);
        // Bytes MaxSelect marks the input's equal bytes with the poison's own value.
        const bool visible = !(bytes && name == "MaxSelect");
        ExpectRefusal(layer.build, bytes ? kBytes : TensorFormat{}, damage,
                      writes ? KivoStatus::kOk : KivoStatus::kBadArgument,
                      visible ? std::optional(writes) : std::nullopt);
      }
    }
  }
}

TEST(Activations, RefuseBadConstantsAndShifts) {
  // The input has three channels, so two values in the last constant are too few. For Clamp that
  // constant holds the upper bounds.
  constexpr Damage kShorten = [](Node node) { node.constant(node.constant_count() - 1).dims.n = 2; };
  constexpr auto kBad = KivoStatus::kBadArgument;
  ExpectRefusal(PreluOf, {}, kShorten, kBad);
  ExpectRefusal(PreluOf, kBytes, kShorten, kBad);
  ExpectRefusal(
      PreluOf, kBytes, [](Node node) { node.params<PreluLayerParams>().shift = 0; }, kBad);
  ExpectRefusal(ClampOf, {}, kShorten, kBad);
  ExpectRefusal(
      ClampOf, {}, [](Node node) { node.constant().layout = LayoutCode::kNchw; }, kBad);
  // ComputeBytesInFixedPoint runs the same layer with a shift of 16, so a shift as such is
  // accepted and 31 is out of range.
  ExpectRefusal([](Value x) { return HardSwish(x); }, kBytes,
                [](Node node) { node.params<HardSwishLayerParams>().shift = 31; }, kBad);
}

}  // namespace
}  // namespace zeltora::nn

// Eltwise, Eltwise3D, Axpy and Scale.
#include <gmock/gmock.h>

#include <optional>

#include "cases.h"
#include "nn/cpu/common/scratch.h"
#include "nn/cpu/tensor/elementwise/eltwise_kernels.h"

namespace zeltora::nn {
namespace {

using namespace test;
using namespace writer;
using enum EltwiseMethod;

// The row, column and depth counts are left at their defaults of one, so Element::of reads such an
// input at y % 1 and x % 1, one value for a whole plane.
Dims OneByOne(Dims dims) { return {dims.n, dims.c}; }

// Each input gets its own scale and zero point: input 0 has 0.02 and 100, input 1 has 0.023 and
// 109, input 2 has 0.026 and 118. Parameters taken from the wrong input therefore change the
// result.
Quantization QuantizationOf(size_t input) {
  return {0.02f + 0.003f * input, 100 + 9 * static_cast<int>(input)};
}
// Output bytes stand for reals from (0 - 120) * 0.05 = -6 to (255 - 120) * 0.05 = 6.75; whatever
// falls outside saturates, in the references as well.
constexpr Quantization kOutput = {0.05f, 120};

// A network with random inputs, run by the road that it is given.
template <class T>
struct Operands {
  explicit Operands(const std::vector<Dims>& shapes, LayoutCode layout = LayoutCode::kNchw,
                    Road road_taken = Road::kLayerAlone)
      : road(road_taken) {
    Random random;
    for (const Dims& dims : shapes) {
      // inputs.size() is read before the push, so input i is written with QuantizationOf(i).
      // Centred and RealAt rely on that pairing.
      inputs.push_back(net.Input(dims, {DataTypeOf<T>(), layout, QuantizationOf(inputs.size())}));
      if constexpr (std::is_same_v<T, float>) {
        data.push_back(RandomFloats(random, dims, -3, 3));
      } else {
        data.push_back(RandomBytes(random, dims));
      }
    }
  }

  // Each call loads the network afresh, so one layer can be run under several build numbers and
  // the results compared. On the whole-network road y is not consulted: the result is the
  // network's output, so y must have gone through Output() first.
  Dense<T> Run(Value y, uint32_t build = kEngineVersion.build) {
    LoadedNet run(net, CpuTarget(), Guarded(build));
    if (road == Road::kLayerAlone) return Apply(run, y, inputs, data);
    EXPECT_EQ(run.Run(data), KivoStatus::kOk);
    return run.Output<T>();
  }

  Value Output(Value y) {
    net.Output(y);
    return y;
  }

  // The integer side of a byte input, as the kernels' sums need it; RealAt is the same distance
  // from the zero point times the scale. The byte checks build one reference from each.
  int Centred(Element<T> e, size_t i) const { return e.of(data[i]) - QuantizationOf(i).zero_point; }
  double RealAt(Element<T> e, size_t i) const { return Real(e.of(data[i]), QuantizationOf(i)); }

  Road road;
  NetWriter net;
  // inputs[i] and data[i] belong together: Apply and both reference helpers match them by index.
  std::vector<Value> inputs;
  std::vector<Dense<T>> data;
};

// The reference folds the inputs from left to right in float. Float addition and multiplication
// round at each step, so a kernel that grouped three or more inputs differently could differ in
// the last bits.
void CheckFloatEltwise(EltwiseMethod method, const std::vector<Dims>& shapes, Dims align,
                       Road road = Road::kLayerAlone) {
  Operands<float> in(shapes, LayoutCode::kNchw, road);
  const Value y = in.Output(Eltwise(method, in.inputs).AlignTo(align));
  const auto expected = Tabulate<float>(y.dims(), [&](auto e) {
    float result = e.of(in.data[0]);
    for (size_t i = 1; i < shapes.size(); ++i) {
      const float x = e.of(in.data[i]);
      // Any method but kSum and kMax is expected to multiply, which is how kProductAlias is held
      // to the results of kProduct.
      result = method == kSum ? result + x : method == kMax ? std::max(result, x) : result * x;
    }
    return result;
  });
  EXPECT_EQ(Difference(in.Run(y), expected), "") << static_cast<int>(method) << " of " << shapes.size();
}

TEST(Eltwise, CombinesFloatsInOrderAndBroadcasts) {
  for (const Dims full : kShapes) {
    const Dims one = OneByOne(full);
    for (const EltwiseMethod method : {kProduct, kSum, kMax, kProductAlias}) {
      for (const std::vector<Dims>& shapes :
           {std::vector{full, full}, {full, full, full, full}, {one, full}, {one, one, full, one}})
        CheckFloatEltwise(method, shapes, shapes.size() == 2 ? kWidelyPadded : kUnpadded);
    }
  }
  // Fewer channels are spread over blocks: with 2 against 8, output channel c reads channel c / 4,
  // so channels 0 to 3 take the first and 4 to 7 the second.
  CheckFloatEltwise(kProduct, {{2, 2, 3, 5}, {2, 8, 3, 5}}, kUnpadded);
  // Both kinds of broadcast at once: output channel 5 reads channel 5 / (6 / 3) = 2 of the small
  // input, and its single value serves the whole 3 by 5 plane.
  CheckFloatEltwise(kProduct, {{2, 6, 3, 5}, {2, 3, 1, 1}}, kUnpadded);
}

TEST(Eltwise, CombinesOneInputWithAConstantAndActivates) {
  for (const EltwiseMethod method : {kProduct, kSum}) {
    Operands<float> in({{2, 2, 3, 7}});
    const std::vector<float> constant = {2, -3}, slopes = {0.5f, 4};
    // The order of the constants matters: the first is the missing operand, the second holds the
    // PReLU slopes. Without constants a single input is refused, as RefusesWhatItCannotCombine
    // shows.
    const Value y = in.Output(AddLayer(
        LayerCode::kEltwise, {in.inputs, {PerChannel(constant), PerChannel(slopes)}, {}, in.data[0].dims},
        [&](EltwiseLayerParams& p) {
          p.method = method;
          p.activation = FusedActivation::kPrelu;
        }));
    const auto expected = Tabulate<float>(y.dims(), [&](auto e) {
      const float x = method == kSum ? e.of(in.data[0]) + constant[e.c] : e.of(in.data[0]) * constant[e.c];
      // The slope applies to the combined value, not to the input. For a product in channel 1, x =
      // 1 gives 1 * -3 = -3, which is negative and becomes -3 * 4 = -12.
      return x < 0 ? x * slopes[e.c] : x;
    });
    EXPECT_EQ(Difference(in.Run(y), expected), "");
  }
}

// Two references split the blame. The exact one repeats the integer arithmetic with the
// multipliers and shift stored in the layer, and the real one works from the scales. If they
// disagree, the stored parameters are off; if only the run disagrees with the exact one, the
// kernel is.
void CheckByteEltwise(EltwiseMethod method, const std::vector<Dims>& shapes, Dims align,
                      LayoutCode layout = LayoutCode::kNchw, Road road = Road::kLayerAlone) {
  SCOPED_TRACE(testing::Message() << static_cast<int>(method) << " of " << shapes.size() << ", "
                                  << shapes.back());
  Operands<uint8_t> in(shapes, layout, road);
  const Value y = in.Output(Eltwise(method, in.inputs, {.output = kOutput}).AlignTo(align));
  const EltwiseLayerParams p = y.node().params<EltwiseLayerParams>();
  const auto exact = Tabulate<uint8_t>(y.dims(), [&](auto e) {
    // A sum starts at 0 and weighs each input with its own multiplier, while a product starts from
    // the one multiplier it has. The 64 bits are needed: five centred bytes of size 100 already
    // multiply to 10,000,000,000, past what 32 bits hold.
    int64_t sum = method == kSum ? 0 : p.multipliers[0].get();
    for (size_t i = 0; i < shapes.size(); ++i)
      sum = method == kSum ? sum + int64_t{p.multipliers[i]} * in.Centred(e, i) : sum * in.Centred(e, i);
    // The rounding happens once, after all inputs are in. With a shift of 8, a sum of 300 gives
    // (300 + 128) >> 8 = 1, and the zero point makes it 121.
    return Requantized(sum, p.shift, kOutput.zero_point);
  });
  const auto real = Tabulate<uint8_t>(y.dims(), [&](auto e) {
    double result = in.RealAt(e, 0);
    for (size_t i = 1; i < shapes.size(); ++i)
      result = method == kSum ? result + in.RealAt(e, i) : result * in.RealAt(e, i);
    return Byte(result, kOutput);
  });
  // One step of slack is needed because the multipliers are integers and because ties differ: the
  // shift takes -0.5 up to 0, std::round takes it to -1.
  ExpectWithinOne(exact, real);
  EXPECT_EQ(Difference(in.Run(y), exact), "");
  // Under build 282 the bytes are held only to within one of the exact reference, whereas the
  // default build has to match it.
  ExpectWithinOne(in.Run(y, 282), exact);
  // Builds 44 and 45 differ in where three inputs are accumulated, see
  // OnlyOldNetworksAccumulateOnTheHeap, and that must not show in the result.
  EXPECT_EQ(Difference(in.Run(y, 44), in.Run(y, 45)), "");
}

TEST(Eltwise, RequantizesBytes) {
  for (const Dims full : kShapes) {
    const Dims one = OneByOne(full);
    for (const EltwiseMethod method : {kProduct, kSum}) {
      CheckByteEltwise(method, {full, full}, {.w = 8});
      CheckByteEltwise(method, {full, full}, kUnpadded);
      CheckByteEltwise(method, {full, full, full}, kUnpadded);
    }
    // One-by-one operands appear with kProduct alone, since a byte sum refuses them, as the {2, 4,
    // 1, 1} case of RefusesWhatItCannotCombine shows.
    CheckByteEltwise(kProduct, {full, one}, kWidelyPadded);
    CheckByteEltwise(kProduct, {one, full}, {.w = 8});
    CheckByteEltwise(kProduct, {one, full, full, one, full}, {.w = 8});
  }
}

// Three byte inputs or more, as two: rows of one pitch are combined over the whole pitch, the padding from
// the inputs' padding bytes; where an input's rows have another pitch, only the W bytes of each row.
TEST(Eltwise, CombinesThreeByteRowsOverTheirPitch) {
  constexpr Dims kShape = {2, 2, 3, 5};
  for (const EltwiseMethod method : {kSum, kProduct}) {
    // Rows of 5 bytes are padded to 16. With the third input also at 16 all pitches agree; at 32
    // its rows lie further apart than the others.
    for (const int32_t other : {16, 32}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(method) << ", third input's rows to " << other);
      NetWriter net;
      std::vector<Value> inputs;
      for (size_t i = 0; i < 3; ++i) {
        inputs.push_back(net.Input(kShape, Quantized(QuantizationOf(i).scale, QuantizationOf(i).zero_point))
                             .AlignTo({.w = i == 2 ? other : 16}));
      }
      const Value y = Eltwise(method, inputs, {.output = kOutput}).AlignTo({.w = 16});
      net.Output(y);
      LoadedNet run(net);
      Random random;
      for (const Value x : inputs) {
        // The whole storage is filled, padding included, because the expected padding of the
        // output is computed from these very bytes.
        std::ranges::generate(run.Storage(x), [&] { return std::byte{random.Ints<uint8_t>(1, 0, 255)[0]}; });
      }
      // A known mark in every output byte tells bytes that were left alone from bytes that were
      // written.
      std::ranges::fill(run.Storage(y), std::byte{7});
      ASSERT_EQ(run.Forward(y), KivoStatus::kOk);
      const EltwiseLayerParams p = y.node().params<EltwiseLayerParams>();
      const CpuStrides to = CpuStridesOf(run.tensor(y));
      const bool whole_rows = other == 16;
      for (int n = 0; n < kShape.n; ++n) {
        for (int c = 0; c < kShape.c; ++c) {
          for (int h = 0; h < kShape.h; ++h) {
            // The loop runs over the output's pitch and not its width, so columns 5 to 15, the
            // padding, are checked too.
            for (int k = 0; k < to.row; ++k) {
              int64_t result = method == kSum ? 0 : p.multipliers[0].get();
              for (size_t i = 0; i < 3; ++i) {
                const CpuStrides from = CpuStridesOf(run.tensor(inputs[i]));
                // Each input is addressed by its own strides. Using the output's would read the
                // wrong rows of the third input when its pitch is 32.
                const auto q = std::to_integer<int>(
                    run.Storage(inputs[i])[n * from.item + c * from.plane + h * from.row + k]);
                const int d = q - QuantizationOf(i).zero_point;
                result = method == kSum ? result + int64_t{p.multipliers[i]} * d : result * d;
              }
              // With equal pitches the padding holds the formula's result like any other column;
              // otherwise columns from 5 on must still hold the 7.
              const int expected = k < kShape.w || whole_rows
                                       ? static_cast<int>(Requantized(result, p.shift, kOutput.zero_point))
                                       : 7;
              EXPECT_EQ(std::to_integer<int>(run.Storage(y)[n * to.item + c * to.plane + h * to.row + k]),
                        expected)
                  << n << c << h << k;
            }
          }
        }
      }
    }
  }
}

TEST(Eltwise, OnlyOldNetworksAccumulateOnTheHeap) {
  Operands<uint8_t> in({kShapes[4], kShapes[4], kShapes[4]});
  const Value y = in.Output(Eltwise(kSum, in.inputs));
  for (const uint32_t build : {44, 45}) {
    LoadedNet run(in.net, CpuTarget(), Guarded(build));
    Apply(run, y, in.inputs, in.data);
    // After a run under build 45 the accumulator has overwritten the first word of the layer's
    // scratch. Under build 44 that word must still be all ones, because the sums were kept
    // elsewhere.
    EXPECT_EQ(*ScratchOf<uint64_t>(run.node(y)) == UINT64_MAX, build == 44);
  }
}

TEST(Eltwise, ReportsAFailureFromTheInsideOut) {
  Operands<float> in({kShapes[2], kShapes[2]});
  // Code 4 is none of the activations that the layer handles, so the combination is accepted and
  // the failure comes from the activation step inside it.
  const Value y = in.Output(Eltwise(kSum, in.inputs, {static_cast<FusedActivation>(4)}));
  LoadedNet run(in.net);
  // Capturing has to start before Forward, since the messages are printed to stdout while the
  // layer runs.
  testing::internal::CaptureStdout();
  EXPECT_EQ(run.Forward(y), KivoStatus::kBadArgument);
  // The pattern must match the whole text, so a missing, extra or reordered line fails. The
  // innermost function reports first and each caller adds its own line; the number after each @ is
  // left open.
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::MatchesRegex("mf_Kivo_Neon_Relu_For_NonReluOp_FL@[0-9]+: Error: Unsupported relu.4..\n"
                                    "mf_Kivo_EltwiseCommon_Neon_FL@[0-9]+: Error: .* in eltwise.\n"
                                    "[0-9a-f]{32}@[0-9]+: Error: mf_Kivo_EltwiseCommon_Neon_FL. 2\n"));
}

TEST(Eltwise, RefusesWhatItCannotCombine) {
  constexpr Dims kFull = {2, 4, 3, 5};
  constexpr DataTypeCode kFloat = DataTypeCode::kFloat32, kByte = DataTypeCode::kUint8,
                         kHalf = DataTypeCode::kFloat16;
  constexpr auto kUnknown = static_cast<EltwiseMethod>(4);
  constexpr LayoutCode kVolume = LayoutCode::kNcdhw;
  // What fits depends on the method: a sum refuses 2 channels against 4, while
  // CombinesFloatsInOrderAndBroadcasts multiplies 2 against 8. A product still refuses 3 against
  // 4, which do not divide evenly.
  const struct {
    DataTypeCode type;
    EltwiseMethod method;
    // The number of inputs is limited by type and layout. Eleven byte inputs are refused, while
    // ten volumes are added in AddsBytesWithOneRounding; twenty-one float inputs are refused as
    // planes but added as volumes in ReadsItsInputsAsTheOutputLaysThemOut.
    std::vector<Dims> shapes;
    int status;
    // Shifts of 0 and 64 are refused. The default of 8 is accepted, so the other byte cases fail
    // for the reason they name and not for their shift.
    int shift = 8;
    LayoutCode layout = LayoutCode::kNchw;  // kNcdhw for Eltwise3D
  } cases[] = {
      {kHalf, kSum, {kFull, kFull}, 101},
      {kFloat, kUnknown, {kFull, kFull}, 101},
      {kByte, kUnknown, {kFull, kFull}, 2},
      {kByte, kMax, {kFull, kFull}, 101},
      {kFloat, kMax, {kFull}, 2},
      {kFloat, kSum, {kFull}, 2},
      {kByte, kSum, {kFull}, 2},
      {kByte, kProduct, {kFull}, 2},
      {kFloat, kSum, {kFull, {1, 4, 3, 5}}, 2},
      {kFloat, kSum, {kFull, {2, 2, 3, 5}}, 2},
      {kFloat, kProduct, {kFull, {2, 3, 3, 5}}, 2},
      {kFloat, kMax, {kFull, {2, 4, 1, 5}}, 2},
      {kByte, kSum, {kFull, {2, 4, 1, 1}}, 2},
      {kByte, kProduct, {kFull, {2, 2, 3, 5}}, 2},
      {kByte, kSum, {kFull, kFull}, 2, 0},
      {kByte, kSum, {kFull, kFull}, 2, 64},
      {kByte, kSum, std::vector(11, kFull), 2},
      {kFloat, kSum, std::vector(21, kFull), 2},
      {kFloat, kMax, {kFull, kFull}, 101, 8, kVolume},
      {kByte, kMax, {kFull, kFull}, 101, 8, kVolume},
      {kFloat, kSum, {kFull}, 2, 8, kVolume},
      {kByte, kSum, {kFull, kFull}, 2, 0, kVolume},
      {kByte, kSum, std::vector(11, kFull), 2, 8, kVolume},
  };
  for (const auto& c : cases) {
    NetWriter net;
    std::vector<Value> inputs;
    for (const Dims& dims : c.shapes) inputs.push_back(net.Input(dims, {c.type, c.layout}));
    // The output shape is fixed at kFull instead of being derived from the inputs, so shapes that
    // do not fit get as far as the layer's own checks.
    const Value y = AddLayer(LayerCode::kEltwise, {inputs, {}, {}, kFull}, [&](EltwiseLayerParams& p) {
      p.method = c.method;
      p.shift = c.shift;
    });
    net.Output(y);
    LoadedNet run(net);
    // The index is the distance of c from the start of the array, which works only while c is a
    // reference; a copy would lie outside the array.
    EXPECT_EQ(static_cast<int>(run.Forward(y)), c.status) << "case " << &c - cases;
    // A refusal has to come before the first write. Volumes with an activation behave differently,
    // see RefusesAndStillRectifies.
    EXPECT_TRUE(run.Untouched(y));
  }
}

// An output of fewer items and channels than its inputs takes their leading ones.
template <class T>
void CheckLeadingPlanes(EltwiseMethod method) {
  SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(method));
  constexpr Dims kFull = {2, 4, 3, 5}, kLeading = {1, 3, 3, 5};
  Operands<T> in({kFull, kFull});
  const Value y = in.Output(Eltwise(method, in.inputs, {.output = kOutput}));
  const Dense<T> full = in.Run(y);
  LoadedNet run(in.net);
  // The output shrinks after loading, while the inputs keep their 2 items and 4 channels.
  run.tensor(y).dims = kLeading;
  const Dense<T> leading = Apply(run, y, in.inputs, in.data);
  EXPECT_EQ(
      Difference(leading, Tabulate<T>(kLeading, [&](auto e) { return full.at(e.n, e.c, e.d, e.y, e.x); })),
      "");
}

TEST(Eltwise, CombinesTheLeadingItemsAndChannelsOfLargerInputs) {
  for (const EltwiseMethod method : {kSum, kProduct}) {
    CheckLeadingPlanes<float>(method);
    CheckLeadingPlanes<uint8_t>(method);
  }
  // kMax is checked for floats alone because byte inputs refuse it.
  CheckLeadingPlanes<float>(kMax);
}

TEST(Eltwise, BroadcastsFloatsThatAreAllOneByOne) {
  Operands<float> in({{1, 2, 1, 1}, {1, 2, 1, 1}});
  for (const EltwiseMethod method : {kSum, kProduct}) {
    // Nothing in the inputs tells of a 3 by 5 plane, so the output shape is given outright.
    const Value y = AddLayer(LayerCode::kEltwise, {in.inputs, {}, {}, Dims{1, 2, 3, 5}},
                             [&](EltwiseLayerParams& p) { p.method = method; });
    // The second pass adds a second output to the same network. This does no harm on the
    // layer-alone road, where Run executes and reads y itself.
    in.Output(y);
    const Dense<float> out = in.Run(y);
    const auto expected = Tabulate<float>({1, 2, 3, 5}, [&](auto e) {
      const float a = in.data[0].at(0, e.c, 0, 0), b = in.data[1].at(0, e.c, 0, 0);
      return method == kSum ? a + b : a * b;
    });
    EXPECT_EQ(Difference(out, expected), "");
  }
}

TEST(Eltwise, KernelsRunAsTasks) {
  const float a[] = {2, 3}, b[] = {10};
  float product[4];
  const PlaneStack<const float> inputs[] = {{a, 1, 1, 2, 2, 2}, {b, 1, 1, 1, 1, 1}};
  EXPECT_EQ(
      mf_Kivo_EltwiseTask_FL(0, 0, mf_Kivo_EltwiseMUL_Inp1x1_Neon_FL, {inputs, {product, 1, 1, 2, 2, 4}}),
      KivoStatus::kOk);
  // 2 * 10 = 20 and 3 * 10 = 30. The output plane spans four floats for two values, and the kernel
  // sets the other two to 1; the array was not initialised, so they must have been written.
  EXPECT_EQ(std::vector(product, product + 4), (std::vector<float>{20, 30, 1, 1}));

  const uint8_t p = 10, q = 21;
  uint8_t mean = 0;
  const QuantOperand bytes[] = {{{&p, 1, 1, 1, 1, 1}, 0, 128}, {{&q, 1, 1, 1, 1, 1}, 0, 128}};
  EXPECT_EQ(
      mf_Kivo_EltwiseTask_Qua(0, 0, mf_Kivo_EltwiseSum_Neon_Quant, {bytes, {&mean, 1, 1, 1, 1, 1}, 0, 8}),
      KivoStatus::kOk);
  // (10 * 128 + 21 * 128 + 128) >> 8 = 4096 >> 8 = 16, so the mean of 15.5 is rounded up.
  EXPECT_EQ(mean, 16);
}

// 2 items, 3 channels, 2 rows, 11 columns and a depth of 3.
constexpr Dims kVolume = {2, 3, 2, 11, 3};

// Holds for two to five inputs, the counts whose order of addition is spelled out below; a sixth
// would be missing from the reference.
void CheckFloatVolumeSum(size_t count, Road road = Road::kLayerAlone, std::optional<Dims> align = {}) {
  Operands<float> in(std::vector(count, kVolume), LayoutCode::kNcdhw, road);
  const Value y = in.Output(Eltwise(kSum, in.inputs, {FusedActivation::kRelu})
                                .AlignTo(align.value_or(Dims{.d = count == 4 ? 1 : 4})));
  const auto expected = Tabulate<float>(kVolume, [&](auto e) {
    const auto x = [&](int i) { return e.of(in.data[i]); };
    // Input i is paired with input i + count / 2, so four inputs give (0 + 2) + (1 + 3). Float
    // sums depend on this grouping, and adding from left to right could differ in the last bits.
    const float sum = count < 4 ? x(0) + x(1) : (x(0) + x(2)) + (x(1) + x(3));
    // An odd input out is added after all pairs, and the ReLU comes last, once.
    return std::max(count % 2 == 1 ? sum + x(count - 1) : sum, 0.0f);
  });
  EXPECT_EQ(Difference(in.Run(y), expected), "") << count;
}

TEST(Eltwise3d, AddsFloatsInPairs) {
  for (const size_t count : {2, 3, 4, 5}) CheckFloatVolumeSum(count);
}

// The output alone takes each word: rows to a multiple, planes to a power of two, an item's channels to a
// multiple, the rows of volumes to a power of two. Every item and every channel of it is rectified.
TEST(Eltwise3d, RectifiesEveryChannelOfEveryItem) {
  const Dims aligns[] = {{.d = 4}, {.n = 6, .d = 4}, {.c = 32, .d = 4}, {.h = 4, .d = 4}, {.d = 16}};
  for (const Road road : {Road::kLayerAlone, Road::kWholeNetwork}) {
    for (const Dims& align : aligns) CheckFloatVolumeSum(2, road, align);
  }
}

TEST(Eltwise3d, AddsBytesWithOneRounding) {
  // Ten is the longest list here and eleven byte volumes are refused. The reference adds all
  // inputs before it rounds, so a kernel that rounded after each pair would drift away from it.
  for (const size_t count : {2, 3, 10})
    CheckByteEltwise(kSum, std::vector(count, kVolume), {.d = count == 3 ? 1 : 8}, LayoutCode::kNcdhw);
}

TEST(Eltwise3d, RefusesAndStillRectifies) {
  Operands<float> in({kVolume, kVolume}, LayoutCode::kNcdhw);
  const Value y = in.Output(Eltwise(kProduct, in.inputs, {FusedActivation::kRelu}));
  LoadedNet run(in.net);
  // The output is filled with -1 so that the ReLU leaves a trace: the product is refused, yet the
  // values must become 0. A failed status therefore does not mean an untouched output here.
  run.Write(y, Dense<float>(kVolume, -1));
  EXPECT_EQ(run.Forward(y), KivoStatus::kUnsupported);
  EXPECT_EQ(Difference(run.Read<float>(y), Dense<float>(kVolume, 0)), "");

  // This is a reference into the loaded network, so each change below takes effect at the next
  // Forward without loading again.
  auto& params = run.params<EltwiseLayerParams>(y);
  params.method = kSum;
  params.activation = FusedActivation::kRelu6;
  EXPECT_EQ(run.Forward(y), KivoStatus::kBadArgument);
  // The activation is taken back first, so that the last failure can come only from the depth.
  params.activation = FusedActivation::kNone;
  // An input of depth 2 is too shallow for an output of depth 3. The opposite, inputs deeper than
  // the output, is accepted in ReadsItsInputsAsTheOutputLaysThemOut.
  run.tensor(in.inputs[1]).dims.d = 2;
  EXPECT_EQ(run.Forward(y), KivoStatus::kBadArgument);
}

// An unknown code fails at the start of the first item, ReLU6 at the first row: neither fails where there is
// none.
TEST(Eltwise3d, FailsAnActivationWhereItWouldBegin) {
  const struct {
    int items, rows;
    FusedActivation code;
    KivoStatus status;
  } cases[] = {
      {0, 2, static_cast<FusedActivation>(4), KivoStatus::kOk},
      {1, 0, static_cast<FusedActivation>(4), KivoStatus::kBadArgument},
      {1, 0, FusedActivation::kRelu6, KivoStatus::kOk},
      {1, 2, FusedActivation::kRelu6, KivoStatus::kBadArgument},
  };
  for (const auto& c : cases) {
    Operands<float> in({kVolume, kVolume}, LayoutCode::kNcdhw);
    const Value y = in.Output(Eltwise(kSum, in.inputs, {c.code}));
    LoadedNet run(in.net);
    // Inputs and output are cut alike, so their shapes still agree and the activation is the only
    // thing left to fail.
    for (const Value v : {in.inputs[0], in.inputs[1], y}) {
      run.tensor(v).dims.n = c.items;
      run.tensor(v).dims.h = c.rows;
    }
    EXPECT_EQ(run.Forward(y), c.status) << "case " << &c - cases;
  }
}

// Every tensor is read with the output's item size: inputs of more depth, or twenty-one of them, are added
// from their first rows.
TEST(Eltwise3d, ReadsItsInputsAsTheOutputLaysThemOut) {
  Operands<float> in(std::vector(21, kVolume), LayoutCode::kNcdhw);
  const Value y = in.Output(Eltwise(kSum, in.inputs));
  LoadedNet run(in.net);
  for (size_t i = 0; i < in.inputs.size(); ++i) run.Write(in.inputs[i], in.data[i]);
  // The output now has 2 * 2 = 4 rows per channel against the inputs' 3 * 2 = 6. Its row 4 begins
  // channel 1, but in the inputs row 4 still belongs to channel 0, at depth 2.
  run.tensor(y).dims.d = 2;
  ASSERT_EQ(run.Forward(y), KivoStatus::kOk);
  // Counts rows from the start of the tensor with no regard to channel or depth, because that is
  // how the inputs are expected to be read.
  const auto row = [&](Value v, int index) {
    const TensorView<const float> view = ViewOf<const float>(run.tensor(v));
    return view.data + view.pitch.row * index;
  };
  // 2 * 3 * 2 * 2 = 24 rows, all that the output has; the inputs hold 36, and their last 12 are
  // not used.
  for (int index = 0; index < kVolume.n * kVolume.c * 2 * kVolume.h; ++index) {
    for (int column = 0; column < kVolume.w; ++column) {
      // 21 / 2 = 10 pairs, 0 with 10 up to 9 with 19, and input 20 alone at the end: the grouping
      // that CheckFloatVolumeSum spells out for short lists.
      float sum = row(in.inputs[0], index)[column] + row(in.inputs[10], index)[column];
      for (int pair = 1; pair < 10; ++pair)
        sum = sum + (row(in.inputs[pair], index)[column] + row(in.inputs[pair + 10], index)[column]);
      sum = sum + row(in.inputs[20], index)[column];
      EXPECT_EQ(row(y, index)[column], sum) << index << ", " << column;
    }
  }
}

// Planned for rows of 16 and run on rows of 8 from 8 bytes on: the accumulator starts there, although the
// address is not a multiple of 16.
TEST(Eltwise3d, AccumulatesAtItsScratchOffsetAsItIs) {
  constexpr Dims kRow = {1, 1, 1, 8, 1};
  Operands<uint8_t> in(std::vector(3, Dims{1, 1, 1, 16, 1}), LayoutCode::kNcdhw);
  const Value y = in.Output(Eltwise(kSum, in.inputs, {.output = kOutput}));
  LoadedNet run(in.net);
  // The tensors shrink only after loading, when the scratch has been planned for 16 elements.
  // Eight sums of 8 bytes take 64, so they still fit when they start 8 bytes later.
  for (const Value tensor : {in.inputs[0], in.inputs[1], in.inputs[2], y}) run.tensor(tensor).dims = kRow;
  auto& env = run.node(y).env<ScratchEnv>();
  env.scratch = env.scratch + 8;
  const auto& p = run.params<EltwiseLayerParams>(y);
  int64_t sum = 0;
  for (size_t i = 0; i < in.inputs.size(); ++i) {
    // Every byte lies one above its zero point, so each centred value is 1 and the sum is simply
    // that of the multipliers.
    run.Write(in.inputs[i], Dense<uint8_t>(kRow, static_cast<uint8_t>(QuantizationOf(i).zero_point + 1)));
    sum += p.multipliers[i];
  }
  ASSERT_EQ(run.Forward(y), KivoStatus::kOk);
  int64_t first = 0;
  // The scratch holds the sum as accumulated, before the shift, the rounding and the zero point,
  // hence the comparison with the bare sum.
  std::memcpy(&first, run.node(y).net().workspace<std::byte>(env.scratch), sizeof(first));
  EXPECT_EQ(first, sum);
  EXPECT_EQ(
      Difference(run.Read<uint8_t>(y), Dense<uint8_t>(kRow, Requantized(sum, p.shift, kOutput.zero_point))),
      "");
}

template <class T>
Value AddAxpy(Operands<T>& in, const CombineOptions& options) {
  // With two inputs the addend is left out altogether, which is a different layer from one that
  // adds zeros.
  const auto addend = in.inputs.size() == 3 ? std::optional(in.inputs[2]) : std::nullopt;
  return in.Output(Axpy(in.inputs[0], in.inputs[1], addend, options));
}

// The scales come first, then the planes, and for three inputs the addend.
void CheckAxpy(const std::vector<Dims>& shapes, Road road = Road::kLayerAlone) {
  SCOPED_TRACE(testing::Message() << shapes.size() << " inputs, scales " << shapes.front());
  const Dims full = shapes[1];
  const bool adds = shapes.size() == 3;
  // Works on its own copy of e, so the caller's position stays intact for the planes and the
  // addend. The comma returns the copy after both coordinates are cleared.
  const auto corner = [](auto e) { return e.x = e.y = 0, e; };
  Operands<float> floats(shapes, LayoutCode::kNchw, road);
  const auto expected = Tabulate<float>(full, [&](auto e) {
    const float product = corner(e).of(floats.data[0]) * e.of(floats.data[1]);
    // Factors between -3 and 3 with an addend of the same range reach from -12 to 12, so both ends
    // of the ReLU6 clamp can be met.
    return std::clamp(adds ? product + e.of(floats.data[2]) : product, 0.0f, 6.0f);
  });
  EXPECT_EQ(Difference(floats.Run(AddAxpy(floats, {FusedActivation::kRelu6})), expected), "");

  Operands<uint8_t> bytes(shapes, LayoutCode::kNchw, road);
  const Value y = AddAxpy(bytes, {.output = kOutput});
  const AxpyLayerParams p = y.node().params<AxpyLayerParams>();
  const auto exact = Tabulate<uint8_t>(full, [&](auto e) {
    // The product and the addend have separate multipliers but share one shift, so they are added
    // at full precision and rounded once.
    const int64_t product = int64_t{p.product_multiplier} * bytes.Centred(corner(e), 0) * bytes.Centred(e, 1);
    return Requantized(product + (adds ? int64_t{p.addend_multiplier} * bytes.Centred(e, 2) : 0), p.shift,
                       kOutput.zero_point);
  });
  EXPECT_EQ(Difference(bytes.Run(y), exact), "");
  ExpectWithinOne(exact, Tabulate<uint8_t>(full, [&](auto e) {
                    return Byte(
                        bytes.RealAt(corner(e), 0) * bytes.RealAt(e, 1) + (adds ? bytes.RealAt(e, 2) : 0),
                        kOutput);
                  }));
}

TEST(Axpy, ScalesByTheFirstElementOfEachPlane) {
  for (const Dims full : kShapes) {
    // The scales fill a row as wide as the plane, yet only the first of them counts; a kernel that
    // scaled column by column would fail here.
    CheckAxpy({{full.n, full.c, 1, full.w}, full});
    CheckAxpy({OneByOne(full), full, full});
  }
}

TEST(Axpy, ScalesTheLeadingItemsAndChannelsOfLargerInputs) {
  constexpr Dims kLeading = {1, 2, 4, 4};
  for (const bool adds : {false, true}) {
    Operands<float> in(adds ? std::vector<Dims>{{2, 3, 1, 1}, {2, 3, 4, 4}, {2, 3, 4, 4}}
                            : std::vector<Dims>{{2, 3, 1, 1}, {2, 3, 4, 4}});
    const Value y = AddAxpy(in, {});
    const Dense<float> full = in.Run(y);
    LoadedNet run(in.net);
    run.tensor(y).dims = kLeading;
    // As in CheckLeadingPlanes, the full run is read by position: Element::of would divide by 2 /
    // 3 = 0 for these channels.
    EXPECT_EQ(Difference(Apply(run, y, in.inputs, in.data),
                         Tabulate<float>(kLeading, [&](auto e) { return full.at(e.n, e.c, e.d, e.y, e.x); })),
              "");
  }
}

TEST(Axpy, RefusesShapesThatDoNotFit) {
  // In order: scales of two rows, planes with fewer channels than the scales, a row of 9 scales
  // against planes 4 wide, and an addend of 3 rows against 4. The first alone counts as
  // unsupported rather than as a bad argument.
  const std::pair<std::vector<Dims>, KivoStatus> cases[] = {
      {{{1, 2, 2, 2}, {1, 2, 4, 4}}, KivoStatus::kUnsupported},
      {{{1, 2, 1, 1}, {1, 1, 4, 4}}, KivoStatus::kBadArgument},
      {{{1, 2, 1, 9}, {1, 2, 4, 4}}, KivoStatus::kBadArgument},
      {{{1, 2, 1, 1}, {1, 2, 4, 4}, {1, 2, 3, 4}}, KivoStatus::kBadArgument},
  };
  for (const auto& [shapes, status] : cases) {
    Operands<float> in(shapes);
    const Value y = AddAxpy(in, {});
    LoadedNet run(in.net);
    EXPECT_EQ(run.Forward(y), status);
    EXPECT_TRUE(run.Untouched(y));
  }
}

// The caller's generator is taken by reference, so successive calls go on in one sequence and do
// not repeat their constants.
void CheckFloatScale(const Dims& dims, bool per_element, Random& random, Road road = Road::kLayerAlone) {
  SCOPED_TRACE(testing::Message() << dims << (per_element ? " by element" : " by channel"));
  const Dims shape = per_element ? dims : Dims{.c = dims.c};
  const Dense<float> scales = RandomFloats(random, shape), biases = RandomFloats(random, shape);
  const auto constant = [&](const Dense<float>& d) {
    return per_element ? d.AsConstant() : PerChannel(d.values);
  };
  Operands<float> in({dims}, LayoutCode::kNchw, road);
  const Value y =
      in.Output(Scale(in.inputs[0], constant(scales), constant(biases), {FusedActivation::kRelu}));
  const auto expected = Tabulate<float>(dims, [&](auto e) {
    const float x = e.of(in.data[0]);
    // Constants by channel have a single item, and Element::of wraps rows and columns but not
    // items, so the item is wrapped here. The input must be read before this, while e.n still
    // names its own item.
    e.n %= shape.n;
    // std::fma rounds once. A separate multiplication and addition would round twice and could
    // miss the kernel's result in the last bit.
    return std::max(std::fma(x, e.of(scales), e.of(biases)), 0.0f);
  });
  EXPECT_EQ(Difference(in.Run(y), expected), "");
}

TEST(Scale, FusesItsMultiplyAddByChannelOrByElement) {
  Random random(2);
  for (const Dims dims : kShapes) {
    for (const bool per_element : {false, true}) CheckFloatScale(dims, per_element, random);
  }
}

TEST(Scale, ScalesBytesWithTheZeroPointsInTheBias) {
  // The negative scale needs a zero point in the constant's bytes, and the bias of 5000 lies far
  // beyond the output's 6.75, so its channel saturates at 255.
  const std::vector<float> scales = {1.5f, -1.05f, 0.3f, 1}, biases = {0.2f, -1, 2, 5000};
  Operands<uint8_t> in({{2, 4, 3, 19}});
  const Value y = in.Output(Scale(in.inputs[0], PerChannel(scales), PerChannel(biases), {.output = kOutput}));
  LoadedNet run(in.net);
  const Dense<uint8_t> actual = Apply(run, y, in.inputs, in.data);
  const Node node = run.node(y);
  const ScaleLayerParams p = node.params<ScaleLayerParams>();
  const auto exact = Tabulate<uint8_t>(y.dims(), [&](auto e) {
    const int64_t multiplier =
        (node.constant_data<uint8_t>(0)[e.c] - node.constant(0).zero_point) * p.multiplier;
    // The input byte goes in without its zero point taken off. The int32 bias, added after the
    // shift, already makes up for that and holds the output's zero point too, so it takes the
    // place of the offset.
    return Requantized(e.of(in.data[0]) * multiplier, p.shift, node.constant_data<int32_t>(1)[e.c]);
  });
  EXPECT_EQ(Difference(actual, exact), "");
  ExpectWithinOne(actual, Tabulate<uint8_t>(y.dims(), [&](auto e) {
                    return Byte(in.RealAt(e, 0) * scales[e.c] + biases[e.c], kOutput);
                  }));
}

// An output with more channels takes the input's planes first and keeps the others; constants by element
// need a block only for each item that the output has.
TEST(Scale, ScalesTheInputsPlanesIntoTheOutputsItems) {
  for (const bool bytes : {false, true}) {
    SCOPED_TRACE(bytes ? "uint8" : "float");
    NetWriter net;
    // With a scale of 1 and a zero point of 0 a byte equals its real value, so the same numbers
    // serve both types.
    const Value x = bytes ? net.Input({2, 3, 2, 5}, Quantized(1, 0)) : net.Input({2, 3, 2, 5});
    const std::vector<float> scales = {2, -1, 3}, biases = {1, 4, -2};
    const Value y = Scale(x, PerChannel(scales), PerChannel(biases), {.output = Quantization{1, 0}});
    net.Output(y);
    LoadedNet run(net);
    // Only the input loses its third channel; the output keeps three, and nothing feeds the last.
    run.tensor(x).dims.c = 2;
    const Dense<double> data(
        {2, 2, 2, 5},
        std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                            1, 1, 2, 2, 3, 3, 4, 4, 5, 5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10});
    // The first value of item 0 is 1 and gives 2 * 1 + 1 = 3. Channel 1 begins with 11 and gives
    // -11 + 4 = -7, which stays -7 as a float and is clamped to 0 as a byte.
    const auto scaled = [&](auto e) { return scales[e.c] * data.at(e.n, e.c, e.d, e.y, e.x) + biases[e.c]; };
    if (bytes) {
      run.Write(x, Tabulate<uint8_t>(data.dims, [&](auto e) { return data.at(e.n, e.c, e.d, e.y, e.x); }));
    } else {
      run.Write(x, Tabulate<float>(data.dims, [&](auto e) { return data.at(e.n, e.c, e.d, e.y, e.x); }));
    }
    const auto check = [&]<class T>(T) {
      // Read before Forward, since this is what channel 2 must still hold afterwards.
      const Dense<T> was = run.Read<T>(y);
      ASSERT_EQ(run.Forward(y), KivoStatus::kOk);
      EXPECT_EQ(Difference(run.Read<T>(y), Tabulate<T>(y.dims(),
                                                       [&](auto e) {
                                                         // This test must come first: data has two channels,
                                                         // and scaled() would read past them.
                                                         if (e.c >= 2) return was.at(e.n, e.c, e.d, e.y, e.x);
                                                         return static_cast<T>(
                                                             bytes ? std::clamp<double>(scaled(e), 0, 255)
                                                                   : scaled(e));
                                                       })),
                "");
    };
    if (bytes) {
      check(uint8_t{});
    } else {
      check(float{});
    }
  }
  Operands<float> in({{2, 2, 3, 3}});
  // One item's worth of constants, 2 * 3 * 3 = 18 values, for an input of two items.
  const Dense<float> block({1, 2, 3, 3}, std::vector<float>(18, 2.0f));
  const Value y =
      in.Output(AddLayer(LayerCode::kScale, {in.inputs, {block.AsConstant(), block.AsConstant()}}));
  LoadedNet run(in.net);
  // With one output item the single block is enough. For two items the same constants are refused
  // in the next test.
  run.tensor(y).dims.n = 1;
  EXPECT_EQ(Difference(Apply(run, y, in.inputs, in.data),
                       Tabulate<float>({1, 2, 3, 3}, [&](auto e) { return 2 * e.of(in.data[0]) + 2; })),
            "");
}

TEST(Scale, RefusesMissingShortAndUnknownConstants) {
  const Constant two = PerChannel<float>({1, 2}), one = PerChannel<float>({1});
  const Constant one_item = Dense<float>({1, 2, 3, 3}).AsConstant();
  const Constant interleaved(std::vector<float>(36), {2, 2, 3, 3}, LayoutCode::kNhwc);
  // No constants, no bias, a bias one channel short, blocks for one item of two, and blocks of the
  // right size whose layout interleaves the channels.
  for (const std::vector<Constant>& constants :
       {std::vector<Constant>{}, {two}, {two, one}, {one_item, one_item}, {interleaved, interleaved}}) {
    Operands<float> in({{2, 2, 3, 3}});
    const Value y = in.Output(AddLayer(LayerCode::kScale, {in.inputs, constants}));
    LoadedNet run(in.net);
    EXPECT_EQ(run.Forward(y), KivoStatus::kBadArgument);
    EXPECT_TRUE(run.Untouched(y));
  }
}

// The combinations as a caller runs them: the output shapes come from the layers' rules.
TEST(Combinations, GiveTheirResultsInAWholeNetwork) {
  // On this road Run feeds all inputs at once and reads the network's output, so a fault in the
  // planning between layers and tensors can show here that running a layer alone would not meet.
  const Dims full = {2, 3, 5, 17}, one = OneByOne(full);
  CheckFloatEltwise(kSum, {full, full, full}, kWidelyPadded, Road::kWholeNetwork);
  CheckFloatEltwise(kProduct, {one, full}, kUnpadded, Road::kWholeNetwork);
  CheckByteEltwise(kSum, {full, full}, {.w = 8}, LayoutCode::kNchw, Road::kWholeNetwork);
  CheckFloatVolumeSum(3, Road::kWholeNetwork);
  CheckByteEltwise(kSum, std::vector(3, kVolume), {.d = 8}, LayoutCode::kNcdhw, Road::kWholeNetwork);
  CheckAxpy({{full.n, full.c, 1, full.w}, full}, Road::kWholeNetwork);
  CheckAxpy({one, full, full}, Road::kWholeNetwork);
  Random random(2);
  CheckFloatScale(full, false, random, Road::kWholeNetwork);
  CheckFloatScale(full, true, random, Road::kWholeNetwork);
}

}  // namespace
}  // namespace zeltora::nn

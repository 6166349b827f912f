// Softmax.
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "base/numeric.h"
#include "math_cases.h"
#include "netwriter/layers/normalization.h"
#include "nn/cpu/common/scratch.h"

namespace zeltora::nn {
namespace {

using namespace test;
using namespace writer;

// Line lengths run from 1, where the share is 1, to 17. Lengths such as 9 and 17 leave one element
// over after groups of 8 or 16.
constexpr Dims kShapes[] = {{1, 1, 1, 1}, {2, 3, 2, 5},  {1, 4, 3, 7},
                            {2, 2, 9, 9}, {1, 3, 4, 17}, {2, 5, 1, 8}};

// Calls visit(line) with the indices of every line along `axis`.
template <class Visit>
void ForEachLine(const Dims& dims, int axis, Visit visit) {
  ForEachIndex(dims, [&](int n, int c, int d, int y, int x) {
    const int first[] = {0, c, y, x};
    // A line is built just from its first element, so it is visited once and not once per element.
    // The entry for dimension 0 is fixed at 0 and filters nothing, so axis has to be C, H or W.
    if (first[axis] != 0) return;
    std::vector<size_t> line;
    for (int i = 0; i < dims[axis]; ++i) {
      int at[] = {n, c, y, x};
      at[axis] = i;
      // Positions come from Dense's own index function, so the references work along any of the
      // three axes without strides of their own. For {1, 1, 2, 3} along W the lines are 0, 1, 2
      // and 3, 4, 5.
      line.push_back(Dense<float>(dims).index(at[0], at[1], d, at[2], at[3]));
    }
    visit(line);
  });
}

Dense<float> ReferenceSoftmax(const Dense<float>& x, int axis) {
  Dense<float> y(x.dims);
  ForEachLine(x.dims, axis, [&](const std::vector<size_t>& line) {
    // With the largest value subtracted, the exponents are at most 0 and the largest element adds
    // exactly 1. The sum is therefore at least 1: it cannot overflow, and the division cannot be
    // by zero.
    double largest = -INFINITY, sum = 0;
    for (const size_t i : line) largest = std::max<double>(largest, x.values[i]);
    for (const size_t i : line) sum += std::exp(x.values[i] - largest);
    for (const size_t i : line) y.values[i] = static_cast<float>(std::exp(x.values[i] - largest) / sum);
  });
  return y;
}

TEST(Softmax, NormalisesFloatsAlongEachAxis) {
  Random random;
  for (const Dims dims : kShapes) {
    for (const int axis : {kAxisC, kAxisH, kAxisW}) {
      SCOPED_TRACE(testing::Message() << dims << " along " << axis);
      const Dense<float> x = RandomFloats(random, dims, -8, 8);
      NetWriter net;
      const Value input = net.Input(dims);
      const Value y = Softmax(input.AlignTo({.c = 8}), axis).AlignTo({.c = 16});
      net.Output(y);
      // The same net is loaded for an older build and for the current one, and both must meet the
      // same reference within 1e-6.
      for (const uint32_t build : {282u, kEngineVersion.build}) {
        LoadedNet run(net, CpuTarget(), Guarded(build));
        EXPECT_EQ(
            Difference(RunLayer<float>(run, y, {input}, std::vector{x}), ReferenceSoftmax(x, axis), 1e-6),
            "");
      }
    }
  }
}

TEST(Softmax, SubtractsTheLargestValueFirst) {
  NetWriter net;
  const Value input = net.Input({1, 1, 2, 3});
  const Value y = Softmax(input, kAxisW);
  net.Output(y);
  LoadedNet run(net);
  // The first row gives 0.1353, 0.3679 and 1 over a sum of 1.5032. In the second, exp(1000) would
  // be infinite and the shares not numbers. After the subtraction it is 1, 1 and 0 over 2.
  const Dense<float> out = RunLayer<float>(
      run, y, {input}, std::vector{Dense<float>({1, 1, 2, 3}, {1, 2, 3, 1000, 1000, -1e30f})});
  EXPECT_THAT(out.values,
              testing::Pointwise(testing::FloatNear(1e-4f), {0.0900f, 0.2447f, 0.6652f, 0.5f, 0.5f, 0.0f}));
}

// y = z + (R * T[m - q] + 2^21) >> 22 with R = 2^22 / (output scale * the line's sum of T).
Dense<uint8_t> ReferenceByteSoftmax(const Dense<uint8_t>& x, int axis, const SoftmaxLayerParams& p,
                                    Quantization out) {
  Dense<uint8_t> y(x.dims);
  ForEachLine(x.dims, axis, [&](const std::vector<size_t>& line) {
    int largest = 0;
    uint32_t sum = 0;
    for (const size_t i : line) largest = std::max<int>(largest, x.values[i]);
    for (const size_t i : line) sum += p.exp_table[largest - x.values[i]];
    // A line whose table entries sum to 0 makes this a floating division by zero, not a trap. Its
    // entries are then 0 as well, so the products vanish and the outputs are the zero point.
    const auto share = SaturateCast<int32_t>(float{1 << 22} / (out.scale * static_cast<float>(sum)));
    for (const size_t i : line) {
      // The product is taken in 64 bits, as R can fill an int32_t and T reaches 65535. Adding
      // 2^21, half of the 2^22 divided away, rounds to nearest with halves upwards.
      const int64_t scaled = (int64_t{share} * p.exp_table[largest - x.values[i]] + (1 << 21)) >> 22;
      y.values[i] = static_cast<uint8_t>(std::clamp<int64_t>(scaled + out.zero_point, 0, 255));
    }
  });
  return y;
}

TEST(Softmax, SharesOutBytesByTheTable) {
  // At an output scale of 1 / 256 a share of 1 would be 256, one more than a byte holds, so it
  // saturates at 255.
  constexpr Quantization kIn = {0.06f, 128}, kOut = {1.0f / 256, 0};
  Random random;
  for (const Dims dims : kShapes) {
    for (const int axis : {kAxisC, kAxisH, kAxisW}) {
      SCOPED_TRACE(testing::Message() << dims << " along " << axis);
      const Dense<uint8_t> x = RandomBytes(random, dims);
      NetWriter net;
      const Value input = net.Input(dims, Quantized(kIn.scale, kIn.zero_point));
      const Value y = Softmax(input.AlignTo({.w = 8}), axis, kOut).AlignTo({.w = 16});
      net.Output(y);
      LoadedNet run(net);
      const Dense<uint8_t> out = RunLayer<uint8_t>(run, y, {input}, std::vector{x});
      EXPECT_EQ(Difference(out, ReferenceByteSoftmax(x, axis, run.params<SoftmaxLayerParams>(y), kOut)), "");
      // The older build must give the same bytes as the current one, not merely close ones.
      LoadedNet old_run(net, CpuTarget(), Guarded(59));
      EXPECT_EQ(Difference(RunLayer<uint8_t>(old_run, y, {input}, std::vector{x}), out), "");

      // Against real numbers, within the table's rounding.
      Dense<float> real(dims);
      for (size_t i = 0; i < x.values.size(); ++i)
        real.values[i] = static_cast<float>(RealOf(x.values[i], kIn));
      // The byte reference reads the layer's own table, so it would agree even if the table were
      // wrong. Comparing with the softmax of the real inputs checks the table's values too. The
      // min repeats the saturation at 255.
      const Dense<float> shares = ReferenceSoftmax(real, axis);
      for (size_t i = 0; i < x.values.size(); ++i)
        ASSERT_NEAR(out.values[i], std::min(shares.values[i] * 256, 255.0f), 1.5) << i;
    }
  }
}

// One row of the planned two by two, so that the lines planned for four lie in much less room: float maxima
// 4 bytes apart inside the maxima's area, a byte maximum just before its sum inside the sums' area. Aligning
// either address would make the two one.
TEST(Softmax, TakesItsLinesAtTheirExactOffsets) {
  constexpr Quantization kOut = {1.0f / 256, 0};
  for (const bool bytes : {false, true}) {
    SCOPED_TRACE(bytes ? "uint8" : "float32");
    NetWriter net;
    const Value input = bytes ? net.Input({1, 2, 2, 3}, Quantized(0.06f, 128)) : net.Input({1, 2, 2, 3});
    const Value y = Softmax(input, kAxisW, kOut);
    net.Output(y);
    LoadedNet run(net, CpuTarget(), Guarded(kEngineVersion.build));
    // The shapes shrink after loading, so the scratch areas keep the size planned for 2 * 2 = 4
    // lines while a single line of three is computed.
    for (const Value v : {input, y}) {
      run.tensor(v).dims.c = 1;
      run.tensor(v).dims.h = 1;
    }
    auto& env = run.node(y).env<TwoScratchEnv>();
    // These two steps depend on their order, since the second area is placed from the moved first
    // one. For bytes the maximum lies at offset 3 of the old sums' area and the sum at offset 4.
    // For floats both lie in the old maxima's area, at offsets 4 and 8.
    env.scratch = bytes ? env.second_scratch + 3 : env.scratch + 4;
    env.second_scratch = env.scratch + (bytes ? 1 : 4);
    if (bytes) {
      const Dense<uint8_t> x = {{1, 1, 1, 3}, {200, 199, 180}};
      EXPECT_EQ(Difference(RunLayer<uint8_t>(run, y, {input}, std::vector{x}),
                           ReferenceByteSoftmax(x, kAxisW, run.params<SoftmaxLayerParams>(y), kOut)),
                "");
    } else {
      const Dense<float> x = {{1, 1, 1, 3}, {1, 2, 3}};
      EXPECT_EQ(
          Difference(RunLayer<float>(run, y, {input}, std::vector{x}), ReferenceSoftmax(x, kAxisW), 1e-6),
          "");
    }
  }
}

// A 32-bit product of R and T would wrap: R is about 2^22 / (scale * 2 T[0]) here.
TEST(Softmax, WorksThroughTheWorkedBytes) {
  // In the first case the sum is 256 + 94 = 350, and 256 * 256 / 350 = 187.2 gives 187 while 94 *
  // 256 / 350 = 68.75 gives 69. In the last, R saturates near 2^31, the first share comes to 512
  // and is held at 255, and the entry of 0 gives 0.
  const struct {
    std::vector<uint16_t> table;
    float scale;
    std::vector<uint8_t> line, expected;
  } cases[] = {{{256, 94}, 1.0f / 256, {200, 199}, {187, 69}},
               {{7, 3}, 1.0f / 256, {9, 9}, {128, 128}},
               {{65535, 3}, 1.0f / 256, {9, 9}, {128, 128}},
               {{1, 0}, 1e-6f, {5, 4}, {255, 0}}};
  // Nine rows of the line: eight lines take the vector reciprocal, one the scalar.
  constexpr Dims kRows = {1, 1, 9, 2};
  const auto repeated = [](const std::vector<uint8_t>& line) {
    std::vector<uint8_t> rows;
    for (int y = 0; y < kRows.h; ++y) rows.insert(rows.end(), line.begin(), line.end());
    return rows;
  };
  for (const auto& c : cases) {
    NetWriter net;
    const Value input = net.Input(kRows, Quantized(1, 0));
    const Value y = Softmax(input, kAxisW, {c.scale, 0});
    net.Output(y);
    LoadedNet run(net);
    auto& p = run.params<SoftmaxLayerParams>(y);
    // Two entries are enough, because the bytes in these lines differ from their largest by 0 or
    // 1. The rest of the loaded table is not read.
    p.exp_table[0] = c.table[0];
    p.exp_table[1] = c.table[1];
    EXPECT_EQ(RunLayer<uint8_t>(run, y, {input}, std::vector{Dense<uint8_t>(kRows, repeated(c.line))}).values,
              repeated(c.expected))
        << &c - cases;
  }
}

// Runs along and across the lines of 8 and 16 bytes and beyond, with tables and scales that make shares of
// every size: products past 32 bits, negative shares, lines whose table sums are 0.
TEST(Softmax, SharesOutBytesByAnyTableAndScale) {
  constexpr Dims kLongRuns[] = {{2, 17, 3, 24}, {1, 3, 33, 17}, {1, 40, 1, 1}};
  // The cases reach different ends of the arithmetic. A scale of 3 leaves shares of at most 1 / 3,
  // which round to 0, so the outputs are 77. The negative scale counts down from 200 and is held
  // at 0. Entries that are all 0 give sums of 0.
  const struct {
    float scale;
    int zero_point;
    int largest_entry;
  } cases[] = {{1.0f / 256, 0, 65535},
               {1e-6f, 3, 65535},
               {3.0f, 77, 300},
               {-1.0f / 256, 200, 65535},
               {1.0f / 256, 0, 0}};
  Random random;
  for (const auto& c : cases) {
    for (const Dims dims : kLongRuns) {
      for (const int axis : {kAxisC, kAxisH, kAxisW}) {
        SCOPED_TRACE(testing::Message() << dims << " along " << axis << ", case " << &c - cases);
        const Quantization out_quantization = {c.scale, c.zero_point};
        NetWriter net;
        const Value input = net.Input(dims, Quantized(0.06f, 128));
        const Value y = Softmax(input.AlignTo({.w = 8}), axis, out_quantization).AlignTo({.w = 16});
        net.Output(y);
        LoadedNet run(net);
        auto& p = run.params<SoftmaxLayerParams>(y);
        // The entries are random and need not fall with distance as exponentials do. The layer has
        // to look up each distance and cannot count on the largest byte having the largest entry.
        const std::vector<uint16_t> table = random.Ints<uint16_t>(256, 0, c.largest_entry);
        for (size_t d = 0; d < table.size(); ++d) p.exp_table[d] = table[d];
        const Dense<uint8_t> x = RandomBytes(random, dims);
        EXPECT_EQ(Difference(RunLayer<uint8_t>(run, y, {input}, std::vector{x}),
                             ReferenceByteSoftmax(x, axis, p, out_quantization)),
                  "");
      }
    }
  }
}

// Whether `out` holds the softmax of `in` where the indices of `in` reach, and poison elsewhere.
template <class T, class Reference>
std::string HoldsWhereTheInputLies(const Dense<T>& out, const Dense<T>& in, Reference reference) {
  const Dense<T> expected = reference(in);
  std::ostringstream faults;
  ForEachIndex(out.dims, [&](int n, int c, int d, int y, int x) {
    // The reference has just the input's shape, so expected may be read at inside indices alone,
    // and the conditional below keeps to that. Indices beyond any one of the input's extents must
    // be unwritten.
    const bool inside = n < in.dims.n && c < in.dims.c && y < in.dims.h && x < in.dims.w;
    const T value = out.at(n, c, d, y, x);
    const bool right =
        inside ? std::abs(static_cast<double>(value) - expected.at(n, c, d, y, x)) <= 1e-6
               : std::memcmp(&value, std::vector<std::byte>(sizeof(T), kPoisonByte).data(), sizeof(T)) == 0;
    // The report stops growing at about 400 characters, so a wholly wrong output does not flood
    // the log.
    if (!right && faults.tellp() < 400) faults << " (" << n << ", " << c << ", " << y << ", " << x << ")";
  });
  return faults.str();
}

// The lines are the input's. An output larger in any dimension takes them at the same indices and keeps the
// rest; one smaller in any dimension is refused before anything is written.
TEST(Softmax, WritesTheInputsLinesIntoAnOutputThatHoldsThem) {
  constexpr Dims kPlanned = {2, 3, 4, 6};
  // Takes one off a single extent: axis 2 turns {2, 3, 4, 6} into {2, 3, 3, 6}.
  const auto smaller = [&](int axis) {
    Dims dims = kPlanned;
    dims[axis] -= 1;
    return dims;
  };
  Random random;
  for (const bool bytes : {false, true}) {
    // Here axis is the dimension that is made smaller, the batch included, while lines is the axis
    // of the softmax. Shrinking along the lines shortens them, and shrinking across them leaves
    // fewer.
    for (const int axis : {0, 1, 2, 3}) {
      for (const int lines : {kAxisC, kAxisH, kAxisW}) {
        SCOPED_TRACE(testing::Message()
                     << (bytes ? "uint8" : "float32") << ", dimension " << axis << " along " << lines);
        NetWriter net;
        const Value input = bytes ? net.Input(kPlanned, Quantized(0.06f, 128)) : net.Input(kPlanned);
        const Value y = Softmax(input, lines, {1.0f / 256, 0});
        net.Output(y);
        LoadedNet run(net);
        const Dims in_dims = smaller(axis);
        // The input's shape is changed after loading, so the output keeps the planned, larger one.
        // The poison goes in before the run, or elements outside the input could not be told from
        // written ones.
        run.tensor(input).dims = in_dims;
        run.Poison(y);
        if (bytes) {
          const SoftmaxLayerParams& p = run.params<SoftmaxLayerParams>(y);
          const Dense<uint8_t> x = RandomBytes(random, in_dims);
          EXPECT_EQ(HoldsWhereTheInputLies(RunLayer<uint8_t>(run, y, {input}, std::vector{x}), x,
                                           [&](const Dense<uint8_t>& v) {
                                             return ReferenceByteSoftmax(v, lines, p, {1.0f / 256, 0});
                                           }),
                    "");
        } else {
          const Dense<float> x = RandomFloats(random, in_dims, -8, 8);
          EXPECT_EQ(HoldsWhereTheInputLies(RunLayer<float>(run, y, {input}, std::vector{x}), x,
                                           [&](const Dense<float>& v) { return ReferenceSoftmax(v, lines); }),
                    "");
        }

        // The other way round.
        run.tensor(input).dims = kPlanned;
        run.tensor(y).dims = in_dims;
        run.Poison(y);
        testing::internal::CaptureStdout();
        EXPECT_EQ(run.Forward(y), KivoStatus::kBadArgument);
        EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("smaller than its input"));
        EXPECT_TRUE(run.Untouched(y));
      }
    }
  }
}

TEST(Softmax, RefusesUnknownAxesAndTypes) {
  // Axes 0 and 4 lie just outside the three that are supported. The float16 case has a valid axis,
  // so there the type alone must cause the refusal, which unlike InnerProduct's is an error
  // status.
  const struct {
    DataTypeCode type;
    int32_t axis;
    uint32_t build;
    int status;
  } cases[] = {
      {DataTypeCode::kFloat32, 0, 342, 101}, {DataTypeCode::kFloat32, 4, 282, 101},
      {DataTypeCode::kUint8, 0, 342, 101},   {DataTypeCode::kUint8, 0, 59, 101},
      {DataTypeCode::kFloat16, 1, 342, 101},
  };
  for (const auto& c : cases) {
    NetWriter net;
    const Value input = net.Input({2, 3, 4, 5}, {.type = c.type});
    const Value y = AddLayer(LayerCode::kSoftmax, {{input}});
    net.Output(y);
    LoadedNet run(net, CpuTarget(), Guarded(c.build));
    // The axis is set on the loaded node, so it is the run that has to check it, and it must do so
    // before writing.
    run.params<SoftmaxLayerParams>(y).axis = c.axis;
    testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<int>(run.Forward(y)), c.status) << &c - cases;
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(run.Untouched(y));
  }
}

// Softmax as a caller runs it: the shape inferred by the layer's rule, then every node.
TEST(Softmax, GivesItsResultsInAWholeNetwork) {
  Random random;
  const Dims dims = {2, 3, 4, 17};
  const Dense<float> x = RandomFloats(random, dims, -8, 8);
  // RunNetwork is handed the input values alone, so the output's shape comes from the net. Softmax
  // keeps the shape of its input, and a width of 17 gives lines longer than 16 along W.
  for (const int axis : {kAxisC, kAxisW}) {
    SCOPED_TRACE(axis);
    NetWriter net;
    net.Output(Softmax(net.Input(dims), axis));
    LoadedNet run(net);
    EXPECT_EQ(Difference(RunNetwork<float>(run, std::vector{x}), ReferenceSoftmax(x, axis), 1e-6), "");
  }
}

}  // namespace
}  // namespace zeltora::nn

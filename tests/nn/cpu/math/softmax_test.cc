// Softmax.
#include <gmock/gmock.h>

#include <cmath>

#include "base/numeric.h"
#include "math_cases.h"
#include "netwriter/layers/normalization.h"
#include "nn/cpu/common/scratch.h"

namespace zeltora::nn {
namespace {

using namespace test;
using namespace writer;

constexpr Dims kShapes[] = {{1, 1, 1, 1}, {2, 3, 2, 5},  {1, 4, 3, 7},
                            {2, 2, 9, 9}, {1, 3, 4, 17}, {2, 5, 1, 8}};

// Calls visit(line) with the indices of every line along `axis`.
template <class Visit>
void ForEachLine(const Dims& dims, int axis, Visit visit) {
  ForEachIndex(dims, [&](int n, int c, int d, int y, int x) {
    const int first[] = {0, c, y, x};
    if (first[axis] != 0) return;
    std::vector<size_t> line;
    for (int i = 0; i < dims[axis]; ++i) {
      int at[] = {n, c, y, x};
      at[axis] = i;
      line.push_back(Dense<float>(dims).index(at[0], at[1], d, at[2], at[3]));
    }
    visit(line);
  });
}

Dense<float> ReferenceSoftmax(const Dense<float>& x, int axis) {
  Dense<float> y(x.dims);
  ForEachLine(x.dims, axis, [&](const std::vector<size_t>& line) {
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
      for (const uint32_t build : {282u, kEngineVersion.build}) {
        LoadedNet run(net, CpuTarget(), Guarded(build));
        EXPECT_EQ(
            Difference(RunLayer<float>(run, y, {input}, std::vector{x}), ReferenceSoftmax(x, axis), 1e-6),
            "");
      }
    }
  }
}

TEST(Softmax, TakesItsLinesAtTheirExactOffsets) {
  // Lines planned for four rows hold those of one row, 4 bytes apart; aligning them would make them one.
  NetWriter net;
  const Value input = net.Input({1, 2, 2, 3});
  const Value y = Softmax(input, kAxisW);
  net.Output(y);
  LoadedNet run(net, CpuTarget(), Guarded(kEngineVersion.build));
  for (const Value v : {input, y}) {
    run.tensor(v).dims.c = 1;
    run.tensor(v).dims.h = 1;
  }
  auto& env = run.node(y).env<TwoScratchEnv>();
  env.scratch = env.scratch + 4;
  env.second_scratch = env.scratch + 4;
  const Dense<float> x = {{1, 1, 1, 3}, {1, 2, 3}};
  EXPECT_EQ(Difference(RunLayer<float>(run, y, {input}, std::vector{x}), ReferenceSoftmax(x, kAxisW), 1e-6),
            "");
}

TEST(Softmax, SubtractsTheLargestValueFirst) {
  NetWriter net;
  const Value input = net.Input({1, 1, 2, 3});
  const Value y = Softmax(input, kAxisW);
  net.Output(y);
  LoadedNet run(net);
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
    const auto share = SaturateCast<int32_t>(float{1 << 22} / (out.scale * static_cast<float>(sum)));
    for (const size_t i : line) {
      const int64_t scaled = (int64_t{share} * p.exp_table[largest - x.values[i]] + (1 << 21)) >> 22;
      y.values[i] = static_cast<uint8_t>(std::clamp<int64_t>(scaled + out.zero_point, 0, 255));
    }
  });
  return y;
}

TEST(Softmax, SharesOutBytesByTheTable) {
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
      LoadedNet old_run(net, CpuTarget(), Guarded(59));
      EXPECT_EQ(Difference(RunLayer<uint8_t>(old_run, y, {input}, std::vector{x}), out), "");

      // Against real numbers, within the table's rounding.
      Dense<float> real(dims);
      for (size_t i = 0; i < x.values.size(); ++i)
        real.values[i] = static_cast<float>(RealOf(x.values[i], kIn));
      const Dense<float> shares = ReferenceSoftmax(real, axis);
      for (size_t i = 0; i < x.values.size(); ++i)
        ASSERT_NEAR(out.values[i], std::min(shares.values[i] * 256, 255.0f), 1.5) << i;
    }
  }
}

// A 32-bit product of R and T would wrap: R is about 2^22 / (scale * 2 T[0]) here.
TEST(Softmax, WorksThroughTheWorkedBytes) {
  const struct {
    std::vector<uint16_t> table;
    float scale;
    std::vector<uint8_t> line, expected;
  } cases[] = {{{256, 94}, 1.0f / 256, {200, 199}, {187, 69}},
               {{7, 3}, 1.0f / 256, {9, 9}, {128, 128}},
               {{65535, 3}, 1.0f / 256, {9, 9}, {128, 128}},
               {{1, 0}, 1e-6f, {5, 4}, {255, 0}}};
  // Five rows of the line: four lines take the vector reciprocal, one the scalar.
  constexpr Dims kRows = {1, 1, 5, 2};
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
    p.exp_table[0] = c.table[0];
    p.exp_table[1] = c.table[1];
    EXPECT_EQ(RunLayer<uint8_t>(run, y, {input}, std::vector{Dense<uint8_t>(kRows, repeated(c.line))}).values,
              repeated(c.expected))
        << &c - cases;
  }
}

TEST(Softmax, RefusesUnknownAxesAndTypes) {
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

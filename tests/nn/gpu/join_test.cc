// Eltwise and Concat.
#include <algorithm>

#include "nn/gpu/gpu_fixture.h"
#include "support/nn/conv_reference.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;

// Operands with their network inputs, and the slopes of their activation.
struct Operands {
  // Values and network inputs are added in the same order, so values[i] belongs to input i, as
  // ExpectOnGpu requires.
  explicit Operands(const std::vector<Dims>& shapes, FusedActivation fused = FusedActivation::kNone)
      : activation(fused) {
    for (const Dims& dims : shapes) {
      // Small integers keep float32 results exact: eight factors of 3 make 6561, and a slope of 2
      // makes 13122. Float16 is exact for every integer only up to 2048, hence the tolerance for
      // it in the eltwise test.
      values.push_back(SmallInts(random, dims, -3, 3));
      wiring.inputs.push_back(net.Input(dims));
    }
  }

  // Slopes are drawn for any activation but become a constant for kPrelu alone. Call this after
  // adding any constant operand, because the slopes go to the end of the constants.
  void AddSlopes(int32_t channels) {
    slopes = random.Ints<float>(channels, -2, 2);
    if (activation == FusedActivation::kPrelu) wiring.constants.push_back(PerChannel(slopes));
  }

  Random random;
  NetWriter net;
  FusedActivation activation;
  std::vector<Floats> values;
  std::vector<float> slopes;
  Wiring wiring;
};

Value WriteEltwise(Operands& operands, EltwiseMethod method) {
  int32_t channels = 0;
  // Smaller operands are stretched to the largest, so the output has the largest channel count,
  // and one slope is needed for each of its channels.
  for (const Floats& operand : operands.values) channels = std::max(channels, operand.dims.c);
  operands.AddSlopes(channels);
  const Value y = AddLayer(LayerCode::kEltwise, operands.wiring, [&](EltwiseLayerParams& params) {
    params.method = method;
    params.activation = operands.activation;
  });
  operands.net.Output(y);
  return y;
}

double Combine(EltwiseMethod method, double a, double b) {
  return method == EltwiseMethod::kSum ? a + b : method == EltwiseMethod::kMax ? std::max(a, b) : a * b;
}

TEST(GpuEltwise, BroadcastsAndChains) {
  constexpr Dims kFull = {2, 6, 7, 10};
  constexpr Dims kVolume = {2, 3, 3, 5, 4};
  const struct {
    std::vector<Dims> shapes;
    // Compared with the first kernel of the layer only, so the chain {2, 6}, full, {}, full
    // expects the vector kernel although its later steps differ.
    const char* kernel;
  } kCases[] = {
      {{kFull, kFull}, "eltwise_matrix_matrix"},
      {{kFull, {2, 2, 7, 10}}, "eltwise_matrix_matrix"},
      {{{2, 1, 7, 10}, kFull}, "eltwise_matrix_matrix"},
      {{kVolume, kVolume}, "eltwise_matrix_matrix"},
      {{{2, 3, 3, 5}, kVolume}, "eltwise_matrix_matrix"},
      {{kFull, {2, 6}}, "eltwise_matrix_vector"},
      {{{2, 3}, kVolume}, "eltwise_matrix_vector"},
      {{kFull, {}}, "eltwise_matrix_scalar"},
      {{{}, {1, 6, 7, 10}}, "eltwise_matrix_scalar"},
      {{{2, 6}, kFull, {}, kFull}, "eltwise_matrix_vector"},
      {std::vector<Dims>(8, kFull), "eltwise_matrix_matrix"},
  };
  for (const auto& c : kCases) {
    for (const EltwiseMethod method : {EltwiseMethod::kProduct, EltwiseMethod::kSum, EltwiseMethod::kMax}) {
      SCOPED_TRACE(testing::PrintToString(c.shapes) + ", method " + std::to_string(static_cast<int>(method)));
      Operands operands(c.shapes, FusedActivation::kPrelu);
      const Dims out = WriteEltwise(operands, method).dims();
      const Floats expected = Generate(out, [&](int n, int channel, int d, int y, int x) {
        const auto stretched = [&](const Floats& t) {
          // Batch, depth, row and column repeat by remainder, but channels stretch in groups: with
          // 2 channels against 6, outputs 0 to 2 read channel 0 and outputs 3 to 5 read channel 1.
          // A remainder would alternate them.
          return t.at(n % t.dims.n, channel / (out.c / t.dims.c), d % t.dims.d, y % t.dims.h, x % t.dims.w);
        };
        double result = stretched(operands.values.front());
        for (size_t i = 1; i < c.shapes.size(); ++i)
          result = Combine(method, result, stretched(operands.values[i]));
        // The activation is applied once, after the last operand, and not between the steps.
        return Activate(result, operands.activation, operands.slopes[channel]);
      });
      ExpectOnGpu(operands.net, operands.values, {expected}, {c.kernel, 0, 2e-3});
    }
  }
}

TEST(GpuEltwise, RefusesWhatItsKernelsCannotExpress) {
  const std::vector<Dims> kCases[] = {
      {kAwkward, {1, 3, 7, 10}},       // over the batch
      {kAwkward, {2, 3, 1, 10}},       // over rows
      {kAwkward, {2, 2, 7, 10}},       // channels that do not divide
      {{2, 3, 7, 1}, {2, 3, 1, 10}},   // both smaller than the output
      std::vector<Dims>(9, kAwkward),  // more steps than the OpEnv holds
  };
  // Eight operands still run in the test above, so nine are the first count past the limit.
  for (const std::vector<Dims>& shapes : kCases) {
    Operands operands(shapes);
    WriteEltwise(operands, EltwiseMethod::kSum);
    EXPECT_EQ(StatusOnGpu(operands.net), KivoStatus::kBadArgument) << testing::PrintToString(shapes);
  }
}

std::vector<Dims> Pieces(Dims dims, int axis, const std::vector<int32_t>& extents) {
  std::vector<Dims> pieces;
  // emplace_back returns the new copy, whose extent along `axis` is then replaced. Extents {3, 1,
  // 6} on axis 2 give pieces of 3, 1 and 6 rows that are alike otherwise.
  for (const int32_t extent : extents) pieces.emplace_back(dims)[axis] = extent;
  return pieces;
}

Value WriteConcat(Operands& operands, int axis, bool last_is_constant = false) {
  int32_t channels = 0;
  // Channels add up along axis 1, so {4, 2, 3} gives 9; along another axis the last operand's
  // count stands for all.
  for (const Floats& operand : operands.values) channels = operand.dims.c + (axis == 1 ? channels : 0);
  if (last_is_constant) {
    // This takes the operand out of the layer's wiring, not out of `values`, from which the test
    // still computes what it expects. As a constant it goes before the slopes that AddSlopes
    // appends.
    operands.wiring.inputs.pop_back();
    operands.wiring.constants.push_back(operands.values.back().AsConstant());
  }
  operands.AddSlopes(channels);
  const Value y = AddLayer(LayerCode::kConcat, operands.wiring, [&](ConcatLayerParams& params) {
    params.axis = axis;
    params.activation = operands.activation;
    params.append_constant = last_is_constant;
  });
  operands.net.Output(y);
  return y;
}

TEST(GpuConcat, JoinsAlongEachAxis) {
  const struct {
    Dims dims;
    int axis;
    std::vector<int32_t> extents;
    bool last_is_constant = false;
  } kCases[] = {
      {kAwkward, 0, {1, 2, 1}},
      {kAwkward, 1, {4, 2, 3}},
      {kAwkward, 2, {3, 1, 6}},
      {kAwkwardVolume, 1, {1, 2, 2}},
      {kAwkward, 1, {2, 1, 3}, true},
      {kAwkward, 2, {2, 5}, true},
      {kAwkward, 1, std::vector<int32_t>(17, 1)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("axis " + std::to_string(c.axis) + ", " + testing::PrintToString(c.extents));
    Operands operands(Pieces(c.dims, c.axis, c.extents), FusedActivation::kPrelu);
    const Dims out = WriteConcat(operands, c.axis, c.last_is_constant).dims();
    const Floats expected = Generate(out, [&](int n, int channel, int d, int y, int x) {
      // The order is that of the members of Dims, with depth last, so that at[axis] picks the
      // coordinate to shift.
      Dims at = {n, channel, y, x, d};
      size_t piece = 0;
      // Passes over whole pieces until the coordinate falls inside one. With extents {4, 2, 3},
      // channel 5 becomes channel 1 of piece 1.
      for (; at[c.axis] >= c.extents[piece]; ++piece) at[c.axis] -= c.extents[piece];
      return Activate(operands.values[piece].at(at.n, at.c, d, at.h, x), operands.activation,
                      operands.slopes[channel]);
    });
    // Joining computes nothing, and a value of at most 3 times a slope of at most 2 is exact in
    // float16 as well, so both tolerances are zero.
    ExpectOnGpu(operands.net, operands.values, {expected}, {"concat_common", 0, 0});
  }
}

TEST(GpuConcat, RefusesWhatItsKernelCannotJoin) {
  // Each case lies just past one that JoinsAlongEachAxis runs: the axis after 2, axis 2 with a
  // depth above 1, and 18 operands where 17 work.
  const std::pair<std::vector<Dims>, int> kCases[] = {
      {{kAwkward, kAwkward}, 3},
      {{kAwkwardVolume, kAwkwardVolume}, 2},
      {std::vector<Dims>(18, kAwkward), 1},
  };
  for (const auto& [shapes, axis] : kCases) {
    Operands operands(shapes);
    WriteConcat(operands, axis);
    EXPECT_EQ(StatusOnGpu(operands.net), KivoStatus::kBadArgument) << "axis " << axis;
  }
}

}  // namespace
}  // namespace zeltora::nn::writer

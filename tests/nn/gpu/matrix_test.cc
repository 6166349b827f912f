// InnerProduct, MatMul and LSTM.
#include <cmath>

#include "nn/gpu/gpu_fixture.h"
#include "nn/gpu/ops/matrix.h"
#include "support/nn/conv_reference.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;

// States what one output sums over: a whole item, the channels at one pixel, or one row. The
// choice fixes the number of weights for each output, the shape of the output and the kernel.
enum class Sums { kWhole, kChannels, kRows };

struct InnerProductCase {
  Dims in;
  int32_t outputs;
  Sums sums;
  FusedActivation activation = FusedActivation::kNone;
  bool bias = true;
};

// Inputs, weights, biases and slopes are small whole numbers, so that the sums can be compared
// with a tolerance of 0. Even the largest case, 4059 inputs of at most 3 times weights of at most
// 2, stays below 24400, where a float still holds integers exactly.
TEST(GpuInnerProduct, SumsOverItemsPixelsOrRows) {
  const InnerProductCase kCases[] = {
      {kAwkward, 5, Sums::kWhole},
      {{2, 4, 4, 4}, 7, Sums::kWhole, FusedActivation::kPrelu},
      {{1, 3, 33, 41}, 9, Sums::kWhole, FusedActivation::kRelu, false},
      {kAwkward, 6, Sums::kChannels, FusedActivation::kRelu6},
      {{1, 9, 3, 5}, 2, Sums::kChannels},
      {kAwkward, 6, Sums::kRows, FusedActivation::kPrelu},
      {{2, 2, 3, 17}, 3, Sums::kRows, FusedActivation::kNone, false},
  };
  for (const InnerProductCase& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.in) + " to " + std::to_string(c.outputs) + ", sums " +
                 std::to_string(int(c.sums)));
    Random random;
    const Floats x = SmallInts(random, c.in, -3, 3);
    // The number of values that one output sums. For kAwkward that is 3 * 7 * 10 = 210, 3 or 10,
    // depending on the kind.
    const int32_t inputs = c.sums == Sums::kWhole      ? c.in.c * c.in.h * c.in.w
                           : c.sums == Sums::kChannels ? c.in.c
                                                       : c.in.w;
    // One row of weights for each output, so weight k of output o is found at o * inputs + k.
    const Floats weights = SmallInts(random, {.n = c.outputs, .w = inputs}, -2, 2);
    const std::vector<float> bias = random.Ints<float>(c.outputs, -4, 4);
    const Dims out = c.sums == Sums::kWhole      ? Dims{c.in.n, c.outputs}
                     : c.sums == Sums::kChannels ? Dims{c.in.n, c.outputs, c.in.h, c.in.w}
                                                 : Dims{c.in.n, c.in.c, c.in.h, c.outputs};
    // The slopes go by output channel for all three kinds. For row sums that is the input's
    // channel and not the output unit.
    const std::vector<float> slopes = random.Ints<float>(out.c, -2, 2);
    NetWriter net;
    Wiring wiring = {{net.Input(c.in)}, {weights.AsConstant()}};
    // The order of the constants matters: weights first, then the bias if there is one, then the
    // slopes.
    if (c.bias) wiring.constants.push_back(PerChannel(bias));
    if (c.activation == FusedActivation::kPrelu) wiring.constants.push_back(PerChannel(slopes));
    const Value y = AddLayer(LayerCode::kInnerProduct, wiring, [&](InnerProductLayerParams& p) {
      p.has_bias = c.bias;
      p.activation = c.activation;
      p.out_c = out.c;
      p.out_h = out.h;
      p.out_w = out.w;
      // Only sums over rows set these two. Sums over pixels differ from sums over whole items just
      // by the output extents given above.
      if (c.sums == Sums::kRows) {
        p.row_inputs = c.in.w;
        p.row_outputs = c.outputs;
      }
    });
    net.Output(y);
    // The extents that the writer derives are compared first, as the expected tensor is built from
    // `out`.
    ASSERT_EQ(y.dims(), out);
    const Floats expected = Generate(out, [&](int n, int o, int, int h, int w) {
      double sum = 0;
      if (c.sums == Sums::kWhole) {
        // The values of an item lie one after another, so its inputs are walked flat from n *
        // inputs.
        for (int k = 0; k < inputs; ++k)
          sum += double{weights.values[o * inputs + k]} * x.values[n * inputs + k];
      } else if (c.sums == Sums::kChannels) {
        for (int k = 0; k < inputs; ++k) sum += double{weights.values[o * inputs + k]} * x.at(n, k, h, w);
      } else {
        // Here the column is the output unit, and the channel and row pass through unchanged.
        for (int k = 0; k < inputs; ++k) sum += double{weights.values[w * inputs + k]} * x.at(n, o, h, k);
      }
      // The bias belongs to the output unit, which is the column for row sums and the channel
      // otherwise.
      const int unit = c.sums == Sums::kRows ? w : o;
      return Activate(sum + (c.bias ? bias[unit] : 0), c.activation, slopes[o]);
    });
    const char* kernel = c.sums == Sums::kWhole      ? "inner_product_axis_chw"
                         : c.sums == Sums::kChannels ? "inner_product_axis_c"
                                                     : "inner_product_axis_w";
    ExpectOnGpu(net, {x}, {expected}, {kernel, 0, 0});
  }
}

TEST(GpuInnerProduct, GroupsShareAnItemsInputs) {
  const struct {
    Dims in;
    // Expected first extent of the work group. For 64, 5 and 3 inputs it is a quarter of their
    // number, rounded up: 16, 2 and 1. For 512 inputs a quarter would be 128, but the group stays
    // at 64.
    uint32_t group;
  } kCases[] = {{{1, 4, 4, 4}, 16}, {{1, 1, 1, 5}, 2}, {{1, 1, 1, 3}, 1}, {{1, 8, 8, 8}, 64}};
  for (const auto& c : kCases) {
    NetWriter net;
    const int32_t inputs = c.in.c * c.in.h * c.in.w;
    const Value y =
        AddLayer(LayerCode::kInnerProduct, {{net.Input(c.in)}, {Floats({.n = 3, .w = inputs}).AsConstant()}},
                 [](InnerProductLayerParams& p) { p.out_c = 3; });
    net.Output(y);
    GpuNet run(net);
    ASSERT_EQ(run.Run(Floats(c.in)), KivoStatus::kOk);
    EXPECT_EQ(run.node(y).env<gpu::InnerProductEnv>().kernel.local_size[0].get(), c.group) << c.in;
  }
  // The kernels take an item's layers for its channels.
  NetWriter volume;
  volume.Output(AddLayer(
      LayerCode::kInnerProduct,
      {{volume.Input({.n = 1, .c = 3, .h = 4, .w = 4, .d = 2})}, {Floats({.n = 5, .w = 3}).AsConstant()}},
      [](InnerProductLayerParams& p) {
        p.out_c = 5;
        // Weights for 3 inputs and an output of 4 by 4 pixels describe sums over channels, which
        // leaves the depth of 2 as the misfit.
        p.out_h = p.out_w = 4;
      }));
  EXPECT_EQ(StatusOnGpu(volume), KivoStatus::kBadArgument);

  NetWriter unknown;
  const Value y = AddLayer(LayerCode::kInnerProduct,
                           {{unknown.Input(kAwkward)}, {Floats({.n = 2, .w = 210}).AsConstant()}},
                           [](InnerProductLayerParams& p) { p.out_c = 2; });
  unknown.Output(y);
  SavedNet saved = unknown.Save(GpuTarget());
  // The setting is changed after Save to one that no kernel serves. That gives kNoBackend, not the
  // kBadArgument of an unsuitable shape.
  SavedNode(saved, y).env<gpu::InnerProductEnv>().settings.axes = gpu::InnerProductAxes{3};
  EXPECT_EQ(StatusOnGpu(std::move(saved)), KivoStatus::kNoBackend);
}

TEST(GpuMatMul, MultipliesThePlanesOfEachChannel) {
  constexpr Dims kA = {2, 3, 5, 6}, kB = {2, 3, 6, 7};
  Random random;
  const Floats a = SmallInts(random, kA, -3, 3), b = SmallInts(random, kB, -3, 3);
  const Floats expected = Generate({2, 3, 5, 7}, [&](int n, int c, int, int i, int j) {
    double sum = 0;
    // Row i of a is multiplied with column j of b, separately for each item and channel. The clamp
    // to 0 to 6 stands for the fused kRelu6 set below.
    for (int k = 0; k < kA.w; ++k) sum += double{a.at(n, c, i, k)} * b.at(n, c, k, j);
    return std::min(std::max(sum, 0.0), 6.0);
  });
  for (const MatMulOrder order : {MatMulOrder::kInputByInput, MatMulOrder::kConstantByInput}) {
    SCOPED_TRACE(static_cast<int>(order));
    NetWriter net;
    const bool constant_a = order == MatMulOrder::kConstantByInput;
    // With a constant a, b is the network's only input, and the list of tensors given to the run
    // has to shrink in the same way.
    Wiring wiring =
        constant_a ? Wiring{{net.Input(kB)}, {a.AsConstant()}} : Wiring{{net.Input(kA), net.Input(kB)}};
    net.Output(AddLayer(LayerCode::kMatMul, wiring, [&](MatMulLayerParams& p) {
      p.order = order;
      // The output extent that is given here is the number of rows of a, 5. A constant a does not
      // appear among the inputs that carry the other extents.
      p.out_extent = kA.h;
      p.activation = FusedActivation::kRelu6;
    }));
    ExpectOnGpu(net, constant_a ? std::vector{b} : std::vector{a, b}, {expected}, {"matmul_axis_w", 0, 0});
  }
}

TEST(GpuMatMul, TakesAConstantOperandAndAddsTheBiasOfEachColumn) {
  constexpr Dims kA = {1, 1, 3, 5}, kB = {1, 1, 5, 6};
  Random random;
  const Floats a = SmallInts(random, kA, -3, 3), b = SmallInts(random, kB, -3, 3);
  const std::vector<float> bias = random.Ints<float>(kB.w, -4, 4);
  for (const bool with_bias : {false, true}) {
    NetWriter net;
    Wiring wiring = {{net.Input(kA)}, {b.AsConstant()}};
    if (with_bias) wiring.constants.push_back(PerChannel(bias));
    net.Output(AddLayer(LayerCode::kMatMul, wiring, [&](MatMulLayerParams& p) {
      p.order = MatMulOrder::kInputByConstant;
      // With a constant b it is the number of columns that is given, 6.
      p.out_extent = kB.w;
    }));
    const Floats expected = Generate({1, 1, 3, 6}, [&](int, int, int, int i, int j) {
      // The bias enters once for each output and is chosen by its column, so all rows share the
      // same 6 values.
      double sum = with_bias ? bias[j] : 0;
      for (int k = 0; k < kA.w; ++k) sum += double{a.at(0, 0, i, k)} * b.at(0, 0, k, j);
      return sum;
    });
    ExpectOnGpu(net, {a}, {expected}, {"matmul_axis_w", 0, 0});
  }
}

TEST(GpuMatMul, RefusesOperandsItCannotPairAndKindsWithoutKernel) {
  // The inner extents agree, 5 and 5, but two items of input meet a constant with a single one.
  NetWriter batch;
  batch.Output(AddLayer(LayerCode::kMatMul,
                        {{batch.Input({2, 1, 3, 5})}, {Floats({1, 1, 5, 6}).AsConstant()}},
                        [&](MatMulLayerParams& p) {
                          p.order = MatMulOrder::kInputByConstant;
                          p.out_extent = 6;
                        }));
  EXPECT_EQ(StatusOnGpu(batch), KivoStatus::kBadArgument);

  NetWriter volume;
  // The second operand has two layers where the first has one.
  volume.Output(AddLayer(LayerCode::kMatMul, {{volume.Input({1, 1, 3, 5}),
                                               volume.Input({.n = 1, .c = 1, .h = 5, .w = 2, .d = 2})}}));
  EXPECT_EQ(StatusOnGpu(volume), KivoStatus::kBadArgument);

  NetWriter other_kind;
  const Value y =
      AddLayer(LayerCode::kMatMul, {{other_kind.Input({1, 1, 3, 5}), other_kind.Input({1, 1, 5, 2})}});
  other_kind.Output(y);
  SavedNet saved = other_kind.Save(GpuTarget());
  // Another kind is written into the saved node, and the lack of a kernel for it shows up as
  // kNoBackend.
  SavedNode(saved, y).env<gpu::MatMulEnv>().kind = 1;
  EXPECT_EQ(StatusOnGpu(std::move(saved)), KivoStatus::kNoBackend);
}

double Sigmoid(double x) { return 1 / (1 + std::exp(-x)); }

// Gates i, f, g, o; the state starts at zero.
Floats LstmReference(const Floats& x, const Floats& input_weights, const Floats& hidden_weights,
                     const std::vector<float>& bias, int32_t hidden) {
  // The rows of the input are the time steps and its columns the inputs of one step.
  const int32_t steps = x.dims.h, inputs = x.dims.w;
  Floats out({x.dims.n, 1, steps, hidden});
  for (int n = 0; n < x.dims.n; ++n) {
    // Declared inside the loop over items, so each sequence starts again from a zero state.
    std::vector<double> h(hidden), cell(hidden);
    for (int t = 0; t < steps; ++t) {
      std::vector<double> gates(4 * hidden);
      // All gates are computed before any state changes, because each of them reads the whole
      // hidden state of the previous step. Updating h in this loop would mix two steps.
      for (int r = 0; r < 4 * hidden; ++r) {
        gates[r] = bias[r];
        for (int k = 0; k < inputs; ++k)
          gates[r] += double{input_weights.values[r * inputs + k]} * x.at(n, 0, t, k);
        for (int k = 0; k < hidden; ++k) gates[r] += double{hidden_weights.values[r * hidden + k]} * h[k];
      }
      for (int u = 0; u < hidden; ++u) {
        // The four gates follow each other in blocks of `hidden` values. With 4 hidden units, unit
        // 1 finds i, f, g and o at 1, 5, 9 and 13. The cell has to be updated before h, which uses
        // its new value.
        cell[u] = Sigmoid(gates[hidden + u]) * cell[u] + Sigmoid(gates[u]) * std::tanh(gates[2 * hidden + u]);
        h[u] = Sigmoid(gates[3 * hidden + u]) * std::tanh(cell[u]);
        out.at(n, 0, t, u) = static_cast<float>(h[u]);
      }
    }
  }
  return out;
}

// Writes an LSTM as the network's output. Both weight tensors and the bias need 4 * hidden rows,
// in the gate order of LstmReference.
Value WriteLstm(NetWriter& net, const Dims& in, int32_t hidden, const Floats& input_weights,
                const Floats& hidden_weights, const std::vector<float>& bias) {
  const Value y =
      AddLayer(LayerCode::kLstm,
               {{net.Input(in)}, {input_weights.AsConstant(), hidden_weights.AsConstant(), PerChannel(bias)}},
               [&](LstmLayerParams& p) { p.hidden_size = hidden; });
  net.Output(y);
  return y;
}

TEST(GpuLstm, RunsTheRecurrenceOverTheRows) {
  const struct {
    Dims in;
    int32_t hidden;
  } kCases[] = {{{1, 1, 5, 3}, 4}, {{2, 1, 7, 6}, 5}, {{1, 1, 1, 9}, 2}};
  // The cases include two sequences in one batch, where the state must not carry over, and a
  // single step, where the hidden weights have no effect because the state is still zero.
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.in) + ", hidden " + std::to_string(c.hidden));
    Random random;
    const Floats x = RandomFloats(random, c.in);
    const Floats input_weights = RandomFloats(random, {.n = 4 * c.hidden, .w = c.in.w});
    const Floats hidden_weights = RandomFloats(random, {.n = 4 * c.hidden, .w = c.hidden});
    const std::vector<float> bias = random.Floats(4 * c.hidden, -1, 1);
    NetWriter net;
    WriteLstm(net, c.in, c.hidden, input_weights, hidden_weights, bias);
    ExpectOnGpu(net, {x}, {LstmReference(x, input_weights, hidden_weights, bias, c.hidden)},
                {"lstm_step0", 1e-5, 1e-2});
  }
}

TEST(GpuLstm, RefusesSequencesOfSeveralChannels) {
  constexpr int32_t kHidden = 3;
  const Dims in = {1, 2, 4, 5};
  NetWriter net;
  // The constants fit 5 inputs and 3 hidden units, so the second channel is the only thing to
  // refuse.
  WriteLstm(net, in, kHidden, Floats({.n = 4 * kHidden, .w = in.w}), Floats({.n = 4 * kHidden, .w = kHidden}),
            std::vector<float>(4 * kHidden));
  EXPECT_EQ(StatusOnGpu(net), KivoStatus::kBadArgument);
}

}  // namespace
}  // namespace zeltora::nn::writer

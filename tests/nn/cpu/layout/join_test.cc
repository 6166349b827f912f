// Concat, Slice, ShuffleChannel and ShuffleChannelConcat.
#include <algorithm>
#include <numeric>

#include "layer_case.h"
#include "nn/core/layers/layers.h"

namespace zeltora::nn {
namespace {

using namespace test;
using namespace writer;
using enum KivoStatus;

// The parts one behind the other along the axis, each element passed through `value(part, element)`.
template <class T, class Value>
Dense<T> Joined(const std::vector<Dense<T>>& parts, int axis, Value value) {
  Dims dims = parts.front().dims;
  dims[axis] = 0;
  for (const Dense<T>& part : parts) dims[axis] += part.dims[axis];
  Dense<T> out(dims);
  int offset = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    ForEachIndex(parts[i].dims, [&](int n, int c, int d, int y, int x) {
      std::array<int, kRank> at = {n, c, y, x, d};
      at[axis] += offset;
      out.at(at[kAxisN], at[kAxisC], at[kAxisD], at[kAxisH], at[kAxisW]) =
          value(i, parts[i].at(n, c, d, y, x));
    });
    offset += parts[i].dims[axis];
  }
  return out;
}

Quantization QuantizationOf(size_t input) {
  return {0.05f + 0.02f * input, 90 + 20 * static_cast<int>(input)};
}
constexpr Quantization kOutput = {0.07f, 120};

// The requantisation of a byte, from the node's multipliers.
uint8_t Requantized(uint8_t q, int32_t multiplier, int shift, int in_zero_point, int out_zero_point) {
  const int64_t scaled = int64_t{q - in_zero_point} * multiplier + (int64_t{1} << (shift - 1));
  return static_cast<uint8_t>(std::clamp<int64_t>(out_zero_point + (scaled >> shift), 0, 255));
}

template <class T>
std::vector<Dense<T>> PartsOf(const std::vector<Dims>& shapes, int first_value = 0) {
  std::vector<Dense<T>> parts;
  Random random(static_cast<uint32_t>(shapes.size() + first_value));
  for (const Dims& dims : shapes) {
    if constexpr (kIsByte<T>) {
      parts.push_back(RandomBytes(random, dims));
    } else {
      parts.push_back(SmallInts(random, dims, -9, 9));
    }
  }
  return parts;
}

struct JoinCase {
  int axis;
  std::vector<Dims> inputs;
};

const JoinCase kJoins[] = {
    {kAxisC, {{2, 3, 3, 5}, {2, 5, 3, 5}}},
    {kAxisC, {{1, 1, 1, 17}, {1, 2, 1, 17}, {1, 4, 1, 17}}},
    {kAxisH, {{2, 2, 2, 7}, {2, 2, 3, 7}}},
    {kAxisW, {{2, 3, 2, 2}, {2, 3, 2, 3}}},
    {kAxisW, {{1, 2, 3, 9}, {1, 2, 3, 1}, {1, 2, 3, 8}}},
};

void CheckFloatJoins(const Dims& align, FusedActivation activation) {
  for (const JoinCase& join : kJoins) {
    SCOPED_TRACE(testing::Message() << "axis " << join.axis << ", first " << join.inputs.front() << ", align "
                                    << align << ", activation " << static_cast<int>(activation));
    OneLayer layer;
    std::vector<Value> inputs;
    for (const Dims& dims : join.inputs)
      inputs.push_back(layer.AddInput<float>(dims, TestFormat<float>(), align));
    layer.Finish(Concat(inputs, join.axis, {.activation = activation}).AlignTo(align));
    const std::vector<Dense<float>> parts = PartsOf<float>(join.inputs);
    const auto expected = Joined(parts, join.axis, [&](size_t, float v) {
      return activation == FusedActivation::kRelu    ? std::max(v, 0.0f)
             : activation == FusedActivation::kRelu6 ? std::clamp(v, 0.0f, 6.0f)
                                                     : v;
    });
    EXPECT_EQ(Difference(layer.Result<float>(parts), expected), "");
  }
}

TEST(Concat, JoinsFloatsAlongEveryAxis) {
  CheckFloatJoins({}, FusedActivation::kNone);
  CheckFloatJoins({.c = 16}, FusedActivation::kRelu);
  CheckFloatJoins({}, FusedActivation::kRelu6);
}

TEST(Concat, RequantisesBytesIntoTheOutputsScale) {
  for (const JoinCase& join : kJoins) {
    for (const bool equal_scales : {false, true}) {
      SCOPED_TRACE(testing::Message() << "axis " << join.axis << ", first " << join.inputs.front()
                                      << (equal_scales ? ", equal scales" : ""));
      OneLayer layer;
      std::vector<Value> inputs;
      for (size_t i = 0; i < join.inputs.size(); ++i) {
        const Quantization q = equal_scales ? kOutput : QuantizationOf(i);
        inputs.push_back(layer.AddInput<uint8_t>(join.inputs[i], TestFormat<uint8_t>(LayoutCode::kNchw, q)));
      }
      layer.Finish(Concat(inputs, join.axis, {.output = kOutput}));
      const auto& p = layer.run().params<ConcatLayerParams>(layer.layer());
      const std::vector<Dense<uint8_t>> parts = PartsOf<uint8_t>(join.inputs);
      const Dense<uint8_t> result = layer.Result<uint8_t>(parts);
      EXPECT_EQ(Difference(result, Joined(parts, join.axis,
                                          [&](size_t i, uint8_t q) {
                                            return Requantized(q, p.multipliers[i], p.shift,
                                                               layer.run().tensor(inputs[i]).zero_point,
                                                               kOutput.zero_point);
                                          })),
                "");
      if (equal_scales) {
        EXPECT_EQ(Difference(result, Joined(parts, join.axis, [](size_t, uint8_t q) { return q; })), "");
      }
    }
  }
}

TEST(Concat, RefusesOtherAxesTypesShapesAndConstants) {
  OneLayer layer;
  const Value a = layer.AddInput<float>({1, 2, 3, 4}), b = layer.AddInput<float>({1, 3, 3, 4});
  layer.Finish(Concat({a, b}, kAxisC));
  LoadedNet& run = layer.run();
  auto& p = run.params<ConcatLayerParams>(layer.layer());
  const std::vector<Dense<float>> parts = PartsOf<float>({{1, 2, 3, 4}, {1, 3, 3, 4}});
  for (const int axis : {kAxisN, kAxisD}) {
    p.axis = axis;
    EXPECT_EQ(layer.Forward(parts), kUnsupported);
  }
  p.axis = kAxisC;
  p.append_constant = 1;
  EXPECT_EQ(layer.Forward(parts), kUnsupported);
  p.append_constant = 0;
  run.tensor(a).type = DataTypeCode::kFloat16;
  EXPECT_EQ(layer.Forward<float>({}), kOk);  // passed over
  run.tensor(a).type = DataTypeCode::kFloat32;
  run.tensor(b).dims.w = 3;
  EXPECT_EQ(layer.Forward<float>({}), kBadArgument);
  EXPECT_TRUE(run.Untouched(layer.layer()));
  run.tensor(b).dims.w = 4;
  p.activation = static_cast<FusedActivation>(7);
  EXPECT_EQ(layer.Forward(parts), kBadArgument);
}

// Float inputs are limited by nothing but the node; the inputs may have more batch items than the output.
TEST(Concat, JoinsAnyNumberOfFloatInputsAndTheLeadingItems) {
  OneLayer layer;
  std::vector<Value> inputs;
  std::vector<Dense<float>> parts;
  for (int i = 0; i < 21; ++i) {
    inputs.push_back(layer.AddInput<float>({2, 1, 1, 2}));
    parts.push_back(Dense<float>({2, 1, 1, 2}, {float(i), float(i) + 0.5f, -float(i), -1}));
  }
  layer.Finish(Concat(inputs, kAxisC));
  layer.run().tensor(layer.layer()).dims.n = 1;
  Dense<float> expected({1, 21, 1, 2});
  for (int i = 0; i < 21; ++i) {
    expected.at(0, i, 0, 0) = float(i);
    expected.at(0, i, 0, 1) = float(i) + 0.5f;
  }
  EXPECT_EQ(Difference(layer.Result<float>(parts), expected), "");
}

TEST(Concat, RefusesAByteShiftOfZero) {
  OneLayer layer;
  const Value a = layer.AddInput<uint8_t>({1, 2, 3, 4}), b = layer.AddInput<uint8_t>({1, 3, 3, 4});
  layer.Finish(Concat({a, b}, kAxisC));
  layer.run().params<ConcatLayerParams>(layer.layer()).shift = 0;
  EXPECT_EQ(layer.Forward(PartsOf<uint8_t>({{1, 2, 3, 4}, {1, 3, 3, 4}})), kBadArgument);
  EXPECT_TRUE(layer.run().Untouched(layer.layer()));
}

// Slice o Concat is the identity.
template <class T>
void CheckSplitOfJoin(const JoinCase& join, const Dims& align) {
  SCOPED_TRACE(testing::Message() << "axis " << join.axis << ", first " << join.inputs.front() << ", align "
                                  << align);
  NetWriter net;
  std::vector<Value> inputs;
  std::vector<int32_t> sizes;
  for (const Dims& dims : join.inputs) {
    inputs.push_back(net.Input(dims, TestFormat<T>(LayoutCode::kNchw, kOutput)).AlignTo(align));
    sizes.push_back(dims[join.axis]);
  }
  for (const Value& part : Slice(Concat(inputs, join.axis).AlignTo(align), join.axis, sizes))
    net.Output(part.AlignTo(align));
  LoadedNet run(net);
  const std::vector<Dense<T>> parts = PartsOf<T>(join.inputs);
  for (size_t i = 0; i < parts.size(); ++i) run.SetInput(static_cast<uint32_t>(i), parts[i]);
  ASSERT_EQ(run.Run(), kOk);
  for (size_t i = 0; i < parts.size(); ++i)
    EXPECT_EQ(Difference(run.Output<T>(static_cast<uint32_t>(i)), parts[i]), "") << i;
}

TEST(Slice, UndoesConcat) {
  for (const JoinCase& join : kJoins) {
    CheckSplitOfJoin<float>(join, {});
    CheckSplitOfJoin<float>(join, {.c = 8});
    CheckSplitOfJoin<uint8_t>(join, {});
    CheckSplitOfJoin<uint8_t>(join, {.w = 4});
  }
}

TEST(Slice, SplitsRowsAndMatricesAlongTheirWidth) {
  for (const Dims& dims : {Dims{2, 1, 1, 9}, Dims{1, 1, 4, 3}, Dims{1, 1, 4, 3}}) {
    OneLayer layer;
    const Value x = layer.AddInput<uint8_t>(dims, TestFormat<uint8_t>(), {.w = 4});
    const std::vector<Value> outputs = Slice(x, kAxisW, {1, dims.w - 1});
    layer.Finish(outputs[0]);
    const Dense<uint8_t> in = Counting<uint8_t>(dims);
    const Dense<uint8_t> first = layer.Result<uint8_t>({in}), second = layer.run().Read<uint8_t>(outputs[1]);
    EXPECT_EQ(Difference(Joined<uint8_t>({first, second}, kAxisW, [](size_t, uint8_t q) { return q; }), in),
              "");
  }
}

TEST(Slice, RefusesSplitsThatItsClassesHaveNot) {
  struct Case {
    Dims dims;
    int axis;
    KivoStatus status;
  };
  const Case cases[] = {{{1, 1, 1, 6}, kAxisH, kBadArgument},
                        {{1, 1, 3, 4}, kAxisC, kBadArgument},
                        {{1, 2, 3, 4}, kAxisW, kOk}};
  for (const Case& c : cases) {
    OneLayer layer;
    const Value x = layer.AddInput<float>(c.dims);
    layer.Finish(Slice(x, kAxisW, {1, c.dims.w - 1})[0]);
    layer.run().params<SliceLayerParams>(layer.layer()).axis = c.axis;
    EXPECT_EQ(layer.Forward<float>({Counting<float>(c.dims)}), c.status) << c.dims;
  }
  OneLayer layer;
  const Value x = layer.AddInput<float>({1, 2, 3, 4});
  layer.Finish(Slice(x, kAxisC, {1, 1})[0]);
  layer.run().tensor(x).type = DataTypeCode::kFloat16;
  EXPECT_EQ(layer.Forward<float>({}), kUnsupported);
}

// Output channel i + j * groups is input channel i * (C / groups) + j.
template <class T>
Dense<T> Shuffled(const Dense<T>& in, int groups) {
  Dense<T> out(in.dims);
  const int per_group = in.dims.c / groups;
  ForEachIndex(in.dims, [&](int n, int c, int d, int y, int x) {
    out.at(n, c / per_group + (c % per_group) * groups, d, y, x) = in.at(n, c, d, y, x);
  });
  return out;
}

template <class T>
void CheckShuffles() {
  for (const Dims& dims : {Dims{1, 6, 1, 1}, Dims{2, 6, 3, 5}, Dims{2, 12, 2, 17}}) {
    for (const int groups : {1, 2, 3, dims.c}) {
      SCOPED_TRACE(testing::Message() << dims << " groups " << groups);
      NetWriter net;
      const Value x = net.Input(dims, TestFormat<T>());
      const Value once = ShuffleChannel(x, groups);
      net.Output(ShuffleChannel(once, dims.c / groups));
      LoadedNet run(net);
      const Dense<T> in = Counting<T>(dims);
      ASSERT_EQ(run.Run(in), kOk);
      EXPECT_EQ(Difference(run.Read<T>(once), Shuffled(in, groups)), "");
      EXPECT_EQ(Difference(run.Output<T>(), in), "");
    }
  }
}

TEST(ShuffleChannel, InterleavesGroupsAndUndoesItself) {
  OneLayer layer;
  const Value x = layer.AddInput<float>({1, 6, 1, 1});
  layer.Finish(ShuffleChannel(x, 2));
  EXPECT_EQ(layer.Result<float>({Counting<float>({1, 6, 1, 1})}).values,
            (std::vector<float>{0, 3, 1, 4, 2, 5}));
  CheckShuffles<float>();
  CheckShuffles<uint8_t>();
}

TEST(ShuffleChannel, RefusesGroupsThatDoNotDivideAndOtherSizes) {
  OneLayer layer;
  const Value x = layer.AddInput<uint8_t>({1, 6, 2, 2});
  layer.Finish(ShuffleChannel(x, 2));
  auto& p = layer.run().params<ShuffleChannelLayerParams>(layer.layer());
  for (const int groups : {4, 0, -2}) {
    p.groups = groups;
    EXPECT_EQ(layer.Forward<uint8_t>({Counting<uint8_t>({1, 6, 2, 2})}), kBadArgument) << groups;
  }
  p.groups = 2;
  layer.run().tensor(layer.layer()).dims.h = 1;
  EXPECT_EQ(layer.Forward<uint8_t>({}), kBadArgument);
  EXPECT_TRUE(layer.run().Untouched(layer.layer()));
}

template <class T>
void CheckShuffledJoin(const Dims& dims, Road road = Road::kLayerAlone) {
  SCOPED_TRACE(dims);
  OneLayer layer(road);
  const Value a = layer.AddInput<T>(dims, TestFormat<T>(LayoutCode::kNchw, QuantizationOf(0)));
  const Value b = layer.AddInput<T>(dims, TestFormat<T>(LayoutCode::kNchw, QuantizationOf(1)));
  layer.Finish(ShuffleChannelConcat(a, b, kOutput));
  const std::vector<Dense<T>> parts = PartsOf<T>({dims, dims});
  Dense<T> expected(layer.layer().dims());
  const auto& p = layer.run().params<ConcatLayerParams>(layer.layer());
  for (int i = 0; i < 2; ++i) {
    ForEachIndex(dims, [&](int n, int c, int d, int y, int x) {
      const T v = parts[i].at(n, c, d, y, x);
      if constexpr (kIsByte<T>) {
        expected.at(n, 2 * c + i, d, y, x) =
            Requantized(v, p.multipliers[i], p.shift, QuantizationOf(i).zero_point, kOutput.zero_point);
      } else {
        expected.at(n, 2 * c + i, d, y, x) = v;
      }
    });
  }
  EXPECT_EQ(Difference(layer.Result<T>(parts), expected), "");
}

TEST(ShuffleChannelConcat, AlternatesTheChannelsOfEveryItem) {
  for (const Dims& dims : {Dims{1, 2, 3, 3}, Dims{2, 3, 2, 17}, Dims{2, 1, 5, 9}}) {
    CheckShuffledJoin<float>(dims);
    CheckShuffledJoin<uint8_t>(dims);
  }
}

// Inputs of 3 and 2 channels fill output channels a0, b0, a1, b1, a2; a shuffle takes the leading items.
TEST(ShuffleChannelConcat, AlternatesInputsOfOtherChannelCounts) {
  OneLayer layer;
  const Value a = layer.AddInput<float>({1, 3, 3, 3}), b = layer.AddInput<float>({1, 2, 3, 3});
  layer.Finish(AddLayer(LayerCode::kShuffleChannelConcat, {{a, b}, {}, {}, Dims{1, 5, 3, 3}},
                        [](ConcatLayerParams& p) { p.axis = kAxisC; }));
  const std::vector<Dense<float>> parts = PartsOf<float>({{1, 3, 3, 3}, {1, 2, 3, 3}});
  const Dense<float> out = layer.Result<float>(parts);
  ForEachIndex(out.dims, [&](int, int c, int, int y, int x) {
    EXPECT_EQ(out.at(0, c, y, x), parts[c % 2].at(0, c / 2, y, x)) << c << y << x;
  });

  OneLayer shuffle;
  const Value x = shuffle.AddInput<float>({2, 6, 1, 1});
  shuffle.Finish(ShuffleChannel(x, 2));
  shuffle.run().tensor(shuffle.layer()).dims.n = 1;
  EXPECT_EQ(shuffle.Result<float>({Counting<float>({2, 6, 1, 1})}).values,
            (std::vector<float>{0, 3, 1, 4, 2, 5}));
}

TEST(ShuffleChannelConcat, RefusesOtherAxesInputsAndChannelCounts) {
  OneLayer layer;
  const Value a = layer.AddInput<float>({1, 2, 3, 3}), b = layer.AddInput<float>({1, 3, 3, 3});
  layer.Finish(
      AddLayer(LayerCode::kShuffleChannelConcat, {{a, b}}, [](ConcatLayerParams& p) { p.axis = kAxisC; }));
  const std::vector<Dense<float>> parts = PartsOf<float>({{1, 2, 3, 3}, {1, 3, 3, 3}});
  EXPECT_EQ(layer.Forward(parts), kBadArgument);
  auto& p = layer.run().params<ConcatLayerParams>(layer.layer());
  for (const int axis : {kAxisH, kAxisW}) {
    p.axis = axis;
    EXPECT_EQ(layer.Forward(parts), kUnsupported) << axis;
  }
  EXPECT_TRUE(layer.run().Untouched(layer.layer()));

  OneLayer three;
  std::vector<Value> inputs;
  for (int i = 0; i < 3; ++i) inputs.push_back(three.AddInput<float>({1, 1, 2, 2}));
  three.Finish(
      AddLayer(LayerCode::kShuffleChannelConcat, {inputs}, [](ConcatLayerParams& q) { q.axis = kAxisC; }));
  EXPECT_EQ(three.Forward<float>({}), kUnsupported);
}

// The joins as a caller runs them: the output shapes come from the layers' rules.
TEST(Joins, GiveTheirResultsInAWholeNetwork) {
  CheckShuffledJoin<float>({2, 3, 2, 17}, Road::kWholeNetwork);
  CheckShuffledJoin<uint8_t>({2, 3, 2, 17}, Road::kWholeNetwork);
}

}  // namespace
}  // namespace zeltora::nn

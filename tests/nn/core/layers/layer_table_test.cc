#include <set>

#include "support/random.h"
#include "test_layer.h"

namespace zeltora::test {
namespace {

using enum LayerType;

TEST(LayerTable, HoldsEveryTypeOnce) {
  std::set<uint32_t> codes, types, in_place;
  uint32_t weighted_codes = 0, weighted_sizes = 0;
  for (const nn::LayerTypeRecord& record : nn::LayerTypeRecords()) {
    const auto type = static_cast<uint32_t>(record.op_type), code = static_cast<uint32_t>(record.code);
    codes.insert(code);
    types.insert(type);
    weighted_codes += (type + 1) * code;
    weighted_sizes += (type + 1) * record.size;
    if (record.is_in_place && record.is_in_place(nn::NetImage(nullptr), {})) in_place.insert(type);
  }
  EXPECT_EQ(codes.size(), 115u);
  EXPECT_EQ(types.size(), 114u);
  EXPECT_FALSE(types.contains(22) || types.contains(114));
  EXPECT_EQ(in_place, (std::set<uint32_t>{4, 8, 10, 14, 16, 24, 25, 30, 34, 109, 110}));
  // Stored networks depend on each type's code and size; the weights tie them to the type.
  EXPECT_EQ(weighted_codes, 3968078u);
  EXPECT_EQ(weighted_sizes, 595922u);
}

Words Ones(std::initializer_list<int> indexes) {
  Words words;
  for (const int index : indexes) words[index] = 1;
  return words;
}

std::map<LayerType, Words> NonZeroDefaults() {
  const Words joining = {{8, 1}, {19, 22}};
  return {
      {kConv, Ones({12, 13, 14, 15, 16, 17, 18, 19, 25})},
      {kDeconv, Ones({12, 13, 14, 15, 16, 17, 18, 19})},
      {kConv3d, Ones({12, 13, 15, 16, 18, 19, 21, 22, 30})},
      {kPooling, Ones({12, 13, 14, 15})},
      {kInnerProduct, Ones({10, 12, 13, 14, 15})},
      {kSoftmax, Ones({8, 9, 10})},
      {kPermute, {{9, 2}, {10, 3}, {11, 1}, {21, 4}, {22, 1}}},
      {kConcat, joining},
      {kEltwise, joining},
      {kShuffleChannelConcat, joining},
      {kReshape, Ones({8, 9, 10, 11, 13})},
      {kShuffleChannel, Ones({8})},
      {kUpSample, {{8, Bits(1)}, {9, 2}}},
      {kUpSample3d, Ones({8, 9, 10})},
      {kPriorBox, {{110, Bits(0.5f)}, {112, 1}}},
      {kDepthToSpace, Ones({9})},
      {kSpaceToDepth, Ones({9})},
      {kBatchToSpace, Ones({8})},
      {kSpaceToBatch, Ones({8})},
      {kGroupNorm, Ones({9})},
      {kAxpy, {{10, 22}}},
      {kDetectionOutput, {{9, 1}, {12, Bits(0.3f)}, {13, 1}, {14, Bits(1)}, {15, 1}, {17, -1}}},
      {kConstExpand, Ones({9})},
      {kStridedSlice,
       {{8, -1}, {9, -1}, {10, -1}, {11, -1}, {12, -1}, {23, 1}, {24, 1}, {25, 1}, {26, 1}, {27, 1}}},
      {kMathFunction, {{8, 5}}},
      {kNormalizeNn, {{8, Bits(2)}, {9, 1}, {10, Bits(1e-12f)}}},
      {kFixPoint, Ones({8})},
      {kUnfixPoint, Ones({8})},
      {kUnnamed30, Ones({8, 9, 10, 11})},
      {kUnnamed32, {{8, 2}, {13, 1}, {14, 1}, {15, 1}, {16, 1}}},
      {kUnnamed41, Ones({16})},
      {kUnnamed46, {{8, 2}}},
      {kUnnamed72, {{8, Bits(1)}}},
  };
}

// All but the bare record, Input and Output.
std::vector<nn::LayerTypeRecord> ComputingLayers() {
  std::vector<nn::LayerTypeRecord> records;
  std::ranges::copy_if(nn::LayerTypeRecords(), std::back_inserter(records),
                       [](const nn::LayerTypeRecord& record) { return record.op_type > kInput; });
  return records;
}

TEST(LayerTable, NewNodesHoldTheirCodeAndDefaults) {
  std::map<LayerType, Words> defaults = NonZeroDefaults();
  for (const nn::LayerTypeRecord& record : ComputingLayers()) {
    const TestLayer layer(record.op_type, {}, {}, 0);
    Words found;
    for (int i = 1; 4u * i < record.size; ++i) {
      if (layer.word(i) != 0) found[i] = layer.word(i);
    }
    EXPECT_EQ(found, defaults[record.op_type]) << static_cast<int>(record.op_type);
    EXPECT_EQ(static_cast<uint32_t>(layer.word(0)), 0x80000000 | static_cast<uint32_t>(record.code));
  }
}

TEST(LayerTable, NoRuleRunsWithoutItsTensors) {
  for (const nn::LayerTypeRecord& record : ComputingLayers()) {
    SCOPED_TRACE(static_cast<int>(record.op_type));
    const bool takes_any = record.op_type == kPassThrough || record.op_type == kUnnamed12;
    const KivoStatus expected = takes_any ? KivoStatus::kOk : KivoStatus::kBadArgument;
    EXPECT_EQ(TestLayer(record.op_type, {}).Infer(), expected);
    for (const size_t inputs : {1, 2, 3}) {
      EXPECT_EQ(TestLayer(record.op_type, std::vector<Dims>(inputs), {}, 0).Infer(), expected);
    }
    EXPECT_EQ(record.infer_shape(nn::NetImage(nullptr), {}), KivoStatus::kOk);
  }
}

// Mostly small values, which pass the rules' checks, among those that overflow or trap.
int32_t HostileValue(Random& random) {
  constexpr int32_t kValues[] = {0, 0, 0, 1, 1,  1,  1,         2,         2,
                                 3, 4, 5, 9, 11, -1, INT32_MIN, INT32_MAX, Bits(0.5f)};
  return kValues[random.Int(0, std::size(kValues) - 1)];
}

std::vector<Dims> HostileShapes(Random& random, size_t count) {
  std::vector<Dims> shapes(count);
  for (Dims& dims : shapes) {
    for (int axis = 0; axis < nn::kRank; ++axis) dims[axis] = HostileValue(random);
  }
  return shapes;
}

TEST(LayerTable, AnyParametersAreSafeAndInferringTwiceEqualsOnce) {
  Random random(7);
  for (const nn::LayerTypeRecord& record : ComputingLayers()) {
    for (int trial = 0; trial < 600; ++trial) {
      Words words;
      for (int i = 8; 4u * i + 4 <= record.size; ++i) {
        if (random.Int(0, 1) == 0) words[i] = HostileValue(random);
      }
      const std::vector<Dims> inputs = HostileShapes(random, 1 + trial % 3);
      TestLayer layer(record.op_type, inputs, words, 1 + trial / 3 % 2, HostileShapes(random, trial / 6 % 2));
      const KivoStatus status = layer.Infer();
      const Dims first = layer.output();
      // Divisors that are both 0 leave nothing to keep apart from the ratios.
      if (record.op_type == kResizeNearestNeighbor && layer.word(14) == 0 && layer.word(15) == 0) continue;
      ASSERT_EQ(layer.Infer(), status) << static_cast<int>(record.op_type);
      ASSERT_EQ(layer.output(), first) << static_cast<int>(record.op_type);
    }
  }
}

}  // namespace
}  // namespace zeltora::test

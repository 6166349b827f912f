// Shapes worked out by hand, and the nodes that must be refused.
#include "test_layer.h"

namespace zeltora::test {
namespace {

using enum LayerType;

constexpr Dims k4d = {2, 3, 4, 5}, k5d = {2, 3, 4, 5, 6};

struct Accepted {
  LayerType type;
  std::vector<Dims> inputs;
  Words words;
  std::vector<Dims> outputs;
  Words written = {};
  std::vector<Dims> constants = {};
};

void ExpectShapes(const std::vector<Accepted>& cases) {
  for (const Accepted& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::pair(static_cast<int>(c.type), c.words)));
    TestLayer layer(c.type, c.inputs, c.words, c.outputs.size(), c.constants);
    EXPECT_EQ(layer.Infer(), KivoStatus::kOk);
    for (uint32_t i = 0; i < c.outputs.size(); ++i) EXPECT_EQ(layer.output(i), c.outputs[i]);
    for (const auto& [index, value] : c.written) EXPECT_EQ(layer.word(index), value) << "word " << index;
  }
}

TEST(WorkedShapes, CopiesKeepOrWriteTheDepth) {
  for (const int type : {4, 11, 13, 25, 34, 39, 46, 47, 60, 62, 63, 66, 67, 70, 72, 106, 109, 115}) {
    EXPECT_EQ(Inferred(LayerType(type), {k5d}), k5d) << type;
  }
  for (const int type : {14, 16, 18, 24, 31, 35, 37, 41, 43, 44, 49, 52, 53, 55}) {
    EXPECT_EQ(Inferred(LayerType(type), {k5d}), (Dims{2, 3, 4, 5, kKept})) << type;
  }
}

TEST(WorkedShapes, SimpleAndWindowLayers) {
  ExpectShapes({
      {kPassThrough, {k4d}, {}, {kUnwritten}},
      {kClamp, {k4d}, {}, {{2, 3, 4, 5, kKept}, kUnwritten}},
      {kEqualSelect, {k5d, {}}, {}, {k5d}},
      {kUnnamed110, {k5d, {}}, {}, {k5d}},
      {kMadIn, {k5d, {}, {}}, {}, {k5d}},
      {kEltwise, {{2, 8, 1, 1}, {1, 1, 16, 1, 3}, {1, 1, 1, 9}}, {}, {{2, 8, 16, 9, 3}}},
      {kAxpy, {{1, 8, 1, 20}, {2, 9, 16, 16}, {5, 5, 50, 50}}, {}, {{1, 8, 16, 20, kKept}}},
      {kUnnamed30, {k4d}, {{8, 9}, {9, 8}, {10, 7}, {11, 6}}, {{9, 8, 7, 6, kKept}}},
      {kUnnamed32, {k4d}, {{13, 9}, {14, 8}, {15, 7}, {16, 6}}, {{9, 8, 7, 6, kKept}}},
      {kUnnamed84, {k4d}, {{15, 7}, {16, 6}}, {{2, 3, 7, 6, kKept}}},
      {kUnnamed103, {k4d, {9}}, {{8, 7}, {9, 6}}, {{9, 3, 7, 6, kKept}}},
      {kConv, {k5d, {}, {}}, {{13, 8}, {16, 0}}, {{2, 8, 1, 5, kKept}}},
      {kConv, {{1, 1, INT32_MIN + 1, 1}}, {{16, -1}}, {{1, 1, INT32_MIN + 1, 1, kKept}}},
      {kConv3d, {k5d}, {{13, 8}}, {{2, 8, 4, 5, 1}}},
      {kDeconv,
       {{1, 1, 5, 6}},
       {{9, 1}, {14, 4}, {15, 4}, {16, 2}, {17, 2}},
       {{1, 1, 9, 12, kKept}},
       {{20, 1}, {22, 2}}},
      {kPooling,
       {k5d},
       {{20, 1}},
       {{2, 3, 1, 1, kKept}, {2, 3, 1, 1, kKept}, kUnwritten},
       {{12, 4}, {13, 5}}},
      {kPooling3d, {k5d}, {{24, 1}}, {{2, 3, 1, 1, 1}, {2, 3, 1, 1, 1}}, {{12, 6}, {13, 4}, {14, 5}}},
      // A pad on one axis clips the other as well.
      {kPooling, {{1, 1, 5, 5}}, {{14, 3}, {15, 3}, {17, 1}}, {{1, 1, 2, 2, kKept}}},
  });
}

TEST(WorkedShapes, JoiningAndCutting) {
  ExpectShapes({
      {kConcat, {k4d, {2, 7, 4, 5}, k4d}, {}, {{2, 13, 4, 5, 1}}},
      {kConcat, {k4d, k4d}, {{8, 2}, {21, 1}}, {{2, 3, 9, 5, 1}}, {}, {{2, 3, 1, 5}}},
      {kConcat, {k4d}, {{8, 3}}, {{2, 3, 4, 7, 1}}, {}, {{2, 3, 4, 2}}},
      {kConcat, {k5d, k5d}, {{8, 2}, {21, 1}}, {{2, 3, 4, 5, 14}}, {}, {{2, 3, 4, 5, 2}}},
      {kConcat, {k5d, k5d}, {{8, 4}}, {{2, 3, 4, 10, 6}}},
      {kShuffleChannelConcat, {k5d, k4d, k4d}, {}, {{2, 9, 4, 5, kKept}}},
      {kSlice,
       {{2, 10, 4, 4}},
       {{8, 1}, {9, 2}, {10, 5}, {31, 3}},
       {{2, 2, 4, 4, kKept}, {2, 3, 4, 4, kKept}, {2, 5, 4, 4, kKept}},
       {{19, 2}, {20, 3}, {21, 5}, {29, 2}, {30, 16}}},
      {kSlice,
       {{1, 3, 4, 10}},
       {{8, 3}, {31, 4}},
       {{1, 3, 4, 2, kKept}},
       {{22, 2}, {23, 0}, {29, 12}, {30, 1}}},
      {kSlice, {k5d}, {{8, 4}, {9, 1}, {31, 2}}, {{2, 3, 4, 5, 1}, {2, 3, 4, 5, 5}}, {{29, 6}, {30, 20}}},
      {kSlice, {k4d}, {{9, 7}, {31, 1}}, {{2, 3, 4, 5, kKept}}, {{29, 1}, {30, 60}}},
      {kStridedSlice, {{1, 3, 4, 10}}, {{8, 3}, {12, 9}, {16, 1}, {21, -1}, {26, 2}}, {{1, 3, 4, 5, 1}}},
      {kStridedSlice, {k5d}, {{8, 2}, {12, 4}, {15, -3}, {20, 99}, {22, 3}}, {{2, 3, 4, 3, 2}}},
      {kStridedSlice, {{2, 3, 4, 5, 0}}, {{8, 1}}, {{2, 3, 4, 5, 0}}},
      {kGather, {k4d, {1, 1, 9, 1}}, {{8, 2}}, {{2, 3, 9, 5, 1}}},
      {kGather, {k4d, {1, 1, 9, 1}}, {{8, 2}, {9, 4}}, {{2, 5, 3, 9, 1}}},
  });
}

TEST(WorkedShapes, Rearranging) {
  ExpectShapes({
      {kFlatten, {k5d}, {}, {{2, 60, 1, 1, kKept}}},
      {kReshape, {k4d}, {{8, 0}, {9, -1}, {11, 0}}, {{2, 12, 1, 5, kKept}}},
      {kReshape, {k4d}, {{9, -1}, {13, 2}}, {{1, 120, 1, 1, kKept}}},
      {kReshape, {k4d}, {{9, 3}, {12, 18}, {13, -1}}, {{1, 3, 1, 1, 40}}},
      {kReshape, {k5d}, {{9, -1}, {12, 19}, {13, 0}}, {{1, 120, 1, 1, kKept}}},
      {kReshape, {k5d}, {{9, -1}, {12, 19}, {13, 2}}, {{1, 360, 1, 1, 2}}},
      {kPermute,
       {k4d},
       {},
       {{2, 4, 5, 3, kKept}},
       {{12, 60}, {13, 20}, {14, 5}, {15, 1}, {16, 60}, {17, 15}, {18, 3}, {19, 1}, {20, 120}}},
      {kTranspose, {k5d}, {{11, 2}, {12, 3}, {13, 1}}, {{2, 4, 5, 3, kKept}}},
      {kTranspose, {k5d}, {{11, 2}, {12, 3}, {13, 4}, {14, 1}}, {{2, 6, 5, 3, 4}}},
      {kTile, {k5d}, {{13, 1}, {14, 2}, {15, 3}, {16, 4}}, {{2, 6, 12, 20, kKept}}},
      {kTile, {k5d}, {{13, 1}, {14, 1}, {15, 1}, {16, 1}, {17, 2}}, {{2, 3, 4, 5, 12}}},
      {kTile, {k5d}, {{8, 9}, {9, 8}, {10, 7}, {11, 6}, {17, 2}}, {{9, 8, 7, 6, 1}}},
      {kTile, {k5d}, {{18, 4}}, {{0, 0, 0, 0, 4}}},
      {kPadding, {k5d}, {{10, 1}, {11, 10}, {13, 20}, {14, 30}, {17, 40}}, {{13, 23, 34, 45, kKept}}},
      {kPadding3d, {k5d}, {{9, 10}, {12, 30}, {13, 40}, {16, 20}, {18, 50}, {19, 1}}, {{12, 23, 34, 45, 57}}},
      {kDepthToSpace, {{2, 18, 4, 5}}, {{9, 3}, {10, 1}}, {{2, 2, 12, 15, kKept}}},
      {kSpaceToDepth, {{2, 2, 12, 15}}, {{9, 3}}, {{2, 18, 4, 5, kKept}}},
      {kBatchToSpace, {{8, 3, 4, 5}}, {{8, 2}}, {{2, 3, 8, 10, kKept}}},
      {kSpaceToBatch, {{2, 3, 8, 10}}, {{8, 2}}, {{8, 3, 4, 5, kKept}}},
      {kConstExpand, {k5d, {}}, {{9, 4}, {10, 1}}, {{2, 7, 4, 5, 6}}},
  });
}

TEST(WorkedShapes, Resampling) {
  ExpectShapes({
      {kCrop, {k4d}, {{10, 1000}, {11, 1000}}, {{2, 3, 4, 5, kKept}}},
      {kResizeBilinear, {k4d}, {{10, 9}}, {{2, 3, 9, 0, kKept}}},
      {kResizeBilinear, {k4d, {9, 8, 7, 6}}, {}, {{9, 8, 7, 6, kKept}}},
      {kResizeNearestNeighbor,
       {k4d},
       {{10, 8}, {11, 20}},
       {{2, 3, 8, 20, kKept}},
       {{12, Bits(0.5f)}, {13, Bits(0.25f)}}},
      {kResizeNearestNeighbor,
       {k4d},
       {{8, 2}, {12, 7}, {14, Bits(2)}, {15, Bits(0.5f)}},
       {{2, 3, 2, 10, kKept}},
       {{12, 7}}},
      {kUpSample, {k5d}, {}, {{2, 3, 8, 10, kKept}}},
      {kUpSample3d, {k5d}, {{8, 2}, {9, 3}, {10, 4}}, {{2, 3, 16, 15, 12}}},
      {kGridSample, {k4d, {1, 9, 8, 2}}, {}, {{2, 3, 9, 8, kKept}}},
      {kGridSample, {k5d}, {}, {{2, 3, 7, 8, 9}}, {}, {{1, 9, 8, 3, 7}}},
      {kGridSample, {k4d}, {}, {kUnwritten}},
      {kFixPoint, {k5d}, {{9, 4}, {10, 0x08040201}}, {{2, 3, 7, 17, 6}}},
      {kUnfixPoint, {{2, 3, 7, 17, 6}}, {{9, 4}, {10, 0x08040201}}, {k5d}},
      {kFixPoint, {k5d}, {{9, 3}, {10, 0x08040201}}, {k5d}},
  });
}

TEST(WorkedShapes, ReducingAndMultiplying) {
  ExpectShapes({
      {kSoftmax, {k4d}, {}, {{2, 3, 4, 5, kKept}}, {{9, 20}, {10, 2}}},
      {kSoftmax, {k5d}, {}, {k5d}, {{9, 120}, {10, 2}}},
      {kSoftmax, {k5d}, {{8, 2}}, {k5d}, {{9, 5}, {10, 36}}},
      {kSoftmax, {k5d}, {{8, 3}}, {k5d}, {{9, 1}, {10, 144}}},
      {kReduction, {k5d}, {{10, 1}}, {{2, 1, 4, 5, 6}}},
      {kReduction, {k4d}, {{11, 1}, {12, 1}}, {{2, 3, 1, 1, 1}}},
      {kReduction, {k4d}, {{12, 1}}, {{2, 3, 4, 1, 1}}},
      {kReduction, {k5d}, {{12, 1}}, {{2, 3, 1, 5, 6}}},
      {kReduction, {k5d}, {{13, 1}}, {{2, 3, 4, 1, 6}}},
      {kArgMax, {k5d}, {{8, 1}}, {{2, 1, 4, 5, 6}}},
      {kArgMax, {k5d}, {{8, 3}}, {{2, 3, 4, 1, 6}}},
      {kArgMin, {k5d}, {{8, 7}}, {{2, 3, 1, 3, 1}}},
      {kTopK, {k5d}, {{8, 4}, {9, 2}}, {{2, 3, 4, 5, 2}, {2, 3, 4, 5, 2}}},
      {kInnerProduct, {k4d}, {{10, 6}, {13, 9}, {14, 8}, {15, 7}}, {{2, 9, 8, 7, kKept}}},
      {kInnerProduct, {k4d}, {{10, 6}, {13, 9}, {17, 5}}, {{2, 3, 4, 6, kKept}}},
      {kMatMul, {k4d, {2, 3, 5, 7}}, {}, {{2, 3, 4, 7, kKept}}},
      {kMatMul, {{2, 3, 4, 4}}, {}, {{2, 3, 4, 4, kKept}}},
      {kMatMul, {k4d}, {{9, 1}, {10, 9}}, {{2, 3, 9, 5, kKept}}},
      {kMatMul, {{2, 64}}, {{9, 2}, {10, 9}}, {{2, 1, 1, 9, kKept}}},
      {kMatMul, {{2, 1, 4, 5}}, {{9, 2}, {10, 9}}, {{2, 1, 4, 9, kKept}}},
      {kLstm, {k4d}, {{9, 8}}, {{2, 3, 4, 8, kKept}}},
      {kCostVolume, {k4d, {}}, {{10, 8}}, {{2, 8, 4, 5, kKept}}},
      {kBilateralSliceApply, {{}, {}, k4d}, {{8, 1}, {9, 7}, {13, 12}}, {{7, 3, 4, 5, kKept}}},
      {kBilateralSliceApply, {{}, {}, k4d}, {{9, 7}, {13, 12}}, {{7, 4, 4, 5, kKept}}},
      {kPriorBox, {{2, 8, 19, 19}, {}}, {{111, 6}}, {{1, 2, 8664, 1, kKept}}},
      {kDetectionOutput, {k4d, {}, {}}, {{17, 100}}, {{1, 1, 100, 7, kKept}}},
  });
}

struct Refused {
  LayerType type;
  std::vector<Dims> inputs;
  Words words = {};
  size_t output_count = 1;
};

void ExpectRefusal(KivoStatus status, const std::vector<Refused>& cases) {
  for (const Refused& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::pair(static_cast<int>(c.type), c.words)));
    TestLayer layer(c.type, c.inputs, c.words, c.output_count);
    const std::vector<std::byte> before = layer.image();
    EXPECT_EQ(layer.Infer(), status);
    EXPECT_TRUE(layer.image() == before);
  }
}

TEST(RefusedShapes, WrongCountsWriteNothing) {
  const std::vector<Refused> cases = {
      {kRelu, {k4d, k4d}},
      {kRelu, {k4d}, {}, 2},
      {kEltwise, {k4d}},
      {kAxpy, {k4d}},
      {kMadIn, {k4d, k4d}},
      {kConv, {k4d, k4d, k4d, k4d}},
      {kDeconv, {k4d, k4d, k4d}},
      {kConv3d, {k5d, k5d}},
      {kUnpooling, {k4d}},
      {kResizeBilinear, {k4d, k4d, k4d}},
      {kTopK, {k4d}},
      {kGather, {k4d}},
      {kBilateralSliceApply, {k4d, k4d}},
  };
  ExpectRefusal(KivoStatus::kBadArgument, cases);
}

TEST(RefusedShapes, WrongParametersWriteNothing) {
  const std::vector<Refused> invalid = {
      {kConv, {k4d}, {{9, 4}}},
      {kConv3d, {k5d}, {{9, -1}}},
      {kPooling, {k4d}, {{8, 1}, {9, 4}, {20, 1}}},
      {kPooling3d, {k5d}, {{8, 9}, {9, 4}, {24, 1}}},
      {kConcat, {k4d}},
      {kConcat, {k4d, k4d}, {{21, 1}}},
      {kConcat, {k4d, k4d}, {{8, 5}}},
      {kConcat, {k5d, k5d}, {{8, -1}}},
      {kShuffleChannelConcat, {k4d, k4d}, {{8, 9}}},
      {kShuffleChannelConcat, {k4d, k4d}, {{8, -1}}},
      {kSlice, {k4d}, {{31, 0}}},
      {kSlice, {k4d}, {{31, -1}}},
      {kSlice, {k4d}, {{31, 11}}},
      {kSlice, {k4d}, {{31, 2}}, 3},
      {kStridedSlice, {k4d}, {{8, 1}, {9, 5}}},
      {kPermute, {k4d}, {{11, 5}}},
      {kTranspose, {k4d}, {{10, 1}, {11, 2}, {12, 3}, {13, 4}, {14, 4}}},
      {kTranspose, {k4d}, {{11, 1}, {12, 2}, {13, 7}}},
      {kDepthToSpace, {k4d}, {{10, 2}}},
      {kSpaceToDepth, {k4d}, {{10, 1}}},
      {kBatchToSpace, {k4d}, {{8, 2}}},
      {kSpaceToBatch, {k4d}, {{8, 2}}},
      {kSpaceToBatch, {k4d}, {{8, 0}}},
      {kGather, {k4d, k4d}, {{8, 9}}},
      {kGather, {k4d, k5d}},
      {kReduction, {k4d}},
      {kReduction, {k4d}, {{9, 1}, {10, 1}}},
      {kReduction, {k4d}, {{10, 1}, {11, 1}}},
      {kReduction, {k4d}, {{11, 2}}},
      {kReduction, {k4d}, {{11, 1}, {12, 1}, {13, 1}}},
      {kReduction, {k5d}, {{11, 1}, {12, 1}}},
      {kArgMax, {k4d}, {{8, 2}}},
      {kTopK, {k4d}, {{8, 5}}, 2},
      {kMatMul, {k4d, k4d}},
      {kMatMul, {k4d, {2, 1, 5, 7}}},
      {kMatMul, {k4d}, {{9, 2}}},
      {kMatMul, {k4d}, {{9, 3}}},
  };
  ExpectRefusal(KivoStatus::kBadArgument, invalid);
  const std::vector<Refused> unsupported = {
      {kSlice, {k4d}, {{8, 4}, {31, 1}}}, {kSlice, {k5d}, {{8, 0}, {31, 1}}}, {kSoftmax, {k4d}, {{8, 4}}},
      {kSoftmax, {k5d}, {{8, 0}}},        {kSoftmax, {k4d}, {{8, -1}}},       {kConstExpand, {k4d}},
  };
  ExpectRefusal(KivoStatus::kUnsupported, unsupported);
  ExpectRefusal(KivoStatus::kShapeMismatch, {{kEltwise, {{1}, {2}}}});
}

TEST(RefusedShapes, SomeRulesHaveWrittenTheirLeadingDims) {
  const std::pair<Refused, Dims> cases[] = {
      {{kDepthToSpace, {k4d}, {{9, 2}}}, {2, kKept, kKept, kKept, kKept}},
      {{kSpaceToDepth, {k4d}, {{9, 2}}}, {2, kKept, kKept, kKept, kKept}},
      {{kGridSample, {k4d, k4d}}, {2, 3, kKept, kKept, kKept}},
      {{kPriorBox, {k4d, k4d}}, {1, 2, 0, kKept, kKept}},
  };
  for (const auto& [c, expected] : cases) {
    TestLayer layer(c.type, c.inputs, c.words);
    EXPECT_EQ(layer.Infer(), KivoStatus::kBadArgument);
    EXPECT_EQ(layer.output(), expected);
  }
}

}  // namespace
}  // namespace zeltora::test

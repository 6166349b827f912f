#include "test_layer.h"

namespace zeltora::test {
namespace {

using enum LayerType;

struct Axis {
  int extent, kernel, stride, dilation, before, after;

  int reach() const { return (kernel - 1) * dilation + 1; }
};

// Every small axis in which a window fits.
std::vector<Axis> SmallAxes(int max_dilation) {
  std::vector<Axis> axes;
  for (int extent = 1; extent <= 9; ++extent) {
    for (int kernel = 1; kernel <= 4; ++kernel) {
      for (int stride = 1; stride <= 3; ++stride) {
        for (int i = 0; i < 9 * max_dilation; ++i) {
          const Axis axis = {extent, kernel, stride, 1 + i / 9, i % 3, i / 3 % 3};
          if (axis.reach() <= extent + axis.before + axis.after) axes.push_back(axis);
        }
      }
    }
  }
  return axes;
}

int CountWindows(const Axis& a, int overhang = 0) {
  int count = 0;
  for (int start = -a.before; start + a.reach() <= a.extent + a.after + overhang; start += a.stride) ++count;
  return count;
}

// Where a layer type keeps the parameters of one axis. Word 0 stands for none.
struct AxisWords {
  LayerType type;
  int axis, kernel, stride, dilation, before, after;

  TestLayer Layer(const Axis& a, Words words) const {
    words.insert({{kernel, a.kernel}, {stride, a.stride}, {before, a.before}, {after, a.after}});
    if (dilation != 0) words[dilation] = a.dilation;
    Dims in = {2, 3, 5, 6, 7};
    in[axis] = a.extent;
    return {type, {in}, words};
  }

  int Extent(const Axis& a, const Words& words = {}) const {
    TestLayer layer = Layer(a, words);
    EXPECT_EQ(layer.Infer(), KivoStatus::kOk);
    return layer.output()[axis];
  }
};

constexpr AxisWords kConvAxes[] = {
    {kConv, 2, 14, 16, 18, 20, 22},   {kConv, 3, 15, 17, 19, 21, 23},   {kConv3d, 4, 14, 17, 20, 25, 28},
    {kConv3d, 2, 15, 18, 21, 23, 26}, {kConv3d, 3, 16, 19, 22, 24, 27},
};

constexpr AxisWords kPoolingAxes[] = {
    {kPooling, 2, 12, 14, 0, 16, 18},   {kPooling, 3, 13, 15, 0, 17, 19},
    {kPooling3d, 4, 12, 15, 0, 18, 23}, {kPooling3d, 2, 13, 16, 0, 19, 21},
    {kPooling3d, 3, 14, 17, 0, 20, 22},
};

void ExpectPadModes(const AxisWords& at, const Axis& a, Words words) {
  for (const int explicit_mode : {0, 3}) {
    words[9] = explicit_mode;
    EXPECT_EQ(at.Extent(a, words), CountWindows(a));
  }
  for (const int mode : {1, 2}) {
    words[9] = mode;
    TestLayer layer = at.Layer(a, words);
    ASSERT_EQ(layer.Infer(), KivoStatus::kOk);
    Axis resolved = a;
    resolved.before = layer.word(at.before);
    resolved.after = layer.word(at.after);
    const int windows = (a.extent + a.stride - 1) / a.stride;
    const int total = mode == 1 ? std::max(0, (windows - 1) * a.stride + a.reach() - a.extent) : 0;
    EXPECT_EQ(resolved.before, total / 2);
    EXPECT_EQ(resolved.after, total - total / 2);
    if (mode == 1 || a.reach() <= a.extent) {
      EXPECT_EQ(layer.output()[at.axis], mode == 1 ? windows : CountWindows(resolved));
    }
  }
}

TEST(WindowShapes, ConvolutionsCountTheirWindows) {
  for (const AxisWords& at : kConvAxes) {
    for (const Axis& a : SmallAxes(2)) ExpectPadModes(at, a, {});
  }
}

TEST(WindowShapes, DeconvSpansWhatItsConvolutionReads) {
  for (AxisWords at : {kConvAxes[0], kConvAxes[1]}) {
    at.type = kDeconv;
    for (const Axis& a : SmallAxes(2)) {
      Axis small = a;
      small.extent = CountWindows(a);
      const int unread = (a.extent + a.before + a.after - a.reach()) % a.stride;
      EXPECT_EQ(at.Extent(small), a.extent - unread);
    }
  }
  TestLayer layer(kDeconv, {{1, 3, 10, 20}}, {{13, 5}});
  layer.SetAtByte(139, 0x80040201);
  ASSERT_EQ(layer.Infer(), KivoStatus::kOk);
  EXPECT_EQ(layer.output(), (Dims{1, 5, 10 + 1 + 4, 20 + 2 + 128, kKept}));
}

TEST(WindowShapes, PoolingsFollowTheirConvention) {
  for (const AxisWords& at : kPoolingAxes) {
    const int round_up = at.type == kPooling ? 22 : 26;
    for (const Axis& a : SmallAxes(1)) {
      for (const int convention : {1, 5}) ExpectPadModes(at, a, {{8, convention}, {round_up, 1}});
      const int rounded_up = CountWindows(a, a.stride - 1);
      for (const int convention : {2, 3, 4}) {
        EXPECT_EQ(at.Extent(a, {{8, convention}, {9, 7}}), CountWindows(a));
        EXPECT_EQ(at.Extent(a, {{8, convention}, {round_up, 1}}), rounded_up);
      }
      const bool last_starts_outside = (rounded_up - 1) * a.stride - a.before >= a.extent;
      EXPECT_EQ(at.Extent(a), rounded_up - (a.before + a.after > 0 && last_starts_outside));
    }
  }
}

TEST(WindowShapes, PoolingPadsReachTheLastWindow) {
  const auto pads = [](int convention, int exclude_padding) {
    TestLayer layer(kPooling, {{1, 1, 6, 11}},
                    {{8, convention},
                     {12, 2},
                     {13, 5},
                     {14, 2},
                     {15, 3},
                     {16, 1},
                     {17, 2},
                     {19, 3},
                     {23, exclude_padding}});
    EXPECT_EQ(layer.Infer(), KivoStatus::kOk);
    const nn::PoolingPads result = nn::mf_Kivo_PoolingLayer_GetPads(layer.net(), layer.node().ref());
    return std::pair(result.border, result.counted);
  };
  using Sides = nn::PoolingPads::Sides;
  const Sides stored = {.left = 2, .right = 3, .top = 1, .bottom = 0}, none;
  EXPECT_EQ(pads(0, 1), std::pair(Sides{2, 4, 1, 1}, stored));
  EXPECT_EQ(pads(1, 0), std::pair(stored, none));
  EXPECT_EQ(pads(2, 1), std::pair(stored, none));
  EXPECT_EQ(pads(2, 0), std::pair(Sides{2, 1, 1, -1}, stored));
}

TEST(WindowShapes, UnpoolingKeepsItsFirstSize) {
  TestLayer layer(kUnpooling, {{1, 16, 28, 20}, {}}, {{8, 2}, {9, 3}, {10, 1}, {11, 2}, {12, 9}});
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(layer.Infer(), KivoStatus::kOk);
    EXPECT_EQ(layer.output(), (Dims{1, 16, 55, 58, kKept}));
    layer.node().input().dims.h = 7;
  }
}

}  // namespace
}  // namespace zeltora::test

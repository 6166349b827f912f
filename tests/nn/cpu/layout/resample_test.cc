// ResizeBilinear, ResizeNearestNeighbor and UpSample.
#include <cmath>
#include <cstring>
#include <span>

#include "layer_case.h"
#include "nn/core/layers/layers.h"

namespace zeltora::nn {
namespace {

using namespace test;
using namespace writer;
using enum KivoStatus;

// Both indices are clamped to the axis but fraction is not recomputed, so at an edge low and high
// name the same sample and the weight no longer matters. Halfway in, fraction is the share taken
// from high.
struct Source {
  int low, high;
  float fraction;
};

// Where output sample i of an axis comes from, straight from the sampling conventions.
Source BilinearSource(int i, int in, int out, const BilinearOptions& o) {
  // Aligned corners divide by out - 1, so a single output sample falls back to the plain in / out
  // scale. The second option is independent of this one: half_pixel shifts the position with
  // either scale.
  const bool aligned = o.align_corners && out >= 2;
  const float scale = aligned ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
                              : static_cast<float>(in) / static_cast<float>(out);
  // Going from 2 samples to 4 with half_pixel, the scale is 0.5 and sample 0 lies at 0.5 * 0.5 -
  // 0.5 = -0.25. Its floor is -1 and its fraction 0.75, but both indices end up at 0, so the edge
  // sample is repeated.
  const float position =
      o.half_pixel ? scale * (static_cast<float>(i) + 0.5f) - 0.5f : scale * static_cast<float>(i);
  const float low = std::floor(position);
  const int index = static_cast<int>(low);
  // High needs no lower clamp: position is at least -0.5, so index is at least -1 and index + 1 at
  // least 0. Low needs both bounds, because a half-pixel shift can also put the position past the
  // last sample.
  return {std::clamp(index, 0, in - 1), std::min(index + 1, in - 1), position - low};
}

template <class T>
Dense<T> Bilinear(const Dense<T>& in, int height, int width, const BilinearOptions& o) {
  Dense<T> out({in.dims.n, in.dims.c, height, width});
  ForEachIndex(out.dims, [&](int n, int c, int, int y, int x) {
    const Source sy = BilinearSource(y, in.dims.h, height, o), sx = BilinearSource(x, in.dims.w, width, o);
    const auto at = [&](int row, int column) { return in.at(n, c, row, column); };
    if constexpr (kIsByte<T>) {
      // Bytes use fixed-point weights, cut off rather than rounded: at 8 bits a fraction of 0.3
      // becomes 76 of 256, at 5 bits 9 of 32.
      const float unit = static_cast<float>(1 << o.weight_bits);
      const int wx = static_cast<int>(sx.fraction * unit), wy = static_cast<int>(sy.fraction * unit);
      // The right shift rounds towards minus infinity, also for a falling step: from 10 to 7 with
      // weight 128 of 256 it adds -384 >> 8 = -2 and gives 8, where a division would give 9. Each
      // step drops its remainder before the next, so blending columns first and rows second is
      // part of the result.
      const auto step = [&](int a, int b, int w) { return a + (((b - a) * w) >> o.weight_bits); };
      const int top = step(at(sy.low, sx.low), at(sy.low, sx.high), wx);
      const int bottom = step(at(sy.high, sx.low), at(sy.high, sx.high), wx);
      out.at(n, c, y, x) = static_cast<T>(std::clamp(step(top, bottom, wy), 0, 255));
    } else {
      const float top = at(sy.low, sx.low) + sx.fraction * (at(sy.low, sx.high) - at(sy.low, sx.low));
      const float bottom = at(sy.high, sx.low) + sx.fraction * (at(sy.high, sx.high) - at(sy.high, sx.low));
      out.at(n, c, y, x) = top + sy.fraction * (bottom - top);
    }
  });
  return out;
}

template <class T>
Dense<T> RandomData(const Dims& dims) {
  // The seed depends on width and height alone: a 28 by 28 input starts from 896, whatever its
  // items, planes or element type.
  Random random(dims.w * 31 + dims.h);
  if constexpr (kIsByte<T>) {
    return RandomBytes(random, dims);
  } else {
    return RandomFloats(random, dims, -10, 10);
  }
}

// The input is given in the order items, planes, height, width; height and width are those of the
// output, which keeps the input's items and planes.
struct ResizeCase {
  Dims in;
  int height, width;
};

// Each output here is at least 2 high and 2 wide. A case with a height or width of 1 cannot simply
// be added, because the float layers refuse it, as the RefusesSmallFloat tests show.
constexpr ResizeCase kResizes[] = {{{1, 1, 2, 2}, 4, 4},    {{2, 3, 28, 28}, 56, 56}, {{1, 2, 5, 7}, 3, 2},
                                   {{1, 1, 10, 10}, 2, 2},  {{2, 2, 3, 9}, 17, 5},    {{1, 1, 1, 3}, 2, 1027},
                                   {{1, 1, 4, 19}, 7, 45},  {{1, 2, 3, 40}, 5, 33},   {{1, 1, 2, 40}, 3, 17},
                                   {{1, 1, 2, 300}, 2, 599}};

// A case with planes of two items, up in one axis and down in the other.
constexpr ResizeCase kRepresentativeResize[] = {{{2, 2, 3, 9}, 17, 5}};

// Every case through resize(x, height, width), against reference(input, height, width).
template <class T, class Resize, class Reference>
void CheckResizes(Resize resize, Reference reference, std::span<const ResizeCase> cases = kResizes,
                  Road road = Road::kLayerAlone) {
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " to " << c.height << "x" << c.width);
    OneLayer layer(road);
    const Value x = layer.AddInput<T>(c.in);
    layer.Finish(resize(x, c.height, c.width));
    const Dense<T> in = RandomData<T>(c.in);
    EXPECT_EQ(Difference(layer.Result<T>({in}), reference(in, c.height, c.width)), "");
  }
}

template <class T>
void CheckBilinear(const BilinearOptions& o, std::span<const ResizeCase> cases = kResizes,
                   Road road = Road::kLayerAlone) {
  SCOPED_TRACE(testing::Message() << "corners " << o.align_corners << ", half pixel " << o.half_pixel
                                  << ", weight bits " << o.weight_bits);
  CheckResizes<T>([&](Value x, int height, int width) { return ResizeBilinear(x, height, width, o); },
                  [&](const Dense<T>& in, int height, int width) { return Bilinear(in, height, width, o); },
                  cases, road);
}

TEST(ResizeBilinear, AgreesWithTheSamplingConventions) {
  for (const bool corners : {false, true}) {
    for (const bool half_pixel : {false, true}) {
      CheckBilinear<float>({corners, half_pixel});
      CheckBilinear<uint8_t>({corners, half_pixel, 8});
      // With 5 bits the weights are multiples of 1/32, so code that took 8 bits for granted would
      // give other bytes here. The float runs above leave the bit count at its default, which the
      // float branch of Bilinear does not read.
      CheckBilinear<uint8_t>({corners, half_pixel, 5});
    }
  }
}

// This check does not go through Bilinear. Linear interpolation reproduces a linear ramp, so the
// expected value follows from the position alone: output row 4, column 6 lies at input row 4 * 2 /
// 8 = 1, column 6 * 4 / 12 = 2, and holds 4 + 2 = 6. The tolerance covers thirds, which have no
// exact float.
TEST(ResizeBilinear, KeepsARampWithAlignedCorners) {
  const Dims dims = {1, 1, 3, 5};
  OneLayer layer;
  const Value x = layer.AddInput<float>(dims);
  layer.Finish(ResizeBilinear(x, 9, 13, {.align_corners = true}));
  Dense<float> ramp(dims);
  ForEachIndex(dims, [&](int, int, int, int y, int column) { ramp.at(0, 0, y, column) = 4.0f * y + column; });
  Dense<float> expected({1, 1, 9, 13});
  ForEachIndex(expected.dims, [&](int, int, int, int y, int column) {
    expected.at(0, 0, y, column) = 4.0f * y * 2 / 8 + column * 4.0f / 12;
  });
  EXPECT_EQ(Difference(layer.Result<float>({ramp}), expected, 1e-5), "");
}

// The operator's state: where its tables lie.
struct BilinearEnvWords {
  // The tests view the layer's state through this struct and write to it in place, so the order
  // and size of the fields must follow the operator's own state.
  ObjectCode code;
  Field<uint32_t> stored_tables;
  Field<uint32_t> built_tables;
};

// One entry per output column or row: the two samples to blend and the share of high. The fields
// are copied byte for byte into a constant of 32-bit words, so the three must stay 4 bytes each,
// without padding.
struct StoredEntry {
  int32_t low, high;
  float weight;
};

TEST(ResizeBilinear, ReadsStoredTablesAndChecksTheirIndices) {
  // Two columns and two rows, each between samples 0 and 1, whatever the formula says.
  std::vector<StoredEntry> entries(4, {0, 1, 0.25f});
  // Four entries of 12 bytes fill these 12 words exactly. More entries need more words, or the
  // copy below would run past the vector.
  std::vector<int32_t> words(12);
  std::memcpy(words.data(), entries.data(), sizeof(StoredEntry) * entries.size());
  OneLayer layer;
  const Value x = layer.AddInput<float>({1, 1, 2, 2});
  // The layer is put together by hand so that it can carry a constant with the tables. The output
  // size has to agree with the four entries: two for columns and two for rows.
  layer.Finish(
      AddLayer(LayerCode::kResizeBilinear, {{x}, {PerChannel(words)}}, [](ResizeBilinearLayerParams& p) {
        p.out_h = 2;
        p.out_w = 2;
      }));
  Node node = layer.node();
  // The state is pointed at the constant and the built tables are cleared, so the result below can
  // come from the stored entries alone.
  node.env<BilinearEnvWords>().stored_tables = node.constant().data_slot;
  node.env<BilinearEnvWords>().built_tables = 0;
  const Dense<float> in = {{1, 1, 2, 2}, {0, 4, 8, 16}};
  // Rows 0 + 0.25 * 4 = 1 and 8 + 0.25 * 8 = 10, then 1 + 0.25 * 9.
  EXPECT_EQ(layer.Result<float>({in}).values, std::vector<float>(4, 3.25f));

  // Word 1 is the high index of the first entry. The axis has samples 0 and 1, so 2 is the first
  // value out of range.
  const_cast<int32_t*>(node.constant_data<int32_t>())[1] = 2;
  EXPECT_EQ(layer.Forward<float>({in}), kBadArgument);

  // Tables that would end past the ParamBlob are not read.
  const_cast<int32_t*>(node.constant_data<int32_t>())[1] = 1;
  // Slots count from kRegionBias, so this one leaves 16 bytes of the blob: enough for one entry of
  // 12 bytes, not for the 48 of all four.
  node.env<BilinearEnvWords>().stored_tables = node.net().header().param_size + kRegionBias - 16;
  EXPECT_EQ(layer.Forward<float>({in}), kBadArgument);
  node.env<BilinearEnvWords>().stored_tables = 0xFFFFFF00u;
  EXPECT_EQ(layer.Forward<float>({in}), kBadArgument);
  // The built tables were cleared above, so with this slot at 0 as well the layer has no tables to
  // work from.
  node.env<BilinearEnvWords>().stored_tables = 0;
  EXPECT_EQ(layer.Forward<float>({in}), kBadArgument);
}

TEST(ResizeBilinear, RefusesSmallFloatOutputsAndOtherBatches) {
  OneLayer floats;
  const Value x = floats.AddInput<float>({1, 1, 3, 3});
  floats.Finish(ResizeBilinear(x, 4, 1));
  EXPECT_EQ(floats.Forward<float>({RandomData<float>({1, 1, 3, 3})}), kBadArgument);
  EXPECT_TRUE(floats.run().Untouched(floats.layer()));

  OneLayer bytes;
  const Value q = bytes.AddInput<uint8_t>({1, 1, 3, 3});
  bytes.Finish(ResizeBilinear(q, 4, 4));
  // The shape is changed after loading, since the writer derives it from the input and would not
  // produce this mismatch. It is put back before the next fault, so that the batch cannot be what
  // causes that refusal.
  bytes.run().tensor(bytes.layer()).dims.n = 2;
  EXPECT_EQ(bytes.Forward<uint8_t>({RandomData<uint8_t>({1, 1, 3, 3})}), kBadArgument);
  bytes.run().tensor(bytes.layer()).dims.n = 1;
  bytes.run().params<ResizeBilinearLayerParams>(bytes.layer()).weight_bits = 32;
  EXPECT_EQ(bytes.Forward<uint8_t>({}), kBadArgument);
  // The weight bits are still 32 here, so the different status also shows that the type is judged
  // before them.
  bytes.run().tensor(q).type = DataTypeCode::kInt32;
  EXPECT_EQ(bytes.Forward<uint8_t>({}), kUnsupported);
  EXPECT_TRUE(bytes.run().Untouched(bytes.layer()));
}

struct BatchCase {
  const char* what;
  int height, width;
  // The damage is a plain function pointer, so the lambdas in the tables cannot capture anything.
  void (*damage)(Node);
  KivoStatus status;
  int weight_bits = 8;
};

// The output's items and planes are resized from the input's first ones, where it has them.
template <class T>
void CheckItemsAndPlanes(std::span<const BatchCase> cases) {
  const Dims dims = {2, 2, 3, 3};
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    OneLayer layer;
    const Value x = layer.AddInput<T>(dims);
    layer.Finish(ResizeBilinear(x, c.height, c.width));
    const Dense<T> in = RandomData<T>(dims);
    // The input is written while it still has its full shape; the damage may shrink its dims
    // afterwards. Forward is then called without inputs and works on this data.
    layer.run().Write(x, in);
    c.damage(layer.node());
    layer.node().params<ResizeBilinearLayerParams>().weight_bits = static_cast<uint8_t>(c.weight_bits);
    ASSERT_EQ(layer.Forward<T>({}), c.status);
    if (c.status != kOk) {
      EXPECT_TRUE(layer.run().Untouched(layer.layer()));
      continue;
    }
    const Dense<T> out = layer.run().Read<T>(layer.layer());
    // The reference resizes the whole undamaged input. The comparison then walks the dims of the
    // actual output, so a smaller output is held against the leading items and planes, and one
    // with no items compares nothing beyond the status.
    const Dense<T> full = Bilinear(in, c.height, c.width, {.weight_bits = c.weight_bits});
    ForEachIndex(out.dims, [&](int n, int channel, int, int y, int column) {
      EXPECT_EQ(out.at(n, channel, y, column), full.at(n, channel, y, column)) << Dims{n, channel, y, column};
    });
  }
}

TEST(ResizeBilinear, ResizesTheItemsAndPlanesOfItsOutput) {
  // For floats the item count may shrink but the channels must match. A width of 1, refused
  // elsewhere, passes when there is no item to resize.
  const BatchCase floats[] = {
      {"no items, one column", 4, 1, [](Node node) { node.output().dims.n = 0; }, kOk},
      {"fewer items", 4, 5, [](Node node) { node.output().dims.n = 1; }, kOk},
      {"more items", 4, 5, [](Node node) { node.input().dims.n = 1; }, kBadArgument},
      {"other channels", 4, 5, [](Node node) { node.output().dims.c = 1; }, kBadArgument},
  };
  CheckItemsAndPlanes<float>(floats);
  // Bytes have the opposite rule: planes may shrink, items must match. With 0 weight bits the unit
  // is 1 and fractions below 1 are cut to weight 0, so each output takes the low row and low
  // column sample.
  const BatchCase bytes[] = {
      {"fewer planes", 4, 5, [](Node node) { node.output().dims.c = 1; }, kOk},
      {"more planes", 4, 5, [](Node node) { node.input().dims.c = 1; }, kBadArgument},
      {"other items", 4, 5, [](Node node) { node.output().dims.n = 1; }, kBadArgument},
      {"no weight bits", 4, 5, [](Node) {}, kOk, 0},
  };
  CheckItemsAndPlanes<uint8_t>(bytes);
}

TEST(ResizeBilinear, BuildsItsTablesAtTheirExactOffset) {
  // Tables planned for 4 rows and 4 columns hold those of 3 rows, 4 bytes in; aligned, they would end past
  // it.
  OneLayer layer;
  const Value x = layer.AddInput<float>({1, 1, 3, 3});
  layer.Finish(ResizeBilinear(x, 4, 4));
  layer.node().env<BilinearEnvWords>().built_tables = layer.node().env<BilinearEnvWords>().built_tables + 4;
  // The expected result is that of 3 rows, so the layer must take its vertical scale from the
  // output tensor's height at run time and not from the 4 rows it was planned for.
  layer.run().tensor(layer.layer()).dims.h = 3;
  const Dense<float> in = RandomData<float>({1, 1, 3, 3});
  EXPECT_EQ(Difference(layer.Result<float>({in}), Bilinear(in, 3, 4, {})), "");
}

int NearestSource(int i, int in, int out, NearestSampling sampling) {
  const bool corners = sampling == NearestSampling::kAlignCorners;
  const float scale = corners ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
                              : static_cast<float>(in) / static_cast<float>(out);
  const float v = scale * static_cast<float>(i);
  // Modes other than kFloor round half up. From 5 samples to 3 at the plain scale, output 1 lies
  // at 1.67: kFloor takes sample 1, rounding takes 2.
  const float index = sampling == NearestSampling::kFloor ? std::floor(v) : std::trunc(v + 0.5f);
  // An aligned axis with one output sample divides by zero, and infinity or NaN times index 0 is
  // NaN. It must be caught before the cast, which is undefined for NaN. The upper clamp serves
  // rounding: from 2 samples to 4, output 3 lies at 1.5 and rounds to 2, past the last sample.
  return std::isnan(index) ? 0 : std::min(static_cast<int>(index), in - 1);
}

template <class T>
Dense<T> Nearest(const Dense<T>& in, int height, int width, NearestSampling sampling) {
  Dense<T> out({in.dims.n, in.dims.c, height, width});
  ForEachIndex(out.dims, [&](int n, int c, int, int y, int x) {
    out.at(n, c, y, x) = in.at(n, c, NearestSource(y, in.dims.h, height, sampling),
                               NearestSource(x, in.dims.w, width, sampling));
  });
  return out;
}

template <class T>
void CheckNearest(NearestSampling sampling, std::span<const ResizeCase> cases = kResizes,
                  Road road = Road::kLayerAlone) {
  SCOPED_TRACE(testing::Message() << "sampling " << static_cast<int>(sampling));
  CheckResizes<T>(
      [&](Value x, int height, int width) { return ResizeNearest(x, height, width, sampling); },
      [&](const Dense<T>& in, int height, int width) { return Nearest(in, height, width, sampling); }, cases,
      road);
}

TEST(ResizeNearestNeighbor, TakesTheNearestSampleInEveryMode) {
  // The mode cast from 2 rounds like kAlignCorners but keeps the plain in / out scale, as
  // NearestSource treats it.
  for (const auto sampling :
       {NearestSampling::kFloor, NearestSampling::kAlignCorners, static_cast<NearestSampling>(2)}) {
    CheckNearest<float>(sampling);
    CheckNearest<uint8_t>(sampling);
  }
  // One aligned output sample has no scale: it takes sample 0.
  OneLayer layer;
  // Bytes are used here because the float layer refuses an output this small.
  const Value x = layer.AddInput<uint8_t>({1, 1, 3, 3});
  layer.Finish(ResizeNearest(x, 1, 1, NearestSampling::kAlignCorners));
  const Dense<uint8_t> in = RandomData<uint8_t>({1, 1, 3, 3});
  EXPECT_EQ(layer.Result<uint8_t>({in}).values, std::vector<uint8_t>{in.values[0]});
}

TEST(ResizeNearestNeighbor, FillsTheWholeRowPitchOfBytes) {
  OneLayer layer;
  const Value x = layer.AddInput<uint8_t>({1, 1, 2, 4});
  layer.Finish(ResizeNearest(x, 2, 3).AlignTo({.w = 4}));
  const Dense<uint8_t> in = {{1, 1, 2, 4}, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(layer.Forward<uint8_t>({in}), kOk);
  // Scale 4 / 3: columns 0, 1 and 2, and in the padding 4 (clamped to 3).
  const uint8_t* const rows = layer.run().tensor(layer.layer()).data_as<uint8_t>();
  EXPECT_EQ(std::vector<uint8_t>(rows, rows + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ResizeNearestNeighbor, RefusesSmallFloatOutputs) {
  OneLayer layer;
  const Value x = layer.AddInput<float>({1, 1, 3, 3});
  layer.Finish(ResizeNearest(x, 1, 4));
  EXPECT_EQ(layer.Forward<float>({RandomData<float>({1, 1, 3, 3})}), kBadArgument);
  // The output is still 1 high, so kUnsupported rather than kBadArgument shows that the type is
  // checked before the size.
  layer.run().tensor(x).type = DataTypeCode::kFloat16;
  EXPECT_EQ(layer.Forward<float>({}), kUnsupported);
  EXPECT_TRUE(layer.run().Untouched(layer.layer()));
}

template <class T>
void CheckUpSample(const Dims& dims, int factor, float multiplier, Road road = Road::kLayerAlone) {
  SCOPED_TRACE(testing::Message() << dims << " factor " << factor);
  OneLayer layer(road);
  const Value x = layer.AddInput<T>(dims);
  layer.Finish(UpSample(x, factor, multiplier));
  const Dense<T> in = RandomData<T>(dims);
  Dense<T> expected({dims.n, dims.c, dims.h * factor, dims.w * factor});
  ForEachIndex(expected.dims, [&](int n, int c, int, int y, int column) {
    const T v = in.at(n, c, y / factor, column / factor);
    // The multiplier acts on floats alone; bytes are repeated unchanged, although the tests pass
    // 0.5 for them too.
    expected.at(n, c, y, column) = kIsByte<T> ? v : static_cast<T>(multiplier * v);
  });
  EXPECT_EQ(Difference(layer.Result<T>({in}), expected), "");
}

TEST(UpSample, RepeatsEverySample) {
  for (const Dims& dims : {Dims{1, 1, 1, 2}, Dims{2, 3, 4, 9}, Dims{1, 2, 3, 17}}) {
    // Factor 1 still applies the multiplier to floats. Halving a float of this range is exact, so
    // the scaling itself adds no rounding.
    for (const int factor : {1, 2, 3}) {
      CheckUpSample<float>(dims, factor, 0.5f);
      CheckUpSample<uint8_t>(dims, factor, 0.5f);
    }
  }
}

// An output of fewer items, or for bytes fewer channels, than the input takes the leading ones.
TEST(Resamplers, TakeTheLeadingItemsAndPlanesOfALargerInput) {
  const Dims dims = {2, 3, 2, 3};
  const Dense<uint8_t> bytes = RandomData<uint8_t>(dims);
  OneLayer nearest;
  const Value q = nearest.AddInput<uint8_t>(dims);
  nearest.Finish(ResizeNearest(q, 4, 5, NearestSampling::kFloor));
  // Bytes drop an item and a channel at once. The floats further down drop an item alone, since
  // the float UpSample refuses a different channel count.
  nearest.run().tensor(nearest.layer()).dims = Dims{1, 2, 4, 5};
  const Dense<uint8_t> full = Nearest(bytes, 4, 5, NearestSampling::kFloor);
  const Dense<uint8_t> resized = nearest.Result<uint8_t>({bytes});
  ForEachIndex(resized.dims, [&](int n, int c, int, int y, int x) {
    EXPECT_EQ(resized.at(n, c, y, x), full.at(n, c, y, x)) << Dims{n, c, y, x};
  });

  const Dense<float> floats = RandomData<float>(dims);
  OneLayer up;
  const Value x = up.AddInput<float>(dims);
  up.Finish(UpSample(x, 2));
  up.run().tensor(up.layer()).dims.n = 1;
  const Dense<float> repeated = up.Result<float>({floats});
  ForEachIndex(repeated.dims, [&](int n, int c, int, int y, int column) {
    // The samples come back unscaled, which fixes the default multiplier at 1.
    EXPECT_EQ(repeated.at(n, c, y, column), floats.at(n, c, y / 2, column / 2)) << Dims{n, c, y, column};
  });
}

TEST(UpSample, RefusesOtherSizesChannelsAndTypes) {
  OneLayer layer;
  const Value x = layer.AddInput<float>({1, 2, 2, 2});
  layer.Finish(UpSample(x, 3));
  LoadedNet& run = layer.run();
  const Dense<float> in = RandomData<float>({1, 2, 2, 2});
  // Factor 3 makes a width of 2 into 6, so 5 is no whole repeat. Each fault is undone before the
  // next is set, and the check at the end covers all three refusals together.
  run.tensor(layer.layer()).dims.w = 5;
  EXPECT_EQ(layer.Forward<float>({in}), kBadArgument);
  run.tensor(layer.layer()).dims.w = 6;
  run.tensor(layer.layer()).dims.c = 1;
  EXPECT_EQ(layer.Forward<float>({}), kBadArgument);
  run.tensor(layer.layer()).dims.c = 2;
  run.tensor(x).type = DataTypeCode::kFloat16;
  EXPECT_EQ(layer.Forward<float>({}), kUnsupported);
  EXPECT_TRUE(run.Untouched(layer.layer()));
}

// The resamplers as a caller runs them: the output shapes come from the layers' rules.
TEST(Resamplers, GiveTheirResultsInAWholeNetwork) {
  CheckBilinear<float>({.half_pixel = true}, kRepresentativeResize, Road::kWholeNetwork);
  CheckBilinear<uint8_t>({.align_corners = true, .weight_bits = 8}, kRepresentativeResize,
                         Road::kWholeNetwork);
  CheckNearest<float>(NearestSampling::kFloor, kRepresentativeResize, Road::kWholeNetwork);
  CheckNearest<uint8_t>(NearestSampling::kAlignCorners, kRepresentativeResize, Road::kWholeNetwork);
  CheckUpSample<float>({2, 3, 4, 9}, 2, 0.5f, Road::kWholeNetwork);
  CheckUpSample<uint8_t>({1, 2, 3, 17}, 3, 0.5f, Road::kWholeNetwork);
}

}  // namespace
}  // namespace zeltora::nn

// Reshape, Flatten, Reshape3D, Permute, Transpose, Transpose3D, Tile and DepthToSpace.
#include <gmock/gmock.h>

#include <array>

#include "layer_case.h"
#include "nn/core/layers/layers.h"
#include "nn/cpu/common/scratch.h"

namespace zeltora::nn {
namespace {

using namespace test;
using namespace writer;
using enum KivoStatus;

// Output axis a (a dims index) runs along input axis from[a].
template <class T>
Dense<T> Reordered(const Dense<T>& in, const std::array<int, kRank>& from) {
  // Builds the expected tensor by walking the output and looking up where each element came from.
  // With in {1, 2, 3, 4} and from {0, 2, 3, 1, 4} the output is {1, 3, 4, 2}, and out(0, c, y, x)
  // is in(0, x, c, y).
  Dims dims;
  for (int a = 0; a < kRank; ++a) dims[a] = in.dims[from[a]];
  Dense<T> out(dims);
  ForEachIndex(dims, [&](int n, int c, int d, int y, int x) {
    // ForEachIndex hands over depth third, but a dims index puts it last, so the position is
    // rearranged here before `from` can index it.
    const std::array<int, kRank> i = {n, c, y, x, d};
    std::array<int, kRank> j;
    // Scatters each output coordinate to the input axis it runs along. `from` must be a
    // permutation: with an axis repeated, another entry of j would be read without ever being set.
    for (int a = 0; a < kRank; ++a) j[from[a]] = i[a];
    out.at(n, c, d, y, x) = in.at(j[kAxisN], j[kAxisC], j[kAxisD], j[kAxisH], j[kAxisW]);
  });
  return out;
}

// Extends an order of four axes to the five that Reordered wants; depth stays where it is.
std::array<int, kRank> FourAxes(const std::array<int32_t, 4>& order) {
  return {order[0], order[1], order[2], order[3], kAxisD};
}

// The same values in other dims.
template <class T>
Dense<T> WithDims(const Dense<T>& data, const Dims& dims) {
  // Relabels without moving anything, so the new dims must hold as many elements as the old ones.
  return {dims, data.values};
}

// Both sides hold the same number of elements, but not necessarily the same number of items n.
struct ReshapeCase {
  Dims in, out;
};

// Three of the seven pairs change n and with it the size of an item, such as {2, 3, 4, 9} with 108
// elements to {1, 6, 2, 18} with 216. Those are the ones that bytes in their own order refuse.
constexpr ReshapeCase kReshapes[] = {
    {{1, 3, 2, 3}, {1, 1, 3, 6}},  {{1, 1, 2, 3}, {1, 3, 1, 2}},   {{2, 2, 3, 5}, {2, 5, 3, 2}},
    {{2, 3, 4, 9}, {1, 6, 2, 18}}, {{1, 4, 2, 17}, {4, 1, 2, 17}}, {{2, 1, 1, 7}, {1, 14, 1, 1}},
    {{1, 6, 5, 8}, {1, 8, 6, 5}},
};

// Runs every pair of shapes under three paddings and compares with a result worked out on dense
// data, so padding must never show in the values. `build` is the engine build that the network is
// saved for, which lets callers reach the path without a scratch.
template <class T>
void CheckReshapes(LayoutCode order, uint32_t build = kEngineVersion.build) {
  for (const ReshapeCase& shape : kReshapes) {
    // None; the type's own; rows to a multiple of 3, then planes (or byte rows) to 8 and items to even
    // planes.
    const Dims paddings[] = {{},
                             kIsByte<T> ? Dims{.w = 16} : Dims{.c = 16},
                             kIsByte<T> ? Dims{.n = 3, .h = 2, .w = 8} : Dims{.n = 3, .c = 8, .h = 2}};
    for (const Dims& padding : paddings) {
      SCOPED_TRACE(testing::Message() << shape.in << " to " << shape.out << " padding " << padding);
      OneLayer layer;
      const Value x = layer.AddInput<T>(shape.in, TestFormat<T>(), padding);
      // The output gets the same alignment as the input, so gaps have to be skipped both when
      // reading and when writing.
      layer.Finish(Reshape(x, shape.out, order).AlignTo(padding), build);
      const Dense<T> in = Counting<T>(shape.in);
      // Bytes in their own order go item by item, into items of as many elements.
      const auto item = [](const Dims& d) { return d.c * d.h * d.w; };
      if (kIsByte<T> && order != LayoutCode::kNhwc && item(shape.in) != item(shape.out)) {
        // The refusal prints its reason to stdout. Capturing starts before Forward, and the text
        // has to be collected afterwards to end the capture before the next case starts one.
        testing::internal::CaptureStdout();
        EXPECT_EQ(layer.Forward<T>({in}), kBadArgument);
        EXPECT_THAT(testing::internal::GetCapturedStdout(),
                    testing::HasSubstr("Error: Reshape iInCh*iInH*iInW != iOutCh*iOutH*iOutW."));
        // A refusal must come before the first write, so the output still holds what it was filled
        // with.
        EXPECT_TRUE(layer.run().Untouched(layer.layer()));
        continue;
      }
      // Planar order on both sides leaves the sequence of values as it is; the dims alone differ.
      Dense<T> expected = WithDims(in, shape.out);
      if (order == LayoutCode::kNhwc) {
        // Channels last on both sides.
        const Dense<T> buffer = WithDims(Reordered(in, {kAxisN, kAxisH, kAxisW, kAxisC, kAxisD}),
                                         {shape.out.n, shape.out.h, shape.out.w, shape.out.c});
        // Undoes the arrangement for the output: channels come from the buffer's w place, height
        // from its c place and width from its h place.
        expected = Reordered(buffer, {kAxisN, kAxisW, kAxisC, kAxisH, kAxisD});
      }
      EXPECT_EQ(Difference(layer.Result<T>({in}), expected), "");
    }
  }
}

TEST(Reshape, KeepsTheOrderOfTheElementsThroughAnyPadding) {
  CheckReshapes<float>(LayoutCode::kNchw);
  CheckReshapes<uint8_t>(LayoutCode::kNchw);
}

TEST(Reshape, TakesAndPlacesChannelsLast) {
  OneLayer layer;
  const Value x = layer.AddInput<float>({1, 2, 1, 2});
  layer.Finish(Reshape(x, {1, 1, 1, 4}, LayoutCode::kNhwc));
  const Dense<float> planes = {{1, 2, 1, 2}, {10, 11, 20, 21}};  // a0 a1, b0 b1
  // Channels last, the input reads a0 b0 a1 b1, which is 10 20 11 21. The output has a single row
  // and column of positions to fill in that order, four wide with one channel.
  EXPECT_EQ(layer.Result<float>({planes}).values, (std::vector<float>{10, 20, 11, 21}));

  CheckReshapes<float>(LayoutCode::kNhwc);
  CheckReshapes<uint8_t>(LayoutCode::kNhwc);
  CheckReshapes<float>(LayoutCode::kNhwc, kBuildWithScratch - 1);  // from the heap
}

// Two planes of one row become one plane of two rows, on one buffer and through a scratch at an offset that
// is not a multiple of 16: row h, column w takes element (h * 8 + w) / 2 of plane (h * 8 + w) % 2.
TEST(Reshape, GathersBytesChannelsLastInPlaceAtTheirExactOffset) {
  // The first build lies just below the one that brings the scratch, the second is the current
  // one, so the same expectation covers both ways of gathering.
  for (const uint32_t build : {kBuildWithScratch - 1, kEngineVersion.build}) {
    OneLayer bytes;
    const Value q = bytes.AddInput<uint8_t>({1, 2, 1, 8});
    bytes.Finish(Reshape(q, {1, 1, 2, 8}, LayoutCode::kNhwc), build);
    TensorRecord& out = bytes.run().tensor(bytes.layer());
    // The output is about to be laid over the input's storage, which is in bounds when both
    // storages have the same size.
    ASSERT_EQ(bytes.run().Storage(q).size(), bytes.run().Storage(bytes.layer()).size());
    out.data = bytes.run().tensor(q).data.get();
    // The environment belongs to the loaded node, so moving its scratch pointer takes effect in
    // the next Forward.
    auto& env = bytes.node().env<ScratchEnv>();
    env.scratch = env.scratch + 4;
    bytes.run().tensor(q).dims.w = 6;  // so that 12 bytes at 4 end where the planned 16 do
    out.dims.w = 6;
    const Dense<uint8_t> in = Counting<uint8_t>({1, 2, 1, 6});
    // Written after the width was cut, so that the data goes in with the new extents. Forward then
    // gets no data and works on what already lies in the shared buffer.
    bytes.run().Write(q, in);
    ASSERT_EQ(bytes.Forward<uint8_t>({}), kOk);
    Dense<uint8_t> expected({1, 1, 2, 6});
    // With the width cut to 6, output element i takes element i / 2 of plane i % 2. The first row
    // is therefore 0, 6, 1, 7, 2, 8; element 7 is in.values[1 * 6 + 3], which is 9.
    for (int i = 0; i < 12; ++i) expected.values[i] = in.values[(i % 2) * 6 + i / 2];
    EXPECT_EQ(bytes.run().Read<uint8_t>(bytes.layer()).values, expected.values);
  }
}

// Each refusal is provoked by editing the loaded tensor records after Finish, and the edit is
// taken back before the next one, so that a status has one cause.
TEST(Reshape, RefusesWorkInPlaceOtherCountsAndTypes) {
  for (const LayoutCode order : {LayoutCode::kNchw, LayoutCode::kNhwc}) {
    OneLayer layer;
    const Value x = layer.AddInput<float>({1, 2, 3, 4});
    layer.Finish(Reshape(x, {1, 4, 3, 2}, order));
    LoadedNet& run = layer.run();
    const Dense<float> in = Counting<float>({1, 2, 3, 4});

    // Makes the output 1 x 4 x 3 x 3, 36 elements against the input's 24.
    run.tensor(layer.layer()).dims.w = 3;
    EXPECT_EQ(layer.Forward<float>({in}), kBadArgument);
    EXPECT_TRUE(run.Untouched(layer.layer()));
    run.tensor(layer.layer()).dims.w = 2;

    run.tensor(x).type = DataTypeCode::kInt32;
    // No data is passed, so nothing is written into an input whose type no longer matches the
    // float data.
    EXPECT_EQ(layer.Forward<float>({}), kUnsupported);
    run.tensor(x).type = DataTypeCode::kFloat32;

    // Input and output now share one buffer. The values read back afterwards show that the refusal
    // happened before anything was moved.
    run.tensor(layer.layer()).data = run.tensor(x).data.get();
    EXPECT_EQ(layer.Forward<float>({in}), kUnsupported);
    EXPECT_EQ(run.Read<float>(x).values, in.values);

    // uint8 items on one buffer are refused as bad arguments, unless they go through the scratch.
    if (order == LayoutCode::kNhwc) continue;
    OneLayer bytes;
    const Value q = bytes.AddInput<uint8_t>({1, 2, 3, 4});
    bytes.Finish(Reshape(q, {1, 4, 3, 2}, order));
    const Dense<uint8_t> counted = Counting<uint8_t>({1, 2, 3, 4});
    bytes.run().tensor(bytes.layer()).data = bytes.run().tensor(q).data.get();
    // The same aliasing gives another status here than for floats: kBadArgument instead of
    // kUnsupported.
    EXPECT_EQ(bytes.Forward<uint8_t>({counted}), kBadArgument);
    EXPECT_EQ(bytes.run().Read<uint8_t>(q).values, counted.values);
  }
}

// Bytes in their own order compare the elements of an item, not of the whole tensor, and take the leading
// items of a larger input.
TEST(Reshape, ComparesTheItemsOfBytes) {
  // In the first two cases both sides hold 12 elements, yet the items have 6 and 12, so they are
  // refused. The third has items of 12 on both sides and goes from three items to two. The last
  // matches in item size too, but wants two items from an input of one.
  const struct {
    Dims in, out;
    KivoStatus status;
  } cases[] = {
      {{2, 1, 2, 3}, {1, 1, 3, 4}, kBadArgument},
      {{1, 1, 3, 4}, {2, 1, 2, 3}, kBadArgument},
      {{3, 2, 2, 3}, {2, 3, 1, 4}, kOk},
      {{1, 2, 2, 3}, {2, 3, 1, 4}, kBadArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " to " << c.out);
    OneLayer bytes;
    const Value q = bytes.AddInput<uint8_t>(c.in);
    // Planned with equal shapes, because the shape under test is put into the output's record
    // afterwards. This gets cases to the layer that differ from what was planned.
    bytes.Finish(Reshape(q, c.in));
    bytes.run().tensor(bytes.layer()).dims = c.out;  // the planned room holds either
    const Dense<uint8_t> counted = Counting<uint8_t>(c.in);
    // Captured to keep the error text out of the test log; the content is not checked here, but it
    // must be fetched to end the capture.
    testing::internal::CaptureStdout();
    EXPECT_EQ(bytes.Forward<uint8_t>({counted}), c.status);
    testing::internal::GetCapturedStdout();
    if (c.status != kOk) {
      EXPECT_TRUE(bytes.run().Untouched(bytes.layer()));
      continue;
    }
    Dense<uint8_t> expected = WithDims(counted, c.in);
    // Drops the items that do not fit: for {3, 2, 2, 3} to {2, 3, 1, 4} the 36 values are cut to
    // the first 24.
    expected.values.resize(ElementCount(c.out));
    EXPECT_EQ(bytes.run().Read<uint8_t>(bytes.layer()).values, expected.values);
  }
}

// The expected values are the input's own sequence under new dims, for example {2, 3, 2, 5}
// becomes {2, 30}. `road` decides whether the layer runs alone or in a run of the whole network.
template <class T>
void CheckFlatten(const Dims& dims, Road road = Road::kLayerAlone) {
  OneLayer layer(road);
  const Value x = layer.AddInput<T>(dims);
  layer.Finish(Flatten(x));
  const Dense<T> in = Counting<T>(dims);
  EXPECT_EQ(Difference(layer.Result<T>({in}), WithDims(in, {dims.n, dims.c * dims.h * dims.w})), "") << dims;
}

TEST(Flatten, PutsEveryElementIntoAChannel) {
  for (const Dims& dims : {Dims{1, 2, 1, 2}, Dims{2, 3, 2, 5}, Dims{2, 1, 3, 9}}) {
    CheckFlatten<float>(dims);
    CheckFlatten<uint8_t>(dims);
  }
  OneLayer layer;
  const Value x = layer.AddInput<uint8_t>({1, 2, 1, 3});
  layer.Finish(Flatten(x));
  // Sharing the buffer is refused even though flattening keeps the order of the elements.
  layer.run().tensor(layer.layer()).data = layer.run().tensor(x).data.get();
  EXPECT_EQ(layer.Forward<uint8_t>({}), kUnsupported);
}

// Goes from planes to a volume and back in one network. The middle value is checked as well as the
// output, since two errors that cancel each other would pass a comparison of the ends.
template <class T>
void CheckVolumeRoundTrip(const Dims& planar, const Dims& volume) {
  SCOPED_TRACE(testing::Message() << planar << " and " << volume);
  NetWriter net;
  const Value x = net.Input(planar, TestFormat<T>());
  // For {1, 2, 2, 3} to {1, 1, 2, 3, 2} the two channel planes become the two depth slices of one
  // channel, with the 12 values in the same sequence.
  const Value v = Reshape(x, volume, LayoutCode::kNcdhw);
  const Value y = Reshape(v, {planar.n, planar.c, planar.h, planar.w, 1});
  net.Output(y);
  LoadedNet run(net);
  const Dense<T> in = Counting<T>(planar);
  ASSERT_EQ(run.Run(in), kOk);
  EXPECT_EQ(Difference(run.Read<T>(v), WithDims(in, volume)), "");
  EXPECT_EQ(Difference(run.Output<T>(), in), "");
}

TEST(Reshape3D, MovesBetweenPlanesAndVolumesInOrder) {
  CheckVolumeRoundTrip<float>({1, 2, 2, 3}, {1, 1, 2, 3, 2});
  CheckVolumeRoundTrip<float>({2, 3, 3, 9}, {2, 1, 9, 3, 3});
  CheckVolumeRoundTrip<uint8_t>({1, 2, 2, 3}, {1, 1, 2, 3, 2});
  CheckVolumeRoundTrip<uint8_t>({2, 4, 1, 17}, {2, 2, 1, 17, 2});
}

TEST(Reshape3D, RefusesVolumeToVolumeOtherCountsAndWorkInPlace) {
  const Dims dims = {1, 2, 2, 3, 2};
  OneLayer layer;
  const Value x = layer.AddInput<float>(dims, kFloatVolume);
  // The input is a volume already and the result is asked for as one too, even with a depth of 1;
  // that pairing is unsupported although both hold 24 elements.
  layer.Finish(Reshape(x, {1, 4, 2, 3, 1}, LayoutCode::kNcdhw));
  EXPECT_EQ(layer.Forward<float>({Counting<float>(dims)}), kUnsupported);
  EXPECT_TRUE(layer.run().Untouched(layer.layer()));

  OneLayer in_place;
  const Value planes = in_place.AddInput<float>({1, 2, 2, 3});
  in_place.Finish(Reshape(planes, dims, LayoutCode::kNcdhw));
  // A depth of 3 makes 18 elements out of 12. It is set back to 2 below so that the next refusal
  // is due to the shared buffer alone.
  in_place.run().tensor(in_place.layer()).dims.d = 3;
  EXPECT_EQ(in_place.Forward<float>({Counting<float>({1, 2, 2, 3})}), kBadArgument);
  EXPECT_TRUE(in_place.run().Untouched(in_place.layer()));
  in_place.run().tensor(in_place.layer()).dims.d = 2;
  in_place.run().tensor(in_place.layer()).data = in_place.run().tensor(planes).data.get();
  EXPECT_EQ(in_place.Forward<float>({}), kUnsupported);
}

// `order` is what the layer is given and may be short; `pattern` is the full order it has to act
// like.
struct PermuteCase {
  std::vector<int32_t> order;
  std::array<int32_t, 4> pattern;
};

template <class T>
void CheckPermutes(const Dims& dims, const Dims& align, Road road = Road::kLayerAlone) {
  // The first six are all the orders that keep n in place. The last three are short: the axes left
  // out follow in ascending order, so {0, 3} acts as {0, 3, 1, 2}.
  const PermuteCase cases[] = {
      {{0, 1, 2, 3}, {0, 1, 2, 3}}, {{0, 1, 3, 2}, {0, 1, 3, 2}}, {{0, 2, 1, 3}, {0, 2, 1, 3}},
      {{0, 2, 3, 1}, {0, 2, 3, 1}}, {{0, 3, 1, 2}, {0, 3, 1, 2}}, {{0, 3, 2, 1}, {0, 3, 2, 1}},
      {{0, 3}, {0, 3, 1, 2}},       {{0, 2}, {0, 2, 1, 3}},       {{0, 1, 3}, {0, 1, 3, 2}}};
  for (const PermuteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << dims << " order of " << c.order.size() << " entries: " << c.pattern[1]
                                    << c.pattern[2] << c.pattern[3]);
    OneLayer layer(road);
    const Value x = layer.AddInput<T>(dims, TestFormat<T>(), align);
    layer.Finish(Permute(x, c.order).AlignTo(align));
    const Dense<T> in = Counting<T>(dims);
    EXPECT_EQ(Difference(layer.Result<T>({in}), Reordered(in, FourAxes(c.pattern))), "");
  }
}

TEST(Permute, MovesTheAxesOfEveryPattern) {
  CheckPermutes<float>({2, 3, 2, 5}, {});
  CheckPermutes<float>({1, 5, 9, 3}, {.c = 16});
  CheckPermutes<float>({2, 6, 5, 9}, {.c = 16});
  CheckPermutes<uint8_t>({2, 3, 2, 5}, {});
  CheckPermutes<uint8_t>({1, 4, 3, 17}, {.w = 4});
}

TEST(Permute, RefusesToMoveNAndOtherTypes) {
  OneLayer layer;
  const Value x = layer.AddInput<float>({1, 2, 3, 4});
  // This order exchanges n and c, which Permute does not support.
  layer.Finish(Permute(x, {1, 0, 2, 3}));
  EXPECT_EQ(layer.Forward<float>({Counting<float>({1, 2, 3, 4})}), kUnsupported);
  layer.run().params<PermuteLayerParams>(layer.layer()).order = {0, 1, 2, 3};
  layer.run().tensor(x).type = DataTypeCode::kInt32;
  // An unhandled type is reported here as success with the output left as it was, so kOk alone
  // does not prove that a result was written.
  EXPECT_EQ(layer.Forward<float>({}), kOk);  // passed over
  EXPECT_TRUE(layer.run().Untouched(layer.layer()));
}

// Unlike Permute, these orders also move n. Transposing again by the inverse has to bring the
// input back.
TEST(Transpose, GivesOutputAxisKTheInputAxisOrderK) {
  const std::array<int32_t, 4> orders[] = {
      {0, 1, 3, 2}, {0, 2, 3, 1}, {0, 3, 1, 2}, {1, 0, 2, 3}, {3, 2, 0, 1}};
  const Dims dims = {2, 3, 4, 5};
  for (const auto& order : orders) {
    SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2] << order[3]);
    std::array<int32_t, 4> inverse;
    // If output axis k comes from order[k], then on the way back axis order[k] comes from k. The
    // order {0, 2, 3, 1} has the inverse {0, 3, 1, 2}.
    for (int k = 0; k < 4; ++k) inverse[order[k]] = k;
    NetWriter net;
    const Value x = net.Input(dims);
    const Value t = Transpose(x, order);
    net.Output(Transpose(t, inverse));
    LoadedNet run(net);
    const Dense<float> in = Counting<float>(dims);
    ASSERT_EQ(run.Run(in), kOk);
    EXPECT_EQ(Difference(run.Read<float>(t), Reordered(in, FourAxes(order))), "");
    EXPECT_EQ(Difference(run.Output<float>(), in), "");
  }
}

// Planes of a few tiles of 4 x 4 and a remainder each way, with and without padded planes.
TEST(Transpose, MovesPlanesOfAnyExtentInTilesAndTheirRemainders) {
  // The planes cover exact tiles (4 x 4, 8 x 8), remainders both ways (9 x 6 leaves 1 and 2, 5 x
  // 13 leaves 1 and 1) and a width below one tile (16 x 3).
  const Dims shapes[] = {{1, 1, 4, 4}, {2, 3, 9, 6}, {1, 2, 5, 13}, {1, 1, 16, 3}, {1, 5, 8, 8}};
  const std::array<int32_t, 4> orders[] = {{0, 1, 3, 2}, {0, 3, 2, 1}, {0, 2, 3, 1}, {0, 3, 1, 2}};
  for (const Dims& dims : shapes) {
    for (const auto& order : orders) {
      for (const Dims& padding : {Dims{}, Dims{.c = 16}}) {
        SCOPED_TRACE(testing::Message()
                     << dims << " order " << order[1] << order[2] << order[3] << " padding " << padding);
        OneLayer layer;
        const Value x = layer.AddInput<float>(dims, TestFormat<float>(), padding);
        layer.Finish(Transpose(x, order).AlignTo(padding));
        const Dense<float> in = Counting<float>(dims);
        EXPECT_EQ(Difference(layer.Result<float>({in}), Reordered(in, FourAxes(order))), "");
      }
    }
  }
}

// Walking a larger input, Permute fills the output's leading places; Transpose reads the input's leading
// places into a smaller output.
TEST(Transpose, MoveBetweenTensorsOfOtherExtents) {
  const Dims dims = {1, 2, 3, 4};
  const Dense<float> in = Counting<float>(dims);
  const Dense<float> full = Reordered(in, FourAxes({0, 2, 3, 1}));  // {1, 3, 4, 2}
  OneLayer permuted;
  const Value x = permuted.AddInput<float>(dims);
  permuted.Finish(Permute(x, {0, 2, 3, 1}));
  // Narrowed after planning, so the output keeps its extents {1, 3, 4, 2} while 18 elements are
  // moved instead of 24.
  permuted.run().tensor(x).dims.w = 3;  // walks 2 x 3 x 3 of it
  const Dense<float> narrow = Counting<float>({1, 2, 3, 3});
  permuted.run().Write(x, narrow);
  ASSERT_EQ(permuted.Forward<float>({}), kOk);
  const Dense<float> spread = permuted.run().Read<float>(permuted.layer());
  const Dense<float> expected = Reordered(narrow, FourAxes({0, 2, 3, 1}));
  // Walks the narrow result {1, 3, 3, 2}, not the output: the output's fourth row gets nothing
  // from this input and is left out of the comparison.
  ForEachIndex(expected.dims, [&](int, int c, int, int y, int column) {
    EXPECT_EQ(spread.at(0, c, y, column), expected.at(0, c, y, column)) << c << y << column;
  });

  OneLayer transposed;
  const Value t = transposed.AddInput<float>(dims);
  transposed.Finish(Transpose(t, {0, 2, 3, 1}));
  // Shrinks the output from {1, 3, 4, 2}; what it then holds must equal the same positions of the
  // full transposition.
  transposed.run().tensor(transposed.layer()).dims = Dims{1, 2, 3, 1};
  const Dense<float> leading = transposed.Result<float>({in});
  ForEachIndex(leading.dims, [&](int, int c, int, int y, int column) {
    EXPECT_EQ(leading.at(0, c, y, column), full.at(0, c, y, column)) << c << y << column;
  });
}

TEST(Transpose, RefusesWhatIsNoPermutationOrNotFourBytesWide) {
  OneLayer layer;
  const Value x = layer.AddInput<float>({1, 2, 3, 4});
  layer.Finish(Transpose(x, {0, 1, 3, 2}));
  LoadedNet& run = layer.run();
  // Axis 4 lies outside the four axes 0 to 3. The entry goes back to 3 before the type is changed,
  // so the second refusal is about the type.
  run.params<TransposeLayerParams>(layer.layer()).order[2] = 4;
  EXPECT_EQ(layer.Forward<float>({Counting<float>({1, 2, 3, 4})}), kBadArgument);
  run.params<TransposeLayerParams>(layer.layer()).order[2] = 3;
  run.tensor(x).type = DataTypeCode::kUint8;
  EXPECT_EQ(layer.Forward<float>({}), kUnsupported);
  EXPECT_TRUE(run.Untouched(layer.layer()));
}

TEST(Transpose, ExchangesBlocksOfChannels) {
  const Dims dims = {2, 6, 3, 3};
  OneLayer layer;
  const Value x = layer.AddInput<float>(dims);
  // Treats the six channels as 2 blocks of 3 and exchanges the two extents, so the output takes
  // input channels 0, 3, 1, 4, 2, 5.
  layer.Finish(TransposeChannelBlocks(x, 2, 3));
  const Dense<float> in = Counting<float>(dims);
  Dense<float> expected(dims);
  ForEachIndex(dims, [&](int n, int c, int d, int y, int column) {
    // For output channel 3, i is 1 and j is 1, which gives input channel 1 * 3 + 1 = 4.
    expected.at(n, c, d, y, column) =
        in.at(n, (c % 2) * 3 + c / 2, d, y, column);  // channel j * 2 + i from i * 3 + j
  });
  EXPECT_EQ(Difference(layer.Result<float>({in}), expected), "");

  // The extents are read from the layer's parameters when it runs, so the network that has just
  // succeeded now refuses.
  layer.run().params<TransposeLayerParams>(layer.layer()).extents[3] = 4;
  EXPECT_EQ(layer.Forward<float>({in}), kBadArgument);
  layer.run().params<TransposeLayerParams>(layer.layer()).order[1] = 3;
  EXPECT_EQ(layer.Forward<float>({in}), kBadArgument);
}

template <class T>
void CheckVolumeTransposes(Road road = Road::kLayerAlone) {
  const std::array<int32_t, 5> orders[] = {
      {0, 1, 2, 4, 3}, {0, 2, 1, 3, 4}, {0, 3, 4, 2, 1}, {4, 0, 1, 3, 2}};
  const Dims dims = {2, 3, 2, 5, 4};
  for (const auto& order : orders) {
    SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2] << order[3] << order[4]);
    OneLayer layer(road);
    const Value x = layer.AddInput<T>(dims, TestFormat<T>(LayoutCode::kNcdhw));
    layer.Finish(TransposeVolume(x, order));
    std::array<int, kRank> from;
    // The orders count axes as n, c, d, h, w, while dims put depth last, so both the output axis
    // and the input axis are translated. The order {0, 2, 1, 3, 4}, which exchanges c and d,
    // becomes from = {0, 4, 2, 3, 1}.
    for (int k = 0; k < kRank; ++k) from[kAxisOfLogicalAxis[k]] = kAxisOfLogicalAxis[order[k]];
    const Dense<T> in = Counting<T>(dims);
    EXPECT_EQ(Difference(layer.Result<T>({in}), Reordered(in, from)), "");
  }
}

TEST(Transpose3D, GivesOutputAxisKTheInputAxisOrderK) {
  CheckVolumeTransposes<float>();
  CheckVolumeTransposes<uint8_t>();

  OneLayer layer;
  const Value x = layer.AddInput<float>({1, 1, 2, 3, 1}, kFloatVolume);
  layer.Finish(TransposeVolume(x, {0, 1, 2, 4, 3}));
  layer.run().tensor(x).type = DataTypeCode::kInt32;
  EXPECT_EQ(layer.Forward<float>({}), kUnsupported);
  layer.run().tensor(x).type = DataTypeCode::kFloat32;
  // Valid axes are 0 to 4. The type was restored first, so that the order is what gets refused.
  layer.run().params<TransposeLayerParams>(layer.layer()).order[4] = 5;
  EXPECT_EQ(layer.Forward<float>({}), kBadArgument);
  EXPECT_TRUE(layer.run().Untouched(layer.layer()));
}

TEST(Transpose3D, ReadsAnAxisRepeatedInItsOrderAlongOneOutputAxis) {
  // H and W both read the output's W: out(y, x) = in(x, x), whatever y. An output larger than that reaches
  // past the input.
  const Dims dims = {1, 1, 2, 3, 1};
  OneLayer layer;
  const Value x = layer.AddInput<float>(dims, kFloatVolume);
  layer.Finish(TransposeVolume(x, {0, 1, 2, 4, 3}));
  layer.run().params<TransposeLayerParams>(layer.layer()).order[4] = 4;
  const Dense<float> in = Counting<float>(dims);
  // The output has 3 rows of 2. Each row reads in(0, 0) = 0 and in(1, 1) = 4, the diagonal of the
  // 2 x 3 input.
  EXPECT_EQ(layer.Result<float>({in}).values, (std::vector<float>{0, 4, 0, 4, 0, 4}));
  // With a single input row, the read of in(1, 1) would fall outside, so the layer has to check
  // the reach of the repeated axis and refuse.
  layer.run().tensor(x).dims.h = 1;
  EXPECT_EQ(layer.Forward<float>({}), kBadArgument);
}

TEST(Transpose3D, WritesInPlaceInItsOrder) {
  // Each output element, in order, takes what the input's place holds by then.
  const Dims dims = {1, 2, 4, 4, 1};
  OneLayer layer;
  const Value x = layer.AddInput<float>(dims, kFloatVolume);
  layer.Finish(TransposeVolume(x, {0, 1, 2, 4, 3}));
  TensorRecord& out = layer.run().tensor(layer.layer());
  out.data = layer.run().tensor(x).data.get();
  const Dense<float> in = Counting<float>(dims);
  layer.run().Write(x, in);
  ASSERT_EQ(layer.Forward<float>({}), kOk);
  // The model works on one array, as the layer does, and its loops must run in the layer's order.
  // Place 1 takes the 4 from place 4; when place 4 is filled later, it reads place 1 and gets that
  // 4 back, not the original 1.
  std::vector<float> expected = in.values;
  for (int c = 0; c < 2; ++c) {
    for (int y = 0; y < 4; ++y) {
      for (int column = 0; column < 4; ++column)
        expected[16 * c + 4 * y + column] = expected[16 * c + 4 * column + y];
    }
  }
  EXPECT_EQ(layer.run().Read<float>(layer.layer()).values, expected);
}

// The expected extents are taken from the result itself, so this checks which values are repeated,
// not the shape that the layer arrived at.
void CheckTile(const Dims& in_dims, const std::function<Value(Value)>& tile) {
  SCOPED_TRACE(testing::Message() << in_dims);
  OneLayer layer;
  const Value x = layer.AddInput<float>(in_dims);
  layer.Finish(tile(x));
  const Dense<float> data = Counting<float>(in_dims);
  const Dense<float> result = layer.Result<float>({data});
  Dense<float> expected(result.dims);
  ForEachIndex(expected.dims, [&](int n, int c, int d, int y, int column) {
    // Every coordinate wraps at the input's extent, which describes repetition and cropping alike:
    // an output shorter than the input never wraps.
    expected.at(n, c, d, y, column) =
        data.at(n % in_dims.n, c % in_dims.c, d % in_dims.d, y % in_dims.h, column % in_dims.w);
  });
  EXPECT_EQ(Difference(result, expected), "");
}

TEST(Tile, RepeatsAlongEveryAxisAndCrops) {
  CheckTile({1, 2, 1, 2}, [](Value x) { return Tile(x, {1, 1, 1, 2}); });
  CheckTile({1, 2, 3, 5}, [](Value x) { return Tile(x, {2, 2, 3, 3}); });
  CheckTile({2, 3, 2, 1}, [](Value x) { return Tile(x, {1, 1, 1, 17}); });
  CheckTile({1, 2, 2, 3, 2}, [](Value x) { return Tile(x, {1, 1, 1, 1, 2}); });
  CheckTile({2, 3, 2, 3, 3}, [](Value x) { return Tile(x, {2, 2, 1, 2, 2}); });
  CheckTile({2, 3, 4, 5}, [](Value x) {
    // `fixed` gives the output extents directly. From {2, 3, 4, 5} it crops n, c and h to 1, 2 and
    // 3 and repeats the width to 9, that is columns 0 to 4 and then 0 to 3.
    return AddLayer(LayerCode::kTile, {{x}}, [](TileLayerParams& p) { p.fixed = {1, 2, 3, 9}; });
  });
}

// Two channels of two slices, (1, 2 | 3, 4), each channel's slices repeated to four.
TEST(Tile, RepeatsTheSlicesOfEachChannel) {
  OneLayer layer;
  const Value x = layer.AddInput<float>({.n = 1, .c = 2, .h = 1, .w = 1, .d = 2});
  layer.Finish(Tile(x, {1, 1, 1, 1, 2}));
  const Dense<float> in({.n = 1, .c = 2, .h = 1, .w = 1, .d = 2}, {1, 2, 3, 4});
  EXPECT_EQ(layer.Result<float>({in}).values, (std::vector<float>{1, 2, 1, 2, 3, 4, 3, 4}));
}

TEST(Tile, RepeatsInPlaceInItsOrder) {
  // The second plane of 2 x 8 lies where the input's last two rows were, and repeats its first two rows.
  constexpr Dims kIn = {1, 1, 4, 8};
  OneLayer layer;
  const Value x = layer.AddInput<float>(kIn);
  layer.Finish(AddLayer(LayerCode::kTile, {{x}}, [](TileLayerParams& p) { p.fixed = {1, 2, 2, 8}; }));
  TensorRecord& out = layer.run().tensor(layer.layer());
  // The two output planes, with their alignment, must fit into the 32 floats of the input before
  // they are laid over it.
  ASSERT_LE(2 * AlignUp(16, out.plane_align()), 32);
  out.data = layer.run().tensor(x).data.get();
  const Dense<float> in = Counting<float>(kIn);
  layer.run().Write(x, in);
  std::vector<float> buffer = in.values;
  const ptrdiff_t plane = AlignUp(16, out.plane_align());
  for (int c = 0; c < 2; ++c) {
    // The first pass copies plane 0 onto itself; the second overwrites the input's rows 2 and 3
    // with rows 0 and 1, which are still intact. Both planes end up as 0 to 15.
    for (int i = 0; i < 16; ++i) buffer[c * plane + i] = buffer[i];
  }
  ASSERT_EQ(layer.Forward<float>({}), kOk);
  const Dense<float> result = layer.run().Read<float>(layer.layer());
  ForEachIndex(result.dims, [&](int, int c, int, int y, int column) {
    EXPECT_EQ(result.at(0, c, y, column), buffer[c * plane + y * 8 + column]) << c << y << column;
  });
}

TEST(Tile, RefusesBytesAndEmptyInputs) {
  OneLayer layer;
  const Value x = layer.AddInput<float>({1, 2, 1, 2});
  layer.Finish(Tile(x, {1, 1, 2, 2}));
  layer.run().tensor(x).type = DataTypeCode::kUint8;
  EXPECT_EQ(layer.Forward<float>({}), kUnsupported);
  layer.run().tensor(x).type = DataTypeCode::kFloat32;
  // A width of 0 leaves nothing to repeat. It is tried after the type is restored, so the status
  // changes from kUnsupported to kBadArgument.
  layer.run().tensor(x).dims.w = 0;
  EXPECT_EQ(layer.Forward<float>({}), kBadArgument);
  EXPECT_TRUE(layer.run().Untouched(layer.layer()));
}

// Reference for both orders, walking the output and finding the input channel for each pixel. The
// input's channels must be a multiple of b * b.
Dense<float> SpaceFromDepth(const Dense<float>& in, int b, DepthToSpaceMode mode) {
  const Dims dims = {in.dims.n, in.dims.c / (b * b), in.dims.h * b, in.dims.w * b};
  Dense<float> out(dims);
  ForEachIndex(dims, [&](int n, int c, int, int y, int x) {
    const int at = (y % b) * b + x % b;
    // `at` is the pixel's place in its block. With 8 channels and b = 2, output channel 1 at y =
    // 1, x = 0 has at = 2: kCrd reads channel 1 * 4 + 2 = 6, kDcr reads 2 * 2 + 1 = 5.
    const int channel = mode == DepthToSpaceMode::kCrd ? c * b * b + at : at * dims.c + c;
    out.at(n, c, y, x) = in.at(n, channel, y / b, x / b);
  });
  return out;
}

struct DepthToSpaceCase {
  Dims in;
  int block;
  DepthToSpaceMode mode;
};

void CheckDepthToSpace(const DepthToSpaceCase& c, Road road = Road::kLayerAlone) {
  SCOPED_TRACE(testing::Message() << c.in << " block " << c.block << " mode " << static_cast<int>(c.mode));
  OneLayer layer(road);
  const Value x = layer.AddInput<float>(c.in);
  layer.Finish(DepthToSpace(x, c.block, c.mode));
  const Dense<float> in = Counting<float>(c.in);
  EXPECT_EQ(Difference(layer.Result<float>({in}), SpaceFromDepth(in, c.block, c.mode)), "");
}

TEST(DepthToSpace, SpreadsChannelsInBothOrders) {
  const DepthToSpaceCase cases[] = {
      {{1, 4, 1, 1}, 2, DepthToSpaceMode::kCrd},  {{1, 8, 1, 1}, 2, DepthToSpaceMode::kDcr},
      {{2, 8, 3, 5}, 2, DepthToSpaceMode::kCrd},  {{2, 12, 3, 5}, 2, DepthToSpaceMode::kDcr},
      {{1, 18, 2, 3}, 3, DepthToSpaceMode::kCrd}, {{1, 4, 9, 17}, 2, DepthToSpaceMode::kDcr}};
  for (const DepthToSpaceCase& c : cases) CheckDepthToSpace(c);
}

TEST(DepthToSpace, RefusesOtherBlocksModesAndTypes) {
  OneLayer layer;
  const Value x = layer.AddInput<float>({1, 9, 2, 2});
  layer.Finish(DepthToSpace(x, 3, DepthToSpaceMode::kCrd));
  auto& p = layer.run().params<DepthToSpaceLayerParams>(layer.layer());
  // A block of 3 is supported with kCrd, as the cases above show, but not with kDcr.
  p.mode = DepthToSpaceMode::kDcr;
  EXPECT_EQ(layer.Forward<float>({Counting<float>({1, 9, 2, 2})}), kUnsupported);
  // A value that is neither of the two modes.
  p.mode = static_cast<DepthToSpaceMode>(2);
  EXPECT_EQ(layer.Forward<float>({}), kUnsupported);
  p.mode = DepthToSpaceMode::kCrd;
  layer.run().tensor(x).type = DataTypeCode::kUint8;
  EXPECT_EQ(layer.Forward<float>({}), kUnsupported);
  // Int32 is passed over with kOk and no output, where uint8 is refused, so the two types need
  // separate checks.
  layer.run().tensor(x).type = DataTypeCode::kInt32;
  EXPECT_EQ(layer.Forward<float>({}), kOk);  // passed over
  EXPECT_TRUE(layer.run().Untouched(layer.layer()));
}

// An output of one channel takes the first four of the input in either order.
TEST(DepthToSpace, SpreadsTheLeadingChannelsOfTheInput) {
  for (const DepthToSpaceMode mode : {DepthToSpaceMode::kCrd, DepthToSpaceMode::kDcr}) {
    OneLayer layer;
    const Value x = layer.AddInput<float>({1, 8, 2, 3});
    layer.Finish(DepthToSpace(x, 2, mode));
    // Planned with 2 output channels and cut to 1, so the input has more channels than the output
    // uses.
    layer.run().tensor(layer.layer()).dims.c = 1;
    const Dense<float> in = Counting<float>({1, 8, 2, 3});
    // Four channels of 2 x 3 are the first 24 values. With one output channel both formulas reduce
    // to input channel `at`, so the two modes agree.
    const Dense<float> leading({1, 4, 2, 3}, std::vector<float>(in.values.begin(), in.values.begin() + 24));
    const Dense<float> expected = SpaceFromDepth(leading, 2, mode);
    EXPECT_EQ(Difference(layer.Result<float>({in}), expected), "");
  }
}

// The reorders as a caller runs them: the output shapes come from the layers' rules.
TEST(Reorders, GiveTheirResultsInAWholeNetwork) {
  for (const Dims& padding : {Dims{}, Dims{.c = 16}}) {
    SCOPED_TRACE(testing::Message() << "Reshape, align " << padding);
    OneLayer layer(Road::kWholeNetwork);
    const Dims in = {2, 3, 4, 9}, out = {1, 6, 2, 18};
    const Value x = layer.AddInput<float>(in, TestFormat<float>(), padding);
    layer.Finish(Reshape(x, out, LayoutCode::kNchw).AlignTo(padding));
    const Dense<float> data = Counting<float>(in);
    EXPECT_EQ(Difference(layer.Result<float>({data}), WithDims(data, out)), "");
  }
  CheckFlatten<float>({2, 3, 2, 5}, Road::kWholeNetwork);
  CheckFlatten<uint8_t>({2, 1, 3, 9}, Road::kWholeNetwork);
  CheckPermutes<float>({2, 3, 2, 5}, {}, Road::kWholeNetwork);
  CheckPermutes<uint8_t>({1, 4, 3, 17}, {.w = 4}, Road::kWholeNetwork);
  CheckVolumeTransposes<float>(Road::kWholeNetwork);
  CheckDepthToSpace({{2, 12, 3, 5}, 2, DepthToSpaceMode::kDcr}, Road::kWholeNetwork);
  {
    SCOPED_TRACE("Tile");
    OneLayer layer(Road::kWholeNetwork);
    const Dims in = {1, 2, 3, 5};
    layer.Finish(Tile(layer.AddInput<float>(in), {2, 2, 3, 3}));
    const Dense<float> data = Counting<float>(in);
    // The extents are spelled out, 1 * 2, 2 * 2, 3 * 3 and 5 * 3, rather than taken from the
    // result as in CheckTile.
    Dense<float> expected({2, 4, 9, 15});
    ForEachIndex(expected.dims, [&](int n, int c, int, int y, int column) {
      expected.at(n, c, y, column) = data.at(n % in.n, c % in.c, y % in.h, column % in.w);
    });
    EXPECT_EQ(Difference(layer.Result<float>({data}), expected), "");
  }
}

}  // namespace
}  // namespace zeltora::nn

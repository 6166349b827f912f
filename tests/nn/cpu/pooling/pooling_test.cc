/*
 * Checks the pooling and unpooling layers by running small networks and comparing them with plain
 * loops over the same data. Pooled writes and loads a network of one layer, Gather collects one
 * window of the input, and Reference turns such windows into maxima or averages; CheckPlanes makes
 * that comparison for floats and for bytes. The refusal and channel tests take another path: they
 * load a network, may change the descriptors of its node, call Forward, and look for the poison
 * bytes that an untouched output still holds.
 */
#include "netwriter/layers/pooling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <span>

#include "base/neon.h"
#include "nn/cpu/common/scratch.h"
#include "nn/cpu/tensor/pooling/kernels.h"
#include "nn/cpu/tensor/pooling/unpooling.h"
#include "support/nn/harness.h"

namespace zeltora::nn {
namespace {

using namespace test;
using namespace writer;
using enum PoolingConvention;
using enum PoolingMethod;

// The zero point of the byte inputs, and so what a counted pad adds to a byte sum in Reference. A
// 2 x 2 window with one byte of 200 and three pads sums to 200 + 3 * 128 = 584, an average of 146.
constexpr uint8_t kPadByte = 128;

template <class T>
constexpr bool kIsByte = std::is_same_v<T, uint8_t>;

// A network of one layer.
template <class T>
struct Pooled {
  // The comma expression registers y as an output before run loads the net. The build number is
  // handed to Guarded at that load, which lets one test compare two builds.
  Pooled(const Dims& dims, const PoolingOptions& options, bool volume = false,
         uint32_t build = kEngineVersion.build)
      : x(net.Input(dims, {DataTypeOf<T>(), volume ? LayoutCode::kNcdhw : LayoutCode::kNchw, {1, kPadByte}})),
        y(volume ? Pooling3d(x, options) : Pooling(x, options)),
        run((net.Output(y), net), CpuTarget(), Guarded(build)) {}

  // The input may be smaller than the dims that the layer was written for: the border tests pass 7
  // x 7 to a layer written for 8 x 8.
  Dense<T> operator()(const Dense<T>& input) {
    EXPECT_EQ(run.Run(input), KivoStatus::kOk);
    return run.Output<T>();
  }

  // Members are constructed in this order, and it matters: y is made from x, and run loads the net
  // that both were added to.
  NetWriter net;
  Value x, y;
  LoadedNet run;
};

// What one window meets. A place past the trailing pads is counted neither as inside nor as
// in_pads, so the two may add up to less than the size of the kernel.
struct Window {
  // The lowest float means that no input was met. Reference raises it to the lowest value of T, so
  // an empty window gives 0 for bytes and the lowest float for floats.
  double maximum = std::numeric_limits<float>::lowest();
  double sum = 0;
  int inside = 0, in_pads = 0;
};

// Visits every position of a window.
template <class T>
Window Gather(const Dense<T>& x, const PoolingOptions& o, int n, int c, Dims at) {
  Window w;
  ForEachIndex({.h = o.kernel.h, .w = o.kernel.w, .d = o.kernel.d}, [&](int, int, int kz, int ky, int kx) {
    // The place in the input, negative in the leading pads. With stride 2 and a pad of 1, output 0
    // starts at 0 * 2 + 0 - 1 = -1 and output 3 starts at 5.
    const int z = at.d * o.stride.d + kz - o.pads.front, row = at.h * o.stride.h + ky - o.pads.top,
              column = at.w * o.stride.w + kx - o.pads.left;
    if (z >= 0 && z < x.dims.d && row >= 0 && row < x.dims.h && column >= 0 && column < x.dims.w) {
      w.maximum = std::max<double>(w.maximum, x.at(n, c, z, row, column));
      w.sum += x.at(n, c, z, row, column);
      ++w.inside;
    } else if (z < x.dims.d + o.pads.back && row < x.dims.h + o.pads.bottom &&
               column < x.dims.w + o.pads.right) {
      // The leading side needs no test of its own, since no index falls below minus the leading
      // pad. Only the trailing side can run past its pads, when the output size was rounded up or
      // the kernel is larger than the plane.
      ++w.in_pads;
    }
  });
  return w;
}

// `rounding` gives the byte of a sum and its divisor. `by_nine` is the rule of the 3 x 3 averages of
// stride 1.
template <class T, class Rounding>
Dense<T> Reference(const Dense<T>& x, const PoolingOptions& o, Dims dims, bool by_nine, Rounding rounding) {
  Dense<T> result(dims);
  ForEachIndex(dims, [&](int n, int c, int z, int y, int column) {
    const Window w = Gather(x, o, n, c, {.h = y, .w = column, .d = z});
    // Places that enter the divisor without holding input. A 3 x 3 corner window with a pad of 1
    // has 4 places inside: by_nine adds 5 and divides by 9 even under exclude_padding; without
    // by_nine, kByPadMode or exclude_padding adds none and divides by 4, and otherwise the pads
    // that Gather counted are added.
    const int pads = by_nine ? 9 - w.inside : o.convention == kByPadMode || o.exclude_padding ? 0 : w.in_pads;
    const int count = w.inside + pads;
    // A window that counts nothing averages to 0 instead of dividing by zero. The rounding
    // function applies to bytes alone; floats take the plain quotient.
    const double average = count == 0   ? 0
                           : kIsByte<T> ? rounding(static_cast<int>(w.sum) + pads * kPadByte, count)
                                        : w.sum / count;
    result.at(n, c, z, y, column) = static_cast<T>(
        o.method == kAverage ? average : std::max<double>(w.maximum, std::numeric_limits<T>::lowest()));
  });
  return result;
}

// Exact integer rounding with ties going up: a sum of 5 over 2 places gives (10 + 2) / 4 = 3.
int HalvesUp(int sum, int count) { return (2 * sum + count) / (2 * count); }
// The reciprocal is rounded to a float before the product, so for a count that is no power of two
// a tie may fall on either side of the half. Without a tie the result is the nearest byte: 5 over
// 4 gives 1.25 + 0.5, cut to 1.
int ByFloatFactor(int sum, int count) {
  return static_cast<int>(static_cast<float>(sum) * (1.0f / count) + 0.5f);
}
// Multiplies by a reciprocal made of the Neon estimate and one Newton step. Such a step approaches
// 1 / d from below, so an exact tie can round down: a sum of 24 over 16 gives 64 times a little
// less than 1 / 32, which is cut to 1 where HalvesUp gives 2.
int ByLowEstimate(int sum, int count) {
  const float32x4_t d = vdupq_n_f32(2.0f * count), estimate = vrecpeq_f32(d);
  return static_cast<int>((2 * sum + count) *
                          vgetq_lane_f32(vmulq_f32(estimate, vrecpsq_f32(d, estimate)), 0));
}

// A window with the rounding that its byte average is expected to follow; the float averages do
// not use it.
struct Shape {
  int h, w, stride;
  int (*rounding)(int, int);
};

// Runs the same options as floats and as bytes. The rounding differs between window sizes, so the
// caller has to name the one that belongs to the kernel.
void CheckPlanes(Dims dims, const PoolingOptions& o, int (*rounding)(int, int), bool by_nine = false) {
  SCOPED_TRACE(testing::Message() << dims << " method " << static_cast<int>(o.method) << " kernel "
                                  << o.kernel.h << "x" << o.kernel.w << " stride " << o.stride.h
                                  << " convention " << static_cast<int>(o.convention) << " pad "
                                  << o.pads.top);
  Random random(dims.w);
  const Dense<float> x = RandomFloats(random, dims);
  const Dense<uint8_t> q = RandomBytes(random, dims);
  // The dims of this result also size both references. The values are therefore compared at the
  // output size that the network chose, and the size itself is not tested here.
  const Dense<float> floats = Pooled<float>(dims, o)(x);
  // A maximum is a copy of an input value and must match exactly; an average may differ by the
  // order of additions and by the factor used.
  EXPECT_EQ(Difference(floats, Reference(x, o, floats.dims, by_nine, rounding), o.method == kMax ? 0 : 1e-5),
            "");
  EXPECT_EQ(Difference(Pooled<uint8_t>(dims, o)(q), Reference(q, o, floats.dims, by_nine, rounding)), "");
}

TEST(Pooling, EveryWindowAgreesWithTheReference) {
  constexpr Shape kShapes[] = {{2, 2, 2, ByFloatFactor}, {3, 3, 2, ByFloatFactor}, {3, 3, 1, ByFloatFactor},
                               {5, 5, 1, HalvesUp},      {5, 4, 4, ByFloatFactor}, {4, 4, 4, ByLowEstimate},
                               {2, 3, 1, HalvesUp}};
  constexpr Pads kOne = {1, 1, 1, 1};
  const PoolingOptions styles[] = {{},
                                   {.convention = kCeil},
                                   {.pads = kOne},
                                   {.pads = {0, 0, 1, 1}, .convention = kByFlags, .round_up = true},
                                   {.pads = kOne, .convention = kByFlags, .exclude_padding = true}};
  for (const Shape& shape : kShapes) {
    // Row lengths below, on and past multiples of 4 and 8, so that both full vectors and leftovers
    // at the end of a row occur.
    for (const int outputs : {1, 3, 4, 7, 8, 13, 17}) {
      for (PoolingOptions o : styles) {
        // An odd count adds a spare row and column. For 3 x 3 with stride 2 and 7 outputs the
        // plane is 3 + 2 * 2 + 1 = 8 high and 3 + 6 * 2 + 1 = 16 wide: seven windows fit across
        // with one column left over.
        const int height = shape.h + (outputs % 3 + 1) * shape.stride + outputs % 2;
        const Dims dims = {2, 2, height, shape.w + (outputs - 1) * shape.stride + outputs % 2};
        o.kernel = {shape.h, shape.w};
        o.stride = shape.stride;
        o.method = kAverage;
        CheckPlanes(dims, o, shape.rounding, shape.h == 3 && shape.stride == 1);
        o.method = kMax;
        if (!o.round_up) CheckPlanes(dims, o, shape.rounding);  // there a window may miss the input
      }
    }
  }
}

TEST(Pooling, CountsLeadingPads) {
  // The first window starts at row and column -1. It has 4 places inside and 5 in the pads, and
  // under kCeil the divisor is 9, with 128 added for each pad in the byte sum.
  CheckPlanes({1, 2, 4, 20}, {kAverage, {3, 3}, 2, {1, 1, 1, 1}, kCeil}, ByFloatFactor);
  CheckPlanes({1, 2, 4, 20}, {kAverage, {3, 2}, 1, {1, 1, 1, 1}, kCeil}, HalvesUp);
}

TEST(Pooling, GlobalAndWideWindows) {
  for (const PoolingMethod method : {kMax, kAverage}) {
    // The kernel is as large as the plane, so each channel shrinks to one value. The sizes include
    // odd widths and planes smaller than a vector.
    for (const Dims dims : {Dims{2, 5, 7, 7}, {1, 9, 5, 19}, {1, 4, 8, 8}, {1, 2, 4, 6}, {1, 2, 2, 7}})
      CheckPlanes(dims, {method, {dims.h, dims.w}, 1}, HalvesUp);
    // Wide but not global: 2 x 70 over 3 x 75 with stride 1 gives 2 rows of 6 outputs.
    CheckPlanes({1, 1, 3, 75}, {method, {2, 70}, 1}, HalvesUp);
  }
}

TEST(Pooling, WindowsThatLeaveTheSourceAreClipped) {
  for (const PoolingMethod method : {kMax, kAverage}) {
    CheckPlanes({2, 2, 7, 7}, {method, {2, 2}, 2, {}, kByFlags, {}, true, true}, HalvesUp);
    // A 3 x 3 window on a 2 x 2 plane meets 4 places; the other 5 lie past the pads, so Reference
    // divides by 4 and not by 9.
    CheckPlanes({1, 2, 2, 2}, {method, {3, 3}, 2}, HalvesUp);
  }
  // With a pad of 2 the first window covers rows and columns -2 and -1 and meets no input at all.
  CheckPlanes({1, 1, 4, 20}, {kAverage, {2, 2}, 2, {2, 2, 2, 2}}, HalvesUp);
}

TEST(Pooling, KeepsItsRoundingQuirks) {
  // The sum is 9 + 15 = 24 over 16 places, the tie 1.5. The kernel gives 1, as ByLowEstimate does.
  Dense<uint8_t> tie({1, 1, 4, 4}, 1);
  tie.values[0] = 9;
  EXPECT_EQ(Pooled<uint8_t>(tie.dims, {kAverage, 4, 4})(tie).values[0], 1);

  // The 3 x 3 average multiplies its sum by a factor of six digits, so the mean of ones is
  // slightly below 1. The comparison is exact, so a more precise factor would fail here.
  const Dense<float> ones({1, 1, 3, 10}, 1);
  EXPECT_EQ(Pooled<float>(ones.dims, {kAverage, 3, 1})(ones).values[0], 9 * 0.111111f);
  // Ten columns make five means. The fourth falls short of 1 while the fifth, the one left over
  // after a group of four, is exactly 1.
  const Dense<float> means = Pooled<float>(ones.dims, {kAverage, 2, 2})(ones);
  EXPECT_LT(means.values[3], 1);
  EXPECT_EQ(means.values[4], 1);
}

TEST(Pooling, TakesItsCopyFromTheScratchOrTheHeap) {
  const PoolingOptions options = {kMax, 3, 1, Pads::Around(1)};
  // The first Forward shows that the scratch size set at load is enough for both builds. Taking
  // one from it changes nothing at 282, which can do without the scratch, but stops 283 with
  // kNoMemory.
  for (const uint32_t build : {282, 283}) {
    Pooled<float> pooled({2, 3, 5, 6}, options, false, build);
    EXPECT_EQ(pooled.run.Forward(pooled.y), KivoStatus::kOk);
    pooled.run.node(pooled.y).env<SizedScratchEnv>().scratch_size -= 1;
    EXPECT_EQ(pooled.run.Forward(pooled.y), build == 282 ? KivoStatus::kOk : KivoStatus::kNoMemory);
  }
}

TEST(Pooling, HasRoomForTheBorderOfASmallerInput) {
  // Both 8 and 7 give 4 outputs under kCeil, but only 7 needs a border: its last window starts at
  // 6 and reaches column 7, which the smaller input lacks. A layer that reserved room by its
  // written size alone would come up short.
  const PoolingOptions options = {.kernel = {2, 2}, .convention = kCeil};
  Random random;
  const Dense<float> x = RandomFloats(random, {1, 2, 7, 7});
  EXPECT_EQ(Difference(Pooled<float>({1, 2, 8, 8}, options)(x),
                       Reference(x, options, {1, 2, 4, 4}, false, HalvesUp)),
            "");
}

// Loads a network, lets damage alter its node, and expects the given status with the output
// untouched. A null damage means that the options themselves are the cause. The status may also be
// kOk, for kernels that return without doing anything.
template <class T>
void ExpectRefusal(const PoolingOptions& options, void (*damage)(Node), KivoStatus status,
                   bool volume = false) {
  Pooled<T> pooled({2, 2, 6, 6, volume ? 4 : 1}, options, volume);
  pooled.run.Write(pooled.x, Dense<T>(pooled.x.dims(), 1));
  // Taken before the damage, which may change the type or dims of the output, so that the count
  // below covers the whole buffer as it was allocated.
  const std::span<const std::byte> storage = pooled.run.Storage(pooled.y);
  if (damage) damage(pooled.run.node(pooled.y));
  EXPECT_EQ(pooled.run.Forward(pooled.y), status);
  EXPECT_EQ(std::ranges::count(storage, kPoisonByte), std::ssize(storage));
}

template <class T>
void ExpectRefusals() {
  constexpr auto kBad = KivoStatus::kBadArgument;
  ExpectRefusal<T>({static_cast<PoolingMethod>(2)}, nullptr, kBad);
  ExpectRefusal<T>({.pads = {.top = 1}, .convention = kByFlags}, nullptr, kBad);  // the bottom border is -1
  // Global pooling does not go together with a pad.
  ExpectRefusal<T>({.pads = {.top = 1}, .global = true}, nullptr, kBad);
  for (const bool volume : {false, true}) {
    ExpectRefusal<T>(
        {}, [](Node node) { node.input().dims.n = 1; }, kBad, volume);
  }
  ExpectRefusal<T>(
      {}, [](Node node) { node.output().type = DataTypeCode::kInt32; }, kBad);
  ExpectRefusal<T>(
      {}, [](Node node) { node.input().dims.c = 1; }, kBad, true);
  ExpectRefusal<T>(
      {}, [](Node node) { node.input().type = DataTypeCode::kFloat16; }, KivoStatus::kUnsupported, true);
  ExpectRefusal<T>(
      {}, [](Node node) { node.params<Pooling3dLayerParams>().stride_d = 0; }, kBad, true);
  // A pad this large is reported as a lack of scratch and not as a bad argument.
  ExpectRefusal<T>(
      {}, [](Node node) { node.params<Pooling3dLayerParams>().pad_left = INT32_MAX; }, KivoStatus::kNoMemory,
      true);
  // One less than the size set at load is already refused, so that size has nothing to spare.
  ExpectRefusal<T>(
      {}, [](Node node) { node.env<SizedScratchEnv>().scratch_size -= 1; }, KivoStatus::kNoMemory, true);
}

TEST(Pooling, RefusesBeforeWriting) {
  ExpectRefusals<float>();
  ExpectRefusals<uint8_t>();
  ExpectRefusal<float>({.method = kAverage, .with_mask = true}, nullptr, KivoStatus::kUnsupported);
  // The 6 x 6 input pools to a width of 3, so a mask of width 2 no longer matches the maxima.
  ExpectRefusal<float>(
      {.with_mask = true}, [](Node node) { node.output(1).dims.w = 2; }, KivoStatus::kBadArgument);
}

// These types end in kOk with nothing written. The two layers differ: a kFloat16 input passes here
// in the plane layer but is kUnsupported in the volume layer, and a kInt32 output passes in the
// volume layer but is kBadArgument in the plane layer.
TEST(Pooling, PassesOverOtherDataTypes) {
  ExpectRefusal<float>(
      {}, [](Node node) { node.input().type = DataTypeCode::kFloat16; }, KivoStatus::kOk);
  ExpectRefusal<float>(
      {}, [](Node node) { node.output().type = DataTypeCode::kInt32; }, KivoStatus::kOk, true);
}

TEST(Pooling3d, PoolsTheChannelsOfItsOutput) {
  for (const PoolingMethod method : {kMax, kAverage}) {
    Pooled<float> pooled({1, 5, 4, 4, 4}, {.method = method}, true);
    Random random;
    const Dense<float> x = SmallInts(random, pooled.x.dims(), 0, 9);
    pooled.run.Write(pooled.x, x);
    // Changed after the load, so the buffer still has room for five channels while the kernel is
    // told of two.
    pooled.run.tensor(pooled.y).dims.c = 2;
    ASSERT_EQ(pooled.run.Forward(pooled.y), KivoStatus::kOk);
    // The writer's value still says five channels, as the change above touched the loaded tensor
    // only.
    Dims dims = pooled.y.dims();
    dims.c = 2;
    EXPECT_EQ(
        Difference(pooled.run.Read<float>(pooled.y), Reference(x, {.method = method}, dims, false, HalvesUp)),
        "");
  }
}

// The channel counts are set on the loaded tensors, over a network written for three; pooled is
// the number of leading planes that must be written.
struct ChannelCase {
  const char* road;
  PoolingOptions options;
  int input_channels, output_channels;
  int pooled;  // 0: refused
};

// Each kernel walks the planes of one tensor and finds the same planes in the other. It pools the planes
// that it walks where the other tensor has them too, and is refused before it writes where it does not. The
// values of the maxima are checked; those of the averages elsewhere.
template <class T>
void CheckChannelCounts(std::span<const ChannelCase> cases) {
  constexpr int kChannels = 3;
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.road << ": " << c.input_channels << " to " << c.output_channels);
    Pooled<T> pooled({1, kChannels, 6, 6}, c.options);
    Random random;
    Dense<T> x(pooled.x.dims());
    if constexpr (kIsByte<T>) {
      x = RandomBytes(random, x.dims);
      for (uint8_t& v : x.values) v %= 250;  // apart from the poison
    } else {
      x = SmallInts(random, x.dims, 0, 9);
    }
    pooled.run.Write(pooled.x, x);
    const std::span<const std::byte> storage = pooled.run.Storage(pooled.y);
    Node node = pooled.run.node(pooled.y);
    node.input().dims.c = c.input_channels;
    // A mask is a second output and has to shrink together with the maxima.
    for (uint32_t i = 0; i < node.output_count(); ++i) node.output(i).dims.c = c.output_channels;
    const KivoStatus status = pooled.run.Forward(pooled.y);
    if (c.pooled == 0) {
      EXPECT_EQ(status, KivoStatus::kBadArgument);
      EXPECT_EQ(std::ranges::count(storage, kPoisonByte), std::ssize(storage));
      continue;
    }
    ASSERT_EQ(status, KivoStatus::kOk);
    const TensorView<const T> out = ViewOf<const T>(node.output());
    const Dense<T> expected = Reference(x, c.options, pooled.y.dims(), false, HalvesUp);
    // Measured by the channel pitch and not by the dims, so any padding between planes is part of
    // the plane that is searched for poison.
    const size_t plane = out.pitch.channel * sizeof(T);
    for (int channel = 0; channel < kChannels; ++channel) {
      const std::span<const std::byte> bytes = storage.subspan(channel * plane, plane);
      // The plane must be wholly poison exactly when it lies past the pooled ones: with pooled =
      // 2, planes 0 and 1 must show some change and plane 2 none.
      EXPECT_EQ(std::ranges::count(bytes, kPoisonByte) == std::ssize(bytes), channel >= c.pooled)
          << "plane " << channel;
      if (channel >= c.pooled || c.options.method != kMax || c.options.global) continue;
      ForEachIndex({1, 1, out.dims.h, out.dims.w}, [&](int, int, int, int y, int column) {
        EXPECT_EQ(out.row(0, channel, y)[column], expected.at(0, channel, y, column)) << y << ", " << column;
      });
    }
  }
}

TEST(Pooling, PoolsThePlanesThatItsKernelWalks) {
  const PoolingOptions max = {}, plain = {.stride = 1}, global = {.global = true}, mask = {.with_mask = true},
                       fifths = {kAverage, {5, 4}, 4, Pads::Around(1)};
  const PoolingOptions halves = {kAverage, 2, 2, Pads::Around(1)};
  // The pair of rows for a road tells which tensor it walks. Going from 2 to 3 with 2 pooled means
  // it walks the input; from 3 to 2 with 2 pooled means it walks the output. Refusal both ways
  // means that the counts must agree.
  const ChannelCase floats[] = {
      {"fixed max", max, 2, 3, 2},        {"fixed max", max, 3, 2, 0},
      {"2 x 2 average", halves, 2, 3, 0}, {"2 x 2 average", halves, 3, 2, 0},
      {"5 x 4 average", fifths, 2, 3, 0}, {"5 x 4 average", fifths, 3, 2, 2},
      {"plain", plain, 2, 3, 0},          {"plain", plain, 3, 2, 2},
      {"global", global, 2, 3, 0},        {"global", global, 3, 2, 0},
      {"with a mask", mask, 2, 3, 0},     {"with a mask", mask, 3, 2, 2},
  };
  CheckChannelCounts<float>(floats);
  // Byte kernels need not walk as the float ones do: the 5 x 4 average goes by its input here and
  // by its output for floats.
  const ChannelCase bytes[] = {
      {"fixed max", max, 2, 3, 2},        {"fixed max", max, 3, 2, 0},
      {"2 x 2 average", halves, 2, 3, 2}, {"5 x 4 average", fifths, 2, 3, 2},
      {"5 x 4 average", fifths, 3, 2, 0}, {"plain", plain, 2, 3, 0},
      {"plain", plain, 3, 2, 2},          {"global", global, 2, 3, 2},
      {"global", global, 3, 2, 0},
  };
  CheckChannelCounts<uint8_t>(bytes);
}

TEST(Pooling, OnlyFloatsHaveAMask) {
  Pooled<uint8_t> pooled({2, 2, 6, 6}, {.with_mask = true});
  Random random;
  const Dense<uint8_t> q = RandomBytes(random, pooled.x.dims());
  EXPECT_EQ(Difference(pooled(q), Reference(q, {}, pooled.y.dims(), false, HalvesUp)), "");
  // Asking for a mask with bytes is no error: the maxima are right and the mask keeps its poison.
  EXPECT_TRUE(pooled.run.Untouched(pooled.y.output(1)));
}

TEST(Pooling, KernelsRunAsTasks) {
  const float floats[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The windows hold {1, 200, 5, 6} and {3, 4, 255, 0}. A signed comparison would take 200 and 255
  // for negative values and miss both maxima.
  const uint8_t bytes[] = {1, 200, 3, 4, 5, 6, 255, 0};
  std::vector<float> maxima(2);
  std::vector<uint8_t> byte_maxima(2);
  mf_Kivo_PoolingTask_FL(nullptr, mf_Kivo_MaxPooling2x2S2_Neon_FL,
                         {{floats, 1, 2, 4, 4, 8}, {maxima.data(), 1, 1, 2, 2, 2}});
  mf_Kivo_PoolingTask_Qua(nullptr, mf_Kivo_MaxPooling2x2S2_Neon_Qua,
                          {{bytes, 1, 2, 4, 4, 8}, {byte_maxima.data(), 1, 1, 2, 2, 2}});
  EXPECT_EQ(maxima, (std::vector<float>{6, 8}));
  EXPECT_EQ(byte_maxima, (std::vector<uint8_t>{200, 255}));
}

// The mask counts each maximum's place in the dense order of its input plane, whatever pitches the tensors
// have, and Unpooling reads its data and mask and writes its output each at its own pitches.
TEST(Unpooling, ReturnsTheFirstMaximumOfEachWindowToItsPlace) {
  static constexpr Dims kWritten = {.c = 4};
  const struct {
    const char* name;
    Dims input = kWritten, pooled = kWritten, output = kWritten;  // the pooled maxima and their mask
  } layouts[] = {
      {"as written"},
      {"pooling input rows to 8", {.n = 8, .c = 4}},
      {"pooled rows to 8", kWritten, {.n = 8, .c = 4}},
      {"output rows to 8", kWritten, kWritten, {.n = 8, .c = 4}},
      {"all rows to 6", {.n = 6, .c = 4}, {.n = 6, .c = 4}, {.n = 6, .c = 4}},
      {"pooled channels to 4 and planes to 16", kWritten, {.c = 16, .h = 4}},
      {"input planes to 32, output channels to 4", {.c = 32}, kWritten, {.c = 4, .h = 4}},
  };
  Random random;
  // At most three different values fill four places, so every window repeats a value and ties for
  // the maximum are common. None is 0, so a returned maximum stands out from an empty place.
  const Dense<float> x = SmallInts(random, {2, 3, 4, 10}, 1, 3);
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    NetWriter net;
    const Value maxima = Pooling(net.Input(x.dims).AlignTo(layout.input), {.with_mask = true});
    // The alignments have to be set before LoadedNet loads the net below.
    maxima.AlignTo(layout.pooled);
    maxima.output(1).AlignTo(layout.pooled);
    net.Output(Unpooling(maxima, maxima.output(1), {4, 10}).AlignTo(layout.output));
    net.Output(maxima.output(1));
    LoadedNet run(net);
    ASSERT_EQ(run.Run(x), KivoStatus::kOk);

    Dense<float> expected(x.dims), mask(maxima.dims());
    ForEachIndex(maxima.dims(), [&](int n, int c, int, int y, int column) {
      // Rows are 10 wide, so the window of output row 1, column 2 starts at 2 * 10 + 4 = 24 and
      // covers places 24, 25, 34 and 35.
      const size_t corner = x.index(n, c, 0, 2 * y, 2 * column);
      // std::max returns the first of equal elements, so a tie goes to the earliest place in row
      // order.
      const size_t best = std::max({corner, corner + 1, corner + 10, corner + 11},
                                   [&](size_t a, size_t b) { return x.values[a] < x.values[b]; });
      expected.values[best] = x.values[best];
      mask.at(n, c, y, column) = static_cast<float>(best - x.index(n, c, 0, 0, 0));
    });
    EXPECT_EQ(Difference(run.Output<float>(0), expected), "");
    EXPECT_EQ(Difference(run.Output<float>(1), mask), "");
  }
}

TEST(Unpooling, DropsWhatLiesOutsideThePlane) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The output has 6 places. 2.9 is cut to 2; 6, -1, the two huge values and the NaNs are dropped.
  // Places are filled in order, so the 5 that goes to place 5 replaces the 1 written there before.
  const float data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
              mask[] = {5, 2.9f, nan, 6, 5, -1, 3e9f, -3e9f, 1, nan};
  std::vector<float> out(6);
  mf_Kivo_Unpooling_Task_FL(nullptr,
                            {{data, 1, 2, 5, 5, 10}, {mask, 1, 2, 5, 5, 10}, {out.data(), 1, 2, 3, 3, 6}});
  EXPECT_EQ(out, (std::vector<float>{0, 9, 2, 0, 0, 5}));
}

TEST(Unpooling, TakesTheFirstPlanesOfAMaskWithMore) {
  NetWriter net;
  const Value data = net.Input({1, 2, 2, 2}), mask = net.Input({2, 3, 2, 2}), y = Unpooling(data, mask, 3);
  net.Output(y);
  LoadedNet run(net);
  run.Write(data, Dense<float>(data.dims(), {1, 2, 3, 4, 5, 6, 7, 8}));
  // The mask has 2 x 3 planes of 4. The data's two planes use the first eight indices, and the
  // zeros after them must have no effect.
  std::vector<float> indices(24, 0);
  std::ranges::copy(std::vector<float>{8, 0, 4, 2, 1, 3, 5, 7}, indices.begin());
  run.Write(mask, Dense<float>(mask.dims(), indices));
  ASSERT_EQ(run.Forward(y), KivoStatus::kOk);
  EXPECT_EQ(run.Read<float>(y).values,
            (std::vector<float>{2, 0, 4, 0, 3, 0, 0, 0, 1, 0, 5, 0, 6, 0, 7, 0, 8, 0}));
}

TEST(Unpooling, RefusesAMaskThatDoesNotFit) {
  // Another size, fewer channels, bytes.
  const std::pair<Dims, TensorFormat> masks[] = {
      {{1, 2, 3, 3}, {}}, {{1, 1, 2, 2}, {}}, {{1, 2, 2, 2}, Quantized(1, 0)}};
  for (const auto& [dims, format] : masks) {
    NetWriter net;
    const Value data = net.Input({1, 2, 2, 2}), y = Unpooling(data, net.Input(dims, format), 4);
    net.Output(y);
    LoadedNet run(net);
    // The inputs are left unwritten, since the refusal goes by dims and types and not by values.
    EXPECT_EQ(run.Forward(y), KivoStatus::kBadArgument);
    EXPECT_TRUE(run.Untouched(y));
  }
}

TEST(Pooling3d, HasRoomForThePadsOfASmallerInput) {
  Random random;
  const Dense<float> x = RandomFloats(random, {1, 2, 7, 7, 3});
  // At the written size a window of 2 fits without pads, but 7 x 7 x 3 needs one at the end of
  // each direction to reach 4 x 4 x 2.
  Pooled<float> pooled({1, 2, 8, 8, 4}, {.pad_mode = PadMode::kSame}, true);
  EXPECT_EQ(Difference(pooled(x), Reference(x, {}, {1, 2, 4, 4, 2}, false, HalvesUp)), "");
}

TEST(Pooling3d, EveryWindowAgreesWithTheReference) {
  const PoolingOptions windows[] = {{.kernel = 3, .stride = 1},
                                    {.kernel = 3, .stride = 2},
                                    {.kernel = 3, .stride = {1, 3, 2}},
                                    {.kernel = {2, 4, 1}, .stride = {2, 2, 1}}};
  // The last style pads by 4 around kernels as small as 3, so its first window can lie wholly in
  // the pads: the maximum is then the lowest value of the type, and the average is 0 for floats
  // and 128 for bytes.
  const PoolingOptions styles[] = {{},
                                   {.pads = {1, 2, 0, 1, 1, 0}},
                                   {.pads = Pads::Around(1), .convention = kCeil},
                                   {.convention = kByFlags, .round_up = true},
                                   {.pads = Pads::Around(4), .convention = kByFlags, .round_up = true}};
  Random random;
  for (const Dims dims : {Dims{2, 6, 4, 5, 4}, {1, 1, 3, 20, 3}}) {
    const Dense<float> x = RandomFloats(random, dims);
    const Dense<uint8_t> q = RandomBytes(random, dims);
    for (const PoolingOptions& window : windows) {
      for (PoolingOptions o : styles) {
        o.kernel = window.kernel;
        o.stride = window.stride;
        for (const PoolingMethod method : {kMax, kAverage}) {
          o.method = method;
          SCOPED_TRACE(testing::Message()
                       << dims << " window " << &window - windows << " pad " << o.pads.left);
          const Dense<float> floats = Pooled<float>(dims, o, true)(x);
          EXPECT_EQ(Difference(floats, Reference(x, o, floats.dims, false, ByFloatFactor),
                               method == kMax ? 0 : 1e-6),
                    "");
          EXPECT_EQ(Difference(Pooled<uint8_t>(dims, o, true)(q),
                               Reference(q, o, floats.dims, false, ByFloatFactor)),
                    "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace zeltora::nn

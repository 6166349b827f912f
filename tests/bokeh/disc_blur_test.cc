/*
 * Compares the disc blur, bit for bit, with a slow model that paints one disc per source pixel.
 * DiscCase holds the frame, the maps of radii and weights, and the context. PaintedRadius picks
 * the radius of a pixel, Paint spreads the weighted value over the disc and adds up the totals,
 * and ExpectPainted divides them and compares. The model paints with scene.kernel, so that field
 * has to match the kernel the context uses, and the maps must stay unchanged between Blur and
 * ExpectPainted.
 */
#include "bokeh/kernels/disc_blur.h"

#include <cmath>
#include <numeric>

#include "base/neon.h"
#include "bokeh/kernel_fixture.h"

namespace zeltora::bokeh {
namespace {

struct DiscCase {
  explicit DiscCase(Size size)
      : source(TestImage::Noise(kNv21, size.width, size.height, 3)),
        blurred(kNv21, size.width, size.height, 5),
        radii(size.width, size.height, 1),
        weights(size.width, size.height, 2) {
    FillPlane(radii.view(), 0);
    FillPlane(weights.view(), 1);
    // A constructor cannot use the ASSERT macros, which return from the function, so a failure
    // here is recorded and the test goes on.
    EXPECT_EQ(Bokeh_CreateDiscBlurContext(&context, {}, size.width, DiscKernelMode::kBuiltIn, nullptr), kOk);
  }

  StatusCode Blur(WorkerPool* pool = nullptr) {
    return Bokeh_DiscBlur(context.get(), pool, {source.plane(0), source.plane(1)},
                          {blurred.plane(0), blurred.plane(1)}, radii.view(), weights.view());
  }

  TestImage source, blurred;
  TestPlane radii, weights;
  DiscKernelTables kernel = BuiltInDiscKernel();
  HostPtr<DiscBlurContext> context;
};

// The radius that a pixel is painted with.
int PaintedRadius(InPlane radii, int x, int y) {
  const auto at = [&](int column) { return std::min<int>(radii.at(column, y), kMaxDiscRadius); };
  const auto is_even = [&](int first) {
    const auto [least, most] = std::minmax({at(first), at(first + 1), at(first + 2), at(first + 3)});
    return most - least <= 1;
  };
  const int block = x / 8 * 8;
  return block + 8 <= radii.width && is_even(block) && is_even(block + 4) ? at(x / 4 * 4) : at(x);
}

std::span<const DiscRun> RunsOf(DiscKernelTables kernel, int radius) {
  // The runs of all radii lie back to back, so those of one radius start after the sum of the
  // counts before it.
  return std::span(kernel.runs + std::accumulate(kernel.counts, kernel.counts + radius, 0),
                   kernel.counts[radius]);
}

struct Total {
  int sum = 0;
  int weight = 0;
};

// Paints every pixel of every disc. `step` is 2 for chroma.
std::vector<Total> Paint(const DiscCase& scene, int step) {
  const InPlane source = scene.source.plane(step - 1);
  std::vector<Total> totals(source.width * source.height);
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < source.width; ++x) {
      // Chroma is half size: both bytes of a pair use the radius at the pair's even column and
      // doubled row, and the radius is halved.
      const int radius = PaintedRadius(scene.radii.view(), x / step * step, y * step) / step;
      // The weight falls with radius to the power 2.5, so a wide disc does not outshine a small
      // one: radius 4 weighs 1024 / (2 * 16) = 32. From 16 on it stays at 1, as 0 would drop the
      // disc.
      const int by_radius =
          radius == 0 ? 1024 : std::max(int(1024 / (std::sqrt(float(radius)) * radius * radius)), 1);
      const int weight = by_radius * scene.weights.view().at(x / step * step, y * step);
      for (const DiscRun run : RunsOf(scene.kernel, radius)) {
        const int column = x + run.dx * step;
        if (column < 0 || column >= source.width) continue;
        for (int row = std::max(y + run.dy0, 0); row < std::min(y + run.dy0 + run.height, source.height);
             ++row) {
          totals[row * source.width + column].sum += weight * source.at(x, y);
          totals[row * source.width + column].weight += weight;
        }
      }
    }
  }
  return totals;
}

void ExpectPainted(const DiscCase& scene, int bands) {
  for (const int step : {1, 2}) {
    const std::vector<Total> totals = Paint(scene, step);
    const InPlane actual = scene.blurred.plane(step - 1);
    // Bands hold whole chroma pairs, and the last one takes the remainder. A frame narrower than
    // the number of bands leaves a width of 0, and then the last band holds everything.
    const int band_width = actual.width / step / bands * step;
    for (size_t i = 0; i < totals.size(); ++i) {
      const int x = i % actual.width, y = i / actual.width;
      const int band = band_width == 0 ? bands - 1 : std::min(x / band_width, bands - 1);
      const int length = band == bands - 1 ? actual.width - band * band_width : band_width;
      const auto [sum, weight] = totals[i];
      int expected = weight == 0 ? 0 : sum / weight;
      // Within a band, full groups of eight bytes are multiplied by the NEON reciprocal estimate,
      // and the tail is divided exactly. The estimate is coarse, so the model calls the same
      // intrinsic to match. A band of 14 estimates columns 0 to 7 and divides 8 to 13.
      if (weight != 0 && x - band * band_width < length / 8 * 8) {
        expected = int(float(sum) * vgetq_lane_f32(vrecpeq_f32(vdupq_n_f32(float(weight))), 0));
      }
      ASSERT_EQ(actual.at(x, y), expected) << "plane " << step - 1 << " at " << x << ", " << y;
    }
  }
  EXPECT_TRUE(scene.blurred.PaddingIntact());
}

// Spans of all lengths, with steps of one and larger ones, and radii beyond the largest.
void FillMaps(const DiscCase& scene) {
  Random random;
  const OutPlane radii = scene.radii.view();
  for (int y = 0, radius = 0; y < radii.height; ++y) {
    const int calm = y % 3 == 0 ? 200 : 20;
    for (int x = 0; x < radii.width; ++x) {
      const int event = random.Int(0, calm);
      if (event == 0) radius = random.Int(0, 23);
      // Flipping the lowest bit changes the radius by one, which PaintedRadius still accepts as
      // even.
      if (event == 1 || event == 2) radius ^= 1;
      radii.at(x, y) = static_cast<uint8_t>(radius);
      scene.weights.view().at(x, y) = static_cast<uint8_t>(random.Int(1, 20));
    }
  }
}

TEST(DiscBlur, EqualsPaintingEveryDisc) {
  const WorkerPoolPtr pool(WorkerPool_Create(nullptr, 3));
  for (const Size size : {Size{4, 4}, {14, 6}, {64, 30}, {150, 90}, {26, 330}}) {
    SCOPED_TRACE(size.width);
    DiscCase scene(size);
    FillMaps(scene);
    ASSERT_EQ(scene.Blur(), kOk);
    ExpectPainted(scene, 1);
    ASSERT_EQ(scene.Blur(pool.get()), kOk);
    ExpectPainted(scene, kMaxStripes);
  }
}

TEST(DiscBlur, TurnsAHighlightIntoADiscOfItsRadius) {
  constexpr int kPixels[kDiscRadii] = {1,   5,   13,  37,  57,  97,  129, 145,  193,  249, 313,
                                       373, 437, 525, 609, 705, 793, 897, 1005, 1125, 1253};
  DiscCase scene({48, 48});
  FillPlane(scene.source.plane(0), 0);
  // Only the highlight has weight, so covered pixels show it alone and the others have a total
  // weight of 0, which gives 0. The limit of 249 allows for the reciprocal estimate.
  FillPlane(scene.weights.view(), 0);
  scene.source.plane(0).at(24, 24) = 250;
  scene.weights.view().at(24, 24) = 20;
  for (int radius = 0; radius < kDiscRadii; ++radius) {
    FillPlane(scene.radii.view(), radius);
    ASSERT_EQ(scene.Blur(), kOk);
    const std::vector<uint8_t> luma = Samples(scene.blurred.plane(0));
    EXPECT_EQ(std::ranges::count_if(luma, [](int value) { return value >= 249; }), kPixels[radius]) << radius;
    EXPECT_EQ(std::ranges::count(luma, 0), 48 * 48 - kPixels[radius]) << radius;
  }
}

TEST(DiscBlur, PaintsWithTheSelectedAlternativeKernel) {
  std::array<int16_t, kDiscRadii> counts;
  counts.fill(1);
  counts[3] = 0;
  std::vector<DiscRun> runs;
  for (int16_t radius = 0; radius < kDiscRadii; ++radius) {
    // Each radius paints a single pixel away from the centre, so a wrong offset or sign shows:
    // radius 5 paints at (4, 4) and radius 4 at (3, -3). Radius 3 has no runs at all.
    const auto reach = static_cast<int16_t>(std::max(radius - 1, 0));
    if (counts[radius]) runs.push_back({reach, static_cast<int16_t>(radius % 2 ? reach : -reach), 1});
  }
  DiscKernelSets sets;
  sets.fill(BuiltInDiscKernel());
  // The set points into counts and runs, so both must outlive it, and runs may not grow from here
  // on.
  sets[2] = {counts.data(), runs.data()};

  DiscCase scene({40, 100});
  FillMaps(scene);
  const auto create = [&](const DiscKernelSets* with) {
    return Bokeh_CreateDiscBlurContext(&scene.context, {}, 40, DiscKernelMode::kAlternative, with);
  };
  // The context still has the built-in mode from DiscCase, which has no kernel to select.
  EXPECT_EQ(Bokeh_SelectDiscKernel(scene.context.get(), 0), kInvalidArgument);
  EXPECT_EQ(create(nullptr), kInvalidArgument);
  ASSERT_EQ(create(&sets), kOk);
  EXPECT_EQ(scene.Blur(), kInvalidArgument);
  for (const int index : {-1, 4})
    EXPECT_EQ(Bokeh_SelectDiscKernel(scene.context.get(), index), kInvalidArgument);
  ASSERT_EQ(Bokeh_SelectDiscKernel(scene.context.get(), 2), kOk);
  const WorkerPoolPtr pool(WorkerPool_Create(nullptr, 3));
  ASSERT_EQ(scene.Blur(pool.get()), kOk);
  scene.kernel = sets[2];
  ExpectPainted(scene, kMaxStripes);

  for (const DiscRun outside : {DiscRun{10, 0, 1}, {0, -10, 1}, {0, 0, 11}, {0, 0, 0}}) {
    // The first run belongs to radius 0. The sets see the change through their pointer, and
    // creation must refuse it.
    runs[0] = outside;
    EXPECT_EQ(create(&sets), kInvalidArgument);
  }
  Bokeh_FreeDiscBlurContext(&scene.context);
  EXPECT_EQ(scene.Blur(), kInvalidArgument);
}

}  // namespace
}  // namespace zeltora::bokeh

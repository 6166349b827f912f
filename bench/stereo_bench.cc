/*
 * Measures the stereo depth path in stages and as a whole, and the quality of its maps. The stage
 * cases match a gray pair at working size, or read out a job that has already been run; the road
 * cases hand full 1080p frames to an engine. Each setup keeps its pictures, engine or job in
 * shared state for its iterations. The quality figures compare maps of a real pair and of a
 * rendered repeating pattern with known geometry.
 */
#include <memory>
#include <vector>

#include "harness/bench.h"
#include "stereo/dfs_backend.h"
#include "support/disparity_unit.h"
#include "support/motorcycle.h"
#include "support/photograph.h"
#include "support/stereo_engine.h"

namespace zeltora {
namespace {

using test::TestImage;

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;
// A quarter of the frame on each side.
constexpr int kWidth = 480;  // the working size of such frames
constexpr int kHeight = 270;

struct Pair {
  Pair(PixelFormat format, int width, int height)
      : left(Load("motorcycle_left.png", format, width, height)),
        right(Load("motorcycle_right.png", format, width, height)) {}

  static TestImage Load(const char* name, PixelFormat format, int width, int height) {
    TestImage rgb = test::Resized(*test::LoadPhotograph(name), width, height);
    // A loaded RGB picture is moved out when that is the format asked for, and converted
    // otherwise.
    return format == kRgb24 ? std::move(rgb) : test::FromRgb(*rgb, format);
  }

  TestImage left;
  TestImage right;
};

bench::Iteration Matching() {
  // Local to the setup: only the unit, loaded once, goes on into the iterations, so they time the
  // run alone.
  const Pair pair(kGray, kWidth, kHeight);
  auto unit = std::make_shared<test::DisparityUnit>(kWidth, kHeight);
  unit->Load(pair.left.plane(0), pair.right.plane(0));
  return [unit] { unit->Run(); };
}

// From the unit's output to the depth codes, with a previous frame to blend with.
bench::Iteration PostProcessing(bool measurable) {
  // The job refers to the planes and pictures declared above it. They must be constructed first,
  // and the State must stay at one address, which is why it lives on the heap and the closure
  // shares it.
  struct State {
    Pair gray{kGray, kWidth, kHeight};
    Pair colour{kRgb24, kWidth, kHeight};
    test::TestPlane result{kWidth, kHeight};
    DisparityJob job{gray.left.plane(0), gray.right.plane(0), *colour.left, Orientation::k0, {3, 40}, {},
                     result.view()};
    DfsRunContext context{{}};
  };
  auto state = std::make_shared<State>();
  // A left picture of a single gray gives the matcher no detail to match. It must be filled before
  // the task runs, or the result would come from the real picture.
  if (!measurable) FillPlane(state->gray.left.plane(0), 128);
  // Runs once in the setup. Each iteration then reads the result of this same job again.
  bench::Require(Dfs_RunTask(state->context, state->job), "a disparity job");
  return [state] { Dfs_ReadResult(state->context, state->job); };
}

bench::Iteration Road(bool internal) {
  auto pair = std::make_shared<Pair>(kNv21, kFrameWidth, kFrameHeight);
  std::shared_ptr<StereoEngine> engine = test::MakeStereoEngine(test::StereoScene(kFrameWidth, kFrameHeight));
  // Copies the shared pointers, so the pair and the engine last as long as the iteration.
  return [=] {
    const StatusCode status =
        internal ? Stereo_ProcessAsync(engine.get(), pair->left.get(), pair->right.get())
                 : Stereo_Process(engine.get(), pair->left.get(), pair->right.get(), 0, true);
    bench::Require(status == kOk, "a depth map");
  };
}

// Of the first map of a scene whose print repeats every two windows of the corner tracker.
double RepeatingPatternCorrelation() {
  const test::StereoScene scene = test::RepeatingPatternScene(kFrameWidth, kFrameHeight);
  const TestImage main = scene.RenderMain(kNv21), aux = scene.RenderAux(kNv21);
  const auto engine = test::MakeStereoEngine(scene);
  // Two calls come before the map is read, as for the first map in Quality.
  for (int call = 0; call < 2; ++call) Stereo_Process(engine.get(), main.get(), aux.get(), 0, true);
  return test::RankCorrelationWithDepth(scene, Image_Plane(*Stereo_GetDepthMap(engine.get()), 0));
}

std::vector<bench::Figure> Quality() {
  constexpr auto kAtLeast = bench::Figure::Bound::kAtLeast;
  const Pair pair(kNv21, test::kMotorcycleWidth, test::kMotorcycleHeight);
  test::DisparityUnit unit(test::kMotorcycleWidth, test::kMotorcycleHeight);
  const double good =
      test::ShareOfGoodDisparities(unit.Measure(pair.left.plane(0), pair.right.plane(0)).view());

  const auto engine =
      test::MakeStereoEngine(test::StereoScene(test::kMotorcycleWidth, test::kMotorcycleHeight));
  // Calls add up on one engine: the first figure follows 2 calls, the second 42. The entries of
  // the braced list below are evaluated in order, and this relies on it.
  const auto correlation_after = [&](int calls) {
    while (calls-- > 0) Stereo_Process(engine.get(), pair.left.get(), pair.right.get(), 0, true);
    return test::RankCorrelationWithDistance(Image_Plane(*Stereo_GetDepthMap(engine.get()), 0));
  };
  // The smoothing feeds back through the blend, so the map of a still scene loses detail for some frames.
  return {{"disparities within 2 of the truth", 100 * good, "%", kAtLeast, 90},
          {"rank correlation with distance, first map", correlation_after(2), "", kAtLeast, 0.9},
          {"rank correlation with distance, 40 maps later", correlation_after(40)},
          {"rank correlation with depth, repeating pattern 1080p", RepeatingPatternCorrelation(), "",
           kAtLeast, 0.9}};
}

const bench::Registration kCases([] {
  // 480 x 270 = 129,600 pixels of work for each match.
  const bench::Work pixels{kWidth * kHeight, "pixel"};
  const bench::Work one_map{1, "map"};
  const bench::Target post_processing = bench::InstructionsPerUnit(60e6);
  // About 33.3 ms, the time between two frames at 30 a second.
  const bench::Target video_rate = bench::HostMilliseconds(1000.0 / 30);
  const bench::Target none;
  bench::Add({"stereo/match 480x270", pixels, bench::HostMilliseconds(12)}, Matching);
  bench::Add({"stereo/post-process 480x270", one_map, post_processing}, [] { return PostProcessing(true); });
  // Shares its budget with the case above, so a frame without matches may not cost more than an
  // ordinary one.
  bench::Add({"stereo/post-process 480x270, all holes", one_map, post_processing},
             [] { return PostProcessing(false); });
  bench::Add({"stereo/stereo road 1080p", one_map, video_rate, true}, [] { return Road(false); });
  bench::Add({"stereo/internal-depth road 1080p", one_map, none, true}, [] { return Road(true); });
  bench::AddFigures("stereo/quality", Quality);
});

}  // namespace
}  // namespace zeltora

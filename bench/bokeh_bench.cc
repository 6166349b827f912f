/*
 * Measures renderings with a depth map at 1080p and 4K, and the memory an engine holds while it
 * repeats them. A Rendering sets up the engine, a noise picture, a synthetic depth map and the
 * output in the part that is not measured, and each iteration renders again into the same output.
 * The iterations share it through a shared_ptr, because a std::function must be copyable. Targets
 * are instructions for a pixel, except that the 4K case is held to a multiple of a 1080p case.
 */
#include <cmath>
#include <memory>

#include "bokeh/bokeh.h"
#include "harness/bench.h"
#include "support/faults.h"
#include "support/test_image.h"

namespace zeltora {
namespace {

// The map has the 16:9 shape of the frames, at a quarter of 1080p and an eighth of 4K in each
// direction.
constexpr int kDepthWidth = 480;
constexpr int kDepthHeight = 270;

// An oval subject that fills a fifth of the frame. Behind it is a wall, or a floor that recedes unevenly and
// so has every radius.
enum class Backdrop { kWall, kFloor };

test::TestImage MakeDepth(Backdrop backdrop) {
  test::TestImage depth(kGray, kDepthWidth, kDepthHeight);
  for (int y = 0; y < kDepthHeight; ++y) {
    for (int x = 0; x < kDepthWidth; ++x) {
      // Pixel centres as fractions of the frame, from just above -0.5 to just below 0.5, so the
      // scene keeps its shape if the map's size changes.
      const double across = (x + 0.5) / kDepthWidth - 0.5, down = (y + 0.5) / kDepthHeight - 0.5;
      // The terms reach at most 40, 15 and 8 away from 180, so the floor stays between 117 and
      // 243. It therefore fits a uint8_t and never meets the subject's 90.
      const double floor = 180 - 80 * down + 30 * across + 8 * std::sin(40 * across) * std::cos(30 * down);
      // The half axes are 0.18 of the width and 0.354 of the height, and pi * 0.18 * 0.354 is
      // about 0.2 of the frame.
      const bool subject = std::hypot(across / 0.18, down / 0.354) < 1;
      depth.plane(0).at(x, y) = subject                       ? 90
                                : backdrop == Backdrop::kWall ? 190
                                                              : static_cast<uint8_t>(floor);
    }
  }
  return depth;
}

class Rendering {
 public:
  Rendering(int width, int height, int level, Backdrop backdrop, int threads = 1)
      : main_(test::TestImage::Noise(kNv21, width, height)),
        depth_(MakeDepth(backdrop)),
        output_(kNv21, width, height),
        state_{width / 2, height / 2, level} {
    BokehEngine* engine = nullptr;
    bench::Require(Bokeh_Create(nullptr, &engine) == kOk, "create");
    engine_.reset(engine);
    Bokeh_SetThreadCount(engine, threads);
    Bokeh_SetBlurLevel(engine, 3);
    Bokeh_SetSpreadRatios(engine, 0.15f, 0.2f);
    Bokeh_SetKernelParam(engine, 16);
  }

  void Run() {
    bench::Require(
        Bokeh_RenderWithDepth(engine_.get(), main_.get(), depth_.get(), output_.get(), &state_) == kOk,
        "render");
  }

 private:
  BokehEnginePtr engine_;
  test::TestImage main_, depth_, output_;
  RenderState state_;
};

void AddRendering(const std::string& name, int height, int level, Backdrop backdrop, bench::Target target,
                  int threads = 1) {
  // Multiplying first keeps the integer division exact: 1080 gives 1920 and 2160 gives 3840.
  const int width = height * 16 / 9;
  // More than one thread makes the case host-only, since the instruction counter handles a
  // single-threaded guest.
  bench::Add({"bokeh/" + name, {1.0 * width * height, "pixel"}, target, threads > 1}, [=] {
    return [rendering = std::make_shared<Rendering>(width, height, level, backdrop, threads)] {
      rendering->Run();
    };
  });
}

std::vector<bench::Figure> MeasureMemory() {
  constexpr auto kAtMost = bench::Figure::Bound::kAtMost;
  // Starts before the engine exists, while `later` starts after the first rendering and so leaves
  // out whatever that one sets up. Both are read while `rendering` is still alive.
  const test::HostMemWatch all;
  Rendering rendering(1920, 1080, 102, Backdrop::kFloor);
  rendering.Run();
  const test::HostMemWatch later;
  for (int i = 0; i < 3; ++i) rendering.Run();
  return {{"held at 1080p", all.live_bytes() / 1e6, "MB", kAtMost, 20},
          {"allocations after the first rendering", 1.0 * later.requests(), "calls", kAtMost, 0}};
}

const bench::Registration kCases([] {
  AddRendering("1080p level 25", 1080, 25, Backdrop::kWall, bench::InstructionsPerUnit(30));
  AddRendering("1080p level 102", 1080, 102, Backdrop::kWall, bench::InstructionsPerUnit(70));
  AddRendering("1080p level 25, uneven depth", 1080, 25, Backdrop::kFloor, bench::InstructionsPerUnit(30));
  AddRendering("1080p level 102, uneven depth", 1080, 102, Backdrop::kFloor, bench::InstructionsPerUnit(70));
  // 4K has 4 times the pixels, so 4.3 allows 7.5% more than growth in proportion. The baseline
  // needs the full name, with the "bokeh/" that AddRendering puts in front.
  AddRendering("4K level 25", 2160, 25, Backdrop::kWall,
               bench::TimesInstructionsOf("bokeh/1080p level 25", 4.3));
  AddRendering("1080p level 25 in stripes", 1080, 25, Backdrop::kWall, {}, 8);
  bench::AddFigures("bokeh/memory", MeasureMemory);
});

}  // namespace
}  // namespace zeltora

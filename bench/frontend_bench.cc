// The front end's own work on a frame, with fake engines. Their rendering is one more copy, which is counted
// too.
#include <memory>

#include "api/frontend.h"
#include "fake_engines/fake_engines.h"
#include "harness/bench.h"
#include "support/calibration_fixture.h"

namespace zeltora {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// An instance in its steady state. Its worker is held inside a computation, so only the caller's thread runs.
class Stream {
 public:
  Stream() {
    const InitOptions options;
    const CameraCropInfo crop = test::IdealPair{kWidth, kHeight}.Crop();
    bench::Require(Frontend_Init(&handle_, 0, &options) == kOk, "init");
    Frontend_SetCameraImageInfo(ContextOf(handle_), &crop);

    engines_.Set(&test::EngineState::hold_stereo_creation, true);
    Process();
    engines_.ReleaseAll();
    engines_.WaitForStartUps(1);
    engines_.Set(&test::EngineState::depth_calls_allowed, 1);
    for (const int number : {1, 2}) {
      FillPlane(main_.plane(0), number);
      Process();
      engines_.WaitForDepthCall(number);
    }
  }

  ~Stream() {
    engines_.ReleaseAll();
    Frontend_Uninit(&handle_);
  }

  // Whether the frame was rendered.
  bool Process() {
    const ProcessParams params = {100, 0};
    return Frontend_Process(ContextOf(handle_), main_.get(), aux_.get(), &params, nullptr, output_.get()) ==
               kOk &&
           test::IsRendered(*output_);
  }

 private:
  test::FakeEngines engines_;
  ZeltoraHandle handle_ = nullptr;
  test::TestImage main_{kNv21, kWidth, kHeight, 64};
  test::TestImage aux_{kNv21, kWidth, kHeight, 64};
  test::TestImage output_{kNv21, kWidth, kHeight, 64};
};

const bench::Registration kCases([] {
  const bench::Work pixels = {kWidth * kHeight, "pixel"};
  bench::Add({"frontend/own work on a 1080p NV21 pair", pixels, bench::InstructionsPerUnit(1.5)}, [] {
    auto stream = std::make_shared<Stream>();
    return [stream] { bench::Require(stream->Process(), "rendering"); };
  });
});

}  // namespace
}  // namespace zeltora

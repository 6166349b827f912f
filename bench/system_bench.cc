// The library as a camera application drives it: 1080p NV21 frames fed at 30 a second through the exports,
// on the stereo road and on the segmentation road.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <unistd.h>

#include "harness/bench.h"
#include "support/calibration_fixture.h"
#include "support/faults.h"
#include "support/photograph.h"
#include "zeltora/zeltora.h"

namespace zeltora {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr auto kAtMost = bench::Figure::Bound::kAtMost;

test::TestImage Photograph(const char* name) {
  return test::FromRgb(*test::Resized(*test::LoadPhotograph(name), kWidth, kHeight), kNv21);
}

// The resident set of this process, in megabytes.
double ResidentMegabytes() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    bench::Require(std::fscanf(statm, "%ld %ld", &pages, &resident) == 2, "reading /proc/self/statm");
    std::fclose(statm);
  }
  return resident * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

class Stream {
 public:
  Stream(const char* main, const char* aux, std::vector<FocusRect> regions)
      : main_(Photograph(main)), aux_(Photograph(aux)), output_(kNv21, kWidth, kHeight), regions_(regions) {
    const test::IdealPair pair{kWidth, kHeight, 0.8 * kWidth, -20};
    const test::Bytes container = pair.Container();
    const CalibrationData calibration = test::AsCalibrationData(container);
    const CameraCropInfo crop = pair.Crop();
    bench::Require(QVX_ZELT_Init(&handle_, 0) == ZELTORA_OK, "init");
    QVX_ZELT_SetCameraImageInfo(handle_, &crop);
    QVX_ZELT_SetCaliData(handle_, &calibration);
  }
  ~Stream() { QVX_ZELT_Uninit(&handle_); }

  void Process() {
    const ProcessParams params = {100, 0};
    const std::vector<int32_t> values(regions_.size(), ZELTORA_REGION_UPRIGHT);
    const FocusInfo focus = {
        {kWidth / 2, kHeight / 2}, regions_.data(), values.data(), int32_t(regions_.size())};
    bench::Require(
        QVX_ZELT_Process(handle_, main_.get(), aux_.get(), &params, &focus, output_.get()) == ZELTORA_OK,
        "process");
  }

  // Whether the last frame came out blurred.
  bool Blurred() const { return test::Pixels(*output_) != test::Pixels(*main_); }

 private:
  ZeltoraHandle handle_ = nullptr;
  test::TestImage main_, aux_, output_;
  std::vector<FocusRect> regions_;
};

// Feeds frames at 30 a second and times each call.
std::vector<bench::Figure> Pace(Stream& stream) {
  constexpr int kFrames = 330, kStartUp = 30;
  std::vector<double> milliseconds;
  int first_blurred = 0;
  auto next = std::chrono::steady_clock::now();
  for (int frame = 1; frame <= kFrames; ++frame) {
    const auto start = std::chrono::steady_clock::now();
    stream.Process();
    const auto end = std::chrono::steady_clock::now();
    if (!first_blurred && stream.Blurred()) first_blurred = frame;
    if (frame > kStartUp)
      milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    next += std::chrono::microseconds(33333);
    std::this_thread::sleep_until(next);
  }
  bench::Require(first_blurred > 0, "a blurred frame");
  std::ranges::sort(milliseconds);
  const auto percentile = [&](double p) { return milliseconds[size_t(p * (milliseconds.size() - 1))]; };
  return {{"median call", percentile(0.5), "ms", kAtMost, 10},
          {"99th percentile call", percentile(0.99), "ms", kAtMost, 16},
          {"first blurred frame", double(first_blurred), "frames"}};
}

// The stereo road measures depth without the GPU. Here the OpenCL device is PoCL, which runs on the same
// processor and maps a compiler of some 100 MB; a phone's GPU and its driver do neither. So the stereo road
// is also measured with no OpenCL device to be found, as it runs on a phone whose GPU is busy elsewhere.
std::vector<bench::Figure> StereoRoad(bool with_opencl) {
  if (!with_opencl) setenv("OCL_ICD_VENDORS", "/nonexistent", 1);
  Stream stream("motorcycle_left.png", "motorcycle_right.png", {});
  std::vector<bench::Figure> figures = Pace(stream);
  figures.back().bound = kAtMost;
  figures.back().limit = 10;
  // Then as fast as the calls go, for a long run.
  constexpr int kFrames = 10000;
  const double resident = ResidentMegabytes();
  // The worker holds blocks of its own while it computes, so what the library keeps is the least it holds at
  // any of a run of calls: at the start of the long run, and at its end.
  constexpr int kSampled = 200;
  const test::HostMemWatch held;
  int64_t first_least = INT64_MAX, last_least = INT64_MAX;
  for (int frame = 0; frame < kFrames; ++frame) {
    stream.Process();
    if (frame < kSampled) first_least = std::min(first_least, held.live_bytes());
    if (frame >= kFrames - kSampled) last_least = std::min(last_least, held.live_bytes());
  }
  const double last = ResidentMegabytes();
  figures.push_back({"resident memory", std::max(resident, last), "MB", kAtMost, with_opencl ? 0.0 : 120.0});
  figures.push_back({"growth of resident memory over 10,000 more frames", last - resident, "MB"});
  figures.push_back(
      {"growth of the library's own memory over them", (last_least - first_least) / 1e6, "MB", kAtMost, 0});
  if (with_opencl) {
    for (bench::Figure& figure : figures) figure.bound = bench::Figure::Bound::kNone;
  }
  return figures;
}

// The segmentation network runs on PoCL, which takes every core it is given. A phone's GPU takes none of the
// processor's, so PoCL is left a few, and the rendering on the caller's thread has one to itself.
std::vector<bench::Figure> SegmentationRoad() {
  for (const char* variable : {"POCL_CPU_MAX_CU_NUM", "POCL_MAX_PTHREAD_COUNT"}) setenv(variable, "4", 1);
  Stream stream("astronaut.png", "astronaut.png", {{640, 105, 1275, 525}});
  return Pace(stream);
}

const bench::Registration kCases([] {
  bench::AddFigures("system/stereo road, 1080p at 30 fps", [] { return StereoRoad(false); });
  bench::AddFigures("system/stereo road, 1080p at 30 fps, PoCL loaded", [] { return StereoRoad(true); });
  bench::AddFigures("system/segmentation road, 1080p at 30 fps", SegmentationRoad);
});

}  // namespace
}  // namespace zeltora

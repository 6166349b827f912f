/*
 * Times the update of the stereo rectifier on rendered 1080p frames and measures how well it
 * corrects a wrong calibration. A Session renders two frame pairs, initialises a rectifier and
 * makes a first update that detects corners. Each further update takes the other pair and works on
 * the state the one before left, so the iterations of a case share one Session. The quality figure
 * builds a Session of its own and reads the row error after that first update.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "harness/bench.h"
#include "stereo/rectify/rectifier_state.h"
#include "support/stereo_scene.h"

namespace zeltora {
namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 270;
constexpr size_t kPixels = kWidth * kHeight;
// In radians: 0.5 x pi / 180 is about 0.00873.
constexpr double kHalfDegree = 0.00873;

// A 1080p rig that shakes between two positions, and whose calibration is wrong by half a degree of pitch and
// of roll and by 1 % of a focal length.
class Session {
 public:
  Session() {
    test::StereoScene scene(1920, 1080);
    scene.planes = {{.depth = 3000}, {.depth = 800, .left = 0.3, .top = 0.2, .right = 0.7, .bottom = 0.8}};
    scene.main.radial = scene.aux.radial = {0.05, -0.02, 0};
    // Taken before the rotation and the focal length change below. That order is what makes the
    // calibration wrong; read later, it would describe the changed scene.
    auto calibration = scene.RectifierValues();
    calibration.back() = 1e-4f;  // an odd radial term, which costs a square root for every pixel
    scene.rotation = {kHalfDegree, 0, kHalfDegree};
    scene.aux.fx = scene.aux.fy = 1.01 * scene.main.fx;
    // The camera stands at (0, 0) and then at (4, 2), so successive updates see the picture move.
    for (const double x : {0, 4}) {
      scene.position = {x, x / 2, 0};
      frames_.push_back({scene.RenderMain(kNv21), scene.RenderAux(kNv21)});
    }
    const RectifierConfig config = {.pfCalib = calibration.data(),
                                    .i32MainWidth = 1920,
                                    .i32MainHeight = 1080,
                                    .i32AuxWidth = 1920,
                                    .i32AuxHeight = 1080,
                                    .i32Width = kWidth,
                                    .i32Height = kHeight};
    // The configuration points into the local `calibration`, which must therefore still exist
    // during this call.
    bench::Require(Rectifier_Init(&rectifier_, &config) == RectifierStatus::kSuccess, "init");
    // Gives the timed updates corners to follow; the case without redetection depends on this.
    Update(/*redetect=*/true);
  }
  // The destructor releases `rectifier_`, so a copy would release it twice.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { Rectifier_Release(&rectifier_); }

  // Without `redetect` even the periodic detection is called off.
  void Update(bool redetect) {
    // The pairs alternate, 0, 1, 0, 1, and the count goes on from the update made in the
    // constructor.
    const auto& [main, aux] = frames_[count_++ % frames_.size()];
    const PlanarImage colour = {kYuv24, kWidth, kHeight, {colour_.data()}, {3 * kWidth}};
    Rectifier_ResetHomography(rectifier_, redetect);
    const RectifierStatus status = Rectifier_Update(rectifier_, main.get(), aux.get(), &colour, left_.data(),
                                                    right_.data(), &min_, &max_);
    bench::Require(status == RectifierStatus::kSuccess, "update");
  }

  // In working pixels.
  double MedianRowError() const {
    // Applies the present correction to the point pairs the tracker kept. In a rectified pair
    // matching points share a row, so the difference in y is the error that remains.
    const PointPairs pairs = Recalib_MapMatchedPoints(rectifier_->tracking.kept, rectifier_->adCorr);
    std::vector<float> errors;
    for (int i = 0; i < pairs.count(); ++i) errors.push_back(std::abs(pairs.main[i].y - pairs.aux[i].y));
    std::ranges::sort(errors);
    return errors[errors.size() / 2];
  }

 private:
  std::vector<std::pair<test::TestImage, test::TestImage>> frames_;
  Rectifier* rectifier_ = nullptr;
  std::vector<uint8_t> colour_ = std::vector<uint8_t>(3 * kPixels);
  std::vector<uint8_t> left_ = std::vector<uint8_t>(kPixels);
  std::vector<uint8_t> right_ = std::vector<uint8_t>(kPixels);
  size_t count_ = 0;
  int32_t min_ = 0;
  int32_t max_ = 0;
};

void AddUpdate(const std::string& name, bool redetect, const bench::Target& target) {
  const bench::Work work = {1, "update"};
  bench::Add({name, work, target}, [redetect] {
    // The Session is made in the setup, so rendering and initialisation stay out of the timed
    // update.
    return [session = std::make_shared<Session>(), redetect] { session->Update(redetect); };
  });
}

const bench::Registration kCases([] {
  AddUpdate("rectifier/update 1080p, following corners", false, bench::InstructionsPerUnit(80e6));
  AddUpdate("rectifier/update 1080p, detecting corners", true, {});
  bench::AddFigures("rectifier/re-calibration", [] {
    return std::vector<bench::Figure>{
        {"median row error", Session().MedianRowError(), "px", bench::Figure::Bound::kAtMost, 0.3}};
  });
});

}  // namespace
}  // namespace zeltora

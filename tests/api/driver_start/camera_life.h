// An instance fed at a camera's pace, road after road, with what each call gave.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "api/filmed_scene.h"

namespace zeltora::test {

inline constexpr int kFirstReportedFailure = 13;

struct Call {
  StatusCode status;
  bool blurred;
};

class CameraLife {
 public:
  CameraLife() {
    EXPECT_EQ(QVX_ZELT_Init(&handle_, 0), ZELTORA_OK);
    stereo_.SetUp(handle_);
  }
  ~CameraLife() { QVX_ZELT_Uninit(&handle_); }
  CameraLife(const CameraLife&) = delete;
  CameraLife& operator=(const CameraLife&) = delete;

  // Up to `calls` calls on the road, fewer where `enough` says so after a call; what they gave.
  std::vector<Call> Live(const Road& road, int calls,
                         const std::function<bool(const std::vector<Call>&)>& enough = nullptr) {
    const FilmedScene& camera = road.regions.empty() ? stereo_ : segmentation_;
    std::vector<Call> life;
    while (std::ssize(life) < calls && !(enough && enough(life))) {
      const StatusCode status = camera.Process(handle_, output_);
      life.push_back({status, status == ZELTORA_OK && camera.IsBlurred(output_)});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return life;
  }

  // Until a call comes out blurred, or `calls` have been made.
  std::vector<Call> LiveUntilBlurred(const Road& road, int calls) {
    return Live(road, calls,
                [](const std::vector<Call>& life) { return !life.empty() && life.back().blurred; });
  }

 private:
  FilmedScene stereo_{kStereoRoad};
  FilmedScene segmentation_{kSegmentationRoad};
  ZeltoraHandle handle_ = nullptr;
  TestImage output_ = FilmedScene::Output();
};

inline bool EndsBlurred(const std::vector<Call>& life) { return !life.empty() && life.back().blurred; }

inline int CountBlurred(const std::vector<Call>& life, bool blurred) {
  return static_cast<int>(std::ranges::count(life, blurred, &Call::blurred));
}

// The number of the first call (1 for the first) whose status is not `status`, or 0.
inline int FirstOtherThan(const std::vector<Call>& life, StatusCode status) {
  const auto other = std::ranges::find_if(life, [status](const Call& call) { return call.status != status; });
  return other == life.end() ? 0 : static_cast<int>(other - life.begin()) + 1;
}

}  // namespace zeltora::test

// A synthetic scene filmed by a camera pair, for the tests of the whole library on both of its roads: a
// card before a wall, taken by ideal cameras. The frames are made once, before any failure is provoked.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/calibration_fixture.h"
#include "support/stereo_scene.h"
#include "support/test_image.h"
#include "zeltora/zeltora.h"

namespace zeltora::test {

struct Road {
  const char* name;
  std::vector<FocusRect> regions;  // none on the stereo road
};

inline const Road kStereoRoad = {"stereo", {}};
inline const Road kSegmentationRoad = {"segmentation", {{20, 10, 60, 50}}};

inline std::string RoadName(const testing::TestParamInfo<Road>& road) { return road.param.name; }

class FilmedScene {
 public:
  static constexpr int kWidth = 96;
  static constexpr int kHeight = 64;

  explicit FilmedScene(const Road& road)
      : road_(road),
        values_(road.regions.size(), ZELTORA_REGION_UPRIGHT),
        main_(Scene().RenderMain(kNv21, 2)),
        aux_(Scene().RenderAux(kNv21, 6)),
        container_(kPair.Container()) {}

  // Gives an instance the crops and the calibration of the pair.
  void SetUp(ZeltoraHandle handle) const {
    const CameraCropInfo crop = kPair.Crop();
    const CalibrationData calibration = AsCalibrationData(container_);
    QVX_ZELT_SetCameraImageInfo(handle, &crop);
    QVX_ZELT_SetCaliData(handle, &calibration);
  }

  // The pair, focused on the middle of the frame, with the road's regions.
  StatusCode Process(ZeltoraHandle handle, TestImage& output) const {
    const ProcessParams params = {100, 0};
    const FocusInfo focus = {{kWidth / 2, kHeight / 2},
                             road_.regions.data(),
                             values_.data(),
                             static_cast<int32_t>(road_.regions.size())};
    return QVX_ZELT_Process(handle, main_.get(), aux_.get(), &params, &focus, output.get());
  }

  static TestImage Output() { return TestImage(kNv21, kWidth, kHeight, 4); }
  bool IsBlurred(const TestImage& output) const {
    return Samples(output.plane(0)) != Samples(main_.plane(0));
  }

 private:
  static constexpr IdealPair kPair = {kWidth, kHeight, 0.8 * kWidth, -20};

  static StereoScene Scene() {
    StereoScene scene(kWidth, kHeight);
    scene.planes = {{.depth = 20 * scene.main.fx / 3}, {20 * scene.main.fx / 9, 0.3, 0.2, 0.7, 0.8}};
    return scene;
  }

  Road road_;
  std::vector<int32_t> values_;
  TestImage main_;
  TestImage aux_;
  Bytes container_;
};

}  // namespace zeltora::test

// Frames of odd sizes through the exports, on both roads and in every format: each byte of every output
// plane is written by every call, whether it copies the frame or renders it. The buffers end at their last
// pixel, and each call's output starts out all poison, a different value from call to call; a byte that
// still holds the poison of its call four calls in a row was never written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/calibration_fixture.h"
#include "support/photograph.h"
#include "support/stereo_scene.h"
#include "zeltora/zeltora.h"

namespace zeltora {
namespace {

using test::TestImage;

struct OddSize {
  PixelFormat format;
  int width, height;
  bool segmentation;
};

std::string NameOf(const testing::TestParamInfo<OddSize>& info) {
  const OddSize& size = info.param;
  const char* format = size.format == kNv12 ? "NV12" : size.format == kNv21 ? "NV21" : "YV12";
  return std::string(format) + "_" + std::to_string(size.width) + "x" + std::to_string(size.height) +
         (size.segmentation ? "_segmentation" : "_stereo");
}

// A frame in the layout that a caller gives: the chroma rows of NV12 and NV21 hold whole pairs, one for every
// two columns and one for a last odd column; YV12's chroma planes are half as wide, rounded down. Each plane
// is a block of its own that ends at its last byte.
class Frame {
 public:
  Frame(PixelFormat format, int width, int height, uint8_t fill) : image_{format, width, height} {
    const bool pairs = format != kYv12;
    const int chroma_width = pairs ? 2 * ((width + 1) / 2) : width / 2;
    planes_.push_back({width, height});
    planes_.push_back({chroma_width, height / 2});
    if (!pairs) planes_.push_back({chroma_width, height / 2});
    for (size_t i = 0; i < planes_.size(); ++i) {
      planes_[i].bytes.assign(size_t(planes_[i].width) * planes_[i].height, fill);
      image_.plane[i] = planes_[i].bytes.data();
      image_.pitch[i] = planes_[i].width;
    }
  }

  // Luma from a GRAY rendering; chroma `chroma` gives for a pixel of the frame.
  template <class Chroma>
  static Frame From(const TestImage& gray, PixelFormat format, Chroma chroma) {
    Frame frame(format, gray->width, gray->height, 0);
    CopyPlane(gray.plane(0), frame.plane(0));
    for (int i = 1; i < int(frame.planes_.size()); ++i) {
      const Plane<uint8_t> plane = frame.plane(i);
      for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) {
          // Pair x / 2 of an NV row, or sample x of a YV12 row, covers the columns from 2 (x / 2) on.
          const int column = format == kYv12 ? 2 * x : x / 2 * 2;
          const auto [u, v] = chroma(column, 2 * y);
          const bool is_v = format == kYv12 ? i == 1 : (x % 2 == 1) == (format == kNv12);
          plane.at(x, y) = is_v ? v : u;
        }
      }
    }
    return frame;
  }

  Plane<uint8_t> plane(int i) const {
    PlaneBytes& p = planes_[i];
    return {p.bytes.data(), p.width, p.height, p.width};
  }
  const PlanarImage* get() const { return &image_; }
  PlanarImage* get() { return &image_; }
  bool LumaDiffers(const Frame& other) const { return planes_[0].bytes != other.planes_[0].bytes; }

  // Where the byte at `offset` of Bytes() lies.
  std::string Describe(ptrdiff_t offset) const {
    for (size_t i = 0; i < planes_.size(); ++i) {
      const ptrdiff_t size = ptrdiff_t(planes_[i].bytes.size());
      if (offset < size) {
        return "in plane " + std::to_string(i) + ", row " + std::to_string(offset / planes_[i].width) +
               ", column " + std::to_string(offset % planes_[i].width);
      }
      offset -= size;
    }
    return "nowhere";
  }

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> all;
    for (const PlaneBytes& plane : planes_) all.insert(all.end(), plane.bytes.begin(), plane.bytes.end());
    return all;
  }

 private:
  struct PlaneBytes {
    int width, height;
    std::vector<uint8_t> bytes;
  };
  mutable std::vector<PlaneBytes> planes_;
  PlanarImage image_;
};

// A card before a wall, for the stereo road: the card is coloured.
std::pair<Frame, Frame> Scene(const OddSize& size) {
  test::StereoScene scene(size.width, size.height);
  scene.planes = {{.depth = 20 * scene.main.fx / 3}, {20 * scene.main.fx / 9, 0.25, 0.2, 0.75, 0.8, 90, 170}};
  const auto colour = [&](int column, int row) {
    return scene.DepthAt(column, row) < scene.planes[0].depth ? std::array<uint8_t, 2>{90, 170}
                                                              : std::array<uint8_t, 2>{128, 128};
  };
  const auto gray = [](int, int) { return std::array<uint8_t, 2>{128, 128}; };
  return {Frame::From(scene.RenderMain(kGray), size.format, colour),
          Frame::From(scene.RenderAux(kGray), size.format, gray)};
}

// A person, for the segmentation road, seen by both cameras alike.
std::pair<Frame, Frame> Portrait(const OddSize& size) {
  const TestImage rgb = test::Resized(*test::LoadPhotograph("astronaut.png"), size.width, size.height);
  const TestImage gray = test::FromRgb(*rgb, kGray), planes = test::FromRgb(*rgb, kYv12);
  const auto colour = [&](int column, int row) {
    const int x = std::min(column / 2, planes.plane(1).width - 1), y = row / 2;
    return std::array<uint8_t, 2>{planes.plane(2).at(x, y), planes.plane(1).at(x, y)};
  };
  return {Frame::From(gray, size.format, colour), Frame::From(gray, size.format, colour)};
}

class OddSizes : public testing::TestWithParam<OddSize> {};

TEST_P(OddSizes, EveryByteOfEveryOutputIsWritten) {
  const OddSize& size = GetParam();
  const auto [main, aux] = size.segmentation ? Portrait(size) : Scene(size);
  struct Instance {
    ~Instance() { QVX_ZELT_Uninit(&handle); }
    ZeltoraHandle handle = nullptr;
  } instance;
  ZeltoraHandle& handle = instance.handle;
  ASSERT_EQ(QVX_ZELT_Init(&handle, 0), ZELTORA_OK);
  const test::IdealPair pair{size.width, size.height, 0.8 * size.width, -20};
  const CameraCropInfo crop = pair.Crop();
  const test::Bytes container = pair.Container();
  const CalibrationData calibration = test::AsCalibrationData(container);
  ASSERT_EQ(QVX_ZELT_SetCameraImageInfo(handle, &crop), ZELTORA_OK);
  ASSERT_EQ(QVX_ZELT_SetCaliData(handle, &calibration), ZELTORA_OK);

  const ProcessParams params = {100, 0};
  const std::vector<FocusRect> regions = {
      {size.width / 4, size.height / 5, size.width * 3 / 4, size.height * 4 / 5}};
  const int32_t value = ZELTORA_REGION_UPRIGHT;
  const FocusInfo focus = {
      {size.width / 2, size.height / 2}, regions.data(), &value, size.segmentation ? 1 : 0};

  constexpr std::array<uint8_t, 4> kPoisons = {0xA5, 0x00, 0xFF, 0x5A};
  std::vector<int> unwritten_runs(main.Bytes().size(), 0);
  // Nine pixels a side are too few for depth to vary much: such a frame is mostly copied, and a hundred
  // calls have to do. A larger one is fed until it has been blurred eight times; a cold start of the
  // segmentation road under a sanitizer takes seconds.
  const bool depth_varies = size.width > 9;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int rendered = 0;
  for (int call = 0; depth_varies ? rendered < 8 && std::chrono::steady_clock::now() < deadline : call < 100;
       ++call) {
    const uint8_t poison = kPoisons[call % kPoisons.size()];
    Frame output(size.format, size.width, size.height, poison);
    ASSERT_EQ(QVX_ZELT_Process(handle, main.get(), aux.get(), &params, &focus, output.get()), ZELTORA_OK);
    const std::vector<uint8_t> pixels = output.Bytes();
    for (size_t i = 0; i < pixels.size(); ++i) {
      unwritten_runs[i] = pixels[i] == poison ? unwritten_runs[i] + 1 : 0;
    }
    rendered += output.LumaDiffers(main);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (depth_varies) {
    EXPECT_EQ(rendered, 8) << "depth came for too few frames";
  }
  const auto never_written = [&](int run) { return run >= static_cast<int>(kPoisons.size()); };
  const auto first = std::ranges::find_if(unwritten_runs, never_written);
  EXPECT_EQ(first, unwritten_runs.end())
      << std::ranges::count_if(unwritten_runs, never_written) << " bytes never written, the first "
      << main.Describe(first - unwritten_runs.begin());
}

std::vector<OddSize> AllOddSizes() {
  std::vector<OddSize> sizes;
  for (const bool segmentation : {false, true}) {
    for (const PixelFormat format : {kNv12, kNv21, kYv12}) {
      for (const auto& [width, height] : {std::pair{9, 9}, {65, 49}, {127, 95}})
        sizes.push_back({format, width, height, segmentation});
    }
  }
  return sizes;
}

INSTANTIATE_TEST_SUITE_P(BothRoads, OddSizes, testing::ValuesIn(AllOddSizes()), NameOf);

}  // namespace
}  // namespace zeltora

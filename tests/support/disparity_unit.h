// Drives the platform's depth-from-stereo unit directly. A program that uses this links platform::cvp2_1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "base/numeric.h"
#include "cvp/cvp.h"
#include "support/test_image.h"

namespace zeltora::test {

// A test calls Load, Run and Result in that order, as Measure does. One object can take several
// pairs in turn, since Load overwrites both images.
class DisparityUnit {
 public:
  // For pictures up to this size.
  DisparityUnit(int width, int height) : session_(cvpCreateSession(nullptr, nullptr, nullptr)) {
    // The sides are raised to what the unit accepts, so the images, and the plane from Result, can
    // be larger than the pictures.
    CvpDfsConfig config{.want_validity = 1};
    Check(cvpQueryImageInfo(kCvpFormatGray, std::max(RoundUp(width, kCvpTileSide), kCvpMinLongSide),
                            std::max(height, kCvpMinShortSide), &config.left));
    left_.info = right_.info = config.right = config.left;
    Check(cvpMemAlloc(session_, left_.info.total_size, 0, &left_.memory));
    Check(cvpMemAlloc(session_, right_.info.total_size, 0, &right_.memory));
    CvpDfsRequirements sizes{};
    // The sizes of the two output buffers are known only after this call, so they are allocated
    // below it.
    dfs_ = cvpInitDfs(session_, &config, &sizes, nullptr, nullptr);
    Check(cvpMemAlloc(session_, sizes.disparity_size, 0, &output_.disparity));
    Check(cvpMemAlloc(session_, sizes.validity_size, 0, &output_.validity));
    Check(cvpStartSession(session_));
  }
  DisparityUnit(const DisparityUnit&) = delete;
  DisparityUnit& operator=(const DisparityUnit&) = delete;
  ~DisparityUnit() { cvpDeleteSession(session_); }

  void Load(Plane<const uint8_t> left, Plane<const uint8_t> right) {
    Load(left, left_);
    Load(right, right_);
  }

  void Run() { Check(cvpDfs_Sync(dfs_, &left_, &right_, 50, 75, &output_)); }

  // The whole output: its disparity bytes where they are valid, else 0.
  TestPlane Result() const {
    const int width = static_cast<int>(left_.info.width);
    TestPlane result(width, static_cast<int>(left_.info.height));
    for (int y = 0; y < result.view().height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Output comes in tiles of 4x4 pixels. A tile has 16 disparity bytes, row by row, and 2
        // validity bytes, each with the bits of two rows. At width 64, pixel (5, 6) lies in tile
        // (1, 1), at row 2 and column 1: its validity is bit 1 of byte 32 + 2 + 1 = 35, its
        // disparity byte 256 + 16 + 8 + 1 = 281.
        const int bits = output_.validity->address[y / 4 * width / 2 + x / 4 * 2 + y % 4 / 2];
        const int byte = output_.disparity->address[y / 4 * 4 * width + x / 4 * 16 + y % 4 * 4 + x % 4];
        result.view().at(x, y) = bits >> (x % 4 + 4 * (y % 2)) & 1 ? byte : 0;
      }
    }
    return result;
  }

  TestPlane Measure(Plane<const uint8_t> left, Plane<const uint8_t> right) {
    Load(left, right);
    Run();
    return Result();
  }

 private:
  static void Check(CvpStatus status) {
    if (status != kCvpSuccess) throw std::runtime_error("the disparity unit failed");
  }

  static void Load(Plane<const uint8_t> picture, const CvpImage& image) {
    // Clears the part that the picture does not cover, which could otherwise keep pixels of an
    // earlier, larger one.
    std::fill_n(image.memory->address, image.info.total_size, 0);
    CopyPlane<uint8_t>(picture, {image.memory->address, picture.width, picture.height, image.info.stride[0]});
  }

  CvpSession* session_;
  CvpDfs* dfs_ = nullptr;
  CvpImage left_{};
  CvpImage right_{};
  CvpDfsOutput output_{};
};

}  // namespace zeltora::test

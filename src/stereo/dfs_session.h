// A session with the platform's depth-from-stereo unit, and the memory that the two share.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "cvp/cvp.h"
#include "stereo/dfs_layout.h"

namespace zeltora {

struct DfsSession {
  ImageSize size;  // zero unless it is open
  CvpSession* session = nullptr;
  CvpDfs* unit = nullptr;
  CvpImage left{};
  CvpImage right{};
  CvpDfsOutput output{};
  bool started = false;

  // The unit takes both images with the stride of the left.
  Plane<uint8_t> Pixels(const CvpImage& image) const {
    return {image.memory->address, size.width, size.height, left.info.stride[0]};
  }
  DfsTiles Tiles() const { return {output.disparity->address, output.validity->address, size.width}; }
};

// The step that failed.
enum class DfsOpenStatus {
  kOpened = 0,
  kLeftDescription = 1,
  kRightDescription = 2,
  kSession = 3,
  kLeftImage = 5,
  kLeftMemory = 6,
  kRightImage = 8,
  kRightMemory = 9,
  kUnit = 10,
  kDisparityMemory = 11,
  kValidityMemory = 12,
  kStart = 14,
};

enum class DfsCloseStatus {
  kClosed,
  kLeftMemory,
  kRightMemory,
  kDisparityMemory,
  kValidityMemory,
  kStop,
  kUnit,
  kSession
};

// `dfs` must be closed, and a failure leaves it so.
DfsOpenStatus Dfs_OpenSession(DfsSession& dfs, ImageSize size);

// Gives back all there is, even after a failure, and reports the first.
DfsCloseStatus Dfs_CloseSession(DfsSession& dfs);

// Returns when the output holds the disparities of the two images.
[[nodiscard]] bool Dfs_Run(const DfsSession& dfs);

}  // namespace zeltora

// Between sampling and writing, a remap holds its pixels in a small tile. Any sampler thus combines with any
// destination format, and the pixels are still in the cache when they are written.
#pragma once

#include <array>
#include <cstdint>

#include "base/plane.h"
#include "image/pixel_format.h"

namespace zeltora {

inline constexpr uint8_t kNeutralChroma = 128;

// The subsampled rows of plane 1 or 2, to address by bytes.
inline Plane<uint8_t> ChromaPlane(const PlanarImage& image, int index) {
  return {image.plane[index], image.width, image.height / 2, image.pitch[index]};
}

// Part of two output rows, which are the same row at the end of an image of odd height.
struct RemapTile {
  static constexpr int kCapacity = 256;
  using Row = std::array<uint8_t, kCapacity>;

  int x = 0;  // even
  int count = 0;
  std::array<int, 2> y{};
  std::array<Row, 2> luma{};
  Row u{};  // each sample twice, once for either column of its block
  Row v{};
};

// To GRAY, NV12, NV21, YV12, YUV24 or BGR24.
void WriteTile(const RemapTile& tile, const PlanarImage& destination);

// To plane 0, whatever the format.
void WriteTileLuma(const RemapTile& tile, const PlanarImage& destination);

}  // namespace zeltora

// Source positions in the fixed-point form that the per-frame warps consume.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "image/pixel_format.h"
#include "stereo/rectify/camera_model.h"
#include "stereo/rectify/float_maps.h"
#include "stereo/rectify/records.h"

namespace zeltora {

// The bytes of a weight word, from the highest, weigh a pixel, its right neighbour and the two below them.
// They add up to 1 << kRemapWeightBits.
inline constexpr int kRemapWeightBits = 7;

// One word for each output pixel in every table that is present.
struct RemapTableSet {
  PlaneBuffer<uint32_t> index;   // the byte offset in plane 0 of the pixel at or before the position
  PlaneBuffer<uint32_t> chroma;  // and of its chroma in plane 1
  PlaneBuffer<uint32_t> weights;

  [[nodiscard]] bool Allocate(ImageSize size) {
    return AllocateForGray(size) && chroma.Allocate(size.width, size.height);
  }
  [[nodiscard]] bool AllocateForGray(ImageSize size) {
    return index.Allocate(size.width, size.height) && weights.Allocate(size.width, size.height);
  }
};

// The images that a table's offsets are valid for.
struct SourceLayout {
  PixelFormat format = kGray;
  int32_t pitch = 0;
  int32_t chroma_pitch = 0;
  int32_t bytes_per_pixel = 1;

  // The bytes from one chroma sample to the next of its kind.
  int32_t chroma_step() const { return format == kYv12 ? 1 : 2 * bytes_per_pixel; }

  static SourceLayout Of(const PlanarImage& image) { return {image.format, image.pitch[0], image.pitch[1]}; }
  friend bool operator==(const SourceLayout&, const SourceLayout&) = default;
};

// False, with nothing written, unless all three tables are present.
bool BuildRemapMaps(const CameraModel& camera, const SourceLayout& layout, const RemapTableSet& tables);

// For the rectified image after the homography `correction`. kBox leaves the weights alone, and a mode that
// uses no tables leaves all.
void BuildCorrectedRemapMaps(const Mat3& correction, const CameraModel& camera, const SourceLayout& layout,
                             const RemapTableSet& tables, RemapMode mode);

// Fills the index and the weights, rounded to nearest, for a dense gray source of the maps' own size.
void RemapTables_FromFloatMaps(const FloatMapPair& maps, const RemapTableSet& tables);

}  // namespace zeltora

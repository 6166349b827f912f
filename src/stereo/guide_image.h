// The guide of the depth filters: a small colour image, whose edges tell them where depth may jump.
// All pixel data here is packed: rows have no padding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "zeltora/zeltora.h"

namespace zeltora {

inline constexpr int kGuideChannels = 3;

// Shrinks a BGR24, RGB24, YUV24, GRAY, NV12 or NV21 image by `factor`. The caller gives the destination its
// size and plane 0; its format and pitch are set here. Other formats, and lack of memory, leave it alone.
void Depth_GuideImage(HostHeap heap, const PlanarImage& source, PlanarImage& destination, int factor);

// Writes (width / factor) x (height / factor) pixels; none for a factor below 1. Beyond a factor of 2 a pixel
// is the mean of only some pixels of its block.
void Image_DownscaleByFactor(const uint8_t* source, uint8_t* destination, int width, int height, int factor,
                             int channels);

// The truncated mean of four pixels of each block. The width and height are the destination's, in pixels.
struct DownscaleArgs {
  const uint8_t* source;
  ptrdiff_t source_pitch;
  uint8_t* destination;
  ptrdiff_t destination_pitch;
  int width;
  int height;
  int channels;
};
void Image_Downscale2(const DownscaleArgs& args);
void Image_Downscale3(const DownscaleArgs& args);
void Image_Downscale4(const DownscaleArgs& args);

// From limited-range BT.601. The source is NV12 or NV21 of at least 2 x 2 pixels, and may have padding.
void Image_YuvSpToBgr(const PlanarImage& source, uint8_t* destination);

}  // namespace zeltora

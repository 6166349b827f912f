#include "base/numeric.h"
#include "image/image.h"
#include "stereo/recalib/gray_image.h"
#include "stereo/rectify/remap_task.h"
#include "stereo/rectify/remap_tile.h"

namespace zeltora {
namespace {

constexpr int kBlankRim = 2;

// The samples that a pixel of the source gives: 0 for a format the kernel does not read.
int ChannelsOf(PixelFormat format) {
  if (IsPackedColour(format)) return 3;
  return format == kGray || IsSemiPlanar420(format) ? 1 : 0;
}

// The bytes of a destination row that plane 0 holds.
int64_t RowBytes(const PlanarImage& image) {
  return image.format == kYuv24 ? 3 * int64_t{image.width} : Image_Plane(image, 0).width;
}

// `pixel` is the sample at or before the position, `step` the way to its right neighbour.
uint8_t Interpolate(const uint8_t* pixel, int step, ptrdiff_t pitch, Point2f fraction) {
  const float here = (1 - fraction.x) * (1 - fraction.y);
  const float right = fraction.x * (1 - fraction.y);
  const float below = (1 - fraction.x) * fraction.y;
  const float diagonal = 1 - here - right - below;
  return SaturateCast<uint8_t>(here * pixel[0] + right * pixel[step] + below * pixel[pitch] +
                               diagonal * pixel[pitch + step]);
}

void RemapPixel(const RemapTask& task, int x, int y) {
  const PlanarImage& source = *task.source;
  const PlanarImage& destination = *task.destination;
  const int channels = ChannelsOf(source.format);
  const bool semi_planar = IsSemiPlanar420(source.format);
  const int far_rim = semi_planar ? 5 : 4;
  const Point2f position = {task.maps.x.at(x, y), task.maps.y.at(x, y)};
  const int column = SaturateCast<int>(position.x);
  const int row = SaturateCast<int>(position.y);
  const bool inside = column >= kBlankRim && row >= kBlankRim && column <= source.width - far_rim &&
                      row <= source.height - far_rim;

  const Point2f fraction = position - Point2f{static_cast<float>(column), static_cast<float>(row)};
  for (int c = 0; c < channels; ++c) {
    LumaPlane(destination).at(channels * x + c, y) =
        inside ? Interpolate(&LumaPlane(source).at(channels * column + c, row), channels, source.pitch[0],
                             fraction)
               : 0;
  }

  const bool starts_block = x % 2 == 0 && y % 2 == 0 && y + 1 < destination.height;
  if (!semi_planar || !IsSemiPlanar420(destination.format) || !starts_block) return;
  for (int c = 0; c < 2; ++c) {  // the last column of an odd width has a whole pair too
    ChromaPlane(destination, 1).at(x + c, y / 2) =
        inside ? ChromaPlane(source, 1).at((column & ~1) + c, row / 2) : kNeutralChroma;
  }
}

}  // namespace

void RemapFloat_PlainStrip(const RemapTask& task) {
  const int channels = ChannelsOf(task.source->format);
  if (channels == 0 || RowBytes(*task.destination) < int64_t{channels} * task.size.width) return;
  for (int y = task.strip.first; y < task.strip.end; ++y) {
    for (int x = 0; x < task.size.width; ++x) RemapPixel(task, x, y);
  }
}

}  // namespace zeltora

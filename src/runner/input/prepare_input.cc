/*
 * Checks a request, narrows the source to the crop by moving its plane pointers, and hands it to
 * the road that kRoads lists for its format and mode. A YUV road resizes, turns and converts
 * straight into the destination, so its status ends the call. For gray and BGR the road only
 * resizes, writing the destination in its shape before the turn, and the turn follows through a
 * temporary. RGB takes the BGR roads and has red and blue exchanged last. The check has to precede
 * the crop, whose arithmetic needs two pixels on each axis.
 */
#include "runner/input/prepare_input.h"

#include <algorithm>
#include <cstring>

#include "base/numeric.h"
#include "image/image.h"
#include "runner/input/color.h"
#include "runner/input/roads.h"
#include "runner/input/turn.h"

namespace zeltora {
namespace input_prep {
namespace {

struct FormatRoads {
  PixelFormat format;
  Road bilinear, area, resampler;
};

// Gray has one road for every mode. RGB needs no row because it is looked up as BGR, and a format
// without a row is refused with kInvalidArgument.
constexpr FormatRoads kRoads[] = {
    {kNv21, InputPrep_NV21Bilinear, InputPrep_NV21Area, InputPrep_NV21Resize},
    {kNv12, InputPrep_NV12Bilinear, InputPrep_NV12Area, InputPrep_NV12Resize},
    {kBgr24, InputPrep_BGRBilinear, InputPrep_BGRArea, InputPrep_BGRResize},
    {kGray, InputPrep_Gray, InputPrep_Gray, InputPrep_Gray},
};

struct Extent {
  int32_t first;
  int32_t size;
};

// The whole chroma pairs between two coordinates, and at least one.
Extent CropAxis(int32_t a, int32_t b, int32_t source_size) {
  // Needs a source_size of at least 2, or this would be negative. For an odd size of 9 the last
  // pair starts at 6, so a crop at 8 alone falls back to {6, 2}.
  const int32_t last_pair = RoundDown(source_size, 2) - 2;
  const int32_t first = std::min(RoundDown(std::clamp(std::min(a, b), 0, source_size - 1), 2), last_pair);
  // The end is exclusive and rounded down: coordinates 3 and 6 in a size of 10 give first 2 and
  // end 6, so column 2 joins and column 6 is dropped.
  const int32_t end = RoundDown(std::clamp(std::max(a, b), 0, source_size - 1) + 1, 2);
  return {first, std::max(end - first, 2)};
}

// Copies no pixels: the pitches stay those of the whole image, so the result is usually not dense.
PlanarImage Cropped(PlanarImage image, const CropRect& crop) {
  const Extent columns = CropAxis(crop.left, crop.right, image.width);
  const Extent rows = CropAxis(crop.top, crop.bottom, image.height);
  image.width = columns.size;
  image.height = rows.size;
  image.plane[0] +=
      ptrdiff_t{rows.first} * image.pitch[0] + columns.first * (image.format == kBgr24 ? kBgrBytes : 1);
  // Chroma has half the rows but as many bytes across as luma: a crop from row 6, column 4 starts
  // at chroma row 3, byte 4. An odd first column would start inside a pair and exchange U and V.
  if (IsSemiPlanar420(image.format))
    image.plane[1] += ptrdiff_t{rows.first / 2} * image.pitch[1] + columns.first;
  return image;
}

StatusCode CheckSource(const PlanarImage& source, const CropRect* crop) {
  if (crop && (source.width < 2 || source.height < 2)) return kInvalidArgument;
  if (!source.plane[0] || (IsSemiPlanar420(source.format) && !source.plane[1])) return kKernelNullPointer;
  return Image_IsComplete(source) ? kOk : kKernelRefused;
}

Road ChooseRoad(const FormatRoads& roads, ResampleMode mode, const PlanarImage& source,
                const PlanarImage& resized) {
  if (mode == ResampleMode::kResampler) return roads.resampler;
  // Compares with the size before the turn, and strictly: 640 x 480 to 320 x 480 keeps its height
  // and so stays bilinear.
  const bool shrinks = source.width > resized.width && source.height > resized.height;
  return mode == ResampleMode::kArea && shrinks ? roads.area : roads.bilinear;
}

// Replaces a dense image by what `step` makes of it in a temporary.
template <class Step>
StatusCode Rework(HostHeap heap, const PlanarImage& image, Step step) {
  // The buffer is as large as the image and is copied back whole, so `step` must fill it all. If
  // `step` fails, the image keeps its old pixels.
  HostBuffer<uint8_t> result;
  if (!result.Allocate(static_cast<size_t>(image.pitch[0]) * image.height, heap)) return kOutOfMemory;
  if (const StatusCode status = step(result.data()); status != kOk) return status;
  std::memcpy(image.plane[0], result.data(), result.size());
  return kOk;
}

StatusCode TurnInPlace(HostHeap heap, const PlanarImage& input, int32_t degrees) {
  if (IsNoTurn(degrees)) return kOk;
  if (!IsTurn(degrees)) return kInvalidArgument;
  // `input` already describes the turned shape while its pixels still lie in the earlier one. For
  // a target of 4 columns and 6 rows turned by 90, they are read as 6 columns and 4 rows.
  const PlanarImage unturned = Unturned(input, degrees);
  return Rework(heap, input, [&](uint8_t* turned) {
    if (input.format == kBgr24)
      return InputPrep_RotateInterleaved(degrees, input.plane[0], turned, kBgrBytes, unturned.width,
                                         unturned.height);
    InputPrep_RotatePlane8(degrees, Image_Plane(unturned, 0),
                           {turned, input.width, input.height, input.width});
    return kOk;
  });
}

StatusCode SwapInPlace(HostHeap heap, const PlanarImage& input) {
  return Rework(heap, input, [&](uint8_t* swapped) {
    return InputPrep_SwapRB24(input.plane[0], swapped, input.width, input.height);
  });
}

}  // namespace
}  // namespace input_prep

StatusCode ModelRunner_PrepareInput(const InputTarget& target, const PlanarImage& source,
                                    const CropRect* crop, int32_t degrees, uint8_t* destination,
                                    ResampleMode mode) {
  using namespace input_prep;
  PlanarImage image = source;
  if (source.format == kRgb24) image.format = kBgr24;  // its channels are put right at the end
  const auto roads = std::ranges::find(kRoads, image.format, &FormatRoads::format);
  if (!destination || roads == std::end(kRoads) || target.rows < 1 || target.columns < 1)
    return kInvalidArgument;
  if (const StatusCode status = CheckSource(image, crop); status != kOk) return status;
  if (crop) image = Cropped(image, *crop);

  const PlanarImage input =
      DenseImage(image.format == kGray ? kGray : kBgr24, target.columns, target.rows, destination);
  const PlanarImage unturned = Unturned(input, degrees);
  const Road road = ChooseRoad(*roads, mode, image, unturned);
  if (IsSemiPlanar420(image.format)) return road({target.heap, image, input, degrees});

  // `unturned` shares the destination's memory, so the road writes there directly. An angle that
  // is no quarter turn is noticed only in the next step, after these pixels are written.
  if (const StatusCode status = road({target.heap, image, unturned}); status != kOk) return status;
  if (const StatusCode status = TurnInPlace(target.heap, input, degrees); status != kOk) return status;
  return source.format == kRgb24 ? SwapInPlace(target.heap, input) : kOk;
}

}  // namespace zeltora

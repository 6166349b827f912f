/*
 * Carries a cropped source to the destination of a Trip, returning the first status that is not
 * kOk. Most YUV roads resize, turn both planes and convert at the end, while those for the
 * resampler convert first and then resize and turn BGR. The BGR and gray roads copy a source of
 * the right shape or else resize it, and leave `degrees` to their caller. Intermediate images and
 * work buffers come from the trip's heap and are released when the function that made them
 * returns. DenseImage and Unturned fix the memory layout that these steps agree on.
 */
#include "runner/input/roads.h"

#include <span>

#include "base/numeric.h"
#include "image/image.h"
#include "runner/input/bilinear.h"
#include "runner/input/box_downscale.h"
#include "runner/input/color.h"
#include "runner/input/resizer.h"
#include "runner/input/turn.h"

namespace zeltora::input_prep {
namespace {

using Converter = StatusCode (*)(const PlanarImage* source, const PlanarImage* destination);

// What the gray and BGR roads lend their resizers for each destination column, more than these use.
constexpr int kGrayWorkLent = 16;
constexpr int kBgrWorkLent = 32;

// A dense image that lives for one trip.
class Temporary {
 public:
  [[nodiscard]] bool Allocate(HostHeap heap, PixelFormat format, int32_t width, int32_t height) {
    const size_t pixels = static_cast<size_t>(width) * height;
    // YUV needs half a byte of chroma for each pixel: 6 x 4 pixels take 24 + 12 = 36 bytes.
    if (!bytes_.Allocate(format == kBgr24 ? pixels * kBgrBytes : pixels * 3 / 2, heap)) return false;
    image = DenseImage(format, width, height, bytes_.data());
    return true;
  }

  // Describes memory owned by bytes_, so it is usable only after Allocate succeeds and while this
  // object lives.
  PlanarImage image{};

 private:
  HostBuffer<uint8_t> bytes_;
};

// Runs `resize` with a work buffer.
template <class Resize>
StatusCode WithWork(HostHeap heap, int32_t columns, int bytes_per_column, Resize resize) {
  // The buffer is gone once `resize` returns, so `resize` must not keep the span.
  HostBuffer<uint8_t> work;
  if (!work.Allocate(static_cast<size_t>(columns) * bytes_per_column, heap)) return kOutOfMemory;
  return resize(work.span());
}

template <auto kKernel>
StatusCode ResizeYuvBilinear(const Trip& trip, PlanarImage resized) {
  return WithWork(trip.heap, resized.width, kTwoPlaneWorkPerColumn,
                  [&](std::span<uint8_t> work) { return kKernel(work, trip.source, resized); });
}

StatusCode ResizeYuvArea(const Trip& trip, PlanarImage resized) {
  PlanarImage source = trip.source;
  // One label on both sides lets a single kernel serve NV12 as well. Only copies are relabelled:
  // the caller's image keeps its real format, and its converter is the one that knows the order of
  // U and V.
  source.format = resized.format = kNv21;
  return InputPrep_DownscaleYUV420Area(&source, &resized);
}

StatusCode ResizeTurnConvert(const Trip& trip, StatusCode (*resize)(const Trip&, PlanarImage),
                             Converter convert) {
  // The resize aims at the shape before the turn: for a destination 224 wide and 320 high at 90
  // degrees, it produces 320 x 224.
  const PlanarImage unturned = Unturned(trip.destination, trip.degrees);
  Temporary resized;
  if (!resized.Allocate(trip.heap, trip.source.format, unturned.width, unturned.height)) return kOutOfMemory;
  if (const StatusCode status = resize(trip, resized.image); status != kOk) return status;
  // Without a quarter turn the resized image already has the destination's shape, which saves the
  // second temporary.
  if (!IsTurn(trip.degrees)) return convert(&resized.image, &trip.destination);

  Temporary turned;
  if (!turned.Allocate(trip.heap, trip.source.format, trip.destination.width, trip.destination.height))
    return kOutOfMemory;
  // Luma turns byte by byte, but chroma turns in units of two bytes, so that each pair moves whole
  // and keeps its order.
  InputPrep_RotatePlane8(trip.degrees, Image_Plane(resized.image, 0), Image_Plane(turned.image, 0));
  InputPrep_RotatePlaneUV(trip.degrees, Image_Plane(resized.image, 1), Image_Plane(turned.image, 1));
  return convert(&turned.image, &trip.destination);
}

// The converter writes no odd last row or column, so they are left out.
StatusCode ConvertResizeTurn(const Trip& trip, Converter convert) {
  if (trip.source.width < 2 || trip.source.height < 2) return kKernelRefused;
  Temporary converted;
  if (!converted.Allocate(trip.heap, kBgr24, RoundDown(trip.source.width, 2),
                          RoundDown(trip.source.height, 2)))
    return kOutOfMemory;
  if (const StatusCode status = convert(&trip.source, &converted.image); status != kOk) return status;

  const PlanarImage unturned = Unturned(trip.destination, trip.degrees);
  Temporary resized;
  if (!resized.Allocate(trip.heap, kBgr24, unturned.width, unturned.height)) return kOutOfMemory;
  // The degrees are left at zero here, because this road only resizes; if the shapes already
  // match, it copies.
  if (const StatusCode status = InputPrep_BGRResize({trip.heap, converted.image, resized.image});
      status != kOk)
    return status;
  // Also runs without a turn, when it copies the pixels into the destination, and it is where an
  // angle that is no quarter turn yields kInvalidArgument.
  return InputPrep_RotateInterleaved(trip.degrees, resized.image.plane[0], trip.destination.plane[0],
                                     kBgrBytes, unturned.width, unturned.height);
}

// A source of the right size is only copied.
template <class Resize>
StatusCode CopyOrResize(const Trip& trip, Resize resize) {
  const Plane<const uint8_t> source = Image_Plane(trip.source, 0);
  const Plane<uint8_t> destination = Image_Plane(trip.destination, 0);
  // `resize` is called only when the shapes differ, so no work buffer is allocated for a mere
  // copy.
  if (!Image_SameShape(trip.source, trip.destination)) return resize(source, destination);
  CopyPlane(source, destination);
  return kOk;
}

// The work buffer grows with the destination's columns and is taken inside the callback, hence
// only when a resize is needed.
template <auto kKernel>
StatusCode CopyOrResizeBilinear(const Trip& trip, int work_per_column) {
  return CopyOrResize(trip, [&](Plane<const uint8_t> source, Plane<uint8_t> destination) {
    return WithWork(trip.heap, trip.destination.width, work_per_column,
                    [&](std::span<uint8_t> work) { return kKernel(work, source, destination); });
  });
}

}  // namespace

StatusCode InputPrep_NV21Bilinear(const Trip& trip) {
  return ResizeTurnConvert(trip, ResizeYuvBilinear<InputPrep_ResizeBilinearNV21>, InputPrep_NV21ToBGR);
}

StatusCode InputPrep_NV12Bilinear(const Trip& trip) {
  return ResizeTurnConvert(trip, ResizeYuvBilinear<InputPrep_ResizeBilinearNV12>, InputPrep_NV12ToBGR);
}

StatusCode InputPrep_NV21Area(const Trip& trip) {
  return ResizeTurnConvert(trip, ResizeYuvArea, InputPrep_NV21ToBGR);
}
StatusCode InputPrep_NV12Area(const Trip& trip) {
  return ResizeTurnConvert(trip, ResizeYuvArea, InputPrep_NV12ToBGR);
}

StatusCode InputPrep_NV21Resize(const Trip& trip) { return ConvertResizeTurn(trip, InputPrep_NV21ToBGR); }
StatusCode InputPrep_NV12Resize(const Trip& trip) { return ConvertResizeTurn(trip, InputPrep_NV12ToBGR); }

StatusCode InputPrep_BGRBilinear(const Trip& trip) {
  return CopyOrResizeBilinear<InputPrep_ResizeBGRBilinear>(trip, kBgrWorkLent);
}

// The lambda ignores the planes it is offered because this kernel takes the image records
// themselves.
StatusCode InputPrep_BGRArea(const Trip& trip) {
  return CopyOrResize(trip,
                      [&](auto, auto) { return InputPrep_DownscaleBGRArea(trip.source, trip.destination); });
}

// Serves BGR sources directly and is also the middle step of ConvertResizeTurn.
StatusCode InputPrep_BGRResize(const Trip& trip) {
  return CopyOrResize(
      trip, [](auto source, auto destination) { return Resizer_Resize(source, destination, kBgrBytes); });
}

StatusCode InputPrep_Gray(const Trip& trip) {
  return CopyOrResizeBilinear<InputPrep_ResizeGrayNeon>(trip, kGrayWorkLent);
}

// Only describes `pixels`; it neither allocates nor owns them. For 6 x 4 YUV the chroma starts at
// byte 24, and its pitch is 6 too, since one pair of bytes serves two columns.
PlanarImage DenseImage(PixelFormat format, int32_t width, int32_t height, uint8_t* pixels) {
  if (IsSemiPlanar420(format))
    return {format, width, height, {pixels, pixels + ptrdiff_t{width} * height}, {width, width}};
  return {format, width, height, {pixels}, {format == kBgr24 ? kBgrBytes * width : width}};
}

// Both records point to the same memory, so the image must be dense: the pitches are rebuilt from
// the exchanged width and height.
PlanarImage Unturned(const PlanarImage& image, int32_t degrees) {
  return SwapsAxes(degrees) ? DenseImage(image.format, image.height, image.width, image.plane[0]) : image;
}

}  // namespace zeltora::input_prep

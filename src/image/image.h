// Sizes, allocation and copies of a PlanarImage.
//
// Subsampled planes round down: an image of odd height has height / 2 chroma rows, and an odd width has
// width / 2 chroma columns in the planar formats. A row of NV12, NV21 or NV41 chroma pairs holds a whole
// pair for the last column as well. No function touches the padding behind a plane's last row, which a
// caller's buffer may lack.
#pragma once

#include <cstdint>
#include <utility>

#include "base/plane.h"
#include "base/status.h"
#include "image/pixel_format.h"

namespace zeltora {

// Row lengths times `factor`, rounded up to `alignment` (0 for none). A plane that the format lacks, a
// negative alignment and a pitch beyond 32 bits give 0.
void Image_ComputePitches(int32_t width, FormatId id, int32_t pitches[4], int32_t alignment, int32_t factor);

// Bytes of all planes together; 0 for a format without a size rule, or a negative or oversized image.
int32_t Image_BufferSize(int32_t width, int32_t height, FormatId id, const int32_t pitches[4]);

// Lays the planes out one after another in `buffer`.
StatusCode Image_SetPlanePointers(int32_t width, int32_t height, FormatId id, uint8_t* buffer,
                                  const int32_t pitches[4], uint8_t* planes[4]);

// Gives the image one uninitialised buffer on the default heap, starting at plane 0. Its pitches are
// kept if it has any, else computed. Returns the buffer's size, or 0 with plane 0 null.
int32_t Image_Alloc(PlanarImage* image, int32_t alignment);

// Frees what Image_Alloc gave and zeroes the record.
void Image_Free(PlanarImage* image);

// Copies into the top-left corner of a destination of the same format and at least the same size.
StatusCode Image_CopyRows(const PlanarImage* source, const PlanarImage* destination);

// Copies between images of one format and size; each keeps its pitches. With `whole` the caller vouches
// that each image is one buffer, as from Image_Alloc.
StatusCode Image_Copy(const PlanarImage* source, const PlanarImage* destination, bool whole);

// Makes `destination`, which is empty or from Image_Alloc, a copy of `source`. It is reallocated only
// when format or size differ; if that fails it is left empty.
StatusCode Image_EnsureAndCopy(PlanarImage* destination, const PlanarImage* source);

inline bool Image_SameShape(const PlanarImage& a, const PlanarImage& b) {
  return a.format == b.format && a.width == b.width && a.height == b.height;
}

// Whether the size is positive and every plane of the format is there, with a pitch that covers a row.
bool Image_IsComplete(const PlanarImage& image);

// The bytes of one plane; empty if the format has no such plane.
Plane<uint8_t> Image_Plane(const PlanarImage& image, int index);

// A GRAY record for the bytes of a plane.
inline PlanarImage Image_FromPlane(Plane<uint8_t> plane) {
  return {kGray, plane.width, plane.height, {plane.data}, {static_cast<int32_t>(plane.pitch)}};
}

// A PlanarImage that frees its planes.
class OwnedImage {
 public:
  OwnedImage() = default;
  OwnedImage(OwnedImage&& other) noexcept : image_(std::exchange(other.image_, {})) {}
  OwnedImage& operator=(OwnedImage&& other) noexcept {
    std::swap(image_, other.image_);
    return *this;
  }
  ~OwnedImage() { Reset(); }

  // Replaces the image by an uninitialised one with dense rows; by none if that fails.
  [[nodiscard]] bool Allocate(PixelFormat format, int32_t width, int32_t height);

  // The same, with the format, size and pitches of `model`.
  [[nodiscard]] bool AllocateLike(const PlanarImage& model);

  [[nodiscard]] StatusCode CopyFrom(const PlanarImage& source) {
    return Image_EnsureAndCopy(&image_, &source);
  }

  void Reset() { Image_Free(&image_); }

  explicit operator bool() const { return image_.plane[0] != nullptr; }
  const PlanarImage* get() const { return &image_; }
  const PlanarImage& operator*() const { return image_; }
  const PlanarImage* operator->() const { return &image_; }
  Plane<uint8_t> plane(int index) const { return Image_Plane(image_, index); }

 private:
  PlanarImage image_{};
};

}  // namespace zeltora

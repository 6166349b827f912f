// Turns an image into the input of a network: cropped, resized, turned and, if it is YUV, converted.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/status.h"

namespace zeltora {

inline constexpr StatusCode kKernelNullPointer = -1;
inline constexpr StatusCode kKernelRefused = -2;  // a format, a size or a work buffer that it cannot serve

// In source pixels. Both ends are included, and the corners may come in either order.
struct CropRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// How an image is brought to the size of the network's input.
enum class ResampleMode : uint8_t {
  kBilinear = 0,
  kArea = 1,       // bilinear unless the image shrinks in both directions
  kResampler = 2,  // not for callers: some models choose it themselves
};

// What preparation needs to know of a model instance.
struct InputTarget {
  int32_t rows = 0;
  int32_t columns = 0;
  HostHeap heap;  // of the temporaries, which live for one call
};

// Fills `destination` with dense BGR24, or with GRAY for a gray source. A null `crop` is the whole image.
// `degrees` turn clockwise; an angle that is no quarter turn gives kInvalidArgument, except that NV12 and
// NV21 are left unturned in the bilinear and area modes.
StatusCode ModelRunner_PrepareInput(const InputTarget& target, const PlanarImage& source,
                                    const CropRect* crop, int32_t degrees, uint8_t* destination,
                                    ResampleMode mode);

}  // namespace zeltora

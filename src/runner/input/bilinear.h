// Bilinear resizing in 8-bit fixed point. Nothing is allocated: the caller lends `work`, aligned to two
// bytes, with so many bytes for each destination column as the constants say. Each returns kOk,
// kKernelNullPointer, or kKernelRefused for too little work space or a source that is too small or whose
// positions do not fit in 16 bits: 65,535 pixels or more to a side, for BGR more than 65,536 columns.
#pragma once

#include <cstdint>
#include <span>

#include "base/plane.h"
#include "runner/input/prepare_input.h"

namespace zeltora::input_prep {

inline constexpr int kGrayWorkPerColumn = 10;
inline constexpr int kTwoPlaneWorkPerColumn = 18;
inline constexpr int kBgrWorkPerColumn = 22;
inline constexpr int kMostBgrColumns = 65536;

// Pixel centres map onto pixel centres, so equal sizes copy.
StatusCode InputPrep_ResizeGrayNeon(std::span<uint8_t> work, Plane<const uint8_t> source,
                                    Plane<uint8_t> destination);

// Luma as above; a chroma pair is copied from under its block's first tap. The source is at least 2 x 2. The
// destination has an even size, and pitch 0 serves both its planes.
StatusCode InputPrep_ResizeBilinearNV21(std::span<uint8_t> work, const PlanarImage& source,
                                        const PlanarImage& destination);
inline constexpr auto InputPrep_ResizeBilinearNV12 = InputPrep_ResizeBilinearNV21;

// Corners map onto corners, less a hundredth of a pixel that keeps the last far tap inside the source: equal
// sizes are no copy. The source is at least 2 x 2. Widths count bytes.
StatusCode InputPrep_ResizeBGRBilinear(std::span<uint8_t> work, Plane<const uint8_t> source,
                                       Plane<uint8_t> destination);

}  // namespace zeltora::input_prep

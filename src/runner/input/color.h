// Conversions into BGR24. They return kOk, kKernelNullPointer or kKernelRefused.
#pragma once

#include <cstdint>

#include "runner/input/prepare_input.h"

namespace zeltora::input_prep {

inline constexpr int kBgrBytes = 3;

// Exchanges red and blue between two different dense images.
StatusCode InputPrep_SwapRB24(const uint8_t* source, uint8_t* destination, int width, int height);

// Full-range BT.601 in steps of 1/32, with each chroma pair serving a 2 x 2 block. Both images have one
// size, at least 2 x 2. An odd last row or column is not written.
StatusCode InputPrep_NV12ToBGR(const PlanarImage* source, const PlanarImage* destination);
StatusCode InputPrep_NV21ToBGR(const PlanarImage* source, const PlanarImage* destination);

}  // namespace zeltora::input_prep

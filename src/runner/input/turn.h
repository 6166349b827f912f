// Clockwise quarter turns. Source and destination are different buffers.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "base/status.h"

namespace zeltora::input_prep {

constexpr bool IsNoTurn(int32_t degrees) { return degrees == 0 || degrees == 360; }
constexpr bool SwapsAxes(int32_t degrees) { return degrees == 90 || degrees == 270; }
constexpr bool IsTurn(int32_t degrees) { return SwapsAxes(degrees) || degrees == 180; }

// Both images are dense; the size is the source's. No turn copies, and an angle that is no multiple of a
// quarter in 0 .. 360 gives kInvalidArgument.
StatusCode InputPrep_RotateInterleaved(int32_t degrees, const uint8_t* source, uint8_t* destination,
                                       int bytes_per_pixel, int width, int height);

// The destination has the turned size. Nothing is written unless IsTurn(degrees) and both planes exist.
void InputPrep_RotatePlane8(int32_t degrees, Plane<const uint8_t> source, Plane<uint8_t> destination);

// The same for chroma pairs; widths count bytes.
void InputPrep_RotatePlaneUV(int32_t degrees, Plane<const uint8_t> source, Plane<uint8_t> destination);

}  // namespace zeltora::input_prep

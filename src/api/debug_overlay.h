// Numbers and outlines drawn into a frame, for tuning. Nothing is drawn outside the image, and nothing at all
// into a format that a function does not list.
#pragma once

#include <cstdint>

#include "zeltora/zeltora.h"

namespace zeltora {

inline constexpr int32_t kGlyphWidth = 44;
inline constexpr int32_t kGlyphHeight = 60;

// Pixels that Debug_DrawNumber needs for a value.
int32_t NumberWidth(int32_t value);

// Into the luma of GRAY, NV12, NV21, I420, YV12 and YUYV, moved as far as needed to lie inside the image. A
// minus sign is drawn as 0. False if there is no image or it is too small.
bool Debug_DrawNumber(const PlanarImage* image, int32_t x, int32_t y, int32_t value);

// A green outline, into NV12, NV21, I420, YV12, YUYV and BGRA32.
void Debug_DrawRect(const PlanarImage* image, const FocusRect& rect, int32_t thickness);

}  // namespace zeltora

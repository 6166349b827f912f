#include "stereo/morphology.h"

#include "base/neon.h"
#include "base/numeric.h"

namespace zeltora {
namespace {

constexpr int kLanes = 16;

bool IsUniform(Plane<const uint8_t> element) {
  for (int y = 0; y < element.height; ++y) {
    for (int x = 0; x < element.width; ++x) {
      if (element.at(x, y) != element.at(0, 0)) return false;
    }
  }
  return true;
}

// An element whose cells all hold one value matches a window where each of the window's rows does, so each
// row of the source is matched once across the element's width, and those matches are combined down its
// height.
bool MatchUniform(Plane<const uint8_t> source, int columns, Plane<const uint8_t> element, uint8_t inversion,
                  Plane<uint8_t> matches) {
  Mask across;
  if (!across.Allocate(matches.pitch, source.height, {}, matches.pitch)) return false;
  const Plane<uint8_t> rows = across.view();
  const uint8x16_t wanted = vdupq_n_u8(element.at(0, 0) ^ inversion);
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < columns; x += kLanes) {
      uint8x16_t all_equal = vdupq_n_u8(255);
      for (int dx = 0; dx < element.width; ++dx) {
        all_equal = vandq_u8(all_equal, vceqq_u8(vld1q_u8(&source.at(x + dx, y)), wanted));
      }
      vst1q_u8(&rows.at(x, y), all_equal);
    }
  }
  for (int y = 0; y < matches.height; ++y) {
    for (int x = 0; x < columns; x += kLanes) {
      uint8x16_t all_equal = vdupq_n_u8(255);
      for (int dy = 0; dy < element.height; ++dy) {
        all_equal = vandq_u8(all_equal, vld1q_u8(&rows.at(x, y + dy)));
      }
      vst1q_u8(&matches.at(x, y), veorq_u8(all_equal, vdupq_n_u8(inversion)));
    }
  }
  return true;
}

// `inversion` is 255 to work on the complement of the mask and give the complement of the result, else 0.
Mask MatchElement(Plane<const uint8_t> mask, Plane<const uint8_t> element, Anchor anchor, uint8_t inversion) {
  const int pitch = RoundUp(mask.width, kLanes);
  Mask framed, result;
  if (!framed.Allocate(pitch + element.width, mask.height + element.height) ||
      !result.Allocate(mask.width, mask.height, {}, pitch)) {
    return {};
  }
  const Plane<uint8_t> source = framed.view();
  const Plane<uint8_t> matches = result.view();
  FillPlane(source, 255 ^ inversion);
  CopyPlane(mask, source.Window(anchor.x, anchor.y, mask.width, mask.height));
  if (IsUniform(element)) {
    return MatchUniform(source, mask.width, element, inversion, matches) ? std::move(result) : Mask{};
  }

  for (int y = 0; y < mask.height; ++y) {
    for (int x = 0; x < mask.width; x += kLanes) {
      uint8x16_t all_equal = vdupq_n_u8(255);
      for (int dy = 0; dy < element.height; ++dy) {
        for (int dx = 0; dx < element.width; ++dx) {
          const uint8x16_t wanted = vdupq_n_u8(element.at(dx, dy) ^ inversion);
          all_equal = vandq_u8(all_equal, vceqq_u8(vld1q_u8(&source.at(x + dx, y + dy)), wanted));
        }
      }
      vst1q_u8(&matches.at(x, y), veorq_u8(all_equal, vdupq_n_u8(inversion)));
    }
  }
  return result;
}

}  // namespace

Mask Mask_Erode(Plane<const uint8_t> mask, Plane<const uint8_t> element) {
  return Mask_Erode(mask, element, Anchor::CentreOf(element));
}

Mask Mask_Erode(Plane<const uint8_t> mask, Plane<const uint8_t> element, Anchor anchor) {
  return MatchElement(mask, element, anchor, 0);
}

Mask Mask_Dilate(Plane<const uint8_t> mask, Plane<const uint8_t> element) {
  return Mask_Dilate(mask, element, Anchor::CentreOf(element));
}

Mask Mask_Dilate(Plane<const uint8_t> mask, Plane<const uint8_t> element, Anchor anchor) {
  return MatchElement(mask, element, anchor, 255);
}

}  // namespace zeltora

#include "stereo/morphology.h"

#include "base/neon.h"
#include "base/numeric.h"

namespace zeltora {
namespace {

constexpr int kLanes = 16;

// `inversion` is 255 to work on the complement of the mask and give the complement of the result, else 0.
Mask MatchElement(Plane<const uint8_t> mask, Plane<const uint8_t> element, uint8_t inversion) {
  const int pitch = RoundUp(mask.width, kLanes);
  Mask framed, result;
  if (!framed.Allocate(pitch + element.width, mask.height + element.height) ||
      !result.Allocate(mask.width, mask.height, {}, pitch)) {
    return {};
  }
  const Plane<uint8_t> source = framed.view();
  const Plane<uint8_t> matches = result.view();
  FillPlane(source, 255 ^ inversion);
  CopyPlane(mask, source.Window(element.width / 2, element.height / 2, mask.width, mask.height));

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
  return MatchElement(mask, element, 0);
}

Mask Mask_Dilate(Plane<const uint8_t> mask, Plane<const uint8_t> element) {
  return MatchElement(mask, element, 255);
}

}  // namespace zeltora

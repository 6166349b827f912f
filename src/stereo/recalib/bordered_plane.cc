#include "stereo/recalib/bordered_plane.h"

#include <cstring>

namespace zeltora {

void Pyr_MirrorBorders(Plane<uint8_t> interior, ImageSize border) {
  for (int y = 0; y < interior.height; ++y) {
    uint8_t* first = interior.row(y);
    uint8_t* last = first + interior.width - 1;
    for (int k = 1; k <= border.width; ++k) {
      first[-k] = first[k];
      last[k] = last[-k];
    }
  }
  const Plane<uint8_t> rows =
      interior.Window(-border.width, 0, interior.width + 2 * border.width, interior.height);
  for (int k = 1; k <= border.height; ++k) {
    std::memcpy(rows.row(-k), rows.row(k), rows.width);
    std::memcpy(rows.row(rows.height - 1 + k), rows.row(rows.height - 1 - k), rows.width);
  }
}

}  // namespace zeltora

// A border of eight columns or more is laid down in runs of eight, each the reverse of the run that it
// mirrors; the last run of a side overlaps the one before it.
#include "stereo/recalib/bordered_plane.h"

#include <algorithm>
#include <cstring>

#include "base/neon.h"

namespace zeltora {
namespace {

constexpr int kRun = 8;

void MirrorRowEnds(uint8_t* first, uint8_t* last, int border) {
  if (border < kRun) {
    for (int k = 1; k <= border; ++k) {
      first[-k] = first[k];
      last[k] = last[-k];
    }
    return;
  }
  for (int k = 1;; k += kRun) {
    const int start = std::min(k, border - kRun + 1);  // of the run, which ends at start + kRun - 1
    vst1_u8(first - start - (kRun - 1), vrev64_u8(vld1_u8(first + start)));
    vst1_u8(last + start, vrev64_u8(vld1_u8(last - start - (kRun - 1))));
    if (start + kRun > border) return;
  }
}

}  // namespace

void Pyr_MirrorBorders(Plane<uint8_t> interior, ImageSize border) {
  for (int y = 0; y < interior.height; ++y) {
    uint8_t* first = interior.row(y);
    MirrorRowEnds(first, first + interior.width - 1, border.width);
  }
  const Plane<uint8_t> rows =
      interior.Window(-border.width, 0, interior.width + 2 * border.width, interior.height);
  for (int k = 1; k <= border.height; ++k) {
    std::memcpy(rows.row(-k), rows.row(k), rows.width);
    std::memcpy(rows.row(rows.height - 1 + k), rows.row(rows.height - 1 - k), rows.width);
  }
}

}  // namespace zeltora

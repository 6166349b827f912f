/*
 * Rearranges a disparity map from rows into tiles, then condenses those tiles into one bit a
 * pixel. The second step works on the output of the first and needs no knowledge of the image's
 * shape.
 */
#include "tiles.h"

#include <algorithm>
#include <cstring>

#include "base/neon.h"
#include "base/numeric.h"
#include "cvp/cvp.h"
#include "disparity.h"

namespace zeltora::cvp {

constexpr int kTileBytes = kCvpTileSide * kCvpTileSide;

void WriteDisparityTiles(Plane<const uint8_t> map, int image_width, std::span<uint8_t> tiles) {
  std::ranges::fill(tiles, kUnknown);
  const int tile_row_bytes = DivCeil(image_width, kCvpTileSide) * kTileBytes;
  for (int y = 0; y < map.height; ++y) {
    const uint8_t* from = map.row(y);
    // In an image 640 wide a row of tiles takes 2560 bytes, so row y = 5 starts at 2560 + 4.
    uint8_t* to = &tiles[y / kCvpTileSide * tile_row_bytes + y % kCvpTileSide * kCvpTileSide];
    int remaining = map.width;
    for (; remaining > kCvpTileSide; remaining -= kCvpTileSide, from += kCvpTileSide, to += kTileBytes) {
      std::memcpy(to, from, kCvpTileSide);
    }
    // The loop leaves one to four pixels, so a narrow last tile is not overrun.
    std::memcpy(to, from, remaining);
  }
}

void WriteValidityTiles(std::span<const uint8_t> disparity_tiles, uint8_t* bits) {
  static_assert(kUnknown == 0 && kTileBytes == kLanes);
  // Gives the eight lanes of each half the bits 1, 2, 4 up to 128, so that adding up a half packs
  // it into one byte.
  const uint8x16_t lane_bit = vreinterpretq_u8_u64(vdupq_n_u64(0x8040201008040201));
  for (size_t i = 0; i < disparity_tiles.size(); i += kTileBytes) {
    const uint8x16_t tile = vld1q_u8(&disparity_tiles[i]);
    const uint8x16_t known = vandq_u8(vtstq_u8(tile, tile), lane_bit);
    *bits++ = vaddv_u8(vget_low_u8(known));
    *bits++ = vaddv_u8(vget_high_u8(known));
  }
}

}  // namespace zeltora::cvp

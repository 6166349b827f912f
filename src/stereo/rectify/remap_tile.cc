/*
 * Writes a finished tile into the destination in that image's own format. WriteTile sends the two
 * packed formats through WriteTriples, which interleaves or converts sixteen pixels at a time; for
 * the others it copies the luma and then thins the chroma to one sample for each block. Both luma
 * rows share the tile's single row of u and v. When the two rows are the same one, at the end of
 * an odd height, it is simply written twice.
 */
#include "stereo/rectify/remap_tile.h"

#include <cstring>

#include "stereo/recalib/gray_image.h"
#include "stereo/recalib/lanes.h"

namespace zeltora {
namespace {

constexpr int kLanes = 16;

// Full-range BT.601, in 1/128.
constexpr int16_t kBluePerU = 227;
constexpr int16_t kGreenPerU = 43;
constexpr int16_t kGreenPerV = 91;
constexpr int16_t kRedPerV = 179;
// Seven bits keep the products within 16-bit lanes: 227 * -128 is -29056, while factors for eight
// bits would overflow.
constexpr int kColourBits = 7;

uint8x16x3_t AsYuv(const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  return {{vld1q_u8(y), vld1q_u8(u), vld1q_u8(v)}};
}

// With y = 100, u = 148 and v = 128, blue gains 4540 >> 7 = 35 and green loses 860 >> 7 = 6,
// giving 135, 94, 100. The final narrowing clamps to 0..255.
uint8x8x3_t EightAsBgr(const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  const int16x8_t luma = LoadWidened(y);
  const int16x8_t cb = vsubq_s16(LoadWidened(u), vdupq_n_s16(kNeutralChroma));
  const int16x8_t cr = vsubq_s16(LoadWidened(v), vdupq_n_s16(kNeutralChroma));
  const int16x8_t blue = vshrq_n_s16(vmulq_n_s16(cb, kBluePerU), kColourBits);
  const int16x8_t green = vshrq_n_s16(vmlaq_n_s16(vmulq_n_s16(cb, kGreenPerU), cr, kGreenPerV), kColourBits);
  const int16x8_t red = vshrq_n_s16(vmulq_n_s16(cr, kRedPerV), kColourBits);
  return {{vqmovun_s16(vaddq_s16(luma, blue)), vqmovun_s16(vsubq_s16(luma, green)),
           vqmovun_s16(vaddq_s16(luma, red))}};
}

uint8x16x3_t AsBgr(const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  const uint8x8x3_t low = EightAsBgr(y, u, v);
  const uint8x8x3_t high = EightAsBgr(y + 8, u + 8, v + 8);
  return {{vcombine_u8(low.val[0], high.val[0]), vcombine_u8(low.val[1], high.val[1]),
           vcombine_u8(low.val[2], high.val[2])}};
}

template <auto kConvert>
void WriteTriples(const RemapTile& tile, const PlanarImage& destination) {
  for (int i = 0; i < 2; ++i) {
    uint8_t triples[3 * RemapTile::kCapacity];
    // Whole groups are converted even past count, which fits because the capacity is a multiple of
    // 16; the copy below then takes only count pixels, so the destination is not overrun.
    for (int x = 0; x < tile.count; x += kLanes)
      vst3q_u8(triples + 3 * x, kConvert(&tile.luma[i][x], &tile.u[x], &tile.v[x]));
    std::memcpy(&LumaPlane(destination).at(3 * tile.x, tile.y[i]), triples, 3 * tile.count);
  }
}

// A tile of odd width ends the row, whose last column has a pair of its own.
void WriteChromaPairs(const RemapTile& tile, const RemapTile::Row& first, const RemapTile::Row& second,
                      uint8_t* row) {
  // Even bytes come from the first row and odd ones from the second. As each sample is stored
  // twice, u = a a b b and v = c c d d give a c b d.
  const uint8x16_t even_bytes = vreinterpretq_u8_u16(vdupq_n_u16(0xFF));
  // A count of 5 writes 6 bytes, so the tile's chroma must be filled one column past an odd count.
  const int bytes = tile.count + tile.count % 2;
  for (int x = 0; x < bytes; x += kLanes) {
    StoreLanes(row + tile.x + x, vbslq_u8(even_bytes, vld1q_u8(&first[x]), vld1q_u8(&second[x])), bytes - x);
  }
}

// Keeps the low byte of each pair, dropping the duplicate. An odd last column gets no sample: a
// count of 5 writes 2.
void WriteChromaSamples(const RemapTile& tile, const RemapTile::Row& samples, uint8_t* row) {
  for (int x = 0; x + 1 < tile.count; x += kLanes) {
    StoreLanes(row + (tile.x + x) / 2, vmovn_u16(vreinterpretq_u16_u8(vld1q_u8(&samples[x]))),
               (tile.count - x) / 2);
  }
}

// The last row of an odd height has no chroma.
void WriteSubsampledChroma(const RemapTile& tile, const PlanarImage& destination) {
  const int y = tile.y[0] / 2;
  if (y >= destination.height / 2) return;
  const auto row = [&](int plane) { return ChromaPlane(destination, plane).row(y); };
  // Gray matches none of these formats and so ends with its luma.
  if (destination.format == kNv12) WriteChromaPairs(tile, tile.u, tile.v, row(1));
  if (destination.format == kNv21) WriteChromaPairs(tile, tile.v, tile.u, row(1));
  if (destination.format == kYv12) {
    // Plane 1 of YV12 holds V and plane 2 holds U.
    WriteChromaSamples(tile, tile.v, row(1));
    WriteChromaSamples(tile, tile.u, row(2));
  }
}

}  // namespace

void WriteTileLuma(const RemapTile& tile, const PlanarImage& destination) {
  for (int i = 0; i < 2; ++i)
    std::memcpy(&LumaPlane(destination).at(tile.x, tile.y[i]), tile.luma[i].data(), tile.count);
}

void WriteTile(const RemapTile& tile, const PlanarImage& destination) {
  // The packed formats return early, since plain luma copied into their plane 0 would overwrite
  // the triples.
  if (destination.format == kYuv24) return WriteTriples<AsYuv>(tile, destination);
  if (destination.format == kBgr24) return WriteTriples<AsBgr>(tile, destination);
  WriteTileLuma(tile, destination);
  WriteSubsampledChroma(tile, destination);
}

}  // namespace zeltora

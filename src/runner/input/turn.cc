// A quarter turn is a transposition with the source or the destination upside down; a half turn mirrors each
// row into an upside-down destination.
#include "runner/input/turn.h"

#include <cstring>

#include "base/numeric.h"
#include "base/unroll.h"
#include "runner/input/pixel_vectors.h"

namespace zeltora::input_prep {
namespace {

using Source = Plane<const uint8_t>;
using Destination = Plane<uint8_t>;

constexpr int kAnySize = 0;  // pixels too large for the vector code

// Starts at the last row and steps backwards: with 3 rows and a pitch of 10, row 0 is at byte 20
// and row 2 at byte 0. No pixels move.
template <class T>
Plane<T> UpsideDown(Plane<T> plane) {
  return {plane.row(plane.height - 1), plane.width, plane.height, -plane.pitch};
}

// Three perfect shuffles of eight rows transpose them.
template <int kBytes>
void TransposeBlock(const uint8_t* from, ptrdiff_t from_pitch, uint8_t* to, ptrdiff_t to_pitch) {
  // All eight rows are loaded before any is stored.
  Pixels8<kBytes> rows[kGroup];
  Unroll<kGroup>([&](auto y) ZELTORA_INLINE_LAMBDA { rows[y] = Load8<kBytes>(from + y * from_pitch); });
  Unroll<3 * kBytes>([&](auto step) ZELTORA_INLINE_LAMBDA {
    // Each channel gets three consecutive steps and is shuffled apart from the others, so a
    // pixel's bytes stay together.
    constexpr int kChannel = step / 3;
    uint8x8_t shuffled[kGroup];
    Unroll<kGroup / 2>([&](auto y) ZELTORA_INLINE_LAMBDA {
      // Interleaving row y with row y + 4 doubles an element's position 8 * row + column, wrapping
      // around at 63. Row 1, column 0 goes from 8 to 16, 32 and then 1, which is row 0, column 1;
      // three doublings exchange row and column.
      shuffled[2 * y] = vzip1_u8(rows[y].channel[kChannel], rows[y + kGroup / 2].channel[kChannel]);
      shuffled[2 * y + 1] = vzip2_u8(rows[y].channel[kChannel], rows[y + kGroup / 2].channel[kChannel]);
    });
    Unroll<kGroup>([&](auto y) ZELTORA_INLINE_LAMBDA { rows[y].channel[kChannel] = shuffled[y]; });
  });
  Unroll<kGroup>([&](auto y) ZELTORA_INLINE_LAMBDA { Store8(to + y * to_pitch, rows[y]); });
}

template <int kBytes>
void Transpose(Source source, Destination destination, int bytes) {
  const int columns = source.width / bytes;
  int block_rows = 0;
  if constexpr (kBytes != kAnySize) {
    // Whole 8 x 8 blocks are done here. With 20 columns and 18 rows they cover columns 0 to 15 of
    // rows 0 to 15.
    block_rows = RoundDown(source.height, kGroup);
    for (int y = 0; y < block_rows; y += kGroup) {
      for (int x = 0; x + kGroup <= columns; x += kGroup) {
        TransposeBlock<kBytes>(&source.at(x * kBytes, y), source.pitch, &destination.at(y * kBytes, x),
                               destination.pitch);
      }
    }
  }
  for (int y = 0; y < source.height; ++y) {
    // Picks up what the blocks left: in that example columns 16 to 19 of the first 16 rows, then
    // rows 16 and 17 in full. For kAnySize block_rows is 0, so this loop copies everything.
    for (int x = y < block_rows ? RoundDown(columns, kGroup) : 0; x < columns; ++x)
      std::memcpy(&destination.at(y * bytes, x), &source.at(x * bytes, y), bytes);
  }
}

template <int kBytes>
void Mirror(Source source, Destination destination, int bytes) {
  const int columns = source.width / bytes;
  for (int y = 0; y < source.height; ++y) {
    const uint8_t* from = source.row(y);
    // Pixels are placed backwards from the row's end. In a row of 10, the group 0 to 7 lands on 9
    // down to 2, and the loop below puts pixels 8 and 9 at 1 and 0.
    uint8_t* end = destination.row(y) + destination.width;
    int x = 0;
    if constexpr (kBytes != kAnySize) {
      for (; x + kGroup <= columns; x += kGroup) {
        Pixels8<kBytes> pixels = Load8<kBytes>(from + x * kBytes);
        // Reverses the order of the pixels, not of the bytes inside a pixel, because each vector
        // holds one channel.
        for (uint8x8_t& channel : pixels.channel) channel = vrev64_u8(channel);
        Store8(end - (x + kGroup) * kBytes, pixels);
      }
    }
    for (; x < columns; ++x) std::memcpy(end - (x + 1) * bytes, from + x * bytes, bytes);
  }
}

// The destination must already have the turned shape and must not overlap the source. With
// kAnySize the pixel size has to be passed, because the default would be zero and the column count
// divides by it.
template <int kBytes>
void Turn(int32_t degrees, Source source, Destination destination, int bytes = kBytes) {
  // Comes before UpsideDown, which would step to row -1 of an empty source.
  if (!source.data || !destination.data || source.empty()) return;
  // The source's last row becomes the destination's first column, so the top left pixel ends at
  // the top right. For 270 the destination is flipped instead, and that pixel ends at the bottom
  // left.
  if (degrees == 90) Transpose<kBytes>(UpsideDown(source), destination, bytes);
  if (degrees == 180) Mirror<kBytes>(source, UpsideDown(destination), bytes);
  if (degrees == 270) Transpose<kBytes>(source, UpsideDown(destination), bytes);
}

}  // namespace

StatusCode InputPrep_RotateInterleaved(int32_t degrees, const uint8_t* source, uint8_t* destination,
                                       int bytes_per_pixel, int width, int height) {
  const int row_bytes = width * bytes_per_pixel;
  // After a quarter turn a row holds as many pixels as the source had rows: 6 x 4 pixels of 3
  // bytes go from rows of 18 bytes to rows of 12.
  const int turned_row_bytes = SwapsAxes(degrees) ? height * bytes_per_pixel : row_bytes;
  const Source from = {source, row_bytes, height, row_bytes};
  const Destination to = {destination, turned_row_bytes, SwapsAxes(degrees) ? width : height,
                          turned_row_bytes};
  if (IsNoTurn(degrees)) {
    CopyPlane(from, to);
  } else if (!IsTurn(degrees)) {
    return kInvalidArgument;
  } else if (bytes_per_pixel == 3) {
    Turn<3>(degrees, from, to);
  } else {
    Turn<kAnySize>(degrees, from, to, bytes_per_pixel);
  }
  return kOk;
}

void InputPrep_RotatePlane8(int32_t degrees, Source source, Destination destination) {
  Turn<1>(degrees, source, destination);
}

// Here a pixel is one U and V pair, and the planes' widths still count bytes.
void InputPrep_RotatePlaneUV(int32_t degrees, Source source, Destination destination) {
  Turn<2>(degrees, source, destination);
}

}  // namespace zeltora::input_prep

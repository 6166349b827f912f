/*
 * Computes expected pixels one at a time, straight from formulas that reproduce the kernels'
 * rounding to the bit. Generate walks a dense destination and asks a formula for each byte;
 * helpers turn a destination index into source taps, box edges or coverage shares, and the pixel
 * functions combine them. Widths of planes count bytes, so they are divided by the channels before
 * any mapping. Float and double steps, truncations and shifts are part of the expected result and
 * must not be simplified.
 */
#include "references.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zeltora::test {
namespace {

// The formula receives column, row and channel: with 3 channels, byte 7 of a row is column 2,
// channel 1. Its result is cut to 8 bits without clamping, so a formula must stay within 0 to 255
// by itself.
template <class Formula>
Bytes Generate(int width, int height, int channels, Formula formula) {
  Bytes bytes;
  for (int y = 0; y < height; ++y) {
    for (int i = 0; i < width * channels; ++i)
      bytes.push_back(static_cast<uint8_t>(formula(i / channels, y, i % channels)));
  }
  return bytes;
}

Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// `weight` is the share of `far` in 256ths; `near` gets the rest.
struct Taps {
  int near, far, weight;
};

// Pixel centers are aligned, so the position is t - 0.5. From 2 to 4, index 1 has t = 0.75, taps 0
// and 1 and weight 64. Index 0 has t = 0.25 and weight -64, which does no harm: both taps are 0
// there and the two weights still add up to 256.
Taps CenterTaps(int index, int from, int to) {
  const float t = static_cast<float>(from) / static_cast<float>(to) * (static_cast<float>(index) + 0.5f);
  const int near = static_cast<int>(std::max(t - 0.5f, 0.0f));
  return {near, std::min(static_cast<int>(t + 0.5f), from - 1),
          static_cast<int>(256 * (t - 0.5f - static_cast<float>(near)))};
}

// First and last positions are aligned, less 0.01, so that the last index stays below from - 1 and
// its far tap inside the source. From 4 to 4, index 3 lands on 2.99: taps 2 and 3, weight 253. A
// single destination position uses source position 0 and avoids a division by zero. `far` comes
// from a float sum that can round up, so it is not always near + 1.
Taps CornerTaps(int index, int from, int to) {
  const float at = to == 1 ? 0
                           : (static_cast<float>(from - 1) - 0.01f) / static_cast<float>(to - 1) *
                                 static_cast<float>(index);
  return {static_cast<int>(at), static_cast<int>(at + 1), static_cast<int>((at - std::trunc(at)) * 256)};
}

int Bilinear(Plane<const uint8_t> source, int channels, int c, Taps x, Taps y) {
  const auto row = [&](int r) {
    return (256 - x.weight) * source.at(x.near * channels + c, r) +
           x.weight * source.at(x.far * channels + c, r);
  };
  // Each direction scales by 256, hence one shift by 16 at the end. Shifting after each direction
  // would lose bits and change results.
  return (row(y.near) * (256 - y.weight) + row(y.far) * y.weight) >> 16;
}

// An edge lies one past the scaled position and is capped at the source size. From 8 to 4 the
// edges are 1, 3, 5, 7, 8, so position 0 belongs to no box and the last box is one wide. When
// sizes are close or the destination is larger, neighboring edges can coincide and leave an empty
// box.
int Edge(int k, int from, int to) {
  return std::min(static_cast<int>(static_cast<double>(from) / to * k) + 1, from);
}

struct Box {
  int left, right, top, bottom;
};

int BoxMean(Plane<const uint8_t> source, int channels, int c, Box box, bool by_reciprocal) {
  int sum = 0;
  const int count = (box.right - box.left) * (box.bottom - box.top);
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) sum += source.at(x * channels + c, y);
  }
  // An empty box yields 0, and the check also keeps both divisions below away from zero.
  if (count == 0) return 0;
  // The float reciprocal can land just under a whole number, and truncation then gives one less
  // than the integer division: 110 ones in 110 pixels give 0 instead of 1.
  return by_reciprocal ? static_cast<int>(static_cast<float>(sum) * static_cast<float>(1.0 / count))
                       : sum / count;
}

// The source positions under a destination position, with their shares.
std::vector<std::pair<int, float>> Coverage(int index, int from, int to) {
  const double scale = 1 / (static_cast<double>(to) / from);
  const double begin = index * scale;
  std::vector<std::pair<int, float>> shares;
  for (int p = static_cast<int>(begin); p < from && p < begin + scale; ++p) {
    const double covered = std::min(p + 1.0, begin + scale) - std::max<double>(p, begin);
    // Slivers of up to 0.001 are dropped. Shares are relative to the part of the span inside the
    // source, so they add up to about 1 at the end too. From 5 to 2 the span is 2.5: index 0 takes
    // positions 0, 1, 2 with shares 0.4, 0.4, 0.2.
    if (covered > 0.001) shares.emplace_back(p, static_cast<float>(covered / std::min(scale, from - begin)));
  }
  return shares;
}

// Columns are summed within a row before the row's share is applied. Float addition depends on
// grouping, so another order could move a byte by one.
int AreaMean(Plane<const uint8_t> source, int channels, int c, int x, int y, int width, int height) {
  float sum = 0;
  for (const auto& [row, row_share] : Coverage(y, source.height, height)) {
    float row_sum = 0;
    for (const auto& [column, share] : Coverage(x, source.width / channels, width))
      row_sum += static_cast<float>(source.at(column * channels + c, row)) * share;
    sum += row_share * row_sum;
  }
  return std::min(static_cast<int>(sum), 255);
}

struct AreaTaps {
  int near, far, near_weight, far_weight;
};

// For enlarging by a whole factor f is never positive and pixels simply repeat. From 10 to 15 the
// zoom is 1.5: index 1 has near 0 and f = 2 - 1.5 = 0.5, so both weights are 1024. The same taps
// serve a shrinking axis when the other one grows.
AreaTaps GrowingTaps(int index, int from, int to) {
  const double zoom = static_cast<double>(to) / from;
  const int near = static_cast<int>(index * (1 / zoom));
  float f = static_cast<float>(index + 1 - (near + 1) * zoom);
  f = f <= 0 ? 0 : f - std::floor(f);
  return {near, std::min(near + 1, from - 1), static_cast<int>((1 - f) * 2048), static_cast<int>(f * 2048)};
}

int AreaInterpolation(Plane<const uint8_t> source, int channels, int c, AreaTaps x, AreaTaps y) {
  const auto row = [&](int r) {
    const int near = source.at(x.near * channels + c, r);
    return x.near == x.far ? near * 2048
                           : near * x.near_weight + source.at(x.far * channels + c, r) * x.far_weight;
  };
  // The weights carry 11 bits per direction; the shifts by 4, 16 and 2 remove all 22, and the + 2
  // rounds the last one. Each product is truncated on its own, so they can't be added first. White
  // stays white: 255 * 2048 >> 4 is 32640, which ends as (1020 + 2) >> 2 = 255.
  return (((row(y.near) >> 4) * y.near_weight >> 16) + ((row(y.far) >> 4) * y.far_weight >> 16) + 2) >> 2;
}

}  // namespace

// Turns clockwise: at 90 degrees the first output pixel is the source's bottom left one. Any other
// angle, 360 included, falls through to a plain copy.
Bytes NaiveTurn(Plane<const uint8_t> source, int channels, int degrees) {
  const int w = source.width / channels;
  const int h = source.height;
  const bool sideways = degrees == 90 || degrees == 270;
  return Generate(sideways ? h : w, sideways ? w : h, channels, [&](int x, int y, int c) {
    if (degrees == 90) return source.at(y * channels + c, h - 1 - x);
    if (degrees == 180) return source.at((w - 1 - x) * channels + c, h - 1 - y);
    if (degrees == 270) return source.at((w - 1 - y) * channels + c, x);
    return source.at(x * channels + c, y);
  });
}

Bytes NaiveCenterBilinear(Plane<const uint8_t> source, int width, int height) {
  return Generate(width, height, 1, [&](int x, int y, int) {
    return Bilinear(source, 1, 0, CenterTaps(x, source.width, width), CenterTaps(y, source.height, height));
  });
}

Bytes NaiveCornerBilinear(Plane<const uint8_t> source, int width, int height) {
  const auto column = [&](int x) { return CornerTaps(x, source.width / 3, width); };
  bool windowed = true;
  // Columns go in groups of eight. The flag holds only if each group's taps span fewer than 32
  // pixels from its first near tap; one wider group clears it for the whole image.
  for (int x = 0; x < width; ++x) windowed &= column(x).far - column(x / 8 * 8).near < 32;
  return Generate(width, height, 3, [&](int x, int y, int c) {
    Taps across = column(x);
    Taps down = CornerTaps(y, source.height, height);
    // The rounded far tap counts only inside whole groups of a windowed image. Tail columns,
    // unwindowed images and all rows use near + 1, which differs where the float sum rounded up.
    if (!windowed || x >= width / 8 * 8) across.far = across.near + 1;
    down.far = down.near + 1;
    return Bilinear(source, 3, c, across, down);
  });
}

Bytes NaiveBgrBoxes(Plane<const uint8_t> source, int width, int height) {
  const int columns = source.width / 3;
  return Generate(width, height, 3, [&](int x, int y, int c) {
    return BoxMean(source, 3, c,
                   {Edge(x, columns, width), Edge(x + 1, columns, width), Edge(y, source.height, height),
                    Edge(y + 1, source.height, height)},
                   false);
  });
}

Bytes NaiveAreaResize(Plane<const uint8_t> source, int channels, int width, int height) {
  const int columns = source.width / channels;
  const int kx = columns / width;
  const int ky = source.height / height;
  return Generate(width, height, channels, [&](int x, int y, int c) {
    // One growing side is enough to switch both sides to interpolation, so 10 x 10 to 15 x 5 comes
    // here. Past this test both ratios are at least 1.
    if (kx == 0 || ky == 0)
      return AreaInterpolation(source, channels, c, GrowingTaps(x, columns, width),
                               GrowingTaps(y, source.height, height));
    if (columns % width != 0 || source.height % height != 0)
      return AreaMean(source, channels, c, x, y, width, height);
    int sum = 0;
    for (int i = 0; i < kx * ky; ++i) sum += source.at((kx * x + i % kx) * channels + c, ky * y + i / kx);
    // Halving both sides rounds to nearest, except with two channels, which truncate like the
    // other whole ratios. A sum of 3 gives 1 here and 0 below.
    if (kx == 2 && ky == 2 && channels != 2) return (sum + 2) / 4;
    return static_cast<int>(static_cast<float>(sum) * (1.0f / static_cast<float>(kx * ky)));
  });
}

Bytes NaiveTwoPlaneBilinear(const PlanarImage& source, int width, int height) {
  return Joined(
      NaiveCenterBilinear(Image_Plane(source, 0), width, height),
      Generate(width / 2, height / 2, 2, [&](int x, int y, int c) {
        // Chroma is not blended: it takes the pair under the near tap of luma column 2x. The cap
        // matters for odd sources: from 5 to 38 columns, x = 18 has near 4 and so pair 2, but only
        // pairs 0 and 1 exist.
        const int pair = std::min(CenterTaps(2 * x, source.width, width).near / 2, source.width / 2 - 1);
        const int row = std::min(CenterTaps(2 * y, source.height, height).near / 2, source.height / 2 - 1);
        return Image_Plane(source, 1).at(2 * pair + c, row);
      }));
}

Bytes NaiveTwoPlaneBoxes(const PlanarImage& source, int width, int height) {
  const auto left = [&](int x) { return Edge(x, source.width, width); };
  const auto top = [&](int y) { return Edge(y, source.height, height); };
  // The reciprocal mean applies to whole groups of eight columns, and only while the width shrinks
  // by at most 16 times; other columns divide as integers.
  const auto in_group = [&](int x) { return width * 16 >= source.width && x < width / 8 * 8; };
  const Bytes luma = Generate(width, height, 1, [&](int x, int y, int) {
    return BoxMean(Image_Plane(source, 0), 1, 0, {left(x), left(x + 1), top(y), top(y + 1)}, in_group(x));
  });
  return Joined(luma, Generate(width / 2, height / 2, 2, [&](int x, int y, int c) {
                  // Chroma edges are halved luma edges. Downward the box ends at the edge after
                  // row 2y, not after the pair. With 6 rows to 4 the luma edges are 1, 2, 4, 5, 6,
                  // so chroma row 1 would span 2 to 2; it becomes the single row 2, capped at the
                  // last chroma row. Boxes empty across stay empty and give 0.
                  Box box = {left(2 * x) / 2, left(2 * x + 2) / 2, top(2 * y) / 2, top(2 * y + 1) / 2};
                  if (box.top == box.bottom)
                    box.bottom = (box.top = std::min(box.top, source.height / 2 - 1)) + 1;
                  return BoxMean(Image_Plane(source, 1), 2, c, box, in_group(2 * x));
                }));
}

Bytes NaiveYuvToBgr(const PlanarImage& source) {
  return Generate(source.width / 2 * 2, source.height / 2 * 2, 3, [&](int x, int y, int c) {
    const uint8_t* pair = &Image_Plane(source, 1).at(x / 2 * 2, y / 2);
    // NV21 stores V first and NV12 stores U first, so each comparison yields the index 0 or 1. The
    // format must be one of these two.
    const int u = pair[source.format == kNv21] - 128;
    const int v = pair[source.format == kNv12] - 128;
    const int chroma[] = {57 * u, -11 * u - 23 * v, 45 * v};
    // Factors are in 32nds, and 16 rounds to nearest. Luma 100 with V at 228 gives red (3200 +
    // 4500 + 16) >> 5 = 241; luma 200 would give 341, so the clamp is needed.
    return std::clamp((32 * Image_Plane(source, 0).at(x, y) + chroma[c] + 16) >> 5, 0, 255);
  });
}

}  // namespace zeltora::test

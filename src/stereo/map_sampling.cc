/*
 * Resamples an image through coordinate maps into a gray plane and, if asked, a packed colour
 * image. Image_RemapWithMaps chooses a sampler by pixel format, and Remap::Run walks the output,
 * turns each map entry into a clamped source position and stores what the sampler returns. Gray
 * sources are interpolated between four pixels; the other formats take one pixel and ignore the
 * fractions.
 */
#include "stereo/map_sampling.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/numeric.h"
#include "image/image.h"

namespace zeltora {
namespace {

// Positions stop at size - 3, column 637 for a width of 640, so the neighbours at x + 1 and y + 1
// that Interpolate reads exist.
constexpr int kEdgeMargin = 3;

// A source pixel, and how far beyond its unclamped place the position lies.
struct Position {
  int x;
  int y;
  // Measured before clamping: 700.25 in a 640-wide image becomes x = 637 with a fraction of 0.25.
  float fraction_x;
  float fraction_y;
};

template <size_t kChannels>
struct Sample {
  uint8_t gray;
  std::array<uint8_t, kChannels> colour;
};

// Holds references, so it must not outlive the call. The gray plane sets the output size; the maps
// and the destination must cover at least as much.
struct Remap {
  const PlanarImage& source;
  const PlanarImage* destination;
  Plane<uint8_t> gray;
  const CoordinateMaps& maps;

  // The sampler's return type fixes the bytes per output pixel: one for gray, three for the rest.
  template <class Sampler>
  void Run(Sampler sample_at) const {
    const int last_x = source.width - kEdgeMargin;
    const int last_y = source.height - kEdgeMargin;
    for (int y = 0; y < gray.height; ++y) {
      const float* map_x = maps.x.row(y);
      const float* map_y = maps.y.row(y);
      uint8_t* gray_row = gray.row(y);
      uint8_t* colour_row =
          destination ? destination->plane[0] + y * ptrdiff_t{destination->pitch[0]} : nullptr;
      for (int x = 0, width = gray.width; x < width; ++x) {
        const int column = SaturateCast<int>(map_x[x]);
        const int row = SaturateCast<int>(map_y[x]);
        // Stays all zeros when the source is under 3 pixels wide or high, as there is then no
        // valid position.
        decltype(sample_at(Position{})) sample{};
        if (last_x >= 0 && last_y >= 0) {
          sample =
              sample_at(Position{std::clamp(column, 0, last_x), std::clamp(row, 0, last_y),
                                 map_x[x] - static_cast<float>(column), map_y[x] - static_cast<float>(row)});
        }
        gray_row[x] = sample.gray;
        if (colour_row)
          std::memcpy(colour_row + x * sample.colour.size(), &sample.colour, sample.colour.size());
      }
    }
  }
};

// With 10 and 20 above 30 and 40, and fractions of 0.5 across and 0.25 down, the rows give 15 and
// 35 and the blend is 20.
Sample<1> Interpolate(Plane<const uint8_t> plane, const Position& p) {
  const auto along_row = [&p](const uint8_t* pixel) {
    return pixel[0] + p.fraction_x * (pixel[1] - pixel[0]);
  };
  const float top = along_row(&plane.at(p.x, p.y));
  const float bottom = along_row(&plane.at(p.x, p.y + 1));
  const auto value = SaturateCast<uint8_t>(top + p.fraction_y * (bottom - top) + 0.5);
  return {value, {value}};
}

}  // namespace

void Image_RemapWithMaps(const PlanarImage& source, const PlanarImage* destination, Plane<uint8_t> gray,
                         const CoordinateMaps& maps) {
  const Remap remap{source, destination, gray, maps};
  const Plane<const uint8_t> first = Image_Plane(source, 0);
  const Plane<const uint8_t> second = Image_Plane(source, 1);
  const Plane<const uint8_t> third = Image_Plane(source, 2);
  // A format that matches no branch leaves both outputs untouched.
  if (source.format == kGray) {
    remap.Run([=](const Position& p) { return Interpolate(first, p); });
  } else if (IsSemiPlanar420(source.format)) {
    remap.Run([=, cb = source.format == kNv12 ? 0 : 1](const Position& p) {
      const uint8_t luma = first.at(p.x, p.y);
      // Pairs start at even bytes: x = 7, y = 5 reads bytes 6 and 7 of chroma row 2.
      const uint8_t* pair = &second.at(p.x & ~1, p.y / 2);
      return Sample<3>{luma, {luma, pair[cb], pair[1 - cb]}};
    });
  } else if (source.format == kYv12) {
    // YV12 stores Cr before Cb, so the third plane goes first to give the same Y, Cb, Cr order as
    // above.
    remap.Run([=](const Position& p) {
      const uint8_t luma = first.at(p.x, p.y);
      return Sample<3>{luma, {luma, third.at(p.x / 2, p.y / 2), second.at(p.x / 2, p.y / 2)}};
    });
  } else if (source.format == kBgr24 || source.format == kRgb24) {
    remap.Run([=](const Position& p) {
      const uint8_t* pixel = &first.at(3 * p.x, p.y);
      // The factor is just above a third, so truncation keeps equal channels exact: 600 gives 200.
      const auto mean =
          static_cast<uint8_t>(static_cast<float>(pixel[0] + pixel[1] + pixel[2]) * 0.33333334f);
      return Sample<3>{mean, {pixel[0], pixel[1], pixel[2]}};
    });
  }
}

}  // namespace zeltora

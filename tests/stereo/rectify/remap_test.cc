/*
 * Compares the remapping drivers, which read positions from tables or from float maps, with a slow
 * loop over the pixels. CheckPath makes a noise image, lets Positions hold the same random points
 * in both forms, runs three drivers and compares their bytes with NaiveRemap, or with an untouched
 * destination where a driver lacks the conversion. The comparison is exact, so NaiveRemap has to
 * repeat the drivers' rounding and their choice of chroma. The other tests cover refused
 * arguments, the plain mode and sampling beyond the edge.
 */
#include "stereo/rectify/remap.h"

#include <gmock/gmock.h>

#include <algorithm>

#include "stereo/rectify/remap_samplers.h"
#include "support/test_image.h"

namespace zeltora {
namespace {

using test::TestImage;
using enum RemapMode;

constexpr ImageSize kSource = {23, 18};
constexpr ImageSize kSizes[] = {{1, 1}, {8, 8}, {19, 7}, {267, 14}};

// Like any other test image, whose table of formats lacks this one.
TestImage Destination(PixelFormat format, ImageSize size) {
  // kYuv24 borrows the layout of kBgr24, also three bytes a pixel, and is renamed afterwards.
  TestImage image(format == kYuv24 ? kBgr24 : format, size.width, size.height, 3);
  image.get()->format = format;
  return image;
}

std::vector<uint8_t> Bytes(const TestImage& image) {
  EXPECT_TRUE(image.PaddingIntact());
  return image->format == kYuv24 ? test::Samples(image.plane(0)) : test::Pixels(*image);
}

// Random positions that reach the margins, as maps and as tables. Eighths make every rule exact.
struct Positions {
  Positions(ImageSize output, const PlanarImage& source) : size(output) {
    EXPECT_TRUE(tables.Allocate(size) && x.Allocate(size.width, size.height) &&
                y.Allocate(size.width, size.height));
    test::Random random(size.width);
    for (int i = 0; i < size.width * size.height; ++i) {
      // For a source 23 wide the limit is 8 * (23 - 3) = 160 eighths, column 20, whose 4 x 4 block
      // ends on the last column, 22. The lower limit, column 1, lets a block start at 0.
      const int u = random.Int(8, 8 * (source.width - 3)), v = random.Int(8, 8 * (source.height - 3));
      const uint32_t a = u % 8, b = v % 8;
      x.view().data[i] = u / 8.0f;
      y.view().data[i] = v / 8.0f;
      tables.index.view().data[i] = v / 8 * source.pitch[0] + u / 8;
      tables.chroma.view().data[i] = v / 16 * source.pitch[1] + u / 16 * (source.format == kYv12 ? 1 : 2);
      // Four weights, one a byte from the top: the pixel, its right neighbour, the one below and
      // the diagonal. For a = 3 and b = 5 they are 30, 18, 50 and 30; the sum is always 128. A
      // whole position gives all 128 to one pixel, which still fits a byte.
      tables.weights.view().data[i] =
          2 * ((8 - a) * (8 - b) << 24 | a * (8 - b) << 16 | (8 - a) * b << 8 | a * b);
    }
  }
  FloatMapPair maps() const { return {x.view(), y.view()}; }
  Point2f at(int column, int row) const { return {x.view().at(column, row), y.view().at(column, row)}; }

  ImageSize size;
  PlaneBuffer<float> x, y;
  RemapTableSet tables;
};

int NaiveSample(Plane<const uint8_t> plane, Point2f at, RemapMode mode, int step = 1, int channel = 0) {
  double sum = 0;
  // The tent is zero outside the inner 2 x 2 pixels: x = 5.25 weighs columns 4 to 7 by 0, 0.75,
  // 0.25 and 0. The box counts all 16 alike. Both sums are exact for positions in eighths, so the
  // cut to int is the only rounding.
  for (int y = static_cast<int>(at.y) - 1; y < static_cast<int>(at.y) + 3; ++y) {
    for (int x = static_cast<int>(at.x) - 1; x < static_cast<int>(at.x) + 3; ++x) {
      const double tent = std::max(1 - std::abs(x - at.x), 0.0f) * std::max(1 - std::abs(y - at.y), 0.0f);
      sum += plane.at(step * x + channel, y) * (mode == kBox ? 1 / 16.0 : tent);
    }
  }
  return static_cast<int>(sum);
}

// The U and the V byte of a pixel, if the image has them.
std::array<uint8_t*, 2> ChromaOf(const TestImage& image, int x, int y) {
  const Plane<uint8_t> first = image.plane(1);
  const auto byte = [&](Plane<uint8_t> plane, int column) {
    return column < plane.width && y / 2 < plane.height ? &plane.at(column, y / 2) : nullptr;
  };
  if (image->format == kYv12) return {byte(image.plane(2), x / 2), byte(first, x / 2)};
  // For x = 5 the pair starts at column 4; kNv21 stores V there and U in column 5, kNv12 the
  // reverse.
  return {byte(first, (x & ~1) + (image->format == kNv21)), byte(first, (x & ~1) + (image->format == kNv12))};
}

void PutPixel(const TestImage& image, int x, int y, int luma, int u, int v) {
  if (image->format != kYuv24 && image->format != kBgr24) {
    image.plane(0).at(x, y) = luma;
    return;
  }
  std::array<int, 3> bytes = {luma, u, v};
  if (image->format == kBgr24) {
    // The green terms are added before the shift: with u = v = 129, 134 >> 7 is 1, where two
    // separate shifts would give 0.
    bytes = {luma + (227 * (u - 128) >> 7), luma - ((43 * (u - 128) + 91 * (v - 128)) >> 7),
             luma + (179 * (v - 128) >> 7)};
  }
  for (int c = 0; c < 3; ++c) image.plane(0).at(3 * x + c, y) = std::clamp(bytes[c], 0, 255);
}

TestImage NaiveRemap(const TestImage& source, const Positions& positions, PixelFormat format,
                     RemapMode mode) {
  TestImage image = Destination(format, positions.size);
  const auto [width, height] = positions.size;
  for (int strip = 0; strip < 4; ++strip) {
    // With 7 rows the strips start at 0, 1, 3 and 5. The first one's pair reaches into row 1,
    // which the second strip then writes again, so the strips have to run from top to bottom.
    for (int top = strip * height / 4; top < (strip + 1) * height / 4; top += 2) {
      const int bottom = std::min(top + 1, height - 1);
      for (int x = 0; x < width; ++x) {
        // A 2 x 2 block takes its chroma from the position of its last pixel, clamped where an odd
        // width or height cuts the block short.
        const Point2f last = positions.at(std::min(x | 1, width - 1), bottom);
        const auto from = ChromaOf(source, last.x, last.y), to = ChromaOf(image, x, top);
        const int u = from[0] ? *from[0] : 128, v = from[1] ? *from[1] : 128;
        for (const int y : {top, bottom})
          PutPixel(image, x, y, NaiveSample(source.plane(0), positions.at(x, y), mode), u, v);
        if (to[0]) *to[0] = u;
        if (to[1]) *to[1] = v;
      }
    }
  }
  return image;
}

struct Path {
  PixelFormat from, to;
  bool tables, colour, floats;  // which drivers have it
};

constexpr Path kPaths[] = {{kNv12, kNv12, true, true, true},    {kNv21, kNv21, true, true, true},
                           {kNv12, kYuv24, true, true, true},   {kNv21, kYuv24, true, true, true},
                           {kYv12, kYuv24, true, true, true},   {kGray, kYuv24, true, true, true},
                           {kNv21, kBgr24, true, false, true},  {kYv12, kYv12, false, false, true},
                           {kYv12, kGray, true, true, true},    {kNv12, kNv21, false, false, false},
                           {kNv12, kRgb24, false, false, false}};

void CheckPath(const Path& path, ImageSize size, RemapMode mode) {
  SCOPED_TRACE(testing::Message() << std::hex << path.from << " to " << path.to << std::dec << ", width "
                                  << size.width << ", box " << (mode == kBox));
  const TestImage source = TestImage::Noise(path.from, kSource.width, kSource.height, 2);
  const Positions positions(size, *source);
  // A driver without the conversion still returns true but must leave the destination as it was
  // made.
  const auto expected = [&](PixelFormat format, bool written) {
    return Bytes(written ? NaiveRemap(source, positions, format, mode) : Destination(format, size));
  };
  const TestImage by_tables = Destination(path.to, size), by_floats = Destination(path.to, size);
  const TestImage colour = Destination(path.to, size), luma = Destination(kGray, size);
  EXPECT_TRUE(RemapStrips(*source, positions.tables, by_tables.get(), mode));
  EXPECT_TRUE(RemapFloatStrips(*source, positions.maps(), by_floats.get(), mode));
  EXPECT_TRUE(RemapStripsColour(*source, positions.tables, colour.get(), luma.get(), mode));
  // The colour driver writes a gray destination in box mode but not in the bilinear one.
  const bool has_colour_path = path.colour && (path.to != kGray || mode == kBox);
  EXPECT_EQ(Bytes(by_tables), expected(path.to, path.tables));
  EXPECT_EQ(Bytes(by_floats), expected(path.to, path.floats));
  EXPECT_EQ(Bytes(colour), expected(path.to, has_colour_path));
  EXPECT_EQ(Bytes(luma), expected(kGray, has_colour_path));
}

TEST(Remap, EveryKernelMatchesTheNaiveLoop) {
  for (const Path& path : kPaths) {
    for (const ImageSize size : kSizes) {
      for (const RemapMode mode : {kBilinear, kBox}) CheckPath(path, size, mode);
    }
  }
}

TEST(Remap, DriversNeedADestinationAndAKnownMode) {
  const TestImage source = TestImage::Noise(kNv21, kSource.width, kSource.height);
  const Positions positions({8, 8}, *source);
  EXPECT_FALSE(RemapStrips(*source, positions.tables, nullptr, kBox));
  EXPECT_FALSE(RemapStripsColour(*source, positions.tables, nullptr, nullptr, kBox));
  EXPECT_FALSE(RemapFloatStrips(*source, positions.maps(), nullptr, kBox));
  const TestImage untouched = Destination(kGray, {8, 8});
  // The table driver accepts the plain mode, yet writes nothing.
  EXPECT_TRUE(RemapStrips(*source, positions.tables, untouched.get(), kPlain));
  EXPECT_THAT(Bytes(untouched), testing::Each(test::kPoison));
}

// The source's samples go into the destination's plane 0 as they are laid out in the source, whatever the
// destination's format, as long as its rows hold them.
TEST(Remap, PlainKernelBlanksTheRim) {
  constexpr struct {
    PixelFormat from, to;
    int channels, far_rim;
    bool written;
  } kCases[] = {{kNv21, kNv21, 1, 5, true},   {kNv12, kYuv24, 1, 5, true},  {kGray, kGray, 1, 4, true},
                {kGray, kBgr24, 1, 4, true},  {kGray, kNv12, 1, 4, true},   {kRgb24, kRgb24, 3, 4, true},
                {kRgb24, kYuv24, 3, 4, true}, {kBgr24, kGray, 3, 4, false}, {kYv12, kYv12, 1, 4, false}};
  for (const auto& [format, to, channels, far_rim, written] : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << format << " to " << to);
    const TestImage source = TestImage::Noise(format, kSource.width, kSource.height, 2);
    const Positions positions({19, 7}, *source);
    const TestImage actual = Destination(to, positions.size), expected = Destination(to, positions.size);
    RemapFloatStrips(*source, positions.maps(), actual.get(), kPlain);
    for (int i = 0; i < 19 * 7 && written; ++i) {
      const int x = i % 19, y = i / 19;
      const Point2f at = positions.at(x, y);
      // With far_rim 5 and a width of 23, columns from 2 to just below 19 count as inside; the
      // random positions range from 1 to 20 and so can fall on either rim.
      const bool inside =
          at.x >= 2 && at.y >= 2 && at.x < kSource.width - far_rim + 1 && at.y < kSource.height - far_rim + 1;
      for (int c = 0; c < channels; ++c) {
        expected.plane(0).at(channels * x + c, y) =
            inside ? NaiveSample(source.plane(0), at, kBilinear, channels, c) : 0;
      }
      // Unlike in the other modes, the chroma comes from the position of the block's first pixel,
      // and a blanked one gets the neutral 128.
      for (int c = 0; c < 2 && x % 2 == 0 && y % 2 == 0; ++c) {
        if (uint8_t* byte = ChromaOf(expected, x, y)[c]; byte && IsSemiPlanar420(format))
          *byte = inside ? *ChromaOf(source, at.x, at.y)[c] : 128;
      }
    }
    EXPECT_EQ(Bytes(actual), Bytes(expected));
  }
}

TEST(Remap, FloatSamplerStaysInsideTheImage) {
  const uint8_t pixels[] = {16, 1, 32, 1, 64, 1, 128, 1};  // 2 x 2, two bytes each
  const Plane<const uint8_t> plane = {pixels, 2, 2, 4};
  // Clamping puts the corner pixel in 9 of the 16 places, its neighbours in 3 each and the
  // opposite one in 1, so the 16 adds 9 * 16 / 16 = 9. In the bilinear case column 1 stands in for
  // the missing column 2: (32 + 128) / 2 = 80.
  EXPECT_EQ(RemapFloat_SamplePixel(plane, 2, kBox, {0, 0}), 9 + 3 * 2 + 3 * 4 + 8);
  EXPECT_EQ(RemapFloat_SamplePixel(plane, 2, kBilinear, {1.5f, 0.5f}), 80);
}

}  // namespace
}  // namespace zeltora

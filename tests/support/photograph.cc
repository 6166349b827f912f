/*
 * Reads PNG files into RGB24 images, converts those to and from luma and chroma formats, resizes
 * them and writes them out again. The two conversions, FromRgb and ToRgb, share ChromaAt, which
 * hides where a format keeps its U and V samples. Results are worked out in floating point and
 * pass through ToByte when they are stored. SavePng sends any format other than RGB24 through
 * ToRgb first.
 */
#include "support/photograph.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace zeltora::test {
namespace {

// The clamp comes before the cast, so 260.7 becomes 255 and -3.2 becomes 0 instead of wrapping
// around.
uint8_t ToByte(double value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0))); }

double Luma(const uint8_t* rgb) { return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]; }

// References into the image's own planes: assigning to them changes the image, and they last no
// longer than its pixels.
struct Chroma {
  uint8_t& u;
  uint8_t& v;
};

// Here x and y count chroma samples, one for 2 by 2 pixels. YV12 keeps V in plane 1 and U in plane
// 2. A format that is neither YV12 nor NV12 is read as NV21, so callers must keep GRAY away.
Chroma ChromaAt(const PlanarImage& image, int x, int y) {
  if (image.format == kYv12) return {Image_Plane(image, 2).at(x, y), Image_Plane(image, 1).at(x, y)};
  uint8_t* pair = &Image_Plane(image, 1).at(2 * x, y);
  return image.format == kNv12 ? Chroma{pair[0], pair[1]} : Chroma{pair[1], pair[0]};
}

// The two source samples on either side of a destination sample, and the weight of the second.
struct Tap {
  int low;
  int high;
  double weight;

  // Aligns pixel centres, not corners: from 8 samples to 4, position 1 falls at 1.5 * 2 - 0.5 =
  // 2.5, halfway between samples 2 and 3. The clamp repeats the border samples.
  Tap(int position, int from, int to) {
    const double centre = std::clamp((position + 0.5) * from / to - 0.5, 0.0, from - 1.0);
    low = static_cast<int>(centre);
    high = std::min(low + 1, from - 1);
    weight = centre - low;
  }
};

}  // namespace

std::string DataPath(const std::string& name) { return ZELTORA_DATA_DIR "/" + name; }

TestImage LoadPhotograph(const std::string& name) {
  int width = 0;
  int height = 0;
  // The 3 has the decoder deliver RGB whatever channels the file has.
  const std::unique_ptr<uint8_t, void (*)(void*)> pixels(
      stbi_load(DataPath(name).c_str(), &width, &height, nullptr, 3), stbi_image_free);
  if (!pixels) throw std::runtime_error("cannot read " + DataPath(name) + "; run make setup");
  TestImage image(kRgb24, width, height);
  CopyPlane({pixels.get(), 3 * width, height, 3 * width}, image.plane(0));
  return image;
}

TestImage FromRgb(const PlanarImage& rgb, PixelFormat format, int padding) {
  const Plane<uint8_t> colour = Image_Plane(rgb, 0);
  TestImage image(format, rgb.width, rgb.height, padding);
  for (int y = 0; y < rgb.height; ++y) {
    for (int x = 0; x < rgb.width; ++x) image.plane(0).at(x, y) = ToByte(Luma(&colour.at(3 * x, y)));
  }
  // An odd last row or column has no chroma sample of its own and adds to none.
  for (int y = 0; format != kGray && y < rgb.height / 2; ++y) {
    for (int x = 0; x < rgb.width / 2; ++x) {
      double blue = 0;
      double red = 0;
      for (int i = 0; i < 4; ++i) {
        const uint8_t* pixel = &colour.at(3 * (2 * x + i % 2), 2 * y + i / 2);
        blue += (pixel[2] - Luma(pixel)) / 4;
        red += (pixel[0] - Luma(pixel)) / 4;
      }
      const Chroma chroma = ChromaAt(*image, x, y);
      // The divisors are 2 * (1 - 0.114) and, for red, 2 * (1 - 0.299). Pure blue has a difference
      // of 225.93, which gives 128 + 127.5, clamped to 255.
      chroma.u = ToByte(128 + blue / 1.772);
      chroma.v = ToByte(128 + red / 1.402);
    }
  }
  return image;
}

TestImage ToRgb(const PlanarImage& image) {
  const Plane<uint8_t> luma = Image_Plane(image, 0);
  TestImage rgb(kRgb24, image.width, image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      int u = 0;
      int v = 0;
      if (image.format != kGray) {
        const Chroma chroma =
            ChromaAt(image, std::min(x / 2, image.width / 2 - 1), std::min(y / 2, image.height / 2 - 1));
        u = chroma.u - 128;
        v = chroma.v - 128;
      }
      uint8_t* pixel = &rgb.plane(0).at(3 * x, y);
      pixel[0] = ToByte(luma.at(x, y) + 1.402 * v);
      pixel[1] = ToByte(luma.at(x, y) - 0.344136 * u - 0.714136 * v);
      pixel[2] = ToByte(luma.at(x, y) + 1.772 * u);
    }
  }
  return rgb;
}

TestImage Resized(const PlanarImage& image, int width, int height) {
  const Plane<uint8_t> source = Image_Plane(image, 0);
  // A plane's width counts bytes, so this is 3 for RGB24 and 1 for GRAY.
  const int channels = source.width / image.width;
  TestImage resized(image.format, width, height);
  for (int y = 0; y < height; ++y) {
    const Tap rows(y, image.height, height);
    for (int x = 0; x < width; ++x) {
      const Tap columns(x, image.width, width);
      for (int c = 0; c < channels; ++c) {
        const auto along = [&](int row) {
          return std::lerp(source.at(columns.low * channels + c, row),
                           source.at(columns.high * channels + c, row), columns.weight);
        };
        resized.plane(0).at(x * channels + c, y) =
            ToByte(std::lerp(along(rows.low), along(rows.high), rows.weight));
      }
    }
  }
  return resized;
}

void SavePng(const PlanarImage& image, const std::string& path) {
  if (image.format != kRgb24) return SavePng(*ToRgb(image), path);
  if (!stbi_write_png(path.c_str(), image.width, image.height, 3, image.plane[0], image.pitch[0])) {
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace zeltora::test

// A YUV picture as a test holds it: full-size luma and chroma grids of their own size. Test code packs it
// into the tensors of every format and input form, as the image operators' geometry says, and the naive
// colour rules here turn it into the RGB that they should give.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nn/core/records.h"
#include "nn/cpu/common/tensor_view.h"
#include "support/random.h"

namespace zeltora::test {

struct Picture {
  int height = 0, width = 0;
  int chroma_rows = 0, chroma_columns = 0;
  std::vector<uint8_t> y, u, v;

  uint8_t Y(int r, int c) const { return y[r * width + c]; }
  uint8_t U(int r, int c) const { return u[r * chroma_columns + c]; }
  uint8_t V(int r, int c) const { return v[r * chroma_columns + c]; }
};

// Smooth gradients with a little noise, so that blends and neighbours matter. `rows_per_chroma` is 2 for
// 4:2:0, 1 for 4:2:2.
inline Picture SmoothPicture(int height, int width, int rows_per_chroma, uint32_t seed = 7) {
  Random random(seed);
  Picture p = {height, width, std::max(height / rows_per_chroma, 1), std::max(width / 2, 1), {}, {}, {}};
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c)
      p.y.push_back(static_cast<uint8_t>((r * 7 + c * 3 + random.Int(0, 20)) % 256));
  }
  for (int r = 0; r < p.chroma_rows; ++r) {
    for (int c = 0; c < p.chroma_columns; ++c) {
      p.u.push_back(static_cast<uint8_t>(std::clamp(60 + r * 5 + c * 4 + random.Int(0, 30), 0, 255)));
      p.v.push_back(static_cast<uint8_t>(std::clamp(200 - r * 3 - c * 5 + random.Int(0, 30), 0, 255)));
    }
  }
  return p;
}

struct Rgb {
  int r, g, b;
};

// The rules as plain formulas, in 64 bits.
inline uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

inline Rgb NaiveYuvToRgb(int64_t y, int64_t u, int64_t v) {
  const int64_t t = y * 65536 + 32768;
  u -= 128;
  v -= 128;
  const auto shift = [](int64_t x) { return x >= 0 ? x / 65536 : -((-x + 65535) / 65536); };
  return {Clamp255(shift(t + 91881 * v)), Clamp255(shift(t - 22544 * u - 46793 * v)),
          Clamp255(shift(t + 116130 * u))};
}

struct Yuv {
  int y, u, v;
};

inline Yuv NaiveRgbToYuv(int64_t r, int64_t g, int64_t b) {
  return {Clamp255((19595 * r + 38470 * g + 7471 * b + 32768) >> 16),
          Clamp255((-11056 * r - 21712 * g + 32768 * b + 8421376) >> 16),
          Clamp255((32768 * r - 27440 * g - 5328 * b + 8421376) >> 16)};
}

// The bytes of a tensor's memory, from its data pointer.
inline uint8_t* BytesOf(const nn::TensorRecord& tensor) { return tensor.data_as<uint8_t>(); }

inline ptrdiff_t PitchOf(const nn::TensorRecord& tensor) { return nn::PitchesOf(tensor).row; }

// Writes `rows` rows of `width` bytes from `from` (dense) at `to`, rows `pitch` apart.
inline void PutRows(uint8_t* to, ptrdiff_t pitch, const uint8_t* from, int rows, int width) {
  for (int r = 0; r < rows; ++r) std::memcpy(to + r * pitch, from + r * width, width);
}

}  // namespace zeltora::test

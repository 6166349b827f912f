// Winograd F(2, 3) along D, H and W. An output block of 2 x 2 x 8 is four tiles of 2 x 2 x 2 side by side,
// which share one 4 x 4 x 16 input block: tile l reads its columns 2l .. 2l + 3. The four tiles are the lanes
// of the transformed input, so one multiply-add by lane serves 4 output channels of one tile.
//
// Work area: the products, [block of 4 outputs][tile][position] vectors of the 4 outputs; then the
// transformed input, [position][input channel] vectors of the 4 tiles.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "nn/cpu/common/winograd.h"
#include "nn/cpu/conv3d/kernels.h"

namespace zeltora::nn::conv3d {
namespace {

constexpr int kEdge = 4;         // of an input tile, along D and H
constexpr int kBlockWidth = 16;  // of an input block, along W
constexpr int kTiles = 4;        // in a block
constexpr int kTileOutputs = 8;  // 2 x 2 x 2

// Of a tensor's element type, or of the transforms' element type: float, or int16_t for bytes.
template <class T>
using Element = std::conditional_t<std::is_floating_point_v<T>, float, int16_t>;
template <class T>
using Lanes = std::conditional_t<std::is_floating_point_v<T>, float32x4_t, int16x4_t>;
template <class T>
using Sums = std::conditional_t<std::is_floating_point_v<T>, float32x4_t, int32x4_t>;

ZELTORA_ALWAYS_INLINE std::array<float32x4_t, 4> TileColumns(const float* row) {
  const float32x4x2_t even = vld2q_f32(row), odd = vld2q_f32(row + 2);
  return {even.val[0], even.val[1], odd.val[0], odd.val[1]};
}
ZELTORA_ALWAYS_INLINE std::array<int16x4_t, 4> TileColumns(const int16_t* row) {
  const int16x4x2_t even = vld2_s16(row), odd = vld2_s16(row + 2);
  return {even.val[0], even.val[1], odd.val[0], odd.val[1]};
}

// A block of input in elements of `Element`: floats as they are, bytes less the input's zero point. What lies
// beyond the volume is 0.
void GatherBlock(const Volume<const float>& in, int c, int d, int y, int x, float* block, uint8_t) {
  std::fill_n(block, kEdge * kEdge * kBlockWidth, 0.0f);
  const int depth = std::min(kEdge, in.depth - d), rows = std::min(kEdge, in.height - y);
  const int width = std::min(kBlockWidth, in.width - x);
  for (int a = 0; a < depth; ++a) {
    for (int b = 0; b < rows; ++b)
      std::copy_n(in.row(c, d + a, y + b) + x, width, block + (a * kEdge + b) * kBlockWidth);
  }
}
void GatherBlock(const Volume<const uint8_t>& in, int c, int d, int y, int x, int16_t* block,
                 uint8_t zero_point) {
  mf_Kivo_Conv3D_PackTile_U8(in.row(c, d, y) + x, std::min(kEdge, in.depth - d),
                             std::min(kEdge, in.height - y), std::min(kBlockWidth, in.width - x),
                             in.slice_pitch(), in.pitch, block, zero_point);
}

// The 64 positions of the 4 tiles of one input channel, [16 a + 4 b + c] with a along D and c along W.
// The work area need not be aligned to vectors.
ZELTORA_ALWAYS_INLINE float32x4_t LoadLanes(const float* from) { return vld1q_f32(from); }
ZELTORA_ALWAYS_INLINE int16x4_t LoadLanes(const int16_t* from) { return vld1_s16(from); }
ZELTORA_ALWAYS_INLINE int32x4_t LoadLanes(const int32_t* from) { return vld1q_s32(from); }
ZELTORA_ALWAYS_INLINE void StoreLanes(float* to, float32x4_t lanes) { vst1q_f32(to, lanes); }
ZELTORA_ALWAYS_INLINE void StoreLanes(int16_t* to, int16x4_t lanes) { vst1_s16(to, lanes); }
ZELTORA_ALWAYS_INLINE void StoreLanes(int32_t* to, int32x4_t lanes) { vst1q_s32(to, lanes); }

// What a sum is made of: float, or int32_t for bytes.
template <class E>
using SumElement = std::conditional_t<std::is_floating_point_v<E>, float, int32_t>;

template <class E>
void TransformBlock(const E* block, E* transformed, ptrdiff_t position_stride) {
  using V = Lanes<E>;
  std::array<V, 64> along_w;
  for (int row = 0; row < kEdge * kEdge; ++row) {
    const auto columns = TileColumns(block + row * kBlockWidth);
    const auto t = winograd::TransformInputs(columns[0], columns[1], columns[2], columns[3]);
    for (int c = 0; c < 4; ++c) along_w[row * 4 + c] = t[c];
  }
  std::array<V, 64> along_h;
  for (int a = 0; a < 4; ++a) {
    for (int c = 0; c < 4; ++c) {
      const V* const m = &along_w[a * 16 + c];
      const auto t = winograd::TransformInputs(m[0], m[4], m[8], m[12]);
      for (int b = 0; b < 4; ++b) along_h[a * 16 + b * 4 + c] = t[b];
    }
  }
  for (int bc = 0; bc < 16; ++bc) {
    const V* const m = &along_h[bc];
    const auto t = winograd::TransformInputs(m[0], m[16], m[32], m[48]);
    for (int a = 0; a < 4; ++a) StoreLanes(transformed + (a * 16 + bc) * position_stride * 4, t[a]);
  }
}

// For each position and block, the sums over the input channels for each tile.
template <class E>
void MultiplyBlocks(const E* weights, const E* transformed, int inputs, int blocks, SumElement<E>* products) {
  for (int p = 0; p < kTilePositions; ++p) {
    for (int block = 0; block < blocks; ++block) {
      const E* u = weights + (ptrdiff_t{p} * blocks + block) * inputs * 4;
      const E* v = transformed + ptrdiff_t{p} * inputs * 4;
      std::array<Sums<E>, kTiles> sums{};
      for (int ic = 0; ic < inputs; ++ic, u += 4, v += 4) {
        const Lanes<E> lanes = LoadLanes(v);
        if constexpr (sizeof(E) == 2) {
          const int16x4_t weight = LoadLanes(u);
          sums[0] = vmlal_lane_s16(sums[0], weight, lanes, 0);
          sums[1] = vmlal_lane_s16(sums[1], weight, lanes, 1);
          sums[2] = vmlal_lane_s16(sums[2], weight, lanes, 2);
          sums[3] = vmlal_lane_s16(sums[3], weight, lanes, 3);
        } else {
          const float32x4_t weight = LoadLanes(u);
          sums[0] = vfmaq_laneq_f32(sums[0], weight, lanes, 0);
          sums[1] = vfmaq_laneq_f32(sums[1], weight, lanes, 1);
          sums[2] = vfmaq_laneq_f32(sums[2], weight, lanes, 2);
          sums[3] = vfmaq_laneq_f32(sums[3], weight, lanes, 3);
        }
      }
      for (int l = 0; l < kTiles; ++l)
        StoreLanes(products + ((block * kTiles + l) * kTilePositions + p) * 4, sums[l]);
    }
  }
}

template <class V>
void TransformProducts(const V* products, V* results) {
  std::array<V, 32> along_w;  // [a][b][k]
  for (int ab = 0; ab < 16; ++ab) {
    const V* const m = products + ab * 4;
    const auto t = winograd::TransformProducts(m[0], m[1], m[2], m[3]);
    along_w[ab * 2] = t[0], along_w[ab * 2 + 1] = t[1];
  }
  std::array<V, 16> along_h;  // [a][j][k]
  for (int a = 0; a < 4; ++a) {
    for (int k = 0; k < 2; ++k) {
      const V* const m = &along_w[a * 8 + k];
      const auto t = winograd::TransformProducts(m[0], m[2], m[4], m[6]);
      along_h[a * 4 + k] = t[0], along_h[a * 4 + 2 + k] = t[1];
    }
  }
  for (int jk = 0; jk < 4; ++jk) {
    const V* const m = &along_h[jk];
    const auto t = winograd::TransformProducts(m[0], m[4], m[8], m[12]);
    results[jk] = t[0], results[4 + jk] = t[1];
  }
}

struct TilePlace {
  int slice, row, column;     // of its first output
  int slices, rows, columns;  // that exist
};

// The 2 columns of one output row of a tile, `columns` of which exist.
void StorePair(const Conv3dFrame<float>& frame, const float32x4_t* pair, float32x4_t bias,
               const TileTarget<float>& target, int columns) {
  frame.stage.StoreBlock<2>(std::array{vaddq_f32(pair[0], bias), vaddq_f32(pair[1], bias)}, target, columns);
}

void StorePair(const Conv3dFrame<uint8_t>& frame, const int32x4_t* pair, int32x4_t bias,
               const TileTarget<uint8_t>& target, int columns) {
  uint8_t bytes[8];  // [column][channel]
  vst1_u8(bytes, frame.stage.requantize(vaddq_s32(bias, vshrq_n_s32(pair[0], 3)),
                                        vaddq_s32(bias, vshrq_n_s32(pair[1], 3))));
  for (int c = 0; c < target.channels; ++c) {
    for (int k = 0; k < columns; ++k) target.data[c * target.channel_pitch + k] = bytes[4 * k + c];
  }
}

template <class T, class V>
void StoreTile(const Conv3dFrame<T>& frame, const TilePlace& at, int first, int channels, const V* results) {
  const V bias = frame.stage.BlockBias(first, channels);
  for (int a = 0; a < at.slices; ++a) {
    for (int b = 0; b < at.rows; ++b) {
      const TileTarget<T> target = {frame.output.row(first, at.slice + a, at.row + b) + at.column,
                                    frame.output.pitch, frame.output.channel_pitch(), first, channels};
      StorePair(frame, results + 4 * a + 2 * b, bias, target, at.columns);
    }
  }
}

}  // namespace

template <class T>
void RunWinograd(const Conv3dFrame<T>& frame) {
  using E = Element<T>;
  const Volume<const T>& in = frame.input;
  const Volume<T>& out = frame.output;
  const int blocks = (out.channels + 3) / 4;
  auto* const products = static_cast<SumElement<E>*>(frame.work);
  E* const transformed = reinterpret_cast<E*>(products + ptrdiff_t{blocks} * kTiles * kTilePositions * 4);
  const E* const weights = reinterpret_cast<const E*>(frame.weights);
  E block[kEdge * kEdge * kBlockWidth];
  Sums<E> results[kTileOutputs];

  for (int d = 0; d < out.depth; d += 2) {
    for (int y = 0; y < out.height; y += 2) {
      for (int x = 0; x < out.width; x += kWinogradColumns) {
        for (int ic = 0; ic < in.channels; ++ic) {
          GatherBlock(in, ic, d, y, x, block, frame.input_zero_point);
          TransformBlock<E>(block, transformed + ic * 4, in.channels);
        }
        MultiplyBlocks<E>(weights, transformed, in.channels, blocks, products);
        for (int b = 0; b < blocks; ++b) {
          for (int l = 0; l < kTiles && x + 2 * l < out.width; ++l) {
            std::array<Sums<E>, kTilePositions> tile;
            const SumElement<E>* const from = products + (b * kTiles + l) * kTilePositions * 4;
            for (int p = 0; p < kTilePositions; ++p) tile[p] = LoadLanes(from + 4 * p);
            TransformProducts(tile.data(), results);
            const TilePlace at = {d,
                                  y,
                                  x + 2 * l,
                                  std::min(2, out.depth - d),
                                  std::min(2, out.height - y),
                                  std::min(2, out.width - x - 2 * l)};
            StoreTile(frame, at, 4 * b, std::min(4, out.channels - 4 * b), results);
          }
        }
      }
    }
  }
}

template void RunWinograd(const Conv3dFrame<float>&);
template void RunWinograd(const Conv3dFrame<uint8_t>&);

void mf_Kivo_Conv3D_TransformRows_U8(const int32x4_t* products, int32x4_t* results) {
  TransformProducts(products, results);
}

void mf_Kivo_Conv3D_PackTile_U8(const uint8_t* source, int planes, int rows, int width,
                                ptrdiff_t plane_stride, ptrdiff_t row_stride, int16_t* tile,
                                uint8_t zero_point) {
  std::fill_n(tile, kEdge * kEdge * kBlockWidth, int16_t{0});
  for (int d = 0; d < planes; ++d) {
    for (int r = 0; r < rows; ++r) {
      const uint8_t* const from = source + d * plane_stride + r * row_stride;
      int16_t* const to = tile + d * kEdge * kBlockWidth + r * kBlockWidth;
      for (int x = 0; x < width; ++x) to[x] = static_cast<int16_t>(from[x] - zero_point);
    }
  }
}

}  // namespace zeltora::nn::conv3d

// Transposed convolution of any window in plain code: every input pixel is scattered through a table of tap
// offsets, kh * kw entries of ky * dh * row stride + kx * dw. A padded layer is scattered at its full size
// and then cropped; an unpadded one goes straight to the output, whose rows beyond the full size keep the
// bias.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/cpu/common/border.h"
#include "nn/cpu/common/tensor_view.h"
#include "nn/cpu/deconv/deconv_shape.h"

namespace zeltora::nn {

// A padded float layer without room for its full size.
inline constexpr auto kNoFullBuffer = static_cast<KivoStatus>(-1);

template <class T>
struct BasicPlainDeconvArgs {
  PlaneStack<const T> input;  // a batch item
  PlaneStack<T> output;
  deconv::Slide vertical;
  deconv::Slide horizontal;
  int32_t groups = 1;
  int32_t bias_flag = 0;
  const T* weights = nullptr;  // [output][input of its group][row][column]
  Borders pads;
  OutputAdjustments adjustments;
  int32_t* taps = nullptr;  // room for the tap table
};

// Any non-zero flag adds the bias. The float path takes a tap table from the heap when it has none.
struct PlainDeconvArgs : BasicPlainDeconvArgs<float> {
  const float* bias = nullptr;
  float* full = nullptr;  // padded layers: output channels x PlainFullPitch
};

// Only flag 1 adds the bias. Sums are of (x - zI) * (w - zW), requantised with the layer's one rule.
struct QuantPlainDeconvArgs : BasicPlainDeconvArgs<uint8_t> {
  const int32_t* bias = nullptr;
  uint8_t input_zero_point = 0;
  uint8_t output_zero_point = 0;
  uint8_t weight_zero_point = 0;
  int32_t shift = 1;
  int32_t multiplier = 0;
  void* work = nullptr;  // QuantPlainWorkBytes
};

KivoStatus mf_Kivo_DeConv_C_FL(const PlainDeconvArgs& args);
KivoStatus mf_Kivo_DeConv_C_Qua(const QuantPlainDeconvArgs& args);

// The floats between the float path's full-size planes.
constexpr ptrdiff_t PlainFullPitch(int full_height, int full_width) {
  return AlignUp(ptrdiff_t{full_height} * full_width, 4);
}

// Sums for the output channels of a group, and for a padded layer the full-size bytes of every channel.
size_t QuantPlainWorkBytes(const deconv::DeconvShape& shape, ptrdiff_t output_row_pitch);

// Swaps the middle axes of [n][b][a] blocks of `block` values that lie `source_pitch` apart, into [n][a][b]
// blocks without gaps.
template <class T>
void CopyBlocks(const T* source, ptrdiff_t source_pitch, T* destination, int n, int a, int b, int block) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < a; ++j) {
      for (int k = 0; k < b; ++k, destination += block) {
        const T* const from = source + ((ptrdiff_t{i} * b + k) * a + j) * source_pitch;
        for (int v = 0; v < block; ++v) destination[v] = from[v];
      }
    }
  }
}

// Weights of a group's inputs by its outputs become the weights of its outputs by its inputs.
int mf_Kivo_DeConv_CopyBlock_FL(const float* source, float* destination, int n, int a, int b, int kh, int kw);
void mf_Kivo_DeConv_CopyBlock_U8(const uint8_t* source, uint8_t* destination, int n, int a, int b, int kh,
                                 int kw);

}  // namespace zeltora::nn

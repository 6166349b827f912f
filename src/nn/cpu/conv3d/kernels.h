// The paths of Conv3D and their kernels. The operator has checked everything: kernels trust their records.
//
//   plain weights       sliding window: the whole layer, 3 x 3 x 3 of stride 1 only
//   blocks              strips of the input that a row of 4 (uint8: 8) outputs reads, 4 input channels
//                       interleaved, feed kernels of 4 output channels
//   Winograd            F(2, 3) along D, H and W on transformed weights, 3 x 3 x 3 of stride 1 only
//   matrix              panels of 8 output columns by all taps, times the weight matrix
//
// Float sums take their taps in the order of the weights, each in one fused multiply-add. Byte sums are
// exact.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "nn/cpu/common/conv_output.h"
#include "nn/cpu/conv3d/volume.h"

namespace zeltora::nn::conv3d {

// One batch item.
template <class T>
struct Conv3dFrame {
  Volume<const T> input;  // bordered, unless the path borders it itself
  Volume<T> output;
  int32_t group = 1;
  std::array<AxisWindow, 3> window;  // the pads are the node's
  Conv3dBorderMode border = Conv3dBorderMode::kConstant;
  T fill = 0;
  const T* weights = nullptr;
  ConvOutput<T> stage;
  uint8_t weight_zero_point = 0;  // uint8
  uint8_t input_zero_point = 0;   // uint8, Winograd only
  void* work = nullptr;
};

// One call of a block kernel: 4 output channels, one row of 4 (uint8: 8) output columns of one slice.
template <class T>
struct Conv3dBlockFrame {
  const T* strip = nullptr;
  ptrdiff_t chunk_stride = 0, slice_stride = 0, row_stride = 0;  // of the strip, in elements
  const T* weights = nullptr;                                    // the block's
  int32_t slice = 0;                                             // of the output
  int32_t inputs = 0;  // the group's input channels; depthwise, the index of the strip's chunk
  std::array<AxisWindow, 3> window;
  const ConvOutput<T>* stage = nullptr;
  uint8_t weight_zero_point = 0;
  TileTarget<T> target;
  int32_t columns = 0;  // that exist, of the call's
};

template <class Routine>
struct Conv3dKernelEntry {
  std::array<int32_t, 9> window;  // kernel, stride and dilation, each D, H, W
  int32_t depthwise = 0;
  Routine routine = nullptr;
};

// Ends at the first entry whose kernel depth is 0.
template <class Routine>
using Conv3dKernelTable = std::array<Conv3dKernelEntry<Routine>, 32>;

// The first entry for the window, or null.
template <class Routine>
constexpr Routine FindKernel(const Conv3dKernelTable<Routine>& table, const std::array<AxisWindow, 3>& window,
                             bool depthwise) {
  const std::array<int32_t, 9> wanted = {
      window[kDepth].kernel,   window[kRows].kernel,   window[kColumns].kernel,
      window[kDepth].stride,   window[kRows].stride,   window[kColumns].stride,
      window[kDepth].dilation, window[kRows].dilation, window[kColumns].dilation};
  for (const auto& entry : table) {
    if (entry.window[0] == 0) break;
    if (entry.window == wanted && entry.depthwise == int32_t{depthwise} && entry.routine)
      return entry.routine;
  }
  return nullptr;
}

using FloatLayerKernel = void (*)(const Conv3dFrame<float>*);
using ByteLayerKernel = void (*)(const Conv3dFrame<uint8_t>*);
using FloatBlockKernel = void (*)(const Conv3dBlockFrame<float>*);
using ByteBlockKernel = void (*)(const Conv3dBlockFrame<uint8_t>*);

extern const Conv3dKernelTable<FloatLayerKernel> kFloatSlidingKernels;
extern const Conv3dKernelTable<ByteLayerKernel> kByteSlidingKernels;
extern const Conv3dKernelTable<FloatBlockKernel> kFloatBlockKernels;
extern const Conv3dKernelTable<ByteBlockKernel> kByteBlockKernels;

// The sliding window. Uint8 keeps a volume of int32 sums of one output channel in the work area.
void mf_Kivo_Conv3D_SLIDEW_3x3x3s1_Neon_FL(const Conv3dFrame<float>* frame);
void mf_Kivo_Conv3D_SLIDEW_3x3x3s1_Neon_U8(const Conv3dFrame<uint8_t>* frame);

// Block kernels: grouped ones for a window, any grouped one, any depthwise one.
void mf_Kivo_Conv3D_3x3x3s1_Neon_FL(const Conv3dBlockFrame<float>* frame);
void mf_Kivo_Conv3D_3x3x3s2_Neon_FL(const Conv3dBlockFrame<float>* frame);
void mf_Kivo_Conv3D_Grouped_Neon_FL(const Conv3dBlockFrame<float>* frame);
void mf_Kivo_Conv3D_Generic_Neon_FL(const Conv3dBlockFrame<float>* frame);
void mf_Kivo_Conv3D_3x3x3s1_Neon_U8(const Conv3dBlockFrame<uint8_t>* frame);
void mf_Kivo_Conv3D_3x3x3s2_Neon_U8(const Conv3dBlockFrame<uint8_t>* frame);
void mf_Kivo_Conv3D_Generic_Neon_U8(const Conv3dBlockFrame<uint8_t>* frame);
void mf_Kivo_Conv3D_GenericDW_Neon_U8(const Conv3dBlockFrame<uint8_t>* frame);

// The paths, on a bordered input but for the matrix, which borders as it gathers.
template <class T>
void RunSlidingWindow(const Conv3dFrame<T>& frame);
template <class T>
void RunBlocks(const Conv3dFrame<T>& frame, bool depthwise);
template <class T>
void RunWinograd(const Conv3dFrame<T>& frame);
template <class T>
void RunMatrix(const Conv3dFrame<T>& frame);

// The Winograd output transform of one tile: 64 vectors of 4 output channels to 2 x 2 x 2, index
// 4 * d + 2 * h + w. Lanes wrap.
void mf_Kivo_Conv3D_TransformRows_U8(const int32x4_t* products, int32x4_t* results);

// Zeroes a 4 x 4 x 16 tile of int16 and copies `planes` x `rows` x `width` bytes into it less the zero point.
void mf_Kivo_Conv3D_PackTile_U8(const uint8_t* source, int planes, int rows, int width,
                                ptrdiff_t plane_stride, ptrdiff_t row_stride, int16_t* tile,
                                uint8_t zero_point);

// The worker of the operator for one batch item, after the operator's checks: 0, or 2 or 7 with nothing
// written.
KivoStatus mf_Kivo_Conv3D_FL_Struct_Set(Node node, int batch);
KivoStatus mf_Kivo_Conv3D_U8_Struct_Set(Node node, int batch);

}  // namespace zeltora::nn::conv3d

/*
 * Finds the kernel function for a layer by comparing the layer's shape with tables of window
 * shapes. Float and quantized kernels have separate tables, each again split into depthwise and
 * dense, and one search template serves them all. A kernel can be chosen only if it is listed
 * here, and a shape without an entry yields nullptr.
 */
#include "nn/cpu/conv/kernel_choice.h"

#include <span>

#include "nn/cpu/conv/window.h"

namespace zeltora::nn::conv {
namespace {

// The kernel's function type is a parameter, so that Find can search the float and the quantized
// tables alike.
template <class Kernel>
struct Entry {
  // Other fields of Window, such as `channels`, keep their defaults here and take no part in the
  // search.
  Window window;  // rows, columns, stride, dilation
  Kernel* kernel;
};

// No shape occurs twice within a table, so the order of the entries does not affect the choice. A
// duplicate would never be reached, since the first match wins. Note that {7, 6, 1, 1} is seven
// rows by six columns; a layer of six rows by seven columns does not match it.
constexpr Entry<ConvKernel> kFloatDepthwise[] = {
    {{2, 2, 1, 1}, mf_Kivo_ConvDW2x2s1_Neon_FL},   {{3, 3, 1, 1}, mf_Kivo_ConvDW3x3s1_Neon_FL},
    {{3, 3, 1, 2}, mf_Kivo_ConvDW3x3s1d2_Neon_FL}, {{3, 3, 1, 4}, mf_Kivo_ConvDW3x3s1d4_Neon_FL},
    {{3, 3, 2, 1}, mf_Kivo_ConvDW3x3s2_Neon_FL},   {{5, 5, 1, 1}, mf_Kivo_ConvDW5x5s1_Neon_FL},
    {{5, 5, 2, 1}, mf_Kivo_ConvDW5x5s2_Neon_FL},   {{7, 6, 1, 1}, mf_Kivo_ConvDW7x6s1_Neon_FL},
    {{7, 7, 1, 1}, mf_Kivo_ConvDW7x7s1_Neon_FL},   {{7, 7, 2, 1}, mf_Kivo_ConvDW7x7s2_Neon_FL},
};

constexpr Entry<ConvKernel> kFloatDense[] = {
    {{1, 1, 1, 1}, mf_Kivo_Conv1x1s1_Neon_FL},     {{1, 1, 2, 1}, mf_Kivo_Conv1x1s2_Neon_FL},
    {{1, 3, 1, 1}, mf_Kivo_Conv1x3s1_Neon_FL},     {{1, 5, 1, 1}, mf_Kivo_Conv1x5s1_Neon_FL},
    {{1, 7, 1, 1}, mf_Kivo_Conv1x7s1_Neon_FL},     {{2, 2, 1, 1}, mf_Kivo_Conv2x2s1_Neon_FL},
    {{2, 2, 2, 1}, mf_Kivo_Conv2x2s2_Neon_FL},     {{3, 1, 1, 1}, mf_Kivo_Conv3x1s1_Neon_FL},
    {{5, 1, 1, 1}, mf_Kivo_Conv5x1s1_Neon_FL},     {{7, 1, 1, 1}, mf_Kivo_Conv7x1s1_Neon_FL},
    {{3, 3, 1, 1}, mf_Kivo_Conv3x3s1_Neon_FL},     {{3, 3, 1, 2}, mf_Kivo_Conv3x3s1d2_Neon_FL},
    {{3, 3, 1, 4}, mf_Kivo_Conv3x3s1d4_Neon_FL},   {{3, 3, 1, 8}, mf_Kivo_Conv3x3s1d8_Neon_FL},
    {{3, 3, 1, 16}, mf_Kivo_Conv3x3s1d16_Neon_FL}, {{3, 3, 2, 1}, mf_Kivo_Conv3x3s2_Neon_FL},
    {{4, 4, 4, 1}, mf_Kivo_Conv4x4s4_Neon_FL},     {{5, 5, 1, 1}, mf_Kivo_Conv5x5s1_Neon_FL},
    {{5, 5, 2, 1}, mf_Kivo_Conv5x5s2_Neon_FL},     {{5, 5, 3, 1}, mf_Kivo_Conv5x5s3_Neon_FL},
    {{7, 7, 1, 1}, mf_Kivo_Conv7x7s1_Neon_FL},     {{7, 7, 2, 1}, mf_Kivo_Conv7x7s2_Neon_FL},
    {{7, 7, 3, 1}, mf_Kivo_Conv7x7s3_Neon_FL},     {{9, 9, 1, 1}, mf_Kivo_Conv9x9s1_Neon_FL},
};

constexpr Entry<QuantConvKernel> kQuantDepthwise[] = {
    {{3, 3, 1, 1}, mf_Kivo_ConvDW3x3s1_Neon_Quant},
    {{3, 3, 2, 1}, mf_Kivo_ConvDW3x3s2_Neon_Quant},
    {{7, 7, 1, 1}, mf_Kivo_ConvDW7x7s1_Neon_Quant},
};

// Float shapes without a quantized counterpart are 2 x 2 at stride 2, 3 x 3 at dilation 16, 5 x 5
// at stride 3 and 9 x 9.
constexpr Entry<QuantConvKernel> kQuantDense[] = {
    {{1, 1, 1, 1}, mf_Kivo_Conv1x1s1_Neon_Quant},   {{1, 1, 2, 1}, mf_Kivo_Conv1x1s2_Neon_Quant},
    {{1, 3, 1, 1}, mf_Kivo_Conv1x3s1_Neon_Quant},   {{1, 5, 1, 1}, mf_Kivo_Conv1x5s1_Neon_Quant},
    {{1, 7, 1, 1}, mf_Kivo_Conv1x7s1_Neon_Quant},   {{2, 2, 1, 1}, mf_Kivo_Conv2x2s1_Neon_Quant},
    {{3, 1, 1, 1}, mf_Kivo_Conv3x1s1_Neon_Quant},   {{5, 1, 1, 1}, mf_Kivo_Conv5x1s1_Neon_Quant},
    {{7, 1, 1, 1}, mf_Kivo_Conv7x1s1_Neon_Quant},   {{3, 3, 1, 1}, mf_Kivo_Conv3x3s1_Neon_Quant},
    {{3, 3, 1, 2}, mf_Kivo_Conv3x3s1d2_Neon_Quant}, {{3, 3, 1, 4}, mf_Kivo_Conv3x3s1d4_Neon_Quant},
    {{3, 3, 1, 8}, mf_Kivo_Conv3x3s1d8_Neon_Quant}, {{3, 3, 2, 1}, mf_Kivo_Conv3x3s2_Neon_Quant},
    {{4, 4, 4, 1}, mf_Kivo_Conv4x4s4_Neon_Quant},   {{5, 5, 1, 1}, mf_Kivo_Conv5x5s1_Neon_Quant},
    {{5, 5, 2, 1}, mf_Kivo_Conv5x5s2_Neon_Quant},   {{7, 7, 1, 1}, mf_Kivo_Conv7x7s1_Neon_Quant},
    {{7, 7, 2, 1}, mf_Kivo_Conv7x7s2_Neon_Quant},   {{7, 7, 3, 1}, mf_Kivo_Conv7x7s3_Neon_Quant},
};

template <class Kernel>
Kernel* Find(const LayerShape& shape, std::span<const Entry<Kernel>> depthwise,
             std::span<const Entry<Kernel>> dense) {
  // Only one table is searched: a depthwise layer without an entry does not fall back to a dense
  // kernel.
  for (const auto& [window, kernel] : shape.depthwise() ? depthwise : dense) {
    // An entry has one stride and one dilation for both directions, so a 3 x 3 layer with stride 1
    // down and 2 across matches nothing.
    if (shape.vertical == Slide{window.rows, window.stride, window.dilation} &&
        shape.horizontal == Slide{window.columns, window.stride, window.dilation}) {
      return kernel;
    }
  }
  // The caller has to test for this before calling the kernel.
  return nullptr;
}

}  // namespace

ConvKernel* ChooseFloatKernel(const LayerShape& shape) {
  // The template argument has to be spelled out, because it cannot be deduced from an array passed
  // as a span.
  return Find<ConvKernel>(shape, kFloatDepthwise, kFloatDense);
}

QuantConvKernel* ChooseQuantKernel(const LayerShape& shape) {
  // A shape that has a float kernel may still give nullptr here, so the two choices cannot stand
  // in for each other.
  return Find<QuantConvKernel>(shape, kQuantDepthwise, kQuantDense);
}

}  // namespace zeltora::nn::conv

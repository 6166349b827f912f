/*
 * Looks a deconvolution window up in one of two constant tables, float or uint8, to pick its NEON
 * kernel. Both public functions pass their table to the same search, which returns the kernel
 * together with its window, or an empty choice that tests false.
 */
#include <span>

#include "nn/cpu/deconv/kernels.h"

namespace zeltora::nn {
namespace {

template <class Kernel>
struct Entry {
  DeconvKernelWindow window;
  Kernel* kernel;
};

// No size and stride pair occurs twice, so the order of entries does not affect the result.
constexpr Entry<DeConvKernel> kFloatKernels[] = {
    {{2, 2}, mf_Kivo_DeConv2x2s2_Neon_FL},
    {{3, 2}, mf_Kivo_DeConv3x3s2_Neon_FL},
    {{3, 1}, mf_Kivo_DeConv3x3s1_Neon_assembly_FL_64},
    {{4, 4}, mf_Kivo_DeConv4x4s4_Neon_FL},
    {{4, 2}, mf_Kivo_DeConv4x4s2_Neon_FL},
    {{4, 1}, mf_Kivo_DeConv4x4s1_Neon_FL},
    {{8, 8}, mf_Kivo_DeConv8x8s8_Neon_FL},
};

constexpr Entry<QuantDeConvKernel> kQuantKernels[] = {
    {{4, 4}, mf_Kivo_DeConv4x4s4_Neon_Quant}, {{4, 2}, mf_Kivo_DeConv4x4s2_Neon_Quant},
    {{4, 1}, mf_Kivo_DeConv4x4s1_Neon_Quant}, {{3, 2}, mf_Kivo_DeConv3x3s2_Neon_Quant},
    {{3, 1}, mf_Kivo_DeConv3x3s1_Neon_Quant}, {{2, 2}, mf_Kivo_DeConv2x2s2_Neon_Quant},
};

template <class Kernel>
DeconvKernelChoice<Kernel> Find(std::span<const Entry<Kernel>> entries, int kernel_h, int kernel_w,
                                int stride_h, int stride_w, int dilation_h, int dilation_w) {
  // Past this test the height values stand for both axes, so the loop compares only them. A 3x3
  // window with strides 2 and 1 ends here, although 3x3 has an entry for either stride.
  if (kernel_h != kernel_w || stride_h != stride_w || dilation_h != 1 || dilation_w != 1) return {};
  for (const auto& [window, kernel] : entries) {
    if (window.size == kernel_h && window.stride == stride_h) return {kernel, window};
  }
  return {};
}

}  // namespace

DeconvKernelChoice<DeConvKernel> ChooseFloatDeconvKernel(int kernel_h, int kernel_w, int stride_h,
                                                         int stride_w, int dilation_h, int dilation_w) {
  // Kernel is spelled out because it cannot be deduced from an array through the conversion to
  // span.
  return Find<DeConvKernel>(kFloatKernels, kernel_h, kernel_w, stride_h, stride_w, dilation_h, dilation_w);
}

DeconvKernelChoice<QuantDeConvKernel> ChooseQuantDeconvKernel(int kernel_h, int kernel_w, int stride_h,
                                                              int stride_w, int dilation_h, int dilation_w) {
  return Find<QuantDeConvKernel>(kQuantKernels, kernel_h, kernel_w, stride_h, stride_w, dilation_h,
                                 dilation_w);
}

}  // namespace zeltora::nn

// The kernels of Pooling3D. They read a pack, [plane][row][column][channel] with four channels side by side,
// so that a vector is one position of four windows. A call makes one block of neighbouring outputs for each
// of the four channels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zeltora::nn {

inline constexpr int kPackedChannels = 4;

template <class T>
inline constexpr int kPooling3dBlock = sizeof(T) == 1 ? 8 : 4;

template <class T>
struct Pooling3DKernelArgs {
  const T* pack = nullptr;  // the first plane of the windows; it has kernel_h rows
  int pack_columns = 0;
  int kernel_d = 0, kernel_h = 0, kernel_w = 0;
  int stride_w = 0;
  std::array<float, kPooling3dBlock<T>> factors = {};  // an average's, for each output of the block
  std::array<T*, kPackedChannels> outputs = {};        // null for a channel that does not exist
  int count = 0;                                       // how much of the block to store
};

template <class T>
using Pooling3dKernel = void (*)(const Pooling3DKernelArgs<T>&);

// A NaN comes through a maximum. Sums run over planes, then rows, then columns.
void mf_Kivo_MaxPooling3D_Neon_FL(const Pooling3DKernelArgs<float>& args);
void mf_Kivo_AvePooling3D_Neon_FL(const Pooling3DKernelArgs<float>& args);
void mf_Kivo_MaxPooling3D_Neon_Qua(const Pooling3DKernelArgs<uint8_t>& args);
void mf_Kivo_AvePooling3D_Neon_Qua(const Pooling3DKernelArgs<uint8_t>& args);

// For 3 x 3 x 3 windows that are one or two columns apart.
void mf_Kivo_MaxPooling3D_K3S1_Neon_FL(const Pooling3DKernelArgs<float>& args);
void mf_Kivo_MaxPooling3D_K3S2_Neon_FL(const Pooling3DKernelArgs<float>& args);

}  // namespace zeltora::nn

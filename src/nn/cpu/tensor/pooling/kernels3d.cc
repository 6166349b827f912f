/*
 * Pools a pack of four interleaved channels into one block of neighbouring outputs, four floats or
 * eight bytes for each channel. The general kernels walk the first window with ForEachTap and fold
 * each tap into the vectors of the whole block, while MaxOfCubes shares column maxima between
 * windows. Either way the results lie with a position's channels side by side, so a transpose
 * gathers each channel before StoreChannel writes it. Nothing is clipped while reading: the pack
 * must hold the windows of a full block even if `count` is smaller.
 */
#include "nn/cpu/tensor/pooling/kernels3d.h"

#include <cstring>
#include <limits>

#include "base/unroll.h"
#include "nn/cpu/common/lane_map.h"

namespace zeltora::nn {
namespace {

// Calls visit(element, step) for each position of the block's first window. The same position of the next
// window lies `step` further.
template <class T, class Visit>
ZELTORA_ALWAYS_INLINE void ForEachTap(const Pooling3DKernelArgs<T>& args, Visit visit) {
  const ptrdiff_t step = ptrdiff_t{args.stride_w} * kPackedChannels;
  const T* row = args.pack;
  // Planes follow each other without a gap, each kernel_h rows high, so the rows of all planes are
  // walked as one run.
  for (int rows = args.kernel_d * args.kernel_h; rows > 0;
       --rows, row += args.pack_columns * kPackedChannels) {
    for (int x = 0; x < args.kernel_w; ++x) visit(row + x * kPackedChannels, step);
  }
}

template <class T, class Vector>
ZELTORA_ALWAYS_INLINE void StoreChannel(const Pooling3DKernelArgs<T>& args, int channel, Vector block) {
  if (!args.outputs[channel]) return;
  // A full block is stored with a constant size; a partial one takes its length from `count`, so 3
  // floats write 12 bytes and leave what follows untouched.
  if (args.count == kPooling3dBlock<T>) return StoreFirstBytes(args.outputs[channel], block, sizeof(block));
  StoreFirstBytes(args.outputs[channel], block, args.count * sizeof(T));
}

// A vector for each position of the block.
struct FloatBlock {
  explicit FloatBlock(float start)
      : at{vdupq_n_f32(start), vdupq_n_f32(start), vdupq_n_f32(start), vdupq_n_f32(start)} {}

  ZELTORA_ALWAYS_INLINE void StoreTransposed(const Pooling3DKernelArgs<float>& args) const {
    // With positions a to d, even_low is a0 c0 a1 c1 and odd_low is b0 d0 b1 d1; zipping these
    // gives a0 b0 c0 d0, which is channel 0.
    const float32x4_t even_low = vzip1q_f32(at[0], at[2]), even_high = vzip2q_f32(at[0], at[2]);
    const float32x4_t odd_low = vzip1q_f32(at[1], at[3]), odd_high = vzip2q_f32(at[1], at[3]);
    StoreChannel(args, 0, vzip1q_f32(even_low, odd_low));
    StoreChannel(args, 1, vzip2q_f32(even_low, odd_low));
    StoreChannel(args, 2, vzip1q_f32(even_high, odd_high));
    StoreChannel(args, 3, vzip2q_f32(even_high, odd_high));
  }

  float32x4_t at[4];
};

// Neighbouring windows share columns, so each column's maximum over a plane's rows is taken once.
template <int kStride>
void MaxOfCubes(const Pooling3DKernelArgs<float>& args) {
  // The last of four windows starts at column 3 * kStride and is 3 wide, so 6 or 9 columns are
  // read. This is also taken as the row pitch: pack_columns is not consulted and must equal it.
  constexpr int kColumns = 3 + 3 * kStride, kRow = kColumns * kPackedChannels;
  FloatBlock block(std::numeric_limits<float>::lowest());
  for (int z = 0; z < 3; ++z) {
    float32x4_t columns[kColumns];
    Unroll<kColumns>([&](auto x) ZELTORA_INLINE_LAMBDA {
      const float* const top = args.pack + 3 * z * kRow + x * kPackedChannels;
      columns[x] = vmaxq_f32(vmaxq_f32(vld1q_f32(top), vld1q_f32(top + kRow)), vld1q_f32(top + 2 * kRow));
    });
    Unroll<4>([&](auto p) ZELTORA_INLINE_LAMBDA {
      const float32x4_t* const window = columns + p * kStride;
      block.at[p] = vmaxq_f32(vmaxq_f32(block.at[p], window[0]), vmaxq_f32(window[1], window[2]));
    });
  }
  block.StoreTransposed(args);
}

// The four channels of two positions that lie `step` apart.
ZELTORA_ALWAYS_INLINE uint8x8_t LoadTwoPositions(const uint8_t* from, ptrdiff_t step) {
  // Copies exactly four bytes for each position, so nothing past a position is read and `from`
  // needs no alignment.
  uint32_t words[2];
  std::memcpy(&words[0], from, sizeof(uint32_t));
  std::memcpy(&words[1], from + step, sizeof(uint32_t));
  return vreinterpret_u8_u32(vset_lane_u32(words[1], vdup_n_u32(words[0]), 1));
}

// `pairs` holds two positions in each vector.
ZELTORA_ALWAYS_INLINE void StoreTransposed(const Pooling3DKernelArgs<uint8_t>& args,
                                           const uint8x8_t (&pairs)[4]) {
  // Each unzip halves the distance between equal channels: `first` splits channels 0 and 2 from 1
  // and 3, and the second round separates those, leaving eight positions of one channel in order.
  const uint8x8x2_t first = vuzp_u8(pairs[0], pairs[1]), second = vuzp_u8(pairs[2], pairs[3]);
  const uint8x8x2_t even = vuzp_u8(first.val[0], second.val[0]), odd = vuzp_u8(first.val[1], second.val[1]);
  StoreChannel(args, 0, even.val[0]);
  StoreChannel(args, 1, odd.val[0]);
  StoreChannel(args, 2, even.val[1]);
  StoreChannel(args, 3, odd.val[1]);
}

}  // namespace

void mf_Kivo_MaxPooling3D_K3S1_Neon_FL(const Pooling3DKernelArgs<float>& args) { MaxOfCubes<1>(args); }
void mf_Kivo_MaxPooling3D_K3S2_Neon_FL(const Pooling3DKernelArgs<float>& args) { MaxOfCubes<2>(args); }

void mf_Kivo_MaxPooling3D_Neon_FL(const Pooling3DKernelArgs<float>& args) {
  FloatBlock block(std::numeric_limits<float>::lowest());
  ForEachTap(args, [&](const float* tap, ptrdiff_t step) ZELTORA_INLINE_LAMBDA {
    Unroll<4>([&](auto p)
                  ZELTORA_INLINE_LAMBDA { block.at[p] = vmaxq_f32(block.at[p], vld1q_f32(tap + p * step)); });
  });
  block.StoreTransposed(args);
}

void mf_Kivo_AvePooling3D_Neon_FL(const Pooling3DKernelArgs<float>& args) {
  FloatBlock block(0);
  ForEachTap(args, [&](const float* tap, ptrdiff_t step) ZELTORA_INLINE_LAMBDA {
    Unroll<4>([&](auto p)
                  ZELTORA_INLINE_LAMBDA { block.at[p] = vaddq_f32(block.at[p], vld1q_f32(tap + p * step)); });
  });
  // Each position has its own factor, applied to all four channels, so windows in one block may
  // divide by different counts.
  Unroll<4>([&](auto p) ZELTORA_INLINE_LAMBDA { block.at[p] = vmulq_n_f32(block.at[p], args.factors[p]); });
  block.StoreTransposed(args);
}

void mf_Kivo_MaxPooling3D_Neon_Qua(const Pooling3DKernelArgs<uint8_t>& args) {
  uint8x8_t pairs[4] = {};
  ForEachTap(args, [&](const uint8_t* tap, ptrdiff_t step) ZELTORA_INLINE_LAMBDA {
    Unroll<4>([&](auto p) ZELTORA_INLINE_LAMBDA {
      pairs[p] = vmax_u8(pairs[p], LoadTwoPositions(tap + 2 * p * step, step));
    });
  });
  StoreTransposed(args, pairs);
}

void mf_Kivo_AvePooling3D_Neon_Qua(const Pooling3DKernelArgs<uint8_t>& args) {
  // Sums need 32 bits: in 16 bits, 258 taps of 255 would already overflow.
  uint32x4_t sums[8] = {};
  ForEachTap(args, [&](const uint8_t* tap, ptrdiff_t step) ZELTORA_INLINE_LAMBDA {
    Unroll<4>([&](auto p) ZELTORA_INLINE_LAMBDA {
      const uint16x8_t pair = vmovl_u8(LoadTwoPositions(tap + 2 * p * step, step));
      sums[2 * p] = vaddw_u16(sums[2 * p], vget_low_u16(pair));
      sums[2 * p + 1] = vaddw_high_u16(sums[2 * p + 1], pair);
    });
  });
  // Adding a half before the truncation rounds halves up: a sum of 20 with a factor of 0.125 gives
  // 2.5, then 3.
  const auto rounded = [&](int p) ZELTORA_INLINE_LAMBDA {
    return vaddq_f32(vmulq_n_f32(vcvtq_f32_u32(sums[p]), args.factors[p]), vdupq_n_f32(0.5f));
  };
  uint8x8_t pairs[4];
  Unroll<4>([&](auto p)
                ZELTORA_INLINE_LAMBDA { pairs[p] = TruncateToBytes(rounded(2 * p), rounded(2 * p + 1)); });
  StoreTransposed(args, pairs);
}

}  // namespace zeltora::nn

/*
 * Copies a block of elements between two strided placements, widening bytes to floats or swapping
 * byte pairs on the way when asked. CopyBlock leaves an empty block alone, otherwise picks a
 * kernel by the kind of copy and hands it both sides as one BlockCopy. The kernels walk items,
 * channels and slices through ForEachPlane or ForEachRow; Copy and Widen choose a faster path by
 * the column steps and fall back to CopyByElement. No state outlives a call, and both placements
 * must lie inside their buffers.
 */
#include "nn/cpu/image/strided_copy.h"

#include <cstdint>
#include <type_traits>

#include "base/neon.h"
#include "base/plane.h"

namespace zeltora::nn {
namespace {

// Steps count elements, and a change of type is a plain conversion. A count of 0 does nothing, so
// the vector loops can hand over their tail without a test.
template <class From, class To>
void ConvertRow(const From* source, ptrdiff_t source_step, To* destination, ptrdiff_t step, int count) {
  for (int x = 0; x < count; ++x) destination[x * step] = source[x * source_step];
}

void WidenRow(const uint8_t* source, float* destination, int count) {
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    // Bytes widen to 16, then 32 bits, then to float, with no scaling: 255 becomes 255.0. With 19
    // elements, two rounds do 16 and ConvertRow the last 3.
    const uint16x8_t halves = vmovl_u8(vld1_u8(source + x));
    vst1q_f32(destination + x, vcvtq_f32_u32(vmovl_u16(vget_low_u16(halves))));
    vst1q_f32(destination + x + 4, vcvtq_f32_u32(vmovl_high_u16(halves)));
  }
  ConvertRow(source + x, 1, destination + x, 1, count - x);
}

void SwapPairsOfRow(const uint8_t* source, uint8_t* destination, int count) {
  int x = 0;
  for (; x + 16 <= count; x += 16) vst1q_u8(destination + x, vrev16q_u8(vld1q_u8(source + x)));
  for (; x + 2 <= count; x += 2) {
    // The first byte is held back, so the swap also works when source and destination are the same
    // row.
    const uint8_t first = source[x];
    destination[x] = source[x + 1];
    destination[x + 1] = first;
  }
  if (x < count) destination[x] = source[x];
}

// The vector part of turning three planes, `plane` elements apart, into pixels. Returns the pixels done.
int InterleaveVectors(const float* source, ptrdiff_t plane, float* pixels, int count) {
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    const float* from = source + x;
    const float32x4x3_t planes = {{vld1q_f32(from), vld1q_f32(from + plane), vld1q_f32(from + 2 * plane)}};
    vst3q_f32(pixels + 3 * x, planes);
  }
  return x;
}

int InterleaveVectors(const uint8_t* source, ptrdiff_t plane, uint8_t* pixels, int count) {
  int x = 0;
  for (; x + 16 <= count; x += 16) {
    const uint8_t* from = source + x;
    const uint8x16x3_t planes = {{vld1q_u8(from), vld1q_u8(from + plane), vld1q_u8(from + 2 * plane)}};
    vst3q_u8(pixels + 3 * x, planes);
  }
  // One half-size step shortens the scalar tail to at most 7 pixels. With 30 pixels, 16 and then 8
  // are done and 24 is returned.
  if (x + 8 > count) return x;
  const uint8_t* from = source + x;
  const uint8x8x3_t planes = {{vld1_u8(from), vld1_u8(from + plane), vld1_u8(from + 2 * plane)}};
  vst3_u8(pixels + 3 * x, planes);
  return x + 8;
}

template <class From, class To>
struct BlockCopy {
  BlockExtent extent;
  const From* source;
  BlockPlacement from;
  To* destination;
  BlockPlacement to;

  // Calls body(source plane, destination plane) for every slice of the first `channels` channels.
  template <class Body>
  void ForEachPlane(int channels, Body body) const {
    for (int n = 0; n < extent.items; ++n) {
      for (int c = 0; c < channels; ++c) {
        for (int d = 0; d < extent.slices; ++d) {
          body(PlaneAt(source, from, n, c, d), PlaneAt(destination, to, n, c, d));
        }
      }
    }
  }

  template <class Body>
  void ForEachRow(int channels, Body body) const {
    ForEachPlane(channels, [&](Plane<const From> in, Plane<To> out) {
      for (int y = 0; y < extent.rows; ++y) body(in.row(y), out.row(y));
    });
  }

  template <class T>
  Plane<T> PlaneAt(T* data, const BlockPlacement& place, int n, int c, int d) const {
    // The plane carries the row pitch but not the column step, so a body that meets steps other
    // than 1 must take them from the block.
    return {data + place.offset + n * place.item + c * place.channel + d * place.slice, extent.columns,
            extent.rows, place.row};
  }

  bool rows_are_contiguous() const { return from.column == 1 && to.column == 1; }
  bool interleaves_three_planes() const {
    // Matches planar input to packed three-channel pixels: neighbouring output channels are 1
    // apart and pixels 3 apart.
    return extent.channels == 3 && from.column == 1 && to.column == 3 && to.channel == 1;
  }
};

template <class From, class To>
void CopyByElement(const BlockCopy<From, To>& block) {
  block.ForEachRow(block.extent.channels, [&](const From* in, To* out) {
    ConvertRow(in, block.from.column, out, block.to.column, block.extent.columns);
  });
}

template <class T>
void InterleaveThreePlanes(const BlockCopy<T, T>& block) {
  const int width = block.extent.columns;
  const ptrdiff_t plane = block.from.channel;
  // Only channel 0 is walked, because each call reaches the other two planes through `plane` and
  // writes all three channels. Walking 3 channels would write shifted pixels.
  block.ForEachRow(1, [=](const T* in, T* out) {
    const int done = InterleaveVectors(in, plane, out, width);
    for (int c = 0; c < 3; ++c) {
      for (int x = done; x < width; ++x) out[3 * x + c] = in[c * plane + x];
    }
  });
}

template <class T>
void Copy(const BlockCopy<T, T>& block) {
  if (block.rows_are_contiguous()) return block.ForEachPlane(block.extent.channels, CopyPlane<T>);
  // InterleaveVectors has no uint16_t overload, so this branch must not be compiled for half
  // words.
  if constexpr (!std::is_same_v<T, uint16_t>) {
    if (block.interleaves_three_planes()) return InterleaveThreePlanes(block);
  }
  CopyByElement(block);
}

void Widen(const BlockCopy<uint8_t, float>& block) {
  if (!block.rows_are_contiguous()) return CopyByElement(block);
  block.ForEachRow(block.extent.channels,
                   [&](const uint8_t* in, float* out) { WidenRow(in, out, block.extent.columns); });
}

// The column steps are not consulted; rows on both sides must be contiguous.
void SwapPairs(const BlockCopy<uint8_t, uint8_t>& block) {
  block.ForEachRow(block.extent.channels,
                   [&](const uint8_t* in, uint8_t* out) { SwapPairsOfRow(in, out, block.extent.columns); });
}

}  // namespace

void CopyBlock(ElementCopy copy, const BlockExtent& extent, const void* source, const BlockPlacement& from,
               void* destination, const BlockPlacement& to) {
  if (extent.empty()) return;
  // From and To are deduced from the kernel's signature, so the choice of kernel also fixes how
  // the untyped pointers are read.
  const auto run = [&]<class From, class To>(void (*kernel)(const BlockCopy<From, To>&)) {
    kernel({extent, static_cast<const From*>(source), from, static_cast<To*>(destination), to});
  };
  switch (copy) {
    case ElementCopy::kBytes:
      return run(Copy<uint8_t>);
    case ElementCopy::kBytePairsSwapped:
      return run(SwapPairs);
    case ElementCopy::kBytesToFloats:
      return run(Widen);
    case ElementCopy::kHalfWords:
      return run(Copy<uint16_t>);
    case ElementCopy::kWords:
      return run(Copy<float>);
  }
}

}  // namespace zeltora::nn

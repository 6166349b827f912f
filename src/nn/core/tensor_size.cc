#include "nn/core/tensor_size.h"

#include <algorithm>
#include <bit>
#include <initializer_list>

#include "base/numeric.h"

namespace zeltora::nn {
namespace {

constexpr int64_t kTooLarge = int64_t{1} << 40;

// Saturates, so that a factor of 0 still empties a product that was too large.
int64_t Product(std::initializer_list<int64_t> factors) {
  int64_t product = 1;
  for (const int64_t factor : factors) {
    if (factor < 0) return kTooLarge;
    if (__builtin_mul_overflow(product, factor, &product) || product > kTooLarge) product = kTooLarge;
  }
  return product;
}

int64_t Padded(int64_t extent, int32_t alignment) {
  return extent < 0 || alignment < 1 ? kTooLarge : RoundUp(extent, alignment);
}

// Operators round by masking, which is right only for a power of two.
int64_t MaskPadded(int64_t extent, int32_t alignment) {
  return std::has_single_bit(static_cast<uint32_t>(alignment)) ? Padded(extent, alignment) : kTooLarge;
}

// The layout rule with every step checked.
struct SizeArithmetic {
  static int64_t Pad(int64_t extent, int32_t alignment) { return Padded(extent, alignment); }
  static int64_t MaskPad(int64_t extent, int32_t alignment) { return MaskPadded(extent, alignment); }
  static int64_t Times(int64_t a, int64_t b) { return Product({a, b}); }
};

// What an upload reads: pictures have their pitches in the record, weights the multiples to round them to.
int64_t GpuConstantElements(const TensorRecord& tensor) {
  const auto [n, c, h, w, d] = tensor.dims.get();
  switch (tensor.layout) {
    case LayoutCode::kNchw:
    case LayoutCode::kNhwc:
    case LayoutCode::kNcdhw:
    case LayoutCode::kNdhwc:
      return Product({n, c, d, std::max(tensor.plane_rows(), h), std::max(tensor.row_pitch(), w)});
    default:
      return Product({n, Padded(Product({c, Padded(Product({h, w, d}), tensor.align.n)}), tensor.align.c)});
  }
}

}  // namespace

CpuStrides CpuStridesOf(const TensorRecord& tensor) { return CpuStridesIn<OperatorArithmetic>(tensor); }

// A tensor of another layout with D above 1 takes D times its items.
uint64_t CpuActivationBytes(const TensorRecord& tensor) {
  const Dims dims = tensor.dims;
  const int64_t items = tensor.layout == LayoutCode::kNcdhw ? dims.n : Product({dims.n, dims.d});
  return Product({items, CpuStridesIn<SizeArithmetic>(tensor).item, ElementBytes(tensor.type)});
}

uint64_t ConstantBytes(const TensorRecord& tensor, DeviceCode device) {
  const auto [n, c, h, w, d] = tensor.dims.get();
  int64_t elements = Product({n, c, h, w, d});
  if (device == DeviceCode::kGpu) {
    const bool has_pitches = tensor.row_pitch() > 0 && tensor.plane_rows() > 0;
    elements = std::max(elements, has_pitches ? GpuConstantElements(tensor) : kTooLarge);
  }
  return Product({elements, ElementBytes(tensor.type)});
}

}  // namespace zeltora::nn

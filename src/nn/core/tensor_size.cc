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

// As the operators compute it where align.n and align.h are at most 1, as they are but in fixed-point
// tensors: nothing is padded to a multiple then.
struct UnpaddedOperatorArithmetic : OperatorArithmetic {
  static constexpr int64_t Pad(int64_t extent, int32_t) { return extent; }
};

// Apart, so that the common records take no frame.
[[gnu::noinline]] uint64_t CheckedActivationBytes(const TensorRecord& tensor) {
  const Dims dims = tensor.dims;
  const int64_t items = tensor.layout == LayoutCode::kNcdhw ? dims.n : Product({dims.n, dims.d});
  return Product({items, CpuStridesIn<SizeArithmetic>(tensor).item, ElementBytes(tensor.type)});
}

}  // namespace

CpuStrides CpuStridesOf(const TensorRecord& tensor) {
  if (tensor.align.n <= 1 && tensor.align.h <= 1) [[likely]]
    return CpuStridesIn<UnpaddedOperatorArithmetic>(tensor);
  return CpuStridesIn<OperatorArithmetic>(tensor);
}

// A tensor of another layout with D above 1 takes D times its items.
//
// Where every dim, align.n, align.h and the alignment that rounds by masking lie in [1, 2^14] and that
// alignment is a power of two, the operators' arithmetic is the checked one: a row is below 2^16, a plane
// below 2^31, a channel below 2^45 and an item below 2^60, so that no product wraps; with no factor of 0 each
// stride is at most the item's, so that the checked item saturates only where the plain one passes the limit
// too, and the last product then saturates both alike.
uint64_t CpuActivationBytes(const TensorRecord& tensor) {
  const Dims dims = tensor.dims;
  const bool volume = tensor.layout == LayoutCode::kNcdhw;
  const bool padded_rows = tensor.type == DataTypeCode::kUint8 || tensor.type == DataTypeCode::kUint16;
  const int32_t mask = volume        ? tensor.row_align_5d()
                       : padded_rows ? tensor.row_align()
                                     : tensor.plane_align();
  const auto less_one = [](int32_t value) { return static_cast<uint32_t>(value) - 1; };
  const uint32_t above = less_one(dims.n) | less_one(dims.c) | less_one(dims.h) | less_one(dims.w) |
                         less_one(dims.d) | less_one(tensor.align.n) | less_one(tensor.align.h) |
                         less_one(mask);
  if (above < (uint32_t{1} << 14) && (mask & (mask - 1)) == 0) [[likely]] {
    const uint64_t items = volume ? dims.n : dims.n * dims.d;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(CpuStridesIn<OperatorArithmetic>(tensor).item),
                               items * ElementBytes(tensor.type), &bytes))
      return kTooLarge;
    return std::min<uint64_t>(bytes, kTooLarge);
  }
  return CheckedActivationBytes(tensor);
}

uint64_t ConstantBytes(const TensorRecord& tensor, DeviceCode device) {
  const auto [n, c, h, w, d] = tensor.dims.get();
  // Five dims in [0, 2^12) multiply to less than 2^60: the checked product is the plain one, limited.
  const bool small = static_cast<uint32_t>(n | c | h | w | d) < (uint32_t{1} << 12);
  int64_t elements = small ? std::min(int64_t{n} * c * h * w * d, kTooLarge) : Product({n, c, h, w, d});
  if (device == DeviceCode::kGpu) {
    const bool has_pitches = tensor.row_pitch() > 0 && tensor.plane_rows() > 0;
    elements = std::max(elements, has_pitches ? GpuConstantElements(tensor) : kTooLarge);
  }
  return Product({elements, ElementBytes(tensor.type)});
}

}  // namespace zeltora::nn

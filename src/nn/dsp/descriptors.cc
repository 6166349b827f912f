/*
 * Works out from a descriptor how many elements, padding included, one batch item takes and how
 * many bytes the whole buffer does. Three functions build on each other: DimProduct gives the
 * inner product, ElemCount completes it for the interleaved layouts, and BufferLength multiplies
 * by batch and element size.
 */
#include "nn/dsp/descriptors.h"

#include <algorithm>

#include "base/numeric.h"

namespace zeltora::nn::dsp {
namespace {

// An element count that saturates, so that dims from anywhere give a sound answer: one too large for
// any buffer stays too large.
class Count {
 public:
  static constexpr int64_t kLimit = int64_t{1} << 62;

  constexpr Count(int64_t value) : value_(value) {}
  constexpr int64_t get() const { return value_; }

  friend constexpr Count operator*(Count a, Count b) {
    int64_t product = 0;
    // On overflow the sign of the true product picks the limit; Clamp then also brings in products
    // that fit 64 bits but pass 2^62.
    if (__builtin_mul_overflow(a.value_, b.value_, &product))
      product = (a.value_ < 0) != (b.value_ < 0) ? -kLimit : kLimit;
    return Clamp(product);
  }
  friend constexpr Count operator+(Count a, Count b) { return Clamp(a.value_ + b.value_); }
  friend constexpr Count operator/(Count a, Count b) { return DivOrZero(a.value_, b.value_); }

 private:
  static constexpr Count Clamp(int64_t value) { return std::clamp(value, -kLimit, kLimit); }

  int64_t value_;
};

// The smallest multiple of `step` not below `value`, in the engine's arithmetic: truncating division, and
// a step of 0 gives 0. So a value of 0 rounds up to one step.
constexpr Count Up(Count value, Count step) { return ((value + -1) / step + 1) * step; }

struct Extents {
  Count n, c, h, w, d;
  Count a0, a1, a2, a3;

  explicit Extents(const DspTensorDesc& desc)
      : n(desc.dims[0]),
        c(desc.dims[1]),
        h(desc.dims[2]),
        w(desc.dims[3]),
        d(desc.dims[4]),
        a0(desc.align[0]),
        a1(desc.align[1]),
        a2(desc.align[2]),
        a3(desc.align[3]) {}
};

Count DimProduct(const DspTensorDesc& desc) {
  const Extents e(desc);
  switch (desc.layout) {
    case LayoutCode::kNchw:
    case LayoutCode::kYuyv:
    case LayoutCode::kYPlane:
    case LayoutCode::kUPlane:
    case LayoutCode::kVPlane:
    case LayoutCode::kUvPlane:
    case LayoutCode::kVuPlane:
      // Each alignment rounds a running product, not one extent. With c=3, h=5, w=10 and aligns
      // 16, 128, 1: the row is 16, the plane 80 becomes 128, the total is 384.
      return Up(e.c * Up(e.h * Up(e.w, e.a0), e.a1), e.a2);
    case LayoutCode::kNhwc:
    case LayoutCode::kNdhwc:
      return Up(e.c, e.a0);
    case LayoutCode::kNcdhw:
      return Up(e.c * Up(e.d * Up(e.h * Up(e.w, e.a0), e.a1), e.a2), e.a3);
    case LayoutCode::kNv21:
    case LayoutCode::kNv12:
      // Multiplies by 3 before halving, so the truncation comes last: 8 luma elements give 12.
      return Up(Up(e.h * Up(e.w, e.a0), e.a1) * 3 / 2, e.a2);
    case LayoutCode::kYv12:
    case LayoutCode::kI420:
      // Chroma rows are padded on their own with the luma alignment: w=6, h=4, a0=4 gives 32 +
      // 2*2*4 = 48.
      return Up(Up(e.w, e.a0) * e.h + Count(2) * (e.h / 2) * Up(e.w / 2, e.a0), e.a2);
    case LayoutCode::kYuv422p:
      return Up(e.h * (Up(e.w, e.a0) + Count(2) * Up(e.w / 2, e.a0)), e.a2);
    case LayoutCode::kBatchesOf128:
      return e.c * 128;
    default:
      return 0;
  }
}

Count ElemCount(const DspTensorDesc& desc) {
  const Extents e(desc);
  switch (desc.layout) {
    case LayoutCode::kNhwc:
      return Up(e.h * Up(e.w * DimProduct(desc), e.a1), e.a2);
    case LayoutCode::kNdhwc:
      return Up(e.d * Up(e.h * Up(e.w * DimProduct(desc), e.a1), e.a2), e.a3);
    case LayoutCode::kBatchesOf128:
      // Leaves out DimProduct's factor of 128, because BufferLength already counts whole groups in
      // the batch.
      return e.h * e.c * e.w;
    default:
      return DimProduct(desc);
  }
}

}  // namespace

void CopyWhilePositive(int32_t* to, const int32_t* from, int count) {
  for (int index = 0; index < count && from[index] >= 1; ++index) to[index] = from[index];
}

int64_t mf_Kivo_DspDesc_DimProduct(const DspTensorDesc& desc) { return DimProduct(desc).get(); }

int64_t mf_Kivo_DspDesc_ElemCount(const DspTensorDesc& desc) { return ElemCount(desc).get(); }

int64_t BufferLength(const DspTensorDesc& desc) {
  // A batch of 200 counts as 256, and a batch of 0 as 128; in the other layouts a batch of 0 gives
  // length 0.
  const Count batch = desc.layout == LayoutCode::kBatchesOf128 ? Up(desc.dims[0], 128) : Count(desc.dims[0]);
  return (batch * ElemCount(desc) * ElementBytes(desc.type)).get();
}

}  // namespace zeltora::nn::dsp

/*
 * Chooses, makes and measures the memory objects behind tensors. The creating functions lead to
 * one template, which makes a buffer in buffer mode and otherwise the image class that the layout
 * calls for. The pitch functions then tell how elements lie, either from the tensor's record or
 * from the object itself. The setters at the end keep a record's pitches in step with its dims.
 */
#include "nn/gpu/tensor_memory.h"

#include <memory>
#include <new>

#include "base/numeric.h"
#include "threading/thread.h"

namespace zeltora::nn::gpu {
namespace {

constexpr Box kAlignedRows = {1, 1, kGranule};

constexpr bool IsMatrix(LayoutCode layout) {
  return layout == LayoutCode::kConvWeights || layout == LayoutCode::kInnerProductWeights ||
         layout == LayoutCode::kDeconvWeights || layout == LayoutCode::kConv3dWeights;
}

// Single taps are packed densely; longer kernels start at texels.
Box MatrixAlignment(Box extents) {
  // An extent of 1 along x means a single tap. A 3-wide kernel in image mode instead has x rounded
  // to 4, so that each one begins a new texel.
  return mf_Kivo_GpuIsBufferMode() || extents.x == 1 ? kAlignedRows : Box{kGranule, 1, kGranule};
}

// Image is only used outside buffer mode. The caller owns the result; on failure the half-made
// object dies with the unique_ptr.
template <class Image>
OclData* Make(DataTypeCode type, Box extents, Box alignment, const ParentRegion* parent = nullptr) {
  std::unique_ptr<OclData> object;
  if (mf_Kivo_GpuIsBufferMode()) {
    object.reset(new (std::nothrow) OclDataBuffer);
  } else {
    object.reset(new (std::nothrow) Image);
  }
  bool made = false;
  // Null, which callers tell as memory, also where the driver ran out of it.
  RunCatchingBadAlloc([&] {
    // Stays false when the allocation gave null, when creation fails and when it throws bad_alloc,
    // so all three end as null.
    made = object && (parent ? object->CreateFromParent(type, extents, alignment, *parent)
                             : object->Create(type, extents, alignment));
  });
  return made ? object.release() : nullptr;
}

OclData* MakeForLayout(LayoutCode layout, DataTypeCode type, Box extents, const ParentRegion* parent) {
  // A two-plane frame cannot be a view of a parent: with one it matches no branch and gets null.
  // Views also leave the third axis unrounded, while a tensor with memory of its own has it
  // rounded to 4.
  if (IsPlanar(layout) || (IsSemiPlanar(layout) && !parent)) {
    return Make<OclDataImage3D>(type, extents, parent ? kAlignedPlanes : kAlignedVolume, parent);
  }
  if (IsMatrix(layout)) return Make<OclDataImage2D>(type, extents, MatrixAlignment(extents), parent);
  if (layout == LayoutCode::kPerChannel) return Make<OclDataBuffer>(type, extents, kAlignedRows, parent);
  return nullptr;
}

// Rounds up to a multiple of 4, which the mask can do because kGranule is a power of two: 5 gives
// 8 & -4 = 8, and 8 gives 11 & -4 = 8. Extents close to the int32_t maximum wrap to a negative
// value.
int32_t ToGranule(int32_t extent) { return WrappingAdd(extent, kGranule - 1) & -kGranule; }

}  // namespace

bool mf_Kivo_GpuIsBufferMode() { return !OclRuntime::Instance().uses_images(); }

OclData* mf_Kivo_GpuCreateTensorMem(LayoutCode layout, DataTypeCode type, Box extents) {
  return MakeForLayout(layout, type, extents, nullptr);
}

OclData* mf_Kivo_GpuCreateTensorMemFromParent(const OclData* parent, int32_t origin, LayoutCode layout,
                                              DataTypeCode type, Box extents, bool writable) {
  // The region lives on this stack frame and is passed by address, so it is there for the creating
  // call only.
  const ParentRegion region = {mf_Kivo_GpuGetClMem(parent), origin, writable};
  return MakeForLayout(layout, type, extents, &region);
}

OclData* mf_Kivo_GpuCreateBuffer(DataTypeCode type, Box extents, Box alignment) {
  return Make<OclDataBuffer>(type, extents, alignment);
}

OclData* mf_Kivo_GpuCreateImage2D(DataTypeCode type, Box extents, Box alignment) {
  // One zero is enough to discard the whole alignment, including its other two values.
  const bool given = alignment.x != 0 && alignment.y != 0 && alignment.z != 0;
  return Make<OclDataImage2D>(type, extents, given ? alignment : MatrixAlignment(extents));
}

OclData* mf_Kivo_GpuCreateImage3D(DataTypeCode type, Box extents, Box alignment) {
  return Make<OclDataImage3D>(type, extents, alignment);
}

void ReleaseMemoryOf(TensorRecord& tensor) {
  mf_Kivo_GpuReleaseMem(MemoryOf(tensor));
  // Cleared so that the record does not keep a pointer to the deleted object, which a second
  // release would delete again.
  tensor.data = nullptr;
}

Pitches PitchesOf(const TensorRecord& tensor) {
  return {tensor.row_pitch(), WrappingMul(tensor.row_pitch(), tensor.plane_rows())};
}

Pitches MemoryPitchesOf(const TensorRecord& tensor) {
  const OclData* object = MemoryOf(tensor);
  const LayoutCode layout = tensor.layout;
  const bool planes = IsPlanar(layout) || IsSemiPlanar(layout);
  // Other layouts, and tensors without memory, give zero pitches.
  if (!object || !(planes || IsMatrix(layout) || layout == LayoutCode::kPerChannel)) return {};
  // Tensors that share a buffer each use it at their own pitches.
  if (planes && mf_Kivo_GpuIsBufferMode()) return PitchesOf(tensor);
  return {static_cast<int32_t>(object->GetRowStride()), static_cast<int32_t>(object->GetPlaneStride())};
}

uint32_t mf_Kivo_GpuMemByteSize(const TensorRecord* tensor) {
  return tensor && MemoryOf(*tensor) ? MemoryOf(*tensor)->GetByteSize() : 0;
}

uint32_t mf_Kivo_GpuTensorRowStride(const TensorRecord* tensor) {
  return tensor ? MemoryPitchesOf(*tensor).row : 0;
}

uint32_t mf_Kivo_GpuTensorPlaneStride(const TensorRecord* tensor) {
  return tensor ? MemoryPitchesOf(*tensor).plane : 0;
}

void SetPlane(TensorRecord& tensor, int32_t w, int32_t h) {
  tensor.dims.w = w;
  tensor.dims.h = h;
  // Both roundings must follow every change of width or height, or the record's pitches describe
  // the old plane.
  tensor.align.n = ToGranule(w);
  tensor.align.c = ToGranule(h);
}

void SetDims(TensorRecord& tensor, const Dims& dims) {
  tensor.dims = dims;
  SetPlane(tensor, dims.w, dims.h);
  // Channels are rounded before the depth multiplies them: 3 channels at depth 2 give 4 * 2 = 8,
  // not 6 rounded up.
  tensor.align.h = WrappingMul(ToGranule(dims.c), dims.d);
}

}  // namespace zeltora::nn::gpu

// What the layout operators ask of their tensors before they move anything.
#pragma once

#include "nn/core/layers/common_params.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/tensor_checks.h"
#include "nn/cpu/tensor/layout/moves.h"

namespace zeltora::nn {

inline bool IsFloatOrByte(DataTypeCode type) {
  return type == DataTypeCode::kFloat32 || type == DataTypeCode::kUint8;
}

// Whether the tensor has memory and is either N x C planes or N x C volumes of `type`.
inline bool HoldsElements(const TensorRecord& tensor, DataTypeCode type) {
  const bool planes = HoldsPlanes(tensor, type) && tensor.dims.d == 1;
  return tensor.data.get() && (planes || HoldsVolumes(tensor, type));
}

inline bool IsVolume(const TensorRecord& tensor) { return tensor.layout == LayoutCode::kNcdhw; }

inline bool SameData(const TensorRecord& a, const TensorRecord& b) { return a.data.get() == b.data.get(); }

// The element steps of a view along N, C, H and W, and D.
template <class T>
std::array<ptrdiff_t, kRank> StepsOf(const TensorView<T>& view) {
  return {view.pitch.item, view.pitch.channel, view.pitch.row, 1, view.pitch.plane};
}

// Moves the `type`'s elements as T: float or uint8_t by their size.
template <class Move>
KivoStatus ByElementSize(DataTypeCode type, Move move) {
  return type == DataTypeCode::kUint8 ? move(uint8_t{}) : move(float{});
}

// The extents of a part, with the whole's batch items.
inline Dims PartExtents(const Dims& part, const Dims& whole) {
  Dims extents = part;
  extents.n = whole.n;
  return extents;
}

// A box of `extents` over N, C, H and W of two planar views.
template <class T, class U>
MoveBox BoxBetween(const Dims& extents, const TensorView<T>& from, const TensorView<U>& to) {
  const std::array<ptrdiff_t, kRank> source = StepsOf(from), target = StepsOf(to);
  MoveBox box;
  for (int axis = kAxisN; axis <= kAxisW; ++axis) box[axis] = {extents[axis], source[axis], target[axis]};
  return box;
}

// Whether `part` agrees with `whole` on every dim but `axis`.
inline bool AgreesBesides(const TensorRecord& part, const TensorRecord& whole, int axis) {
  for (int other = kAxisN; other < kRank; ++other) {
    if (other != axis && part.dims.get()[other] != whole.dims.get()[other]) return false;
  }
  return true;
}

// Whether `count` parts, `part(i)`, can be cut from or joined into `whole` along `axis`: planar tensors of
// its type with memory of their own, agreeing with it on every other dim but having at least its batch items,
// and together no longer than it. The whole's items are those moved.
template <class Part>
bool PartsFit(const TensorRecord& whole, int axis, uint32_t count, Part part) {
  if (count == 0 || !HoldsElements(whole, whole.type) || IsVolume(whole)) return false;
  int64_t extent = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const TensorRecord& tensor = part(i);
    Dims leading = tensor.dims;
    leading.n = std::min<int32_t>(leading.n, whole.dims.n);
    TensorRecord items = tensor;
    items.dims = leading;
    if (!HoldsElements(tensor, whole.type) || IsVolume(tensor) || SameData(tensor, whole) ||
        tensor.dims.n < whole.dims.n || !AgreesBesides(items, whole, axis))
      return false;
    extent += tensor.dims.get()[axis];
  }
  return extent <= whole.dims.get()[axis];
}

}  // namespace zeltora::nn

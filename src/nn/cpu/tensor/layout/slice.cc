// Slice: output o is the box of the input that begins where output o - 1 ended along the axis.
#include "nn/core/layers/layers.h"
#include "nn/cpu/tensor/layout/checks.h"
#include "nn/cpu/tensor/layout/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "b86f1d2e0a9c47d3a5e27c4f19b0d863";

enum class SliceClass : int { kRow = 1, kMatrix = 2, kVolume = 3 };

SliceClass ClassOf(const Dims& dims) {
  if (dims.c == 1 && dims.h == 1 && dims.w >= 1) return SliceClass::kRow;
  if (dims.c == 1 && dims.h >= 2 && dims.w >= 2) return SliceClass::kMatrix;
  return SliceClass::kVolume;
}

KivoStatus CheckAxis(LogSite site, const Dims& dims, int axis) {
  const SliceClass kind = ClassOf(dims);
  if (kind == SliceClass::kRow && (axis == kAxisC || axis == kAxisH))
    return Fail(site, "slice not supported", kBadArgument);
  if ((kind == SliceClass::kMatrix && axis == kAxisC) || axis < kAxisC || axis > kAxisW) {
    Log(site, "Dims: %d,  Axis: %d\n", static_cast<int>(kind), axis - 1);
    return kBadArgument;
  }
  return kOk;
}

bool OutputsFit(Node node, int axis) {
  return PartsFit(node.input(), axis, node.output_count(),
                  [node](uint32_t o) -> const TensorRecord& { return node.output(o); });
}

template <class T>
KivoStatus Split(Node node, LogSite site) {
  const int axis = node.params<SliceLayerParams>().axis;
  const auto in = ViewOf<const T>(node.input());
  if (in.dims.n == 0) return kOk;
  if (const KivoStatus status = CheckAxis(site, in.dims, axis); Failed(status)) return status;
  if (!OutputsFit(node, axis))
    return Fail(site, "[ERROR] The outputs of slice do not fit its input.", kBadArgument);
  const ptrdiff_t step = StepsOf(in)[axis];
  int offset = 0;
  for (uint32_t o = 0; o < node.output_count(); ++o) {
    const auto out = ViewOf<T>(node.output(o));
    StridedMove(in.data + offset * step, out.data, BoxBetween(PartExtents(out.dims, in.dims), in, out));
    offset += out.dims[axis];
  }
  return kOk;
}

}  // namespace

KivoStatus mf_Kivo_Slice_Forward(Node node) {
  switch (node.input().type) {
    case DataTypeCode::kFloat32:
      return LogIfFailed(kTag, "Error: mf_Kivo_Slice_C_FL.", Split<float>(node, "mf_Kivo_Slice_C_FL"));
    case DataTypeCode::kUint8:
      return LogIfFailed(kTag, "Error: mf_Kivo_Slice_C_Qua.", Split<uint8_t>(node, "mf_Kivo_Slice_C_Qua"));
    default:
      return UnsupportedDataType(kTag);
  }
}

}  // namespace zeltora::nn

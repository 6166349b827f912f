// DepthToSpace: b * b channels become one channel b times as high and wide. Output pixel (b * Y + i, b * X +
// j) of channel c comes from input pixel (Y, X) of channel c * b^2 + i * b + j (CRD) or (i * b + j) * C + c
// (DCR), so each batch item is one five-axis move over (c, Y, i, X, j).
#include "nn/core/layers/layers.h"
#include "nn/cpu/tensor/layout/checks.h"
#include "nn/cpu/tensor/layout/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "4f7a0c93e2b1486da0c95e3b7f1d6a24";
constexpr int kDcrBlock = 2;

bool ShapesFit(const TensorRecord& in, const TensorRecord& out, int block) {
  return block >= 1 && HoldsElements(in, DataTypeCode::kFloat32) &&
         HoldsElements(out, DataTypeCode::kFloat32) && !IsVolume(in) && !IsVolume(out) &&
         !SameData(in, out) && out.dims.n >= in.dims.n && int64_t{out.dims.c} * block * block <= in.dims.c &&
         int64_t{in.dims.h} * block == out.dims.h && int64_t{in.dims.w} * block == out.dims.w;
}

void SpreadChannels(const TensorRecord& input, const TensorRecord& output, int block, DepthToSpaceMode mode) {
  const auto in = ViewOf<const float>(input);
  const auto out = ViewOf<float>(output);
  const ptrdiff_t plane = in.pitch.channel, b = block;
  const bool crd = mode == DepthToSpaceMode::kCrd;
  const ptrdiff_t channel_step = crd ? b * b * plane : plane;
  const ptrdiff_t row_step = crd ? b * plane : b * out.dims.c * plane;
  const ptrdiff_t column_step = crd ? plane : out.dims.c * plane;
  for (int n = 0; n < in.dims.n; ++n) {
    StridedMove(in.channel(n, 0), out.channel(n, 0),
                {MoveAxis{out.dims.c, channel_step, out.pitch.channel},
                 MoveAxis{in.dims.h, in.pitch.row, b * out.pitch.row}, MoveAxis{b, row_step, out.pitch.row},
                 MoveAxis{in.dims.w, 1, b}, MoveAxis{b, column_step, 1}});
  }
}

}  // namespace

KivoStatus mf_Kivo_DepthToSpace_Forward(Node node) {
  const TensorRecord& in = node.input();
  if (in.type == DataTypeCode::kUint8)
    return Fail(kTag, "[ERROR]: Unsupported data type in depth2space.", kUnsupported);
  if (in.type != DataTypeCode::kFloat32) return kOk;  // passed over
  const DepthToSpaceLayerParams& p = node.params<DepthToSpaceLayerParams>();
  const int block = p.block;
  if (p.mode == DepthToSpaceMode::kDcr && block != kDcrBlock) {
    Log(kTag, "[ERROR]: Unsupported block size = %d in depth2space Mode DCR.\n", block);
    return kUnsupported;
  }
  if (p.mode != DepthToSpaceMode::kDcr && p.mode != DepthToSpaceMode::kCrd) {
    Log(kTag, "[ERROR]: Unsupported Mode:%d.\n", static_cast<int>(p.mode.get()));
    return kUnsupported;
  }
  if (!ShapesFit(in, node.output(), block))
    return Fail(kTag, "[ERROR] The tensors of depth2space do not fit.", kBadArgument);
  SpreadChannels(in, node.output(), block, p.mode);
  return kOk;
}

}  // namespace zeltora::nn

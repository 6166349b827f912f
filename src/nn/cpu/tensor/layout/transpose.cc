// Permute, Transpose and Transpose3D: output axis k runs along input axis order[k], so that the output has
// the shape that shape inference gives it. Each is one strided move per tensor.
#include <algorithm>
#include <optional>

#include "nn/core/layers/layers.h"
#include "nn/cpu/tensor/layout/checks.h"
#include "nn/cpu/tensor/layout/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "a3e07d5b8c1f4962be4d0f7a29c6e183";

template <size_t kCount>
bool IsPermutation(const std::array<int32_t, kCount>& order) {
  std::array<bool, kCount> seen = {};
  for (const int32_t axis : order) {
    if (axis < 0 || axis >= static_cast<int32_t>(kCount) || seen[axis]) return false;
    seen[axis] = true;
  }
  return true;
}

// Which tensor's extents a move walks; the other must reach at least as far. Permute walks the input's
// channels, rows and columns and the output's batch items, Transpose the output.
enum class Walk { kOutput, kInputPlanes };

// `axes[k]` names the dims index of the k-th axis of the order; `order[k]` the input axis it runs along.
template <class T, size_t kCount>
KivoStatus MoveAxes(const TensorRecord& input, const TensorRecord& output,
                    const std::array<int, kCount>& axes, const std::array<int32_t, kCount>& order,
                    Walk walk = Walk::kOutput) {
  const auto in = ViewOf<const T>(input);
  const auto out = ViewOf<T>(output);
  const std::array<ptrdiff_t, kRank> from = StepsOf(in), to = StepsOf(out);
  MoveBox box;
  for (size_t k = 0; k < kCount; ++k) {
    const int out_axis = axes[k], in_axis = axes[order[k]];
    const bool by_input = walk == Walk::kInputPlanes && out_axis != kAxisN;
    const int32_t extent = by_input ? in.dims[in_axis] : out.dims[out_axis];
    if (extent > in.dims[in_axis] || extent > out.dims[out_axis]) return kBadArgument;
    box[k] = {extent, from[in_axis], to[out_axis]};
  }
  StridedMove(in.data, out.data, box);
  return kOk;
}

constexpr std::array<int, 4> kPlanarAxes = {kAxisN, kAxisC, kAxisH, kAxisW};

// Input axis j of a transpose is read at the coordinate of output axis `reads[j]`. For a permutation that is
// output axis k where order[k] = j, the transpose that the output's shape describes; for any other order it
// is order[j], which repeats some output coordinates and leaves others unread.
template <size_t kCount>
std::optional<std::array<int32_t, kCount>> AxesRead(const std::array<int32_t, kCount>& order) {
  constexpr auto kAxes = static_cast<int32_t>(kCount);
  std::array<int32_t, kCount> reads = order;
  if (std::ranges::any_of(order, [](int32_t axis) { return axis < 0 || axis >= kAxes; })) return std::nullopt;
  if (IsPermutation(order)) {
    for (int32_t k = 0; k < kAxes; ++k) reads[order[k]] = k;
  }
  return reads;
}

// `axes[k]` names the dims index of the k-th axis of the order. The output may be the input itself; its
// elements are then written in their order, each from the input as the elements before it have left it.
template <class T, size_t kCount>
KivoStatus TransposeAxes(const TensorRecord& input, const TensorRecord& output,
                         const std::array<int, kCount>& axes, const std::array<int32_t, kCount>& reads) {
  const auto in = ViewOf<const T>(input);
  const auto out = ViewOf<T>(output);
  const std::array<ptrdiff_t, kRank> from = StepsOf(in), to = StepsOf(out);
  MoveBox box;
  for (size_t k = 0; k < kCount; ++k) box[k] = {out.dims[axes[k]], 0, to[axes[k]]};
  for (size_t j = 0; j < kCount; ++j) {
    if (box[reads[j]].extent > in.dims[axes[j]]) return kBadArgument;
    box[reads[j]].from_step += from[axes[j]];
  }
  if (SameData(input, output)) {
    StridedMoveInOrder(in.data, out.data, box);
  } else {
    StridedMove(in.data, out.data, box);
  }
  return kOk;
}

bool DistinctTensors(Node node, DataTypeCode type) {
  return HoldsElements(node.input(), type) && HoldsElements(node.output(), type) &&
         !SameData(node.input(), node.output());
}

// The six patterns that keep N first, as the order's first entries choose them.
std::array<int32_t, 4> PermutePattern(const PermuteLayerParams& p) {
  constexpr std::array<int32_t, 4> kIdentity = {0, 1, 2, 3};
  const int32_t count = p.axis_count;
  const int32_t second = p.order[1], third = p.order[2];
  if (count <= 1 || count >= 5) return kIdentity;
  if (count == 2) {
    if (second == kAxisW) return {0, 3, 1, 2};
    return second == kAxisH ? std::array<int32_t, 4>{0, 2, 1, 3} : kIdentity;
  }
  if (second == kAxisW && third == kAxisC) return {0, 3, 1, 2};
  if (second == kAxisW && third == kAxisH) return {0, 3, 2, 1};
  if (second == kAxisH && third == kAxisC) return {0, 2, 1, 3};
  if (second == kAxisH && third == kAxisW) return {0, 2, 3, 1};
  if (second == kAxisC && third == kAxisW) return {0, 1, 3, 2};
  return kIdentity;
}

template <class T>
KivoStatus Permute(Node node) {
  const PermuteLayerParams& p = node.params<PermuteLayerParams>();
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const bool moves_n = p.axis_count >= 1 && p.axis_count <= 4 && p.order[0] != kAxisN;
  if (moves_n) return Fail({}, "Error: Permute with N not supported.", kUnsupported);
  if (!in.data.get() || !out.data.get()) {
    if (sizeof(T) == 1) {
      Log({}, "pucInData: %p, pucOutData: %p\n", in.data.get(), out.data.get());
      return Fail({}, "Error: mf_Kivo_Permute_C_Qua.", kBadArgument);
    }
    Log({}, "pfInData: %p, pfOutData: %p\n", in.data.get(), out.data.get());
    return Fail({}, "Error: mf_Kivo_Permute_C_FL.", kBadArgument);
  }
  if (!DistinctTensors(node, in.type) || IsVolume(in) || IsVolume(out))
    return Fail({}, "[ERROR] The tensors of Permute do not fit.", kBadArgument);
  return MoveAxes<T>(in, out, kPlanarAxes, PermutePattern(p), Walk::kInputPlanes);
}

// Channels as an R x Q matrix of blocks of B elements, transposed into Q x R.
struct BlockTranspose {
  int64_t rows = 0, columns = 0, block = 0;
};

std::optional<BlockTranspose> BlocksOf(Node node) {
  const TransposeLayerParams& p = node.params<TransposeLayerParams>();
  constexpr std::array<int32_t, kRank> kSwapLast = {0, 1, 2, 4, 3}, kSwapMiddle = {0, 2, 1, 3, 4};
  const std::array<int32_t, kRank> order = {p.order[0], p.order[1], p.order[2], p.order[3], p.order[4]};
  const auto [e1, e2, e3, e4] = p.extents;
  const int64_t plane_align = std::max(node.output().plane_align(), 1);
  if (order == kSwapLast) return BlockTranspose{e3, e4, RoundUp(int64_t{e1} * e2, plane_align)};
  if (order == kSwapMiddle) return BlockTranspose{e1, e2, RoundUp(int64_t{e3} * e4, plane_align)};
  return std::nullopt;
}

KivoStatus TransposeBlocks(Node node) {
  const std::optional<BlockTranspose> blocks = BlocksOf(node);
  if (!blocks) return Fail({}, "Unsupported perm in Transpose op.", kBadArgument);
  const auto in = ViewOf<const uint32_t>(node.input());
  const auto out = ViewOf<uint32_t>(node.output());
  const auto [rows, columns, block] = *blocks;
  const int64_t item = std::min(in.pitch.item, out.pitch.item);
  const bool fits = rows >= 0 && columns >= 0 && block >= 0 && out.dims.n >= in.dims.n &&
                    (block == 0 || rows * columns <= item / block) &&
                    DistinctTensors(node, node.input().type);
  if (!fits) return Fail({}, "[ERROR] The blocks of Transpose exceed its tensors.", kBadArgument);
  StridedMove(in.data, out.data,
              {MoveAxis{in.dims.n, in.pitch.item, out.pitch.item}, MoveAxis{columns, block, rows * block},
               MoveAxis{rows, columns * block, block}, MoveAxis{block, 1, 1}});
  return kOk;
}

}  // namespace

KivoStatus mf_Kivo_Permute_Forward(Node node) {
  switch (node.input().type) {
    case DataTypeCode::kFloat32:
      return LogIfFailed(kTag, "Error: mf_Kivo_Permute_OpEnv_C_FL.", Permute<float>(node));
    case DataTypeCode::kUint8:
      return LogIfFailed(kTag, "Error: mf_Kivo_Permute_OpEnv_C_Qua.", Permute<uint8_t>(node));
    default:  // passed over
      return kOk;
  }
}

KivoStatus mf_Kivo_Transpose_Forward(Node node) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (ElementBytes(in.type) != sizeof(uint32_t) || IsVolume(in)) return UnsupportedDataType(kTag);
  const TransposeLayerParams& p = node.params<TransposeLayerParams>();
  if (p.order[4] != 0) return TransposeBlocks(node);
  const std::optional<std::array<int32_t, 4>> reads =
      AxesRead<4>({p.order[0], p.order[1], p.order[2], p.order[3]});
  const bool planes = HoldsElements(in, in.type) && HoldsElements(out, out.type) && !IsVolume(out) &&
                      ElementBytes(out.type) == sizeof(uint32_t);
  if (!reads || !planes) return Fail(kTag, "[ERROR] Bad permutation or tensors in Transpose.", kBadArgument);
  return LogIfFailed(kTag, "[ERROR] The output of Transpose reaches past its input.",
                     TransposeAxes<uint32_t>(in, out, kPlanarAxes, *reads));
}

KivoStatus mf_Kivo_Transpose3D_Forward(Node node) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (!IsFloatOrByte(in.type)) return UnsupportedDataType(kTag);
  const auto& words = node.params<TransposeLayerParams>().order;
  const std::optional<std::array<int32_t, kRank>> reads =
      AxesRead<kRank>({words[0], words[1], words[2], words[3], words[4]});
  const bool volumes = HoldsVolumes(in, in.type) && IsVolume(out) &&
                       ElementBytes(out.type) == ElementBytes(in.type) && out.data.get();
  if (!reads || !volumes)
    return Fail(kTag, "[ERROR] Bad permutation or tensors in Transpose3D.", kBadArgument);
  const KivoStatus status = ByElementSize(
      in.type, [&]<class T>(T) { return TransposeAxes<T>(in, out, kAxisOfLogicalAxis, *reads); });
  return LogIfFailed(kTag, "[ERROR] The output of Transpose3D reaches past its input.", status);
}

}  // namespace zeltora::nn

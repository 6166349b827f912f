// Eltwise3D: sums of volumes. All rows of a volume lie one pitch apart, so it is added as one tall plane.
// Three byte inputs or more accumulate in the scratch, which starts at its offset as it is, not rounded up.
#include <algorithm>
#include <array>
#include <cstdint>

#include "nn/core/layers/layers.h"
#include "nn/cpu/common/requantize.h"
#include "nn/cpu/tensor/elementwise/eltwise_kernels.h"
#include "nn/cpu/tensor/elementwise/items.h"
#include "nn/cpu/tensor/elementwise/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "a7f2c9184e6d4b03b5d81c7e90f3a26b";

// The rows of the first input's items, as many as the output lays out for them, each tensor at its own row
// pitch. Items whose planes are padded alike are one run of rows. Otherwise each item is a run of its
// channels' rows, at the tensor's own item pitch; an item of another depth is read with the output's size.
struct ItemRows {
  int runs = 0;
  int64_t rows = 0;  // of a run
};

int64_t ItemRowCount(const TensorRecord& output) {
  const Pitches out = PitchesOf(output);
  return out.row > 0 ? out.item / out.row : 0;
}

ptrdiff_t ItemStep(Node node, const TensorRecord& volume) {
  const Pitches pitch = PitchesOf(volume);
  return volume.dims.d == node.output().dims.d ? pitch.item : ItemRowCount(node.output()) * pitch.row;
}

ItemRows ItemRowsOf(Node node) {
  const TensorRecord& output = node.output();
  const int64_t items = std::max(node.input().dims.n.get(), 0);
  if (output.dims.w <= 0) return {};
  bool alike = true;
  for (uint32_t index = 0; index < node.input_count(); ++index) {
    const TensorRecord& input = node.input(index);
    alike = alike && ItemStep(node, input) == ItemRowCount(output) * PitchesOf(input).row;
  }
  if (alike) return {1, items * ItemRowCount(output)};
  const Dims dims = output.dims;
  return {static_cast<int>(items), int64_t{dims.c} * std::max(dims.d, 0) * std::max(dims.h, 0)};
}

template <class T>
PlaneStack<T> AsOnePlane(Node node, const TensorRecord& volume, int run) {
  const ItemRows rows = ItemRowsOf(node);
  const ptrdiff_t pitch = PitchesOf(volume).row;
  return {volume.data_as<T>() + run * ItemStep(node, volume),
          1,
          static_cast<int>(rows.rows),
          node.output().dims.w,
          pitch,
          rows.rows * pitch};
}

// Whether the tensor holds those rows.
bool HoldsOutputRows(Node node, const TensorRecord& volume) {
  const ItemRows rows = ItemRowsOf(node);
  const uint64_t elements = rows.runs == 0 ? 0
                                           : uint64_t(rows.runs - 1) * ItemStep(node, volume) +
                                                 uint64_t(rows.rows) * PitchesOf(volume).row;
  return HoldsVolumes(volume, node.output().type) && rows.rows <= INT32_MAX &&
         elements * ElementBytes(volume.type) <= CpuActivationBytes(volume);
}

// Beyond the checks that log, the output and every input must be volumes of one type that hold the rows of
// the first input's items, and a byte node has a multiplier for at most `max_inputs`.
KivoStatus CheckSum(const char* name, Node node, uint32_t max_inputs) {
  const EltwiseMethod method = node.params<EltwiseLayerParams>().method;
  if (method == EltwiseMethod::kProduct || method == EltwiseMethod::kProductAlias)
    return Fail(name, "[ERROR] elementwise 3D not support mul.", kUnsupported);
  if (method != EltwiseMethod::kSum) {
    Log(name, "Error: Unsupported eltwise type[%d].\n", static_cast<int>(method));
    return kUnsupported;
  }
  if (node.input_count() < 2)
    return Fail(name, "[Error]: The Input Size in Eltwise Sum need greater than 2.", kBadArgument);

  const TensorRecord& output = node.output();
  const auto same_plane = [&](const TensorRecord& t) {
    return t.dims.c == output.dims.c && t.dims.h == output.dims.h && t.dims.w == output.dims.w;
  };
  bool fits =
      node.input_count() <= max_inputs && HoldsOutputRows(node, output) && output.type == node.input().type;
  for (uint32_t index = 0; fits && index < node.input_count(); ++index)
    fits = same_plane(node.input(index)) && HoldsOutputRows(node, node.input(index));
  return fits ? kOk : Fail(name, "Error: mf_Kivo_EltwiseSum_C_FL.", kBadArgument);
}

// Three inputs or more enter in pairs, each of the first half with its fellow of the second, which halves the
// passes over the output.
KivoStatus mf_Kivo_EltwiseCommon_FL_3D(Node node) {
  if (const KivoStatus status = CheckSum(__func__, node, UINT32_MAX); Failed(status)) return status;
  const auto add = [](float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); };
  const auto add_pair = [](float32x4_t sum, float32x4_t a, float32x4_t b) {
    return vaddq_f32(sum, vaddq_f32(a, b));
  };
  const uint32_t count = node.input_count(), pairs = count / 2;
  for (int run = 0; run < ItemRowsOf(node).runs; ++run) {
    const auto input = [node, run](uint32_t index) {
      return AsOnePlane<const float>(node, node.input(index), run);
    };
    const PlaneStack<float> out = AsOnePlane<float>(node, node.output(), run);
    if (count == 2) {
      MapItem(out, add, input(0), input(1));
      continue;
    }
    MapItem(
        out, [=](float32x4_t a, float32x4_t b) { return add_pair(vdupq_n_f32(0), a, b); }, input(0),
        input(pairs));
    for (uint32_t pair = 1; pair < pairs; ++pair)
      MapItem(out, add_pair, out, input(pair), input(pair + pairs));
    if (count % 2 != 0) MapItem(out, add, out, input(count - 1));
  }
  return kOk;
}

KivoStatus mf_Kivo_EltwiseCommon_U8_3D(Node node) {
  if (const KivoStatus status = CheckSum(__func__, node, kMaxRequantizedInputs); Failed(status))
    return status;
  const auto& params = node.params<EltwiseLayerParams>();
  if (!IsValidRequantShift(params.shift)) return kBadArgument;
  std::array<QuantOperand, kMaxRequantizedInputs> inputs;
  for (int run = 0; run < ItemRowsOf(node).runs; ++run) {
    for (uint32_t index = 0; index < node.input_count(); ++index) {
      const TensorRecord& input = node.input(index);
      inputs[index] = {AsOnePlane<const uint8_t>(node, input, run), ZeroPointOf(input),
                       params.multipliers[index]};
    }
    const KivoStatus status = mf_Kivo_EltwiseSum_Neon_Quant(
        {.inputs = {inputs.data(), node.input_count()},
         .output = AsOnePlane<uint8_t>(node, node.output(), run),
         .output_zero_point = ZeroPointOf(node.output()),
         .shift = params.shift,
         .accumulator = node.net().workspace<void>(node.env<ScratchEnv>().scratch)});
    if (Failed(status)) return status;
  }
  return kOk;
}

// Item by item, and in an item channel by channel: the item's channels may be padded. An unknown code fails
// at the first item, one of ReLU6 or PReLU at the first row, so neither in an output without them.
KivoStatus mf_Kivo_3D_Neon_Relu_For_NonReluOp_C_FL(const TensorRecord& volume, FusedActivation code) {
  const Dims dims = volume.dims;
  const int items = std::max(dims.n, 0);
  const bool has_rows = int64_t{items} * std::max(dims.c, 0) * std::max(dims.d, 0) * std::max(dims.h, 0) > 0;
  if (code != FusedActivation::kRelu && (has_rows || (code > FusedActivation::kPrelu && items > 0))) {
    Log({}, "Error: Unsupported relu(%d).\n", static_cast<int>(code));
    return kBadArgument;
  }
  if (!has_rows) return kOk;
  if (!HoldsVolumes(volume, DataTypeCode::kFloat32)) return kBadArgument;
  const TensorView<float> view = ViewOf<float>(volume);
  const int rows = dims.d * dims.h;
  const float32x4_t zero = vdupq_n_f32(0);
  for (int n = 0; n < items; ++n) {
    const PlaneStack<float> channels = {view.channel(n, 0), dims.c, rows, dims.w, view.pitch.row,
                                        view.pitch.channel};
    MapItem(
        channels, [zero](float32x4_t x) { return vbslq_f32(vcltq_f32(x, zero), zero, x); }, channels);
  }
  return kOk;
}

}  // namespace

// A float output is activated even when the sum has failed.
KivoStatus mf_Kivo_Eltwise3D_Forward(Node node) {
  if (node.input().type == DataTypeCode::kUint8) return mf_Kivo_EltwiseCommon_U8_3D(node);
  if (node.input().type != DataTypeCode::kFloat32) return UnsupportedDataType(kTag);
  const KivoStatus status = mf_Kivo_EltwiseCommon_FL_3D(node);
  const FusedActivation code = node.params<EltwiseLayerParams>().activation;
  if (code != FusedActivation::kNone && Failed(mf_Kivo_3D_Neon_Relu_For_NonReluOp_C_FL(node.output(), code)))
    return Fail(kTag, "Error: mf_Kivo_Neon_Relu_For_NonReluOp_C_FL in eltwise", kBadArgument);
  return status;
}

}  // namespace zeltora::nn

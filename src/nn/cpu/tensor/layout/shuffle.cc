// ShuffleChannel and ShuffleChannelConcat move whole planes: with g groups of k channels, channel i * k + j
// becomes channel i + j * g; the two inputs of the concatenation alternate, channel c of input i becoming
// channel 2c + i.
#include "nn/core/layers/layers.h"
#include "nn/cpu/tensor/layout/checks.h"
#include "nn/cpu/tensor/layout/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "c2a95e7f03d64b18b7f40e1a6c3d9852";

// Channel `from` of every item of `out` from `in`, to channel `to` of `out`, whose planes have the same size.
template <class T>
void MovePlanes(const TensorView<const T>& in, int from, const TensorView<T>& out, int to) {
  StridedMove(in.channel(0, from), out.channel(0, to),
              {MoveAxis{out.dims.n, in.pitch.item, out.pitch.item},
               MoveAxis{in.dims.h, in.pitch.row, out.pitch.row}, MoveAxis{in.dims.w, 1, 1}});
}

template <class T>
KivoStatus Shuffle(Node node, int groups, LogSite site, const char* message) {
  const auto in = ViewOf<const T>(node.input());
  const auto out = ViewOf<T>(node.output());
  if (out.dims.n == 0) return kOk;
  const int per_group = groups == 0 ? 0 : in.dims.c / groups;
  if (groups < 0 || per_group * groups != in.dims.c) return Fail(site, message, kBadArgument);
  for (int i = 0; i < groups; ++i) {
    for (int j = 0; j < per_group; ++j) MovePlanes(in, i * per_group + j, out, i + j * groups);
  }
  return kOk;
}

KivoStatus CheckPair(Node node) {
  const ConcatLayerParams& p = node.params<ConcatLayerParams>();
  if (p.axis != kAxisC) {
    Log(kTag, "[ERROR] Unsupported Axis (%d) in ShuffleChannelConcat.\n", p.axis.get());
    return kUnsupported;
  }
  if (node.input_count() != 2) {
    Log(kTag, "[ERROR] Unsupported input number (%d) in ShuffleChannelConcat.\n",
        static_cast<int>(node.input_count()));
    return kUnsupported;
  }
  // Each input's planes go to every other output plane, so the inputs may differ in channels; they need the
  // output's planes and at least its batch items.
  const TensorRecord& out = node.output();
  const TensorRecord& first = node.input(0);
  const TensorRecord& second = node.input(1);
  const int64_t planes = std::max(2 * int64_t{first.dims.c} - 1, 2 * int64_t{second.dims.c});
  const bool fits = HoldsElements(out, first.type) && !IsVolume(out) && out.dims.c >= planes;
  for (const TensorRecord* in : {&first, &second}) {
    if (!fits || !HoldsElements(*in, first.type) || IsVolume(*in) || SameData(*in, out) ||
        in->dims.n < out.dims.n || in->dims.h != out.dims.h || in->dims.w != out.dims.w)
      return Fail(kTag, "[ERROR] mf_Kivo_ShuffleChannelConcat_Neon_FL", kBadArgument);
  }
  if (first.type == DataTypeCode::kUint8 && !IsValidRequantShift(p.shift))
    return Fail(kTag, "[ERROR] mf_Kivo_ShuffleChannelConcat_Neon_FL", kBadArgument);
  return kOk;
}

template <class T>
void Interleave(Node node) {
  const ConcatLayerParams& p = node.params<ConcatLayerParams>();
  const auto out = ViewOf<T>(node.output());
  for (uint32_t i = 0; i < 2; ++i) {
    const auto in = ViewOf<const T>(node.input(i));
    const Requantizer rule = {p.multipliers[i], p.shift, ZeroPointOf(node.output())};
    for (int c = 0; c < in.dims.c; ++c) {
      const int to = 2 * c + static_cast<int>(i);
      if constexpr (sizeof(T) == 1) {
        const MoveBox box = {MoveAxis{out.dims.n, in.pitch.item, out.pitch.item},
                             MoveAxis{in.dims.h, in.pitch.row, out.pitch.row}, MoveAxis{in.dims.w, 1, 1}};
        RequantizingMove(in.channel(0, c), out.channel(0, to), box, rule, ZeroPointOf(node.input(i)));
      } else {
        MovePlanes(in, c, out, to);
      }
    }
  }
}

}  // namespace

KivoStatus mf_Kivo_ShuffleChannel_Forward(Node node) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (!IsFloatOrByte(in.type)) return UnsupportedDataType(kTag);
  if (in.type == DataTypeCode::kUint8 && (in.dims.h != out.dims.h || in.dims.w != out.dims.w)) {
    Log(kTag, "[ERROR] The input's size (H:%d W:%d) is not equal to output's (H:%d W:%d)\n", in.dims.h.get(),
        in.dims.w.get(), out.dims.h.get(), out.dims.w.get());
    return kBadArgument;
  }
  // Planes of one shape, with at least the output's items in the input and the input's channels in the
  // output.
  const bool planes = HoldsElements(out, in.type) && in.dims.h == out.dims.h && in.dims.w == out.dims.w &&
                      in.dims.n >= out.dims.n && out.dims.c >= in.dims.c;
  if (!planes || !HoldsElements(in, in.type) || IsVolume(in) || IsVolume(out) || SameData(in, out))
    return Fail(kTag, "[ERROR] The tensors of ShuffleChannel do not fit.", kBadArgument);
  const int groups = node.params<ShuffleChannelLayerParams>().groups;
  if (in.type == DataTypeCode::kUint8) {
    return LogIfFailed(kTag, "Error: mf_Kivo_ChannelShuffle_C_Qua.",
                       Shuffle<uint8_t>(node, groups, "mf_Kivo_ChannelShuffle_C_Qua",
                                        "Error: group number error in channelshuffle quantification."));
  }
  return LogIfFailed(kTag, "Error: mf_Kivo_ChannelShuffle_C_FL.",
                     Shuffle<float>(node, groups, "mf_Kivo_ChannelShuffle_C_FL",
                                    "Error: group number error in channelshuffle."));
}

KivoStatus mf_Kivo_ShuffleChannelConcat_Forward(Node node) {
  if (static_cast<uint32_t>(node.params<ConcatLayerParams>().axis.get()) >= 3)
    return Fail(kTag, "Error: invalid concat_axis", kUnsupported);
  const DataTypeCode type = node.input().type;
  if (!IsFloatOrByte(type)) {
    Log(kTag, "[ERROR] Unsupported Data Type (%d) in ShuffleChannelConcat\n", static_cast<int>(type));
    return kUnsupported;
  }
  if (node.output().dims.n == 0 && node.params<ConcatLayerParams>().axis == kAxisC && node.input_count() == 2)
    return kOk;
  if (const KivoStatus status = CheckPair(node); Failed(status))
    return status == kUnsupported
               ? status
               : Fail(kTag, "[ERROR] mf_Kivo_ShuffleChannelConcat_Quant_OpEnv_Neon_FL", status);
  if (type == DataTypeCode::kUint8) {
    Interleave<uint8_t>(node);
  } else {
    Interleave<float>(node);
  }
  return kOk;
}

}  // namespace zeltora::nn

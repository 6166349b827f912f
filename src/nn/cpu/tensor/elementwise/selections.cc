// MaxSelect and EqualSelect, and the two operators that select everything: Identity and PassThrough.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "nn/core/layers/layers.h"
#include "nn/cpu/tensor/elementwise/items.h"
#include "nn/cpu/tensor/elementwise/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "0f94a6c3d17b4e58b92c5e08f6a3d7b1";

template <class T>
Plane<T> RunOf(T* data, ptrdiff_t count) {
  return {data, static_cast<int>(count), 1, count};
}

// `larger(maximum, x)` gathers each pixel's maximum in the scratch, and `mark(maximum, x)` gives the output.
// A plane is walked as one run: H x W floats, or H x R bytes with the padding of the rows, marked at the same
// places of the output's plane, whatever its own height and width. Floats whose rows are padded, and bytes
// whose rows have another pitch in the output, are walked row by row, into an output of the input's height
// and width.
template <class T, class Larger, class Mark>
KivoStatus MarkMaxima(Node node, T* scratch, Larger larger, Mark mark) {
  return ForEachItem<T>(node, [&](PlaneStack<const T> in, PlaneStack<T> out) {
    if (!in.data || !out.data || in.channels < out.channels) return kBadArgument;
    constexpr bool kBytes = std::is_same_v<T, uint8_t>;
    const bool one_run =
        kBytes ? in.row_pitch == out.row_pitch : in.row_pitch == in.width && out.row_pitch == out.width;
    const ptrdiff_t count = ptrdiff_t{in.height} * (kBytes ? in.row_pitch : in.width);
    if (one_run ? count > out.plane_pitch : !SameSize(in.Channels(0, out.channels), out)) return kBadArgument;
    if (out.channels == 0) return kOk;
    const Plane<T> maxima =
        one_run ? RunOf(scratch, count) : Plane<T>{scratch, in.width, in.height, in.row_pitch};
    const auto input = [&](int c) { return one_run ? RunOf(in.channel(c), count) : in.plane(c); };
    const auto output = [&](int c) { return one_run ? RunOf(out.channel(c), count) : out.plane(c); };
    std::fill_n(scratch, in.height * in.row_pitch, std::numeric_limits<T>::lowest());
    for (int c = 0; c < out.channels; ++c) MapPlane(maxima, larger, maxima, input(c));
    for (int c = 0; c < out.channels; ++c) MapPlane(output(c), mark, maxima, input(c));
    return kOk;
  });
}

ZELTORA_ALWAYS_INLINE float32x4_t WhereEqual(float32x4_t a, float32x4_t b, float32x4_t value) {
  return vreinterpretq_f32_u32(vandq_u32(vceqq_f32(a, b), vreinterpretq_u32_f32(value)));
}

KivoStatus mf_Kivo_MaxSelect_Neon_FL(Node node, float* scratch) {
  return MarkMaxima(
      node, scratch, [](float32x4_t maximum, float32x4_t x) { return vmaxq_f32(maximum, x); },
      [](float32x4_t maximum, float32x4_t x) { return WhereEqual(maximum, x, vdupq_n_f32(1)); });
}

KivoStatus mf_Kivo_MaxSelect_Neon_U8(Node node, uint8_t* scratch) {
  return MarkMaxima(
      node, scratch, [](uint8x16_t maximum, uint8x16_t x) { return vmaxq_u8(maximum, x); },
      [](uint8x16_t maximum, uint8x16_t x) { return vceqq_u8(maximum, x); });
}

KivoStatus mf_Kivo_EqualSelect_Neon_FL_InterFace(PlaneStack<const float> values,
                                                 PlaneStack<const float> wanted, PlaneStack<float> out) {
  if (!values.data || !wanted.data || !out.data) {
    Log({}, "pfIn0ImgData: %p, pfIn1ImgData: %p, pfOutImgData: %p\n", static_cast<const void*>(values.data),
        static_cast<const void*>(wanted.data), static_cast<const void*>(out.data));
    return kBadArgument;
  }
  const auto check = [&](PlaneStack<const float> in) {
    return CheckSize({}, in, out, PlanePitches::kFree, PitchShown::kOutputTwice);
  };
  if (!check(values) || !check(wanted)) return kBadArgument;
  MapItem(
      out, [](float32x4_t a, float32x4_t b) { return WhereEqual(a, b, a); }, values, wanted);
  return kOk;
}

KivoStatus mf_Kivo_EqualSelect_OpEnv_Neon_FL(Node node) {
  if (node.input_count() == 0 || node.input().type != DataTypeCode::kFloat32) return kBadArgument;
  // The values compared with come from the leading items and channels of input 1.
  const TensorRecord& wanted = node.input(1);
  if (!HoldsPlanes(wanted, DataTypeCode::kFloat32) || wanted.dims.n < node.output().dims.n)
    return kBadArgument;
  int n = 0;
  const KivoStatus status =
      ForEachItem<float>(node, [&](PlaneStack<const float> values, PlaneStack<float> out) {
        PlaneStack<const float> item = ViewOf<const float>(wanted).item(n++);
        item.channels = std::min(item.channels, out.channels);
        return mf_Kivo_EqualSelect_Neon_FL_InterFace(values, item, out);
      });
  return LogIfFailed({}, "[ERROR] mf_Kivo_EqualSelect_Neon_FL_InterFace.", status);
}

// Byte after byte, first to last, where the two runs overlap: an output that starts inside the input's run
// repeats what the copy has already written there.
void CopyForward(void* to, const void* from, size_t bytes) {
  auto* const target = static_cast<uint8_t*>(to);
  const auto* const source = static_cast<const uint8_t*>(from);
  const auto at = [](const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); };
  if (at(target) + bytes <= at(source) || at(source) + bytes <= at(target)) {
    std::memcpy(target, source, bytes);
    return;
  }
  for (size_t i = 0; i < bytes; ++i) target[i] = source[i];
}

template <class T>
KivoStatus Copy(Node node) {
  if (node.input().data.get() == node.output().data.get()) return kOk;
  if (!HaveSameShape(node.input(), node.output()))
    return Fail(kTag, "[ERROR] Bad shape in Identity.", kBadArgument);
  return ForEachItem<T>(node, [](PlaneStack<const T> in, PlaneStack<T> out) {
    const auto copy = [](T* to, ptrdiff_t count, const T* from) { CopyForward(to, from, count * sizeof(T)); };
    for (int c = 0; c < in.channels; ++c) ForEachRun(out.plane(c), copy, in.plane(c));
    return kOk;
  });
}

}  // namespace

size_t MaxSelectScratchBytes(Node node) {
  const TensorRecord& input = node.input();
  return input.dims.h * PitchesOf(input).row * ElementBytes(input.type);
}

KivoStatus mf_Kivo_MaxSelect_Forward(Node node) {
  const bool floats = node.input().type == DataTypeCode::kFloat32;
  if (!floats && node.input().type != DataTypeCode::kUint8) return UnsupportedDataType(kTag);
  const uint32_t scratch = node.env<ScratchEnv>().scratch;
  return LogIfFailed(kTag, "[ERROR] Bad shape in MaxSelect.",
                     floats ? mf_Kivo_MaxSelect_Neon_FL(node, node.net().workspace<float>(scratch))
                            : mf_Kivo_MaxSelect_Neon_U8(node, node.net().workspace<uint8_t>(scratch)));
}

KivoStatus mf_Kivo_EqualSelect_Forward(Node node) {
  if (node.output().type != DataTypeCode::kFloat32)
    return Fail(kTag, "[ERROR] Unsupported data type in EqualSelect.", kUnsupported);
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_EqualSelect_OpEnv_Neon_FL.",
                     mf_Kivo_EqualSelect_OpEnv_Neon_FL(node));
}

KivoStatus mf_Kivo_Identity_Forward(Node node) {
  if (node.input().type == DataTypeCode::kFloat32) return Copy<float>(node);
  return node.input().type == DataTypeCode::kUint8 ? Copy<uint8_t>(node) : kOk;  // others are passed over
}

KivoStatus mf_Kivo_PassThrough_Forward(Node node) {
  const PassThroughMode mode = node.params<PassThroughLayerParams>().mode;
  if (mode == PassThroughMode::kUnsupported) Log(kTag, "Don't support Layer %d \n", static_cast<int>(mode));
  return mode == PassThroughMode::kRefused || mode > PassThroughMode::kLast ? kBadArgument : kOk;
}

}  // namespace zeltora::nn

// The walk over batch items that the operators from one tensor to another share, and their kernels' checks.
#pragma once

#include "nn/cpu/common/lane_map.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/tensor_checks.h"

namespace zeltora::nn {

// Which tensor's batch count an operator walks; the other must have at least as many items.
enum class ItemsOf { kOutput, kInput };

// Calls run(input item, output item) until one fails. Whether an item has data, and the other one's size, is
// for `run` to check: each kernel has its own words for that. Both must be planes of one type.
template <class T, class Run>
KivoStatus ForEachItem(Node node, Run run, ItemsOf walked = ItemsOf::kOutput) {
  const TensorRecord& input = node.input();
  const TensorRecord& output = node.output();
  const int32_t items = walked == ItemsOf::kOutput ? output.dims.n : input.dims.n;
  if (!HoldsPlanes(input, output.type) || !HoldsPlanes(output, input.type) || input.dims.n < items ||
      output.dims.n < items)
    return KivoStatus::kBadArgument;
  const auto in = ViewOf<const T>(input);
  const auto out = ViewOf<T>(output);
  for (int n = 0; n < items; ++n) {
    if (const KivoStatus status = run(in.item(n), out.item(n)); Failed(status)) return status;
  }
  return KivoStatus::kOk;
}

// Both have memory and planes of one type and shape; the tensor whose items are not walked may have more.
inline bool HaveSamePlanes(const TensorRecord& input, const TensorRecord& output, ItemsOf walked) {
  const Dims in = input.dims, out = output.dims;
  const bool items = walked == ItemsOf::kOutput ? in.n >= out.n : out.n >= in.n;
  return HoldsPlanes(input, output.type) && HoldsPlanes(output, input.type) && input.data.get() &&
         output.data.get() && items && in.c == out.c && in.h == out.h && in.w == out.w;
}

template <class T>
bool SameSize(PlaneStack<const T> in, PlaneStack<T> out) {
  return in.channels == out.channels && in.height == out.height && in.width == out.width;
}

// These two log what is wrong.
template <class T>
bool CheckData(LogSite site, PlaneStack<const T> in, PlaneStack<T> out) {
  if (in.data && out.data) return true;
  Log(site, "pfInImgData: %p, pfOutImgData: %p\n", static_cast<const void*>(in.data),
      static_cast<const void*>(out.data));
  return false;
}

enum class PlanePitches { kFree, kEqual };

// Which pitches a kernel's shape line prints: each tensor's own, or one of them in both fields.
enum class PitchShown { kOwn, kInputTwice, kOutputTwice };

inline bool CheckSize(LogSite site, PlaneStack<const float> in, PlaneStack<float> out,
                      PlanePitches pitches = PlanePitches::kFree, PitchShown shown = PitchShown::kOwn) {
  if (SameSize(in, out) && (pitches == PlanePitches::kFree || in.plane_pitch == out.plane_pitch)) return true;
  const ptrdiff_t first = shown == PitchShown::kOutputTwice ? out.plane_pitch : in.plane_pitch;
  const ptrdiff_t second = shown == PitchShown::kInputTwice ? in.plane_pitch : out.plane_pitch;
  Log(site, "iInW: %d, iOutW: %d, iInH: %d, iOutH: %d, iInCh: %d, iOutCh: %d, iInPitch: %d, iOutPitch: %d\n",
      in.width, out.width, in.height, out.height, in.channels, out.channels, static_cast<int>(first),
      static_cast<int>(second));
  return false;
}

// MapPlane over all channels.
template <class T, class Function, class... Input>
void MapItem(PlaneStack<T> out, Function function, PlaneStack<Input>... in) {
  for (int c = 0; c < out.channels; ++c) MapPlane(out.plane(c), function, in.plane(c)...);
}

// The elements of a float plane, which has no gaps between its rows.
inline ptrdiff_t AreaOf(PlaneStack<const float> planes) { return ptrdiff_t{planes.height} * planes.width; }

}  // namespace zeltora::nn

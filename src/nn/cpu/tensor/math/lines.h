// The walk that softmax, the normalisations and the reductions share. A line is the set of elements that
// one statistic covers: the values at one position across the channels, a column, a row, or a whole plane.
// An item is visited as runs of contiguous elements, and each run either lies along one line or crosses
// as many lines as it has elements:
//
//   lines       runs                          the run's first line    kind
//   kChannels   each plane (each row if rows  y * row pitch           kAcross
//               have padding)
//   kColumns    each row                      c * W                   kAcross
//   kRows       each row                      c * H + y               kAlong
//   kPlanes     as kChannels                  c                       kAlong
//
// So the statistics of an item are a buffer of LineCount values, and what groups four elements into a
// vector follows from the runs: a plane at a time, or a row at a time.
#pragma once

#include <cstddef>

#include "base/neon.h"
#include "nn/cpu/common/tensor_view.h"

namespace zeltora::nn {

enum class Lines { kChannels, kColumns, kRows, kPlanes };
enum class RunKind { kAcross, kAlong };

template <class T>
ptrdiff_t LineCount(Lines lines, const PlaneStack<T>& item) {
  switch (lines) {
    case Lines::kChannels:
      return ptrdiff_t{item.height} * item.row_pitch;
    case Lines::kColumns:
      return ptrdiff_t{item.channels} * item.width;
    case Lines::kRows:
      return ptrdiff_t{item.channels} * item.height;
    case Lines::kPlanes:
      break;
  }
  return item.channels;
}

// Calls visit(kind, first line, length, run of `item`, run of each of `others`...) for every run. The others
// have the size of `item` but pitches of their own.
template <class T, class Visit, class... Others>
void ForEachLineRun(Lines lines, Visit visit, PlaneStack<T> item, PlaneStack<Others>... others) {
  const bool planes_whole = item.row_pitch == item.width && ((others.row_pitch == others.width) && ...);
  const RunKind kind = lines == Lines::kRows || lines == Lines::kPlanes ? RunKind::kAlong : RunKind::kAcross;
  for (int c = 0; c < item.channels; ++c) {
    if (planes_whole && (lines == Lines::kChannels || lines == Lines::kPlanes)) {
      const ptrdiff_t first = lines == Lines::kChannels ? 0 : c;
      visit(kind, first, ptrdiff_t{item.height} * item.width, item.channel(c), others.channel(c)...);
      continue;
    }
    for (int y = 0; y < item.height; ++y) {
      ptrdiff_t first = c;
      if (lines == Lines::kChannels) first = y * item.row_pitch;
      if (lines == Lines::kColumns) first = ptrdiff_t{c} * item.width;
      if (lines == Lines::kRows) first = ptrdiff_t{c} * item.height + y;
      visit(kind, first, ptrdiff_t{item.width}, item.row(c, y), others.row(c, y)...);
    }
  }
}

// Folds a run into its lines: lines[i] = combine(lines[i], x) for every element x of line i. A run along a
// line is folded four lanes at a time first, and the lanes as (0, 1) and (2, 3) then together.
template <class Vector, class Scalar>
ZELTORA_ALWAYS_INLINE void FoldRun(RunKind kind, float* lines, const float* run, ptrdiff_t length,
                                   Vector combine_lanes, Scalar combine) {
  ptrdiff_t k = 0;
  if (kind == RunKind::kAcross) {
    for (; k + 4 <= length; k += 4)
      vst1q_f32(lines + k, combine_lanes(vld1q_f32(lines + k), vld1q_f32(run + k)));
    for (; k < length; ++k) lines[k] = combine(lines[k], run[k]);
    return;
  }
  if (length >= 4) {
    float32x4_t lanes = vld1q_f32(run);
    for (k = 4; k + 4 <= length; k += 4) lanes = combine_lanes(lanes, vld1q_f32(run + k));
    const float low = combine(vgetq_lane_f32(lanes, 0), vgetq_lane_f32(lanes, 1));
    const float high = combine(vgetq_lane_f32(lanes, 2), vgetq_lane_f32(lanes, 3));
    *lines = combine(*lines, combine(low, high));
  }
  for (; k < length; ++k) *lines = combine(*lines, run[k]);
}

// to[k] = map(from[k], the value of its line), four lanes at a time and then one by one.
template <class Vector, class Scalar>
ZELTORA_ALWAYS_INLINE void MapRunWithLines(RunKind kind, const float* lines, const float* from, float* to,
                                           ptrdiff_t length, Vector map_lanes, Scalar map) {
  if (length <= 0) return;
  const bool across = kind == RunKind::kAcross;
  const float32x4_t line = vdupq_n_f32(*lines);
  ptrdiff_t k = 0;
  for (; k + 4 <= length; k += 4)
    vst1q_f32(to + k, map_lanes(vld1q_f32(from + k), across ? vld1q_f32(lines + k) : line));
  for (; k < length; ++k) to[k] = map(from[k], lines[across ? k : 0]);
}

}  // namespace zeltora::nn

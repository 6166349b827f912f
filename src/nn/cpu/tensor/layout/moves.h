// The two ways in which the layout operators move elements.
//
// A run copier streams the elements of one tensor into another in their order N, C, D, H, W. Each tensor is a
// sequence of equal runs: rows, or whole planes or items where no padding lies between them.
//
// A strided move visits a box of up to five axes; each axis has an extent and a step in the source and in the
// destination. Axes that are contiguous on both sides are merged first, so that the innermost copy is as long
// as it can be. Transposes, gathers into blocks and the parts of a join or a split are all such boxes. Where
// the last two axes of a box of 32-bit elements are contiguous one in the source and the other in the
// target, a plane transposes, and moves as tiles of 4 x 4 that four loads and four stores carry.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/neon.h"
#include "nn/cpu/common/requantize.h"
#include "nn/cpu/common/rows.h"
#include "nn/cpu/common/tensor_view.h"

namespace zeltora::nn {

namespace move_detail {

inline constexpr size_t kBlockBytes = 128;

ZELTORA_ALWAYS_INLINE void CopyBlock(const uint8_t* from, uint8_t* to) {
  const uint8x16x4_t low = vld1q_u8_x4(from), high = vld1q_u8_x4(from + 64);
  for (int i = 0; i < 4; ++i) vst1q_u8(to + 16 * i, low.val[i]);
  for (int i = 0; i < 4; ++i) vst1q_u8(to + 64 + 16 * i, high.val[i]);
}

// At least kBlockBytes; the last block overlaps the one before it.
inline void CopyLongBytes(const uint8_t* from, uint8_t* to, size_t bytes) {
  const uint8_t* const last = from + bytes - kBlockBytes;
  uint8_t* const last_to = to + bytes - kBlockBytes;
  for (; from < last; from += kBlockBytes, to += kBlockBytes) CopyBlock(from, to);
  CopyBlock(last, last_to);
}

}  // namespace move_detail

// The runs do not overlap.
template <class T>
ZELTORA_ALWAYS_INLINE void CopyRun(const T* from, T* to, ptrdiff_t count) {
  const size_t bytes = count * sizeof(T);
  if (bytes >= move_detail::kBlockBytes) {
    move_detail::CopyLongBytes(reinterpret_cast<const uint8_t*>(from), reinterpret_cast<uint8_t*>(to), bytes);
  } else {
    CopyRow(from, to, static_cast<int>(count));
  }
}

// Runs of rows, planes (C x D of them to an item) and items, each level at its own pitch. Levels whose runs
// touch are merged into longer runs.
template <class T>
struct Runs {
  T* data = nullptr;
  ptrdiff_t length = 0;
  std::array<ptrdiff_t, 3> counts = {};  // innermost first
  std::array<ptrdiff_t, 3> pitches = {};

  ptrdiff_t elements() const { return length * counts[0] * counts[1] * counts[2]; }
};

// A planar view must have a depth of 1.
template <class T>
Runs<T> RunsOf(const TensorView<T>& view) {
  const Dims& d = view.dims;
  if (ElementCount(d) == 0) return {view.data, 0, {0, 0, 0}, {}};
  Runs<T> runs = {
      view.data, d.w, {d.h, ptrdiff_t{d.c} * d.d, d.n}, {view.pitch.row, view.pitch.plane, view.pitch.item}};
  for (int level = 0; level < 3 && (runs.pitches[0] == runs.length || runs.counts[0] == 1); ++level) {
    runs.length *= runs.counts[0];
    runs.counts = {runs.counts[1], runs.counts[2], 1};
    runs.pitches = {runs.pitches[1], runs.pitches[2], 0};
  }
  return runs;
}

// Where the runs of a tensor begin, one after another.
template <class T>
class RunCursor {
 public:
  explicit RunCursor(const Runs<T>& runs) : runs_(runs) {}

  T* run() const {
    return runs_.data + at_[0] * runs_.pitches[0] + at_[1] * runs_.pitches[1] + at_[2] * runs_.pitches[2];
  }

  void Next() {
    for (int level = 0; level < 3; ++level) {
      if (++at_[level] < runs_.counts[level]) return;
      at_[level] = 0;
    }
  }

 private:
  const Runs<T>& runs_;
  std::array<ptrdiff_t, 3> at_ = {};
};

// Both hold the same number of elements.
template <class T>
void CopyRuns(const Runs<const T>& from, const Runs<T>& to) {
  ptrdiff_t remaining = from.elements();
  RunCursor<const T> from_run(from);
  RunCursor<T> to_run(to);
  ptrdiff_t from_at = 0, to_at = 0;
  while (remaining > 0) {
    const ptrdiff_t count = std::min({from.length - from_at, to.length - to_at, remaining});
    CopyRun(from_run.run() + from_at, to_run.run() + to_at, count);
    remaining -= count;
    from_at += count;
    to_at += count;
    if (from_at == from.length) from_at = 0, from_run.Next();
    if (to_at == to.length) to_at = 0, to_run.Next();
  }
}

struct MoveAxis {
  ptrdiff_t extent = 1;
  ptrdiff_t from_step = 0;
  ptrdiff_t to_step = 0;
};

inline constexpr int kMoveAxes = 5;
using MoveBox = std::array<MoveAxis, kMoveAxes>;

namespace move_detail {

// Drops axes of extent 1 and merges neighbours that are contiguous on both sides. The result is aligned to
// the last axis; unused axes in front have extent 1. Returns false for an empty box.
inline bool Simplify(MoveBox& box) {
  MoveBox merged;
  int used = 0;
  for (const MoveAxis& axis : box) {
    if (axis.extent <= 0) return false;
    if (axis.extent == 1) continue;
    if (used > 0) {
      MoveAxis& last = merged[used - 1];
      if (last.from_step == axis.extent * axis.from_step && last.to_step == axis.extent * axis.to_step) {
        last = {last.extent * axis.extent, axis.from_step, axis.to_step};
        continue;
      }
    }
    merged[used++] = axis;
  }
  if (used == 0) merged[used++] = {1, 1, 1};
  box = {};
  std::copy_n(merged.begin(), used, box.end() - used);
  return true;
}

}  // namespace move_detail

// Calls run(from, to) for every position of the first four axes, and leaves the last to `run`.
template <class From, class To, class Run>
void ForEachRow(From* from, To* to, const MoveBox& box, Run run) {
  for (ptrdiff_t a = 0; a < box[0].extent; ++a) {
    for (ptrdiff_t b = 0; b < box[1].extent; ++b) {
      for (ptrdiff_t c = 0; c < box[2].extent; ++c) {
        for (ptrdiff_t d = 0; d < box[3].extent; ++d) {
          const ptrdiff_t source =
              a * box[0].from_step + b * box[1].from_step + c * box[2].from_step + d * box[3].from_step;
          const ptrdiff_t target =
              a * box[0].to_step + b * box[1].to_step + c * box[2].to_step + d * box[3].to_step;
          run(from + source, to + target);
        }
      }
    }
  }
}

namespace move_detail {

// The last axis one element at a time, in the box's order.
template <class T>
ZELTORA_ALWAYS_INLINE void MoveOneByOne(const T* from, T* to, const MoveBox& box) {
  const MoveAxis last = box[kMoveAxes - 1];
  ForEachRow(from, to, box, [&](const T* source, T* target) {
    for (ptrdiff_t i = 0; i < last.extent; ++i) target[i * last.to_step] = source[i * last.from_step];
  });
}

// Four rows of four 32-bit elements, each column of `from` written as a row of `to`.
ZELTORA_ALWAYS_INLINE void TransposeTile(const void* from, ptrdiff_t from_pitch, void* to,
                                         ptrdiff_t to_pitch) {
  const auto* source = static_cast<const uint32_t*>(from);
  auto* target = static_cast<uint32_t*>(to);
  const uint32x4_t r0 = vld1q_u32(source), r1 = vld1q_u32(source + from_pitch);
  const uint32x4_t r2 = vld1q_u32(source + 2 * from_pitch), r3 = vld1q_u32(source + 3 * from_pitch);
  // (r0[0], r1[0], r0[2], r1[2]) and (r0[1], r1[1], r0[3], r1[3]), then the same of r2 and r3.
  const uint64x2_t even_top = vreinterpretq_u64_u32(vtrn1q_u32(r0, r1));
  const uint64x2_t odd_top = vreinterpretq_u64_u32(vtrn2q_u32(r0, r1));
  const uint64x2_t even_bottom = vreinterpretq_u64_u32(vtrn1q_u32(r2, r3));
  const uint64x2_t odd_bottom = vreinterpretq_u64_u32(vtrn2q_u32(r2, r3));
  vst1q_u32(target, vreinterpretq_u32_u64(vtrn1q_u64(even_top, even_bottom)));
  vst1q_u32(target + to_pitch, vreinterpretq_u32_u64(vtrn1q_u64(odd_top, odd_bottom)));
  vst1q_u32(target + 2 * to_pitch, vreinterpretq_u32_u64(vtrn2q_u64(even_top, even_bottom)));
  vst1q_u32(target + 3 * to_pitch, vreinterpretq_u32_u64(vtrn2q_u64(odd_top, odd_bottom)));
}

// A plane whose elements lie side by side along `rows` in the source and along `columns` in the target:
// rows.from_step and columns.to_step are 1. Tiles of 4 x 4, then the rest one by one.
template <class T>
void TransposePlane(const T* from, T* to, const MoveAxis& rows, const MoveAxis& columns) {
  static_assert(sizeof(T) == sizeof(uint32_t));
  const auto element = [&](ptrdiff_t r, ptrdiff_t c) {
    to[r * rows.to_step + c] = from[r + c * columns.from_step];
  };
  ptrdiff_t r = 0;
  for (; r + 4 <= rows.extent; r += 4) {
    ptrdiff_t c = 0;
    for (; c + 4 <= columns.extent; c += 4)
      TransposeTile(from + r + c * columns.from_step, columns.from_step, to + r * rows.to_step + c,
                    rows.to_step);
    for (; c < columns.extent; ++c)
      for (ptrdiff_t i = r; i < r + 4; ++i) element(i, c);
  }
  for (; r < rows.extent; ++r)
    for (ptrdiff_t c = 0; c < columns.extent; ++c) element(r, c);
}

// A box of 32-bit elements whose last axis is not contiguous on both sides. Apart, so that the moves of runs
// compile as if it were not there.
template <class T>
[[gnu::noinline]] void MoveElements(const T* from, T* to, MoveBox box) {
  MoveAxis rows = box[kMoveAxes - 2], columns = box[kMoveAxes - 1];
  if (rows.to_step == 1 && columns.from_step == 1) std::swap(rows, columns);
  if (rows.from_step == 1 && columns.to_step == 1 && rows.extent >= 4 && columns.extent >= 4) {
    box[kMoveAxes - 2] = box[kMoveAxes - 1] = {};
    ForEachRow(from, to, box,
               [&](const T* source, T* target) { TransposePlane(source, target, rows, columns); });
    return;
  }
  MoveOneByOne(from, to, box);
}

}  // namespace move_detail

// One element at a time in the box's order, so that within one buffer each element is read after every
// earlier one is written.
template <class T>
void StridedMoveInOrder(const T* from, T* to, MoveBox box) {
  if (move_detail::Simplify(box)) move_detail::MoveOneByOne(from, to, box);
}

// The tensors do not overlap.
template <class T>
void StridedMove(const T* from, T* to, MoveBox box) {
  if (!move_detail::Simplify(box)) return;
  const MoveAxis last = box[kMoveAxes - 1];
  if (last.from_step == 1 && last.to_step == 1) {
    ForEachRow(from, to, box, [&](const T* source, T* target) { CopyRun(source, target, last.extent); });
    return;
  }
  if constexpr (sizeof(T) == sizeof(uint32_t)) {
    move_detail::MoveElements(from, to, box);
  } else {
    move_detail::MoveOneByOne(from, to, box);
  }
}

// `count` bytes: clamp(z_out + round((q - z_in) * m / 2^s), 0, 255).
inline void RequantizeRun(const uint8_t* from, uint8_t* to, ptrdiff_t count, const Requantizer& rule,
                          uint8_t input_zero_point) {
  const VectorRequantizer lanes(rule);
  const uint8x16_t zero_point = vdupq_n_u8(input_zero_point);
  ptrdiff_t x = 0;
  for (; x + 16 <= count; x += 16) {
    const uint8x16_t q = vld1q_u8(from + x);
    const int16x8_t low = vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(q), vget_low_u8(zero_point)));
    const int16x8_t high = vreinterpretq_s16_u16(vsubl_high_u8(q, zero_point));
    vst1q_u8(to + x, lanes(vmovl_s16(vget_low_s16(low)), vmovl_high_s16(low), vmovl_s16(vget_low_s16(high)),
                           vmovl_high_s16(high)));
  }
  for (; x < count; ++x) to[x] = rule(from[x] - input_zero_point);
}

// The same box of bytes, each requantised.
inline void RequantizingMove(const uint8_t* from, uint8_t* to, MoveBox box, const Requantizer& rule,
                             uint8_t input_zero_point) {
  if (!move_detail::Simplify(box)) return;
  const MoveAxis last = box[kMoveAxes - 1];
  if (last.from_step != 1 || last.to_step != 1) {
    ForEachRow(from, to, box, [&](const uint8_t* source, uint8_t* target) {
      for (ptrdiff_t i = 0; i < last.extent; ++i)
        target[i * last.to_step] = rule(source[i * last.from_step] - input_zero_point);
    });
    return;
  }
  ForEachRow(from, to, box, [&](const uint8_t* source, uint8_t* target) {
    RequantizeRun(source, target, last.extent, rule, input_zero_point);
  });
}

}  // namespace zeltora::nn

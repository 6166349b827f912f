/*
 * Makes enlarged copies of planes, framed by one value or by their repeated edge pixels, and
 * copies out the window that is left when pads are taken off. Entry points for floats and bytes
 * check their arguments, then share templates that go channel by channel. Making a border hands
 * down only top and left; the surround routines work out the bottom and right from the two sizes,
 * so those sizes must already agree. Cutting checks both axes before the first copy, because the
 * window is read without further bounds tests. No state is kept between calls.
 */
#include "nn/cpu/common/border.h"

#include <cstddef>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/rows.h"

namespace zeltora::nn {
namespace {

// The enum can hold other integers, and MakeBorder takes whatever is not kReplicate for a constant
// border, so the entry points ask this first.
bool IsKnown(BorderMode mode) { return mode == BorderMode::kConstant || mode == BorderMode::kReplicate; }

// Narrow sides take one vector of the fill at each end of a row, which the copy then partly covers. Out of
// line, so that its row loops keep what they use in registers.
template <class T>
[[gnu::noinline]] void SurroundWithConstant(Plane<const T> source, Plane<T> destination, int top, int left,
                                            T fill) {
  constexpr int kLanes = 16 / sizeof(T);
  const int right = destination.width - left - source.width;
  // The last condition keeps both vectors inside the row: each writes kLanes values however narrow
  // its side is, and a shorter row would spill into its neighbour or the padding.
  const bool narrow = left <= kLanes && right <= kLanes && destination.width >= kLanes;
  const uint8x16_t copies = row_detail::Copies(fill);
  for (int y = 0; y < top; ++y) FillRow(destination.row(y), destination.width, fill);
  // With the copy that suits the width, and the kind of sides, chosen once. A row is addressed where its copy
  // goes.
  const size_t bytes = source.width * sizeof(T);
  const auto surround = [&](auto copy, auto narrow_sides) {
    // In locals: the stores might change the views, for all that a compiler can tell.
    const ptrdiff_t from_pitch = source.pitch, to_pitch = destination.pitch;
    // Relative to the first copied pixel, so that the vector ends exactly at the row's end. With
    // floats, left 1, source width 5 and right 2, it is 5 + 2 - 4 = 3: the two vectors fill
    // columns 0 to 3 and 4 to 7, and the copy then overwrites 1 to 5.
    const ptrdiff_t last_vector = source.width + right - kLanes;
    const T* from = source.data;
    T* to = destination.row(top) + left;
    for (T* const end = to + source.height * to_pitch; to != end; from += from_pitch, to += to_pitch) {
      if constexpr (narrow_sides) {
        vst1q_u8(reinterpret_cast<uint8_t*>(to - left), copies);
        vst1q_u8(reinterpret_cast<uint8_t*>(to + last_vector), copies);
      } else {
        FillRow(to - left, left, fill);
        FillRow(to + source.width, right, fill);
      }
      // Has to come after the fills, since in the narrow case they run over columns that belong to
      // the source.
      copy(reinterpret_cast<const uint8_t*>(from), reinterpret_cast<uint8_t*>(to), bytes);
    }
  };
  // Turns the run-time flag into a type, so each row loop is compiled for one copy and one kind of
  // side and tests neither per row.
  const auto with_sides = [&](auto copy) {
    if (narrow) return surround(copy, std::true_type{});
    surround(copy, std::false_type{});
  };
  if (bytes >= 64) {
    with_sides([](const uint8_t* f, uint8_t* t, size_t n) { row_detail::CopyLongBytes(f, t, n); });
  } else if (bytes >= 32) {
    with_sides([](const uint8_t* f, uint8_t* t, size_t n) { row_detail::CopyMediumBytes(f, t, n); });
  } else {
    with_sides([](const uint8_t* f, uint8_t* t, size_t n) { row_detail::CopyBytes(f, t, n); });
  }
  for (int y = top + source.height; y < destination.height; ++y)
    FillRow(destination.row(y), destination.width, fill);
}

// Rows above and below the source repeat its first and last row, and the corners get its corner
// pixels. The source needs at least one row and one column, for the clamp and for both edge reads;
// MakeBorder sees to that.
template <class T>
void SurroundWithEdges(Plane<const T> source, Plane<T> destination, int top, int left) {
  const int right = destination.width - left - source.width;
  for (int y = 0; y < destination.height; ++y) {
    // With top 2 and a source of 3 rows, destination rows 0 to 2 read row 0, row 3 reads row 1,
    // and row 4 and those after it read row 2.
    const T* const from = source.row(std::clamp(y - top, 0, source.height - 1));
    T* const row = destination.row(y);
    FillRow(row, left, from[0]);
    CopyRow(from, row + left, source.width);
    FillRow(row + left + source.width, right, from[source.width - 1]);
  }
}

template <class T>
KivoStatus MakeBorder(PlaneStack<const T> source, PlaneStack<T> destination, int top, int left,
                      BorderMode mode, T fill) {
  // A negative extent would put rows outside the destination, and edges of an empty plane lie outside the
  // source; without a plane, nothing is read or written.
  const bool replicate = mode == BorderMode::kReplicate;
  // An empty source is fine for a constant border, which then fills the whole destination.
  if (source.height < 0 || source.width < 0 || (replicate && source.plane(0).empty())) {
    return source.channels < 1 ? KivoStatus::kOk : KivoStatus::kBadArgument;
  }
  for (int c = 0; c < source.channels; ++c) {
    if (replicate) {
      SurroundWithEdges(source.plane(c), destination.plane(c), top, left);
    } else {
      SurroundWithConstant(source.plane(c), destination.plane(c), top, left, fill);
    }
  }
  return KivoStatus::kOk;
}

// The two kinds of cut word their failures differently.
enum class CutKind { kNeon, kPlain };

// Together the conditions give lead + size = full_size - (trail - adjustment), which is at most
// full_size, so the window stays inside the source. For full_size 10, lead 1, trail 2 and
// adjustment 1, size must be 8: pixels 1 to 8 are kept. The 64-bit sizes keep the sum from
// overflowing.
bool CutFitsAxis(int64_t size, int64_t full_size, int lead, int trail, int adjustment) {
  return size >= 0 && lead >= 0 && adjustment <= trail && size == full_size - lead - trail + adjustment;
}

template <class T>
bool CheckCut(const BasicCutBorderArgs<T>& args, CutKind kind, const char* name) {
  const auto& [source, destination, pads, adjustments] = args;
  if (source.channels != destination.channels) {
    if (kind == CutKind::kNeon) {
      Log(name, "[ERROR] Channel num not match %d %d\n", destination.channels, source.channels);
    } else {
      Log(name, "[ERROR] InpChnl:%d iOutChnl:%d\n", source.channels, destination.channels);
    }
    return false;
  }
  if (CutFitsAxis(destination.height, source.height, pads.top, pads.bottom, adjustments.rows()) &&
      CutFitsAxis(destination.width, source.width, pads.left, pads.right, adjustments.columns())) {
    return true;
  }
  // Only the order in the log depends on the kind; the check itself uses the sum of the two.
  std::pair<int, int> widths = {adjustments.first_width, adjustments.second_width};
  if (kind == CutKind::kNeon) std::swap(widths.first, widths.second);
  Log(name, "[ERROR] Pad error %d %d %d %d %d %d, %d %d %d %d %d %d\n", destination.height, source.height,
      pads.top, pads.bottom, adjustments.first_height, adjustments.second_height, destination.width,
      source.width, pads.left, pads.right, widths.first, widths.second);
  return false;
}

template <CutKind kKind, class T>
KivoStatus CutBorder(const BasicCutBorderArgs<T>& args, const char* name) {
  if (!CheckCut(args, kKind, name)) return KivoStatus::kBadArgument;
  for (int c = 0; c < args.destination.channels; ++c) {
    const Plane<T> to = args.destination.plane(c);
    // The window has the destination's size, so the bottom and right pads are dropped simply by
    // not being reached.
    const Plane<const T> from =
        args.source.plane(c).Window(args.pads.left, args.pads.top, to.width, to.height);
    if constexpr (kKind == CutKind::kNeon) {
      for (int y = 0; y < to.height; ++y) CopyRow(from.row(y), to.row(y), to.width);
    } else {
      CopyPlane(from, to);
    }
  }
  return KivoStatus::kOk;
}

}  // namespace

KivoStatus mf_Kivo_MakeBorder3D_Neon_FL(const MakeBorderArgs& args) {
  const PlaneStack<const float>& source = args.source;
  const Borders& borders = args.borders;
  // Tested before the mode and the borders, so missing data is reported even when there would be
  // nothing to write.
  if (!source.data || !args.destination) return kBorderWithoutData;
  if (!IsKnown(args.mode) || borders.any_negative()) return KivoStatus::kBadArgument;
  if (!borders.any_positive()) return KivoStatus::kOk;
  const int height = borders.top + source.height + borders.bottom;
  const int width = borders.left + source.width + borders.right;
  return MakeBorder(source,
                    {args.destination, source.channels, height, width, width, args.destination_plane_pitch},
                    borders.top, borders.left, args.mode, args.fill);
}

KivoStatus mf_Kivo_MakeBorder3D_neon_qua(const QuantMakeBorderArgs& args) {
  const auto& [source, destination, top, left, fill, mode] = args;
  if (destination.channels != source.channels) {
    std::puts("Error: The number of channel of input is not equal to the output's.");
    return kBorderChannelsDiffer;
  }
  // Equal sizes end the call before top and left are looked at, so even a nonzero top succeeds
  // here without a write.
  if ((destination.height == source.height && destination.width == source.width) || !IsKnown(mode)) {
    return KivoStatus::kOk;
  }
  // Going from 5 rows to 8 with top 1 leaves a bottom of 2; with top 4 it would be -1, which is
  // refused below.
  const Borders borders = {top, left, destination.height - source.height - top,
                           destination.width - source.width - left};
  if (borders.any_negative()) return KivoStatus::kBadArgument;
  return MakeBorder(source, destination, top, left, mode, fill);
}

KivoStatus mf_Kivo_CutBorder3D_Neon_FL(const CutBorderArgs& args) {
  return CutBorder<CutKind::kNeon>(args, __func__);
}

KivoStatus mf_Kivo_CutBorder3D_Neon_Quant(const QuantCutBorderArgs& args) {
  return CutBorder<CutKind::kNeon>(args, __func__);
}

KivoStatus mf_Kivo_CutBorder3D_C_FL(const CutBorderArgs& args) {
  return CutBorder<CutKind::kPlain>(args, __func__);
}

KivoStatus mf_Kivo_CutBorder3D_C_Qua(const QuantCutBorderArgs& args) {
  return CutBorder<CutKind::kPlain>(args, __func__);
}

KivoStatus mf_Kivo_Neon_CutBorder_Run_FL(const CutBorderArgs& args) {
  // The cut runs while the arguments are evaluated, so its own message, with the sizes, precedes
  // this one.
  return LogIfFailed({}, "[ERROR] mf_Kivo_CutBorder3D_Neon_FL", mf_Kivo_CutBorder3D_Neon_FL(args));
}

KivoStatus mf_Kivo_Neon_CutBorder_Run_U8(const QuantCutBorderArgs& args) {
  return LogIfFailed({}, "[ERROR] mf_Kivo_CutBorder3D_Neon_Quant", mf_Kivo_CutBorder3D_Neon_Quant(args));
}

}  // namespace zeltora::nn

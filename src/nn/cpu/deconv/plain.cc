/*
 * Computes float and uint8 transposed convolutions by adding each input pixel, times its weights,
 * into planes that first receive the bias. Both paths check the grouping, choose the output or a
 * full-size buffer as target, build the tap table for that target's row pitch, and then work group
 * by group. The uint8 path sums in 32-bit planes and requantises each one when its inputs are
 * done. Padded layers are cropped last.
 */
#include "nn/cpu/deconv/plain.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/numeric.h"
#include "nn/core/log.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/requantize.h"
#include "nn/cpu/common/rows.h"

namespace zeltora::nn {
namespace {

using deconv::FullExtent;
using deconv::Slide;

// Entries follow the weights' row and column order, so one index serves both. With a 2x2 kernel,
// dilation 2 and a row stride of 10 they are 0, 2, 20, 22. The table fits only planes of that row
// stride.
void FillTaps(int32_t* taps, const Slide& vertical, const Slide& horizontal, ptrdiff_t row_stride) {
  for (int ky = 0; ky < vertical.kernel; ++ky) {
    for (int kx = 0; kx < horizontal.kernel; ++kx)
      *taps++ = static_cast<int32_t>(ky * vertical.dilation * row_stride + kx * horizontal.dilation);
  }
}

// Adds term(value, input channel, tap) for every pixel of the group's inputs, in rows, then columns, then
// channels, then taps.
template <class In, class Sum, class Term>
void Scatter(const PlaneStack<const In>& inputs, const BasicPlainDeconvArgs<In>& args, ptrdiff_t row_stride,
             Sum* plane, Term term) {
  const int taps = args.vertical.kernel * args.horizontal.kernel;
  const ptrdiff_t row_step = args.vertical.stride * row_stride;
  for (int y = 0; y < inputs.height; ++y) {
    for (int x = 0; x < inputs.width; ++x) {
      // With stride 2 both ways and a row stride of 10, pixel (1, 3) starts at 1 * 20 + 3 * 2 =
      // 26.
      Sum* const at = plane + y * row_step + ptrdiff_t{x} * args.horizontal.stride;
      for (int i = 0; i < inputs.channels; ++i) {
        const In value = inputs.row(i, y)[x];
        // The term returns the new sum, not an addend, so each caller decides how to add. Windows
        // overlap when the stride is smaller than the kernel's reach, hence the read back from the
        // plane.
        for (int t = 0; t < taps; ++t) at[args.taps[t]] = term(at[args.taps[t]], value, i, t);
      }
    }
  }
}

struct Grouping {
  int groups, inputs, outputs;  // the last two of a group
};

template <class T>
KivoStatus CheckGrouping(const BasicPlainDeconvArgs<T>& args, Grouping& grouping, LogSite site) {
  const int inputs = args.input.channels, outputs = args.output.channels;
  if (const KivoStatus status = deconv::CheckGroups(inputs, outputs, args.groups, site); Failed(status))
    return status;
  // Written only once the check has passed; callers must not read it after a failure. 8 inputs and
  // 4 outputs in 2 groups give {2, 4, 2}.
  grouping = {args.groups, inputs / args.groups, outputs / args.groups};
  return KivoStatus::kOk;
}

}  // namespace

KivoStatus mf_Kivo_DeConv_C_FL(const PlainDeconvArgs& a) {
  Grouping g;
  if (const KivoStatus status = CheckGrouping(a, g, __func__); Failed(status)) return status;
  const size_t tap_count = ElementCount({.h = a.vertical.kernel, .w = a.horizontal.kernel});
  std::unique_ptr<int32_t, decltype(&std::free)> own_taps(nullptr, std::free);
  // The caller's arguments are const, so a copy carries the substitute table to Scatter.
  PlainDeconvArgs args = a;
  if (!args.taps) {
    own_taps.reset(static_cast<int32_t*>(std::malloc(tap_count * sizeof(int32_t))));
    if (!own_taps) {
      Log(__func__, "space_ofs: %p\n", static_cast<void*>(nullptr));
      return KivoStatus::kNoMemory;
    }
    args.taps = own_taps.get();
  }
  const bool padded = a.pads.any_positive();
  if (padded && !a.full) return Fail(__func__, "[ERROR] pfOutData_bordered is null.", kNoFullBuffer);
  const auto full_height = static_cast<int>(FullExtent(a.vertical, a.input.height));
  const auto full_width = static_cast<int>(FullExtent(a.horizontal, a.input.width));
  // Full-size rows are packed without gaps and only the plane pitch is rounded up: 5 rows of 7
  // take 35 floats and lie 36 apart.
  const PlaneStack<float> target =
      padded ? PlaneStack<float>{a.full,     a.output.channels, full_height,
                                 full_width, full_width,        PlainFullPitch(full_height, full_width)}
             : a.output;
  // This has to follow the choice of target, whose row pitch it uses. A table supplied by the
  // caller is overwritten on every call.
  FillTaps(args.taps, a.vertical, a.horizontal, target.row_pitch);
  const int filter = g.inputs * static_cast<int>(tap_count);
  for (int group = 0; group < g.groups; ++group) {
    const PlaneStack<const float> inputs = a.input.Channels(group * g.inputs, g.inputs);
    for (int o = group * g.outputs; o < (group + 1) * g.outputs; ++o) {
      // Fills the whole plane pitch, gaps between rows included, and must precede the scatter,
      // which only adds. The bias pointer is not read when the flag is 0.
      FillRow(target.channel(o), static_cast<int>(target.plane_pitch), a.bias_flag != 0 ? a.bias[o] : 0.0f);
      const float* const weights = a.weights + ptrdiff_t{o} * filter;
      Scatter(inputs, args, target.row_pitch, target.channel(o),
              [&](float sum, float value, int i, int t) { return sum + value * weights[i * tap_count + t]; });
    }
  }
  if (!padded) return KivoStatus::kOk;
  return LogIfFailed(__func__, "Error: mf_Kivo_CutBorder3D_C_FL in DeConv_C_FL.",
                     mf_Kivo_CutBorder3D_C_FL({target, a.output, a.pads, a.adjustments}));
}

size_t QuantPlainWorkBytes(const deconv::DeconvShape& shape, ptrdiff_t output_row_pitch) {
  const size_t full =
      ElementCount({.h = shape.full_height(), .w = static_cast<int>(AlignUp(shape.full_width(), 8))});
  const size_t unpadded = ElementCount({.c = shape.group_outputs(), .h = shape.output.h}) * output_row_pitch;
  // Five bytes per element are a 32-bit sum and its requantised byte. Counting sums for all output
  // channels, not just one group's, makes this an upper bound for padded layers. The pads are not
  // consulted, so the larger of both cases is returned.
  return std::max(5 * ElementCount({.c = shape.output.c}) * full, 4 * unpadded);
}

KivoStatus mf_Kivo_DeConv_C_Qua(const QuantPlainDeconvArgs& a) {
  Grouping g;
  if (const KivoStatus status = CheckGrouping(a, g, __func__); Failed(status)) return status;
  if (!a.taps) {
    Log(__func__, "space_ofs: %p\n", static_cast<void*>(nullptr));
    return KivoStatus::kNoMemory;
  }
  if (!a.work) return Fail(__func__, "[ERROR] Failed to Malloc.", KivoStatus::kNoMemory);
  const bool padded = a.pads.any_positive();
  const auto full_height = static_cast<int>(FullExtent(a.vertical, a.input.height));
  const auto full_width = static_cast<int>(FullExtent(a.horizontal, a.input.width));
  const ptrdiff_t full_pitch = AlignUp(full_width, 8);
  auto* const sums = static_cast<int32_t*>(a.work);
  // Sums and bytes in the same geometry: the output's, or the full size's.
  const ptrdiff_t sum_pitch = padded ? full_height * full_pitch : a.output.plane_pitch;
  // The bytes start right behind one group's sums. The sums are reused by every group, while the
  // bytes of all channels must last until the crop.
  const PlaneStack<uint8_t> target =
      padded ? PlaneStack<uint8_t>{reinterpret_cast<uint8_t*>(sums + g.outputs * sum_pitch),
                                   a.output.channels,
                                   full_height,
                                   full_width,
                                   full_pitch,
                                   sum_pitch}
             : a.output;
  // One table serves sums and bytes because the row pitch counts elements, int32 in one and uint8
  // in the other.
  FillTaps(a.taps, a.vertical, a.horizontal, target.row_pitch);
  const int tap_count = a.vertical.kernel * a.horizontal.kernel;
  const Requantizer rule = {a.multiplier, a.shift, a.output_zero_point};
  for (int group = 0; group < g.groups; ++group) {
    const PlaneStack<const uint8_t> inputs = a.input.Channels(group * g.inputs, g.inputs);
    for (int j = 0; j < g.outputs; ++j) {
      const int o = group * g.outputs + j;
      int32_t* const plane = sums + j * sum_pitch;
      std::fill_n(plane, sum_pitch, a.bias_flag == 1 ? a.bias[o] : 0);
      const uint8_t* const weights = a.weights + ptrdiff_t{o} * g.inputs * tap_count;
      Scatter(inputs, a, target.row_pitch, plane, [&](int32_t sum, uint8_t value, int i, int t) {
        // Both differences are taken as int and may be negative: weight 10 with zero point 12 and
        // value 3 with zero point 5 add -2 * -2 = 4.
        const int32_t weight = weights[i * tap_count + t] - a.weight_zero_point;
        return WrappingAdd(sum, weight * (value - a.input_zero_point));
      });
      // Requantising waits until all inputs of the group are summed. In an unpadded output, pixels
      // beyond the full size become the requantised bias.
      for (int y = 0; y < target.height; ++y) {
        const int32_t* const row = plane + y * target.row_pitch;
        uint8_t* const out = target.row(o, y);
        for (int x = 0; x < target.width; ++x) out[x] = rule(row[x]);
      }
    }
  }
  if (!padded) return KivoStatus::kOk;
  return LogIfFailed(__func__, "Error: mf_Kivo_CutBorder3D_C_Qua in DeConv_C_Qua.",
                     mf_Kivo_CutBorder3D_C_Qua({target, a.output, a.pads, a.adjustments}));
}

int mf_Kivo_DeConv_CopyBlock_FL(const float* source, float* destination, int n, int a, int b, int kh,
                                int kw) {
  // The source pitch equals the block size, so blocks are read as gapless. For n = 1, a = 2, b = 3
  // source blocks arrive in the order 0, 2, 4, 1, 3, 5. The buffers must not overlap, since block
  // 1 would be overwritten before it is read.
  CopyBlocks(source, ptrdiff_t{kh} * kw, destination, n, a, b, kh * kw);
  return 0;
}

void mf_Kivo_DeConv_CopyBlock_U8(const uint8_t* source, uint8_t* destination, int n, int a, int b, int kh,
                                 int kw) {
  CopyBlocks(source, ptrdiff_t{kh} * kw, destination, n, a, b, kh * kw);
}

}  // namespace zeltora::nn

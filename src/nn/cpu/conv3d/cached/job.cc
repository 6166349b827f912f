/*
 * Turns the float and the byte record into a Job, and copies input windows that run past the end
 * of the planes. A border step keeps the old input and pads, rewrites the record to describe the
 * bordered copy with pads of zero, and then makes that copy. BeginJob reads the record after this
 * step, so the job sees the bordered input.
 */
#include "nn/cpu/conv3d/cached/job.h"

#include "base/numeric.h"

namespace zeltora::nn {
namespace {

Borders PadsOf(const CachedConvArgs& a) { return {a.pad_top, a.pad_left, a.pad_bottom, a.pad_right}; }
Borders PadsOf(const CachedConvKernelParamsU8& p) {
  return {p.iPadTop, p.iPadLeft, p.iPadBottom, p.iPadRight};
}

PlaneStack<const float> InputOf(const CachedConvArgs& a) {
  return {a.input, a.in_channels, a.in_height, a.in_width, a.in_width, a.in_pitch};
}
PlaneStack<const uint8_t> InputOf(const CachedConvKernelParamsU8& p) {
  return {p.pucInData, p.iInCh, p.iInH, p.iInW, p.iInPitch, p.iInChStride};
}

}  // namespace

void mf_Kivo_ConvCached_FillRows_FL(CachedConvArgs* args) {
  const Borders pads = PadsOf(*args);
  if (!pads.any_positive()) return;
  // Taken before the record changes, because the copy still needs the old pointer, sizes and
  // pitch.
  const PlaneStack<const float> source = InputOf(*args);
  args->input = args->border;
  args->in_height += pads.top + pads.bottom;
  args->in_width += pads.left + pads.right;
  // A 5 x 5 plane with pads of 1 has 7 x 7 = 49 values and a pitch of 52.
  args->in_pitch = RoundUp(args->in_height * args->in_width, kBorderPlaneAlign);
  args->pad_left = args->pad_top = args->pad_right = args->pad_bottom = 0;
  mf_Kivo_MakeBorder3D_Neon_FL({.source = source,
                                .borders = pads,
                                .destination_plane_pitch = args->in_pitch,
                                .destination = args->border});
}

// The right border reaches to the end of the pitch.
void mf_Kivo_ConvCached_MakeBorder_U8(CachedConvKernelParamsU8* params) {
  CachedConvKernelParamsU8& p = *params;
  const Borders pads = PadsOf(p);
  if (!pads.any_positive()) return;
  const PlaneStack<const uint8_t> source = InputOf(p);
  p.pucInData = p.pucBorderBuf;
  p.iInH += pads.top + pads.bottom;
  p.iInW += pads.left + pads.right;
  // For 13 columns and pads of 1, iInW is 15 but the pitch is 16, so the right border becomes two
  // bytes wide.
  p.iInPitch = RoundUp(p.iInW, kByteRowAlign);
  p.iInChStride = p.iInH * p.iInPitch;
  p.iPadLeft = p.iPadTop = p.iPadRight = p.iPadBottom = 0;
  mf_Kivo_MakeBorder3D_neon_qua(
      {.source = source,
       .destination = {p.pucBorderBuf, p.iInCh, p.iInH, p.iInPitch, p.iInPitch, p.iInChStride},
       .top = pads.top,
       .left = pads.left,
       .fill = p.ucPadValue});
}

namespace cached {

Job<float> BeginJob(CachedConvArgs& args, int max_own_pad) {
  // With a limit of 2, pads of 2 stay in the job for the kernel to add, while a single pad of 3
  // sends all four through the copy.
  if (std::max({args.pad_top, args.pad_left, args.pad_bottom, args.pad_right}) > max_own_pad)
    mf_Kivo_ConvCached_FillRows_FL(&args);
  return {.input = InputOf(args),
          .output = {args.output, args.out_channels, args.out_height, args.out_width, args.out_width,
                     args.out_pitch},
          .pads = PadsOf(args),
          .pad_value = 0,
          .weights = args.weights,
          .cache = static_cast<float*>(args.cache),
          .finish = {.bias = args.has_bias ? args.bias : nullptr,
                     .slopes = args.slopes,
                     .activation = static_cast<FusedActivation>(args.act_code),
                     .limit = args.act_max}};
}

Job<uint8_t> BeginJob(CachedConvKernelParamsU8& params, int max_own_pad) {
  // A reference, not a copy: the job below must pick up what the border step has changed.
  const CachedConvKernelParamsU8& p = params;
  if (std::max({p.iPadTop, p.iPadLeft, p.iPadBottom, p.iPadRight}) > max_own_pad)
    mf_Kivo_ConvCached_MakeBorder_U8(&params);
  // The output's width is its row pitch, a multiple of 8, so blocks of eight columns end exactly
  // there and need no narrower tail.
  return {.input = InputOf(p),
          .output = {p.pucOutData, p.iOutCh, p.iOutH, p.iOutPitch, p.iOutPitch, p.iOutChStride},
          .pads = PadsOf(p),
          .pad_value = p.ucPadValue,
          .weights = p.pucWeight,
          .cache = p.pucCache,
          .traits = ConvTraits<uint8_t>(p.ucWeightZeroPoint),
          .finish = {.bias = p.iBiasFlag ? p.piBias : nullptr,
                     .requantize = VectorRequantizer({p.iMultiplier, p.iShift, p.ucOutZeroPoint})}};
}

template <class T>
void StageClamped(Plane<const T> plane, int y, int x, int rows, int columns, T* to) {
  // Zeros go in first, so the copy below can simply stop at the plane's edges. A window 10 wide at
  // x = 12 of a 16 wide plane gets 4 values and 6 zeros a row.
  FillRow(to, rows * columns, T{});
  // Past the right edge the count of columns to copy would be negative. Rows below the plane need
  // no such test, as the loop then does not run.
  if (x >= plane.width) return;
  for (int row = 0; row < std::min(rows, plane.height - y); ++row)
    CopyRow(plane.row(y + row) + x, to + row * columns, std::min(columns, plane.width - x));
}

// The header only declares the template, so the kernels link against these two; another element
// type needs its own line.
template void StageClamped(Plane<const float>, int, int, int, int, float*);
template void StageClamped(Plane<const uint8_t>, int, int, int, int, uint8_t*);

}  // namespace cached
}  // namespace zeltora::nn

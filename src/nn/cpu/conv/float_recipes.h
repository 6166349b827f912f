// What the files of float kernels share: the recipes that dense and depthwise kernels have in common, and the
// way from a kernel's record to its table.
#pragma once

#include "nn/cpu/conv/float_tile.h"
#include "nn/cpu/conv/kernels.h"

namespace zeltora::nn::conv {

inline FloatJob JobOf(const ConvKernelArgs& a) {
  return {{a.pfInImgData, a.iInCh, a.iInH, a.iInW, a.iInWPitch, a.iInPitch},
          {a.pfOutImgData, a.iOutCh, a.iOutH, a.iOutW, a.iOutWPitch, a.iOutPitch},
          a.pfWeight,
          a.iBiasFlag == 1 ? a.pfBias : nullptr};
}

// A kernel whose recipes depend on the column alone.
template <Window kWindow, RecipeFunction kVector, RecipeFunction kRemainder, int kVectors>
void RunDense(const ConvKernelArgs& args) {
  static constexpr FloatKernel kKernel = {DenseTiles<kWindow, kVector, kRemainder, kVectors>()};
  RunFloatKernel(kKernel, JobOf(args));
}

constexpr Recipe ColumnSum(Window w, int column) { return Sum(Columns(w, {column})); }
constexpr Recipe FusedColumn(Window w, int column) { return FusedSum(Columns(w, {column})); }

// The four lanes of a vector of sums, added as its two halves.
template <class Lane>
constexpr Recipe SumOfLanes(Lane lane) {
  return (lane(0) + lane(2)) + (lane(1) + lane(3));
}

// 2 x 2. Each of `taps` comes for every input channel in turn.
constexpr Taps InEveryChannel(Window w, const Taps& taps) {
  Taps all;
  for (const Tap& tap : taps) {
    for (int channel = 0; channel < w.channels; ++channel) all.Add({tap.row, tap.column, channel});
  }
  return all;
}

constexpr Recipe Vector2x2(Window w) {
  return Stored().Fused(InEveryChannel(w, Row(w, 1))) + FusedSum(InEveryChannel(w, Row(w, 0)));
}

constexpr Recipe Remainder2x2(Window w) {
  const auto at = [w](int row, int column) { return Sum(InEveryChannel(w, {Tap{row, column}})); };
  return Stored() + ((at(0, 0) + at(1, 0)) + (at(0, 1) + at(1, 1)));
}

// 3 x 3.
constexpr Recipe TwoSums3x3(Window w) {
  return Stored().Fused(Columns(w, {0})) + FusedSum(Columns(w, {1, 2}));
}

constexpr Recipe ThreeSums3x3(Window w) {
  return (Stored().Fused(Columns(w, {0})) + FusedColumn(w, 1)) + FusedColumn(w, 2);
}

constexpr Recipe ColumnByColumn(Window w) {
  Recipe columns = ColumnSum(w, 0);
  for (int column = 1; column < w.columns; ++column) columns = columns + ColumnSum(w, column);
  return Stored() + columns;
}

// 5 x 5. At stride 1 the rows come in pairs, an upper and a lower one.
constexpr Recipe FourSums5x5(Window w) {
  return (Stored().Fused(Columns(w, {0, 4})) + FusedColumn(w, 1)) + (FusedColumn(w, 2) + FusedColumn(w, 3));
}

constexpr Recipe UpperRow5x5(Window w) {
  return Stored().Fused(Slice(AllTaps(w), 6, 10, 2)).Fused({{0, 2}, {0, 0}}) +
         FusedSum(Slice(AllTaps(w), 5, 10, 2)).Fused({{0, 1}, {0, 3}, {0, 4}});
}

constexpr Recipe LowerRow5x5(Window w) {
  return Stored().Fused(Slice(AllTaps(w), 0, 12, 2)) +
         FusedSum(Slice(AllTaps(w), 1, 10, 2)).Fused({{4, 4}, {4, 1}, {4, 3}});
}

// The fifth column is dealt out to the four lanes, all but its last tap.
constexpr Recipe Remainder5x5(Window w) {
  return Stored() + SumOfLanes([w](int c) { return ColumnSum(w, c).Plus({Tap{c, 4}}); }).Plus({Tap{4, 4}});
}

constexpr Recipe UpperRemainder5x5(Window w) {
  const auto lane = [w](int c) { return Sum(Slice(Columns(w, {c}), 1, 4)).Plus({{0, c}, {c, 4}}); };
  return Stored() + SumOfLanes(lane).Plus({Tap{4, 4}});
}

constexpr Recipe FirstFourColumns(Window w) {
  return SumOfLanes([w](int c) { return ColumnSum(w, c); });
}

constexpr Recipe StridedRemainder5x5(Window w) { return (Stored() + FirstFourColumns(w)) + ColumnSum(w, 4); }

// 7 x 7. The taps are dealt out to the sums in turn.
constexpr Recipe FourSums7x7(Window w) {
  const auto share = [w](int sum) { return Slice(Columns(w, {0, 4, 1, 5, 2, 6, 3}), sum, kMaxTaps, 4); };
  return Stored().Fused(share(0)) + ((FusedSum(share(1)) + FusedSum(share(2))) + FusedSum(share(3)));
}

constexpr Recipe ThreeSums7x7(Window w) {
  const auto share = [w](int sum) { return Slice(AllTaps(w), sum, kMaxTaps, 3); };
  return Stored().Fused(share(0)) + (FusedSum(share(1)) + FusedSum(share(2)));
}

}  // namespace zeltora::nn::conv

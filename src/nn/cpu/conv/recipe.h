// Float addition does not associate, and a network's results must not change with the engine that runs it. So
// each float kernel has recipes: expressions that fix, rounding by rounding, how the products of a window
// join the sum so far. They are written as formulas,
//
//   Stored().Fused(Row(w, 1)) + Product({0, 0}).Fused({{0, 1}})
//
// and become the steps of a stack machine, which float_tile.h unrolls over a tile of registers.
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>

#include "nn/cpu/conv/window.h"

namespace zeltora::nn::conv {

// A vector that can be the value of a constant expression.
template <class T, int kCapacity>
class ShortList {
 public:
  constexpr ShortList() = default;
  constexpr ShortList(std::initializer_list<T> items) {
    for (const T& item : items) Add(item);
  }

  constexpr void Add(const T& item) { items_[size_++] = item; }
  constexpr int size() const { return size_; }
  constexpr const T& operator[](int index) const { return items_[index]; }
  constexpr const T* begin() const { return items_; }
  constexpr const T* end() const { return items_ + size_; }

 private:
  T items_[kCapacity] = {};
  int size_ = 0;
};

// An input value, by its place in the window.
struct Tap {
  int row = 0;
  int column = 0;
  int channel = 0;
};

inline constexpr int kMaxTaps = 81;
using Taps = ShortList<Tap, kMaxTaps>;

// Channel after channel, each in row-major order.
constexpr Taps AllTaps(Window w) {
  Taps taps;
  for (int i = 0; i < w.channels * w.taps(); ++i)
    taps.Add({i / w.columns % w.rows, i % w.columns, i / w.taps()});
  return taps;
}

// Row after row, each in the order of `columns`.
constexpr Taps Columns(Window w, std::initializer_list<int> columns) {
  Taps taps;
  for (int row = 0; row < w.rows; ++row) {
    for (const int column : columns) taps.Add({row, column});
  }
  return taps;
}

// At most `count` of `taps`: every `step`th from `first` on.
constexpr Taps Slice(const Taps& taps, int first, int count, int step = 1) {
  Taps slice;
  for (int i = first; i < taps.size() && slice.size() < count; i += step) slice.Add(taps[i]);
  return slice;
}

constexpr Taps Row(Window w, int row) { return Slice(AllTaps(w), row * w.columns, w.columns); }

enum class Operation {
  kStored,      // the sum is what the output held; only ever the first step
  kZero,        // sum = 0
  kProduct,     // sum = product
  kAddProduct,  // sum += product, which is rounded first
  kFuse,        // sum += product, with one rounding
  kAddNext,     // sum += the next sum of the stack
};

struct Step {
  Operation operation = Operation::kStored;
  Tap tap;
  int sum = 0;  // its place in the stack

  constexpr bool multiplies() const {
    return operation == Operation::kProduct || operation == Operation::kAddProduct ||
           operation == Operation::kFuse;
  }
};

struct Recipe {
  ShortList<Step, 112> steps;

  // This, and then the products of `taps` one after another.
  constexpr Recipe Fused(const Taps& taps) const { return Then(Operation::kFuse, taps); }
  constexpr Recipe Plus(const Taps& taps) const { return Then(Operation::kAddProduct, taps); }

  // Addition commutes, so every formula can be written with Stored() leftmost, as it must be.
  friend constexpr Recipe operator+(Recipe left, const Recipe& right) {
    for (const Step& step : right.steps) left.steps.Add({step.operation, step.tap, step.sum + 1});
    left.steps.Add({Operation::kAddNext});
    return left;
  }

  // How many sums are alive at once.
  constexpr int depth() const { return std::ranges::max(steps, {}, &Step::sum).sum + 1; }

 private:
  constexpr Recipe Then(Operation operation, const Taps& taps) const {
    Recipe result = *this;
    for (const Tap& tap : taps) result.steps.Add({operation, tap});
    return result;
  }
};

// The bias at first, and later the sum over the input channels before these.
constexpr Recipe Stored() { return {{Step{Operation::kStored}}}; }
constexpr Recipe Zero() { return {{Step{Operation::kZero}}}; }
constexpr Recipe Product(Tap tap) { return {{Step{Operation::kProduct, tap}}}; }

// The products of `taps` from the first to the last: each rounded before it is added, or all but the first
// fused.
constexpr Recipe Sum(const Taps& taps) { return Product(taps[0]).Plus(Slice(taps, 1, kMaxTaps)); }
constexpr Recipe FusedSum(const Taps& taps) { return Product(taps[0]).Fused(Slice(taps, 1, kMaxTaps)); }

// Kernels are compiled from these, so that windows of any size and channel count can share a formula.
using RecipeFunction = Recipe (*)(Window);

constexpr int WeightIndexOf(Window w, Tap tap) {
  return tap.channel * w.taps() + w.WeightIndex(tap.row, tap.column);
}

// Whether it starts from the stored value and takes every tap of the window once.
constexpr bool IsComplete(const Recipe& recipe, Window w) {
  std::array<int, kMaxTaps> uses = {};
  int stored = 0;
  for (const Step& step : recipe.steps) {
    if (step.multiplies()) ++uses[WeightIndexOf(w, step.tap)];
    stored += step.operation == Operation::kStored;
  }
  for (int i = 0; i < kMaxTaps; ++i) {
    if (uses[i] != (i < w.channels * w.taps())) return false;
  }
  return stored == 1 && recipe.steps[0].operation == Operation::kStored;
}

// Whether each weight lies beside the one before it.
constexpr bool WalksWeightsInOrder(const Recipe& recipe, Window w) {
  int previous = -1;
  for (const Step& step : recipe.steps) {
    if (!step.multiplies()) continue;
    const int index = WeightIndexOf(w, step.tap);
    if (previous >= 0 && index != previous + 1 && index != previous - 1) return false;
    previous = index;
  }
  return true;
}

// Recipes that suit any window.
constexpr Recipe FusedInOrder(Window w) { return Stored().Fused(AllTaps(w)); }
constexpr Recipe AddedInOrder(Window w) { return Stored().Plus(AllTaps(w)); }
constexpr Recipe SummedFirst(Window w) { return Stored() + Sum(AllTaps(w)); }

constexpr Recipe SummedFromZero(Window w) { return Stored() + Zero().Plus(AllTaps(w)); }

constexpr Recipe RowByRow(Window w) {
  Recipe recipe = Stored();
  for (int row = 0; row < w.rows; ++row) recipe = recipe + Sum(Row(w, row));
  return recipe;
}

}  // namespace zeltora::nn::conv

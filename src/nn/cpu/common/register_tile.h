// Tiles of kRows x kColumns output pixels whose sums stay in vector registers while a kernel adds one input
// channel after another:
//
//   BlockTile<T, 1, 8> tile(output.BlockBias(first, count));
//   for (...) tile.template AddWindow<3, kStride>(traits, window, weights);
//   output.template StoreBlock<8>(tile.sums, target);
//
// Every sum takes its taps row by row, from the left, each in one multiply-add.
#pragma once

#include <algorithm>
#include <array>
#include <type_traits>

#include "base/neon.h"
#include "base/unroll.h"
#include "nn/cpu/common/conv_traits.h"
#include "nn/cpu/common/weight_layouts.h"

namespace zeltora::nn {

// The inputs along one axis that `outputs` neighbours need.
constexpr int WindowExtent(int outputs, int taps, int stride) { return (outputs - 1) * stride + taps; }

// Four output channels, a vector for each pixel. It reads nothing but the inputs and weights that it uses.
template <class T, int kRows, int kColumns>
class BlockTile {
 public:
  using Traits = ConvTraits<T>;
  using Sums = typename Traits::Sums;
  using Operand = typename Traits::Operand;

  std::array<Sums, kRows * kColumns> sums;

  ZELTORA_ALWAYS_INLINE explicit BlockTile(Sums start) {
    Unroll<kRows * kColumns>([&](int pixel) ZELTORA_INLINE_LAMBDA { sums[pixel] = start; });
  }

  // `window` is dense, WindowExtent rows by WindowExtent columns; `weights` is [kTaps][kTaps][4].
  template <int kTaps, int kStride>
  ZELTORA_ALWAYS_INLINE void AddWindow(const Traits& traits, const T* window, const T* weights) {
    if constexpr (kRows == 1 && kColumns <= 24) {
      AddKernelRows<kTaps, kTaps, kStride>(traits, window, weights);
    } else {
      // Few registers are left. In a real loop the compiler can neither load ahead nor keep what it has
      // loaded.
#pragma GCC unroll 1
      for (int row = 0; row < kTaps; ++row) {
        AddKernelRows<1, kTaps, kStride>(traits, window, weights);
        window += WindowExtent(kColumns, kTaps, kStride);
        weights += kTaps * kBlockChannels;
      }
    }
  }

  // A matrix product: `panel` is [depth][pixels of the tile], `weights` is [depth][4]. Each step of four
  // prefetches so many bytes ahead, unless that is 0.
  template <int kWeightsAhead = 0, int kPanelAhead = 0>
  ZELTORA_ALWAYS_INLINE void AddProducts(const Traits& traits, const T* panel, const T* weights, int depth) {
    constexpr int kPixels = kRows * kColumns;
    for (int steps = depth >> 2; steps != 0; --steps, panel += 4 * kPixels, weights += 4 * kBlockChannels) {
      if constexpr (kWeightsAhead > 0) __builtin_prefetch(weights + kWeightsAhead / sizeof(T));
      if constexpr (kPanelAhead > 0) __builtin_prefetch(panel + kPanelAhead / sizeof(T));
      AddPanelRows<4>(traits, panel, weights);
    }
#pragma GCC unroll 1
    for (int steps = depth & 3; steps != 0; --steps, panel += kPixels, weights += kBlockChannels)
      AddPanelRows<1>(traits, panel, weights);
  }

 private:
  // Calls visit(index, the input in every lane) along a run of inputs. Its last vector may overlap another.
  template <int kCount, class Visit>
  static ZELTORA_ALWAYS_INLINE void ForEachInput(const T* run, Visit visit) {
    constexpr int kLanes = std::min(Traits::kLanes, kCount);
    Unroll<(kCount + kLanes - 1) / kLanes>([&](auto vector) ZELTORA_INLINE_LAMBDA {
      constexpr int kFirst = vector * kLanes, kStart = std::min(kFirst, kCount - kLanes);
      const typename Traits::Vector inputs = Traits::template LoadInputs<kCount, kStart>(run);
      Unroll<std::min(kLanes, kCount - kFirst)>([&](auto lane) ZELTORA_INLINE_LAMBDA {
        visit(std::integral_constant<int, kFirst + lane>{},
              Traits::template Broadcast<kFirst - kStart + lane>(inputs));
      });
    });
  }

  template <int kDepth>
  ZELTORA_ALWAYS_INLINE void AddPanelRows(const Traits& traits, const T* panel, const T* weights) {
    constexpr int kPixels = kRows * kColumns;
    Operand tap{};
    ForEachInput<kDepth * kPixels>(panel, [&](auto index, Operand input) ZELTORA_INLINE_LAMBDA {
      constexpr int kRow = index / kPixels, kPixel = index % kPixels;
      if constexpr (kPixel == 0) tap = traits.template LoadTap<kDepth, kRow>(weights);
      sums[kPixel] = Traits::MultiplyAdd(sums[kPixel], tap, input);
    });
  }

  // Streams the window once: each input goes to every pixel that one of the taps brings it to.
  template <int kKernelRows, int kTaps, int kStride>
  ZELTORA_ALWAYS_INLINE void AddKernelRows(const Traits& traits, const T* window, const T* weights) {
    static_assert(kRows == 1 || (kKernelRows == 1 && kStride == 1));
    constexpr int kWidth = WindowExtent(kColumns, kTaps, kStride);
    constexpr int kCount = kKernelRows * kTaps;
    // The last tap of an odd count comes with a twin of the one before it, which every other pixel takes.
    constexpr bool kTwinned = kCount % 2 == 1 && kCount > 1;
    constexpr int kTwinFrom = (kKernelRows - 1) * kWidth + kTaps - 1;  // where the last tap is loaded
    std::array<Operand, kTaps> taps{};
    Operand twin{};
    ForEachInput<kRows * kKernelRows * kWidth>(window, [&](auto index, Operand input) ZELTORA_INLINE_LAMBDA {
      constexpr int kY = index / kWidth, kX = index % kWidth;
      if constexpr (kX < kTaps && kY < kKernelRows) {
        taps[kX] = traits.template LoadTap<kCount, kY * kTaps + kX>(weights);
        if constexpr (kTwinned && kY * kTaps + kX == kCount - 1)
          twin = traits.template LoadTwinTap<kCount>(weights);
      }
      constexpr int kFirst = std::max(kX - kTaps + kStride, 0) / kStride;
      constexpr int kLast = std::min(kX / kStride, kColumns - 1);
#pragma GCC unroll 8
      for (int x = kFirst; x <= kLast; ++x) {
        const int tap = kX - x * kStride;
        const int weight = kY % kKernelRows * kTaps + tap;  // among the kCount weights of the kernel
        // Odd pixels take the last tap but one from the twin, once it is loaded.
        const bool twinned = kTwinned && index >= kTwinFrom && x % 2 == 1 && weight == kCount - 2;
        Sums& sum = sums[kY / kKernelRows * kColumns + x];
        sum = Traits::MultiplyAdd(sum, twinned ? twin : taps[tap], input);
      }
    });
  }
};

// One output channel, neighbouring pixels in a vector. It computes, and reads the inputs of, whole vectors.
template <class T, int kRows, int kColumns>
class ChannelTile {
 public:
  using Traits = ConvTraits<T>;
  using Vector = typename Traits::Vector;
  using Taps = std::array<Vector, 9>;
  static constexpr int kPerRow = (kColumns + Traits::kLanes - 1) / Traits::kLanes;

  std::array<typename Traits::ColumnSums, kRows * kPerRow> sums;

  ZELTORA_ALWAYS_INLINE explicit ChannelTile(typename Traits::Sums start) {
    Unroll<kRows * kPerRow>([&](int v) ZELTORA_INLINE_LAMBDA { sums[v] = Traits::SpreadSums(start); });
  }

  static ZELTORA_ALWAYS_INLINE Taps SpreadTaps(const Traits& traits, const T* weights) {
    Taps taps;
    Unroll<9>([&](int tap) ZELTORA_INLINE_LAMBDA { taps[tap] = traits.SpreadWeight(weights[tap]); });
    return taps;
  }

  // A 3 x 3 window whose row y begins at row(y). With kMiddleLast the last vector of each row takes a kernel
  // row's taps in the order left, right, middle.
  template <int kStride, bool kMiddleLast = false, class RowAt>
  ZELTORA_ALWAYS_INLINE void AddWindow(RowAt row, const Taps& taps) {
    Unroll<WindowExtent(kRows, 3, kStride) * kPerRow>([&](auto index) ZELTORA_INLINE_LAMBDA {
      constexpr int kY = index / kPerRow, kVector = index % kPerRow;
      constexpr int kFirst = std::max(kY - 3 + kStride, 0) / kStride,
                    kLast = std::min(kY / kStride, kRows - 1);
      constexpr int kSecond = kMiddleLast && kVector == kPerRow - 1 ? 2 : 1, kThird = 3 - kSecond;
      const auto inputs =
          Traits::template LoadTapColumns<kStride>(row(kY) + kVector * Traits::kLanes * kStride);
#pragma GCC unroll 3
      for (int y = kFirst; y <= kLast; ++y) {
        const Vector* const weights = &taps[3 * (kY - y * kStride)];
        auto& sum = sums[y * kPerRow + kVector];
        sum = Traits::MultiplyAdd(sum, inputs[0], weights[0]);
        sum = Traits::MultiplyAdd(sum, inputs[kSecond], weights[kSecond]);
        sum = Traits::MultiplyAdd(sum, inputs[kThird], weights[kThird]);
      }
    });
  }

  // `panel` is [depth][pixels of the tile], with one weight for each of its rows.
  ZELTORA_ALWAYS_INLINE void AddProducts(const Traits& traits, const T* panel, const T* weights, int depth) {
    constexpr int kPixels = kRows * kPerRow * Traits::kLanes;
#pragma GCC unroll 4
    for (int k = 0; k < depth; ++k, panel += kPixels) {
      const Vector weight = traits.SpreadWeight(weights[k]);
      Unroll<kRows * kPerRow>([&](auto v) ZELTORA_INLINE_LAMBDA {
        const Vector inputs = Traits::template LoadInputs<kPixels, v * Traits::kLanes>(panel);
        sums[v] = Traits::MultiplyAdd(sums[v], inputs, weight);
      });
    }
  }
};

}  // namespace zeltora::nn

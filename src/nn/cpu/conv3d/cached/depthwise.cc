// The order of a float sum decides its last bits, and differs between the strides and between whole vectors
// and the last one to three columns of a row.
#include <limits>

#include "nn/cpu/conv3d/cached/row_ring.h"

namespace zeltora::nn {
namespace {

using cached::Job;

// `Activation` is FusedActivation, or a constant that ConvOutput::Unswitched gives.
template <class T, int kStride, class Activation = FusedActivation>
class Channel {
 public:
  ZELTORA_ALWAYS_INLINE Channel(const Job<T>& job, int channel)
      : finish_(job.finish),
        activation_(ActivationOf(job.finish)),
        width_(job.output.width),
        eights_(width_ / 8),
        weights_(job.weights + 9 * channel),
        taps_(ChannelTile<T, 1, 1>::SpreadTaps(job.traits, weights_)),
        bias_(job.finish.ChannelBias(channel)) {}

  template <int kRows, class Window>
  ZELTORA_ALWAYS_INLINE void ComputeRows(const Window& rows, const TileTarget<T>& to) const {
    ptrdiff_t x = 0;
    if constexpr (std::is_same_v<T, uint8_t>) {
      for (; x < width_; x += 8) ComputeTile<kRows, 8, 128>(rows, x, to);
    } else {
      if constexpr (kStride == 1) {
        for (; x + 16 <= width_; x += 16) ComputeTile<kRows, 16, 512>(rows, x, to);
        for (; x + 4 <= width_; x += 4) ComputeTile<kRows, 4, 128>(rows, x, to);
      } else {
        const std::array<float32x4_t, 3> taps = {vld1q_f32(weights_), vld1q_f32(weights_ + 4),
                                                 vdupq_n_f32(weights_[8])};
        Window inputs = rows;
        TileTarget<T> eight = to;
        for (ptrdiff_t steps = eights_; steps != 0; --steps, eight.data += 8)
          ComputeEightColumns<kRows>(inputs, taps, eight);
        x = 8 * eights_;
        if (x + 4 <= width_) {
          Unroll<WindowExtent(kRows, 3, kStride)>(
              [&](int r) ZELTORA_INLINE_LAMBDA { inputs[r] = rows[r] + x * kStride; });
          ComputeFourColumns<kRows>(inputs, taps, to.Moved(0, x));
          x += 4;
        }
      }
      for (; x < width_; ++x) {
        Unroll<kRows>([&](int y) ZELTORA_INLINE_LAMBDA {
          const auto row = [&](int ky) ZELTORA_INLINE_LAMBDA { return rows[y * kStride + ky] + x * kStride; };
          ComputePixel(row(0), row(1), row(2), to.Moved(y, x));
        });
      }
    }
  }

 private:
  using Traits = ConvTraits<T>;

  template <int kRows, int kColumns, int kPrefetchBytes, class Window>
  ZELTORA_ALWAYS_INLINE void ComputeTile(const Window& rows, ptrdiff_t x, const TileTarget<T>& to) const {
    const auto row = [&](int y) ZELTORA_INLINE_LAMBDA { return rows[y] + x * kStride; };
    Unroll<WindowExtent(kRows, 3, kStride)>(
        [&](int y) ZELTORA_INLINE_LAMBDA { __builtin_prefetch(row(y) + kPrefetchBytes / sizeof(T), 0, 0); });
    ChannelTile<T, kRows, kColumns> tile(bias_);
    tile.template AddWindow<kStride>(row, taps_);
    finish_.template StoreChannel<kColumns>(tile.sums, to.Moved(0, x));
  }

  // Four columns of stride-2 output.
  template <int kRows, class Window>
  ZELTORA_ALWAYS_INLINE void ComputeFourColumns(Window& inputs, const std::array<float32x4_t, 3>& taps,
                                                const TileTarget<T>& to) const {
    finish_.template StoreChannel<4>(SumInTwo<kRows, 1>(inputs, taps, LoadColumns), to);
  }

  // Eight columns, whose even and odd outputs take a vector each.
  template <int kRows, class Window>
  ZELTORA_ALWAYS_INLINE void ComputeEightColumns(Window& inputs, const std::array<float32x4_t, 3>& taps,
                                                 const TileTarget<T>& to) const {
    finish_.StoreChannelSplit(SumInTwo<kRows, 2>(inputs, taps, LoadSplitColumns), to, activation_);
  }

  // One sum of the bias and the left taps, one of the others, for kRows rows of kVectors vectors; the nine
  // taps take three registers. Each input row is loaded once for the output rows that it serves, and `load`
  // moves its pointer past the columns used.
  template <int kRows, int kVectors, class Window, class Load>
  ZELTORA_ALWAYS_INLINE std::array<float32x4_t, kRows * kVectors> SumInTwo(
      Window& inputs, const std::array<float32x4_t, 3>& taps, Load load) const {
    const auto add = [&](float32x4_t sum, float32x4_t values, auto tap) ZELTORA_INLINE_LAMBDA {
      return vfmaq_laneq_f32(sum, values, taps[tap / 4], tap % 4);
    };
    std::array<float32x4_t, kRows * kVectors> left, others{};
    left.fill(bias_);
    Unroll<WindowExtent(kRows, 3, kStride)>([&](auto r) ZELTORA_INLINE_LAMBDA {
      const std::array<std::array<float32x4_t, 3>, kVectors> columns = load(inputs[r]);
      Unroll<kRows>([&](auto y) ZELTORA_INLINE_LAMBDA {
        constexpr int kY = r - y * kStride;
        if constexpr (kY >= 0 && kY <= 2) {
          Unroll<kVectors>([&](int v) ZELTORA_INLINE_LAMBDA {
            float32x4_t &l = left[y * kVectors + v], &o = others[y * kVectors + v];
            l = add(l, columns[v][0], std::integral_constant<int, 3 * kY>{});
            if constexpr (kY == 0) {
              o = vmulq_laneq_f32(columns[v][1], taps[0], 1);
            } else {
              o = add(o, columns[v][1], std::integral_constant<int, 3 * kY + 1>{});
            }
            o = add(o, columns[v][2], std::integral_constant<int, 3 * kY + 2>{});
          });
        }
      });
    });
    Unroll<kRows * kVectors>([&](int i) ZELTORA_INLINE_LAMBDA { left[i] = vaddq_f32(left[i], others[i]); });
    return left;
  }

  // The three tap columns of eight stride-2 outputs whose inputs start at `row`, which then points past
  // them: one load of every fourth input gives the columns of the even outputs and two of the odd ones.
  static ZELTORA_ALWAYS_INLINE std::array<std::array<float32x4_t, 3>, 2> LoadSplitColumns(const float*& row) {
    const float32x4x4_t quarters = vld4q_f32(row);
    row += 16;
    const float32x4_t last = vextq_f32(quarters.val[0], vdupq_n_f32(*row), 1);
    return {{{quarters.val[0], quarters.val[1], quarters.val[2]}, {quarters.val[2], quarters.val[3], last}}};
  }

  // The same for four outputs, from their even and odd inputs.
  static ZELTORA_ALWAYS_INLINE std::array<std::array<float32x4_t, 3>, 1> LoadColumns(const float*& row) {
    const float32x4x2_t split = vld2q_f32(row);
    row += 8;
    return {{{split.val[0], split.val[1], vextq_f32(split.val[0], vdupq_n_f32(*row), 1)}}};
  }

  // One sum for each column of the kernel, of rounded products.
  ZELTORA_ALWAYS_INLINE void ComputePixel(const T* top, const T* middle, const T* bottom,
                                          const TileTarget<T>& to) const {
    const auto column = [&](int x) ZELTORA_INLINE_LAMBDA {
      return top[x] * weights_[x] + middle[x] * weights_[3 + x] + bottom[x] * weights_[6 + x];
    };
    const float bias = vgetq_lane_f32(bias_, 0), first_two = column(0) + column(1);
    const float sum = kStride == 1 ? first_two + (column(2) + bias) : bias + (column(2) + first_two);
    finish_.template StoreChannel<1>(std::array{vdupq_n_f32(sum)}, to);
  }

  // Bytes have none.
  static Activation ActivationOf(const ConvOutput<T>& finish) {
    if constexpr (std::is_same_v<T, float> && std::is_same_v<Activation, FusedActivation>) {
      return finish.activation;
    } else {
      return {};
    }
  }

  ConvOutput<T> finish_;
  [[no_unique_address]] Activation activation_;
  ptrdiff_t width_, eights_;
  const T* weights_;
  typename ChannelTile<T, 1, 1>::Taps taps_;
  typename Traits::Sums bias_;
};

template <int kStride, int kBlockRows, class T, class Activation = FusedActivation>
void Convolve(const Job<T>& job, Activation = {}) {
  cached::ConvolveDepthwise<Channel<T, kStride, Activation>, kStride, kBlockRows>(job);
}

// These kernels' plain ReLU has no upper bound at all.
Job<float> BeginFloatJob(CachedConvArgs& args) {
  Job<float> job = cached::BeginJob(args, kMaxRingPad);
  if (job.finish.activation == FusedActivation::kRelu)
    job.finish.limit = std::numeric_limits<float>::infinity();
  return job;
}

}  // namespace

void mf_Kivo_ConvCached_DW3x3s1_Neon_FL(CachedConvArgs* args) { Convolve<1, 4>(BeginFloatJob(*args)); }

void mf_Kivo_ConvCached_DW3x3s2_Neon_FL(CachedConvArgs* args) {
  Job<float> job = BeginFloatJob(*args);
  if (args->has_bias != 1) job.finish.bias = nullptr;
  job.finish.Unswitched([&](auto activation) { Convolve<2, 2>(job, activation); });
}

void mf_Kivo_ConvCached_DW3x3s1_Neon_U8(CachedConvKernelParamsU8* params) {
  Convolve<1, 6>(cached::BeginJob(*params, kMaxRingPad));
}

void mf_Kivo_ConvCached_DW3x3s2_Neon_U8(CachedConvKernelParamsU8* params) {
  Convolve<2, 2>(cached::BeginJob(*params, kMaxRingPad));
}

}  // namespace zeltora::nn

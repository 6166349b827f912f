// The order of a float sum decides its last bits, and differs between the strides and between whole vectors
// and the last one to three columns of a row.
#include <limits>

#include "nn/cpu/conv3d/cached/row_ring.h"

namespace zeltora::nn {
namespace {

using cached::Job;

template <class T, int kStride>
class Channel {
 public:
  ZELTORA_ALWAYS_INLINE Channel(const Job<T>& job, int channel)
      : finish_(job.finish),
        width_(job.output.width),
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
        for (; x + 4 <= width_; x += 4) ComputeInTwoSums(rows, x, to);
      }
      for (; x < width_; ++x) {
        Unroll<kRows>([&](int y) ZELTORA_INLINE_LAMBDA {
          ComputePixel(rows[y] + x * kStride, rows[y + 1] + x * kStride, rows[y + 2] + x * kStride,
                       to.Moved(y, x));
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

  // One sum of the bias and the left taps, one of the others.
  template <class Window>
  ZELTORA_ALWAYS_INLINE void ComputeInTwoSums(const Window& rows, ptrdiff_t x,
                                              const TileTarget<T>& to) const {
    float32x4_t left = bias_, others{};
    Unroll<3>([&](int y) ZELTORA_INLINE_LAMBDA {
      const auto inputs = Traits::template LoadTapColumns<kStride>(rows[y] + x * kStride);
      left = vfmaq_f32(left, inputs[0], taps_[3 * y]);
      others = y == 0 ? vmulq_f32(inputs[1], taps_[1]) : vfmaq_f32(others, inputs[1], taps_[3 * y + 1]);
      others = vfmaq_f32(others, inputs[2], taps_[3 * y + 2]);
    });
    finish_.template StoreChannel<4>(std::array{vaddq_f32(left, others)}, to.Moved(0, x));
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

  ConvOutput<T> finish_;
  ptrdiff_t width_;
  const T* weights_;
  typename ChannelTile<T, 1, 1>::Taps taps_;
  typename Traits::Sums bias_;
};

template <int kStride, int kBlockRows, class T>
void Convolve(const Job<T>& job) {
  cached::ConvolveDepthwise<Channel<T, kStride>, kStride, kBlockRows>(job);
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
  Convolve<2, 1>(job);
}

void mf_Kivo_ConvCached_DW3x3s1_Neon_U8(CachedConvKernelParamsU8* params) {
  Convolve<1, 6>(cached::BeginJob(*params, kMaxRingPad));
}

void mf_Kivo_ConvCached_DW3x3s2_Neon_U8(CachedConvKernelParamsU8* params) {
  Convolve<2, 2>(cached::BeginJob(*params, kMaxRingPad));
}

}  // namespace zeltora::nn

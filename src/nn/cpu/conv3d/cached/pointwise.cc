// A 1 x 1 convolution is the product of the weights with the input planes, each taken as one run of pixels,
// padding included. A block of pixels is copied to the cache as panels [input channel][24, 8 or 4 pixels],
// and every output channel is computed from those before the next block is read.
#include <type_traits>

#include "base/numeric.h"
#include "nn/cpu/common/register_tile.h"
#include "nn/cpu/conv3d/cached/job.h"

namespace zeltora::nn {
namespace {

using cached::Job;

constexpr int kFirstLevelBytes = 32 * 1024;
constexpr int kSecondLevelBytes = 512 * 1024;

// The panels leave out the channel of zeros that an odd depth of floats is filled up with. Its term is
// filler x 0, a signed zero or NaN, which changes a sum alike whether it comes first or last; so it starts
// the sums. Four channels have a filler row in their weights; a plain channel has none, and its term is +0.0.
template <bool kOddDepth, class T>
auto FourChannelStart(const Job<T>& job, int channel, const T* weights) {
  const auto bias = job.finish.BlockBias(channel, kBlockChannels);
  if constexpr (kOddDepth) {
    return vfmaq_f32(bias, vld1q_f32(weights + kBlockChannels * job.input.channels), vdupq_n_f32(0));
  } else {
    return bias;
  }
}

template <bool kOddDepth, class T>
auto OneChannelStart(const Job<T>& job, int channel) {
  const auto bias = job.finish.ChannelBias(channel);
  if constexpr (kOddDepth) {
    return vaddq_f32(bias, vdupq_n_f32(0));
  } else {
    return bias;
  }
}

// Neighbouring panels of one width. Only the narrowest float panel may be incomplete.
template <class T, int kWidth>
class Panels {
 public:
  // As many as there are from pixel `begin` to `end`, staged at `cache`.
  Panels(const Job<T>& job, int begin, int end, T* cache)
      : job_(job),
        begin_(begin),
        end_(kMayBeNarrower ? end : begin + RoundDown(end - begin, kWidth)),
        cache_(cache),
        cache_end_(cache) {
    for (int x = begin_; x < end_; x += kWidth, cache_end_ += panel_size())
      cached::StageWindows<1, kWidth>(job.input, 0, x, cache_end_);
  }

  int end() const { return end_; }
  T* cache_end() const { return cache_end_; }

  template <bool kOddDepth>
  [[gnu::noinline]] void ComputeFourChannels(int channel, const T* weights) const {
    constexpr int kWeightsAhead = kWidth == 4 ? 0 : kBytes ? 128 : 512, kPanelAhead = kBytes ? 256 : 0;
    TileTarget<T> to = job_.TargetAt(channel, 0, begin_);
    to.channels = kBlockChannels;
    for (const T* panel = cache_; panel != cache_end_; panel += panel_size(), to.data += kWidth) {
      BlockTile<T, 1, kWidth> tile(FourChannelStart<kOddDepth>(job_, channel, weights));
      tile.template AddProducts<kWeightsAhead, kPanelAhead>(job_.traits, panel, weights, job_.input.channels);
      job_.finish.template StoreBlock<kWidth>(tile.sums, to, columns());
    }
  }

  template <bool kOddDepth>
  [[gnu::noinline]] void ComputeOneChannel(int channel, const T* weights) const {
    TileTarget<T> to = job_.TargetAt(channel, 0, begin_);
    for (const T* panel = cache_; panel != cache_end_; panel += panel_size(), to.data += kWidth) {
      ChannelTile<T, 1, kWidth> tile(OneChannelStart<kOddDepth>(job_, channel));
      tile.AddProducts(job_.traits, panel, weights, job_.input.channels);
      job_.finish.template StoreChannel<kWidth>(tile.sums, to, columns());
    }
  }

 private:
  static constexpr bool kBytes = sizeof(T) == 1;
  static constexpr bool kMayBeNarrower = kWidth == 4;

  ptrdiff_t panel_size() const { return ptrdiff_t{kWidth} * job_.input.channels; }
  int columns() const { return kMayBeNarrower ? std::min(end_ - begin_, kWidth) : kWidth; }

  const Job<T>& job_;
  int begin_, end_;
  const T* cache_;
  T* cache_end_;
};

template <bool kOddDepth, class T, class... AllPanels>
void ComputeChannels(const Job<T>& job, const AllPanels&... panels) {
  const T* weights = job.weights;
  int channel = 0;
  for (; channel + kBlockChannels <= job.output.channels; channel += kBlockChannels) {
    (panels.template ComputeFourChannels<kOddDepth>(channel, weights), ...);
    weights += kBlockChannels * RoundUp(job.input.channels, 2);
  }
  for (; channel < job.output.channels; ++channel, weights += job.input.channels)
    (panels.template ComputeOneChannel<kOddDepth>(channel, weights), ...);
}

template <bool kOddDepth, class T>
void ComputePixelBlock(const Job<T>& job, int begin, int end) {
  const Panels<T, kPanelPixels> wide(job, begin, end, job.cache);
  if (wide.end() == end) return ComputeChannels<kOddDepth>(job, wide);
  const Panels<T, 8> narrow(job, wide.end(), end, wide.cache_end());
  if constexpr (sizeof(T) == 1) {
    ComputeChannels<kOddDepth>(job, wide, narrow);
  } else {
    const Panels<T, 4> whole(job, narrow.end(), RoundDown(end, 4), narrow.cache_end());
    ComputeChannels<kOddDepth>(job, wide, narrow, whole,
                               Panels<T, 4>(job, whole.end(), end, whole.cache_end()));
  }
}

template <class T>
PlaneStack<T> AsRuns(const PlaneStack<T>& planes) {
  return {planes.data,        planes.channels,   1, static_cast<int>(planes.plane_pitch),
          planes.plane_pitch, planes.plane_pitch};
}

template <class T>
void ConvolvePointwise(Job<T> job) {
  job.input = AsRuns(job.input);
  job.output = AsRuns(job.output);
  const int pixels = job.output.width;
  const int block = PointwisePixelBlock(job.input.channels, job.output.channels, pixels, sizeof(T));
  const auto each_block = [&]<bool kOddDepth>() {
    for (int begin = 0, end; begin < pixels; begin = end) {
      end = begin + std::min(block, pixels - begin);
      ComputePixelBlock<kOddDepth>(job, begin, end);
    }
  };
  if constexpr (std::is_same_v<T, float>) {
    if (job.input.channels % 2 != 0) return each_block.template operator()<true>();
  }
  each_block.template operator()<false>();
}

}  // namespace

// Usually the block shares the first-level cache with the weights of four channels. Where the output channels
// far outnumber the pixels, that cache is left to the weights and one panel, and the block fills the second
// level.
int PointwisePixelBlock(int in_channels, int out_channels, int pixels, int element_size) {
  const int depth = RoundUp(in_channels, 2);
  const int first_level = kFirstLevelBytes / element_size / depth;
  const int second_level = kSecondLevelBytes / element_size / depth;
  const int64_t even_pixels = RoundUp<int64_t>(pixels, 2);
  int64_t block = first_level - kBlockChannels;
  if (RoundDown(out_channels + 1, kBlockChannels) >= 2 * even_pixels)
    block = std::min<int64_t>(second_level - std::max(first_level - kPanelPixels, 1), even_pixels);
  return std::max(RoundDown(static_cast<int>(block), kPanelPixels), kPanelPixels);
}

void mf_Kivo_ConvCached_1x1s1_Neon_FL(CachedConvArgs* args) { ConvolvePointwise(cached::BeginJob(*args)); }

void mf_Kivo_ConvCached_1x1s1_Neon_U8(CachedConvKernelParamsU8* params) {
  ConvolvePointwise(cached::BeginJob(*params));
}

}  // namespace zeltora::nn

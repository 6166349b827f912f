/*
 * Makes the small colour guide by averaging blocks of pixels. Depth_GuideImage picks a path by
 * pixel format: three-channel sources are shrunk directly, gray is shrunk and then spread over
 * three channels, and semi-planar YUV becomes full-size BGR before it is shrunk. The paths meet in
 * Image_DownscaleByFactor, which copies for a factor of 1, averages four taps with NEON for 2 to
 * 4, and averages a sparse grid above that. The destination's format and pitch are set last, after
 * the steps that can run out of memory.
 */
#include "stereo/guide_image.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/neon.h"
#include "base/numeric.h"
#include "base/unroll.h"
#include "image/image.h"

namespace zeltora {
namespace {

constexpr int kLanes = 16;

// Counted in pixels, not bytes, from the top left corner of the block.
struct Tap {
  int row;
  int column;
};
using Taps = std::array<Tap, 4>;

// Picks bytes from kFactor vectors of memory.
template <int kFactor>
ZELTORA_ALWAYS_INLINE uint8x16_t Gather(const uint8_t* from, uint8x16_t indices) {
  // Loads 16 * kFactor bytes whatever the indices ask for, so the caller must keep that whole span
  // inside the row.
  const auto at = [from](int i) ZELTORA_INLINE_LAMBDA { return vld1q_u8(from + i * kLanes); };
  if constexpr (kFactor == 2) return vqtbl2q_u8((uint8x16x2_t{{at(0), at(1)}}), indices);
  if constexpr (kFactor == 3) return vqtbl3q_u8((uint8x16x3_t{{at(0), at(1), at(2)}}), indices);
  return vqtbl4q_u8((uint8x16x4_t{{at(0), at(1), at(2), at(3)}}), indices);
}

// Where the block of a destination byte starts in a source row.
constexpr int BlockOffset(int byte, int factor, int channels) {
  // For factor 3 and 3 channels, byte 5 is channel 2 of pixel 1, so its block starts at 1 * 3 * 3
  // + 2 = 11.
  return byte / channels * factor * channels + byte % channels;
}

// A step makes as many whole pixels as fit a vector, whatever their size: table look-ups fetch the taps.
template <int kFactor>
void MeanOfTaps(const DownscaleArgs& args, const Taps& taps) {
  const int channels = args.channels;
  const int row_bytes = args.width * channels;
  // 15 for three channels, 16 for one. Because a step is whole pixels, the source offset of byte i
  // is simply i * kFactor and one index table serves each step. More than 16 channels give 0,
  // which leaves the row to the scalar loop.
  const int step = RoundDown(kLanes, channels);
  uint8_t indices[4][kLanes] = {};
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < step; ++i)
      indices[t][i] = BlockOffset(i, kFactor, channels) + taps[t].column * channels;
  }

  for (int y = 0; y < args.height; ++y) {
    const uint8_t* blocks = args.source + y * kFactor * args.source_pitch;
    uint8_t* out = args.destination + y * args.destination_pitch;
    int i = 0;
    // The store writes 16 bytes even when only 15 count, hence the bound of i + kLanes rather than
    // i + step. The same bound keeps the loads, kFactor times as long, within the source row.
    for (; step > 0 && i + kLanes <= row_bytes; i += step) {
      uint16x8_t low = vdupq_n_u16(0), high = low;
      Unroll<4>([&](auto t) ZELTORA_INLINE_LAMBDA {
        const uint8_t* row = blocks + taps[t].row * args.source_pitch;
        const uint8x16_t tap = Gather<kFactor>(row + i * kFactor, vld1q_u8(indices[t]));
        low = vaddw_u8(low, vget_low_u8(tap));
        high = vaddw_u8(high, vget_high_u8(tap));
      });
      // Four bytes sum to at most 1020, which fits 16 bits. The shift truncates as the scalar loop
      // does, so both give the same values.
      vst1q_u8(out + i, vcombine_u8(vshrn_n_u16(low, 2), vshrn_n_u16(high, 2)));
    }
    // Also rewrites the spare byte that the last vector store left behind when a step is 15.
    for (; i < row_bytes; ++i) {
      const uint8_t* block = blocks + BlockOffset(i, kFactor, channels);
      int sum = 0;
      for (const Tap& tap : taps) sum += block[tap.row * args.source_pitch + tap.column * channels];
      out[i] = sum >> 2;
    }
  }
}

// The mean of a grid of about 3 x 3 pixels of each block.
void MeanOfGrid(const DownscaleArgs& args, int factor) {
  constexpr int kFractionBits = 12;
  // Needs a factor of at least 3, or the spacing is 0 and the loops below never end; the switch
  // sends only 5 and above here.
  const int spacing = factor / 3;
  const int side = DivCeil(factor, spacing);
  // Rounded down, so the result cannot exceed 255. Factor 6 has spacing 2 and side 3, hence 4096 /
  // 9 = 455, and nine samples of 255 give 254.
  const int reciprocal = (1 << kFractionBits) / (side * side);
  for (int y = 0; y < args.height; ++y) {
    for (int i = 0; i < args.width * args.channels; ++i) {
      const uint8_t* block =
          args.source + y * factor * args.source_pitch + BlockOffset(i, factor, args.channels);
      int sum = 0;
      for (int dy = 0; dy < factor; dy += spacing) {
        for (int dx = 0; dx < factor; dx += spacing)
          sum += block[dy * args.source_pitch + dx * args.channels];
      }
      args.destination[y * args.destination_pitch + i] = sum * reciprocal >> kFractionBits;
    }
  }
}

// The guide must measure source size / factor: the small image is sized by the guide but filled by
// the source's size. It starts as zeros because a factor below 1 writes nothing into it.
bool GuideFromGray(HostHeap heap, const PlanarImage& source, const PlanarImage& guide, int factor) {
  HostBuffer<uint8_t> small;
  if (!small.AllocateZeroed(static_cast<size_t>(guide.width) * guide.height, heap)) return false;
  Image_DownscaleByFactor(source.plane[0], small.data(), source.width, source.height, factor, 1);
  uint8_t* out = guide.plane[0];
  for (const uint8_t value : small) out = std::fill_n(out, kGuideChannels, value);
  return true;
}

// Needs a temporary image of three bytes for each source pixel, even when the guide is tiny.
bool GuideFromYuvSp(HostHeap heap, const PlanarImage& source, const PlanarImage& guide, int factor) {
  HostBuffer<uint8_t> bgr;
  if (!bgr.Allocate(static_cast<size_t>(source.width) * source.height * kGuideChannels, heap)) return false;
  Image_YuvSpToBgr(source, bgr.data());
  Image_DownscaleByFactor(bgr.data(), guide.plane[0], source.width, source.height, factor, kGuideChannels);
  return true;
}

}  // namespace

void Image_Downscale2(const DownscaleArgs& args) { MeanOfTaps<2>(args, {{{0, 0}, {0, 1}, {1, 0}, {1, 1}}}); }
void Image_Downscale3(const DownscaleArgs& args) { MeanOfTaps<3>(args, {{{0, 0}, {0, 2}, {2, 0}, {2, 2}}}); }
void Image_Downscale4(const DownscaleArgs& args) { MeanOfTaps<4>(args, {{{1, 1}, {1, 3}, {2, 0}, {2, 2}}}); }

void Image_DownscaleByFactor(const uint8_t* source, uint8_t* destination, int width, int height, int factor,
                             int channels) {
  if (factor < 1 || channels < 1) return;
  // Leftover columns and rows are dropped, while the source pitch still spans the full width:
  // width 10 and factor 3 give 3 columns, and the tenth is skipped.
  const int columns = width / factor;
  const DownscaleArgs args{source,  width * channels, destination, columns * channels,
                           columns, height / factor,  channels};
  switch (factor) {
    case 1:
      std::memcpy(destination, source, args.source_pitch * height);
      return;
    case 2:
      return Image_Downscale2(args);
    case 3:
      return Image_Downscale3(args);
    case 4:
      return Image_Downscale4(args);
    default:
      return MeanOfGrid(args, factor);
  }
}

void Image_YuvSpToBgr(const PlanarImage& source, uint8_t* destination) {
  const Plane<const uint8_t> luma = Image_Plane(source, 0);
  const Plane<const uint8_t> chroma = Image_Plane(source, 1);
  const int cr_index = source.format == kNv21 ? 0 : 1;
  for (int y = 0; y < luma.height; ++y) {
    // One chroma row serves two luma rows. The clamps here and on the pair below keep the last row
    // and column of an odd-sized image inside the chroma plane.
    const uint8_t* pairs = chroma.row(std::min(y / 2, chroma.height - 1));
    for (int x = 0; x < luma.width; ++x) {
      const uint8_t* pair = pairs + std::min(x & ~1, chroma.width - 2);
      const auto cr = static_cast<float>(pair[cr_index] - 128);
      const auto cb = static_cast<float>(pair[1 - cr_index] - 128);
      // Luma below 16 counts as 16. For Y 81, Cb 90, Cr 240 this is 75.66, and the sums come to
      // about -1, -0.5 and 254.4 for blue, green and red, so the saturation below is needed.
      const float bright = static_cast<float>(std::max(luma.at(x, y) - 16, 0)) * 1.164f;
      *destination++ = SaturateCast<uint8_t>(bright + 2.018f * cb);
      *destination++ = SaturateCast<uint8_t>(bright - 0.813f * cr - 0.391f * cb);
      *destination++ = SaturateCast<uint8_t>(bright + 1.596f * cr);
    }
  }
}

void Depth_GuideImage(HostHeap heap, const PlanarImage& source, PlanarImage& destination, int factor) {
  if (source.format == kBgr24 || source.format == kRgb24 || source.format == kYuv24) {
    Image_DownscaleByFactor(source.plane[0], destination.plane[0], source.width, source.height, factor,
                            kGuideChannels);
    destination.format = source.format;
  } else if (source.format == kGray && GuideFromGray(heap, source, destination, factor)) {
    destination.format = kRgb24;
  } else if (IsSemiPlanar420(source.format) && GuideFromYuvSp(heap, source, destination, factor)) {
    destination.format = kBgr24;
  } else {
    return;
  }
  // The rows were written source.width / factor pixels apart, so this pitch is right only if the
  // caller set the destination's width to the same quotient.
  destination.pitch[0] = kGuideChannels * destination.width;
}

}  // namespace zeltora

#include "census.h"

#include <cstring>

#include "base/neon.h"
#include "base/unroll.h"
#include "bordered_plane.h"

namespace zeltora::cvp {
namespace {

constexpr int kRadius = 3;
constexpr int kSide = 2 * kRadius + 1;
constexpr int kSignatureBytes = kMaxMatchCost / 8;
static_assert(kSide * kSide - 1 == kMaxMatchCost && kRadius <= BorderedPlane::kBorder);

// How far left of the right image a disparity can point.
constexpr int kMargin = kDisparities - 1;

void WriteSignatures(Plane<const uint8_t> image, int y, Plane<uint8_t> signatures) {
  for (int x = 0; x < image.width; x += kLanes) {
    const uint8_t* pixel = &image.at(x, y);
    const uint8x16_t centre = vld1q_u8(pixel);
    Unroll<kSignatureBytes>([&](auto byte) ZELTORA_INLINE_LAMBDA {
      uint8x16_t bits = vdupq_n_u8(0);
      for (int bit = 8 * byte; bit < 8 * (byte + 1); ++bit) {
        const int cell = bit + (bit >= kMaxMatchCost / 2);  // skips the centre
        const uint8x16_t other =
            vld1q_u8(pixel + (cell / kSide - kRadius) * image.pitch + cell % kSide - kRadius);
        bits = vsubq_u8(vaddq_u8(bits, bits), vcltq_u8(other, centre));
      }
      vst1q_u8(&signatures.at(x, byte), bits);
    });
  }
}

}  // namespace

bool CensusCosts::Allocate(int max_width) {
  return left_.Allocate(max_width + kLanes, kSignatureBytes) &&
         right_.Allocate(kMargin + max_width + kLanes, kSignatureBytes);
}

void CensusCosts::ComputeRow(Plane<const uint8_t> left, Plane<const uint8_t> right, int y, uint8_t* costs) {
  const Plane<uint8_t> ours = left_.view();
  const Plane<uint8_t> theirs = right_.view();
  WriteSignatures(left, y, ours);
  WriteSignatures(right, y, theirs.Window(kMargin, 0, right.width, kSignatureBytes));

  // A fixed cost beyond the edge would favour or penalise large disparities all along a featureless row.
  for (int byte = 0; byte < kSignatureBytes; ++byte) {
    std::memset(theirs.row(byte), theirs.at(kMargin, byte), kMargin);
  }

  for (int x = 0; x < left.width; ++x, costs += kDisparities) {
    uint8x16_t sums[kCostVectors] = {};
    Unroll<kSignatureBytes>([&](auto byte) ZELTORA_INLINE_LAMBDA {
      const uint8x16_t signature = vld1q_dup_u8(&ours.at(x, byte));
      Unroll<kCostVectors>([&](auto i) ZELTORA_INLINE_LAMBDA {
        const uint8x16_t candidates = vld1q_u8(&theirs.at(x + i * kLanes, byte));
        sums[i] = vaddq_u8(sums[i], vcntq_u8(veorq_u8(signature, candidates)));
      });
    });
    Unroll<kCostVectors>([&](auto i) ZELTORA_INLINE_LAMBDA { vst1q_u8(costs + i * kLanes, sums[i]); });
  }
}

}  // namespace zeltora::cvp

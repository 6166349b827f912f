/*
 * Turns source positions into words of byte offsets and packed weights, four output pixels at a
 * time. The positions come from ProjectStrip, which is instantiated with a kind of rays, a lens
 * and a TableSink, or straight from a pair of float maps. Either way the sink's Store does the
 * conversion, and its template flags decide which tables are written. The offsets hold only for
 * images of the SourceLayout given to the sink.
 */
#include "stereo/rectify/remap_tables.h"

#include "stereo/recalib/lanes.h"
#include "stereo/rectify/projector.h"

namespace zeltora {
namespace {

constexpr int kWholeWeight = 1 << kRemapWeightBits;

// Exact positions are rounded to the nearest step of the weights, estimated ones truncated.
template <Precision kPrecision>
ZELTORA_ALWAYS_INLINE int32x4_t FixedFraction(float32x4_t position, int32x4_t whole) {
  // A fraction of 0.999 gives 127.87 steps: 127 when truncated, 128 when rounded. PackWeights must
  // therefore accept a full 128 for either axis.
  const float32x4_t steps = vmulq_n_f32(vsubq_f32(position, vcvtq_f32_s32(whole)), kWholeWeight);
  return vcvtq_s32_f32(kPrecision == Precision::kExact ? vaddq_f32(steps, vdupq_n_f32(0.5f)) : steps);
}

// The first three products are truncated and the last weight is what remains of 128, so the bytes
// add up exactly and a flat area keeps its value. For right = down = 1 the weights are 126, 0, 0
// and 2, the word 0x7E000002.
ZELTORA_ALWAYS_INLINE uint32x4_t PackWeights(int32x4_t right, int32x4_t down) {
  const int32x4_t whole = vdupq_n_s32(kWholeWeight);
  const int32x4_t left = vsubq_s32(whole, right);
  const int32x4_t up = vsubq_s32(whole, down);
  uint32x4_t word = vdupq_n_u32(0);
  uint32x4_t rest = vreinterpretq_u32_s32(whole);
  const auto append = [&](int32x4_t a, int32x4_t b) ZELTORA_INLINE_LAMBDA {
    const uint32x4_t weight = vshrq_n_u32(vreinterpretq_u32_s32(vmulq_s32(a, b)), kRemapWeightBits);
    // Shifting after each insertion leaves the lowest byte free for the remainder.
    word = vshlq_n_u32(vorrq_u32(word, weight), 8);
    rest = vsubq_u32(rest, weight);
  };
  append(left, up);
  append(right, up);
  append(left, down);
  return vorrq_u32(word, rest);
}

// A table whose flag is off is never dereferenced, so it may be unallocated, as chroma is after
// AllocateForGray.
template <bool kWithChroma, bool kWithWeights>
class TableSink {
 public:
  TableSink(const RemapTableSet& tables, const SourceLayout& layout)
      : index_(tables.index.view()),
        chroma_(tables.chroma.view()),
        weights_(tables.weights.view()),
        layout_(layout) {}

  int width() const { return index_.width; }

  template <Precision kPrecision>
  ZELTORA_ALWAYS_INLINE void Store(int column, int row, const Positions4& positions, int count) const {
    // The conversion truncates toward zero, which finds the pixel at or before the position only
    // while positions are not negative.
    const int32x4_t x = vcvtq_s32_f32(positions.x);
    const int32x4_t y = vcvtq_s32_f32(positions.y);
    StoreLanes(&index_.at(column, row), Offset(x, layout_.bytes_per_pixel, y, layout_.pitch), count);
    if constexpr (kWithChroma) {
      // Halving before multiplying keeps the offset on the first byte of a pair: in NV12, x = 7
      // and y = 5 give 2 * chroma_pitch + 6.
      StoreLanes(&chroma_.at(column, row),
                 Offset(vshrq_n_s32(x, 1), layout_.chroma_step(), vshrq_n_s32(y, 1), layout_.chroma_pitch),
                 count);
    }
    if constexpr (kWithWeights) {
      StoreLanes(
          &weights_.at(column, row),
          PackWeights(FixedFraction<kPrecision>(positions.x, x), FixedFraction<kPrecision>(positions.y, y)),
          count);
    }
  }

 private:
  static ZELTORA_ALWAYS_INLINE uint32x4_t Offset(int32x4_t x, uint32_t step, int32x4_t y, uint32_t pitch) {
    return vmlaq_n_u32(vmulq_n_u32(vreinterpretq_u32_s32(x), step), vreinterpretq_u32_s32(y), pitch);
  }

  Plane<uint32_t> index_;
  Plane<uint32_t> chroma_;
  Plane<uint32_t> weights_;
  SourceLayout layout_;
};

using BilinearSink = TableSink<true, true>;
using IndexSink = TableSink<true, false>;
using GraySink = TableSink<false, true>;

constexpr auto RemapTables_BuildStrip = ProjectStrip<DirectRays, PolynomialLens, BilinearSink>;
constexpr auto RemapTables_BuildStripCorrected = ProjectStrip<CorrectedRays, PolynomialLens, BilinearSink>;
// The box mean reads no weights, so this variant skips computing them.
constexpr auto RemapTables_BuildStripIndexOnly = ProjectStrip<CorrectedRays, PolynomialLens, IndexSink>;

}  // namespace

bool BuildRemapMaps(const CameraModel& camera, const SourceLayout& layout, const RemapTableSet& tables) {
  if (!tables.index || !tables.chroma || !tables.weights) return false;
  const DirectRays rays = {camera.PixelToRay()};
  ForEachStrip(tables.index.view().height, [&](Strip strip) {
    RemapTables_BuildStrip(rays, PolynomialLens(camera), camera.source_size, {tables, layout}, strip);
  });
  return true;
}

// No table is checked here, unlike in BuildRemapMaps: the caller allocates index and chroma for
// kBox, and the weights too for kBilinear.
void BuildCorrectedRemapMaps(const Mat3& correction, const CameraModel& camera, const SourceLayout& layout,
                             const RemapTableSet& tables, RemapMode mode) {
  const CorrectedRays rays(correction, camera);
  const PolynomialLens lens(camera);
  ForEachStrip(tables.index.view().height, [&](Strip strip) {
    if (mode == RemapMode::kBilinear)
      RemapTables_BuildStripCorrected(rays, lens, camera.source_size, {tables, layout}, strip);
    if (mode == RemapMode::kBox)
      RemapTables_BuildStripIndexOnly(rays, lens, camera.source_size, {tables, layout}, strip);
  });
}

void RemapTables_FromFloatMaps(const FloatMapPair& maps, const RemapTableSet& tables) {
  const int width = maps.x.width;
  // Only the pitch is set, because the defaults already describe a gray source of one byte per
  // pixel.
  const GraySink sink(tables, {.pitch = width});
  for (int row = 0; row < maps.x.height; ++row) {
    for (int next = 0; next < width; next += kProjectedLanes) {
      // With four lanes and a width of 10 the groups start at 0, 4 and 6. Columns written twice
      // get the same words, but a width below one group would make the column negative.
      const int column = std::min(next, width - kProjectedLanes);  // the last group may overlap
      const Positions4 positions = {vld1q_f32(&maps.x.at(column, row)), vld1q_f32(&maps.y.at(column, row))};
      sink.Store<Precision::kExact>(column, row, positions, kProjectedLanes);
    }
  }
}

}  // namespace zeltora

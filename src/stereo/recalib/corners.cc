/*
 * Picks corners by computing a response for each pixel, zeroing the weak ones, collecting local
 * maxima and accepting them greedily from the strongest down. Corners_Select runs these steps in a
 * fixed order on one dense response plane. A candidate is a pointer into that plane, so it carries
 * both its strength and its position, and the plane must outlive the candidate list. The two
 * detection functions wrap this with default parameters, for a whole image or for its four
 * quadrants.
 */
#include "stereo/recalib/corners.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "base/neon.h"
#include "base/numeric.h"
#include "stereo/recalib/corner_sort.h"

namespace zeltora {
namespace {

constexpr int kLargestBlockSize = 45;
constexpr int kLanes = 4;

// The responses form dense rows, followed by slack for one vector. A mask without data admits everything.
using Responses = Plane<int32_t>;
using Mask = Plane<const uint8_t>;

bool Admits(Mask mask, int x, int y) { return !mask.data || mask.at(x, y) != 0; }

// Without a mask, four vectors at a time, each with a maximum of its own.
int32_t StrongestResponse(Responses responses, Mask mask) {
  constexpr int kVectors = 4;
  int32_t strongest = std::numeric_limits<int32_t>::min();
  for (int y = 0; y < responses.height; ++y) {
    int x = 0;
    if (!mask.data) {
      std::array<int32x4_t, kVectors> lanes;
      // Seeding the lanes with the maximum so far lets the reduction after the loops simply
      // replace `strongest` without losing earlier rows.
      lanes.fill(vdupq_n_s32(strongest));
      for (; x + kVectors * kLanes <= responses.width; x += kVectors * kLanes) {
        for (int i = 0; i < kVectors; ++i)
          lanes[i] = vmaxq_s32(lanes[i], vld1q_s32(&responses.at(x + i * kLanes, y)));
      }
      for (; x + kLanes <= responses.width; x += kLanes)
        lanes[0] = vmaxq_s32(lanes[0], vld1q_s32(&responses.at(x, y)));
      strongest = vmaxvq_s32(vmaxq_s32(vmaxq_s32(lanes[0], lanes[1]), vmaxq_s32(lanes[2], lanes[3])));
    }
    for (; x < responses.width; ++x) {
      if (Admits(mask, x, y)) strongest = std::max(strongest, responses.at(x, y));
    }
  }
  return strongest;
}

void ZeroWeakResponses(Responses responses, int32_t threshold) {
  // Treats the plane as one run, which needs the pitch to equal the width. The last vector may
  // extend up to three elements past the end, into the slack.
  for (int32_t* at = responses.data; at < responses.row(responses.height); at += kLanes) {
    const int32x4_t values = vld1q_s32(at);
    vst1q_s32(at, vandq_s32(values, vreinterpretq_s32_u32(vcgtq_s32(values, vdupq_n_s32(threshold)))));
  }
}

// Which of four responses are not zero and not exceeded by a neighbour.
uint32x4_t ArePeaks(const int32_t* responses, ptrdiff_t pitch) {
  const int32x4_t centre = vld1q_s32(responses);
  // Most responses are zeroed as weak; four of them need no neighbour.
  const uint64x1_t any = vreinterpret_u64_s32(vorr_s32(vget_low_s32(centre), vget_high_s32(centre)));
  if (vget_lane_u64(any, 0) == 0) return vdupq_n_u32(0);
  int32x4_t largest = centre;
  // Each offset is used with both signs, so four of them cover the eight neighbours. The caller
  // must therefore stay off the first and last rows and columns.
  for (const ptrdiff_t offset : {ptrdiff_t{1}, pitch - 1, pitch, pitch + 1}) {
    largest = vmaxq_s32(largest, vmaxq_s32(vld1q_s32(responses - offset), vld1q_s32(responses + offset)));
  }
  // Equal neighbours do not disqualify each other, so a plateau yields several candidates, which
  // only the distance test can thin out. The second operand drops the lanes that were zeroed as
  // weak.
  return vandq_u32(vceqq_s32(centre, largest), vtstq_s32(centre, centre));
}

uint32_t CollectCandidates(Responses responses, Mask mask, const int32_t** candidates) {
  uint32_t count = 0;
  const int end = responses.width - 1;
  for (int y = 1; y < responses.height - 1; ++y) {
    for (int first = 1; first < end; first += kLanes) {
      const uint32x4_t peaks = ArePeaks(&responses.at(first, y), responses.pitch);
      if (vmaxvq_u32(peaks) == 0) continue;
      uint32_t is_peak[kLanes];
      vst1q_u32(is_peak, peaks);
      // The last vector of a row can reach the edge column and beyond. Those lanes are computed
      // but skipped here: with a width of 8, `end` is 7, and the vector at 5 counts only columns 5
      // and 6.
      for (int x = first; x < std::min(first + kLanes, end); ++x) {
        if (is_peak[x - first] && Admits(mask, x, y)) candidates[count++] = &responses.at(x, y);
      }
    }
  }
  return count;
}

// So few corners are wanted that comparing a candidate with each of them is the quickest way.
int AcceptDistantCandidates(std::span<const int32_t* const> candidates, Responses responses,
                            const CornerParams& params, CornerRecord* corners) {
  int count = 0;
  for (const int32_t* candidate : candidates) {
    // Dense rows let the offset alone give the position: at a width of 640, offset 1290 is row 2,
    // column 10.
    const ptrdiff_t offset = candidate - responses.data;
    const ptrdiff_t row = offset / responses.width;
    const ptrdiff_t column = offset % responses.width;
    const Point2f position = {static_cast<float>(column), static_cast<float>(row)};
    const auto is_near = [&](const CornerRecord& corner) {
      const Point2f gap = position - corner.position;
      // The comparison is strict, so a gap of (3, 4) passes a min_distance of 5, and a
      // min_distance of 0 rejects nothing.
      return gap.x * gap.x + gap.y * gap.y < params.min_distance * params.min_distance;
    };
    if (std::any_of(corners, corners + count, is_near)) continue;
    corners[count++] = {position, static_cast<float>(*candidate)};
    if (count == params.max_count) break;
  }
  return count;
}

bool AreValid(const CornerParams& params) {
  // Written as conditions that must hold, so a NaN quality or distance is refused too.
  return params.max_count >= 1 && params.quality > 0 && params.min_distance >= 0 && params.block_size >= 1 &&
         params.block_size <= kLargestBlockSize;
}

}  // namespace

StatusCode Corners_Select(HostHeap heap, Plane<const uint8_t> image, CornerRecord* corners, int* count,
                          const CornerParams& params, const uint8_t* mask) {
  if (!AreValid(params)) return kInvalidArgument;
  // Such an image has no pixel off its edge. Returning here also keeps the sizes below from being
  // computed with a width or height under 3.
  if (image.width < 3 || image.height < 3) {
    *count = 0;
    return kOk;
  }
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  const size_t inner_pixels = static_cast<size_t>(image.width - 2) * (image.height - 2);
  HostBuffer<int32_t> storage;
  HostBuffer<const int32_t*> candidates;  // the pixels off the edge, the only ones that can be candidates
  if (!storage.AllocateZeroed(pixels + kLanes, heap) || !candidates.Allocate(inner_pixels, heap))
    return kOutOfMemory;
  const Responses responses = {storage.data(), image.width, image.height, image.width};
  const StatusCode status =
      Corners_HarrisResponse(heap, image, responses, params.block_size, params.k, params.harris);
  if (status != kOk) return status;

  const Mask admitted = {mask, image.width, image.height, image.pitch};
  // The maximum is taken over all admitted pixels, edge included, before anything is zeroed. With
  // a strongest response of 1000 and a quality of 0.05, responses up to 50 are cleared and 51
  // stays.
  ZeroWeakResponses(responses,
                    SaturateCast<int32_t>(params.quality * StrongestResponse(responses, admitted)));
  const uint32_t found = CollectCandidates(responses, admitted, candidates.data());
  Corners_SortDescending(candidates.data(), found);
  *count = AcceptDistantCandidates(candidates.span().first(found), responses, params, corners);
  return kOk;
}

int Corners_DetectHarris(HostHeap heap, Plane<const uint8_t> image, CornerRecord* corners,
                         float min_distance) {
  int count = 0;
  // The status can be dropped because Corners_Select leaves `count` at 0 when it fails. `corners`
  // needs room for kCornersPerQuadrant entries.
  Corners_Select(heap, image, corners, &count, {.min_distance = min_distance}, nullptr);
  return count;
}

void Corners_DetectQuadrants(Plane<const uint8_t> image, PointList* points, float min_distance) {
  // An odd last column or row belongs to no quadrant. Each quadrant is searched as an image of its
  // own, so the pixels along the inner seams cannot be corners, and min_distance does not hold
  // between corners of different quadrants.
  const int width = image.width / 2;
  const int height = image.height / 2;
  std::array<CornerRecord, kCornersPerQuadrant> corners;
  for (const int top : {0, height}) {
    for (const int left : {0, width}) {
      const int count =
          Corners_DetectHarris({}, image.Window(left, top, width, height), corners.data(), min_distance);
      const Point2f origin = {static_cast<float>(left), static_cast<float>(top)};
      for (int i = 0; i < count; ++i) points->push_back(corners[i].position + origin);
    }
  }
}

}  // namespace zeltora

// DetectionOutput: decodes each prior box by its predicted offsets, keeps the scores of each class above a
// confidence threshold, suppresses the boxes of a class that overlap a better one too much, and writes the
// best detections of every item as rows of (item, label, score, xmin, ymin, xmax, ymax).
//
// The work buffer of an item holds the decoded boxes, the candidates of one class and the detections that
// survive, all classes after each other; the area buffer the areas of one class's candidates.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "nn/core/aligned_alloc.h"
#include "nn/core/layers/layers.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/scratch.h"
#include "nn/cpu/tensor/math/checks.h"
#include "nn/cpu/tensor/math/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using Params = DetectionOutputLayerParams;

constexpr char kTag[] = "a83c6f1e05d24b79c2e8b4a1f7d03e96";
constexpr auto kAreaBufferMissing = static_cast<KivoStatus>(-1);

struct Box {
  float xmin, ymin, xmax, ymax;
};

struct Detection {
  Box box;
  int32_t label;
  float score;
};

// What one item's storage is made of.
struct Counts {
  ptrdiff_t priors, classes, per_class;  // per_class: at most so many survive suppression

  ptrdiff_t work_bytes() const {
    return priors * ptrdiff_t{sizeof(Box)} + (priors + classes * per_class) * ptrdiff_t{sizeof(Detection)} +
           per_class * ptrdiff_t{sizeof(int32_t)};
  }
  ptrdiff_t area_bytes() const { return per_class * ptrdiff_t{sizeof(float)}; }
};

Counts CountsOf(Node node) {
  const auto& p = node.params<Params>();
  const ptrdiff_t priors = node.input_count() >= 3 ? std::max(node.input(2).dims.h.get(), 0) / 4 : 0;
  return {priors, std::max(p.class_count.get(), 0), std::clamp<ptrdiff_t>(p.nms_top_k, 0, priors)};
}

struct Work {
  Box* decoded;
  Detection* candidates;
  Detection* kept;
  int32_t* retained;  // of one class: indices of its candidates
};

Work WorkIn(void* buffer, const Counts& counts) {
  auto* const decoded = static_cast<Box*>(buffer);
  auto* const candidates = reinterpret_cast<Detection*>(decoded + counts.priors);
  Detection* const kept = candidates + counts.priors;
  return {decoded, candidates, kept, reinterpret_cast<int32_t*>(kept + counts.classes * counts.per_class)};
}

// A block of the heap for one call, or none.
struct HeapBlock {
  explicit HeapBlock(size_t bytes) : data(mf_Kivo_FastMalloc_Align16Byte(std::max<size_t>(bytes, 1))) {}
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  ~HeapBlock() { mf_Kivo_FastFree_Align16Byte(data); }

  void* data;
};

// Sorts entries lo .. hi by score, the highest first. The partition decides the order of equal scores.
void mf_Kivo_SortBBoxesDescend(Detection* entries, ptrdiff_t lo, ptrdiff_t hi) {
  while (lo < hi) {
    const float pivot = entries[(lo + hi) / 2].score;
    ptrdiff_t i = lo, j = hi;
    while (i <= j) {
      while (entries[i].score > pivot) ++i;
      while (entries[j].score < pivot) --j;
      if (i <= j) std::swap(entries[i++], entries[j--]);
    }
    if (j > lo) mf_Kivo_SortBBoxesDescend(entries, lo, j);
    lo = i;
  }
}

float AreaOf(const Box& b) { return (b.xmax - b.xmin) * (b.ymax - b.ymin); }

// Intersection over union; 0 for boxes apart. Two empty boxes give 0 / 0, a NaN that no threshold passes,
// whether they meet or not.
float Overlap(const Box& a, float area_a, const Box& b, float area_b) {
  const bool meet = a.xmin <= b.xmax && b.xmin <= a.xmax && a.ymin <= b.ymax && b.ymin <= a.ymax;
  const float inter = meet ? (std::min(a.xmax, b.xmax) - std::max(a.xmin, b.xmin)) *
                                 (std::min(a.ymax, b.ymax) - std::max(a.ymin, b.ymin))
                           : 0.0f;
  return inter / (area_a + area_b - inter);
}

struct Inputs {
  const float* location;
  ptrdiff_t location_pitch;
  const float* confidence;
  ptrdiff_t confidence_pitch;
  const float* priors;  // plane 0 the boxes, plane 1 their variances
  ptrdiff_t prior_pitch;
};

void Decode(const Inputs& in, ptrdiff_t priors, Box* decoded) {
  for (ptrdiff_t i = 0; i < priors; ++i) {
    const float* const prior = in.priors + 4 * i;
    const float* const variance = in.priors + in.prior_pitch + 4 * i;
    float l[4];
    for (int k = 0; k < 4; ++k) l[k] = in.location[(4 * i + k) * in.location_pitch];
    const float pw = prior[2] - prior[0], ph = prior[3] - prior[1];
    const float cx = (prior[2] + prior[0]) * 0.5f + pw * (variance[0] * l[0]);
    const float cy = (prior[3] + prior[1]) * 0.5f + ph * (variance[1] * l[1]);
    const auto w = static_cast<float>(std::exp(static_cast<double>(variance[2] * l[2])) * pw);
    const auto h = static_cast<float>(std::exp(static_cast<double>(variance[3] * l[3])) * ph);
    decoded[i] = {cx - w * 0.5f, cy - h * 0.5f, cx + w * 0.5f, cy + h * 0.5f};
  }
}

struct Thresholds {
  float confidence, nms;
  int32_t top_k;
};

// Greedy suppression of the candidates of one class, best first; appends the survivors to `kept`.
KivoStatus mf_Kivo_NmsSortedBBoxes(const Detection* candidates, ptrdiff_t count, const Thresholds& limits,
                                   const Work& work, float* area_scratch, Detection*& kept) {
  const ptrdiff_t considered = std::clamp<ptrdiff_t>(limits.top_k, 0, count);
  std::optional<HeapBlock> heap_areas;
  if (!area_scratch) {
    heap_areas.emplace(considered * sizeof(float));
    if (!heap_areas->data) {
      LogLine({}, "[ERROR] mf_Kivo_FastMalloc_Align16Byte in detectionoutput (BBox).");
      return Fail({}, "[ERROR] mcNmsSortedBBoxes KIVO_ERRCODE_MEMALLOC_FAIL", kAreaBufferMissing);
    }
  }
  float* const areas = heap_areas ? static_cast<float*>(heap_areas->data) : area_scratch;
  for (ptrdiff_t j = 0; j < considered; ++j) areas[j] = AreaOf(candidates[j].box);
  ptrdiff_t retained = 0;
  for (ptrdiff_t j = 0; j < considered; ++j) {
    bool keep = true;
    for (ptrdiff_t r = 0; keep && r < retained; ++r) {
      const int32_t other = work.retained[r];
      keep = Overlap(candidates[j].box, areas[j], candidates[other].box, areas[other]) <= limits.nms;
    }
    if (keep) work.retained[retained++] = static_cast<int32_t>(j);
  }
  for (ptrdiff_t r = 0; r < retained; ++r) *kept++ = candidates[work.retained[r]];
  return kOk;
}

struct ItemArgs {
  Inputs in;
  float* output;
  ptrdiff_t output_values;
  Counts counts;
  Thresholds limits;
  int32_t keep_top_k, background;
  int batch_index;
  void* work;  // null: the heap
  float* areas;
};

KivoStatus mf_Kivo_DetectionOutput_C_FL(const ItemArgs& args) {
  if (!args.in.location || !args.in.confidence || !args.in.priors || !args.output) return kBadArgument;
  const Thresholds& limits = args.limits;
  if (!(limits.nms > 0 && limits.nms < 1 && limits.confidence > 0 && limits.confidence < 1)) {
    Log({}, "[ERROR] fNmsThreshold:%f and fConfidenceThreshold:%f.\n", static_cast<double>(limits.nms),
        static_cast<double>(limits.confidence));
    return kBadArgument;
  }
  const Counts& counts = args.counts;
  std::optional<HeapBlock> heap_work;
  if (!args.work) {
    heap_work.emplace(counts.work_bytes());
    if (!heap_work->data) return Fail({}, "[ERROR] Malloc the whole memory in detectionoutput.", kNoMemory);
  }
  void* const buffer = heap_work ? heap_work->data : args.work;
  const Work work = WorkIn(buffer, counts);
  Decode(args.in, counts.priors, work.decoded);
  Detection* kept = work.kept;
  for (int32_t c = 0; counts.priors > 0 && c < counts.classes; ++c) {
    if (c == args.background) continue;
    ptrdiff_t count = 0;
    for (ptrdiff_t i = 0; i < counts.priors; ++i) {
      const float score = args.in.confidence[(i * counts.classes + c) * args.in.confidence_pitch];
      if (score > limits.confidence) work.candidates[count++] = {work.decoded[i], c, score};
    }
    if (count == 0) continue;
    mf_Kivo_SortBBoxesDescend(work.candidates, 0, count - 1);
    const KivoStatus status = mf_Kivo_NmsSortedBBoxes(work.candidates, count, limits, work, args.areas, kept);
    if (Failed(status)) return status;
  }
  const ptrdiff_t merged = kept - work.kept;
  mf_Kivo_SortBBoxesDescend(work.kept, 0, merged - 1);
  std::fill_n(args.output, args.output_values, 0.0f);
  const ptrdiff_t rows = std::min<ptrdiff_t>(merged, args.keep_top_k);
  for (ptrdiff_t r = 0; r < rows; ++r) {
    const Detection& d = work.kept[r];
    float* const row = args.output + r * Params::kRowWidth;
    const float values[Params::kRowWidth] = {static_cast<float>(args.batch_index),
                                             static_cast<float>(d.label),
                                             d.score,
                                             d.box.xmin,
                                             d.box.ymin,
                                             d.box.xmax,
                                             d.box.ymax};
    std::copy_n(values, Params::kRowWidth, row);
  }
  return kOk;
}

// The location and confidence inputs have a value at the start of each plane. Item n of the output takes
// item n of every input; a prior input of one item serves them all.
bool HoldsInputs(Node node, const Counts& counts) {
  if (node.input_count() < 3) return false;
  for (uint32_t i = 0; i < 3; ++i) {
    if (!HoldsPlanes(node.input(i), DataTypeCode::kFloat32)) return false;
  }
  const Dims location = node.input(0).dims, confidence = node.input(1).dims, priors = node.input(2).dims;
  const int32_t items = node.output().dims.n;
  return location.c >= 4 * counts.priors && confidence.c >= counts.priors * counts.classes && priors.c >= 2 &&
         priors.w >= 1 && location.n >= items && confidence.n >= items &&
         (priors.n == 1 || priors.n >= items);
}

// Null for a tensor without memory, which the kernel refuses.
const float* ItemOf(const TensorView<const float>& view, int n) {
  return view.data ? view.channel(n, 0) : nullptr;
}

}  // namespace

size_t DetectionWorkBytes(Node node) { return CountsOf(node).work_bytes(); }
size_t DetectionAreaBytes(Node node) { return CountsOf(node).area_bytes(); }

KivoStatus mf_Kivo_DetectionOutput_Forward(Node node) {
  const TensorRecord& output = node.output();
  if (output.type != DataTypeCode::kFloat32)
    return Fail(kTag, "[ERROR] The data type (U8) is not supported in detectionouput.", kBadArgument);
  if (output.dims.n <= 0) return kOk;
  const auto& p = node.params<Params>();
  const Counts counts = CountsOf(node);
  if (!HoldsPlanes(output, DataTypeCode::kFloat32) || !HoldsInputs(node, counts)) return kBadArgument;
  const auto out = ViewOf<float>(output);
  const ptrdiff_t output_values = ptrdiff_t{out.dims.h} * out.dims.w;
  if (output_values < ptrdiff_t{p.keep_top_k} * Params::kRowWidth) return kBadArgument;

  const auto location = ViewOf<const float>(node.input(0));
  const auto confidence = ViewOf<const float>(node.input(1));
  const auto priors = ViewOf<const float>(node.input(2));
  const bool scratch = node.net().writer_build() >= kBuildWithScratch;
  const auto& env = node.env<TwoScratchEnv>();
  void* const work = scratch ? ScratchAt<void>(node, env.scratch) : nullptr;
  // Only the work buffer is aligned; the areas lie exactly at their offset.
  float* const areas = scratch ? node.net().workspace<float>(env.second_scratch) : nullptr;
  const Thresholds limits = {p.confidence_threshold, p.nms_threshold, p.nms_top_k};
  for (int n = 0; n < out.dims.n; ++n) {
    const Inputs in = {ItemOf(location, n),
                       location.pitch.plane,
                       ItemOf(confidence, n),
                       confidence.pitch.plane,
                       ItemOf(priors, priors.dims.n == 1 ? 0 : n),
                       priors.pitch.plane};
    float* const item = out.data ? out.channel(n, 0) : nullptr;
    const KivoStatus status = mf_Kivo_DetectionOutput_C_FL(
        {in, item, output_values, counts, limits, p.keep_top_k, p.background_label, n, work, areas});
    if (Failed(status)) return Fail(kTag, "Error: mf_Kivo_DetectionOutput_C_FL.", status);
    if (!out.item(n).dense_rows()) SpreadRunToRows(out.channel(n, 0), out.item(n).order(), output_values);
  }
  return kOk;
}

}  // namespace zeltora::nn

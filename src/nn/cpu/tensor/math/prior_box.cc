// PriorBox: the anchor boxes of a feature map, normalised to the image. Every cell gets, for each minimum
// size s, a square of side s, a square of side sqrt(s * the paired maximum size) when there are maximum
// sizes, and a box of each aspect ratio r other than 1, of width s sqrt(r) and height s / sqrt(r). Plane 0
// of the output holds the boxes as (xmin, ymin, xmax, ymax), plane 1 the four variances of each.
#include <algorithm>
#include <cmath>

#include "nn/core/layers/layers.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/tensor/math/checks.h"
#include "nn/cpu/tensor/math/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "d05b7e2c9f1a4e38b7c64a0d3e9f5b21";
constexpr int kMaxSizes = 30;
constexpr float kNoStep = 1e-6f;

struct Grid {
  int layer_h, layer_w;
  float image_h, image_w;
  float step_h, step_w;
};

bool IsUnitRatio(float ratio) { return std::abs(static_cast<double>(ratio) - 1) < 1e-6; }

// How many boxes each cell generates; -1 when the counts are out of range.
int BoxesPerCell(const PriorBoxLayerParams& p) {
  const int mins = p.min_sizes.count, maxes = p.max_sizes.count, ratios = p.aspect_ratios.count;
  if (mins < 0 || mins > kMaxSizes || ratios < 0 || ratios > kMaxSizes || maxes < 0 || maxes > kMaxSizes ||
      (maxes != 0 && maxes < mins))
    return -1;
  int other_ratios = 0;
  for (int r = 0; r < ratios; ++r) other_ratios += IsUnitRatio(p.aspect_ratios.values[r]) ? 0 : 1;
  return mins * (1 + (maxes > 0 ? 1 : 0) + other_ratios);
}

float* StoreBox(float* to, const Grid& grid, float cx, float cy, float half_w, float half_h) {
  to[0] = (cx - half_w) / grid.image_w;
  to[1] = (cy - half_h) / grid.image_h;
  to[2] = (cx + half_w) / grid.image_w;
  to[3] = (cy + half_h) / grid.image_h;
  return to + 4;
}

float* StoreCell(float* to, const PriorBoxLayerParams& p, const Grid& grid, float cx, float cy) {
  for (int k = 0; k < p.min_sizes.count; ++k) {
    const float s = p.min_sizes.values[k];
    to = StoreBox(to, grid, cx, cy, s * 0.5f, s * 0.5f);
    if (p.max_sizes.count >= 1) {
      const float side = std::sqrt(s * p.max_sizes.values[k]);
      to = StoreBox(to, grid, cx, cy, side * 0.5f, side * 0.5f);
    }
    for (int r = 0; r < p.aspect_ratios.count; ++r) {
      const float ratio = p.aspect_ratios.values[r];
      if (IsUnitRatio(ratio)) continue;
      const double root = std::sqrt(static_cast<double>(ratio));
      to = StoreBox(to, grid, cx, cy, static_cast<float>(root * s) * 0.5f,
                    static_cast<float>(s / root) * 0.5f);
    }
  }
  return to;
}

void mf_Kivo_PriorBox_C_FL(const PriorBoxLayerParams& p, const Grid& grid, PlaneStack<float> out) {
  float* const boxes = out.channel(0);
  const ptrdiff_t row_values = ptrdiff_t{grid.layer_w} * p.boxes_per_cell * 4;
  for (int h = 0; h < grid.layer_h; ++h) {
    const float cy = grid.step_h * (static_cast<float>(h) + p.center_offset);
    float* to = boxes + h * row_values;
    for (int w = 0; w < grid.layer_w; ++w)
      to = StoreCell(to, p, grid, grid.step_w * (static_cast<float>(w) + p.center_offset), cy);
  }
  if (p.clip != 0) {
    for (int i = 0; i < out.height; ++i) {
      const float v = boxes[i];
      boxes[i] = v > 0 && v < 1 ? v : (v >= 1 ? 1.0f : 0.0f);
    }
  }
  float* const variances = out.channel(1);
  for (int group = 0; group + 4 <= out.height; group += 4) {
    for (int k = 0; k < 4; ++k) variances[group + k] = p.variances.values[p.variances.count == 1 ? 0 : k];
  }
}

// An empty feature map has no cells, and needs no steps.
Grid GridOf(Node node) {
  const auto& p = node.params<PriorBoxLayerParams>();
  const Dims cells = node.input(0).dims, image = node.input(1).dims;
  Grid grid = {cells.h,
               cells.w,
               static_cast<float>(p.image_h != 0 ? p.image_h.get() : image.h),
               static_cast<float>(p.image_w != 0 ? p.image_w.get() : image.w),
               p.step_h,
               p.step_w};
  if (cells.h < 1 || cells.w < 1) return grid;
  if (std::abs(grid.step_h) < kNoStep) grid.step_h = grid.image_h / static_cast<float>(cells.h);
  if (std::abs(grid.step_w) < kNoStep) grid.step_w = grid.image_w / static_cast<float>(cells.w);
  return grid;
}

}  // namespace

KivoStatus mf_Kivo_PriorBox_Forward(Node node) {
  const TensorRecord& output = node.output();
  if (output.type != DataTypeCode::kFloat32)
    return Fail(kTag, "Error: Unsupported Data Type (U8) in priorbox.", kUnsupported);
  if (node.input().data.get() == output.data.get())
    return Fail(kTag, "Error: Unsupported Inplace Operation in priorbox.", kUnsupported);
  const auto& p = node.params<PriorBoxLayerParams>();
  const int generated = BoxesPerCell(p);
  if (node.input_count() < 2) return kBadArgument;
  const Grid grid = GridOf(node);
  if (!HoldsPlanes(output, DataTypeCode::kFloat32) || generated < 0 || p.boxes_per_cell < generated ||
      output.dims.c < 2)
    return kBadArgument;
  const auto out = ViewOf<float>(output);
  const ptrdiff_t values =
      ptrdiff_t{std::max(grid.layer_h, 0)} * std::max(grid.layer_w, 0) * p.boxes_per_cell * 4;
  const ptrdiff_t room = ptrdiff_t{std::max(out.dims.h, 0)} * std::max(out.dims.w, 0);
  if (values > room || (!out.data && room > 0)) return kBadArgument;
  for (int n = 0; n < out.dims.n; ++n) {
    mf_Kivo_PriorBox_C_FL(p, grid, out.item(n));
    // Boxes and variances are written as runs.
    for (int c = 0; c < 2 && !out.item(n).dense_rows(); ++c)
      SpreadRunToRows(out.channel(n, c), out.item(n).order(), room);
  }
  return kOk;
}

}  // namespace zeltora::nn

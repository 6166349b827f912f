#include "netwriter/layers/detection.h"

#include <algorithm>
#include <cmath>

namespace zeltora::nn::writer {
namespace {

template <size_t kCapacity>
void SetCounted(CountedFloats<kCapacity>& to, const std::vector<float>& values) {
  Require(values.size() <= kCapacity, "PriorBox has too many sizes or ratios");
  std::copy(values.begin(), values.end(), to.values.begin());
  to.count = static_cast<int32_t>(values.size());
}

int32_t BoxesPerCell(const PriorBoxOptions& options) {
  const auto others =
      std::ranges::count_if(options.aspect_ratios, [](float r) { return std::abs(r - 1.0) >= 1e-6; });
  return static_cast<int32_t>(options.min_sizes.size() * (1 + (options.max_sizes.empty() ? 0 : 1) + others));
}

}  // namespace

Value PriorBox(Value features, Value image, const PriorBoxOptions& options) {
  Require(options.max_sizes.empty() || options.max_sizes.size() == options.min_sizes.size(),
          "PriorBox pairs every minimum size with a maximum size");
  Require(options.variances.size() == 1 || options.variances.size() == 4,
          "PriorBox has one variance or four");
  return AddLayer(LayerCode::kPriorBox, {{features, image}, {}, {TensorFormat{}}},
                  [&](PriorBoxLayerParams& p) {
                    p.image_h = options.image_h;
                    p.image_w = options.image_w;
                    p.step_h = options.step_h;
                    p.step_w = options.step_w;
                    SetCounted(p.variances, options.variances);
                    SetCounted(p.min_sizes, options.min_sizes);
                    SetCounted(p.max_sizes, options.max_sizes);
                    SetCounted(p.aspect_ratios, options.aspect_ratios);
                    p.center_offset = options.center_offset;
                    p.boxes_per_cell = BoxesPerCell(options);
                    p.clip = options.clip ? 1 : 0;
                  });
}

Value DetectionOutput(Value locations, Value confidences, Value priors, const DetectionOptions& options) {
  return AddLayer(LayerCode::kDetectionOutput, {{locations, confidences, priors}},
                  [&](DetectionOutputLayerParams& p) {
                    p.class_count = options.classes;
                    p.background_label = options.background_label;
                    p.confidence_threshold = options.confidence_threshold;
                    p.nms_threshold = options.nms_threshold;
                    p.nms_top_k = options.nms_top_k;
                    p.keep_top_k = options.keep_top_k;
                  });
}

}  // namespace zeltora::nn::writer

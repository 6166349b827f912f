// The two stages of single-shot detection: the prior boxes of a feature map, and the detections that the
// predicted offsets and scores make of them.
#pragma once

#include <vector>

#include "netwriter/net_writer.h"

namespace zeltora::nn::writer {

struct PriorBoxOptions {
  std::vector<float> min_sizes, max_sizes, aspect_ratios;  // no maximum sizes, or one for each minimum
  std::vector<float> variances = {0.1f};                   // one for all four, or four
  int32_t image_h = 0, image_w = 0;                        // 0: the image input's
  float step_h = 0, step_w = 0;                            // 0: the image over the feature map
  float center_offset = 0.5f;
  bool clip = false;
};

// Writes plane 0 with the boxes and plane 1 with their variances.
Value PriorBox(Value features, Value image, const PriorBoxOptions& options);

struct DetectionOptions {
  int32_t classes = 2;
  int32_t background_label = 0;
  float confidence_threshold = 0.01f;
  float nms_threshold = 0.45f;
  int32_t nms_top_k = 100;  // candidates of a class that take part in suppression
  int32_t keep_top_k = 10;  // rows of an item
};

// `locations` hold four offsets and `confidences` a score for each class, of each prior, one at each plane.
Value DetectionOutput(Value locations, Value confidences, Value priors, const DetectionOptions& options);

}  // namespace zeltora::nn::writer

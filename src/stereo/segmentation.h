// The segmentation road: a network tells the subject from the background, and the depth map gets one code for
// each.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "base/status.h"
#include "zeltora/zeltora.h"

namespace zeltora {

struct ModelInstance;

class Segmenter {
 public:
  Segmenter() = default;
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;
  ~Segmenter();

  // Does nothing once there is a model, even one that failed to load, unless it failed for want of memory:
  // then it is destroyed again, kOutOfMemory returned, and the next call tries anew.
  StatusCode CreateModel(uint32_t model_id);

  // `pose` is the value of the first focus region, and says how to turn the frame upright. Without a working
  // model the whole map becomes background, which renders as a copy. kOutOfMemory when memory ran out for
  // the labels, ours or the GPU's, so that the frame may say so; kOk otherwise. A run that fails is run once
  // more, so that one that fails now and then costs no frames of blur.
  StatusCode WriteDepthMap(const PlanarImage& frame, int32_t pose, Plane<uint8_t> map);

 private:
  // The runner's status.
  StatusCode Label(const PlanarImage& frame, int32_t degrees, Plane<uint8_t> labels);

  ModelInstance* model_ = nullptr;
  uint32_t label_width_ = 0;
  uint32_t label_height_ = 0;
};

}  // namespace zeltora

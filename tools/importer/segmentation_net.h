// Writes the trained network as one of the library's models. What is written belongs to no device yet.
//
// A model takes planar B, G, R as the model runner normalises them, and gives two planes of scores: zero for
// the background and the logit for a person. The first convolution makes up for the other input.
#pragma once

#include <cstdint>

#include "importer/source_model.h"
#include "netwriter/net_writer.h"

namespace zeltora::importer {

struct SegmentationVariant {
  int32_t side;  // of the input and the output; a multiple of 16

  // The network receives (byte - mean) / scale.
  float mean;
  float scale;

  // Unless it is 0 the model has a second input, 127 where the last run saw a person and 0 elsewhere, which
  // raises the logit by so much there.
  float mask_prior;

  // What the image says of the writer that made it.
  uint32_t writer_build;
  uint32_t extension_level;
};

inline constexpr SegmentationVariant kModel28 = {
    .side = 288, .mean = 128, .scale = 1, .mask_prior = 0.5f, .writer_build = 189, .extension_level = 0};
inline constexpr SegmentationVariant kModel35 = {
    .side = 320, .mean = 0, .scale = 255, .mask_prior = 0, .writer_build = 215, .extension_level = 1};

void WriteSegmentationNet(const SourceModel& source, const SegmentationVariant& variant,
                          nn::writer::NetWriter& net);

}  // namespace zeltora::importer

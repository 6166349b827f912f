// What a created model holds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/buffer.h"
#include "runner/model_descriptor.h"
#include "runner/model_runner.h"
#include "runner/network_base.h"

namespace zeltora {

struct ModelInstance {
  // The outputs of a network that finds instances.
  static constexpr size_t kInstanceScoresOutput = 0;
  static constexpr size_t kInstanceMasksOutput = 1;

  int32_t model_id = 0;
  ModelType type = ModelType::kNone;
  InputTarget input;  // its heap serves every buffer
  uint32_t output_rows = 0;
  uint32_t output_columns = 0;
  uint32_t output_channels = 0;

  std::vector<std::unique_ptr<NetworkBase>> networks;  // all are loaded, only the first is run
  bool initialised = false;

  // Those that the type needs. The planes have the input's size.
  HostBuffer<uint8_t> mask;
  HostBuffer<uint8_t> auxiliary;
  HostBuffer<uint8_t> gray;
  HostBuffer<float> instance_masks;
  HostBuffer<float> instance_scores;
  int32_t instance_count = 0;  // of the last run

  size_t input_pixels() const { return static_cast<size_t>(input.rows) * input.columns; }
  size_t output_pixels() const { return size_t{output_rows} * output_columns; }
  size_t output_size() const { return output_pixels() * output_channels; }
};

}  // namespace zeltora

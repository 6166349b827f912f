// A network on the inference engine. No other part of the model runner calls the engine.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "nn/engine/engine.h"
#include "runner/network_base.h"

namespace zeltora {

class EngineNetwork final : public NetworkBase {
 public:
  EngineNetwork(NetworkEntry entry, HostHeap heap);

  // Copies image and weights, and loads the copy in place. A source that is shorter than the image's header
  // says gives the engine's kNoMemory, or kFileTooShort.
  StatusCode Load() override;

  // Normalises the inputs, and for a quantised network converts both ways. kModelNotInitialised unless
  // loaded.
  StatusCode Run(const uint8_t* const* input_data, float* const* output_data, InputOrder order,
                 const int32_t* dims) override;

  StatusCode Release() override;

 private:
  using Temporary = HeapBuffer<uint8_t>;

  StatusCode Fetch(const BlobSource& source, size_t size, HostBuffer<uint8_t>& copy) const;
  StatusCode BindInput(uint32_t index, const uint8_t* data, InputOrder order, Temporary& converted) const;
  StatusCode BindOutput(uint32_t index, float* data, Temporary& quantized) const;

  BlobSource graph_source_;
  BlobSource weights_source_;
  bool quantized_;
  HostHeap heap_;

  HostBuffer<uint8_t> graph_;  // the memory behind the handle
  HostBuffer<uint8_t> weights_;
  HostBuffer<uint8_t> workspace_;
  nn::Kivo_Net handle_ = nullptr;  // a failed load may leave one too
  bool loaded_ = false;
};

}  // namespace zeltora

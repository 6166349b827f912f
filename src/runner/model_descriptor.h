// What a provider says about a model: its networks, how their inputs are normalised, and how it is decoded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zeltora {

// Every number up to kLast is a type. Those without a name have no decoder.
enum class ModelType : uint32_t {
  kPlain = 0,
  kFeedbackMask = 1,  // its previous result is a further input
  kAuxiliary = 3,
  kMaskAndAuxiliary = 4,
  kAuxiliaryAndGray = 5,
  kInstances = 7,
  kPlainAlias = 8,
  kPackedOutputs = 16,
  kClearedOutput = 18,
  kLast = 18,
  kNone = 20,  // of an instance that no provider has described
};

// One input or output of a network.
struct TensorDesc {
  uint32_t rows = 320;
  uint32_t columns = 320;
  uint32_t channels = 3;

  // Channel c of an input becomes (byte - mean[c]) / scale[c].
  std::array<float, 7> mean{};
  std::array<float, 8> scale{};

  bool is_probability = false;  // an output in 0 .. 1
  bool is_raw = false;          // an input whose interleaved bytes the engine takes as they are

  // In a quantised network a byte q stands for quantization_scale * (q - zero_point).
  double quantization_scale = 1;
  double zero_point = 0;

  size_t plane_size() const { return size_t{rows} * columns; }
  size_t size() const { return plane_size() * channels; }
};

using TensorDescVector = std::vector<TensorDesc>;

inline void TensorDescVector_Append(TensorDescVector& list, size_t count) {
  list.resize(list.size() + count);
}

// Where a network image or its weights come from.
struct BlobSource {
  const void* data = nullptr;  // the bytes, or the name of a file in data/
  uint32_t size = 0;           // of the bytes
  bool from_file = false;
};

struct NetworkEntry {
  BlobSource graph;
  BlobSource weights;
  TensorDescVector inputs;  // in the network's order
  TensorDescVector outputs;
  bool quantized = false;  // its inputs and outputs are bytes
};

// An entry owns its two lists.
inline void NetworkEntry_Copy(NetworkEntry& destination, const NetworkEntry& source) { destination = source; }
inline void NetworkEntry_Destroy(NetworkEntry& entry) { entry = {}; }

struct ModelDescriptor {
  ModelType type = ModelType::kPlain;
  uint32_t network_count = 0;
  uint32_t input_rows = 0;
  uint32_t input_columns = 0;
  uint32_t output_rows = 0;
  uint32_t output_columns = 0;
  uint32_t output_channels = 0;
  std::array<NetworkEntry, 8> networks;
};

// Fills an empty descriptor and returns it; returns null when it has no model to describe.
using ModelProvider = ModelDescriptor* (*)(ModelDescriptor*);

}  // namespace zeltora

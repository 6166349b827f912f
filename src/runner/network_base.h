// One network of a model, whatever runs it.
#pragma once

#include <cstdint>
#include <utility>

#include "base/status.h"
#include "runner/model_descriptor.h"

namespace zeltora {

// How the bytes of a caller's inputs are ordered.
enum class InputOrder : int32_t { kInterleaved = 0, kPlanar = 1 };

// The owner calls Release before destroying it, also when Load has failed.
class NetworkBase {
 public:
  static constexpr StatusCode kNotImplemented = -1;

  NetworkBase(TensorDescVector inputs, TensorDescVector outputs)
      : inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}
  virtual ~NetworkBase() = default;

  virtual StatusCode Load() { return kNotImplemented; }

  // Takes a buffer for each input and each output, of the size that its TensorDesc gives; outputs are planar.
  // The last argument is null, or five dims for each input.
  virtual StatusCode Run(const uint8_t* const*, float* const*, InputOrder, const int32_t*) {
    return kNotImplemented;
  }

  virtual StatusCode Release() { return kNotImplemented; }

  const TensorDescVector& inputs() const { return inputs_; }
  const TensorDescVector& outputs() const { return outputs_; }

 private:
  TensorDescVector inputs_;
  TensorDescVector outputs_;
};

}  // namespace zeltora

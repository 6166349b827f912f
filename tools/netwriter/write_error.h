// The writer runs offline, so it throws where the engine returns a status.
#pragma once

#include <stdexcept>
#include <string>

#include "nn/core/codes.h"

namespace zeltora::nn::writer {

class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline void Require(bool condition, const std::string& complaint) {
  if (!condition) throw WriteError(complaint);
}

inline void RequireOk(KivoStatus status, const std::string& step) {
  if (Failed(status))
    throw WriteError(step + " failed with status " + std::to_string(static_cast<int>(status)));
}

}  // namespace zeltora::nn::writer

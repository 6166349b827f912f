// Everything that the complete engine is made of, a line for each folder.
#include "nn/core/registry.h"

namespace zeltora::nn {

std::span<const EnginePart> LinkedParts() {
  static const EnginePart kParts[] = {
      {},
  };
  return kParts;
}

}  // namespace zeltora::nn

// The networks inside the library. The build generates their definitions with tools/importer.
#pragma once

#include "runner/model_descriptor.h"

namespace zeltora {

// Read-only: loading works on a copy.
struct CompiledNetwork {
  BlobSource graph;
  BlobSource weights;
};

CompiledNetwork CompiledNetwork28();
CompiledNetwork CompiledNetwork35();

}  // namespace zeltora

// Networks of the GPU operators whose kernels are told the D or N of their output, to be run once as written
// and once more with the D and N of their outputs cleared to 0, which count as 1: in the stored network
// before it is loaded, or in the loaded records.
#pragma once

#include <functional>
#include <vector>

#include "netwriter/net_writer.h"
#include "support/nn/dense.h"
#include "support/nn/harness.h"

namespace zeltora::test {

struct UnsetDimsCase {
  const char* kernel;  // the first of the layer that makes output 0
  // Writes the network, whose outputs have D and N of 1, and gives its inputs.
  std::function<std::vector<Dense<float>>(nn::writer::NetWriter&)> write;
};

// One for each such kernel, and for each operator that binds one of them in its own way.
std::vector<UnsetDimsCase> UnsetDimsCases();

// Clears D and N in the records of the network's outputs; false unless they were 1.
bool ClearOutputDepthAndItems(nn::NetImage image);

}  // namespace zeltora::test

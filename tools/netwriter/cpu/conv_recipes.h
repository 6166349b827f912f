// What the CPU's Conv needs of the writer.
#pragma once

#include "netwriter/cpu/recipes.h"

namespace zeltora::nn::writer {

// Only the plain uint8 path heeds a node's border. Elsewhere a padded layer must ask for the one it gets.
void RefuseIgnoredConvBorder(CpuLayer& cpu);

void FoldConvBias(CpuLayer& cpu);

}  // namespace zeltora::nn::writer

// What the CPU's DeConv needs of the writer.
#pragma once

#include "netwriter/cpu/recipes.h"

namespace zeltora::nn::writer {

// A float layer rearranges weights that come as its second input in place, on every run.
void RequireOwnWeightsInput(CpuLayer& cpu);

}  // namespace zeltora::nn::writer

// Prepares a Conv layer for the CPU's cached convolution.
#pragma once

#include "netwriter/cpu/recipes.h"

namespace zeltora::nn::writer {

// Plain weights in one of that operator's four layouts.
Constant PackForCachedConv(const Constant& plain, LayoutCode layout);

// For a layer that is to run with that operator: chooses a layout unless one was asked for, packs the
// weights, and asks for the cache. A layer that no kernel serves stays as it is, for Conv; it throws if the
// operator or the layout was asked for. A uint8 layer's bias is final by now.
void PrepareCachedConv(CpuLayer& cpu);

}  // namespace zeltora::nn::writer

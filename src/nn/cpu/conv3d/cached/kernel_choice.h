// Which kernel of the cached convolution serves a node, and the memory it takes. The network's writer asks
// too.
#pragma once

#include <cstdint>
#include <optional>

#include "nn/core/net_image.h"
#include "nn/cpu/conv3d/cached/kernels.h"

namespace zeltora::nn {

struct CachedKernel {
  void (*for_floats)(CachedConvArgs*);
  void (*for_bytes)(CachedConvKernelParamsU8*);
  uint64_t cache_bytes;  // for the node's data type
  uint64_t weights;      // the values of the node's type that the kernel reads, packing included
};

// One group for each input and output channel. A single channel counts.
bool IsDepthwiseConv(Node node);

// For a float32 or uint8 node whose weights have that layout; depthwise weights are plain whatever it says.
std::optional<CachedKernel> ChooseCachedKernel(Node node, LayoutCode weight_layout);

// Pads of 0 or more, a kernel that fits the bordered input, and no more outputs than that gives.
bool HasSoundGeometry(Node node);

// Of the bordered copy of one batch item; 0 when the kernel makes none. The geometry is sound.
uint64_t BorderBytes(Node node);

}  // namespace zeltora::nn

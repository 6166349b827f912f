// The DSP backend runs a whole network on a DSP, behind a remote interface. The image and its weights are
// sent over once at creation; from then on this side only describes the inputs and outputs, passes their
// buffers with each run and, where a caller asks for floats from a uint8 network, expands the bytes that come
// back. No operator runs on this side.
#pragma once

#include "nn/core/registry.h"

namespace zeltora::nn::dsp {

// The entry table of device 4.
EnginePart DspPart();

}  // namespace zeltora::nn::dsp

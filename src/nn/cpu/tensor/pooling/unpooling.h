// The scatter of Unpooling. A mask value is an index into its output plane, truncated toward zero.
#pragma once

#include "nn/cpu/common/tensor_view.h"

namespace zeltora::nn {

struct UnpoolingArgs {
  PlaneStack<const float> data;
  PlaneStack<const float> mask;  // of the data's size
  PlaneStack<float> output;
};

// Does not clear the output. Of two values for one place the later stays; one whose index is NaN or outside
// the plane is dropped.
void mf_Kivo_Unpooling_ScatterPlanes_FL(const UnpoolingArgs& args);

// The same as a worker's task.
KivoStatus mf_Kivo_Unpooling_Task_FL(void*, const UnpoolingArgs& args);

}  // namespace zeltora::nn

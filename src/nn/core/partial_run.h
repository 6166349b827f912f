// Restricts a network to the nodes that compute chosen outputs from chosen inputs. It needs
// NetHeaderExt::kPartialRunLevel; without it the result is kUnsupported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/net_image.h"

namespace zeltora::nn {

// The workspace that planning needs. It overwrites all but the first 128 bytes of it.
size_t PartialRunWorkspaceSize(NetImage net);

// Gives the image empty partial lists, as large as the full ones.
KivoStatus mf_Kivo_ResetPartialRun(NetImage net);

// Plans, and puts the plan in force for good. A failure changes neither lists nor flags.
KivoStatus mf_Kivo_SetupPartialRun(NetImage net, const uint32_t* inputs, uint32_t input_count,
                                   const uint32_t* outputs, uint32_t output_count);

// Fills the partial lists by walking back from the outputs. Each area has a word for every node.
// kPlanningFailed when the walk meets an input that was not chosen, or outgrows the areas.
KivoStatus PlanPartialRun(NetImage net, const uint32_t* inputs, uint32_t input_count, const uint32_t* outputs,
                          uint32_t output_count, Field<uint32_t>* stack_area, Field<uint32_t>* visited_area,
                          Field<uint32_t>* result_area);

}  // namespace zeltora::nn

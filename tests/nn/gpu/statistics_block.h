// A caller's block of statistics for a network of one normalisation of at most 32 groups, as the GPU writer
// lays it out: the means from byte 128, past the header, and the reciprocal deviations from byte 256.
#pragma once

#include <cstddef>

#include "nn/core/records.h"
#include "nn/gpu/opencl/memory.h"

namespace zeltora::test {

struct StatisticsBlock {
  nn::ExternalDataBlock header = {.size = sizeof(StatisticsBlock),
                                  .flags = nn::ExternalDataBlock::kWantsBuffer,
                                  .mode = nn::ExternalDataBlock::kComputeStatistics,
                                  .buffer_slot_offset = 76};
  nn::Field<nn::gpu::OclData*> buffer = nullptr;
  nn::Reserved<44> spacing;
  nn::Field<float> means[32] = {};
  nn::Field<float> deviations[32] = {};
};
static_assert(offsetof(StatisticsBlock, buffer) == 76 && offsetof(StatisticsBlock, means) == 128 &&
              offsetof(StatisticsBlock, deviations) == 256);

}  // namespace zeltora::test
